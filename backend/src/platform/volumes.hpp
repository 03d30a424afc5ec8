#pragma once

// Mounted volumes the user can browse: the root file system first, then every other real
// file system outside the system's own locations, with sizes and labels. And which file system
// holds a path, asked in a way that a mount whose server stopped answering cannot hold up.
//
// The mount table, the volumes' kinds and labels are read again only once the table changed.
// Sizes, and a path's file system, are asked on the runtime's blocking pool and waited for a
// short time: a mount that has not answered by then keeps the size last read (0 before any),
// and a path that has not answered has no file system. No second call goes to a mount or path
// whose earlier call has not returned.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

/// What kind of medium a volume lives on.
enum class VolumeKind { Fixed, Removable, Network, Cdrom, Ramdisk };

/// One mounted volume.
struct Volume {
    /// The mount point, e.g. "/" or "/media/me/USB".
    std::string root;
    /// The file system's label; none when it has none.
    std::optional<std::string> label;
    VolumeKind kind = VolumeKind::Fixed;
    /// Bytes free for the calling user; 0 when the query fails.
    std::uint64_t free_bytes = 0;
    /// Total bytes; 0 when the query fails.
    std::uint64_t total_bytes = 0;
};

/// The browsable volumes, "/" first; only "/" when the mount table cannot be read.
[[nodiscard]] std::vector<Volume> list_volumes();

/// The browsable volume mounted exactly at `root`; none when there is none.
[[nodiscard]] std::optional<Volume> volume_at(const std::string& root);

/// The device of the file system that holds each path, following links, as "major:minor" (two
/// paths on one file system have the same text); none for a path that is not absolute, cannot
/// be read, or does not answer in time.
[[nodiscard]] std::vector<std::optional<std::string>>
file_system_ids(const std::vector<std::string>& paths);

/// A folder as its file system knows it, whatever mount shows it: a bind mount of `/d/tree/sub`
/// at `/m` gives the same place for `/m` and `/d/tree/sub`.
struct FsPlace {
    std::string device; ///< the mounted file system's device, "major:minor"
    std::string path;   ///< the path from that file system's own root
    /// Folders of other file systems that writes here land in (an overlay's upper and work).
    std::vector<std::string> write_dirs;
};

/// The place of the existing canonical `path`; none when the mount table cannot tell.
[[nodiscard]] std::optional<FsPlace> place_in_file_system(const std::string& path);

} // namespace corvane::platform
