#pragma once

// Folders of this user's own: the program's data folders, made closed to everyone else, and
// folders inside one that others may share (the temporary folder), for files no one else may
// read or swap, also checked when found.

#include "core/result.hpp"
#include "platform/fs_error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

/// The folder "{name}-{user id}" inside `parent`, made with mode 0700 when missing. Refused,
/// with a text that says why, when what is there is not a folder (a link included), is owned
/// by another user or is open to the group or others; nothing found there is changed.
[[nodiscard]] Result<std::filesystem::path, std::string>
private_dir(const std::filesystem::path& parent, std::string_view name);

/// Why a user other than this one (or the administrator) could change what the absolute path
/// `dir`, which holds no links, leads to: a folder on the way to it, itself included, that is a
/// link, is owned by another user, or that others may write to without the sticky bit (with
/// it, they cannot rename or remove what is not theirs). Nothing when no one else can.
[[nodiscard]] std::optional<std::string>
open_to_others_on_the_way(const std::filesystem::path& dir);

/// Why the folder open as `fd` is no private folder of this user's: not a folder, owned by
/// another user, or open to the group or others. Nothing when it is one.
[[nodiscard]] std::optional<std::string> not_private_folder(int fd);

/// Makes the folder `dir` and its missing parents, each new one with mode 0700; folders that
/// exist are left as they are.
[[nodiscard]] Result<void, OsError> make_private_dirs(const std::filesystem::path& dir);

/// Takes the group's and others' permissions off the folder or file at `path` (a link is never
/// followed) when this user owns it, so what an earlier version left open becomes private.
/// What another user owns, and anything else than a folder or a file, is left as it is.
[[nodiscard]] Result<void, OsError> close_to_others(const std::filesystem::path& path);

} // namespace corvane::platform
