#ifndef __linux__
#error "copy_linux.cpp is the Linux implementation"
#endif

#include "platform/copy.hpp"
#include "platform/file_io.hpp"
#include "platform/linux/rename_at.hpp"
#include "platform/linux/statx_info.hpp"
#include "platform/mount_calls.hpp"
#include "platform/pending_file.hpp"
#include "platform/slow_calls.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane::platform {

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
// Only the permission bits travel: set-user-ID and set-group-ID would otherwise be granted on
// a file now owned by whoever copied it.
constexpr mode_t kept_mode_bits = 0777;

Result<void, OsError> errno_fail() {
    return fail(OsError{errno});
}

// A copy made for a caller that stopped waiting (its mount stopped answering) stops at its
// next block: its answer was sent, and the file must not appear complete afterwards.
Result<void, OsError> still_wanted() {
    if (!SlowCalls::going_on()) {
        return fail(OsError{ECANCELED});
    }
    return {};
}

// Reads and writes the rest of `in` into `out`.
Result<void, OsError> copy_by_reading(int in, int out) {
    thread_local std::vector<char> buffer(std::size_t{1} << 17);
    for (;;) {
        if (auto wanted = still_wanted(); !wanted) {
            return wanted;
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno_fail();
        }
        if (got == 0) {
            return {};
        }
        if (auto put =
                write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            !put) {
            return put;
        }
        SlowCalls::step();
    }
}

// Errors of copy_file_range that mean "not between these two files", not "the copy failed".
bool kernel_copy_unavailable(int err) {
    return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL || err == EBADF ||
           err == ETXTBSY || err == EPERM;
}

// Copies the data of `in` (of `size` bytes as it was opened) to `out`.
Result<void, OsError> copy_data(int in, int out, std::uint64_t size) {
    std::uint64_t copied = 0;
    // Blocks grow to 64 MiB while each takes under a quarter second (few calls on a fast disk)
    // and shrink while one takes over a second: each block is a step of the copy, and a copy
    // from a slow disk keeps making steps, so it is never taken for one that stopped.
    constexpr std::uint64_t largest = std::uint64_t{1} << 26;
    constexpr std::uint64_t smallest = std::uint64_t{1} << 17;
    std::uint64_t block = std::uint64_t{1} << 20;
    while (copied < size) {
        if (auto wanted = still_wanted(); !wanted) {
            return wanted;
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, block));
        const auto began = std::chrono::steady_clock::now();
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
        const auto took = std::chrono::steady_clock::now() - began;
        SlowCalls::step();
        if (took < std::chrono::milliseconds(250)) {
            block = std::min(block * 2, largest);
        } else if (took > std::chrono::seconds(1)) {
            block = std::max(block / 2, smallest);
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (copied == 0 && kernel_copy_unavailable(errno)) {
                break; // both offsets are still 0: the reads below start from the beginning
            }
            return errno_fail();
        }
        if (n == 0) {
            break; // shrank while copying, or a file system that reports no size
        }
        copied += static_cast<std::uint64_t>(n);
    }
    // Whatever is left (all of it after a fallback, usually nothing) is read to the end, so a
    // file that grew or reports a wrong size is still copied whole.
    return copy_by_reading(in, out);
}

// The paths a copy's calls wait on, where known: each call notes the mount it waits on first.
struct Ends {
    const std::string* from = nullptr;
    const std::string* to = nullptr;
};

// Notes that the copy now waits on `path`'s mount; false when it does not answer.
bool waits_on(const std::string* path) {
    return path == nullptr || reach(*path);
}

Result<void, OsError> copy_at(int src_dirfd, const std::string& src_name, bool follow,
                              int dst_dirfd, const std::string& dst_name, Overwrite overwrite,
                              Times times, Ends ends = {}) {
    // Non-blocking: a FIFO put in the file's place since it was looked at must not hang the
    // copy; it is then refused below, unread.
    const int in_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
    Fd in(::openat(src_dirfd, src_name.c_str(), in_flags));
    if (in.get() < 0) {
        return errno_fail();
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) {
        return errno_fail();
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(OsError{EISDIR});
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(OsError{EOPNOTSUPP});
    }
    ::fcntl(in.get(), F_SETFL, O_RDONLY);

    // The final name only ever holds the whole file: the data goes to a file of our own first,
    // 0600 until the data is in (the copy is nobody else's to read half-made).
    if (!waits_on(ends.to)) {
        return fail(OsError{ETIMEDOUT});
    }
    auto pending = pending_file_at(dst_dirfd, dst_name, 0600);
    if (!pending) {
        return fail(pending.error());
    }
    // Reads wait longest where a mount stops answering: the data's steps are the source's.
    if (!waits_on(ends.from)) {
        return fail(OsError{ETIMEDOUT});
    }
    if (auto data = copy_data(in.get(), pending->fd(), static_cast<std::uint64_t>(st.st_size));
        !data) {
        return data;
    }
    // A file of a tree copied shorter than it was when opened (cut while read, or a file system
    // whose data ends early) is no copy of it: a folder's move must never remove its source for
    // it. (A single file's move compares the sizes itself, and names them.)
    struct stat written {};
    if (ends.from == nullptr && ::fstat(pending->fd(), &written) == 0 &&
        written.st_size < st.st_size) {
        return fail(OsError{EIO});
    }
    // Modes and times are kept where the target file system can hold them.
    (void)::fchmod(pending->fd(), st.st_mode & kept_mode_bits);
    if (times == Times::Keep) {
        const std::array<struct timespec, 2> stamps{st.st_atim, st.st_mtim};
        (void)::futimens(pending->fd(), stamps.data());
    }
    // The file gets its final name only while its caller still waits: a copy answered
    // "timeout" leaves no file behind that looks whole.
    const SlowCalls::Step step;
    if (!step) {
        return fail(OsError{ECANCELED});
    }
    if (!waits_on(ends.to)) {
        return fail(OsError{ETIMEDOUT});
    }
    auto placed = pending->place(overwrite);
    SlowCalls::step();
    return placed;
}

// The folder part and the last name of a path ("/a/b" gives "/a" and "b").
std::pair<std::string, std::string> split_path(const std::string& path) {
    const auto cut = path.rfind('/');
    if (cut == std::string::npos) {
        return {".", path};
    }
    return {cut == 0 ? "/" : path.substr(0, cut), path.substr(cut + 1)};
}

// Makes every missing folder of `path` but the last.
Result<void, OsError> make_parents(const std::string& path) {
    const auto [parent, last] = split_path(path);
    if (parent == "/" || parent == ".") {
        return {};
    }
    struct stat st {};
    if (::stat(parent.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? Result<void, OsError>{} : fail(OsError{ENOTDIR});
    }
    if (errno != ENOENT) {
        return errno_fail();
    }
    if (auto up = make_parents(parent); !up) {
        return up;
    }
    if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) {
        return errno_fail();
    }
    return {};
}

} // namespace

Result<void, OsError> copy_file(const std::string& from, const std::string& to, Overwrite overwrite,
                                Times times) {
    const auto [folder, name] = split_path(to);
    if (name.empty()) {
        return fail(OsError{EISDIR});
    }
    // O_PATH: a folder the user may write to but not list still takes the file.
    Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return errno_fail();
    }
    return copy_at(AT_FDCWD, from, true, dir.get(), name, overwrite, times, Ends{&from, &to});
}

Result<void, OsError> rename_path(const std::string& from, const std::string& to,
                                  Overwrite overwrite) {
    return detail::rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), overwrite);
}

// Entries are read straight from the kernel, as many as fit in one buffer per call: a
// directory stream of the C library would cost three more calls for every folder opened.
constexpr std::size_t entry_bytes = 32768;

// Whether the kernel opens a child while refusing to cross a mount (openat2): false once it, or
// a sandbox's filter, refused the call.
std::atomic<bool> openat2_works{true};

// The entry buffers of folders read to their end on this thread, kept for the next folders
// read here: a fresh buffer for each folder costs the allocator fresh pages, and often a trip to
// the kernel, every time.
class SpareBuffers {
public:
    std::unique_ptr<char[]> take() {
        if (m_spare.empty()) {
            return std::make_unique_for_overwrite<char[]>(entry_bytes);
        }
        auto bytes = std::move(m_spare.back());
        m_spare.pop_back();
        return bytes;
    }
    void give(std::unique_ptr<char[]> bytes) {
        if (bytes && m_spare.size() < kept) {
            m_spare.push_back(std::move(bytes));
        }
    }

private:
    static constexpr std::size_t kept = 4;
    std::vector<std::unique_ptr<char[]>> m_spare;
};

SpareBuffers& spare_buffers() {
    thread_local SpareBuffers spare;
    return spare;
}

Result<TreeDir, OsError> TreeDir::open(const std::string& path, Links links) {
    const int fd = ::open(path.c_str(), dir_flags | (links == Links::NoFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        return fail(OsError{errno});
    }
    return TreeDir(fd);
}

Result<TreeDir, OsError> TreeDir::open_without_links(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return fail(OsError{EINVAL});
    }
    if (openat2_works.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = dir_flags | O_NOFOLLOW;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            return TreeDir(static_cast<int>(fd));
        }
        if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) {
            return fail(OsError{errno});
        }
        openat2_works.store(false, std::memory_order_relaxed);
    }
    // Without openat2: one component after the other, each refusing a link.
    auto at = open("/");
    for (std::size_t i = 1; at && i < path.size();) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        if (end > i) {
            at = at->open_child(std::string_view(path).substr(i, end - i));
        }
        i = end + 1;
    }
    return at;
}

Result<TreeDir, OsError> TreeDir::make(const std::string& path, Overwrite overwrite) {
    if (auto parents = make_parents(path); !parents) {
        return fail(parents.error());
    }
    if (::mkdir(path.c_str(), 0777) != 0 && (errno != EEXIST || overwrite == Overwrite::Refuse)) {
        return fail(OsError{errno});
    }
    const int fd = ::open(path.c_str(), dir_flags | O_NOFOLLOW);
    if (fd < 0) {
        return fail(OsError{errno});
    }
    return TreeDir(fd);
}

TreeDir::TreeDir(TreeDir&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_bytes(std::move(other.m_bytes)),
      m_filled(other.m_filled), m_at(other.m_at), m_ended(other.m_ended) {}

TreeDir& TreeDir::operator=(TreeDir&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        spare_buffers().give(std::move(m_bytes));
        m_fd = std::exchange(other.m_fd, -1);
        m_bytes = std::move(other.m_bytes);
        m_filled = other.m_filled;
        m_at = other.m_at;
        m_ended = other.m_ended;
    }
    return *this;
}

TreeDir::~TreeDir() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    spare_buffers().give(std::move(m_bytes));
}

Result<std::optional<Dir::Item>, OsError> TreeDir::next_item() {
    for (;;) {
        while (m_at < m_filled) {
            const auto* d = reinterpret_cast<const struct dirent64*>(m_bytes.get() + m_at);
            m_at += d->d_reclen;
            const std::string_view name(d->d_name);
            if (name != "." && name != "..") {
                return std::optional<Dir::Item>{Dir::Item{name, detail::type_of_dirent(d->d_type)}};
            }
        }
        if (m_ended) {
            // A folder kept open for its children's sake holds no buffer meanwhile.
            spare_buffers().give(std::move(m_bytes));
            return std::optional<Dir::Item>{};
        }
        if (!m_bytes) {
            m_bytes = spare_buffers().take();
        }
        const ssize_t n = ::getdents64(m_fd, m_bytes.get(), entry_bytes);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(OsError{errno});
        }
        m_filled = static_cast<std::size_t>(n);
        m_at = 0;
        m_ended = n == 0;
        SlowCalls::step();
    }
}

Result<std::optional<std::string>, OsError> TreeDir::next() {
    auto item = next_item();
    if (!item) {
        return fail(item.error());
    }
    if (!*item) {
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{std::string((*item)->name)};
}

Result<FileInfo, OsError> TreeDir::info(std::string_view name) const {
    return info(name, Links::NoFollow);
}

Result<FileInfo, OsError> TreeDir::info(std::string_view name, Links links) const {
    const std::string owned(name);
    return detail::statx_at(m_fd, owned.c_str(),
                            links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0);
}

Result<FileInfo, OsError> TreeDir::self_info() const {
    return detail::statx_at(m_fd, "", AT_EMPTY_PATH);
}

Result<TreeDir, OsError> TreeDir::open_child(std::string_view name) const {
    const std::string owned(name);
    const int fd = ::openat(m_fd, owned.c_str(), dir_flags | O_NOFOLLOW);
    if (fd < 0) {
        return fail(OsError{errno});
    }
    return TreeDir(fd);
}

Result<TreeDir, OsError> TreeDir::open_child(std::string_view name, Mounts mounts) const {
    if (mounts == Mounts::Cross) {
        return open_child(name);
    }
    const std::string owned(name);
    if (openat2_works.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = dir_flags | O_NOFOLLOW;
        how.resolve = RESOLVE_NO_XDEV;
        const long fd = ::syscall(SYS_openat2, m_fd, owned.c_str(), &how, sizeof how);
        if (fd >= 0) {
            return TreeDir(static_cast<int>(fd));
        }
        // An older kernel, or a sandbox that filters the call: the mount is told below.
        if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) {
            return fail(OsError{errno});
        }
        openat2_works.store(false, std::memory_order_relaxed);
    }
    auto child = open_child(name);
    if (!child) {
        return child;
    }
    auto self = child->self_info();
    if (!self) {
        return fail(self.error());
    }
    if (self->mount_root) {
        return fail(OsError{EXDEV});
    }
    return child;
}

bool TreeDir::mount_keeps_one_device() const {
    struct statfs st {};
    if (::fstatfs(m_fd, &st) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

Result<TreeDir, OsError> TreeDir::make_child(std::string_view name, Overwrite overwrite) const {
    const std::string owned(name);
    {
        const SlowCalls::Step step;
        if (!step) {
            return fail(OsError{ECANCELED});
        }
        if (::mkdirat(m_fd, owned.c_str(), 0777) != 0 &&
            (errno != EEXIST || overwrite == Overwrite::Refuse)) {
            return fail(OsError{errno});
        }
    }
    SlowCalls::step();
    return open_child(name);
}

Result<void, OsError> TreeDir::copy_file(std::string_view name, const TreeDir& to,
                                         std::string_view to_name, Overwrite overwrite,
                                         Times times) const {
    return copy_at(m_fd, std::string(name), false, to.m_fd, std::string(to_name), overwrite, times);
}

Result<void, OsError> TreeDir::copy_link(std::string_view name, const TreeDir& to,
                                         std::string_view to_name, Overwrite overwrite) const {
    const std::string from(name);
    const std::string dest(to_name);
    struct stat st {};
    if (::fstatat(m_fd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno_fail();
    }
    if (!S_ISLNK(st.st_mode)) {
        return fail(OsError{EINVAL});
    }
    // The size lstat reports may be wrong (some file systems say 0): grow until it fits.
    std::vector<char> text(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 255) + 1);
    ssize_t len = 0;
    for (;;) {
        len = ::readlinkat(m_fd, from.c_str(), text.data(), text.size());
        if (len < 0) {
            return errno_fail();
        }
        if (static_cast<std::size_t>(len) < text.size()) {
            break;
        }
        text.resize(text.size() * 2);
    }
    text[static_cast<std::size_t>(len)] = '\0';

    const SlowCalls::Step step;
    if (!step) {
        return fail(OsError{ECANCELED});
    }
    SlowCalls::step();
    std::string made = dest;
    if (overwrite == Overwrite::Refuse) {
        if (::symlinkat(text.data(), to.m_fd, dest.c_str()) != 0) {
            return errno_fail();
        }
    } else {
        // Made under a fresh name and renamed over the old entry, so it is replaced in one step.
        for (int attempt = 1;; ++attempt) {
            auto fresh = fresh_temp_name(dest);
            if (!fresh) {
                return fail(fresh.error());
            }
            made = std::move(*fresh);
            if (::symlinkat(text.data(), to.m_fd, made.c_str()) == 0) {
                break;
            }
            if (errno != EEXIST || attempt == 16) {
                return errno_fail();
            }
        }
    }
    const std::array<struct timespec, 2> stamps{st.st_atim, st.st_mtim};
    (void)::utimensat(to.m_fd, made.c_str(), stamps.data(), AT_SYMLINK_NOFOLLOW);
    if (made != dest && ::renameat(to.m_fd, made.c_str(), to.m_fd, dest.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(to.m_fd, made.c_str(), 0);
        return fail(OsError{err});
    }
    return {};
}

void TreeDir::take_attributes_of(const TreeDir& like) const {
    struct stat st {};
    if (::fstat(like.m_fd, &st) != 0) {
        return;
    }
    (void)::fchmod(m_fd, st.st_mode & kept_mode_bits);
    const std::array<struct timespec, 2> stamps{st.st_atim, st.st_mtim};
    (void)::futimens(m_fd, stamps.data());
}

Result<void, OsError> TreeDir::remove(std::string_view name, bool is_dir) const {
    const std::string owned(name);
    if (::unlinkat(m_fd, owned.c_str(), is_dir ? AT_REMOVEDIR : 0) != 0) {
        return errno_fail();
    }
    SlowCalls::step();
    return {};
}

Result<void, OsError> TreeDir::flush_file_system() const {
    if (::syncfs(m_fd) != 0) {
        return errno_fail();
    }
    return {};
}

} // namespace corvane::platform
