// The SFTP back end's time limits: a limit on a whole step, and a limit on a transfer's
// inactivity. Either ends the connection when it runs out, which fails the blocked job at once.

#include "remote/sftp.hpp"
#include "remote/sftp_internal.hpp"

#include <boost/system/error_code.hpp>

namespace corvane::sftp {

namespace detail {

Deadline::Deadline(const runtime::Executor& ex, const std::shared_ptr<Session>& session,
                   Duration limit)
    : m_timer(ex, limit), m_fired(std::make_shared<std::atomic<bool>>(false)) {
    // Weak: a cancelled wait completes later on a worker and must not own the session.
    m_timer.async_wait([weak = std::weak_ptr<Session>(session),
                        fired = m_fired](const boost::system::error_code& ec) {
        if (ec) {
            return;
        }
        fired->store(true);
        if (auto s = weak.lock()) {
            s->abort();
        }
    });
}

Deadline::~Deadline() {
    // The error_code form: a destructor must not throw, and a timer's cancel cannot fail.
    boost::system::error_code ignored;
    m_timer.cancel(ignored);
}

IdleWatch::IdleWatch(const runtime::Executor& ex, const std::shared_ptr<Session>& session,
                     Duration limit, std::shared_ptr<const Progress> progress)
    : m_state(std::make_shared<State>(ex, session, limit, std::move(progress))) {
    arm(m_state, m_state->progress->last() + limit);
}

IdleWatch::~IdleWatch() {
    m_state->stopped = true;
    // As in Deadline: the form that cannot throw.
    boost::system::error_code ignored;
    m_state->timer.cancel(ignored);
}

void IdleWatch::arm(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point at) {
    state->timer.expires_at(at);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
        if (ec || state->stopped) {
            return;
        }
        const auto due = state->progress->last() + state->limit;
        if (std::chrono::steady_clock::now() < due) {
            arm(state, due);
            return;
        }
        state->fired = true;
        if (auto s = state->session.lock()) {
            s->abort();
        }
    });
}

} // namespace detail

RemoteTask<bool> SftpClient::exists_under_deadline(std::string path, Duration limit,
                                                   std::string timeout_message) {
    auto ex = co_await asio::this_coro::executor;
    detail::Deadline deadline(ex, m_session, limit);
    const bool found = co_await metadata_is_dir_or_exists(std::move(path));
    if (!found && deadline.fired()) {
        co_return fail(detail::error(Code::Timeout, std::move(timeout_message)));
    }
    co_return found;
}

} // namespace corvane::sftp
