#include "platform/slow_calls.hpp"

#include "core/runtime.hpp"

#include <gtest/gtest.h>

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
    int quick = 0;
    {
        SlowCalls::Group group;
        EXPECT_TRUE(calls.start(group, "quick", [&] { quick = 1; }));
        EXPECT_TRUE(calls.start(group, "hung", [released] { released.wait(); }));
        const auto start = Clock::now();
        group.wait_until(start + 30ms);
        EXPECT_GE(Clock::now() - start, 30ms);
    }
    EXPECT_EQ(quick, 1);
    EXPECT_TRUE(calls.stuck("hung"));
    EXPECT_FALSE(calls.stuck("quick"));
    EXPECT_EQ(calls.overdue(), 1U);

    SlowCalls::Group second;
    // No second call for a key whose call has not returned.
    EXPECT_FALSE(calls.start(second, "hung", [] {}));
    // A call that answers is not waited for to the deadline.
    EXPECT_TRUE(calls.start(second, "again", [] {}));
    const auto start = Clock::now();
    second.wait_until(start + 10s);
    EXPECT_LT(Clock::now() - start, 5s);

    // At the limit of overdue calls, nothing new starts at all.
    {
        SlowCalls::Group group;
        EXPECT_TRUE(calls.start(group, "hung too", [released] { released.wait(); }));
        group.wait_until(Clock::now() + 1ms);
    }
    EXPECT_EQ(calls.overdue(), 2U);
    SlowCalls::Group refused;
    EXPECT_FALSE(calls.start(refused, "new", [] {}));

    release.set_value();
    EXPECT_TRUE(eventually([&] { return calls.overdue() == 0; }));
    EXPECT_FALSE(calls.stuck("hung"));
    SlowCalls::Group after;
    EXPECT_TRUE(calls.start(after, "hung", [] {}));
    after.wait_until(Clock::now() + 10s);
}

} // namespace
} // namespace corvane::platform
