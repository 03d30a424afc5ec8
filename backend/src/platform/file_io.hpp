#pragma once

// Owned file descriptors and the loops every caller of read and write needs: interrupted and
// short transfers retried, whole files read, appended and replaced in one step.

#include "core/result.hpp"
#include "platform/fs_error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::platform {

/// A file descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    /// Takes ownership of `fd` (-1 for none).
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    /// The descriptor, -1 when none is held.
    [[nodiscard]] int get() const { return m_fd; }
    /// Whether a descriptor is held.
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    /// Gives the descriptor up without closing it, to an owner that closes it itself.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    /// Closes now and reports what close reports: network file systems report late write
    /// failures there. Closing an empty Fd succeeds.
    [[nodiscard]] Result<void, OsError> close();

private:
    int m_fd = -1;
};

/// A second descriptor of the same open file (close-on-exec), closed independently.
[[nodiscard]] Result<Fd, OsError> duplicate(int fd);

/// Ends both directions of the socket `fd`, waking every call blocked on it; safe from any
/// thread, and the descriptor stays open.
void shutdown_socket(int fd);

/// Writes all of `data` to `fd`.
[[nodiscard]] Result<void, OsError> write_all(int fd, std::string_view data);

/// Reads from the current position until `buffer` is full; fewer bytes only at the end.
[[nodiscard]] Result<std::size_t, OsError> read_full(int fd, std::span<char> buffer);

/// Reads at `offset` until `buffer` is full, leaving the position as it is; fewer bytes only
/// at the end.
[[nodiscard]] Result<std::size_t, OsError> read_full_at(int fd, std::span<char> buffer,
                                                        std::uint64_t offset);

/// The whole content of the file at `path` (links followed).
[[nodiscard]] Result<std::string, OsError> read_file(const std::string& path);

/// Appends `data` to the file at `path` with the file opened for appending, so writers in
/// other processes never land inside it; a missing file is made with mode 0600.
[[nodiscard]] Result<void, OsError> append_file(const std::string& path, std::string_view data);

/// A new content for a file, written and flushed to the device under "{path}.tmp" until
/// commit() puts it in place in one step.
class StagedFile {
public:
    /// Writes `data` to "{path}.tmp" (made or emptied, then mode 0600) and flushes it.
    [[nodiscard]] static Result<StagedFile, OsError> write(const std::string& path,
                                                           std::string_view data);

    /// Renames the staged file over the path and flushes the folder, so the rename outlives
    /// a crash. A failing folder flush loses nothing written and is not reported.
    [[nodiscard]] Result<void, OsError> commit() const;

private:
    explicit StagedFile(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

/// An exclusive advisory lock on the folder at `path`, held while the Fd lives. Fails where
/// the folder cannot be opened or its file system keeps no locks.
[[nodiscard]] Result<Fd, OsError> lock_folder(const std::string& path);

} // namespace corvane::platform
