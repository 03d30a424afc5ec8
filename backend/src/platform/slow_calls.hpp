#pragma once

// System calls that may never return, run on threads of their own and waited for a bounded
// time. A stat or statvfs on a network mount whose server stopped answering sleeps in the
// kernel and cannot be cancelled, so the caller stops waiting instead, and the call is left to
// its thread. Each call is keyed by what it waits on (a mount). A call may change its key as it
// goes (`touch`), so the key blamed is the one it was waiting on, a link followed into another
// mount included; each `touch` also begins a new system call, whose own wait counts from then.
//
// A key is stuck (does not answer) only while a call on it that has waited past its limit has
// not returned: a key that answers every call, however slowly, is never stuck. Until that call
// returns no call for the key starts, so one stuck thread stands for a whole mount. A call that
// a caller merely stopped waiting for (a glance: a listing's look at a mount point) leaves its
// key busy: later glances skip it, and work that needs the key still runs.
//
// The calls of one request run one after another on one thread (a handful of stat calls cost
// less than handing each to a thread of its own); once the caller stops waiting, the calls not
// yet begun are dropped. A few idle threads are kept warm for reuse; a stuck thread is never
// reused until it returns, so stuck calls never hold up calls on other keys, and however many
// keys are stuck, a call on another key always starts.
//
// One key holds `threads_per_key` threads at most in calls that have not shown it answering
// (a call counts until it makes a step, and again once it has made none for a look's limit):
// a mount that stops answering before any call waited out its limit takes no more threads
// than that, however many calls meet it. A further call on it waits without a thread (a
// `start`) or on its own thread (a `touch` moving onto it) until a call on the key returns or
// shows it answering, or its caller stops waiting. Calls on a key that answers return or make
// steps, so they count only for the moment they run.
//
//   platform::SlowCalls calls;
//   platform::SlowCalls::Group group(platform::SlowCalls::Need::glance);
//   calls.start(group, {"/mnt/a", "/mnt/b"}, [&](std::size_t i) { ::statvfs(paths[i], &sv[i]); });
//   group.wait_until(std::chrono::steady_clock::now() + 50ms);

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

struct SlowRun;
struct SlowCore;

class SlowCalls {
public:
    using Clock = std::chrono::steady_clock;

    /// What a caller does with calls it stopped waiting for.
    enum class Need {
        answer, ///< the call was needed: one that waited past its limit makes its key stuck
        glance  ///< the caller does without it: its key is left busy, never stuck by it
    };

    /// The calls one caller waits for together.
    class Group {
    public:
        explicit Group(Need need = Need::answer) : m_need(need) {}
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;
        /// A group left without waiting gives up at once.
        ~Group() { give_up(); }
        /// Sleeps until every call started in the group has returned or `deadline` has passed;
        /// with `per_call`, also once one call has run that long (a call not begun yet does not
        /// count, so a busy machine does not cut calls short). Then the calls not yet begun are
        /// dropped, and one still running is overdue until it returns. A call's limit is
        /// `per_call`, or else the whole wait; a call of a Need::answer group that has waited
        /// past it makes its key stuck, one that has not yet is given the rest of its limit
        /// where it has used most of it, and otherwise makes its key stuck only once it has
        /// waited past it. True when every call returned in time.
        bool wait_until(Clock::time_point deadline,
                        Clock::duration per_call = Clock::duration::max());
        /// Sleeps until every call started in the group has returned (true) or `deadline` has
        /// passed (false); unlike wait_until it gives up on nothing, so it may be called again.
        /// Once they ended, stalled_key() names the first key `touch` refused. It looks for the
        /// end for `look_first` before it sleeps, sparing short calls a wake-up.
        bool ended_by(Clock::time_point deadline,
                      Clock::duration look_first = std::chrono::microseconds(50));
        /// Stops waiting without making a running call overdue: its key is not blamed (the
        /// caller found the one to blame another way), and `touch` inside it is false from now
        /// on, so it makes no further call that matters.
        void abandon();
        /// After the wait: the key of the call that outlived it, else the first key a call was
        /// refused by `touch` because it was stuck; empty when there was neither.
        [[nodiscard]] const std::string& stalled_key() const { return m_stalled; }

        /// Without waiting: none once every call of the group has returned, else when the
        /// running call last made a step (began, a `touch` or a `step`); a call not begun yet
        /// counts from now.
        [[nodiscard]] std::optional<Clock::time_point> last_step() const;
        /// Stops waiting now, as a wait_until that ran out does: a call still running is
        /// overdue, its key stuck from `limit` after its last step (Need::answer); answers the
        /// key to blame (see stalled_key). A `Step` being made is waited for, at most `limit`.
        const std::string& stop_waiting(Clock::duration limit);
        /// As stop_waiting, unless a `Step` is being made: false then, and nothing changes.
        bool try_stop_waiting(Clock::duration limit);

    private:
        friend class SlowCalls;
        void give_up(Clock::duration limit = Clock::duration::max());
        /// Names the key to blame in m_stalled; under the core's mutex.
        void blame();
        Need m_need;
        std::shared_ptr<SlowCore> m_core;
        /// Where the group waits for its calls to end, woken by its own calls only.
        std::shared_ptr<std::condition_variable> m_ended;
        std::vector<std::shared_ptr<SlowRun>> m_runs;
        std::string m_stalled;
    };

    /// Threads a key may hold in calls that have not shown it answering. A few, so that a
    /// slow disk still serves a listing, a preview and a copy side by side, while a mount that
    /// stops answering strands no more than these (each thread keeps its stack).
    static constexpr std::size_t threads_per_key = 4;
    /// Idle threads kept for the next calls, about a machine's cores, so that parallel calls
    /// on disks that answer make no threads anew; the rest end once they find no work.
    static constexpr std::size_t warm_threads = 16;

    SlowCalls();
    SlowCalls(const SlowCalls&) = delete;
    SlowCalls& operator=(const SlowCalls&) = delete;
    /// Its threads keep what they need; a call still running finishes on its own.
    ~SlowCalls() = default;

    /// Runs `call(i)` for each of `keys` in order, on one thread, as calls of `group`; a key
    /// that is stuck (for a glance: busy) is skipped. False, and nothing runs, when no thread
    /// can be made.
    bool start(Group& group, std::vector<std::string> keys, std::function<void(std::size_t)> call);

    /// Called inside a call before each system call, with the key it waits on (a path's
    /// resolution entering another mount moves it). False when `key` is stuck (for a glance:
    /// busy), or when the caller stopped waiting: the call should give up then. Moving onto a
    /// key that holds its share of threads waits for room first. Outside a call: true.
    [[nodiscard]] static bool touch(const std::string& key);

    /// Whether this thread is making a call of a group.
    [[nodiscard]] static bool in_call();

    /// Inside a call: false once its caller stopped waiting, so long work stops at its next
    /// step. Outside a call: true. Costs no lock.
    [[nodiscard]] static bool going_on();

    /// Inside a call, or on a thread helping one, the call (see Helping); none elsewhere.
    /// Valid while the call runs.
    [[nodiscard]] static SlowRun* current();

    /// Inside a call (or helping one): notes that its work made a step (a block read or
    /// written, an entry made or removed, a file done), so long work judged by its progress
    /// is not taken for work that stopped. Costs no lock.
    static void step();

    /// Inside a call (or helping one): the first key `touch` refused, empty when none.
    [[nodiscard]] static std::string refused_key();

    /// On a thread that helps a call of another thread (a copy's file threads): while this
    /// lives, `going_on`, `step` and `Step` there answer for that call.
    class Helping {
    public:
        explicit Helping(SlowRun* run);
        Helping(const Helping&) = delete;
        Helping& operator=(const Helping&) = delete;
        ~Helping();

    private:
        SlowRun* m_before;
    };

    /// A step of a call that must never follow its caller's giving up (a move removing a
    /// piece of its source, a file placed under its final name, a change handed to the
    /// program's state): while it lives the caller does not stop waiting (stop_waiting waits
    /// for it). False when the caller stopped waiting already: make no such step then.
    /// Outside a call it is always true and holds nothing.
    class Step {
    public:
        Step();
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;
        ~Step();
        explicit operator bool() const { return m_go; }

    private:
        SlowRun* m_run = nullptr;
        bool m_go = true;
    };

    /// Whether a call for `key` waited past its limit and has not returned yet.
    [[nodiscard]] bool stuck(const std::string& key) const;

    /// Whether a call for `key` was left running by its caller and has not returned yet.
    [[nodiscard]] bool busy(const std::string& key) const;

    /// How many calls are on `key` now (running, or given room to run).
    [[nodiscard]] std::size_t in_calls(const std::string& key) const;

    /// How many calls wait for room on `key` now.
    [[nodiscard]] std::size_t waiting(const std::string& key) const;

    /// How many threads are in overdue calls now.
    [[nodiscard]] std::size_t overdue() const;

private:
    std::shared_ptr<SlowCore> m_core;
};

} // namespace corvane::platform
