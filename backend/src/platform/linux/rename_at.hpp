#pragma once

// The one rename of this layer that may refuse to replace, shared by its Linux files.

#include "core/result.hpp"
#include "platform/files.hpp"

namespace corvane::platform::detail {

/// Renames `from` in the folder `from_dir` to `to` in `to_dir` (AT_FDCWD for paths). With
/// Overwrite::Refuse an existing `to` fails with EEXIST, also one that appears meanwhile,
/// wherever the file system allows it.
[[nodiscard]] Result<void, OsError> rename_at(int from_dir, const char* from, int to_dir,
                                              const char* to, Overwrite overwrite);

/// The refusing rename for file systems without RENAME_NOREPLACE: a hard link, which never
/// replaces, then the old name removed; where no link can be made (a folder, a file system
/// without links), a check for `to` and a plain rename, accepting the small race.
[[nodiscard]] Result<void, OsError> rename_refusing_without_flag(int from_dir, const char* from,
                                                                 int to_dir, const char* to);

} // namespace corvane::platform::detail
