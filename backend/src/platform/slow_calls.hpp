#pragma once

// System calls that may never return, run on the runtime's blocking pool and waited for a
// bounded time. A statvfs or stat on a network mount whose server stopped answering sleeps in
// the kernel and cannot be cancelled, so the caller stops waiting instead, and the call is
// remembered by its key until it returns: no second call for that key starts meanwhile, and at
// most `limit` pool threads sleep in such calls at once.
//
// The calls of one request run one after another on one pool thread (a handful of stat calls
// cost less than handing each to a thread of its own); once the caller stops waiting, the
// calls not yet begun are dropped.
//
//   platform::SlowCalls calls(4);
//   platform::SlowCalls::Group group;
//   calls.start(group, {"/mnt/a", "/mnt/b"}, [&](std::size_t i) { ::statvfs(paths[i], &sv[i]); });
//   group.wait_until(std::chrono::steady_clock::now() + 50ms);

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::runtime {
class Runtime;
Runtime& global();
} // namespace corvane::runtime

namespace corvane::platform {

struct SlowRun;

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
        /// then the calls not yet begun are dropped, and one still running is overdue until it
        /// returns.
        void wait_until(Clock::time_point deadline);

    private:
        friend class SlowCalls;
        void give_up();
        SlowCalls* m_owner = nullptr;
        std::vector<std::shared_ptr<SlowRun>> m_runs;
    };

    /// Up to `limit` threads in overdue calls at once. `runtime` gives the blocking pool.
    explicit SlowCalls(std::size_t limit, runtime::Runtime& runtime = runtime::global());
    SlowCalls(const SlowCalls&) = delete;
    SlowCalls& operator=(const SlowCalls&) = delete;
    /// Must outlive its calls: keep one for the whole process (a stuck call may never end).
    ~SlowCalls() = default;

    /// Runs `call(i)` for each of `keys` in order, on one thread of the blocking pool, as calls
    /// of `group`; a key whose earlier call has not returned is skipped. False, and nothing
    /// runs, while `limit` threads are in overdue calls.
    bool start(Group& group, std::vector<std::string> keys, std::function<void(std::size_t)> call);

    /// Whether a call for `key` outlived its wait and has not returned yet.
    [[nodiscard]] bool stuck(const std::string& key) const;

    /// How many threads are in overdue calls now.
    [[nodiscard]] std::size_t overdue() const;

private:
    void run(const std::shared_ptr<SlowRun>& run);
    void give_up(const std::shared_ptr<SlowRun>& run);

    std::size_t m_limit;
    runtime::Runtime& m_runtime;
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    /// The key of each call begun and not returned, and whether it is overdue.
    std::map<std::string, bool> m_busy;
    std::size_t m_overdue = 0;
};

/// The calls of one `start`; guarded by its SlowCalls' mutex.
struct SlowRun {
    std::vector<std::string> keys;
    std::function<void(std::size_t)> call;
    std::size_t running = 0; ///< keys.size() when no call runs
    bool ended = false;
    bool given_up = false;
    bool overdue = false;
};

} // namespace corvane::platform
