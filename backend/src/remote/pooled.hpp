#pragma once

// The one sequence of every pooled remote operation: a client, the operation, the client back.

#include "remote/remote.hpp"

#include <memory>
#include <type_traits>
#include <utility>

namespace corvane::remote {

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
