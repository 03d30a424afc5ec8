#pragma once

// Handing a downloaded installer program to the system: a private folder to write it in, and a
// start that leaves it running on its own after this process ends. Starting is an interface,
// so tests check what would start without starting it.

#include "core/result.hpp"
#include "platform/file_io.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

/// A program written into a new folder of its own, the folder held open, so that what the
/// folder's name and the program's name lead to can be checked against what was made.
class PrivateProgram {
public:
    /// A file system entry's device and inode numbers.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };

    /// What `write_private_program` made: the folder open as `folder`, at `folder_path`, and
    /// the program `name` in it.
    PrivateProgram(Fd folder, std::filesystem::path folder_path, std::string name,
                   Identity folder_identity, Identity file_identity);

    /// The folder's path, from the root and through no link.
    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder_path; }
    /// The program's path: the folder's and its name.
    [[nodiscard]] std::filesystem::path path() const { return m_folder_path / m_name; }
    /// The folder, open.
    [[nodiscard]] int folder_fd() const { return m_folder.get(); }

    /// The bytes the program's file holds now, read through the open folder. Fails, naming
    /// it, when the name no longer holds the file written.
    [[nodiscard]] Result<std::vector<std::uint8_t>, std::string> read() const;
    /// Fails, naming the folder or the program, when the folder's name no longer leads to the
    /// folder made (another folder or a link in its place) or the program's name to the file
    /// written.
    [[nodiscard]] Result<void, std::string> check_in_place() const;
    /// Removes the program, and then the folder when its name still leads to it and nothing
    /// else is in it. What cannot be removed stays.
    void remove() const;

private:
    Fd m_folder;
    std::filesystem::path m_folder_path;
    std::string m_name;
    Identity m_folder_identity;
    Identity m_file_identity;
};

/// Makes a new folder under `parent`, readable only by the user, named `folder_prefix` and six
/// random characters, and writes `bytes` into a new file in it named `file_prefix` and random
/// characters, executable by the user only, never replacing or following anything there.
/// The folder is used only where no other user could change what its path leads to, where
/// programs may run, and once made and opened it must be a folder of this user's that no one
/// else may enter. Where `parent` fails one of these, the folder is made under `fallback` (the
/// user's own folder, made when missing) instead; where that fails too, nothing is written and
/// the error names each folder and why. Fails with "failed to create temporary directory"
/// when a folder cannot be made, or with the system's text, and then leaves nothing of what it
/// made behind.
[[nodiscard]] Result<PrivateProgram, std::string>
write_private_program(const std::filesystem::path& parent,
                      const std::optional<std::filesystem::path>& fallback,
                      std::string_view folder_prefix, std::string_view file_prefix,
                      std::span<const std::uint8_t> bytes);

class Installer {
public:
    virtual ~Installer() = default;

    /// Starts the installer `program` by its path with `args` (an argument vector, no shell),
    /// working in its folder, in a session of its own, not tied to this process. Refused,
    /// naming the folder, when the folder or the program is no longer the one written.
    /// Succeeds once the program itself runs; fails with the system's text when it cannot be
    /// started.
    [[nodiscard]] virtual Result<void, std::string> start(const PrivateProgram& program,
                                                          const std::vector<std::string>& args) = 0;
};

/// The real one: a detached start in a new session, the working folder given by the open
/// folder itself, so no name stands between the check and the start.
[[nodiscard]] Installer& system_installer();

} // namespace corvane::platform
