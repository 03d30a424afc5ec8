#pragma once

// System calls that may never return, run on threads of their own and waited for a bounded
// time. A stat or statvfs on a network mount whose server stopped answering sleeps in the
// kernel and cannot be cancelled, so the caller stops waiting instead, and the call is left to
// its thread. Each call is keyed by what it waits on (a mount); a key whose call outlived its
// wait is stuck until that call returns: no call for it starts meanwhile, so one stuck thread
// stands for a whole mount. A call may change its key as it goes (`touch`), so the key blamed
// is the one it was waiting on, a link followed into another mount included.
//
// The calls of one request run one after another on one thread (a handful of stat calls cost
// less than handing each to a thread of its own); once the caller stops waiting, the calls not
// yet begun are dropped. Threads are kept for reuse while idle; a stuck thread is never reused
// until it returns, so stuck calls never hold up calls on other keys.
//
//   platform::SlowCalls calls(64);
//   platform::SlowCalls::Group group;
//   calls.start(group, {"/mnt/a", "/mnt/b"}, [&](std::size_t i) { ::statvfs(paths[i], &sv[i]); });
//   group.wait_until(std::chrono::steady_clock::now() + 50ms);

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::platform {

struct SlowRun;
struct SlowCore;

class SlowCalls {
public:
    using Clock = std::chrono::steady_clock;

    /// The calls one caller waits for together.
    class Group {
    public:
        Group() = default;
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;
        /// A group left without waiting gives up at once.
        ~Group() { give_up(); }
        /// Sleeps until every call started in the group has returned or `deadline` has passed;
        /// with `per_call`, also once one call has run that long (a call not begun yet does not
        /// count, so a busy machine does not cut calls short). Then the calls not yet begun are
        /// dropped, and one still running is overdue until it returns. True when every call
        /// returned in time.
        bool wait_until(Clock::time_point deadline,
                        Clock::duration per_call = Clock::duration::max());
        /// Sleeps until every call started in the group has returned (true) or `deadline` has
        /// passed (false); unlike wait_until it gives up on nothing, so it may be called again.
        bool ended_by(Clock::time_point deadline);
        /// Stops waiting without making a running call overdue: its key is not blamed (the
        /// caller found the one to blame another way), and `touch` inside it is false from now
        /// on, so it makes no further call that matters.
        void abandon();
        /// After the wait: the key of the call that outlived it, else the first key a call was
        /// refused by `touch` because it was stuck; empty when there was neither.
        [[nodiscard]] const std::string& stalled_key() const { return m_stalled; }

    private:
        friend class SlowCalls;
        void give_up();
        std::shared_ptr<SlowCore> m_core;
        std::vector<std::shared_ptr<SlowRun>> m_runs;
        std::string m_stalled;
    };

    /// Up to `limit` threads in overdue calls at once.
    explicit SlowCalls(std::size_t limit);
    SlowCalls(const SlowCalls&) = delete;
    SlowCalls& operator=(const SlowCalls&) = delete;
    /// Its threads keep what they need; a call still running finishes on its own.
    ~SlowCalls() = default;

    /// Runs `call(i)` for each of `keys` in order, on one thread, as calls of `group`; a key
    /// that is stuck is skipped. False, and nothing runs, while `limit` threads are in overdue
    /// calls (or no thread can be made).
    bool start(Group& group, std::vector<std::string> keys, std::function<void(std::size_t)> call);

    /// Called inside a call, before it waits on `key` rather than the key it was started with
    /// (a path's resolution entering another mount). False when `key` is stuck, or when the
    /// caller stopped waiting: the call should give up then. Outside a call: true.
    [[nodiscard]] static bool touch(const std::string& key);

    /// Whether a call for `key` outlived its wait and has not returned yet.
    [[nodiscard]] bool stuck(const std::string& key) const;

    /// How many threads are in overdue calls now.
    [[nodiscard]] std::size_t overdue() const;

private:
    std::shared_ptr<SlowCore> m_core;
};

} // namespace corvane::platform
