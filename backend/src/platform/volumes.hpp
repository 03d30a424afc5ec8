#pragma once

// Mounted volumes the user can browse: the root file system first, then every other real
// file system outside the system's own locations, with sizes and labels.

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

/// The browsable volumes, "/" first; empty when the mount table cannot be read.
[[nodiscard]] std::vector<Volume> list_volumes();

/// The browsable volume mounted exactly at `root`; none when there is none.
[[nodiscard]] std::optional<Volume> volume_at(const std::string& root);

} // namespace corvane::platform
