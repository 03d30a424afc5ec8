#pragma once

// The one sequence of every pooled remote operation: a client, the operation, the client back;
// and the keys that keep one server's blocking work to a few threads of the pool.

#include "core/runtime.hpp"
#include "platform/mount_calls.hpp"
#include "remote/remote.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace corvane::remote {

/// The key of blocking work that waits on the server `url` names (its scheme, host and port):
/// one server that stops answering holds a few pool threads at most.
[[nodiscard]] inline runtime::BlockingKey server_key(std::string_view url) {
    const auto scheme = url.find("://");
    const auto end = scheme == std::string_view::npos ? scheme : url.find('/', scheme + 3);
    return {std::string(url.substr(0, end))};
}

/// The key of blocking work on one connection whose calls run one at a time (an SSH session
/// under its lock): a job waiting for its turn holds no thread.
[[nodiscard]] inline runtime::BlockingKey connection_key(const void* connection) {
    return {"connection " + std::to_string(reinterpret_cast<std::uintptr_t>(connection)), 1};
}

/// The key of the keyring's look-ups, which may wait for the desktop's prompt.
[[nodiscard]] inline runtime::BlockingKey keyring_key() {
    return {"keyring", 2};
}

/// The key of blocking work on the local `path` (absolute): a local mount that stops answering
/// holds a few pool threads at most, never those other transfers and servers need.
[[nodiscard]] inline runtime::BlockingKey local_key(std::string_view path) {
    return {"local " + platform::mount_key(platform::mount_holding(path).id), 2};
}

/// Runs `op` on the pooled client of `conn` (`backend.get_or_connect`, which connects when
/// none is pooled), then hands the client back (`backend.release`), which drops it from the
/// pool when the operation left it broken. A failure to connect is the answer; `op` never
/// runs then. `op` is called at once with the client and returns the operation's task.
template <class Backend, class Op>
auto run_pooled(Backend& backend, RemoteConn conn, Op op)
    -> std::invoke_result_t<Op&, typename Backend::Client&> {
    auto client = co_await backend.get_or_connect(conn);
    if (!client) {
        co_return fail(std::move(client.error()));
    }
    auto result = co_await op(**client);
    co_await backend.release(conn.id, *client, !result.has_value());
    co_return result;
}

/// run_pooled for an operation that changes nothing: when the connection broke under it (a
/// timeout aside, which may have been the server's answer), it runs once more on a fresh one.
template <class Backend, class Op>
auto run_pooled_retrying(Backend& backend, RemoteConn conn, Op op)
    -> std::invoke_result_t<Op&, typename Backend::Client&> {
    using Task = std::invoke_result_t<Op&, typename Backend::Client&>;
    bool broke = false;
    auto once = [&](typename Backend::Client& client) -> Task {
        auto result = co_await op(client);
        broke = !result && client.broken() && result.error().code() != RemoteError::Code::Timeout;
        co_return result;
    };
    auto result = co_await run_pooled(backend, conn, once);
    if (!broke) {
        co_return result;
    }
    co_return co_await run_pooled(backend, std::move(conn), once);
}

} // namespace corvane::remote
