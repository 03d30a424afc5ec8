#include "platform/slow_calls.hpp"

#include "core/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane::platform {

/// The calls of one `start`; guarded by its core's mutex.
struct SlowRun {
    std::vector<std::string> keys;
    std::function<void(std::size_t)> call;
    std::size_t running = 0; ///< keys.size() when no call runs
    std::string key;         ///< what the running call waits on now
    SlowCalls::Clock::time_point began{};
    std::string refused; ///< the first stuck key `touch` refused
    bool ended = false;
    bool given_up = false;
    bool overdue = false;
};

/// What a SlowCalls shares with its threads, which may outlive it.
struct SlowCore {
    struct KeyState {
        std::size_t running = 0;
        std::size_t overdue = 0;
    };

    std::size_t limit = 0;
    std::mutex mutex;
    std::condition_variable done;
    std::condition_variable work;
    std::deque<std::shared_ptr<SlowRun>> queue;
    std::size_t idle = 0;
    std::map<std::string, KeyState> keys;
    std::size_t overdue = 0;

    [[nodiscard]] bool stuck(const std::string& key) const {
        const auto it = keys.find(key);
        return it != keys.end() && it->second.overdue > 0;
    }

    // Ends the running call's hold on its key; under the mutex.
    void release(SlowRun& run) {
        auto it = keys.find(run.key);
        if (it != keys.end()) {
            --it->second.running;
            if (run.overdue) {
                --it->second.overdue;
            }
            if (it->second.running == 0 && it->second.overdue == 0) {
                keys.erase(it);
            }
        }
        if (run.overdue) {
            run.overdue = false;
            --overdue;
        }
        run.running = run.keys.size();
    }

    void give_up(SlowRun& run) {
        run.given_up = true;
        if (!run.ended && run.running < run.keys.size() && !run.overdue) {
            run.overdue = true;
            ++overdue;
            ++keys[run.key].overdue;
        }
    }

    void execute(const std::shared_ptr<SlowRun>& run);
    /// The loop of one thread; its caller keeps the core alive.
    void serve();
};

namespace {

// The run whose call this thread is making, and its core.
thread_local SlowRun* t_run = nullptr;
thread_local SlowCore* t_core = nullptr;

// Idle threads end after this long, so a burst of calls leaves nothing behind for long.
constexpr auto idle_life = std::chrono::seconds(10);

} // namespace

void SlowCore::execute(const std::shared_ptr<SlowRun>& run) {
    for (std::size_t i = 0; i < run->keys.size(); ++i) {
        {
            const std::lock_guard lock(mutex);
            if (run->given_up) {
                break;
            }
            if (stuck(run->keys[i])) {
                if (run->refused.empty()) {
                    run->refused = run->keys[i];
                }
                continue;
            }
            ++keys[run->keys[i]].running;
            run->key = run->keys[i];
            run->running = i;
            run->began = SlowCalls::Clock::now();
        }
        done.notify_all();
        t_run = run.get();
        t_core = this;
        try {
            run->call(i);
        } catch (...) {
            runtime::report_fault("slow call", std::current_exception());
        }
        t_run = nullptr;
        t_core = nullptr;
        const std::lock_guard lock(mutex);
        release(*run);
    }
    {
        const std::lock_guard lock(mutex);
        run->ended = true;
        run->call = nullptr;
    }
    done.notify_all();
}

void SlowCore::serve() {
    std::unique_lock lock(mutex);
    for (;;) {
        while (queue.empty()) {
            ++idle;
            const bool woken = work.wait_for(lock, idle_life, [&] { return !queue.empty(); });
            --idle;
            if (!woken) {
                return;
            }
        }
        auto run = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        execute(run);
        lock.lock();
    }
}

SlowCalls::SlowCalls(std::size_t limit) : m_core(std::make_shared<SlowCore>()) {
    m_core->limit = limit;
}

bool SlowCalls::start(Group& group, std::vector<std::string> keys,
                      std::function<void(std::size_t)> call) {
    if (keys.empty()) {
        return true;
    }
    auto run = std::make_shared<SlowRun>();
    run->running = keys.size();
    run->keys = std::move(keys);
    run->call = std::move(call);
    bool spawn = false;
    {
        const std::lock_guard lock(m_core->mutex);
        if (m_core->overdue >= m_core->limit) {
            return false;
        }
        m_core->queue.push_back(run);
        spawn = m_core->queue.size() > m_core->idle;
    }
    if (spawn) {
        try {
            std::thread([core = m_core] { core->serve(); }).detach();
        } catch (const std::system_error&) {
            const std::lock_guard lock(m_core->mutex);
            std::erase(m_core->queue, run);
            return false;
        }
    } else {
        m_core->work.notify_one();
    }
    group.m_core = m_core;
    group.m_runs.push_back(run);
    return true;
}

bool SlowCalls::touch(const std::string& key) {
    SlowRun* run = t_run;
    if (run == nullptr) {
        return true;
    }
    SlowCore& core = *t_core;
    const std::lock_guard lock(core.mutex);
    if (run->given_up) {
        return false;
    }
    if (key == run->key) {
        return true;
    }
    if (core.stuck(key)) {
        if (run->refused.empty()) {
            run->refused = key;
        }
        return false;
    }
    // Not overdue (its caller still waits), so only the running count moves.
    auto old = core.keys.find(run->key);
    if (old != core.keys.end() && --old->second.running == 0 && old->second.overdue == 0) {
        core.keys.erase(old);
    }
    ++core.keys[key].running;
    run->key = key;
    return true;
}

bool SlowCalls::Group::wait_until(Clock::time_point deadline, Clock::duration per_call) {
    bool all = true;
    if (m_core) {
        std::unique_lock lock(m_core->mutex);
        for (;;) {
            bool ended = true;
            auto until = deadline;
            for (const auto& run : m_runs) {
                if (run->ended) {
                    continue;
                }
                ended = false;
                if (per_call != Clock::duration::max() && run->running < run->keys.size() &&
                    run->began + per_call < until) {
                    until = run->began + per_call;
                }
            }
            if (ended) {
                break;
            }
            if (Clock::now() >= until) {
                all = false;
                break;
            }
            // Woken when a call ends or begins, which may move the time to stop at.
            m_core->done.wait_until(lock, until);
        }
        for (const auto& run : m_runs) {
            if (!run->ended && run->running < run->keys.size() && m_stalled.empty()) {
                m_stalled = run->key;
            }
        }
        for (const auto& run : m_runs) {
            if (!run->refused.empty() && m_stalled.empty()) {
                m_stalled = run->refused;
            }
        }
    }
    give_up();
    return all;
}

bool SlowCalls::Group::ended_by(Clock::time_point deadline) {
    if (!m_core) {
        return true;
    }
    std::unique_lock lock(m_core->mutex);
    return m_core->done.wait_until(lock, deadline, [&] {
        return std::all_of(m_runs.begin(), m_runs.end(),
                           [](const auto& run) { return run->ended; });
    });
}

void SlowCalls::Group::abandon() {
    if (!m_core) {
        return;
    }
    {
        const std::lock_guard lock(m_core->mutex);
        for (const auto& run : m_runs) {
            run->given_up = true;
        }
    }
    m_runs.clear();
}

void SlowCalls::Group::give_up() {
    if (!m_core) {
        return;
    }
    {
        const std::lock_guard lock(m_core->mutex);
        for (const auto& run : m_runs) {
            m_core->give_up(*run);
        }
    }
    m_runs.clear();
}

bool SlowCalls::stuck(const std::string& key) const {
    const std::lock_guard lock(m_core->mutex);
    return m_core->stuck(key);
}

std::size_t SlowCalls::overdue() const {
    const std::lock_guard lock(m_core->mutex);
    return m_core->overdue;
}

} // namespace corvane::platform
