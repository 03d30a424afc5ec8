#include "platform/slow_calls.hpp"

#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane::platform {

namespace {

using Clock = SlowCalls::Clock;

// A time as one number, so that the thread making a call can move it without the lock.
using Ticks = Clock::rep;

Ticks ticks(Clock::time_point t) {
    return t.time_since_epoch().count();
}

Clock::time_point time_of(Ticks t) {
    return Clock::time_point(Clock::duration(t));
}

// Adds without passing the end of the clock.
Clock::time_point later(Clock::time_point t, Clock::duration d) {
    return d >= Clock::time_point::max() - t ? Clock::time_point::max() : t + d;
}

} // namespace

/// The calls of one `start`; the fields without their own atomics are guarded by its core's
/// mutex, `key` written only under it by the thread making the calls.
struct SlowRun {
    std::vector<std::string> keys;
    std::function<void(std::size_t)> call;
    SlowCalls::Need need = SlowCalls::Need::answer;
    std::size_t running = 0; ///< keys.size() when no call runs
    std::string key;         ///< what the running call waits on now
    std::atomic<Ticks> began{0};
    std::string refused; ///< the first stuck key `touch` refused
    /// Once overdue: how long after its last step the call makes its key stuck (a call that
    /// keeps making steps, on a slow mount, never does).
    Clock::duration blame_after = Clock::duration::max();
    bool ended = false;
    std::atomic<bool> ended_flag{false}; ///< `ended`, read without the lock
    std::atomic<bool> given_up{false};
    bool overdue = false;
    std::timed_mutex step; ///< held by a Step, which the caller's giving up waits for
};

/// What a SlowCalls shares with its threads, which may outlive it.
struct SlowCore {
    struct KeyState {
        std::size_t running = 0;
        std::vector<const SlowRun*> late; ///< its overdue calls
    };

    std::mutex mutex;
    std::condition_variable done;
    std::condition_variable work;
    std::deque<std::shared_ptr<SlowRun>> queue;
    std::atomic<std::size_t> queued{0}; ///< queue.size(), read without the lock
    std::size_t idle = 0;
    std::size_t looking = 0; ///< threads looking for the next call a moment before they sleep
    std::map<std::string, KeyState, std::less<>> keys;
    std::size_t overdue = 0;

    [[nodiscard]] bool stuck(const std::string& key) const {
        const auto it = keys.find(key);
        if (it == keys.end() || it->second.late.empty()) {
            return false;
        }
        const auto now = Clock::now();
        return std::any_of(it->second.late.begin(), it->second.late.end(), [&](const SlowRun* run) {
            const auto last = time_of(run->began.load(std::memory_order_relaxed));
            return later(last, run->blame_after) <= now;
        });
    }

    [[nodiscard]] bool busy(const std::string& key) const {
        const auto it = keys.find(key);
        return it != keys.end() && !it->second.late.empty();
    }

    // Whether a call of `need` keeps off `key`.
    [[nodiscard]] bool refuses(SlowCalls::Need need, const std::string& key) const {
        return need == SlowCalls::Need::glance ? busy(key) : stuck(key);
    }

    // Ends the running call's hold on its key; under the mutex.
    void release(SlowRun& run) {
        auto it = keys.find(run.key);
        if (it != keys.end()) {
            --it->second.running;
            if (run.overdue) {
                std::erase(it->second.late, &run);
            }
            if (it->second.running == 0 && it->second.late.empty()) {
                keys.erase(it);
            }
        }
        if (run.overdue) {
            run.overdue = false;
            --overdue;
        }
        run.running = run.keys.size();
    }

    // Stops waiting for `run`; a call of it still running is overdue, stuck once it has made
    // no step for `limit` when its caller needed it.
    void give_up(SlowRun& run, Clock::duration limit) {
        run.given_up.store(true, std::memory_order_release);
        if (!run.ended && run.running < run.keys.size() && !run.overdue) {
            run.overdue = true;
            run.blame_after = run.need == SlowCalls::Need::answer ? limit : Clock::duration::max();
            ++overdue;
            keys[run.key].late.push_back(&run);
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
// The call a helping thread works for.
thread_local SlowRun* t_helped = nullptr;

// Idle threads end after this long, so a burst of calls leaves nothing behind for long.
constexpr auto idle_life = std::chrono::seconds(10);

// Lets the core's other hyperthread run for a few cycles, and keeps the core.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A moment a thread looks for what it waits for before it sleeps.
constexpr auto a_moment = std::chrono::microseconds(50);

// Looks for `done()` for `moment` without sleeping; true once it holds.
template <class F> bool briefly(F done, Clock::duration moment = a_moment) {
    const auto until = Clock::now() + moment;
    do {
        if (done()) {
            return true;
        }
        spin_pause();
    } while (Clock::now() < until);
    return done();
}

} // namespace

void SlowCore::execute(const std::shared_ptr<SlowRun>& run) {
    // Calls on the key the last call held (a listing's looks, thousands on one mount) keep it
    // held: the mount answered that call, so the next one begins without the lock.
    bool holding = false;
    for (std::size_t i = 0; i < run->keys.size(); ++i) {
        if (holding && run->keys[i] == run->key && !run->given_up.load(std::memory_order_acquire)) {
            run->began.store(ticks(Clock::now()), std::memory_order_relaxed);
        } else {
            const std::lock_guard lock(mutex);
            if (holding) {
                release(*run);
                holding = false;
            }
            if (run->given_up.load(std::memory_order_relaxed)) {
                break;
            }
            if (refuses(run->need, run->keys[i])) {
                if (run->refused.empty()) {
                    run->refused = run->keys[i];
                }
                continue;
            }
            ++keys[run->keys[i]].running;
            run->key = run->keys[i];
            run->running = i;
            run->began.store(ticks(Clock::now()), std::memory_order_relaxed);
            holding = true;
        }
        t_run = run.get();
        t_core = this;
        try {
            run->call(i);
        } catch (...) {
            runtime::report_fault("slow call", std::current_exception());
        }
        t_run = nullptr;
        t_core = nullptr;
    }
    // Let go of outside the lock: what the call holds may wait for the lock as it goes.
    std::function<void(std::size_t)> finished;
    {
        const std::lock_guard lock(mutex);
        if (holding) {
            release(*run);
        }
        run->ended = true;
        run->ended_flag.store(true, std::memory_order_release);
        finished = std::move(run->call);
        run->call = nullptr;
    }
    done.notify_all();
}

void SlowCore::serve() {
    std::unique_lock lock(mutex);
    for (;;) {
        if (queue.empty()) {
            // Calls often come one after another (a command's looks): a thread that looks for
            // the next a moment before it sleeps spares it a wake-up.
            ++looking;
            lock.unlock();
            (void)briefly([&] { return queued.load(std::memory_order_acquire) > 0; });
            lock.lock();
            --looking;
        }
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
        queued.store(queue.size(), std::memory_order_release);
        lock.unlock();
        execute(run);
        lock.lock();
    }
}

SlowCalls::SlowCalls() : m_core(std::make_shared<SlowCore>()) {}

bool SlowCalls::start(Group& group, std::vector<std::string> keys,
                      std::function<void(std::size_t)> call) {
    if (keys.empty()) {
        return true;
    }
    auto run = std::make_shared<SlowRun>();
    run->running = keys.size();
    run->keys = std::move(keys);
    run->call = std::move(call);
    run->need = group.m_need;
    bool spawn = false;
    {
        const std::lock_guard lock(m_core->mutex);
        m_core->queue.push_back(run);
        m_core->queued.store(m_core->queue.size(), std::memory_order_release);
        spawn = m_core->queue.size() > m_core->idle + m_core->looking;
    }
    if (spawn) {
        try {
            std::thread([core = m_core] { core->serve(); }).detach();
        } catch (const std::system_error&) {
            const std::lock_guard lock(m_core->mutex);
            std::erase(m_core->queue, run);
            m_core->queued.store(m_core->queue.size(), std::memory_order_release);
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
    if (run->given_up.load(std::memory_order_acquire)) {
        return false;
    }
    // Only this thread writes the key, so it reads it without the lock.
    if (key == run->key) {
        run->began.store(ticks(Clock::now()), std::memory_order_relaxed);
        return true;
    }
    SlowCore& core = *t_core;
    const std::lock_guard lock(core.mutex);
    if (run->given_up.load(std::memory_order_relaxed)) {
        return false;
    }
    if (core.refuses(run->need, key)) {
        if (run->refused.empty()) {
            run->refused = key;
        }
        return false;
    }
    // Not overdue (its caller still waits), so only the running count moves.
    auto old = core.keys.find(run->key);
    if (old != core.keys.end() && --old->second.running == 0 && old->second.late.empty()) {
        core.keys.erase(old);
    }
    ++core.keys[key].running;
    run->key = key;
    run->began.store(ticks(Clock::now()), std::memory_order_relaxed);
    return true;
}

bool SlowCalls::in_call() {
    return t_run != nullptr;
}

SlowRun* SlowCalls::current() {
    return t_run != nullptr ? t_run : t_helped;
}

bool SlowCalls::going_on() {
    const SlowRun* run = current();
    return run == nullptr || !run->given_up.load(std::memory_order_acquire);
}

void SlowCalls::step() {
    if (SlowRun* run = current()) {
        run->began.store(ticks(Clock::now()), std::memory_order_relaxed);
    }
}

std::string SlowCalls::refused_key() {
    // Written by touch on the call's own thread only.
    return t_run != nullptr ? t_run->refused : std::string();
}

SlowCalls::Helping::Helping(SlowRun* run) : m_before(t_helped) {
    t_helped = run;
}

SlowCalls::Helping::~Helping() {
    t_helped = m_before;
}

SlowCalls::Step::Step() : m_run(current()) {
    if (m_run == nullptr) {
        return;
    }
    m_run->step.lock();
    m_go = !m_run->given_up.load(std::memory_order_acquire);
    if (!m_go) {
        m_run->step.unlock();
        m_run = nullptr;
    }
}

SlowCalls::Step::~Step() {
    if (m_run != nullptr) {
        m_run->step.unlock();
    }
}

bool SlowCalls::Group::wait_until(Clock::time_point deadline, Clock::duration per_call) {
    bool all = true;
    const bool cut_calls = per_call != Clock::duration::max();
    // A call's limit: its own, else the whole wait; a call that has used three quarters of the
    // wait when it ends is given the rest of its limit, so that a mount which does not answer
    // is blamed at the answer although its call began a moment after the wait.
    const auto start = Clock::now();
    const auto limit = cut_calls ? per_call : std::max(deadline - start, Clock::duration::zero());
    bool extended = false;
    if (m_core) {
        std::unique_lock lock(m_core->mutex);
        for (;;) {
            bool ended = true;
            auto until = deadline;
            const auto now = Clock::now();
            for (const auto& run : m_runs) {
                if (run->ended) {
                    continue;
                }
                ended = false;
                if (!cut_calls) {
                    continue;
                }
                // A call not begun yet is looked at again a limit from now.
                const auto from = run->running < run->keys.size()
                                      ? time_of(run->began.load(std::memory_order_relaxed))
                                      : now;
                until = std::min(until, later(from, per_call));
            }
            if (ended) {
                break;
            }
            if (now >= until) {
                if (!cut_calls && !extended && m_need == Need::answer) {
                    extended = true;
                    auto rest = until;
                    for (const auto& run : m_runs) {
                        if (!run->ended && run->running < run->keys.size()) {
                            const auto began = time_of(run->began.load(std::memory_order_relaxed));
                            if (now - began >= limit * 3 / 4) {
                                rest = std::max(rest, later(began, limit));
                            }
                        }
                    }
                    if (rest > now) {
                        deadline = rest;
                        continue;
                    }
                }
                all = false;
                break;
            }
            // Woken when a run ends; a call that begins moves the time to stop at, which the
            // wait sees when it wakes at the time it had.
            m_core->done.wait_until(lock, until);
        }
        blame();
    }
    give_up(limit);
    return all;
}

bool SlowCalls::Group::ended_by(Clock::time_point deadline, Clock::duration look_first) {
    if (!m_core) {
        return true;
    }
    // Most calls end within a few microseconds: looking for that a moment spares a wake-up.
    if (deadline > Clock::now() + look_first) {
        (void)briefly(
            [&] {
                return std::all_of(m_runs.begin(), m_runs.end(), [](const auto& run) {
                    return run->ended_flag.load(std::memory_order_acquire);
                });
            },
            look_first);
    }
    std::unique_lock lock(m_core->mutex);
    const bool ended = m_core->done.wait_until(lock, deadline, [&] {
        return std::all_of(m_runs.begin(), m_runs.end(),
                           [](const auto& run) { return run->ended; });
    });
    for (const auto& run : m_runs) {
        if (ended && !run->refused.empty() && m_stalled.empty()) {
            m_stalled = run->refused;
        }
    }
    return ended;
}

std::optional<Clock::time_point> SlowCalls::Group::last_step() const {
    if (!m_core) {
        return std::nullopt;
    }
    const auto now = Clock::now();
    std::optional<Clock::time_point> out;
    const std::lock_guard lock(m_core->mutex);
    for (const auto& run : m_runs) {
        if (run->ended) {
            continue;
        }
        const auto at = run->running < run->keys.size()
                            ? time_of(run->began.load(std::memory_order_relaxed))
                            : now;
        out = out ? std::min(*out, at) : at;
    }
    return out;
}

void SlowCalls::Group::blame() {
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

const std::string& SlowCalls::Group::stop_waiting(Clock::duration limit) {
    if (!m_core) {
        return m_stalled;
    }
    // A step being made ends first; one that hangs too is not waited for past the limit.
    std::vector<std::unique_lock<std::timed_mutex>> steps;
    for (const auto& run : m_runs) {
        std::unique_lock step(run->step, std::defer_lock);
        (void)step.try_lock_for(limit);
        steps.push_back(std::move(step));
    }
    {
        const std::lock_guard lock(m_core->mutex);
        blame();
    }
    give_up(limit);
    return m_stalled;
}

bool SlowCalls::Group::try_stop_waiting(Clock::duration limit) {
    if (!m_core) {
        return true;
    }
    std::vector<std::unique_lock<std::timed_mutex>> steps;
    for (const auto& run : m_runs) {
        std::unique_lock step(run->step, std::try_to_lock);
        if (!step.owns_lock()) {
            return false;
        }
        steps.push_back(std::move(step));
    }
    {
        const std::lock_guard lock(m_core->mutex);
        blame();
    }
    give_up(limit);
    return true;
}

void SlowCalls::Group::abandon() {
    if (!m_core) {
        return;
    }
    {
        const std::lock_guard lock(m_core->mutex);
        for (const auto& run : m_runs) {
            run->given_up.store(true, std::memory_order_release);
        }
    }
    m_runs.clear();
}

void SlowCalls::Group::give_up(Clock::duration limit) {
    if (!m_core) {
        return;
    }
    {
        const std::lock_guard lock(m_core->mutex);
        for (const auto& run : m_runs) {
            m_core->give_up(*run, limit);
        }
    }
    m_runs.clear();
}

bool SlowCalls::stuck(const std::string& key) const {
    const std::lock_guard lock(m_core->mutex);
    return m_core->stuck(key);
}

bool SlowCalls::busy(const std::string& key) const {
    const std::lock_guard lock(m_core->mutex);
    return m_core->busy(key);
}

std::size_t SlowCalls::overdue() const {
    const std::lock_guard lock(m_core->mutex);
    return m_core->overdue;
}

} // namespace corvane::platform
