#ifndef __linux__
#error "volumes_linux.cpp is the Linux implementation"
#endif

#include "core/unicode.hpp"
#include "platform/files.hpp"
#include "platform/linux/mount_table.hpp"
#include "platform/mount_calls.hpp"
#include "platform/slow_calls.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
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

bool user_media(std::string_view point) {
    return point.starts_with("/media/") || point.starts_with("/run/media/");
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

// The upper and work folders among an overlay's options ("rw,lowerdir=..,upperdir=..,
// workdir=.."); the kernel escapes a "," or "=" inside a path as octal.
std::vector<std::string> overlay_write_dirs(std::string_view options) {
    std::vector<std::string> out;
    while (!options.empty()) {
        const std::size_t cut = std::min(options.find(','), options.size());
        const std::string_view option = options.substr(0, cut);
        for (std::string_view key : {"upperdir=", "workdir="}) {
            if (option.starts_with(key) && option.size() > key.size()) {
                out.push_back(unescape_octal(option.substr(key.size())));
            }
        }
        options.remove_prefix(std::min(cut + 1, options.size()));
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
    if (!source.starts_with("/dev/")) {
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

// What the mount table says of a mount; the sizes come later, from its probe.
Volume describe(const MountRecord& m, const std::map<std::string, std::string>& labels) {
    Volume v;
    v.root = m.mount_point;
    v.kind = kind_of(m, removable_device(m.source));
    if (m.source.starts_with("/dev/")) {
        if (auto it = labels.find(resolved(m.source)); it != labels.end() && !it->second.empty()) {
            v.label = it->second;
        }
    }
    return v;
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
        std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), m.id);
        m.device = std::string(fields[2]);
        m.root = unescape_octal(fields[3]);
        m.mount_point = unescape_octal(fields[4]);
        m.fs_type = unescape_octal(*(sep + 1));
        m.source = unescape_octal(*(sep + 2));
        if (m.fs_type == "overlay") {
            m.write_dirs = overlay_write_dirs(*(sep + 3));
        }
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
        if (point.starts_with(prefix) && !(prefix == "/run/" && user_media(point))) {
            return false;
        }
    }
    return true;
}

VolumeKind kind_of(const MountRecord& m, bool removable) {
    const std::string_view type = m.fs_type;
    if (one_of(type, network_types) || type.starts_with("fuse.sshfs") || type == "9p" ||
        type == "davfs" || type == "fuse.rclone" || type == "afs") {
        return VolumeKind::Network;
    }
    if (type == "iso9660" || type == "udf" || m.source.starts_with("/dev/sr")) {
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

bool may_stop_answering(const MountRecord& m) {
    constexpr std::string_view served[] = {"autofs", "ceph",  "glusterfs", "lustre", "virtiofs",
                                           "gfs2",   "ocfs2", "coda",      "ncpfs",  "davfs"};
    return kind_of(m, false) == VolumeKind::Network || m.fs_type.starts_with("fuse") ||
           one_of(m.fs_type, served);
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

const MountRecord* holding(const std::vector<MountRecord>& records, std::string_view path) {
    const MountRecord* best = nullptr;
    for (const auto& m : records) {
        const std::string_view point = m.mount_point;
        // The cheap tests first: this runs for every mount at every look.
        const bool holds =
            (point.size() == 1 && point[0] == '/') ||
            (path.size() >= point.size() &&
             (path.size() == point.size() || path[point.size()] == '/') && path.starts_with(point));
        // A later line at the same point was mounted over the earlier one.
        if (holds && (best == nullptr || point.size() >= best->mount_point.size())) {
            best = &m;
        }
    }
    return best;
}

std::optional<std::string> path_in_file_system(const MountRecord& m, std::string_view path) {
    const std::string_view point = m.mount_point;
    std::string_view rest;
    if (point == "/") {
        rest = path;
    } else if (path == point) {
        rest = {};
    } else if (path.starts_with(point) && path.size() > point.size() && path[point.size()] == '/') {
        rest = path.substr(point.size());
    } else {
        return std::nullopt;
    }
    if (rest == "/") {
        rest = {};
    }
    if (m.root == "/" || m.root.empty()) {
        return rest.empty() ? std::string("/") : std::string(rest);
    }
    return m.root + std::string(rest);
}

} // namespace corvane::platform::mounts

namespace corvane::platform {

namespace {

using namespace std::chrono_literals;

// How long a caller waits for sizes or a path's file system before it answers without them.
constexpr auto answer_wait = 50ms;

// A browsable mount and what its probes have learned, shared with a probe still running.
struct Drive {
    mounts::MountRecord mount;
    Volume volume;         ///< sizes as last read; guarded by probe_mutex
    bool is_folder = true; ///< false once a probe saw a file (a bind-mounted file); same guard
};

std::mutex probe_mutex;

// A size probe waits on the drive's mount: one that hangs marks the mount as not answering.
std::string size_key(const Drive& d) {
    return mount_key(d.mount.id);
}

void probe(Drive& d) {
    struct stat st {};
    const bool folder = ::stat(d.mount.mount_point.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    struct statvfs sv {};
    const bool sized = folder && ::statvfs(d.mount.mount_point.c_str(), &sv) == 0;
    const std::lock_guard lock(probe_mutex);
    d.is_folder = folder;
    if (sized) {
        d.volume.free_bytes = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
        d.volume.total_bytes = static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize;
    }
}

std::string read_from_start(int fd) {
    std::string out;
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return out;
    }
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return out;
        }
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// The mount table as last read, with the browsable drives described. Read again only when the
// kernel reports a change of the table (the open file polls with POLLPRI) and its text differs.
class MountCache {
public:
    struct Snapshot {
        std::vector<mounts::MountRecord> all;
        std::vector<std::shared_ptr<Drive>> drives;
    };

    std::shared_ptr<const Snapshot> now() {
        const std::lock_guard lock(m_mutex);
        refresh();
        return m_snapshot;
    }

private:
    bool changed() {
        if (m_fd < 0) {
            m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            return true;
        }
        pollfd p{m_fd, POLLPRI, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
    }

    void refresh() {
        if (!changed() && m_read) {
            return;
        }
        std::string text = m_fd >= 0 ? read_from_start(m_fd) : std::string();
        if (m_read && text == m_text) {
            return;
        }
        m_read = true;
        m_text = std::move(text);
        auto all = mounts::parse_mountinfo(m_text);
        // A mount still there keeps its drive, and with it its last sizes and a probe running.
        std::vector<std::shared_ptr<Drive>> drives;
        const auto labels = mounts::labels_by_device();
        const auto& kept_drives = m_snapshot->drives;
        for (auto& m : mounts::browsable_mounts(all)) {
            auto kept = std::find_if(kept_drives.begin(), kept_drives.end(), [&](const auto& d) {
                return d->mount.id == m.id && d->mount.mount_point == m.mount_point &&
                       d->mount.device == m.device;
            });
            if (kept != kept_drives.end()) {
                drives.push_back(*kept);
                continue;
            }
            auto d = std::make_shared<Drive>();
            d->volume = mounts::describe(m, labels);
            d->mount = std::move(m);
            drives.push_back(std::move(d));
        }
        m_snapshot = std::make_shared<const Snapshot>(Snapshot{std::move(all), std::move(drives)});
    }

    std::mutex m_mutex;
    int m_fd = -1;
    bool m_read = false;
    std::string m_text;
    std::shared_ptr<const Snapshot> m_snapshot = std::make_shared<const Snapshot>();
};

MountCache& mount_cache() {
    static MountCache& cache = *new MountCache();
    return cache;
}

// Asks each drive's sizes, waits a little, and answers what is known then.
std::vector<Volume> sized(const std::vector<std::shared_ptr<Drive>>& drives) {
    {
        // Local disks first: a network drive that is slow to answer delays only its kind.
        std::vector<std::shared_ptr<Drive>> order;
        for (const bool network : {false, true}) {
            for (const auto& d : drives) {
                if ((d->volume.kind == VolumeKind::Network) == network) {
                    order.push_back(d);
                }
            }
        }
        std::vector<std::string> keys;
        keys.reserve(order.size());
        for (const auto& d : order) {
            keys.push_back(size_key(*d));
        }
        // A drive whose last probe has not returned keeps its last sizes.
        SlowCalls::Group group(SlowCalls::Need::glance);
        (void)slow_calls().start(group, std::move(keys),
                                 [order = std::move(order)](std::size_t i) { probe(*order[i]); });
        group.wait_until(SlowCalls::Clock::now() + answer_wait);
    }
    std::vector<Volume> out;
    const std::lock_guard lock(probe_mutex);
    for (const auto& d : drives) {
        if (d->is_folder) {
            out.push_back(d->volume);
        }
    }
    return out;
}

std::string device_text(std::uint64_t device) {
    return std::to_string(device >> 32) + ":" + std::to_string(device & 0xffffffffU);
}

} // namespace

std::shared_ptr<const std::vector<mounts::MountRecord>> mounts::current() {
    auto snapshot = mount_cache().now();
    return {snapshot, &snapshot->all};
}

std::vector<Volume> list_volumes() {
    return sized(mount_cache().now()->drives);
}

std::optional<Volume> volume_at(const std::string& root) {
    for (const auto& d : mount_cache().now()->drives) {
        if (d->mount.mount_point == root) {
            auto one = sized({d});
            if (one.empty()) {
                return std::nullopt;
            }
            return one.front();
        }
    }
    return std::nullopt;
}

std::vector<std::optional<std::string>> file_system_ids(const std::vector<std::string>& paths) {
    struct Answers {
        std::mutex mutex;
        std::vector<std::optional<std::string>> ids;
    };
    auto answers = std::make_shared<Answers>();
    answers->ids.resize(paths.size());
    // A text no system call takes is not copied, let alone asked about. The rest are asked by
    // the mount their text lies on; a link into a mount that does not answer holds up only its
    // own answer, and the paths asked after it on the same thread are asked again.
    std::vector<std::size_t> asked;
    auto asked_paths = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& text = paths[i];
        if (text.size() >= path_limit || text.find('\0') != std::string::npos ||
            !is_absolute(text)) {
            continue;
        }
        asked.push_back(i);
        asked_paths->push_back(text);
        texts.emplace_back(unicode::trim(text));
    }
    auto at = std::make_shared<const std::vector<std::size_t>>(std::move(asked));
    // Rounds of a short wait each: the second asks what a fresh mount that does not answer
    // kept from beginning in the first.
    detail::ask_by_mount(texts, answer_wait, SlowCalls::Clock::now() + 3 * answer_wait,
                         SlowCalls::Need::glance, [answers, at, asked_paths](std::size_t k) {
                             auto local = local_path((*asked_paths)[k]);
                             auto path = local
                                             ? real_path(*local)
                                             : Result<std::string, OsError>(fail(OsError{EINVAL}));
                             if (!path || !reach(*path)) {
                                 return true;
                             }
                             auto info = file_info(*path, Links::Follow);
                             const std::lock_guard lock(answers->mutex);
                             if (info) {
                                 answers->ids[(*at)[k]] = device_text(info->device);
                             }
                             return true;
                         });
    const std::lock_guard lock(answers->mutex);
    return answers->ids;
}

std::optional<FsPlace> place_in_file_system(const std::string& path) {
    if (!reach(path)) {
        return std::nullopt;
    }
    auto info = file_info(path, Links::Follow);
    if (!info) {
        return std::nullopt;
    }
    const auto table = mount_cache().now();
    const mounts::MountRecord* mount = nullptr;
    if (info->mount_id != 0) {
        auto it = std::find_if(table->all.begin(), table->all.end(),
                               [&](const auto& m) { return m.id == info->mount_id; });
        mount = it != table->all.end() ? &*it : nullptr;
    } else {
        mount = mounts::holding(table->all, path);
    }
    if (mount == nullptr || mount->device.empty()) {
        return std::nullopt;
    }
    auto inside = mounts::path_in_file_system(*mount, path);
    if (!inside) {
        return std::nullopt;
    }
    return FsPlace{mount->device, std::move(*inside), mount->write_dirs};
}

} // namespace corvane::platform
