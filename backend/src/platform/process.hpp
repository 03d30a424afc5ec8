#pragma once

// This process: its id, and work run on a thread of its own when the caller's stack is too
// small for it.

#include "core/result.hpp"
#include "platform/fs_error.hpp"

#include <cstddef>
#include <functional>

namespace corvane::platform {

/// The id of this process.
[[nodiscard]] long process_id();

/// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to end. Fails,
/// without running it, when the thread cannot be made.
[[nodiscard]] Result<void, OsError> run_with_stack(std::size_t stack_bytes,
                                                   const std::function<void()>& job);

} // namespace corvane::platform
