#ifndef __linux__
#error "volumes_linux.cpp is the Linux implementation"
#endif

#include "core/unicode.hpp"
#include "platform/linux/mount_table.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace corvane::platform::mounts {

namespace {

// Kernel and virtual file systems: nothing a user browses as a drive.
constexpr std::string_view pseudo_types[] = {
    "proc",       "sysfs",    "devtmpfs",  "devpts",          "cgroup",      "cgroup2",
    "securityfs", "pstore",   "bpf",       "debugfs",         "tracefs",     "mqueue",
    "hugetlbfs",  "configfs", "fusectl",   "autofs",          "binfmt_misc", "efivarfs",
    "rpc_pipefs", "nsfs",     "selinuxfs", "squashfs",        "overlay",     "ramfs",
    "tmpfs",      "devfs",    "nfsd",      "fuse.gvfsd-fuse", "fuse.portal", "fuse.snapfuse",
    "fuse.lxcfs", "zram",     "none",
};

constexpr std::string_view network_types[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs"};

constexpr std::string_view system_points[] = {
    "/boot",    "/boot/efi", "/efi",       "/usr",  "/usr/local", "/var",
    "/var/log", "/var/tmp",  "/var/cache", "/tmp",  "/opt",       "/srv",
    "/root",    "/etc",      "/bin",       "/sbin", "/lib",
};

constexpr std::string_view system_prefixes[] = {
    "/proc/", "/sys/",     "/dev/",      "/run/", "/etc/",
    "/snap/", "/var/lib/", "/var/snap/", "/lib/", "/usr/",
};

template <std::size_t N> bool one_of(std::string_view s, const std::string_view (&set)[N]) {
    return std::find(std::begin(set), std::end(set), s) != std::end(set);
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool user_media(std::string_view point) {
    return starts_with(point, "/media/") || starts_with(point, "/run/media/");
}

// A hidden folder anywhere in the mount point ("/home/me/.cache/x") means "keep out".
bool in_hidden_folder(std::string_view point) {
    return point.find("/.") != std::string_view::npos;
}

std::string unescape_octal(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digit = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
            if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
                out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) |
                                                ((field[i + 2] - '0') << 3) |
                                                (field[i + 3] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> split_blanks(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string resolved(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (r == nullptr) {
        return {};
    }
    std::string out(r);
    std::free(r);
    return out;
}

// Block device of a mount ("/dev/sdb1") → whether its disk says it is removable.
bool removable_device(const std::string& source) {
    if (!starts_with(source, "/dev/")) {
        return false;
    }
    const std::string dev = resolved(source);
    if (dev.empty()) {
        return false;
    }
    const std::string name = dev.substr(dev.rfind('/') + 1);
    std::string sys = resolved("/sys/class/block/" + name);
    if (sys.empty()) {
        return false;
    }
    struct stat st {};
    if (::stat((sys + "/partition").c_str(), &st) == 0) {
        sys = sys.substr(0, sys.rfind('/'));
    }
    const std::string flag = read_all((sys + "/removable").c_str());
    return !flag.empty() && flag[0] == '1';
}

// Resolved device path → label, from the udev links.
std::map<std::string, std::string> labels_by_device() {
    std::map<std::string, std::string> out;
    DIR* d = ::opendir("/dev/disk/by-label");
    if (d == nullptr) {
        return out;
    }
    while (const struct dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        const std::string dev = resolved("/dev/disk/by-label/" + std::string(name));
        if (!dev.empty()) {
            out.emplace(dev, decode_udev_label(name));
        }
    }
    ::closedir(d);
    return out;
}

Volume describe(const MountRecord& m, const std::map<std::string, std::string>& labels) {
    Volume v;
    v.root = m.mount_point;
    v.kind = kind_of(m, removable_device(m.source));
    struct statvfs sv {};
    if (::statvfs(m.mount_point.c_str(), &sv) == 0) {
        v.free_bytes = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
        v.total_bytes = static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize;
    }
    if (starts_with(m.source, "/dev/")) {
        if (auto it = labels.find(resolved(m.source)); it != labels.end() && !it->second.empty()) {
            v.label = it->second;
        }
    }
    return v;
}

std::vector<MountRecord> current_mounts() {
    return browsable_mounts(parse_mountinfo(read_all("/proc/self/mountinfo")));
}

} // namespace

std::vector<MountRecord> parse_mountinfo(std::string_view text) {
    std::vector<MountRecord> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto fields = split_blanks(text.substr(pos, end - pos));
        pos = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super
        const auto sep = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 7 || sep == fields.end() || sep - fields.begin() < 6 ||
            fields.end() - sep < 3) {
            continue;
        }
        MountRecord m;
        m.root = unescape_octal(fields[3]);
        m.mount_point = unescape_octal(fields[4]);
        m.fs_type = unescape_octal(*(sep + 1));
        m.source = unescape_octal(*(sep + 2));
        out.push_back(std::move(m));
    }
    return out;
}

bool is_browsable(const MountRecord& m) {
    const std::string_view point = m.mount_point;
    if (point == "/") {
        return true;
    }
    if (point.empty() || point[0] != '/' || in_hidden_folder(point)) {
        return false;
    }
    if (one_of(m.fs_type, pseudo_types)) {
        // A RAM disk the user mounted among removable media is one they want to see.
        return (m.fs_type == "tmpfs" || m.fs_type == "ramfs") && user_media(point);
    }
    if (one_of(point, system_points)) {
        return false;
    }
    for (std::string_view prefix : system_prefixes) {
        if (starts_with(point, prefix) && !(prefix == "/run/" && user_media(point))) {
            return false;
        }
    }
    return true;
}

VolumeKind kind_of(const MountRecord& m, bool removable) {
    const std::string_view type = m.fs_type;
    if (one_of(type, network_types) || starts_with(type, "fuse.sshfs") || type == "9p" ||
        type == "davfs" || type == "fuse.rclone" || type == "afs") {
        return VolumeKind::Network;
    }
    if (type == "iso9660" || type == "udf" || starts_with(m.source, "/dev/sr")) {
        return VolumeKind::Cdrom;
    }
    if (type == "tmpfs" || type == "ramfs") {
        return VolumeKind::Ramdisk;
    }
    if (removable || user_media(m.mount_point)) {
        return VolumeKind::Removable;
    }
    return VolumeKind::Fixed;
}

std::vector<MountRecord> browsable_mounts(std::vector<MountRecord> records) {
    // A later line mounted over an earlier one at the same point hides it.
    std::vector<MountRecord> top;
    for (auto& m : records) {
        auto same = std::find_if(top.begin(), top.end(), [&](const MountRecord& t) {
            return t.mount_point == m.mount_point;
        });
        if (same != top.end()) {
            top.erase(same);
        }
        top.push_back(std::move(m));
    }
    std::vector<MountRecord> out;
    for (auto& m : top) {
        if (!is_browsable(m)) {
            continue;
        }
        if (m.mount_point == "/") {
            out.insert(out.begin(), std::move(m));
        } else {
            out.push_back(std::move(m));
        }
    }
    if (out.empty() || out.front().mount_point != "/") {
        out.insert(out.begin(), MountRecord{"/", "/", "", ""});
    }
    return out;
}

std::string decode_udev_label(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const int hi = unicode::hex_digit_value(name[i + 2]);
            const int lo = unicode::hex_digit_value(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

} // namespace corvane::platform::mounts

namespace corvane::platform {

std::vector<Volume> list_volumes() {
    const auto labels = mounts::labels_by_device();
    std::vector<Volume> out;
    for (const auto& m : mounts::current_mounts()) {
        // A bind-mounted file (a container's /etc/hosts) is no place to browse.
        struct stat st {};
        if (::stat(m.mount_point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        out.push_back(mounts::describe(m, labels));
    }
    return out;
}

std::optional<Volume> volume_at(const std::string& root) {
    for (const auto& m : mounts::current_mounts()) {
        if (m.mount_point == root) {
            return mounts::describe(m, mounts::labels_by_device());
        }
    }
    return std::nullopt;
}

} // namespace corvane::platform
