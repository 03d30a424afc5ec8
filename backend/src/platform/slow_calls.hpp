#pragma once

// System calls that may never return, run on the runtime's blocking pool and waited for a
// bounded time. A statvfs or stat on a network mount whose server stopped answering sleeps in
// the kernel and cannot be cancelled, so the caller stops waiting instead, and the call is
// remembered by its key until it returns: no second call for that key starts meanwhile, and at
// most `limit` calls that outlived their wait exist at once.
//
//   platform::SlowCalls calls(4);
//   platform::SlowCalls::Group group;
//   calls.start(group, "/mnt/share", [] { ::statvfs("/mnt/share", &sv); });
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

/// One call's bookkeeping, shared by its group and its job; guarded by its SlowCalls' mutex.
struct SlowCall {
    std::string key;
    bool returned = false;
    bool overdue = false;
};

class SlowCalls {
public:
    using Clock = std::chrono::steady_clock;

    /// The calls one caller waits for together.
    class Group {
    public:
        Group() : m_state(std::make_shared<State>()) {}
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;
        /// A group left without waiting counts its running calls as overdue.
        ~Group() { give_up(); }
        /// Sleeps until every call started in the group has returned or `deadline` has passed.
        /// Calls still running then count as overdue until they return.
        void wait_until(Clock::time_point deadline);

    private:
        friend class SlowCalls;
        void give_up();
        struct State {
            std::mutex mutex;
            std::condition_variable done;
            std::size_t running = 0;
        };
        std::shared_ptr<State> m_state;
        std::vector<std::shared_ptr<SlowCall>> m_calls;
        SlowCalls* m_owner = nullptr;
    };

    /// Up to `limit` overdue calls at once. `runtime` gives the blocking pool.
    explicit SlowCalls(std::size_t limit, runtime::Runtime& runtime = runtime::global());
    SlowCalls(const SlowCalls&) = delete;
    SlowCalls& operator=(const SlowCalls&) = delete;
    /// Must outlive its calls: keep one for the whole process (a stuck call may never end).
    ~SlowCalls() = default;

    /// Runs `job` on the blocking pool as a call of `group`. False, and nothing runs, while a
    /// call for `key` has not returned or `limit` calls are overdue.
    bool start(Group& group, const std::string& key, std::function<void()> job);

    /// Whether a call for `key` outlived its wait and has not returned yet.
    [[nodiscard]] bool stuck(const std::string& key) const;

    /// How many calls are overdue now.
    [[nodiscard]] std::size_t overdue() const;

private:
    void finished(const std::shared_ptr<SlowCall>& call);
    void mark_overdue(const std::shared_ptr<SlowCall>& call);

    std::size_t m_limit;
    runtime::Runtime& m_runtime;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<SlowCall>> m_busy;
    std::size_t m_overdue = 0;
};

} // namespace corvane::platform
