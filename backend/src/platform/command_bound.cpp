#include "platform/command_bound.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace corvane::platform {
namespace {

using Clock = SlowCalls::Clock;

thread_local const ServingBound* serving = nullptr;
std::atomic<std::size_t> unbounded{0};
std::atomic<Clock::duration::rep> limit_ticks{
    std::chrono::duration_cast<Clock::duration>(command::look_limit).count()};

Clock::duration limit_now() {
    return Clock::duration(limit_ticks.load(std::memory_order_relaxed));
}

// A look's own limits (a listing's deadline) end its work a moment before the job's: the work's
// own answer, which says more, goes first.
constexpr auto look_grace = std::chrono::milliseconds(200);
// How often a job whose step holds up its "timeout" is looked at again.
constexpr auto step_retry = std::chrono::milliseconds(20);

// One command's path work, watched by the keeper.
struct PathJob {
    std::string name;
    command::Bound bound = command::Bound::look;
    Clock::duration limit{};
    Clock::time_point started;
    std::uint64_t number = 0; ///< the jobs' count when it began: its key's own
    SlowCalls::Group group{SlowCalls::Need::answer};
    std::function<void(const FsError&)> timed_out;
    WaitTurn wait_turn;
    /// When the keeper first found a step holding up the answer, and when it looks again.
    std::optional<Clock::time_point> held_since;
    Clock::time_point retry_at;
    /// The work returned: it answered itself, and the keeper lets go of the job.
    std::atomic<bool> finished{false};
};

// The path work of the command this thread serves.
thread_local PathJob* t_job = nullptr;
std::atomic<std::uint64_t> jobs_begun{0};

// The one thread that answers jobs whose bound passed: it sleeps until the nearest bound.
class Keeper {
public:
    static Keeper& get() {
        // Never destroyed: jobs stuck in the kernel may outlive every static.
        static Keeper& keeper = *new Keeper();
        return keeper;
    }

    bool add(const std::shared_ptr<PathJob>& job) {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_running) {
                try {
                    std::thread([this] { serve(); }).detach();
                } catch (const std::system_error&) {
                    return false;
                }
                m_running = true;
            }
            m_jobs.push_back(job);
            // Bounds come in the order the jobs do, but long work's may be nearer. Its last
            // step comes after its start, so the start tells without asking the work.
            if (job->started + job->limit >= m_wake_at) {
                return true;
            }
        }
        m_wake.notify_one();
        return true;
    }

private:
    Keeper() = default;

    // When `job` is to be answered, if it has not ended by then.
    static Clock::time_point deadline_of(PathJob& job, Clock::time_point now) {
        if (job.held_since) {
            return job.retry_at;
        }
        if (job.bound == command::Bound::long_work) {
            const auto last = job.group.last_step();
            return last ? *last + job.limit : now;
        }
        return job.started + job.limit + look_grace;
    }

    // Answers "timeout" for `job` unless a step holds it up; true once answered.
    static bool answer(PathJob& job, Clock::time_point now) {
        if (job.finished.load(std::memory_order_acquire)) {
            return true;
        }
        // A step that hangs in the kernel is not waited for past the limit: the answer goes,
        // and what that call does when it returns is the call's (nothing more follows it).
        const bool force = job.held_since && now - *job.held_since >= job.limit;
        if (force) {
            (void)job.group.stop_waiting(Clock::duration::zero());
        } else if (!job.group.try_stop_waiting(job.limit)) {
            if (!job.held_since) {
                job.held_since = now;
            }
            job.retry_at = now + step_retry;
            return false;
        }
        if (job.finished.load(std::memory_order_acquire)) {
            return true; // it ended as the keeper came: its own answer went
        }
        const std::string& key = job.group.stalled_key();
        const std::string point = key.empty() ? std::string() : detail::point_of_key(key);
        const FsError error =
            point.empty() ? FsError(FsError::Kind::Timeout) : stalled_error(point);
        try {
            job.timed_out(error);
        } catch (...) {
            log::warn("corvane::platform", "answering a timeout failed",
                      {log::text("command", job.name)});
        }
        return true;
    }

    void serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const auto now = Clock::now();
            auto next = now + std::chrono::seconds(1);
            std::vector<std::shared_ptr<PathJob>> due;
            std::erase_if(m_jobs, [&](const std::shared_ptr<PathJob>& job) {
                if (job->finished.load(std::memory_order_acquire)) {
                    return true;
                }
                const auto at = deadline_of(*job, now);
                if (at <= now) {
                    due.push_back(job);
                    return true;
                }
                next = std::min(next, at);
                return false;
            });
            if (!due.empty()) {
                lock.unlock();
                std::vector<std::shared_ptr<PathJob>> again;
                for (const auto& job : due) {
                    if (!answer(*job, Clock::now())) {
                        again.push_back(job);
                    }
                }
                lock.lock();
                m_jobs.insert(m_jobs.end(), again.begin(), again.end());
                continue;
            }
            m_wake_at = next;
            m_wake.wait_until(lock, next);
            m_wake_at = Clock::time_point::min();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<PathJob>> m_jobs;
    Clock::time_point m_wake_at = Clock::time_point::min();
    bool m_running = false;
};

} // namespace

ServingBound::ServingBound(std::string_view name, command::Bound bound)
    : m_outer(serving), m_name(name), m_bound(bound) {
    serving = this;
}

ServingBound::~ServingBound() {
    serving = m_outer;
}

SlowCalls::Clock::duration look_limit_here() {
    if (serving != nullptr && serving->bound() == command::Bound::none) {
        unbounded.fetch_add(1, std::memory_order_relaxed);
        log::warn("corvane::platform", "a command without a bound looks at a path",
                  {log::text("command", serving->name())});
    }
    return limit_now();
}

void set_look_limit(SlowCalls::Clock::duration limit) {
    limit_ticks.store(limit.count(), std::memory_order_relaxed);
}

bool run_path_job(std::string_view name, command::Bound bound, std::function<void()> work,
                  std::function<void(const FsError&)> timed_out, WaitTurn wait_turn) {
    auto job = std::make_shared<PathJob>();
    job->name = std::string(name);
    job->bound = bound;
    job->limit = limit_now();
    job->started = Clock::now();
    job->number = jobs_begun.fetch_add(1, std::memory_order_relaxed) + 1;
    job->timed_out = std::move(timed_out);
    job->wait_turn = std::move(wait_turn);
    // The work runs under a key of its own until its first look names the mount it waits on.
    const bool started =
        slow_calls().start(job->group, {"command " + job->name + " " + std::to_string(job->number)},
                           // The work holds its job: the keeper lets go of it once it answered.
                           [job, work = std::move(work)](std::size_t) {
                               const ServingBound serving_here(job->name, job->bound);
                               // Marks the thread's job, and the job finished once the
                               // work returns, however it returns.
                               struct Serving {
                                   explicit Serving(PathJob* j) { t_job = j; }
                                   Serving(const Serving&) = delete;
                                   Serving& operator=(const Serving&) = delete;
                                   ~Serving() {
                                       t_job->finished.store(true, std::memory_order_release);
                                       t_job = nullptr;
                                   }
                               };
                               const Serving marked(job.get());
                               work();
                           });
    if (!started) {
        return false;
    }
    // Without a keeper thread the work still answers, only unbounded.
    (void)Keeper::get().add(job);
    return true;
}

bool change_state(const std::function<void()>& change) {
    PathJob* job = t_job;
    if (job == nullptr) {
        change();
        return true;
    }
    // The wait is no step: a look whose limit passes meanwhile is answered, and changes nothing.
    if (job->wait_turn) {
        job->wait_turn();
    }
    const SlowCalls::Step step;
    if (!step) {
        return false;
    }
    change();
    return true;
}

Result<std::string, FsError> read_local(std::string_view text) {
    if (text.size() >= path_limit) {
        return fail(FsError(FsError::Kind::NameTooLong));
    }
    const auto read = [own = std::string(text)] {
        return local_path(own).and_then(
            [](const std::string& local) { return resolve_shown(local); });
    };
    const std::string_view trimmed = unicode::trim(text);
    const bool looks = (trimmed.size() != text.size() && text.starts_with('/')) ||
                       text.find("\xEF\xBF\xBD") != std::string_view::npos;
    return looks ? look(trimmed, read) : read();
}

std::size_t unbounded_looks() {
    return unbounded.load(std::memory_order_relaxed);
}

} // namespace corvane::platform
