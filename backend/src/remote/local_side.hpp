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
#include "platform/fs_error.hpp"
#include "platform/pending_file.hpp"
#include "remote/pooled.hpp"
#include "remote/remote.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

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

/// Drops `file`, which was to become `path`. Where its disk does not answer it is dropped once
/// the disk does, among that mount's jobs: never on a thread other work needs.
runtime::Task<void> drop_local_file(std::string path, LocalNewFile file);

/// Gives the whole `file` its name `path`, never replacing an entry that appeared there since:
/// destExists then.
RemoteTask<void> place_local_file(std::string path, LocalNewFile file);

} // namespace corvane::remote
