#ifndef __linux__
#error "process_linux.cpp is the Linux implementation"
#endif

#include "platform/process.hpp"

#include <pthread.h>
#include <unistd.h>

namespace corvane::platform {

long process_id() {
    return static_cast<long>(::getpid());
}

Result<void, OsError> run_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
    pthread_attr_t attr;
    if (const int err = pthread_attr_init(&attr); err != 0) {
        return fail(OsError{err});
    }
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (err == 0) {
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
