#pragma once

// A local file read or written piece by piece, for transfers that stream instead of holding a
// whole file in memory.

#include "core/result.hpp"
#include "platform/file_io.hpp"
#include "platform/fs_error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::platform {

class FileStream {
public:
    /// Opens an existing file for reading (links followed).
    [[nodiscard]] static Result<FileStream, OsError> open_read(const std::string& path);
    /// Creates the file, or empties an existing one, for writing. A symbolic link at `path`
    /// fails (ELOOP) instead of being followed, so a planted link cannot redirect the data.
    [[nodiscard]] static Result<FileStream, OsError> create_write(const std::string& path);

    /// The file's size now.
    [[nodiscard]] Result<std::uint64_t, OsError> size() const;
    /// Reads up to the buffer's size from the current position; 0 at the end.
    [[nodiscard]] Result<std::size_t, OsError> read(std::span<char> buffer);
    /// Reads until the buffer is full; fewer bytes only at the end.
    [[nodiscard]] Result<std::size_t, OsError> read_full(std::span<char> buffer);
    /// Reads at `offset` until the buffer is full, leaving the position as it is; fewer bytes
    /// only at the end.
    [[nodiscard]] Result<std::size_t, OsError> read_full_at(std::span<char> buffer,
                                                            std::uint64_t offset);
    /// Moves the position to `offset` bytes from the start.
    [[nodiscard]] Result<void, OsError> seek(std::uint64_t offset);
    /// Writes all of `data` at the current position.
    [[nodiscard]] Result<void, OsError> write_all(std::string_view data);
    /// Closes the file, reporting a failure of the last writes.
    [[nodiscard]] Result<void, OsError> close();

private:
    explicit FileStream(Fd fd) : m_fd(std::move(fd)) {}
    Fd m_fd;
};

} // namespace corvane::platform
