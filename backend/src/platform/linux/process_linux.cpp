/*
 * Wraps process-wide services of Linux: giving free heap memory back, the process number, the
 * count of processors the calling thread may run on, and running a job to its end on a thread with
 * a chosen stack size.
 */
#ifndef __linux__
#error "process_linux.cpp is the Linux implementation"
#endif

#include "platform/process.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace corvane::platform {

void release_free_memory() {
    (void)::malloc_trim(0);
}

long process_id() {
    return static_cast<long>(::getpid());
}

unsigned usable_processors() {
    // A cpu_set_t holds 1,024 processors; on a larger machine the set must grow.
    for (int count = CPU_SETSIZE; count <= (1 << 20); count *= 2) {
        cpu_set_t* const set = CPU_ALLOC(count);
        if (set == nullptr) {
            break;
        }
        const std::size_t size = CPU_ALLOC_SIZE(count);
        const bool read = ::sched_getaffinity(0, size, set) == 0;
        // Saved at once, because CPU_FREE may change errno before it is tested.
        const int error = errno;
        const int usable = read ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (read) {
            return static_cast<unsigned>(std::max(1, usable));
        }
        // EINVAL means the set is smaller than the kernel's mask, so the next round doubles it,
        // 1,024 to 2,048. A larger set would not cure other errors.
        if (error != EINVAL) {
            break;
        }
    }
    // hardware_concurrency may answer 0 for unknown, so the result is held at 1 or more.
    return std::max(1U, std::thread::hardware_concurrency());
}

Result<void, OsError> run_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
    pthread_attr_t attr;
    if (const int err = pthread_attr_init(&attr); err != 0) {
        return fail(OsError{err});
    }
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (err == 0) {
        // The thread gets the job's address, not a copy; the join below keeps the caller waiting,
        // so the job outlives its use.
        err = pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                (*static_cast<const std::function<void()>*>(p))();
                return nullptr;
            },
            const_cast<std::function<void()>*>(&job));
    }
    pthread_attr_destroy(&attr);
    if (err != 0) {
        return fail(OsError{err});
    }
    pthread_join(thread, nullptr);
    return {};
}

} // namespace corvane::platform
