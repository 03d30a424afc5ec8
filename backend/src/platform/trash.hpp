#pragma once

// The desktop's trash (freedesktop Trash): items go there to be restored or emptied later.

#include "core/result.hpp"

#include <string>

namespace corvane::platform {

/// Moves the file or folder at `path` (a link itself, not its target) to the trash. Fails with
/// the trash facility's text where the item cannot be trashed; never deletes it for good.
[[nodiscard]] Result<void, std::string> move_to_trash(const std::string& path);

} // namespace corvane::platform
