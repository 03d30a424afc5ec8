/*
 * Reads, writes, appends to, replaces and locks files through bare Linux descriptors. An Fd owns
 * one descriptor and closes it when dropped, so the early returns on failure leak nothing. Reads
 * share one loop that gathers short pieces, and writes go through one loop that sends what is
 * left. Interrupted reads, writes and lock waits are started again. Replacing a file takes two
 * calls: StagedFile::write puts the new content beside the target, and commit renames it into
 * place.
 */
#ifndef __linux__
#error "file_io_linux.cpp is the Linux implementation"
#endif

#include "platform/file_io.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvane::platform {

namespace {

// Call this straight after the failing call, since a later library call may change errno.
OsError last_error() {
    return OsError{errno};
}

// The folder part of a path ("/a/b" gives "/a", "b" gives ".").
std::string folder_of(const std::string& path) {
    // A file directly under the root has its only slash at 0: "/b" gives "/", where a plain cut
    // would give an empty path.
    const auto cut = path.rfind('/');
    if (cut == std::string::npos) {
        return ".";
    }
    return cut == 0 ? "/" : path.substr(0, cut);
}

// Calls `read(rest, filled)` until `buffer` is full or a read gives 0 (the end).
template <class Read> Result<std::size_t, OsError> fill(std::span<char> buffer, Read read) {
    // A count below the buffer's size tells the caller that the end was reached. On an error the
    // bytes already read are not reported, though they are in the buffer.
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n = read(buffer.subspan(filled), filled);
        if (n < 0) {
            // A signal came before anything was read, so the same piece is asked for again.
            if (errno == EINTR) {
                continue;
            }
            return fail(last_error());
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

} // namespace

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
Fd::Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this check, moving an Fd onto itself would close the descriptor it should keep.
    if (this != &other) {
        (void)close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Fd::~Fd() {
    (void)close();
}

Result<void, OsError> Fd::close() {
    // The member becomes -1 before the system call, so a second close, or the destructor after an
    // explicit close, does nothing and succeeds.
    const int fd = std::exchange(m_fd, -1);
    // NOTE: Linux frees the descriptor even when close is interrupted; closing again could
    // close one another thread has just opened.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        return fail(last_error());
    }
    return {};
}

Result<Fd, OsError> duplicate(int fd) {
    // The copy gets its own number but shares the file position with the original: reading through
    // one moves the other. The flag is set in the same call, so no program started by another
    // thread can inherit the copy.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return fail(last_error());
    }
    return Fd(copy);
}

void shutdown_socket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

Result<void, OsError> write_all(int fd, std::string_view data) {
    // write may take only part of the data. If it takes 3 of 7 bytes, the view shrinks to the last
    // 4 and the loop goes on; empty data makes no call.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_error());
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::size_t, OsError> read_full(int fd, std::span<char> buffer) {
    return fill(buffer, [fd](std::span<char> rest, std::size_t) {
        return ::read(fd, rest.data(), rest.size());
    });
}

// The file position is neither used nor moved. With offset 8 and a first piece of 3 bytes, the
// next piece is read at 11.
Result<std::size_t, OsError> read_full_at(int fd, std::span<char> buffer, std::uint64_t offset) {
    return fill(buffer, [fd, offset](std::span<char> rest, std::size_t filled) {
        return ::pread(fd, rest.data(), rest.size(), static_cast<off_t>(offset + filled));
    });
}

Result<std::string, OsError> read_file(const std::string& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return fail(last_error());
    }
    std::string text;
    std::array<char, 65536> buf{};
    for (;;) {
        auto got = read_full(file.get(), buf);
        if (!got) {
            return fail(got.error());
        }
        text.append(buf.data(), *got);
        // read_full comes back short only at the end, so a short count finishes the file. A file
        // of exactly 65536 bytes takes a second round, which reads 0.
        if (*got < buf.size()) {
            return text;
        }
    }
}

Result<void, OsError> append_file(const std::string& path, std::string_view data) {
    Fd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return fail(last_error());
    }
    if (auto written = write_all(file.get(), data); !written) {
        return written;
    }
    // Closing by hand lets an error reported only at close reach the caller; the destructor would
    // drop it.
    return file.close();
}

Result<std::FILE*, OsError> open_private_append(const std::string& path) {
    Fd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return fail(last_error());
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        return fail(last_error());
    }
    // A file system that keeps no modes still takes the lines.
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600) {
        (void)::fchmod(file.get(), 0600);
    }
    // On failure fdopen leaves the descriptor open, so the Fd must keep it until the stream
    // exists. Releasing it earlier would leak it, and never releasing it would close it under the
    // stream.
    std::FILE* stream = ::fdopen(file.get(), "a");
    if (stream == nullptr) {
        return fail(last_error());
    }
    (void)file.release(); // the stream closes it now
    return stream;
}

Result<StagedFile, OsError> StagedFile::write(const std::string& path, std::string_view data) {
    // The temporary file lies in the target's folder, so the rename stays within one folder.
    // commit builds the same name again, so the two must change together.
    const std::string tmp = path + ".tmp";
    Fd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return fail(last_error());
    }
    // An emptied older file keeps its mode; this content is the owner's alone.
    (void)::fchmod(file.get(), 0600);
    if (auto written = write_all(file.get(), data); !written) {
        return fail(written.error());
    }
    // The content must reach the disk before the rename; otherwise a crash could leave the
    // target's name on an empty or partial file.
    if (::fsync(file.get()) != 0) {
        return fail(last_error());
    }
    if (auto closed = file.close(); !closed) {
        return fail(closed.error());
    }
    return StagedFile(path);
}

Result<void, OsError> StagedFile::commit() const {
    const std::string tmp = m_path + ".tmp";
    // rename swaps the name in one step: a reader opening the path gets the whole old file or the
    // whole new one.
    if (::rename(tmp.c_str(), m_path.c_str()) != 0) {
        return fail(last_error());
    }
    const std::string folder = folder_of(m_path);
    // Syncing the folder makes the new name itself last through a crash. The rename has already
    // happened by then, so a failure here is not reported.
    if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) {
        (void)::fsync(dir.get());
    }
    return {};
}

Result<Fd, OsError> lock_folder(const std::string& path) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return fail(last_error());
    }
    // Waits for as long as another holder keeps the lock. The lock belongs to the open folder, so
    // it lasts until the returned Fd, and any duplicate of it, is closed.
    while (::flock(dir.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return fail(last_error());
        }
    }
    return dir;
}

} // namespace corvane::platform
