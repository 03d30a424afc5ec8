#pragma once

// The per-user base folders the program keeps its data, its logs and its temporary files in.

#include <string>

namespace corvane::platform {

/// A per-user base folder.
enum class UserFolder {
    /// Data that roams with the user: $XDG_DATA_HOME, else ~/.local/share.
    Data,
    /// State kept on this machine, logs among it: $XDG_STATE_HOME, else ~/.local/state.
    State,
    /// Temporary files: $TMPDIR, else /tmp.
    Temp,
    /// Files kept to be made again when missing: $XDG_CACHE_HOME, else ~/.cache.
    Cache,
};

/// The folder's path; empty when the system names none.
[[nodiscard]] std::string user_folder(UserFolder which);

} // namespace corvane::platform
