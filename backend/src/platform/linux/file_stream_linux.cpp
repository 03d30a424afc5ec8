#include "platform/file_stream.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvane::platform {

namespace {

OsError last_error() {
    return OsError{errno};
}

} // namespace

Result<FileStream, OsError> FileStream::open_read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(last_error());
    }
    return FileStream(fd);
}

Result<FileStream, OsError> FileStream::create_write(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return fail(last_error());
    }
    return FileStream(fd);
}

FileStream::FileStream(FileStream&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        (void)close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileStream::~FileStream() {
    (void)close();
}

Result<std::uint64_t, OsError> FileStream::size() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        return fail(last_error());
    }
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t, OsError> FileStream::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(last_error());
        }
    }
}

Result<void, OsError> FileStream::seek(std::uint64_t offset) {
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return fail(last_error());
    }
    return {};
}

Result<void, OsError> FileStream::write_all(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(m_fd, data.data(), data.size());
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

Result<void, OsError> FileStream::close() {
    const int fd = std::exchange(m_fd, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        return fail(last_error());
    }
    return {};
}

} // namespace corvane::platform
