#ifndef __linux__
#error "pending_file_linux.cpp is the Linux implementation"
#endif

#include "platform/linux/rename_at.hpp"
#include "platform/linux/unnamed_files.hpp"
#include "platform/pending_file.hpp"
#include "platform/random.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvane::platform {

namespace detail {

[[gnu::weak]] bool unnamed_files_allowed() noexcept {
    return true;
}

} // namespace detail

namespace {

// Whether an unnamed file is linked through /proc: without the capability to link a bare
// descriptor, older kernels answer ENOENT for it, and its /proc name works for anyone.
std::atomic<bool> g_link_through_proc{false};

constexpr int temp_tries = 16;

// File systems without unnamed files answer one of these (EISDIR: a kernel that reads the
// flag as O_DIRECTORY).
bool unnamed_unsupported(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// Links the unnamed file `fd` as `name` in `dir`; 0 or the error.
int link_unnamed(int fd, int dir, const char* name) {
    if (!g_link_through_proc.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) {
            return 0;
        }
        if (errno != ENOENT) {
            return errno;
        }
    }
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path.data(), dir, name, AT_SYMLINK_FOLLOW) != 0) {
        return errno;
    }
    g_link_through_proc.store(true, std::memory_order_relaxed);
    return 0;
}

// Whether `name` in `dir` is still the file of that identity.
bool still_ours(int dir, const std::string& name, std::uint64_t device, std::uint64_t inode) {
    struct stat now {};
    return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == device &&
           now.st_ino == inode;
}

} // namespace

Result<std::string, OsError> fresh_temp_name(std::string_view name) {
    std::array<std::uint8_t, 6> bits{};
    if (auto got = random_bytes(bits); !got) {
        return fail(got.error());
    }
    std::string suffix = ".cv-partial-";
    for (const std::uint8_t b : bits) {
        constexpr std::string_view hex = "0123456789abcdef";
        suffix += hex[b >> 4U];
        suffix += hex[b & 0xfU];
    }
    // Cut at a character boundary where the whole would pass the longest name a folder holds.
    std::size_t keep = std::min(name.size(), std::size_t{NAME_MAX} - suffix.size());
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0U) == 0x80U) {
        --keep;
    }
    return std::string(name.substr(0, keep)) + suffix;
}

Result<PendingFile, OsError> pending_file_at(int dir, std::string name, std::uint32_t mode) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return fail(OsError{EINVAL});
    }
    if (detail::unnamed_files_allowed()) {
        Fd file(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode)));
        if (file.valid()) {
            return PendingFile(std::move(file), Fd(), dir, std::move(name), std::string(), {});
        }
        if (!unnamed_unsupported(errno)) {
            return fail(OsError{errno});
        }
    }
    for (int attempt = 1;; ++attempt) {
        auto temp = fresh_temp_name(name);
        if (!temp) {
            return fail(temp.error());
        }
        constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
        Fd file(::openat(dir, temp->c_str(), flags, static_cast<mode_t>(mode)));
        if (file.valid()) {
            // Its identity tells the temporary name still holds it when the time comes to take
            // the name away.
            struct stat st {};
            if (::fstat(file.get(), &st) != 0) {
                const int err = errno;
                // Made exclusively just now: the name is this file's.
                (void)::unlinkat(dir, temp->c_str(), 0);
                return fail(OsError{err});
            }
            return PendingFile(std::move(file), Fd(), dir, std::move(name), std::move(*temp),
                               {st.st_dev, st.st_ino});
        }
        if (errno != EEXIST || attempt == temp_tries) {
            return fail(OsError{errno});
        }
    }
}

Result<PendingFile, OsError> PendingFile::create(const std::string& folder, std::string name,
                                                 std::uint32_t mode) {
    // O_PATH: a folder the user may write to but not list still takes the file.
    Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return fail(OsError{errno});
    }
    auto made = pending_file_at(dir.get(), std::move(name), mode);
    if (!made) {
        return fail(made.error());
    }
    made->m_own_dir = std::move(dir);
    return made;
}

PendingFile::PendingFile(Fd file, Fd own_dir, int dir, std::string name, std::string temp,
                         Identity identity)
    : m_file(std::move(file)), m_own_dir(std::move(own_dir)), m_dir(dir), m_name(std::move(name)),
      m_temp(std::move(temp)), m_identity(identity) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_file(std::move(other.m_file)), m_own_dir(std::move(other.m_own_dir)), m_dir(other.m_dir),
      m_name(std::move(other.m_name)), m_temp(std::move(other.m_temp)),
      m_identity(other.m_identity), m_done(std::exchange(other.m_done, true)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        if (!m_done) {
            discard();
        }
        m_file = std::move(other.m_file);
        m_own_dir = std::move(other.m_own_dir);
        m_dir = other.m_dir;
        m_name = std::move(other.m_name);
        m_temp = std::move(other.m_temp);
        m_identity = other.m_identity;
        m_done = std::exchange(other.m_done, true);
    }
    return *this;
}

PendingFile::~PendingFile() {
    if (!m_done) {
        discard();
    }
}

Result<void, OsError> PendingFile::write_all(std::string_view data) {
    return platform::write_all(m_file.get(), data);
}

void PendingFile::discard() {
    m_done = true;
    // An unnamed file has nothing to take away: it goes with its descriptor.
    if (!m_temp.empty() && still_ours(m_dir, m_temp, m_identity.device, m_identity.inode)) {
        (void)::unlinkat(m_dir, m_temp.c_str(), 0);
    }
}

Result<void, OsError> PendingFile::place(Overwrite overwrite) {
    if (m_done) {
        return fail(OsError{EBADF});
    }
    const auto failed = [this](int err) -> Result<void, OsError> {
        discard();
        return fail(OsError{err});
    };
    if (!m_temp.empty()) {
        // Closed first: a network file system reports late write failures there.
        if (auto closed = m_file.close(); !closed) {
            return failed(closed.error().code);
        }
        if (auto renamed =
                detail::rename_at(m_dir, m_temp.c_str(), m_dir, m_name.c_str(), overwrite);
            !renamed) {
            return failed(renamed.error().code);
        }
        m_done = true;
        return {};
    }
    // Checked before it takes its name: closing a second descriptor makes a network or
    // user-space file system report late write failures, as closing the file would, while
    // the file stays open and unnamed.
    auto second = duplicate(m_file.get());
    if (!second) {
        return failed(second.error().code);
    }
    if (auto flushed = second->close(); !flushed) {
        return failed(flushed.error().code);
    }
    // A link never replaces: an entry under the name fails it with EEXIST.
    const int linked = link_unnamed(m_file.get(), m_dir, m_name.c_str());
    if (linked != 0 && (linked != EEXIST || overwrite == Overwrite::Refuse)) {
        return failed(linked);
    }
    if (linked != 0) {
        // Linked under a fresh name of its own, then renamed over the old entry in one step.
        std::string temp;
        for (int attempt = 1;; ++attempt) {
            auto fresh = fresh_temp_name(m_name);
            if (!fresh) {
                return failed(fresh.error().code);
            }
            const int err = link_unnamed(m_file.get(), m_dir, fresh->c_str());
            if (err == 0) {
                temp = std::move(*fresh);
                break;
            }
            if (err != EEXIST || attempt == temp_tries) {
                return failed(err);
            }
        }
        if (::renameat(m_dir, temp.c_str(), m_dir, m_name.c_str()) != 0) {
            const int err = errno;
            // The link was made just now and is this file's alone.
            (void)::unlinkat(m_dir, temp.c_str(), 0);
            return failed(err);
        }
    }
    m_done = true;
    // Its data was checked above and nothing was written since, so this close has nothing
    // left to report; a failure now would answer a file already whole under its name.
    (void)m_file.close();
    return {};
}

} // namespace corvane::platform
