#pragma once

// Passwords of saved connections. They live only in the credential store, one per connection
// under the service "corvane/remote" with the connection id as account; nothing is cached, and
// no message or log line ever holds one.

#include "platform/credentials.hpp"
#include "remote/remote.hpp"
#include "shell/app.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::remote {

/// The credential-store service of every connection password.
inline constexpr std::string_view password_service = "corvane/remote";

/// The credential store registered with the app (a fake in tests), else the desktop's own.
[[nodiscard]] platform::CredentialStore& credentials_of(shell::App& app);

/// The stored password of a connection, or none when it has none. Failures: io "keyring
/// entry: {err}" (the id cannot address a credential) or io "keyring get: {err}" (the keyring
/// is missing, locked or failed). Blocks: call it on the blocking pool from a worker
/// (`password_get_async`).
[[nodiscard]] Result<std::optional<std::string>, RemoteError>
password_get(platform::CredentialStore& store, std::string_view conn_id);

/// Stores or replaces a connection's password, byte for byte. Failures: io "keyring entry:
/// {err}" or io "keyring set: {err}".
[[nodiscard]] Result<void, RemoteError>
password_set(platform::CredentialStore& store, std::string_view conn_id, std::string_view password);

/// Deletes a connection's password; none stored counts as deleted. Failures: io "keyring
/// entry: {err}" or io "keyring delete: {err}".
[[nodiscard]] Result<void, RemoteError> password_delete(platform::CredentialStore& store,
                                                        std::string_view conn_id);

/// `password_get` on the runtime's blocking pool, for the back ends' tasks. The store must
/// outlive the task.
[[nodiscard]] RemoteTask<std::optional<std::string>>
password_get_async(platform::CredentialStore& store, std::string conn_id);

} // namespace corvane::remote
