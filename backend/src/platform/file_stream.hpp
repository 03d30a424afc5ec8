#pragma once

// A local file read or written piece by piece, for transfers that stream instead of holding a
// whole file in memory.

#include "core/result.hpp"
#include "platform/fs_error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::platform {

class FileStream {
public:
    /// Opens an existing file for reading (links followed).
    [[nodiscard]] static Result<FileStream, OsError> open_read(const std::string& path);
    /// Creates the file, or empties an existing one, for writing. A symbolic link at `path`
    /// fails (ELOOP) instead of being followed, so a planted link cannot redirect the data.
    [[nodiscard]] static Result<FileStream, OsError> create_write(const std::string& path);

    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream();

    /// The file's size now.
    [[nodiscard]] Result<std::uint64_t, OsError> size() const;
    /// Reads up to the buffer's size from the current position; 0 at the end.
    [[nodiscard]] Result<std::size_t, OsError> read(std::span<char> buffer);
    /// Moves the position to `offset` bytes from the start.
    [[nodiscard]] Result<void, OsError> seek(std::uint64_t offset);
    /// Writes all of `data` at the current position.
    [[nodiscard]] Result<void, OsError> write_all(std::string_view data);
    /// Closes the file, reporting a failure of the last writes.
    [[nodiscard]] Result<void, OsError> close();

private:
    explicit FileStream(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace corvane::platform
