#pragma once

// Handing a downloaded installer program to the system: a private place to write it, and a
// start that leaves it running on its own after this process ends. Starting is an interface,
// so tests check what would start without starting it.

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

/// Makes a new folder under `parent`, readable only by the user, named `folder_prefix` and six
/// random characters, and writes `bytes` into a new file in it named `file_prefix` and random
/// characters, executable by the user only, never replacing or following anything there.
/// Yields the file's path. Fails with "failed to create temporary directory" or the system's
/// text, and then leaves nothing of what it made behind.
[[nodiscard]] Result<std::filesystem::path, std::string>
write_private_program(const std::filesystem::path& parent, std::string_view folder_prefix,
                      std::string_view file_prefix, std::span<const std::uint8_t> bytes);

/// Removes a program made by `write_private_program` and then its folder, when nothing else is
/// in it. What cannot be removed stays.
void remove_private_program(const std::filesystem::path& program);

class Installer {
public:
    virtual ~Installer() = default;

    /// Starts the installer program `program` (its bytes, as verified) with `args` (an
    /// argument vector, no shell) in `working_dir`, in a session of its own, not tied to this
    /// process. What runs is exactly these bytes: never a file that another process could
    /// replace or change between the check and the start. Succeeds once the program itself
    /// runs; fails with the system's text when it cannot be started.
    [[nodiscard]] virtual Result<void, std::string> start(std::span<const std::uint8_t> program,
                                                          const std::filesystem::path& working_dir,
                                                          const std::vector<std::string>& args) = 0;
};

/// The real one: a detached start in a new session of a sealed copy of the program in memory
/// (a memory file that no one can write, grow or shrink any more), compared with the bytes
/// before it starts. The program has the copy open as descriptor 3 and runs as
/// "/proc/self/fd/3", the name a script's interpreter reads it by.
[[nodiscard]] Installer& system_installer();

} // namespace corvane::platform
