#include "platform/slow_calls.hpp"

#include "core/command_row.hpp"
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

struct SlowKey;

/// The calls of one `start`; the fields without their own atomics are guarded by its core's
/// mutex, `key` and `where` written only under it by the thread making the calls.
struct SlowRun {
    std::vector<std::string> keys;
    std::function<void(std::size_t)> call;
    SlowCalls::Need need = SlowCalls::Need::answer;
    std::size_t running = 0;  ///< keys.size() when no call runs
    std::string key;          ///< what the running call waits on now
    SlowKey* where = nullptr; ///< its state, while a call runs on it
    std::atomic<Ticks> began{0};
    /// Whether the running call made a step since it began on its key: the key answered it.
    std::atomic<bool> moved{false};
    std::string refused;     ///< the first stuck key `touch` refused
    std::string refused_now; ///< the key `touch` last refused in the running call, if any
    std::string wanted;      ///< the key a `touch` waits for room on, empty when none
    /// The key of the calls of its own it last stopped waiting for, unanswered: what the work
    /// met, while it has moved onto no key since.
    std::string waited;
    std::size_t next = 0;  ///< the call its thread begins with (a run that waited for room resumes)
    bool lined = false;    ///< waiting for room on keys[next], on no thread
    bool admitted = false; ///< left its line with room kept on keys[next] for it
    /// Once overdue: how long after its last step the call makes its key stuck (a call that
    /// keeps making steps, on a slow mount, never does).
    Clock::duration blame_after = Clock::duration::max();
    bool ended = false;
    std::atomic<bool> ended_flag{false}; ///< `ended`, read without the lock
    std::atomic<bool> given_up{false};
    bool overdue = false;
    std::timed_mutex step; ///< held by a Step, which the caller's giving up waits for
    /// Where its group waits for its end, so that it wakes that group only; none once the
    /// group stopped waiting. Shared, so that it is told after the lock is let go of.
    std::shared_ptr<std::condition_variable> waiter;
};

/// What one key holds; guarded by its core's mutex but for `waiting`.
struct SlowKey {
    std::vector<SlowRun*> on;         ///< the runs in a call on it, or given room for one
    std::vector<const SlowRun*> late; ///< its overdue calls
    /// Runs waiting for room, on no thread, in the order they came (a vector: most keys never
    /// have one, and an empty one costs no allocation).
    std::vector<std::shared_ptr<SlowRun>> line;
    std::size_t wanting = 0; ///< calls waiting in `touch` for room
    /// line.size() + wanting, read without the lock by the calls on the key.
    std::atomic<std::size_t> waiting{0};
};

/// What a SlowCalls shares with its threads, which may outlive it.
struct SlowCore : std::enable_shared_from_this<SlowCore> {
    using KeyState = SlowKey;

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable room; ///< a key may have room for a call waiting in `touch`
    std::deque<std::shared_ptr<SlowRun>> queue;
    std::atomic<std::size_t> queued{0}; ///< queue.size(), read without the lock
    std::size_t idle = 0;
    std::size_t looking = 0; ///< threads looking for the next call a moment before they sleep
    std::map<std::string, KeyState, std::less<>> keys;
    std::size_t overdue = 0;
    /// Closures of runs dropped from a line, destroyed once the mutex is let go of (what they
    /// hold may take it).
    std::vector<std::function<void(std::size_t)>> dropped;

    // Whether `run`'s call shows its key answering: it made a step since it began, lately.
    static bool answering(const SlowRun& run, Clock::time_point now) {
        return run.moved.load(std::memory_order_relaxed) &&
               now - time_of(run.began.load(std::memory_order_relaxed)) < command::look_limit;
    }

    // Whether one more call may begin on `key`: fewer than the key's share of threads are in
    // calls on it that have not shown it answering.
    [[nodiscard]] static bool has_room(const KeyState& key) {
        if (key.on.size() < SlowCalls::threads_per_key) {
            return true;
        }
        const auto now = Clock::now();
        std::size_t held = 0;
        for (const SlowRun* run : key.on) {
            held += answering(*run, now) ? 0 : 1;
        }
        return held < SlowCalls::threads_per_key;
    }

    void count_waiting(KeyState& key) {
        key.waiting.store(key.line.size() + key.wanting, std::memory_order_relaxed);
    }

    // Forgets `name` once nothing is on it, in its line or late on it.
    void tidy(std::map<std::string, KeyState, std::less<>>::iterator it) {
        if (it != keys.end() && it->second.on.empty() && it->second.late.empty() &&
            it->second.line.empty() && it->second.wanting == 0) {
            keys.erase(it);
        }
    }

    // Puts `run`'s call i on `key`, as its running call.
    static void enter(SlowRun& run, KeyState& key, const std::string& name, std::size_t i) {
        key.on.push_back(&run);
        run.key = name;
        run.where = &key;
        run.running = i;
        run.moved.store(false, std::memory_order_relaxed);
        run.refused_now.clear();
        run.began.store(ticks(Clock::now()), std::memory_order_relaxed);
    }

    // Takes `run` off its key, not as an overdue call (its caller still waits).
    void move_off(SlowRun& run) {
        auto it = keys.find(run.key);
        if (it == keys.end()) {
            return;
        }
        std::erase(it->second.on, &run);
        run.where = nullptr;
        let_in(it->second);
        tidy(it);
    }

    // Lets the runs waiting for room on `key` begin while it has room for them, in the order
    // they came, and those it refuses now (it went busy or stuck) go on to their next key.
    void let_in(KeyState& key) {
        if (key.wanting > 0) {
            room.notify_all();
        }
        if (key.line.empty()) {
            return;
        }
        std::vector<std::shared_ptr<SlowRun>> waiting = std::exchange(key.line, {});
        std::vector<std::shared_ptr<SlowRun>> going;
        for (auto& run : waiting) {
            const std::string& name = run->keys[run->next];
            const bool given_up = run->given_up.load(std::memory_order_relaxed);
            const bool refused = !given_up && refuses(run->need, name);
            if (!given_up && !refused && !has_room(key)) {
                key.line.push_back(std::move(run));
                continue;
            }
            run->lined = false;
            if (given_up) {
                end_unbegun(*run);
                continue;
            }
            if (!refused) {
                enter(*run, key, name, run->next);
                run->admitted = true;
            }
            going.push_back(std::move(run));
        }
        count_waiting(key);
        if (!going.empty()) {
            // Ahead of calls queued since: these came first.
            queue.insert(queue.begin(), going.begin(), going.end());
            queued.store(queue.size(), std::memory_order_release);
            find_threads();
        }
    }

    // Makes sure a thread comes for each queued run; under the mutex.
    void find_threads() {
        std::size_t ready = looking;
        for (std::size_t woken = 0; woken < idle && queue.size() > ready; ++woken, ++ready) {
            work.notify_one();
        }
        while (queue.size() > ready) {
            try {
                std::thread([core = shared_from_this()] { core->serve(); }).detach();
            } catch (const std::exception&) {
                // No thread now: the run waits in the queue for the next thread that frees.
                break;
            }
            ++ready;
        }
    }

    // Ends a run that never began a call; under the mutex.
    void end_unbegun(SlowRun& run) {
        run.ended = true;
        run.ended_flag.store(true, std::memory_order_release);
        dropped.push_back(std::move(run.call));
        run.call = nullptr;
        if (run.waiter) {
            run.waiter->notify_all();
        }
    }

    // Takes `run` out of the line it waits in and ends it; under the mutex.
    void unline(SlowRun& run) {
        if (!run.lined) {
            return;
        }
        auto it = keys.find(run.keys[run.next]);
        if (it != keys.end()) {
            std::erase_if(it->second.line, [&](const auto& r) { return r.get() == &run; });
            count_waiting(it->second);
            tidy(it);
        }
        run.lined = false;
        end_unbegun(run);
    }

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
            std::erase(it->second.on, &run);
            if (run.overdue) {
                std::erase(it->second.late, &run);
            }
            let_in(it->second);
            tidy(it);
        }
        run.where = nullptr;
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
        unline(run);
        // A call waiting for room, or for calls of its own, is in no system call: it answers
        // as soon as it wakes, and holds up no key.
        if (!run.wanted.empty()) {
            room.notify_all();
            return;
        }
        if (!run.ended && run.running < run.keys.size() && !run.overdue) {
            run.overdue = true;
            run.blame_after = run.need == SlowCalls::Need::answer ? limit : Clock::duration::max();
            ++overdue;
            auto& key = keys[run.key];
            key.late.push_back(&run);
            // Glances waiting for room keep off a busy key: they go on without it now.
            let_in(key);
        }
    }

    // Inside `touch`: waits until `key` has room for `run`'s call, the key is refused, or the
    // caller stops waiting; true when it has room.
    bool wait_for_room(std::unique_lock<std::mutex>& lock, SlowRun& run, const std::string& name,
                       KeyState& key);

    /// Runs `run`'s calls, and answers the run queued next, taken for this thread; none when
    /// there was none, the thread counting as looking for work from then on.
    std::shared_ptr<SlowRun> execute(const std::shared_ptr<SlowRun>& run);
    /// The run queued next, taken for this thread; else none, and the thread counts as looking
    /// for work. Under the mutex.
    std::shared_ptr<SlowRun> take_next();
    /// The loop of one thread; its caller keeps the core alive.
    void serve();
};

namespace {

// The run whose call this thread is making, and its core.
thread_local SlowRun* t_run = nullptr;
thread_local SlowCore* t_core = nullptr;
// The call a helping thread works for.
thread_local SlowRun* t_helped = nullptr;

// Notes a step of `run`'s call: its key answers. Where calls wait for room on that key, the
// thread making the call lets them in (a helping thread does not: the key may move under it).
void moved_on(SlowRun& run) {
    const bool was = run.moved.load(std::memory_order_relaxed);
    run.began.store(ticks(Clock::now()), std::memory_order_relaxed);
    if (!was) {
        run.moved.store(true, std::memory_order_relaxed);
    }
    if (&run == t_run && run.where != nullptr &&
        run.where->waiting.load(std::memory_order_relaxed) > 0) {
        std::vector<std::function<void(std::size_t)>> trash;
        const std::lock_guard lock(t_core->mutex);
        t_core->let_in(*run.where);
        trash = std::exchange(t_core->dropped, {});
    }
}

constexpr std::size_t warm_threads = SlowCalls::warm_threads;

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

bool SlowCore::wait_for_room(std::unique_lock<std::mutex>& lock, SlowRun& run,
                             const std::string& name, KeyState& key) {
    run.wanted = name;
    ++key.wanting;
    count_waiting(key);
    // Woken as calls on the key end; looked at again now and then, as a call that shows its
    // key answering makes room without ending.
    bool fits = false;
    for (;;) {
        if (run.given_up.load(std::memory_order_relaxed) || refuses(run.need, name)) {
            break;
        }
        if (has_room(key)) {
            fits = true;
            break;
        }
        room.wait_for(lock, std::chrono::milliseconds(50));
    }
    --key.wanting;
    count_waiting(key);
    run.wanted.clear();
    if (!fits) {
        run.refused_now = name;
        if (run.refused.empty()) {
            run.refused = name;
        }
    }
    return fits;
}

std::shared_ptr<SlowRun> SlowCore::take_next() {
    if (queue.empty()) {
        ++looking;
        return nullptr;
    }
    auto next = std::move(queue.front());
    queue.pop_front();
    queued.store(queue.size(), std::memory_order_release);
    return next;
}

std::shared_ptr<SlowRun> SlowCore::execute(const std::shared_ptr<SlowRun>& run) {
    // A run that left a line comes with room on its key kept for it.
    bool kept = std::exchange(run->admitted, false);
    // Calls on the key the last call held (a listing's looks, thousands on one mount) keep it
    // held: the mount answered that call, so the next one begins without the lock.
    bool holding = kept;
    for (std::size_t i = run->next; i < run->keys.size(); ++i) {
        if (kept && !run->given_up.load(std::memory_order_acquire)) {
            kept = false;
        } else if (holding && !kept && run->keys[i] == run->key &&
                   !run->given_up.load(std::memory_order_acquire)) {
            run->moved.store(true, std::memory_order_relaxed);
            run->began.store(ticks(Clock::now()), std::memory_order_relaxed);
        } else {
            kept = false;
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
            auto& key = keys[run->keys[i]];
            if (!has_room(key)) {
                // The key holds its share of threads in calls that may never return: the run
                // waits in its line on no thread, and this thread goes on to other work.
                run->next = i;
                run->lined = true;
                key.line.push_back(run);
                count_waiting(key);
                return take_next();
            }
            enter(*run, key, run->keys[i], i);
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
    std::vector<std::function<void(std::size_t)>> trash;
    std::shared_ptr<SlowRun> next;
    std::shared_ptr<std::condition_variable> waiter;
    {
        const std::lock_guard lock(mutex);
        if (holding) {
            release(*run);
        }
        run->ended = true;
        run->ended_flag.store(true, std::memory_order_release);
        finished = std::move(run->call);
        run->call = nullptr;
        trash = std::exchange(dropped, {});
        waiter = run->waiter;
        // The thread takes the next call at once, or counts as looking for one from now: a
        // call queued meanwhile waits for it rather than for a thread made anew.
        next = take_next();
    }
    // Told with the lock let go of, so the waiter does not wake only to wait for it.
    if (waiter) {
        waiter->notify_all();
    }
    return next;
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
            // The caller that queued it may hold the lock a moment longer: wait for it without
            // sleeping, as sleeping on it costs a wake-up as well.
            if (!briefly([&] { return lock.try_lock(); }, std::chrono::microseconds(20))) {
                lock.lock();
            }
            --looking;
        }
        while (queue.empty()) {
            // A few idle threads are kept warm for the next calls; the rest end.
            if (idle >= warm_threads) {
                return;
            }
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
        while (run) {
            run = execute(run);
        }
        lock.lock();
        --looking;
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
    if (!group.m_ended) {
        group.m_ended = std::make_shared<std::condition_variable>();
    }
    run->waiter = group.m_ended;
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
        // Also where a thread looks for work already: on a busy machine it may not run soon.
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
        moved_on(*run);
        return true;
    }
    SlowCore& core = *t_core;
    std::vector<std::function<void(std::size_t)>> trash;
    std::unique_lock lock(core.mutex);
    if (run->given_up.load(std::memory_order_relaxed)) {
        return false;
    }
    if (core.refuses(run->need, key)) {
        run->refused_now = key;
        if (run->refused.empty()) {
            run->refused = key;
        }
        return false;
    }
    auto it = core.keys.try_emplace(key).first;
    if (!SlowCore::has_room(it->second) && !core.wait_for_room(lock, *run, key, it->second)) {
        core.tidy(it);
        trash = std::exchange(core.dropped, {});
        return false;
    }
    // Not overdue (its caller still waits), so it only moves.
    core.move_off(*run);
    SlowCore::enter(*run, it->second, key, run->running);
    trash = std::exchange(core.dropped, {});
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
        moved_on(*run);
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
        // A call that waits for calls it needs waits on their key: its caller blames that.
        SlowRun* outer = t_core == m_core.get() && m_need == Need::answer ? t_run : nullptr;
        if (outer != nullptr && !m_runs.empty() && outer->wanted.empty()) {
            outer->wanted = m_runs.front()->keys.front();
        } else {
            outer = nullptr;
        }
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
            m_ended->wait_until(lock, until);
        }
        blame();
        if (outer != nullptr) {
            if (!all || !m_stalled.empty()) {
                outer->waited = m_stalled.empty() ? outer->wanted : m_stalled;
            }
            outer->wanted.clear();
        }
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
    std::unique_lock lock(m_core->mutex, std::defer_lock);
    // The call's thread lets go of the lock a moment after it marked the end.
    if (!briefly([&] { return lock.try_lock(); }, look_first)) {
        lock.lock();
    }
    const bool ended = m_ended->wait_until(lock, deadline, [&] {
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
            // A call that was refused a key gives up as it goes: that key is what it met.
            const bool own_key = run->key == run->keys[run->running];
            m_stalled = !run->wanted.empty()              ? run->wanted
                        : !run->refused_now.empty()       ? run->refused_now
                        : own_key && !run->waited.empty() ? run->waited
                                                          : run->key;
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
    std::vector<std::function<void(std::size_t)>> trash;
    {
        const std::lock_guard lock(m_core->mutex);
        for (const auto& run : m_runs) {
            run->given_up.store(true, std::memory_order_release);
            run->waiter.reset();
            m_core->unline(*run);
            if (!run->wanted.empty()) {
                m_core->room.notify_all();
            }
        }
        trash = std::exchange(m_core->dropped, {});
    }
    m_runs.clear();
}

void SlowCalls::Group::give_up(Clock::duration limit) {
    if (!m_core) {
        return;
    }
    std::vector<std::function<void(std::size_t)>> trash;
    {
        const std::lock_guard lock(m_core->mutex);
        for (const auto& run : m_runs) {
            run->waiter.reset();
            m_core->give_up(*run, limit);
        }
        trash = std::exchange(m_core->dropped, {});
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

std::size_t SlowCalls::in_calls(const std::string& key) const {
    const std::lock_guard lock(m_core->mutex);
    const auto it = m_core->keys.find(key);
    return it == m_core->keys.end() ? 0 : it->second.on.size();
}

std::size_t SlowCalls::waiting(const std::string& key) const {
    const std::lock_guard lock(m_core->mutex);
    const auto it = m_core->keys.find(key);
    return it == m_core->keys.end() ? 0 : it->second.line.size() + it->second.wanting;
}

std::size_t SlowCalls::overdue() const {
    const std::lock_guard lock(m_core->mutex);
    return m_core->overdue;
}

} // namespace corvane::platform
