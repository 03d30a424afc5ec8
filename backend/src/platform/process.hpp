#pragma once

// This process: its id, the processors it may run on, and work run on a thread of its own when
// the caller's stack is too small for it.

#include "core/result.hpp"
#include "platform/fs_error.hpp"

#include <cstddef>
#include <functional>

namespace corvane::platform {

/// The id of this process.
[[nodiscard]] long process_id();

/// How many processors the calling thread may run on (its affinity, which taskset and cgroup
/// cpusets narrow), at least 1; the machine's count when the system does not say.
[[nodiscard]] unsigned usable_processors();

/// Hands memory the program freed back to the system (the allocator keeps freed pages of its
/// arenas otherwise). Takes time in proportion to the heap: call it off the loop.
void release_free_memory();

/// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to end. Fails,
/// without running it, when the thread cannot be made.
[[nodiscard]] Result<void, OsError> run_with_stack(std::size_t stack_bytes,
                                                   const std::function<void()>& job);

} // namespace corvane::platform
