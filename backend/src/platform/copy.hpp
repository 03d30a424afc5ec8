#pragma once

// Copying local files and walking folder trees for a copy, a move or a removal. File data goes
// through the kernel's in-place copy where the file systems offer it, through reads and writes
// otherwise. Folders are held open and their entries reached relative to them, never through a
// path again, so a link or a renamed folder met on the way can never redirect the work.

#include "core/result.hpp"
#include "platform/files.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

/// Whether a copy keeps the source's access and modification times or takes the time of the
/// copy (a file made from a template is new).
enum class Times { Keep, Fresh };

/// Copies the regular file at `from` (links followed) to the path `to`, with its permission
/// bits and, with Times::Keep, its times. The data is written to a PendingFile and placed at
/// `to` once complete, so `to` never holds part of the file and no other entry of the folder is
/// touched. With Overwrite::Refuse an existing `to` fails with EEXIST, even one that appears
/// while copying; with Overwrite::Allow an existing file is replaced in one step. A copy that
/// fails leaves nothing behind (and an existing file at `to` untouched). A source that is no
/// regular file fails with EOPNOTSUPP without its data being read.
[[nodiscard]] Result<void, OsError> copy_file(const std::string& from, const std::string& to,
                                              Overwrite overwrite, Times times);

/// Renames `from` to `to`, across folders of one file system. With Overwrite::Refuse an
/// existing `to` fails with EEXIST, also one that appears between a check and the rename.
/// Another file system fails with EXDEV.
[[nodiscard]] Result<void, OsError> rename_path(const std::string& from, const std::string& to,
                                                Overwrite overwrite);

/// Whether opening a child folder may cross into another mount.
enum class Mounts { Cross, Stay };

/// An open folder of a tree being walked: copied, removed, scanned or searched. Its entries are
/// read in large batches into a buffer of its own.
class TreeDir {
public:
    /// Opens the folder at `path`. Links earlier in the path are followed; with Links::NoFollow
    /// a link in the last place fails (ELOOP or ENOTDIR).
    [[nodiscard]] static Result<TreeDir, OsError> open(const std::string& path,
                                                       Links links = Links::Follow);

    /// Opens the folder at the absolute `path` only where none of its components is a
    /// symbolic link (ELOOP, or ENOTDIR, where one is): a folder on it swapped for a link since
    /// the path was made is never followed.
    [[nodiscard]] static Result<TreeDir, OsError> open_without_links(const std::string& path);

    /// Creates the folder at `path`, with any missing parents, and opens it. With
    /// Overwrite::Refuse the last folder must be new (EEXIST otherwise); with Overwrite::Allow
    /// an existing folder is opened as it is.
    [[nodiscard]] static Result<TreeDir, OsError> make(const std::string& path,
                                                       Overwrite overwrite);

    TreeDir(TreeDir&& other) noexcept;
    TreeDir& operator=(TreeDir&& other) noexcept;
    TreeDir(const TreeDir&) = delete;
    TreeDir& operator=(const TreeDir&) = delete;
    ~TreeDir();

    /// The next entry's name ("." and ".." never); none at the end. A failing read is an error,
    /// never a silent end, so a copy cannot stop early and look complete.
    [[nodiscard]] Result<std::optional<std::string>, OsError> next();
    /// As next(), with the type the enumeration reports (Unknown where it does not say) and no
    /// copy: the name stays valid until the next read.
    [[nodiscard]] Result<std::optional<Dir::Item>, OsError> next_item();

    /// Metadata of the entry `name`, links not followed.
    [[nodiscard]] Result<FileInfo, OsError> info(std::string_view name) const;
    /// Metadata of the entry `name`, or of what it links to with Links::Follow.
    [[nodiscard]] Result<FileInfo, OsError> info(std::string_view name, Links links) const;
    /// Metadata of the folder itself.
    [[nodiscard]] Result<FileInfo, OsError> self_info() const;

    /// Opens the child folder `name`; a symbolic link there fails (ENOTDIR or ELOOP).
    [[nodiscard]] Result<TreeDir, OsError> open_child(std::string_view name) const;
    /// As open_child(name); with Mounts::Stay a folder that another file system or a bind mount
    /// is mounted on fails with EXDEV, unentered.
    [[nodiscard]] Result<TreeDir, OsError> open_child(std::string_view name, Mounts mounts) const;
    /// True when every folder on this folder's mount reports the mount's device, so a walk that
    /// stays on the mount stays on the device: ext2/3/4, XFS, tmpfs, F2FS, FAT and exFAT. False
    /// where folders may have devices of their own (btrfs subvolumes) or it cannot be told.
    [[nodiscard]] bool mount_keeps_one_device() const;
    /// Creates the child folder `name` and opens it; with Overwrite::Allow an existing folder
    /// is opened as it is, with Overwrite::Refuse it fails with EEXIST.
    [[nodiscard]] Result<TreeDir, OsError> make_child(std::string_view name,
                                                      Overwrite overwrite) const;

    /// Copies the regular file `name` of this folder to `to_name` in `to`, as copy_file does;
    /// a symbolic link there fails (ELOOP) instead of being followed.
    [[nodiscard]] Result<void, OsError> copy_file(std::string_view name, const TreeDir& to,
                                                  std::string_view to_name, Overwrite overwrite,
                                                  Times times) const;

    /// Makes `to_name` in `to` a symbolic link with the same target text as the link `name` of
    /// this folder, keeping its times. With Overwrite::Refuse an existing `to_name` fails with
    /// EEXIST; with Overwrite::Allow a file or link there is replaced in one step. An entry
    /// that is no link fails with EINVAL.
    [[nodiscard]] Result<void, OsError> copy_link(std::string_view name, const TreeDir& to,
                                                  std::string_view to_name,
                                                  Overwrite overwrite) const;

    /// Gives this folder the permission bits and times of `like`. Best effort: file systems
    /// that keep no modes (a FAT stick) must not fail a copy.
    void take_attributes_of(const TreeDir& like) const;

    /// Removes the entry `name`: an empty folder when `is_dir`, else a file, link or node.
    [[nodiscard]] Result<void, OsError> remove(std::string_view name, bool is_dir) const;

    /// Writes everything cached for the file system holding this folder to its device.
    [[nodiscard]] Result<void, OsError> flush_file_system() const;

private:
    explicit TreeDir(int fd) : m_fd(fd) {}

    int m_fd = -1;
    // What the last read of the entries gave: made on the first read.
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_filled = 0;
    std::size_t m_at = 0;
    bool m_ended = false;
};

} // namespace corvane::platform
