/*
 * Checks the coroutine runtime, its blocking pool, HelperJobs and AsyncMutex with real threads.
 * The test's own thread drives each case from outside: block_on waits for a task's result, while
 * spawn and asio::post start work that reports back through promises, atomics or a condition
 * variable. Gates hold jobs in place so that a limit, a queue or a timeout is met on purpose, not
 * by luck. Thread counts are taken relative to a baseline, so nothing else in the process may
 * start or end threads while they are measured.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndReturnsItsResult) {
    Runtime rt({.workers = 2, .blocking = 2});
    // The lambda is a temporary, but its captures stay valid: it lives until the full expression
    // ends, and block_on has the result by then.
    auto [worker, blocker, value] =
        rt.block_on([&]() -> Task<std::tuple<std::thread::id, std::thread::id, int>> {
            // Read before the first co_await, since a resumed coroutine may continue on a
            // different worker.
            auto here = std::this_thread::get_id();
            auto where = [] { return std::this_thread::get_id(); };
            auto answer = [] { return 42; };
            auto there = co_await rt.run_blocking(where);
            auto value = co_await rt.run_blocking(answer);
            co_return std::tuple{here, there, value};
        }());
    EXPECT_NE(worker, blocker);
    EXPECT_EQ(value, 42);

    // The job's exception reaches the task that awaits it.
    EXPECT_THROW(rt.block_on(rt.run_blocking([]() -> int { throw std::runtime_error("disk"); })),
                 std::runtime_error);
}

TEST(Runtime, SpawnedTaskThatThrowsEndsOnlyItself) {
    // With a single worker, the second task can run only if the first one's exception left that
    // worker alive.
    Runtime rt({.workers = 1, .blocking = 1});
    std::promise<void> later;
    rt.spawn([]() -> Task<void> {
        throw std::runtime_error("boom");
        // Unreachable, but it makes the lambda a coroutine. Without it the exception would leave
        // the plain call instead of being raised inside a task.
        co_return;
    });
    rt.spawn([&]() -> Task<void> {
        later.set_value();
        co_return;
    });
    EXPECT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, TimeoutCancelsTheSlowOperation) {
    Runtime rt({.workers = 2, .blocking = 1});
    auto [in_time, late, slept] =
        rt.block_on([]() -> Task<std::tuple<std::optional<int>, std::optional<int>, bool>> {
            auto quick = []() -> Task<int> { co_return 7; };
            // Starts as true so that only a cut-short sleep_for can turn it false; a wait that was
            // abandoned without being resumed would leave it true and fail the check.
            bool slept = true;
            auto slow = [&]() -> Task<int> {
                slept = co_await sleep_for(1h);
                co_return 1;
            };
            auto a = co_await with_timeout(quick(), 5s);
            // The one-hour sleep meets a 10 ms limit, so the result is empty. `slept` is read
            // right after this, so the cancelled operation must already have run past its own
            // wait.
            auto b = co_await with_timeout(slow(), 10ms);
            co_return std::tuple{a, b, slept};
        }());
    EXPECT_EQ(in_time, 7);
    EXPECT_FALSE(late.has_value());
    EXPECT_FALSE(slept) << "the guarded wait was not cancelled";
}

TEST(Runtime, TimeoutPassesAnEarlyFailureOnInsteadOfWaitingForTheTimer) {
    Runtime rt({.workers = 2, .blocking = 1});
    auto failing = []() -> Task<int> {
        throw std::runtime_error("refused");
        co_return 0;
    };
    // An empty optional means a timeout, so an early failure has to arrive as the exception
    // itself, long before the hour is up.
    EXPECT_THROW(rt.block_on(with_timeout(failing(), 1h)), std::runtime_error);
}

TEST(Runtime, TimeoutDoesNotWaitForBlockingWork) {
    Runtime rt({.workers = 2, .blocking = 1});
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto result = rt.block_on([&]() -> Task<std::optional<int>> {
        // The gate is captured by value: the job outlives the await, and its own shared_future
        // keeps the state alive whatever happens to the promise.
        auto job = [gate] {
            gate.wait();
            return 5;
        };
        auto waiting = rt.run_blocking(std::move(job));
        co_return co_await with_timeout(std::move(waiting), 10ms);
    }());
    // The gate is still closed here, so reaching this line already shows that the timeout did not
    // wait for the job.
    EXPECT_FALSE(result.has_value());
    release.set_value(); // the abandoned job ends later; its result is dropped
}

TEST(Runtime, ShutdownWaitsForRunningJobsAndDropsQueuedOnes) {
    // One blocking thread, so the first job occupies it and the second can only sit in the queue.
    Runtime rt({.workers = 2, .blocking = 1});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> began;
    std::atomic<bool> running_ended{false};
    std::atomic<bool> queued_ran{false};
    asio::post(rt.blocking_executor(), [&, released] {
        began.set_value();
        released.wait();
        running_ended = true;
    });
    asio::post(rt.blocking_executor(), [&] { queued_ran = true; });
    // Shutdown must find the first job running. If it were still queued, it could be dropped too
    // and `running_ended` would stay false.
    began.get_future().wait();

    // A job still running past the grace is reported, not waited for.
    EXPECT_FALSE(rt.shutdown(20ms));
    release.set_value();
    // Shutdown can be called again after a false result; this call returns true once the released
    // job has ended, so both flags are final when read below.
    EXPECT_TRUE(rt.shutdown(10s));
    EXPECT_TRUE(running_ended);
    EXPECT_FALSE(queued_ran);
}

// The threads this process has now.
std::size_t threads_now() {
    // Linux lists one entry per live thread here, the calling thread included.
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Waits until the process is back to `count` threads: a joined thread may linger a moment.
bool back_to(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (threads_now() != count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    // Counts once more, so running out of time gives false instead of passing for success.
    return threads_now() == count;
}

TEST(Runtime, StartsItsWorkersAtOnceAndBlockingThreadsOnlyAsJobsNeedThem) {
    struct Case {
        Options options;
        std::size_t workers;
        std::size_t blocking_limit;
    };
    // Explicit counts win over the processor count: the last case expects 3 workers and 2 blocking
    // threads despite 6 processors. Without them, 1 processor still expects 2 workers and 8
    // blocking threads, and 6 expect 6 and 12.
    const Case cases[] = {
        {{.processors = 1}, 2, 8},
        {{.processors = 2}, 2, 8},
        {{.processors = 6}, 6, 12},
        {{.workers = 3, .blocking = 2, .processors = 6}, 3, 2},
    };
    const std::size_t alone = threads_now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.processors);
        // Two more jobs than the limit, each holding its thread until released.
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t began = 0;
        bool released = false;
        // Threads left from the previous case's runtime would be counted as this one's.
        ASSERT_TRUE(back_to(alone));
        // Declared after the mutex, condition and counters, so it is destroyed before the state
        // its jobs use by reference.
        Runtime rt(c.options);
        EXPECT_EQ(threads_now() - alone, c.workers);

        const std::size_t jobs = c.blocking_limit + 2;
        for (std::size_t i = 0; i < jobs; ++i) {
            asio::post(rt.blocking_executor(), [&] {
                std::unique_lock lock(mutex);
                ++began;
                changed.notify_all();
                // Waiting gives up the mutex but keeps the pool thread, so the other jobs can
                // count themselves in while this one still occupies its thread.
                changed.wait(lock, [&] { return released; });
            });
        }
        // Declared after the runtime, so it unlocks first; the woken jobs need this mutex to leave
        // their wait.
        std::unique_lock lock(mutex);
        // With a limit of 8, ten jobs are posted and `began` stops at 8 until the release.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return began == c.blocking_limit; }));
        EXPECT_EQ(threads_now() - alone, c.workers + c.blocking_limit);
        released = true;
        changed.notify_all();
        // The two left waiting run on the threads already started.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return began == jobs; }));
        EXPECT_EQ(threads_now() - alone, c.workers + c.blocking_limit);
    }
}

// Jobs of one key (a server that stopped answering) hold that key's few threads and wait their
// turn without holding more: the rest of the work, and another key's, still get threads.
TEST(Runtime, OneKeysJobsHoldAFewThreadsAndNeverTheOthers) {
    // The pool's limit equals the key's limit of 2. If the key's jobs used up the shared threads,
    // the job without a key would find none free.
    Runtime rt({.workers = 2, .blocking = 2});
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int ended = 0;
    bool released = false;
    for (int i = 0; i < 6; ++i) {
        rt.spawn([&]() -> Task<void> {
            auto hold = [&] {
                std::unique_lock lock(mutex);
                // Counted under the mutex, so `most` is the true peak: a third job let in at once
                // would leave it at 3.
                most = std::max(most, ++running);
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
                --running;
            };
            BlockingKey key{"server a", 2};
            co_await rt.run_blocking(std::move(key), std::move(hold));
            // Taken after the await and held over no suspension, so the thread that locks this
            // std::mutex is also the one that unlocks it.
            const std::lock_guard lock(mutex);
            ++ended;
            changed.notify_all();
        });
    }
    {
        // Both of the key's threads must be held before the other jobs are tried. The lock ends
        // with this block, so a job beyond the limit could still enter and show up in `most`.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return running == 2; }));
    }
    const auto answered = [&](const std::optional<BlockingKey>& key) {
        auto asked = std::async(std::launch::async, [&rt, key] {
            auto job = [] { return 1; };
            return key ? rt.block_on(rt.run_blocking(*key, job))
                       : rt.block_on(rt.run_blocking(job));
        });
        return asked.wait_for(30s) == std::future_status::ready && asked.get() == 1;
    };
    EXPECT_TRUE(answered(std::nullopt)) << "the rest of the work waited for the key's jobs";
    EXPECT_TRUE(answered(BlockingKey{"server b"})) << "another key waited for the key's jobs";

    std::unique_lock lock(mutex);
    released = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return ended == 6; }));
    EXPECT_EQ(most, 2);
}

TEST(Runtime, TheGlobalRuntimeTakesTheOptionsSetBeforeItStarts) {
    const std::size_t alone = threads_now();
    // Works only if nothing in this process has started the global runtime yet. Three workers also
    // differ from the 2 that one processor would give, so the count shows which option was used.
    EXPECT_TRUE(configure_global({.workers = 3, .processors = 1}));
    (void)global();
    EXPECT_EQ(threads_now() - alone, 3U);
    EXPECT_FALSE(configure_global({.workers = 5}));
    EXPECT_EQ(global().block_on(global().run_blocking([] { return 4; })), 4);
}

// Holds the only thread of a one-thread blocking pool until released.
class BusyPool {
public:
    // Returns only once the job occupies the thread, so whatever is posted afterwards has to
    // queue.
    explicit BusyPool(Runtime& rt) {
        asio::post(rt.blocking_executor(), [this] {
            m_began.set_value();
            m_released.wait();
        });
        m_began.get_future().wait();
    }
    // The posted job holds `this`, so the object must stay at one address; deleting the copies
    // rules out moves as well.
    BusyPool(const BusyPool&) = delete;
    BusyPool& operator=(const BusyPool&) = delete;
    ~BusyPool() { release(); }
    void release() {
        // Makes a second call harmless: the destructor also releases, and setting the promise
        // twice would throw out of it.
        if (!m_done) {
            m_done = true;
            m_release.set_value();
        }
    }

private:
    std::promise<void> m_began;
    std::promise<void> m_release;
    // Initialised from m_release, so it must stay declared after it.
    std::shared_future<void> m_released = m_release.get_future().share();
    bool m_done = false;
};

TEST(HelperJobs, RunOnThePoolAndFinishWaitsForThem) {
    Runtime rt({.workers = 1, .blocking = 2});
    const auto owner = std::this_thread::get_id();
    std::promise<std::thread::id> ran_on;
    std::atomic<bool> ended{false};
    {
        HelperJobs helpers(rt, 1);
        ASSERT_TRUE(helpers.add([&] {
            ran_on.set_value(std::this_thread::get_id());
            // Keeps the job running after it reports its thread, so the next add meets a full
            // group and finish has something to wait for.
            std::this_thread::sleep_for(20ms);
            ended = true;
        }));
        EXPECT_NE(ran_on.get_future().get(), owner);
        // At the limit while the job runs.
        EXPECT_FALSE(helpers.add([] {}));
        helpers.finish();
        EXPECT_TRUE(ended);
        // The slot is free again once the job ended.
        EXPECT_TRUE(helpers.add([] {}));
    }
}

TEST(HelperJobs, AJobTheBusyPoolNeverBeganRunsOnItsOwnerOrNotAtAll) {
    Runtime rt({.workers = 1, .blocking = 1});
    const auto owner = std::this_thread::get_id();
    BusyPool busy(rt);

    // finish runs what no pool thread began, on the calling thread and in order.
    std::vector<int> order;
    // Plain variables are enough: while the pool is held, finish runs both jobs on this thread.
    std::thread::id ran_on;
    HelperJobs helpers(rt, 2);
    ASSERT_TRUE(helpers.add([&] {
        ran_on = std::this_thread::get_id();
        order.push_back(1);
    }));
    ASSERT_TRUE(helpers.add([&] { order.push_back(2); }));
    helpers.finish();
    EXPECT_EQ(ran_on, owner);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // A job taken back never runs, even once the pool is free again.
    std::atomic<int> ran{0};
    // The limit of 2 has room for both again, since finish emptied the group.
    ASSERT_TRUE(helpers.add([&] { ++ran; }));
    ASSERT_TRUE(helpers.add([&] { ++ran; }));
    EXPECT_EQ(helpers.take_back(), 2U);
    EXPECT_EQ(helpers.take_back(), 0U);
    busy.release();
    // A marker queued behind anything the helpers left in the one-thread pool; once it has run, a
    // job that was wrongly kept would have had its turn.
    std::promise<void> drained;
    asio::post(rt.blocking_executor(), [&] { drained.set_value(); });
    drained.get_future().wait();
    helpers.finish();
    EXPECT_EQ(ran.load(), 0);
}

TEST(HelperJobs, AJobDroppedByShutdownIsRunByItsOwner) {
    Runtime rt({.workers = 1, .blocking = 1});
    HelperJobs helpers(rt, 1);
    {
        BusyPool busy(rt);
        std::atomic<bool> ran{false};
        // The group outlives `ran`, so finish has to be called inside this block, before the flag
        // goes away.
        ASSERT_TRUE(helpers.add([&] { ran = true; }));
        // Frees the thread first; otherwise shutdown would spend its whole grace on the held job.
        busy.release();
        (void)rt.shutdown(10s);
        // The pool may have run it before it stopped; either way it ran exactly once.
        helpers.finish();
        EXPECT_TRUE(ran);
    }
}

TEST(HelperJobs, AThrowingJobIsLoggedAndTheGroupGoesOn) {
    Runtime rt({.workers = 1, .blocking = 2});
    HelperJobs helpers(rt, 2);
    std::atomic<bool> second{false};
    ASSERT_TRUE(helpers.add([] { throw std::runtime_error("disk"); }));
    ASSERT_TRUE(helpers.add([&] { second = true; }));
    // Must return normally although the first job threw, whether a pool thread or this one ran it.
    helpers.finish();
    EXPECT_TRUE(second);
}

TEST(AsyncMutex, AdmitsOneHolderAtATimeAcrossTasksAndThreads) {
    Runtime rt({.workers = 4, .blocking = 2});
    AsyncMutex mutex;
    // Plain ints on purpose: only the AsyncMutex protects them, so a second holder shows up as a
    // peak above 1 or as a lost increment.
    int inside = 0;
    int most_inside = 0;
    int total = 0;
    auto enter = [&] {
        most_inside = std::max(most_inside, ++inside);
        ++total;
    };
    constexpr int tasks = 6;
    constexpr int rounds = 50;
    std::vector<std::future<void>> done;
    for (int t = 0; t < tasks; ++t) {
        std::promise<void> p;
        done.push_back(p.get_future());
        // The promise can only be moved, so the task takes it over; `mutable` lets the body call
        // set_value on it.
        rt.spawn([&, p = std::move(p)]() mutable -> Task<void> {
            for (int i = 0; i < rounds; ++i) {
                // The guard is held across the sleep below, so it may be released on another
                // worker than the one that took it. It ends with each round, after `inside` is
                // lowered.
                auto guard = co_await mutex.lock();
                enter();
                co_await sleep_for(0ms); // give the others a chance to collide
                --inside;
            }
            p.set_value();
        });
    }
    // An ordinary thread competes through lock_blocking, so both ways of locking must exclude each
    // other.
    std::thread blocking([&] {
        for (int i = 0; i < rounds; ++i) {
            auto guard = mutex.lock_blocking();
            enter();
            std::this_thread::yield();
            --inside;
        }
    });
    for (auto& f : done) {
        ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    }
    blocking.join();
    EXPECT_EQ(most_inside, 1);
    // Six tasks and one thread, 50 rounds each, make 350. The futures and the join order all
    // increments before this read.
    EXPECT_EQ(total, (tasks + 1) * rounds);
}

TEST(AsyncMutex, AWaitThatTimesOutTakesNothingAndLosesNothing) {
    Runtime rt({.workers = 2, .blocking = 1});
    AsyncMutex mutex;
    // Taken on this thread but released later by a posted function, so the guard also has to work
    // across threads.
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());

    auto [gave_up, next] = rt.block_on([&]() -> Task<std::tuple<bool, bool>> {
        auto attempt = co_await with_timeout(mutex.lock(), 10ms);
        bool gave_up = !attempt.has_value();
        // A second waiter queued behind the cancelled one still gets the mutex when it frees.
        rt.post([&] { held.reset(); });
        // The release may come before or after this call queues. If the cancelled waiter were
        // still in line, the mutex could go to it and this wait would time out.
        auto second = co_await with_timeout(mutex.lock(), 5s);
        co_return std::tuple{gave_up, second.has_value() && second->owns_lock()};
    }());
    EXPECT_TRUE(gave_up);
    EXPECT_TRUE(next);
    // `held` was reset and the second guard ended with the coroutine, so nothing should own the
    // mutex now.
    EXPECT_TRUE(mutex.try_lock().has_value()) << "the mutex stayed held after its guards ended";
}

} // namespace
} // namespace corvane::runtime
