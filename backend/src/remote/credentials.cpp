#include "remote/credentials.hpp"
#include "remote/pooled.hpp"

namespace corvane::remote {
namespace {

// A keyring that is missing, locked or refuses is named as such ("keyring get: ...", with its
// reason), so that it never reads as a wrong password; an id the keyring cannot address is the
// program's own fault.
RemoteError keyring_error(std::string_view operation, const platform::CredentialError& e) {
    if (e.stage == platform::CredentialError::Stage::Entry) {
        return {RemoteError::Code::Io, "keyring entry: " + e.text};
    }
    return {RemoteError::Code::Io, "keyring " + std::string(operation) + ": " + e.text};
}

} // namespace

platform::CredentialStore& credentials_of(shell::App& app) {
    if (auto registered = app.state<platform::CredentialStore>()) {
        return *registered;
    }
    return platform::system_credentials();
}

Result<std::optional<std::string>, RemoteError> password_get(platform::CredentialStore& store,
                                                             std::string_view conn_id) {
    auto got = store.get(password_service, conn_id);
    if (!got) {
        return fail(keyring_error("get", got.error()));
    }
    return std::move(*got);
}

Result<void, RemoteError> password_set(platform::CredentialStore& store, std::string_view conn_id,
                                       std::string_view password) {
    if (auto stored = store.set(password_service, conn_id, password); !stored) {
        return fail(keyring_error("set", stored.error()));
    }
    return {};
}

Result<void, RemoteError> password_delete(platform::CredentialStore& store,
                                          std::string_view conn_id) {
    if (auto removed = store.remove(password_service, conn_id); !removed) {
        return fail(keyring_error("delete", removed.error()));
    }
    return {};
}

RemoteTask<std::optional<std::string>> password_get_async(platform::CredentialStore& store,
                                                          std::string conn_id) {
    // NOTE: named, not a temporary inside the co_await (see core/runtime.hpp).
    auto job = [&store, id = std::move(conn_id)] { return password_get(store, id); };
    auto key = keyring_key();
    co_return co_await runtime::global().run_blocking(std::move(key), std::move(job));
}

} // namespace corvane::remote
