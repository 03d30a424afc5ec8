#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

namespace corvane::platform {
namespace {

TEST(Process, RunsTheJobOnAThreadWithTheStackAskedFor) {
    constexpr std::size_t asked = std::size_t{24} << 20;
    const pthread_t caller = pthread_self();
    bool other_thread = false;
    std::size_t stack = 0;
    auto ran = run_with_stack(asked, [&] {
        other_thread = pthread_equal(pthread_self(), caller) == 0;
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, asked);
}

} // namespace
} // namespace corvane::platform
