#pragma once

// What the SFTP back end's three files share, and nothing outside them includes: the session
// behind a client and its jobs (sftp.cpp, with the set-up and the host key), the time limits
// that end a silent connection (sftp_deadline.cpp), and the helpers of the pipelined transfers
// (sftp_transfer.cpp) that they take from the others.

#include "core/runtime.hpp"
#include "remote/pooled.hpp"
#include "remote/remote.hpp"
#include "remote/sftp.hpp"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::sftp {

namespace asio = boost::asio;
using Code = RemoteError::Code;
using remote::RemoteResult;
using runtime::Duration;
using runtime::Task;

struct SftpClient::Session {
    /// One libssh call at a time.
    std::mutex lock;
    ssh_session ssh = nullptr;
    ssh_channel channel = nullptr; ///< owned by `sftp` once it is started
    sftp_session sftp = nullptr;
    /// The TCP connection. libssh works on a duplicate it may close at will, so this one
    /// stays valid for `abort` until the session is freed.
    std::atomic<int> fd{-1};
    std::atomic<bool> broken{false};
    /// The family of the host key the server presented (an index of the back end's families),
    /// -1 before the key exchange or for another kind of key.
    int presented_family = -1;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    /// Ends the connection under every blocked call; safe from any thread.
    void abort();

    /// After a failed call: notes whether the connection itself is gone.
    void note_failure();

    [[nodiscard]] std::string error_text() const {
        return ssh != nullptr ? std::string(ssh_get_error(ssh)) : std::string("no session");
    }

    /// Clears the last SFTP status so a failure without a status reply is not mistaken for
    /// an earlier one.
    void begin_request() {
        if (sftp != nullptr) {
            sftp->errnum = SSH_FX_OK;
        }
    }

    /// A failed SFTP request by its status: 2 notFound, 3 permission, anything else io.
    [[nodiscard]] RemoteError request_error(std::string_view path);

    /// Every wait of the SSH library during the set-up outlasts `limit`, so the caller's
    /// limit on the whole set-up is the one that decides.
    /// `host_keys`, when not empty, is the host-key algorithms in the order the key exchange
    /// prefers them.
    RemoteResult<std::optional<std::string>> set_up(const RemoteConn& conn,
                                                    const std::optional<std::string>& password,
                                                    const std::string& host_keys, Duration limit);

    /// Logs in with the password: by the "password" method, or where the server offers only
    /// keyboard-interactive, by answering its one hidden question with it.
    RemoteResult<void> password_login(const std::string& password);
    RemoteResult<void> keyboard_interactive(const std::string& password);
};

namespace detail {

using Session = SftpClient::Session;

/// The file type bits of an entry's permissions.
inline constexpr std::uint32_t type_mask = 0170000;
inline constexpr std::uint32_t type_dir = 0040000;
inline constexpr std::uint32_t type_link = 0120000;

inline RemoteError error(Code code, std::string message) {
    return {code, std::move(message)};
}

/// The text of a system error number.
[[nodiscard]] std::string system_text(int err);

/// Runs `f(session)` on the blocking pool under the session's lock; a call waiting for its turn
/// holds no thread.
template <class F>
auto in_session(std::shared_ptr<Session> session, F f) -> Task<std::invoke_result_t<F&, Session&>> {
    auto key = remote::connection_key(session.get());
    auto job = [session = std::move(session), f = std::move(f)]() mutable {
        // The job lets go of what it holds before the task resumes, so a pool thread is never
        // the last owner of a session racing the task's end.
        const std::shared_ptr<Session> s = std::move(session);
        auto call = std::move(f);
        std::lock_guard held(s->lock);
        return call(*s);
    };
    co_return co_await runtime::global().run_blocking(std::move(key), std::move(job));
}

// ---- Folder reads (sftp_readdir.cpp) ---------------------------------------------------------

/// One name of a folder as the server sent it: its bytes whole, NUL included, and its
/// attributes (flags, size, permissions and times).
struct ReadName {
    std::string name;
    sftp_attributes_struct attrs{};
};

/// The names of one READDIR answer and the bytes it took.
struct NameBatch {
    std::vector<ReadName> names;
    std::uint64_t bytes = 0;
};

/// Sends one READDIR for the open folder `dir` and reads its answer here rather than through
/// sftp_readdir, which hands names as C strings: a name holding NUL would show as its first
/// part and reach another entry. None at the end of the folder. A status answer fails as
/// request_error names it ("{path}: {message}"); a packet that is too large, cut short or
/// malformed is io, and the session is ended, since its channel is out of step.
[[nodiscard]] RemoteResult<std::optional<NameBatch>> read_names(Session& s, sftp_dir dir,
                                                                std::string_view path);

// ---- Time limits (sftp_deadline.cpp) ---------------------------------------------------------

/// A time limit that ends the connection when it runs out, so whatever waits on the server
/// fails at once; the operation then reports the time-out.
class Deadline {
public:
    Deadline(const runtime::Executor& ex, const std::shared_ptr<Session>& session, Duration limit);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    [[nodiscard]] bool fired() const { return m_fired->load(); }

private:
    asio::steady_timer m_timer;
    std::shared_ptr<std::atomic<bool>> m_fired;
};

/// Runs `op` under a Deadline; a failure after the limit ran out becomes `timeout_message`.
template <class T>
Task<RemoteResult<T>> under_deadline(std::shared_ptr<Session> session, Duration limit,
                                     Task<RemoteResult<T>> op, std::string timeout_message) {
    auto ex = co_await asio::this_coro::executor;
    Deadline deadline(ex, std::move(session), limit);
    RemoteResult<T> result = co_await std::move(op);
    if (!result && deadline.fired()) {
        co_return fail(error(Code::Timeout, std::move(timeout_message)));
    }
    co_return result;
}

/// The moment a transfer last moved bytes; the jobs of the transfer note it, the idle watch
/// reads it.
class Progress {
public:
    Progress() { moved(); }
    void moved() {
        m_last.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_relaxed);
    }
    [[nodiscard]] std::chrono::steady_clock::time_point last() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_last.load(std::memory_order_relaxed)));
    }

private:
    std::atomic<std::chrono::steady_clock::duration::rep> m_last{0};
};

/// A limit on inactivity: it ends the connection once `limit` passed without progress, and
/// never while bytes keep moving.
class IdleWatch {
public:
    IdleWatch(const runtime::Executor& ex, const std::shared_ptr<Session>& session, Duration limit,
              std::shared_ptr<const Progress> progress);
    ~IdleWatch();
    IdleWatch(const IdleWatch&) = delete;
    IdleWatch& operator=(const IdleWatch&) = delete;

    [[nodiscard]] bool fired() const { return m_state->fired.load(); }

private:
    struct State {
        State(const runtime::Executor& ex, const std::shared_ptr<Session>& s, Duration l,
              std::shared_ptr<const Progress> p)
            : timer(ex), session(s), limit(l), progress(std::move(p)) {}
        asio::steady_timer timer;
        // Weak: a wait that completes after the transfer must not own the session.
        std::weak_ptr<Session> session;
        Duration limit;
        std::shared_ptr<const Progress> progress;
        bool stopped = false; ///< touched only on the owning task's strand
        std::atomic<bool> fired{false};
    };

    static void arm(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point at);

    std::shared_ptr<State> m_state;
};

/// Runs a transfer's data phase under an IdleWatch; a failure after it fired becomes
/// `timeout_message`.
template <class T>
Task<RemoteResult<T>> under_idle_limit(std::shared_ptr<Session> session, Duration limit,
                                       std::shared_ptr<const Progress> progress,
                                       Task<RemoteResult<T>> op, std::string timeout_message) {
    auto ex = co_await asio::this_coro::executor;
    IdleWatch watch(ex, std::move(session), limit, std::move(progress));
    RemoteResult<T> result = co_await std::move(op);
    if (!result && watch.fired()) {
        co_return fail(error(Code::Timeout, std::move(timeout_message)));
    }
    co_return result;
}

} // namespace detail

} // namespace corvane::sftp
