#pragma once

// The Linux mount table, parsed and filtered as pure functions so tests can feed it text.

#include "platform/volumes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::mounts {

/// One line of /proc/self/mountinfo, with the octal escapes ("\040") decoded.
struct MountRecord {
    std::string root;        ///< the mounted part of the source file system
    std::string mount_point; ///< where it is mounted
    std::string fs_type;     ///< e.g. "ext4", "fuse.sshfs"
    std::string source;      ///< e.g. "/dev/sda1", "server:/export"
    std::uint64_t id = 0;    ///< the mount's id, as statx reports it
    std::string device;      ///< the file system's device, "major:minor"
    /// Folders of other file systems that writes into this mount land in: an overlay's upper
    /// and work folders.
    std::vector<std::string> write_dirs;
};

/// Parses mountinfo text; malformed lines are skipped.
[[nodiscard]] std::vector<MountRecord> parse_mountinfo(std::string_view text);

/// True for a real file system a user would browse: not a pseudo file system and not mounted
/// in one of the system's own locations. "/" is always browsable.
[[nodiscard]] bool is_browsable(const MountRecord& m);

/// The kind of a mount; `removable_device` tells whether its block device is removable.
[[nodiscard]] VolumeKind kind_of(const MountRecord& m, bool removable_device);

/// True for a file system whose calls may wait for ever when its server or daemon goes away:
/// network shares, FUSE file systems, automounts.
[[nodiscard]] bool may_stop_answering(const MountRecord& m);

/// The browsable mounts in table order, "/" first; a mount point mounted over keeps only its
/// topmost mount.
[[nodiscard]] std::vector<MountRecord> browsable_mounts(std::vector<MountRecord> records);

/// The mount that holds the absolute, normalised `path` by its text: the last one mounted at the
/// longest mount point that is `path` or one of its parents.
[[nodiscard]] const MountRecord* holding(const std::vector<MountRecord>& records,
                                         std::string_view path);

/// Where `path`, lying below the mount point of `m`, is in the file system that `m` mounts.
[[nodiscard]] std::optional<std::string> path_in_file_system(const MountRecord& m,
                                                             std::string_view path);

/// The process's mount table as last read, read again when the kernel reports a change.
[[nodiscard]] std::shared_ptr<const std::vector<MountRecord>> current();

/// Decodes the "\xNN" escapes udev uses in /dev/disk/by-label names.
[[nodiscard]] std::string decode_udev_label(std::string_view name);

} // namespace corvane::platform::mounts
