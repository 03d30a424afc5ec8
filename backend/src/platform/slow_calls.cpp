#include "platform/slow_calls.hpp"

#include "core/runtime.hpp"

#include <boost/asio/post.hpp>

#include <utility>

namespace corvane::platform {

SlowCalls::SlowCalls(std::size_t limit, runtime::Runtime& runtime)
    : m_limit(limit), m_runtime(runtime) {}

bool SlowCalls::start(Group& group, std::vector<std::string> keys,
                      std::function<void(std::size_t)> call) {
    if (keys.empty()) {
        return true;
    }
    auto run = std::make_shared<SlowRun>();
    run->running = keys.size();
    run->keys = std::move(keys);
    run->call = std::move(call);
    {
        const std::lock_guard lock(m_mutex);
        if (m_overdue >= m_limit) {
            return false;
        }
    }
    group.m_owner = this;
    group.m_runs.push_back(run);
    boost::asio::post(m_runtime.blocking_executor(), [this, run] { this->run(run); });
    return true;
}

void SlowCalls::run(const std::shared_ptr<SlowRun>& run) {
    for (std::size_t i = 0; i < run->keys.size(); ++i) {
        {
            const std::lock_guard lock(m_mutex);
            if (run->given_up) {
                break;
            }
            if (!m_busy.emplace(run->keys[i], false).second) {
                continue;
            }
            run->running = i;
        }
        try {
            run->call(i);
        } catch (...) {
            runtime::report_fault("slow call", std::current_exception());
        }
        const std::lock_guard lock(m_mutex);
        m_busy.erase(run->keys[i]);
        run->running = run->keys.size();
        if (run->overdue) {
            run->overdue = false;
            --m_overdue;
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        run->ended = true;
    }
    m_done.notify_all();
}

void SlowCalls::Group::wait_until(Clock::time_point deadline) {
    if (m_owner != nullptr) {
        std::unique_lock lock(m_owner->m_mutex);
        m_owner->m_done.wait_until(lock, deadline, [&] {
            for (const auto& run : m_runs) {
                if (!run->ended) {
                    return false;
                }
            }
            return true;
        });
    }
    give_up();
}

void SlowCalls::Group::give_up() {
    for (const auto& run : m_runs) {
        m_owner->give_up(run);
    }
    m_runs.clear();
}

void SlowCalls::give_up(const std::shared_ptr<SlowRun>& run) {
    const std::lock_guard lock(m_mutex);
    run->given_up = true;
    if (!run->ended && run->running < run->keys.size() && !run->overdue) {
        run->overdue = true;
        ++m_overdue;
        m_busy[run->keys[run->running]] = true;
    }
}

bool SlowCalls::stuck(const std::string& key) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_busy.find(key);
    return it != m_busy.end() && it->second;
}

std::size_t SlowCalls::overdue() const {
    const std::lock_guard lock(m_mutex);
    return m_overdue;
}

} // namespace corvane::platform
