#pragma once

// A local file that is written before it takes its name, for copies and downloads: the final
// name only ever holds the whole file, and nothing already in the folder is ever taken for a
// leftover of ours.

#include "core/result.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::platform {

/// A new file in a folder that takes its name `name` only once placed. It is made where no
/// entry of the folder was before: unnamed where the file system allows it, otherwise under a
/// fresh name ("{name}.cv-partial-" and twelve random hex digits, the name cut to fit) created
/// exclusively, never through a link. An existing entry is never truncated, reused or removed;
/// a file dropped before it is placed takes away only what it made itself.
class PendingFile {
public:
    /// Starts the file that is to become `name` in the folder at `folder` (links in the path
    /// followed), with the permission bits `mode` less the umask.
    [[nodiscard]] static Result<PendingFile, OsError>
    create(const std::string& folder, std::string name, std::uint32_t mode = 0666);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    /// Discards the file unless it was placed.
    ~PendingFile();

    /// The open file, for data written by the platform layer itself.
    [[nodiscard]] int fd() const { return m_file.get(); }
    /// Writes all of `data` at the current position.
    [[nodiscard]] Result<void, OsError> write_all(std::string_view data);

    /// Gives the file its name and closes it. What closing reports (a network file system's late
    /// write failure) is checked before the file takes its name. With Overwrite::Refuse an
    /// entry under the name fails with EEXIST, even one that appeared meanwhile; with
    /// Overwrite::Allow a file there is replaced in one step. On failure the file is discarded
    /// and the entry left as it was.
    [[nodiscard]] Result<void, OsError> place(Overwrite overwrite);

    /// Takes the file's temporary name away if it has one and it still holds this file. The
    /// descriptor stays open until the file goes, so a write running on another thread never
    /// meets a closed or reused one.
    void discard();

private:
    friend Result<PendingFile, OsError> pending_file_at(int dir, std::string name,
                                                        std::uint32_t mode);
    /// The file's device and inode numbers, to know its temporary name still holds it.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    PendingFile(Fd file, Fd own_dir, int dir, std::string name, std::string temp,
                Identity identity);

    Fd m_file;
    Fd m_own_dir; ///< the folder, when the file opened it itself
    int m_dir = -1;
    std::string m_name;
    std::string m_temp;  ///< the temporary name; empty for an unnamed file
    Identity m_identity; ///< of a file with a temporary name
    bool m_done = false;
};

/// A name for a temporary entry standing in for `name` that no one else would choose:
/// "{name}.cv-partial-" and twelve random hex digits, `name` cut short (at a character boundary)
/// so that the whole fits in one name.
[[nodiscard]] Result<std::string, OsError> fresh_temp_name(std::string_view name);

/// Starts a pending file in the open folder `dir`, which must stay open while it lives.
[[nodiscard]] Result<PendingFile, OsError> pending_file_at(int dir, std::string name,
                                                           std::uint32_t mode);

} // namespace corvane::platform
