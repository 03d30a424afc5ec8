#include "platform/slow_calls.hpp"

#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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
    runtime::Runtime rt({1, 4});
    SlowCalls calls(2, rt);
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

    // The calls after one that outlived the wait are dropped; at the limit nothing starts.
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
    SlowCalls::Group refused;
    EXPECT_FALSE(calls.start(refused, {"new"}, [](std::size_t) {}));

    release.set_value();
    EXPECT_TRUE(eventually([&] { return calls.overdue() == 0; }));
    EXPECT_FALSE(calls.stuck("hung"));
    SlowCalls::Group again;
    EXPECT_TRUE(calls.start(again, {"hung"}, [&](std::size_t) { ++hung; }));
    again.wait_until(Clock::now() + 10s);
    EXPECT_EQ(hung, 2);
    EXPECT_EQ(after, 0);
}

} // namespace
} // namespace corvane::platform
