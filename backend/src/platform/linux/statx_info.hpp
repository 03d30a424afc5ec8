#pragma once

// The one statx reading of FileInfo, and the one reading of a directory entry's type, shared
// by the Linux files of this layer.

#include "core/result.hpp"
#include "platform/files.hpp"

namespace corvane::platform::detail {

/// Metadata of `name` relative to the folder `dirfd` (AT_FDCWD for a path); `flags` are the
/// statx AT_* flags (AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH). Automounts are never triggered.
[[nodiscard]] Result<FileInfo, OsError> statx_at(int dirfd, const char* name, int flags);

/// The type a directory entry's d_type gives; Unknown for DT_UNKNOWN.
[[nodiscard]] FileType type_of_dirent(unsigned char d_type);

} // namespace corvane::platform::detail
