/*
 * Gives a file one owner and a current position, over a descriptor that closes with the object. A
 * stream comes from open_read or create_write, and so is open for one direction only. The full
 * reads and writes are handed to the shared descriptor functions, while single reads, seeking and
 * the size call the system here.
 */
#ifndef __linux__
#error "file_stream_linux.cpp is the Linux implementation"
#endif

#include "platform/file_stream.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

OsError last_error() {
    return OsError{errno};
}

} // namespace

Result<FileStream, OsError> FileStream::open_read(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return fail(last_error());
    }
    return FileStream(std::move(fd));
}

Result<FileStream, OsError> FileStream::create_write(const std::string& path) {
    // Existing content is gone as soon as this succeeds. A link as the last part of the path is
    // refused, so its target is not emptied; links in earlier folders are followed. The umask
    // narrows 0666 for a new file.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        return fail(last_error());
    }
    return FileStream(std::move(fd));
}

Result<std::uint64_t, OsError> FileStream::size() const {
    struct stat st {};
    if (::fstat(m_fd.get(), &st) != 0) {
        return fail(last_error());
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// Gives what one read returns, which may be less than the buffer before the end; 0 means the end,
// unless the buffer is empty. Use read_full when a short count must mean the end.
Result<std::size_t, OsError> FileStream::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(m_fd.get(), buffer.data(), buffer.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(last_error());
        }
    }
}

Result<std::size_t, OsError> FileStream::read_full(std::span<char> buffer) {
    return platform::read_full(m_fd.get(), buffer);
}

Result<std::size_t, OsError> FileStream::read_full_at(std::span<char> buffer,
                                                      std::uint64_t offset) {
    return platform::read_full_at(m_fd.get(), buffer, offset);
}

// Sets the position for read, read_full and write_all; read_full_at ignores it. Going past the end
// is allowed and does not change the size by itself.
Result<void, OsError> FileStream::seek(std::uint64_t offset) {
    if (::lseek(m_fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return fail(last_error());
    }
    return {};
}

Result<void, OsError> FileStream::write_all(std::string_view data) {
    return platform::write_all(m_fd.get(), data);
}

// A writer should call this and check it, because the destructor has no way to report a failed
// close.
Result<void, OsError> FileStream::close() {
    return m_fd.close();
}

} // namespace corvane::platform
