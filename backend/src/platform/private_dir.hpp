#pragma once

// A folder of this user's own inside a folder that others may share (the temporary folder),
// for files no one else may read or swap: made closed to everyone else, and checked when found.

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform {

/// The folder "{name}-{user id}" inside `parent`, made with mode 0700 when missing. Refused,
/// with a text that says why, when what is there is not a folder (a link included), is owned
/// by another user or is open to the group or others; nothing found there is changed.
[[nodiscard]] Result<std::filesystem::path, std::string>
private_dir(const std::filesystem::path& parent, std::string_view name);

} // namespace corvane::platform
