/*
 * Checks the stack size from inside the thread that runs the job, and the processor count against
 * an affinity mask narrowed on purpose.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace corvane::platform {
namespace {

TEST(Process, RunsTheJobOnAThreadWithTheStackAskedFor) {
    // 24 MiB, well above the usual default of 8 MiB, so a thread with a default stack would be
    // noticed.
    constexpr std::size_t asked = std::size_t{24} << 20;
    const pthread_t caller = pthread_self();
    bool other_thread = false;
    std::size_t stack = 0;
    auto ran = run_with_stack(asked, [&] {
        other_thread = pthread_equal(pthread_self(), caller) == 0;
        pthread_attr_t attr;
        // A failed ASSERT leaves only the lambda; stack then stays 0 and the size check below
        // fails.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, asked);
}

TEST(Process, CountsOnlyTheProcessorsTheThreadMayUse) {
    const unsigned all = usable_processors();
    EXPECT_GE(all, 1U);
    EXPECT_LE(all, std::max(1U, std::thread::hardware_concurrency()));

    // As taskset narrows a process: a thread bound to one processor counts one.
    unsigned pinned = 0;
    // Bound on a thread of its own, so that the test's thread keeps its full mask.
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        int first = 0;
        // Processor 0 may be outside the allowed set, so the first allowed one is looked up.
        while (CPU_ISSET(first, &set) == 0) {
            ++first;
        }
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        pinned = usable_processors();
    }).join();
    EXPECT_EQ(pinned, 1U);
}

} // namespace
} // namespace corvane::platform
