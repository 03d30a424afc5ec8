#pragma once

// Random bytes from the system's source, for tokens and names no one else can guess.

#include "core/result.hpp"
#include "platform/fs_error.hpp"

#include <cstdint>
#include <span>

namespace corvane::platform {

/// Fills `out` from the system's random source, waiting until it is seeded.
[[nodiscard]] Result<void, OsError> random_bytes(std::span<std::uint8_t> out);

} // namespace corvane::platform
