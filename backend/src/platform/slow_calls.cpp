#include "platform/slow_calls.hpp"

#include "core/runtime.hpp"

#include <boost/asio/post.hpp>

#include <utility>

namespace corvane::platform {

SlowCalls::SlowCalls(std::size_t limit, runtime::Runtime& runtime)
    : m_limit(limit), m_runtime(runtime) {}

bool SlowCalls::start(Group& group, const std::string& key, std::function<void()> job) {
    auto call = std::make_shared<SlowCall>();
    call->key = key;
    {
        const std::lock_guard lock(m_mutex);
        if (m_overdue >= m_limit || !m_busy.emplace(key, call).second) {
            return false;
        }
    }
    group.m_owner = this;
    group.m_calls.push_back(call);
    {
        const std::lock_guard lock(group.m_state->mutex);
        ++group.m_state->running;
    }
    boost::asio::post(m_runtime.blocking_executor(),
                      [this, call, state = group.m_state, job = std::move(job)] {
                          try {
                              job();
                          } catch (...) {
                              runtime::report_fault("slow call", std::current_exception());
                          }
                          finished(call);
                          {
                              const std::lock_guard lock(state->mutex);
                              --state->running;
                          }
                          state->done.notify_all();
                      });
    return true;
}

void SlowCalls::Group::wait_until(Clock::time_point deadline) {
    {
        std::unique_lock lock(m_state->mutex);
        m_state->done.wait_until(lock, deadline, [&] { return m_state->running == 0; });
    }
    give_up();
}

void SlowCalls::Group::give_up() {
    for (const auto& call : m_calls) {
        m_owner->mark_overdue(call);
    }
    m_calls.clear();
}

bool SlowCalls::stuck(const std::string& key) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_busy.find(key);
    return it != m_busy.end() && it->second->overdue;
}

std::size_t SlowCalls::overdue() const {
    const std::lock_guard lock(m_mutex);
    return m_overdue;
}

void SlowCalls::finished(const std::shared_ptr<SlowCall>& call) {
    const std::lock_guard lock(m_mutex);
    call->returned = true;
    m_busy.erase(call->key);
    if (call->overdue) {
        --m_overdue;
    }
}

void SlowCalls::mark_overdue(const std::shared_ptr<SlowCall>& call) {
    const std::lock_guard lock(m_mutex);
    if (!call->returned && !call->overdue) {
        call->overdue = true;
        ++m_overdue;
    }
}

} // namespace corvane::platform
