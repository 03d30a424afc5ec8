#pragma once

// The asynchronous runtime: a pool of worker threads for coroutines, sockets and timers, a
// separate pool for blocking work, time limits that cancel what they guard, and a short-held
// asynchronous lock.
//
//   runtime::Runtime& rt = runtime::global();
//   rt.spawn([]() -> runtime::Task<void> {
//       auto rows = co_await runtime::with_timeout(list_folder(), std::chrono::seconds(120));
//       if (!rows) { /* timed out; list_folder was cancelled */ }
//   });
//   auto read = [path] { return read_whole_file(path); };
//   auto bytes = co_await rt.run_blocking(std::move(read));
//
// Coroutines resume on the worker pool. An exception that escapes a spawned task or a posted job
// is logged as a fault and ends only that task; nothing here ends the process.
//
// NOTE: g++ 12 destroys a lambda or brace-initialised temporary twice when it is created inside
// a co_await expression (`co_await rt.run_blocking([s = std::string()] {...})` frees `s` twice).
// Name such a value first and move it in:
//   auto job = [s] { ... };
//   auto bytes = co_await rt.run_blocking(std::move(job));

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::runtime {

namespace asio = boost::asio;

/// A coroutine on the runtime. `co_await` it from another task, or start it with `spawn`.
template <class T> using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;
using Duration = std::chrono::steady_clock::duration;

/// What an exception says: its `what()`, or "unknown exception" for one of no standard type.
[[nodiscard]] std::string exception_text(const std::exception_ptr& error);

/// Logs an exception that escaped a task or job as a fault ("panic: " and where it happened).
void report_fault(std::string_view where, const std::exception_ptr& error) noexcept;

/// Thread counts of a runtime; 0 picks the default.
struct Options {
    unsigned workers = 0;  ///< default: the number of processors, at least 2
    unsigned blocking = 0; ///< at most; default: twice the number of processors, at least 8
    /// The processors the process may run on; 0: every processor of the machine.
    unsigned processors = 0;
};

namespace detail {

/// The blocking pool: a queue whose threads start as jobs first need them, up to a limit, and
/// then stay. A job that arrives while every started thread has one starts another. Jobs of a
/// key (see BlockingKey) pass a gate of their key first, and the threads they hold come beside
/// the limit, so they never take the threads the rest of the work has.
class BlockingPool {
public:
    explicit BlockingPool(unsigned limit);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool() = default;

    /// Posts to the pool, counting each job in until it has run.
    class executor_type {
    public:
        explicit executor_type(BlockingPool* pool) noexcept : m_pool(pool) {}

        [[nodiscard]] asio::execution_context&
        query(asio::execution::context_t /*unused*/) const noexcept {
            return m_pool->m_queue;
        }
        static constexpr asio::execution::blocking_t::never_t
        query(asio::execution::blocking_t /*unused*/) noexcept {
            return asio::execution::blocking.never;
        }
        [[nodiscard]] executor_type
        require(asio::execution::blocking_t::never_t /*unused*/) const noexcept {
            return *this;
        }
        template <class F> void execute(F job) const {
            m_pool->arrived();
            asio::post(m_pool->m_queue, [pool = m_pool, job = std::move(job)]() mutable {
                const Counted counted{pool};
                std::move(job)();
            });
        }
        friend bool operator==(const executor_type&, const executor_type&) noexcept = default;

    private:
        // Counts the job out however it ends.
        class Counted {
        public:
            explicit Counted(BlockingPool* pool) noexcept : m_pool(pool) {}
            Counted(const Counted&) = delete;
            Counted& operator=(const Counted&) = delete;
            ~Counted() { m_pool->ended(); }

        private:
            BlockingPool* m_pool;
        };
        BlockingPool* m_pool;
    };

    [[nodiscard]] executor_type get_executor() noexcept { return executor_type(this); }
    /// Queues `job` behind the jobs of `key` that wait: it runs once fewer than `limit` of them
    /// are running, and until then it holds no thread.
    void post_keyed(const std::string& key, unsigned limit, std::function<void()> job);
    /// Drops the jobs not begun and starts no more threads; answers the started ones to join.
    [[nodiscard]] std::vector<std::thread> stop();

private:
    // The jobs of one key: how many are running, and those waiting their turn in order.
    struct Gate {
        unsigned running = 0;
        std::deque<std::function<void()>> waiting;
    };

    void arrived();
    void ended();
    // Counts a job in and starts a thread for it where none is free, with `m_mutex` held.
    void count_in(bool keyed);
    // Posts a keyed job that has passed its gate, with `m_mutex` held.
    void post_passed(const std::string& key, std::function<void()> job);
    void keyed_ended(const std::string& key);

    asio::io_context m_queue;
    asio::executor_work_guard<asio::io_context::executor_type> m_alive;
    const unsigned m_limit;
    std::mutex m_mutex;
    unsigned m_jobs = 0;  ///< queued or running
    unsigned m_keyed = 0; ///< of them, keyed jobs that passed their gate
    std::map<std::string, Gate> m_gates;
    bool m_stopped = false;
    std::vector<std::thread> m_threads;
};

} // namespace detail

/// Blocking work that waits on one server, mount or service, named by `name`: at most `limit` of
/// its jobs hold pool threads at once, and the rest wait their turn in order without holding
/// one. So a server that stops answering holds `limit` threads at most, and never the threads
/// other servers', mounts' and the program's own work need.
struct BlockingKey {
    /// How many threads one server may hold unless its key says otherwise.
    static constexpr unsigned default_limit = 4;
    std::string name;
    unsigned limit = default_limit;
};

class Runtime {
public:
    explicit Runtime(Options options = {});
    /// Stops both pools and joins their threads; work not yet run is dropped.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// Stops both pools at the end of the process: work not yet run is dropped, the worker
    /// threads are joined, and jobs still running on the blocking pool get up to `grace` to
    /// end. False when one is still running then: the caller must leave without running
    /// library destructors under it. Call it once, from a thread of neither pool.
    [[nodiscard]] bool shutdown(Duration grace);

    /// The worker pool: the executor for sockets and timers. Tasks get a strand of it each.
    [[nodiscard]] Executor executor() { return m_workers.get_executor(); }
    /// The pool for work that blocks its thread (file copies, library calls without timeouts).
    /// Its threads start as jobs first need them.
    [[nodiscard]] Executor blocking_executor() { return m_blocking.get_executor(); }

    /// Runs `job` once on a worker thread.
    template <class F> void post(F job) {
        asio::post(m_workers, [job = std::move(job)]() mutable {
            try {
                job();
            } catch (...) {
                report_fault("runtime job", std::current_exception());
            }
        });
    }

    /// Starts a task and does not wait for it. `make` is a callable returning Task<void>; it is
    /// called on the pool, so the coroutine owns what `make` captured by value. Each task runs on
    /// its own strand, so the branches of one task (a time limit and its operation) never run at
    /// the same time.
    template <class F> void spawn(F make) {
        asio::co_spawn(new_strand(), std::move(make), [](const std::exception_ptr& error) {
            if (error) {
                report_fault("runtime task", error);
            }
        });
    }

    /// Runs `job` on the blocking pool and resumes the awaiting task with its result (or
    /// rethrows its exception). When the awaiting task is cancelled (a time limit, say) it
    /// resumes at once with `asio::error::operation_aborted`; the job itself runs to its end
    /// and its result is dropped.
    template <class F> auto run_blocking(F job) -> Task<std::invoke_result_t<F&>>;

    /// `run_blocking` for work that waits on what `key` names: it waits for its turn among that
    /// key's jobs (see BlockingKey) before it takes a thread. Cancelled while it waits, the task
    /// resumes at once as above; the job still runs in its turn.
    template <class F> auto run_blocking(BlockingKey key, F job) -> Task<std::invoke_result_t<F&>>;

    /// Blocks the calling thread until `task` ends and returns its result (rethrowing its
    /// exception). Never call it on a worker thread: the task may need that thread.
    template <class T> T block_on(Task<T> task) {
        return asio::co_spawn(new_strand(), std::move(task), asio::use_future).get();
    }

private:
    [[nodiscard]] Executor new_strand();
    template <class F>
    auto run_blocking_on(std::optional<BlockingKey> key, F job) -> Task<std::invoke_result_t<F&>>;

    asio::io_context m_workers;
    asio::executor_work_guard<asio::io_context::executor_type> m_keep_alive;
    detail::BlockingPool m_blocking;
    std::vector<std::thread> m_threads;
    std::vector<std::thread> m_blocking_threads;
    std::once_flag m_stopping;
    std::shared_future<void> m_blocking_joined;
};

/// A few jobs of one command, run on the runtime's blocking pool beside the thread that made
/// them. A job that no pool thread has begun can be taken back by its owner, so a command never
/// waits on a pool that other work keeps busy: the owner must be able to do a job's work itself,
/// or to go on without it once it is taken back. Jobs end before the group does.
///
///   HelperJobs helpers(runtime::global(), 1);
///   (void)helpers.add([&] { scan(right); }); // false: at the limit, nothing queued
///   scan(left);
///   helpers.finish(); // runs `scan(right)` here if no pool thread began it
class HelperJobs {
public:
    /// At most `limit` jobs of this group are queued or running at once.
    HelperJobs(Runtime& runtime, std::size_t limit);
    /// Finishes the group (see `finish`).
    ~HelperJobs();
    HelperJobs(const HelperJobs&) = delete;
    HelperJobs& operator=(const HelperJobs&) = delete;

    /// Queues `job` for the blocking pool. False, and `job` dropped unrun, when `limit` jobs are
    /// already queued or running. An exception a job throws is logged as a fault.
    [[nodiscard]] bool add(std::function<void()> job);
    /// Takes back every job no pool thread has begun; those never run. Answers how many.
    std::size_t take_back();
    /// Runs on the calling thread, in the order they were added, the jobs no pool thread has
    /// begun, then waits for those that began.
    void finish();

    struct Shared;

private:
    Runtime& m_runtime;
    std::size_t m_limit;
    std::shared_ptr<Shared> m_shared;
};

/// The process-wide runtime, started on first use. It is never destroyed: tasks still running
/// when the process exits are abandoned, and their answers are never sent.
Runtime& global();

/// Sets the options `global()` starts with. False, and nothing changed, once it has started.
bool configure_global(Options options);

/// `global().shutdown(grace)` when the global runtime was ever started, else true. Called as
/// the process ends, before static destructors, so no pool thread is still inside a library
/// (SSH, TLS) that exit tears down.
[[nodiscard]] bool shutdown_global(Duration grace);

/// Waits `limit`. False when the wait was cancelled first.
Task<bool> sleep_for(Duration limit);

/// Runs `op` under a time limit: its result, or nothing when `limit` passed first (then `op` is
/// cancelled and awaited before this returns). An exception of `op` is rethrown at once.
/// Use this rather than `op || timer`, which keeps waiting for the timer when `op` throws.
template <class T> Task<std::optional<T>> with_timeout(Task<T> op, Duration limit);
/// The same for a task without a result: true when it finished in time.
Task<bool> with_timeout(Task<void> op, Duration limit);

/// A mutex for tasks that hold it briefly (a look-up in a pool of connections). At most one
/// holder at a time; waiters are served in arrival order; a task waiting for it can be
/// cancelled (a time limit), and a thread of the blocking pool can take it without a coroutine.
/// Never hold it across a network exchange.
class AsyncMutex {
public:
    /// Holds the mutex until destroyed or `unlock`ed. Movable, not copyable.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                m_owner = std::exchange(other.m_owner, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        /// True while this guard holds the mutex.
        [[nodiscard]] bool owns_lock() const { return m_owner != nullptr; }
        /// Releases the mutex early; the next waiter, if any, gets it.
        void unlock() {
            if (auto* owner = std::exchange(m_owner, nullptr)) {
                owner->release();
            }
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* owner) : m_owner(owner) {}
        AsyncMutex* m_owner = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    /// Must not be destroyed while held or awaited.
    ~AsyncMutex() = default;

    /// Waits for the mutex. Throws `boost::system::system_error` (operation_aborted) when the
    /// waiting task is cancelled; the mutex is then not taken.
    Task<Guard> lock();
    /// Blocks the calling thread until the mutex is free. Not on a worker thread.
    Guard lock_blocking();
    /// Takes the mutex when it is free, without waiting.
    std::optional<Guard> try_lock();

private:
    struct Waiter {
        std::uint64_t id = 0;
        /// Hands the mutex over (true) or reports the wait as cancelled (false).
        std::function<void(bool granted)> wake;
    };

    void release();
    void cancel_wait(std::uint64_t id);

    std::mutex m_state;
    bool m_held = false;
    std::uint64_t m_next_id = 0;
    std::list<Waiter> m_waiters;
};

// ---- templates -------------------------------------------------------------------------------

namespace detail {

/// Resumes `handler` on its own executor. With `slot`, the operation's cancellation handler is
/// removed there first, so a late cancellation cannot reach a finished operation.
template <class Handler, class... Args>
void complete_on_own_executor(Handler handler, asio::cancellation_slot slot, Args... args) {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [handler = std::move(handler), slot, ... args = std::move(args)]() mutable {
        if (slot.is_connected()) {
            slot.clear();
        }
        std::move(handler)(std::move(args)...);
    });
}

} // namespace detail

template <class F> auto Runtime::run_blocking(F job) -> Task<std::invoke_result_t<F&>> {
    return run_blocking_on(std::nullopt, std::move(job));
}

template <class F>
auto Runtime::run_blocking(BlockingKey key, F job) -> Task<std::invoke_result_t<F&>> {
    return run_blocking_on(std::move(key), std::move(job));
}

template <class F>
auto Runtime::run_blocking_on(std::optional<BlockingKey> key, F job)
    -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto initiate = [this, key = std::move(key), job = std::move(job)](auto handler) mutable {
        using Handler = std::decay_t<decltype(handler)>;
        // Whoever comes first, the job's end or a cancellation, takes the handler and resumes
        // the task; the other finds it gone.
        struct Call {
            std::mutex mutex;
            std::optional<Handler> handler;
            std::optional<Handler> take() {
                std::lock_guard lock(mutex);
                return std::exchange(handler, std::nullopt);
            }
        };
        auto call = std::make_shared<Call>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        call->handler.emplace(std::move(handler));
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<Call>(call)](asio::cancellation_type) {
                if (auto held = weak.lock()) {
                    if (auto h = held->take()) {
                        detail::complete_on_own_executor(
                            std::move(*h), asio::cancellation_slot(),
                            std::make_exception_ptr(
                                boost::system::system_error(asio::error::operation_aborted)),
                            std::optional<Value>());
                    }
                }
            });
        }
        auto run = [call, slot, job = std::move(job)]() mutable {
            std::exception_ptr error;
            std::optional<Value> result;
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                    result.emplace();
                } else {
                    result.emplace(job());
                }
            } catch (...) {
                error = std::current_exception();
            }
            if (auto h = call->take()) {
                detail::complete_on_own_executor(std::move(*h), slot, error, std::move(result));
            }
        };
        if (!key) {
            asio::post(m_blocking.get_executor(), std::move(run));
            return;
        }
        // A gate's queue holds copyable jobs; the job itself may only move.
        auto held = std::make_shared<decltype(run)>(std::move(run));
        m_blocking.post_keyed(key->name, key->limit, [held] { (*held)(); });
    };
    auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                void(std::exception_ptr, std::optional<Value>)>(
        std::move(initiate), asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*result);
    }
}

namespace detail {
template <class T> Task<std::optional<T>> as_optional(Task<T> op) {
    co_return std::optional<T>(co_await std::move(op));
}
} // namespace detail

template <class T> Task<std::optional<T>> with_timeout(Task<T> op, Duration limit) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, limit);
    auto [order, error, result, timer_ec] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, detail::as_optional(std::move(op)), asio::deferred),
            timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    if (order[0] != 0) {
        co_return std::nullopt;
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return std::move(result);
}

} // namespace corvane::runtime
