#include "platform/slow_calls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = SlowCalls::Clock;

// Waits until `done` holds, for at most a few seconds.
template <class F> bool eventually(F done) {
    const auto until = Clock::now() + 5s;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SlowCalls, WaitsForCallsThatAnswerAndGivesUpOnOnesThatDoNot) {
    SlowCalls calls;
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<int> quick{0};
    std::atomic<int> hung{0};
    std::atomic<int> after{0};
    // The waits below give up on calls that have begun: a call the loaded pool has not begun
    // yet would be dropped instead.
    std::promise<void> hung_began;
    std::promise<void> hung_too_began;
    {
        SlowCalls::Group group;
        EXPECT_TRUE(calls.start(group, {"quick", "hung"}, [&](std::size_t i) {
            if (i == 0) {
                ++quick;
            } else {
                ++hung;
                hung_began.set_value();
                released.wait();
            }
        }));
        hung_began.get_future().wait();
        const auto start = Clock::now();
        group.wait_until(start + 30ms);
        EXPECT_GE(Clock::now() - start, 30ms);
    }
    EXPECT_EQ(quick, 1);
    EXPECT_TRUE(calls.stuck("hung"));
    EXPECT_FALSE(calls.stuck("quick"));
    EXPECT_EQ(calls.overdue(), 1U);

    // A key whose call has not returned is skipped; the rest run, and are not waited for to
    // the deadline once they answered.
    {
        SlowCalls::Group group;
        EXPECT_TRUE(calls.start(group, {"hung", "quick"},
                                [&](std::size_t i) { (i == 0 ? hung : quick)++; }));
        const auto start = Clock::now();
        group.wait_until(start + 10s);
        EXPECT_LT(Clock::now() - start, 5s);
    }
    EXPECT_EQ(hung, 1);
    EXPECT_EQ(quick, 2);

    // The calls after one that outlived the wait are dropped.
    {
        SlowCalls::Group group;
        EXPECT_TRUE(calls.start(group, {"hung too", "after"}, [&](std::size_t i) {
            if (i == 0) {
                hung_too_began.set_value();
                released.wait();
            } else {
                ++after;
            }
        }));
        hung_too_began.get_future().wait();
        group.wait_until(Clock::now() + 1ms);
    }
    EXPECT_EQ(calls.overdue(), 2U);

    release.set_value();
    EXPECT_TRUE(eventually([&] { return calls.overdue() == 0; }));
    EXPECT_FALSE(calls.stuck("hung"));
    SlowCalls::Group again;
    EXPECT_TRUE(calls.start(again, {"hung"}, [&](std::size_t) { ++hung; }));
    again.wait_until(Clock::now() + 10s);
    EXPECT_EQ(hung, 2);
    EXPECT_EQ(after, 0);
}

// A call blames the key it waits on when its caller gives up, not the one it began with, and a
// later call refused that key reports it; stuck calls on many keys leave a thread for the next.
TEST(SlowCalls, TheKeyBlamedIsTheOneACallWaitsOn) {
    SlowCalls calls;
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::promise<void> moved;
    {
        SlowCalls::Group group;
        ASSERT_TRUE(calls.start(group, {"home"}, [&](std::size_t) {
            EXPECT_TRUE(SlowCalls::touch("share"));
            moved.set_value();
            released.wait();
            EXPECT_FALSE(SlowCalls::touch("home")) << "its caller gave up";
        }));
        moved.get_future().wait();
        EXPECT_FALSE(group.wait_until(Clock::now() + 10s, 20ms)) << "cut after 20 ms of the call";
        EXPECT_EQ(group.stalled_key(), "share");
    }
    EXPECT_TRUE(calls.stuck("share"));
    EXPECT_FALSE(calls.stuck("home"));
    EXPECT_TRUE(SlowCalls::touch("share")) << "outside a call nothing is refused";

    std::atomic<bool> refused{false};
    std::atomic<int> home_calls{0};
    {
        SlowCalls::Group group;
        ASSERT_TRUE(calls.start(group, {"home", "share", "home"}, [&](std::size_t i) {
            ++home_calls;
            if (i == 0) {
                refused = !SlowCalls::touch("share");
            }
        }));
        EXPECT_TRUE(group.wait_until(Clock::now() + 10s));
        EXPECT_EQ(group.stalled_key(), "share");
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(home_calls, 2) << "the stuck key's own call is skipped";

    // Ten more stuck calls, each on a key of its own, and one more still runs at once.
    std::vector<std::promise<void>> began(10);
    for (std::size_t k = 0; k < began.size(); ++k) {
        SlowCalls::Group group;
        ASSERT_TRUE(calls.start(group, {"dead " + std::to_string(k)}, [&, k](std::size_t) {
            began[k].set_value();
            released.wait();
        }));
        began[k].get_future().wait();
        group.wait_until(Clock::now());
    }
    EXPECT_EQ(calls.overdue(), 11U);
    {
        SlowCalls::Group group;
        std::atomic<bool> ran{false};
        ASSERT_TRUE(calls.start(group, {"other"}, [&](std::size_t) { ran = true; }));
        EXPECT_TRUE(group.wait_until(Clock::now() + 10s));
        EXPECT_TRUE(ran);
    }
    release.set_value();
    EXPECT_TRUE(eventually([&] { return calls.overdue() == 0; }));
    EXPECT_FALSE(calls.stuck("share"));
}

// However many keys are stuck, a call on another key runs: stuck calls never make a key that
// answers look like one that does not.
TEST(SlowCalls, StuckKeysNeverKeepACallOnAnotherFromRunning) {
    SlowCalls calls;
    std::promise<void> release;
    const auto released = release.get_future().share();
    constexpr int dead = 70;
    for (int k = 0; k < dead; ++k) {
        std::promise<void> began;
        SlowCalls::Group group;
        ASSERT_TRUE(calls.start(group, {"dead " + std::to_string(k)}, [&](std::size_t) {
            began.set_value();
            released.wait();
        }));
        began.get_future().wait();
        group.wait_until(Clock::now() + 1ms);
    }
    EXPECT_EQ(calls.overdue(), std::size_t{dead});
    for (const auto need : {SlowCalls::Need::answer, SlowCalls::Need::glance}) {
        SlowCalls::Group group(need);
        std::atomic<bool> ran{false};
        ASSERT_TRUE(calls.start(group, {"healthy"}, [&](std::size_t) { ran = true; }));
        EXPECT_TRUE(group.wait_until(Clock::now() + 10s));
        EXPECT_TRUE(ran);
        EXPECT_FALSE(calls.stuck("healthy"));
    }
    release.set_value();
    EXPECT_TRUE(eventually([&] { return calls.overdue() == 0; }));
}

// A key is stuck only while a call on it has waited past its limit: a glance that stopped
// waiting leaves it busy (other glances skip it, needed work still runs), a call cut short by
// the end of a longer wait is not blamed for the time others took, and calls that each answer
// within their limit, however long they take together, never make it stuck.
TEST(SlowCalls, AKeyIsStuckOnlyOnceACallWaitedPastItsLimit) {
    SlowCalls calls;
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::promise<void> began;
    {
        SlowCalls::Group glance(SlowCalls::Need::glance);
        ASSERT_TRUE(calls.start(glance, {"slow"}, [&](std::size_t) {
            began.set_value();
            released.wait();
        }));
        began.get_future().wait();
        EXPECT_FALSE(glance.wait_until(Clock::now() + 1ms));
    }
    EXPECT_TRUE(calls.busy("slow"));
    EXPECT_FALSE(calls.stuck("slow"));
    std::atomic<int> ran{0};
    for (const auto need : {SlowCalls::Need::glance, SlowCalls::Need::answer}) {
        SlowCalls::Group group(need);
        ASSERT_TRUE(calls.start(group, {"slow"}, [&](std::size_t) { ++ran; }));
        group.wait_until(Clock::now() + 10s);
    }
    EXPECT_EQ(ran, 1) << "the glance skipped the busy key, the needed call ran";
    release.set_value();
    EXPECT_TRUE(eventually([&] { return !calls.busy("slow"); }));

    // Steps of 30 ms each, twenty of them, under a limit of 300 ms per call: 600 ms in all.
    {
        SlowCalls::Group group;
        ASSERT_TRUE(calls.start(group, {"steps"}, [&](std::size_t) {
            for (int i = 0; i < 20 && SlowCalls::touch("steps"); ++i) {
                std::this_thread::sleep_for(30ms);
            }
        }));
        EXPECT_TRUE(group.wait_until(Clock::now() + 30s, 300ms));
    }
    EXPECT_FALSE(calls.stuck("steps"));

    // A wait of 400 ms that ends 200 ms into a call: the answer is "no answer", the key answers.
    std::promise<void> second;
    std::promise<void> late_release;
    const auto late_released = late_release.get_future().share();
    {
        SlowCalls::Group group;
        ASSERT_TRUE(calls.start(group, {"late"}, [&](std::size_t) {
            std::this_thread::sleep_for(200ms);
            EXPECT_TRUE(SlowCalls::touch("late"));
            second.set_value();
            late_released.wait();
        }));
        EXPECT_FALSE(group.wait_until(Clock::now() + 400ms));
        EXPECT_EQ(group.stalled_key(), "late");
    }
    second.get_future().wait();
    EXPECT_TRUE(calls.busy("late"));
    EXPECT_FALSE(calls.stuck("late")) << "its call has waited less than its limit";
    EXPECT_TRUE(eventually([&] { return calls.stuck("late"); })) << "until it waited past it";
    late_release.set_value();
    EXPECT_TRUE(eventually([&] { return !calls.busy("late"); }));
}

// The threads of this process.
std::size_t threads_now() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// As many calls on `key` as it holds threads for, begun, none returning until `release`.
struct HeldKey {
    HeldKey(SlowCalls& calls, const std::string& key) {
        std::atomic<std::size_t> began{0};
        for (std::size_t i = 0; i < SlowCalls::threads_per_key; ++i) {
            groups.push_back(std::make_unique<SlowCalls::Group>());
            EXPECT_TRUE(calls.start(*groups.back(), {key}, [&began, go = go](std::size_t) {
                ++began;
                go.wait();
            }));
        }
        EXPECT_TRUE(eventually([&] { return began == SlowCalls::threads_per_key; }));
    }
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;
    ~HeldKey() { release(); }
    void release() {
        if (!released) {
            released = true;
            let_go.set_value();
        }
        groups.clear();
    }

    std::promise<void> let_go;
    std::shared_future<void> go = let_go.get_future().share();
    bool released = false;
    std::vector<std::unique_ptr<SlowCalls::Group>> groups;
};

// Twenty calls meet a key whose calls never return: a few threads are held, the rest of the
// calls wait on no thread and are dropped once their callers stop waiting, and a call on
// another key runs at once meanwhile. Once one of the key's calls returns, a waiting one runs.
TEST(SlowCalls, AKeyThatNeverAnswersHoldsAFewThreadsAtMost) {
    SlowCalls calls;
    constexpr std::size_t cap = SlowCalls::threads_per_key;
    const std::size_t before = threads_now();
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::promise<void> first;
    const auto first_released = first.get_future().share();
    std::atomic<std::size_t> began{0};
    constexpr std::size_t many = 20;
    std::array<std::atomic<bool>, many> ran{};
    std::vector<std::unique_ptr<SlowCalls::Group>> groups;
    for (std::size_t i = 0; i < many; ++i) {
        groups.push_back(std::make_unique<SlowCalls::Group>());
        ASSERT_TRUE(calls.start(*groups.back(), {"dead"}, [&, i](std::size_t) {
            ran[i] = true;
            (++began == 1 ? first_released : released).wait();
        }));
    }
    {
        SlowCalls::Group other;
        std::atomic<bool> ran{false};
        ASSERT_TRUE(calls.start(other, {"other"}, [&](std::size_t) { ran = true; }));
        EXPECT_TRUE(other.wait_until(Clock::now() + 10s));
        EXPECT_TRUE(ran);
    }
    ASSERT_TRUE(eventually([&] { return began == cap; }));
    EXPECT_TRUE(eventually([&] { return threads_now() <= before + cap + SlowCalls::warm_threads; }))
        << threads_now() - before << " threads more than before";
    EXPECT_EQ(calls.in_calls("dead"), cap);
    // The callers but one whose call waits stop waiting, not yet blaming the key (an hour's
    // limit): the calls that began go on, the waiting ones are dropped.
    std::size_t kept = 0;
    while (ran[kept]) {
        ++kept;
    }
    for (std::size_t i = 0; i < many; ++i) {
        if (i != kept) {
            (void)groups[i]->stop_waiting(1h);
        }
    }
    EXPECT_EQ(began, cap);
    // One call returns: the kept caller's call begins in its place.
    first.set_value();
    EXPECT_TRUE(eventually([&] { return began == cap + 1; }));
    EXPECT_TRUE(ran[kept]);
    release.set_value();
    EXPECT_TRUE(groups[kept]->wait_until(Clock::now() + 10s));
    groups.clear();
    EXPECT_TRUE(eventually([&] { return calls.overdue() == 0; }));
    EXPECT_EQ(began, cap + 1) << "a dropped call never runs";
}

// Calls that make steps show their key answering: however many run on it, one more begins at
// once. A call moving onto a key that holds its share waits, and gives up with its caller,
// blaming that key.
TEST(SlowCalls, OnlyCallsThatShowNoAnswerTakeAKeysShare) {
    SlowCalls calls;
    constexpr std::size_t cap = SlowCalls::threads_per_key;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> stepping{0};
    std::vector<std::unique_ptr<SlowCalls::Group>> busy;
    for (std::size_t i = 0; i < 2 * cap; ++i) {
        busy.push_back(std::make_unique<SlowCalls::Group>());
        ASSERT_TRUE(calls.start(*busy.back(), {"disk"}, [&](std::size_t) {
            SlowCalls::step();
            ++stepping;
            while (!stop && SlowCalls::touch("disk")) {
                std::this_thread::sleep_for(1ms);
            }
        }));
    }
    ASSERT_TRUE(eventually([&] { return stepping == 2 * cap; }));
    {
        SlowCalls::Group quick;
        ASSERT_TRUE(calls.start(quick, {"disk"}, [](std::size_t) {}));
        EXPECT_TRUE(quick.wait_until(Clock::now() + 10s));
    }
    stop = true;
    for (auto& group : busy) {
        EXPECT_TRUE(group->wait_until(Clock::now() + 10s));
    }

    HeldKey dead(calls, "dead");
    std::promise<bool> touched;
    {
        SlowCalls::Group group;
        ASSERT_TRUE(calls.start(group, {"home"},
                                [&](std::size_t) { touched.set_value(SlowCalls::touch("dead")); }));
        EXPECT_FALSE(group.wait_until(Clock::now() + 10s, 50ms));
        EXPECT_EQ(group.stalled_key(), "dead");
    }
    EXPECT_FALSE(touched.get_future().get()) << "its caller stopped waiting";
    EXPECT_EQ(calls.in_calls("dead"), SlowCalls::threads_per_key);
    dead.release();
    EXPECT_TRUE(eventually([&] { return calls.overdue() == 0; }));
}

// A glance waiting for room on a key goes on to its next key once the key turns busy (a call
// on it was given up on): it keeps off a busy key, as one that came later does.
TEST(SlowCalls, AGlanceWaitingForRoomGoesOnOnceItsKeyIsBusy) {
    SlowCalls calls;
    HeldKey dead(calls, "k");
    SlowCalls::Group glance(SlowCalls::Need::glance);
    std::atomic<int> ran_k{0};
    std::atomic<int> ran_other{0};
    ASSERT_TRUE(calls.start(glance, {"k", "other"},
                            [&](std::size_t i) { (i == 0 ? ran_k : ran_other)++; }));
    ASSERT_TRUE(eventually([&] { return calls.waiting("k") == 1; }));
    (void)dead.groups.front()->stop_waiting(1h);
    EXPECT_TRUE(calls.busy("k"));
    const auto start = Clock::now();
    EXPECT_TRUE(glance.wait_until(start + 10s));
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(glance.stalled_key(), "k");
    EXPECT_EQ(ran_k, 0);
    EXPECT_EQ(ran_other, 1);
    dead.release();
    EXPECT_TRUE(eventually([&] { return calls.overdue() == 0; }));
}

// Eight callers making quick calls on one key at once, thousands each: every call answers,
// and the threads that served them are reused, a few kept warm once the calls stop.
TEST(SlowCalls, ParallelQuickCallsOnOneKeyReuseAFewThreads) {
    SlowCalls calls;
    const std::size_t before = threads_now();
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    callers.reserve(8);
    constexpr int each = 2000;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                SlowCalls::Group group;
                std::atomic<bool> ran{false};
                if (calls.start(group, {"disk"}, [&](std::size_t) { ran = true; }) &&
                    group.wait_until(Clock::now() + 10s) && ran) {
                    ++answered;
                }
            }
        });
    }
    // The most threads seen while they run: one serving each caller, a few more on their way.
    std::atomic<bool> running{true};
    std::size_t most = 0;
    std::thread counting([&] {
        while (running) {
            most = std::max(most, threads_now());
        }
    });
    for (auto& caller : callers) {
        caller.join();
    }
    running = false;
    counting.join();
    EXPECT_EQ(answered, 8 * each);
    EXPECT_LE(most, before + 1 + 8 + 8 + SlowCalls::warm_threads);
    EXPECT_TRUE(eventually([&] { return threads_now() <= before + SlowCalls::warm_threads; }))
        << threads_now() - before << " threads more than before";
}

} // namespace
} // namespace corvane::platform
