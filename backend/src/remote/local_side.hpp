#pragma once

// The local side of a transfer: its calls on the user's disk run on the blocking pool keyed by
// their mount (local_key), each within the look limit, so a local disk that stops answering ends
// the transfer with "timeout" naming it and holds none of the threads other work needs.
//
//   auto look = [dest] { return check_local_target(dest); };
//   if (auto free = co_await remote::on_local_path(dest.string(), std::move(look)); !free) ...

#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "platform/command_bound.hpp"
#include "platform/file_stream.hpp"
#include "platform/fs_error.hpp"
#include "platform/pending_file.hpp"
#include "remote/pooled.hpp"
#include "remote/remote.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::remote {

/// Runs `work()`, a call on the local `path` that answers a RemoteResult, on the blocking pool
/// under `local_key(path)` and within the look limit: a disk that stops answering makes it
/// "timeout" naming its mount instead of a wait without end. `work` must own what it uses: it
/// may run on after this answered.
template <class F>
auto on_local_path(std::string path, F work) -> runtime::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto key = local_key(path);
    auto job = [path = std::move(path), work = std::move(work)]() mutable -> R {
        const auto as_error = [&path](const FsError& e) {
            if (e.kind() == FsError::Kind::Timeout) {
                return RemoteError(RemoteError::Code::Timeout, e.io_text());
            }
            // The one other answer: a path longer than any system call takes.
            return RemoteError(RemoteError::Code::Io,
                               unicode::decode_lossy(path) + ": " +
                                   fscore::os_error_text(OsError{ENAMETOOLONG}));
        };
        return platform::within(path, platform::look_limit_here(), std::move(work), as_error);
    };
    co_return co_await runtime::global().run_blocking(std::move(key), std::move(job));
}

/// Whether the local `path` is a regular file (links followed); false where it cannot be read.
RemoteTask<bool> is_local_file(std::filesystem::path path);

/// A local file that becomes its final name once whole.
using LocalNewFile = std::shared_ptr<platform::PendingFile>;
/// A local file a transfer reads, shared with the calls that read it: a call outlives a wait for
/// it that gave up, and must never meet a closed descriptor.
using LocalSource = std::shared_ptr<platform::FileStream>;

/// Opens the local file `path` to read, with its size now.
RemoteTask<std::pair<LocalSource, std::uint64_t>> open_local_file(std::string path);

/// Starts the local file that becomes `name` in `folder` once whole.
RemoteTask<LocalNewFile> new_local_file(std::string folder, std::string name);

/// Reads a local file for a transfer that takes its bytes in small pieces on a thread of its own
/// (an HTTP client's callback): a block at a time, each read within the look limit. After a read
/// that failed or did not answer it gives nothing more.
class LocalBlocks {
public:
    LocalBlocks(std::string path, LocalSource file);
    /// Fills `out` from the current position: the byte count, 0 at the end; none on a failure.
    [[nodiscard]] std::optional<std::size_t> read(std::span<char> out);
    /// Goes back to `offset` (a body sent again after a redirect).
    [[nodiscard]] bool seek(std::uint64_t offset);
    /// Why it stopped, once it did.
    [[nodiscard]] const std::optional<RemoteError>& failure() const { return m_failure; }

private:
    std::string m_path;
    LocalSource m_file;
    std::shared_ptr<std::vector<char>> m_block;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
    std::optional<RemoteError> m_failure;
};

/// Writes a local file for a transfer that gives its bytes in small pieces on a thread of its own
/// (an HTTP client's callback): they are gathered and written a block at a time, each write
/// within the look limit. After a write that failed or did not answer it takes nothing more.
class LocalGather {
public:
    LocalGather(std::string path, LocalNewFile file);
    /// Takes the next bytes; false once it stopped.
    bool take(std::string_view bytes);
    /// Writes what is gathered: once the last bytes came.
    RemoteTask<void> finish();
    /// Why it stopped, once it did.
    [[nodiscard]] const std::optional<RemoteError>& failure() const { return m_failure; }

private:
    bool flush();
    std::string m_path;
    LocalNewFile m_file;
    std::string m_gathered;
    std::optional<RemoteError> m_failure;
};

/// Drops `file`, which was to become `path`. Where its disk does not answer it is dropped once
/// the disk does, among that mount's jobs: never on a thread other work needs.
runtime::Task<void> drop_local_file(std::string path, LocalNewFile file);

/// Gives the whole `file` its name `path`, never replacing an entry that appeared there since:
/// destExists then.
RemoteTask<void> place_local_file(std::string path, LocalNewFile file);

} // namespace corvane::remote
