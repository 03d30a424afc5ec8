#pragma once

// Local files: canonical paths, metadata, folder enumeration with per-entry metadata read
// relative to the open folder, rename that never replaces, and reading the head of a file.

#include "core/result.hpp"
#include "platform/fs_error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

/// What a directory entry is, without following a symbolic link.
enum class FileType : std::uint8_t {
    Unknown,
    Regular,
    Directory,
    Symlink,
    Fifo,
    Socket,
    CharDevice,
    BlockDevice,
};

/// Whether a metadata read follows a symbolic link to its target.
enum class Links { Follow, NoFollow };

/// Whether a rename may replace an entry that already holds the new name.
enum class Overwrite { Refuse, Allow };

/// Metadata of one entry.
struct FileInfo {
    FileType type = FileType::Unknown;
    std::uint64_t size = 0;
    /// Last modification, milliseconds since 1970 UTC; 0 for earlier times.
    std::int64_t mtime_ms = 0;
    /// Birth time where the file system reports it, else 0; 0 for times before 1970.
    std::int64_t created_ms = 0;
    /// The owner's write permission bit.
    bool owner_writable = true;
    /// The entry is the root of a mount (another file system, or a bind mount).
    bool mount_root = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    /// The mount that shows the entry, as the mount table numbers it; 0 when not reported.
    std::uint64_t mount_id = 0;
};

/// The longest local path the system takes is one byte shorter (the limit counts the NUL).
inline constexpr std::size_t path_limit = 4096;

/// True for a text that, once trimmed, begins with "/".
[[nodiscard]] bool is_absolute(std::string_view text);

/// The local path that a text from the page names. A text that begins with "/" and names an
/// existing entry exactly is used as given (a name may end in a space); any other is trimmed.
/// A text holding NUL, or not absolute once so read, is invalidPath before anything else is
/// touched: a relative path would resolve against the folder the program was started from.
/// A text of `path_limit` bytes or more is nameTooLong, before anything else.
[[nodiscard]] Result<std::string, FsError> local_path(std::string_view text);

/// The path with each name the page was shown with U+FFFD (a name that is no valid UTF-8)
/// replaced by the bytes of the one entry of its folder shown so. Two or more such entries are
/// refused (io, "ambiguous name"), so an action never reaches the wrong one; none leaves the
/// name as given.
[[nodiscard]] Result<std::string, FsError> resolve_shown(std::string_view path);

/// The relative `path` below `folder` resolved as resolve_shown does; the names of `folder`
/// itself are used as given.
[[nodiscard]] Result<std::string, FsError> resolve_shown_in(std::string_view folder,
                                                            std::string_view path);

/// The absolute path with every link, "." and ".." resolved, as realpath(3) answers it. Each
/// step goes through `reach` first (platform/mount_calls.hpp), so a mount that does not
/// answer is never asked (ETIMEDOUT), and work bounded by `within` waits on the right mount.
[[nodiscard]] Result<std::string, OsError> real_path(const std::string& path);

/// real_path of the relative `rest` below the folder whose real path is `real_folder` (as
/// real_path of the two joined answers it), without resolving the folder again.
[[nodiscard]] Result<std::string, OsError> real_path_in(const std::string& real_folder,
                                                        std::string_view rest);

/// Metadata of the entry at `path`.
[[nodiscard]] Result<FileInfo, OsError> file_info(const std::string& path, Links links);

/// An open folder: its entries in the order the system yields them ("." and ".." never), and
/// metadata and renames relative to it, so names are never re-resolved through the path.
class Dir {
public:
    /// One yielded entry. `name` stays valid until the next call of next().
    struct Item {
        std::string_view name;
        /// The type as the enumeration reports it; Unknown when it does not say.
        FileType type;
    };

    /// With `Links::NoFollow` a link in the last place is refused (ENOTDIR), so a walk that found
    /// a folder never enters a link swapped in for it before the open.
    [[nodiscard]] static Result<Dir, OsError> open(const std::string& path,
                                                   Links links = Links::Follow);

    Dir(Dir&& other) noexcept;
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir();

    /// The next entry; none at the end (a failing read also ends the enumeration).
    [[nodiscard]] std::optional<Item> next();

    /// Metadata of the entry `name` of this folder.
    [[nodiscard]] Result<FileInfo, OsError> info(std::string_view name, Links links) const;

    /// Metadata of the folder itself.
    [[nodiscard]] Result<FileInfo, OsError> self_info() const;

    /// Renames `from` to `to` inside this folder. With Overwrite::Refuse an existing `to`
    /// fails with EEXIST, also when it appears between a check and the rename.
    [[nodiscard]] Result<void, OsError> rename(const std::string& from, const std::string& to,
                                               Overwrite overwrite) const;

private:
    explicit Dir(void* stream) : m_stream(stream) {}
    void* m_stream = nullptr; // DIR*
    unsigned m_read = 0;      // entries read, for the steps of the work
};

/// Reads at most `max_bytes` from the start of a regular file, in reads of at most `chunk`
/// bytes, stopping early only at its end. Folders, FIFOs, sockets and devices are refused
/// without reading (a device or FIFO is never opened).
[[nodiscard]] Result<std::string, FsError> read_head(const std::string& path, std::size_t max_bytes,
                                                     std::size_t chunk);

} // namespace corvane::platform
