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

    /// Starts `program` with `args` (an argument vector, no shell) in a session of its own,
    /// not tied to this process. Succeeds once the program itself runs; fails with the
    /// system's text when it cannot be started.
    [[nodiscard]] virtual Result<void, std::string> start(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args) = 0;
};

/// The real one: a detached start in a new session, working in the program's folder.
[[nodiscard]] Installer& system_installer();

} // namespace corvane::platform
