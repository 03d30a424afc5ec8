/*
 * Turns path text into real paths and describes, lists, renames and reads files on Linux. Text
 * from outside passes through local_path, and names shown with replacement characters are matched
 * to raw entries by listing their folder. real_path walks an absolute path step by step and asks
 * whether each step can be reached before touching it, so a dead mount gives an error and not a
 * hang. File details come from one statx helper, used both by path and through an open Dir. Dir
 * owns its stream and reports steps to SlowCalls while it lists.
 */
#ifndef __linux__
#error "files_linux.cpp is the Linux implementation"
#endif

#include "platform/files.hpp"

#include "core/unicode.hpp"
#include "platform/linux/rename_at.hpp"
#include "platform/linux/statx_info.hpp"
#include "platform/mount_calls.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

// This is only a request: a file system may leave out the birth time or mount id, so those are
// checked in the result's mask.
constexpr unsigned info_mask =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO | STATX_MNT_ID;

// Times before 1970 become 0. For later ones the nanoseconds are cut, not rounded: 5 s and
// 250999999 ns give 5250.
std::int64_t to_ms(const struct statx_timestamp& t) {
    if (t.tv_sec < 0) {
        return 0;
    }
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

FileType type_of_mode(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return FileType::Regular;
    case S_IFDIR:
        return FileType::Directory;
    case S_IFLNK:
        return FileType::Symlink;
    case S_IFIFO:
        return FileType::Fifo;
    case S_IFSOCK:
        return FileType::Socket;
    case S_IFCHR:
        return FileType::CharDevice;
    case S_IFBLK:
        return FileType::BlockDevice;
    default:
        return FileType::Unknown;
    }
}

DIR* as_dir(void* p) {
    return static_cast<DIR*>(p);
}

// Only path parts holding this mark need a folder listing; others are taken as they are.
constexpr std::string_view replacement_char = "\xEF\xBF\xBD";

// The raw name of the one entry of `folder` that the page was shown as `shown`.
Result<std::string, FsError> shown_entry(const std::string& folder, std::string_view shown) {
    auto d = Dir::open(folder);
    if (!d) {
        return std::string(shown); // the action then fails on its own terms
    }
    unicode::ShownName match(shown);
    // The listing goes on after a first match, because a second entry shown the same way must be
    // refused; choosing one could act on the wrong file.
    while (auto item = d->next()) {
        match.offer(item->name);
        if (match.ambiguous()) {
            return fail(FsError::io(match.ambiguous_text()));
        }
    }
    // With no match the shown text itself is used, so the later action reports the missing file.
    return match.found().value_or(std::string(shown));
}

} // namespace

namespace detail {

FileType type_of_dirent(unsigned char d_type) {
    switch (d_type) {
    case DT_REG:
        return FileType::Regular;
    case DT_DIR:
        return FileType::Directory;
    case DT_LNK:
        return FileType::Symlink;
    case DT_FIFO:
        return FileType::Fifo;
    case DT_SOCK:
        return FileType::Socket;
    case DT_CHR:
        return FileType::CharDevice;
    case DT_BLK:
        return FileType::BlockDevice;
    // Some file systems give no type in a listing, so Unknown here does not mean an odd file; file
    // details are needed to tell.
    default:
        return FileType::Unknown;
    }
}

// A relative name is looked up from `dirfd`, or from the current folder with AT_FDCWD. The flags
// decide whether a last link is followed.
Result<FileInfo, OsError> statx_at(int dirfd, const char* name, int flags) {
    struct statx sx {};
    if (::statx(dirfd, name, flags | AT_NO_AUTOMOUNT, info_mask, &sx) != 0) {
        return fail(OsError{errno});
    }
    FileInfo info;
    info.type = type_of_mode(sx.stx_mode);
    info.size = sx.stx_size;
    info.mtime_ms = to_ms(sx.stx_mtime);
    // 0 stands for a creation time the file system did not give.
    info.created_ms = (sx.stx_mask & STATX_BTIME) != 0 ? to_ms(sx.stx_btime) : 0;
    info.owner_writable = (sx.stx_mode & S_IWUSR) != 0;
    // The first mask says whether the kernel knows this attribute at all. Without it, a clear bit
    // would prove nothing, and mount_root stays false in both cases.
    info.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                      (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Major and minor numbers are packed into one value so that devices compare as a whole: 8 and
    // 1 give 34359738369.
    info.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    info.inode = sx.stx_ino;
    info.mount_id = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
    return info;
}

} // namespace detail

bool is_absolute(std::string_view text) {
    return unicode::trim(text).starts_with('/');
}

Result<std::string, FsError> local_path(std::string_view text) {
    // Refused before even trimming, which reads the whole text.
    if (text.size() >= path_limit) {
        return fail(FsError(FsError::Kind::NameTooLong));
    }
    const std::string_view trimmed = unicode::trim(text);
    // A NUL would end the path early in the system calls, which would then act on a shorter path
    // than the text shows.
    if (text.find('\0') != std::string_view::npos) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    // Only a text that trimming would change needs the look: is it a name as given? The look
    // resolves the text's links itself, so a mount that does not answer is never asked.
    if (text.size() != trimmed.size() && text.starts_with('/')) {
        // For "/data/notes " the folder is "/data" and the entry "notes ". If that entry exists,
        // the trailing space is part of its name and the text is kept.
        const auto cut = text.find_last_of('/');
        const std::string folder(cut == 0 ? std::string_view("/") : text.substr(0, cut));
        if (auto real = real_path(folder)) {
            std::string entry = *real + (real->ends_with('/') ? "" : "/");
            entry += text.substr(cut + 1);
            // reach comes first because looking at the entry could wait on its mount. The link
            // itself is looked at, so a broken link still counts as an existing name.
            if (reach(entry) && file_info(entry, Links::NoFollow)) {
                return std::string(text);
            }
        }
    }
    // Relative text is refused, also when it is empty or only blanks.
    if (!trimmed.starts_with('/')) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    return std::string(trimmed);
}

Result<std::string, FsError> resolve_shown(std::string_view path) {
    return resolve_shown_in({}, path);
}

Result<std::string, FsError> resolve_shown_in(std::string_view folder, std::string_view path) {
    if (path.find(replacement_char) == std::string_view::npos) {
        return std::string(path);
    }
    std::string out;
    std::size_t i = 0;
    // The bound includes the size so that the empty part after a last slash ends the walk
    // normally: "a/" gives the parts "a" and "", and comes out unchanged.
    while (i <= path.size()) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, end - i);
        if (part.find(replacement_char) != std::string_view::npos) {
            // `out` already holds the raw names of the earlier parts, so the folder listed is the
            // real one even when several parts were shown with replacements.
            std::string parent = out.empty() ? std::string(".") : out;
            if (!folder.empty()) {
                parent = std::string(folder);
                if (!parent.ends_with('/')) {
                    parent += '/';
                }
                parent += out;
            }
            auto raw = shown_entry(parent, part);
            if (!raw) {
                return fail(raw.error());
            }
            out += *raw;
        } else {
            out += part;
        }
        // A slash is added only where the path had one, which keeps double and trailing slashes as
        // given.
        if (end < path.size()) {
            out += '/';
        }
        i = end + 1;
    }
    return out;
}

namespace {

// The steps realpath(3) takes from `done` (resolved, without a trailing "/"; empty for the
// root) through `rest`, each checked against the mount it would wait on.
Result<std::string, OsError> resolve_from(std::string done, std::string rest) {
    // One look at the mount table for every step.
    const OneTable table;
    constexpr int link_limit = 40;
    // Counted over the whole walk, not for each part, so links that lead to each other end with
    // ELOOP at the 41st.
    int links = 0;
    std::size_t at = 0;
    std::array<char, path_limit> target{};
    while (at < rest.size()) {
        while (at < rest.size() && rest[at] == '/') {
            ++at;
        }
        if (at == rest.size()) {
            break;
        }
        const std::size_t end = std::min(rest.find('/', at), rest.size());
        const std::string_view part = std::string_view(rest).substr(at, end - at);
        at = end;
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // `done` holds no links, so cutting its last part really is the parent: "/a/b" becomes
            // "/a", "/a" becomes empty, and the root stays the root.
            done.resize(done.empty() ? 0 : done.rfind('/'));
            continue;
        }
        const std::size_t before = done.size();
        done += '/';
        done += part;
        if (done.size() >= path_limit) {
            return fail(OsError{ENAMETOOLONG});
        }
        // This must come before lstat, which could wait on a mount that does not answer.
        if (!reach(done)) {
            return fail(OsError{ETIMEDOUT});
        }
        struct stat st {};
        if (::lstat(done.c_str(), &st) != 0) {
            return fail(OsError{errno});
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > link_limit) {
                return fail(OsError{ELOOP});
            }
            const ssize_t n = ::readlink(done.c_str(), target.data(), target.size());
            if (n < 0) {
                return fail(OsError{errno});
            }
            // readlink cuts a long target without an error, so a full buffer may hold only part of
            // it. The second test keeps the target plus the remaining path under the limit.
            if (static_cast<std::size_t>(n) >= target.size() ||
                static_cast<std::size_t>(n) + rest.size() - at >= path_limit) {
                return fail(OsError{ENAMETOOLONG});
            }
            std::string next(target.data(), static_cast<std::size_t>(n));
            // The target takes the link's place in front of what was left. For "/a/l/c" with l
            // pointing to "../b", the rest becomes "../b/c" and `done` goes back to "/a". An
            // absolute target starts again from the root.
            next.append(rest, at);
            rest = std::move(next);
            at = 0;
            done.resize(rest.starts_with('/') ? 0 : before);
            continue;
        }
        // Anything after a non-folder fails, even a lone slash or "..", which the cut above would
        // otherwise accept without a look.
        if (!S_ISDIR(st.st_mode) && at < rest.size()) {
            return fail(OsError{ENOTDIR});
        }
    }
    return done.empty() ? std::string("/") : done;
}

} // namespace

Result<std::string, OsError> real_path(const std::string& path) {
    if (path.empty()) {
        return fail(OsError{ENOENT});
    }
    if (path.size() >= path_limit) {
        return fail(OsError{ENAMETOOLONG});
    }
    // A relative path needs the current folder, so realpath resolves it, without the reach checks
    // of the walk below.
    if (path.front() != '/') {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            return fail(OsError{errno});
        }
        std::string out(resolved);
        // Given no buffer, realpath allocates the result, and the caller must free it.
        std::free(resolved);
        return out;
    }
    return resolve_from({}, path);
}

// `real_folder` must already be resolved: its own parts are not looked at again, which saves those
// steps. A folder that is not absolute, or a total that is too long, goes through real_path
// instead.
Result<std::string, OsError> real_path_in(const std::string& real_folder, std::string_view rest) {
    if (real_folder.empty() || real_folder.front() != '/' ||
        real_folder.size() + rest.size() >= path_limit) {
        return real_path(real_folder + "/" + std::string(rest));
    }
    // The walk puts a slash before each part, so the root is passed as empty; "/" would give
    // "//name".
    return resolve_from(real_folder == "/" ? std::string() : real_folder, std::string(rest));
}

Result<FileInfo, OsError> file_info(const std::string& path, Links links) {
    if (path.empty()) {
        return fail(OsError{ENOENT});
    }
    return detail::statx_at(AT_FDCWD, path.c_str(),
                            links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0);
}

Result<Dir, OsError> Dir::open(const std::string& path, Links links) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY |
                                            (links == Links::NoFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        return fail(OsError{errno});
    }
    SlowCalls::step();
    // From here the stream owns the descriptor and closedir closes it. Only when fdopendir fails
    // must it be closed by hand, with errno saved first because close may change it.
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int err = errno;
        ::close(fd);
        return fail(OsError{err});
    }
    return Dir(stream);
}

Dir::Dir(Dir&& other) noexcept : m_stream(other.m_stream) {
    // An empty stream tells the destructor that there is nothing to close. The other methods still
    // need an open stream, so a moved-from Dir must not be used.
    other.m_stream = nullptr;
}

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        if (m_stream != nullptr) {
            ::closedir(as_dir(m_stream));
        }
        m_stream = other.m_stream;
        other.m_stream = nullptr;
    }
    return *this;
}

Dir::~Dir() {
    if (m_stream != nullptr) {
        ::closedir(as_dir(m_stream));
    }
}

std::optional<Dir::Item> Dir::next() {
    for (;;) {
        errno = 0;
        const struct dirent* d = ::readdir(as_dir(m_stream));
        // The first read, the end, and every few hundred entries (a batch the library read)
        // are steps of the work.
        if (d == nullptr) {
            SlowCalls::step();
            return std::nullopt;
        }
        // The count includes "." and "..", and a step falls on 0, 256, 512 and so on.
        if ((m_read++ & 255U) == 0) {
            SlowCalls::step();
        }
        std::string_view name(d->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        // The name points into the record readdir returned, so copy it before calling next again
        // if it must last.
        return Item{name, detail::type_of_dirent(d->d_type)};
    }
}

Result<FileInfo, OsError> Dir::info(std::string_view name, Links links) const {
    // d_name is NUL-terminated; a name from elsewhere is copied to make it so.
    const std::string owned(name);
    // The lookup starts from the open folder, so it still finds the entry if the folder has been
    // renamed or moved meanwhile.
    return detail::statx_at(::dirfd(as_dir(m_stream)), owned.c_str(),
                            links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0);
}

Result<FileInfo, OsError> Dir::self_info() const {
    // An empty name with this flag asks about the descriptor itself, so no path is looked up
    // again.
    return detail::statx_at(::dirfd(as_dir(m_stream)), "", AT_EMPTY_PATH);
}

Result<void, OsError> Dir::rename(const std::string& from, const std::string& to,
                                  Overwrite overwrite) const {
    // Both names start from the same open folder, so a rename of the folder itself cannot send
    // them elsewhere.
    const int fd = ::dirfd(as_dir(m_stream));
    return detail::rename_at(fd, from.c_str(), fd, to.c_str(), overwrite);
}

namespace detail {

Result<void, OsError> rename_at(int from_dir, const char* from, int to_dir, const char* to,
                                Overwrite overwrite) {
    if (overwrite == Overwrite::Allow) {
        if (::renameat(from_dir, from, to_dir, to) != 0) {
            return fail(OsError{errno});
        }
        return {};
    }
    // The kernel checks for the target and renames in one step, so a file made at the last moment
    // is not overwritten.
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
        return {};
    }
    // Other errors, EEXIST among them, are final; only EINVAL leads to the way without the flag.
    if (errno != EINVAL) {
        return fail(OsError{errno});
    }
    // Some file systems refuse the flag.
    return rename_refusing_without_flag(from_dir, from, to_dir, to);
}

Result<void, OsError> rename_refusing_without_flag(int from_dir, const char* from, int to_dir,
                                                   const char* to) {
    // Making a hard link fails if the target name exists, so it refuses to overwrite by itself.
    // Removing the old name then completes the move.
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        if (::unlinkat(from_dir, from, 0) != 0) {
            // The old name could not be removed, so the new one is taken back and the file keeps
            // one name. The error is saved first, since the second unlinkat may change errno.
            const int err = errno;
            (void)::unlinkat(to_dir, to, 0);
            return fail(OsError{err});
        }
        return {};
    }
    if (errno == EEXIST) {
        return fail(OsError{EEXIST});
    }
    // Reached when no hard link could be made, as for a folder or on a file system without them.
    // The target is looked at without following it, so a broken link also counts as taken.
    struct stat st {};
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return fail(OsError{EEXIST});
    }
    if (::renameat(from_dir, from, to_dir, to) != 0) {
        return fail(OsError{errno});
    }
    return {};
}

} // namespace detail

Result<std::string, FsError> read_head(const std::string& path, std::size_t max_bytes,
                                       std::size_t chunk) {
    if (path.empty()) {
        return fail(fscore::classify(OsError{ENOENT}));
    }
    // Look before opening: opening a device can act on it, and a FIFO would block.
    auto before = file_info(path, Links::Follow);
    if (!before) {
        return fail(fscore::classify(before.error()));
    }
    if (before->type == FileType::Directory) {
        return fail(fscore::classify(OsError{EISDIR}));
    }
    if (before->type != FileType::Regular) {
        return fail(FsError::io("not a regular file"));
    }
    // If the path has become a FIFO since the look, O_NONBLOCK keeps the open from waiting for a
    // writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return fail(fscore::classify(OsError{errno}));
    }
    struct stat st {};
    // Compares the opened file with the one looked at, by type and inode, so a path that changed
    // in between is refused before anything is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != before->inode) {
        ::close(fd);
        return fail(FsError::io("not a regular file"));
    }
    std::string out;
    out.reserve(max_bytes);
    std::string scratch(chunk, '\0');
    while (out.size() < max_bytes) {
        // The last piece is cut to what is still wanted: a limit of 10 with chunks of 4 asks for
        // 4, 4 and 2. A shorter file simply gives fewer bytes.
        const std::size_t want = std::min(chunk, max_bytes - out.size());
        const ssize_t n = ::read(fd, scratch.data(), want);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            return fail(fscore::classify(OsError{err}));
        }
        if (n == 0) {
            break;
        }
        out.append(scratch.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

} // namespace corvane::platform
