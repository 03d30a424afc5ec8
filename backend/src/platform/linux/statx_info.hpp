#pragma once

// The one statx reading of FileInfo, shared by the Linux files of this layer.

#include "core/result.hpp"
#include "platform/files.hpp"

namespace corvane::platform::detail {

/// Metadata of `name` relative to the folder `dirfd` (AT_FDCWD for a path); `flags` are the
/// statx AT_* flags (AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH). Automounts are never triggered.
[[nodiscard]] Result<FileInfo, OsError> statx_at(int dirfd, const char* name, int flags);

} // namespace corvane::platform::detail
