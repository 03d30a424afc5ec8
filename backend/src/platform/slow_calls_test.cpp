#include "platform/slow_calls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

} // namespace
} // namespace corvane::platform
