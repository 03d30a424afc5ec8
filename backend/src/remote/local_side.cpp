/*
 * Opens, reads, writes, names and drops local files for transfers, with the reads and writes under
 * a time limit. Work takes one of two routes: the coroutines hand a job to on_local_path and
 * suspend, while LocalBlocks::read, LocalBlocks::seek and LocalGather::take block their calling
 * thread inside platform::within. For a new file the order is new_local_file, take for the pieces,
 * finish for the rest, then place_local_file, or drop_local_file to give it up; the caller keeps
 * that order. Both classes store a failure when it happens and refuse further work after it.
 */
#include "remote/local_side.hpp"

#include <algorithm>
#include <cerrno>

namespace corvane::remote {

namespace {

// Blocks of this size keep the hand-off of each call to its own thread out of the transfer's time.
constexpr std::size_t block_size = std::size_t{1} << 20;

std::string system_text(int code) {
    return fscore::os_error_text(OsError{code});
}

// The error of a bounded call on `path` that did not end: its own, or "timeout" naming the mount.
RemoteError call_error(const std::string& path, const FsError& e, const char* verb) {
    if (e.kind() == FsError::Kind::Timeout) {
        return {RemoteError::Code::Timeout, e.io_text()};
    }
    // The path itself is refused here, so the text carries no verb and reads the same for a read
    // and a write.
    if (e.kind() == FsError::Kind::NameTooLong) {
        return {RemoteError::Code::Io,
                unicode::decode_lossy(path) + ": " + system_text(ENAMETOOLONG)};
    }
    return {RemoteError::Code::Io,
            std::string(verb) + " " + unicode::decode_lossy(path) + ": " + e.io_text()};
}

} // namespace

RemoteTask<std::pair<LocalSource, std::uint64_t>> open_local_file(std::string path) {
    // The job holds its own copy of the path: the parameter is moved into on_local_path, and the
    // error texts still need it.
    auto job = [path]() -> RemoteResult<std::pair<LocalSource, std::uint64_t>> {
        auto opened = platform::FileStream::open_read(path);
        if (!opened) {
            return fail(RemoteError(RemoteError::Code::Io,
                                    "read " + path + ": " + system_text(opened.error().code)));
        }
        auto size = opened->size();
        if (!size) {
            return fail(RemoteError(RemoteError::Code::Io,
                                    "read " + path + ": " + system_text(size.error().code)));
        }
        // The size is what the file had at opening; one that grows or shrinks during the transfer
        // no longer matches it.
        return std::pair{std::make_shared<platform::FileStream>(std::move(*opened)), *size};
    };
    co_return co_await on_local_path(std::move(path), std::move(job));
}

RemoteTask<LocalNewFile> new_local_file(std::string folder, std::string name) {
    auto job = [folder, name = std::move(name)]() -> RemoteResult<LocalNewFile> {
        auto made = platform::PendingFile::create(folder, name);
        if (!made) {
            const std::string path = (std::filesystem::path(folder) / name).string();
            return fail(RemoteError(RemoteError::Code::Io, "write " + unicode::decode_lossy(path) +
                                                               ": " +
                                                               system_text(made.error().code)));
        }
        return std::make_shared<platform::PendingFile>(std::move(*made));
    };
    // The folder, not the future file, picks the mount's key and is the path a timeout or an
    // overlong path is reported for.
    co_return co_await on_local_path(std::move(folder), std::move(job));
}

LocalBlocks::LocalBlocks(std::string path, LocalSource file)
    : m_path(std::move(path)), m_file(std::move(file)),
      m_block(std::make_shared<std::vector<char>>(block_size)) {}

// Serves from the block and goes to the disk only when the block is used up. For a file of 1500000
// bytes the first fill brings 1048576, the second 451424 and the third 0, which is the end.
std::optional<std::size_t> LocalBlocks::read(std::span<char> out) {
    if (m_failure) {
        return std::nullopt;
    }
    if (m_at == m_end) {
        // The call owns its block: one that answers late fills a block nobody reads again.
        auto call = [file = m_file, block = m_block]() -> Result<std::size_t, FsError> {
            auto got = file->read_full(*block);
            if (!got) {
                return fail(FsError::io(system_text(got.error().code)));
            }
            return *got;
        };
        auto got = platform::within(m_path, platform::look_limit_here(), std::move(call));
        if (!got) {
            m_failure = call_error(m_path, got.error(), "read");
            return std::nullopt;
        }
        m_at = 0;
        m_end = *got;
    }
    // Gives no more than the block still holds, so a count smaller than `out` does not mean the
    // end. With 100 bytes left and room for 16384, this call gives 100 and the next one refills.
    const std::size_t n = std::min(out.size(), m_end - m_at);
    std::copy_n(m_block->data() + m_at, n, out.data());
    m_at += n;
    return n;
}

bool LocalBlocks::seek(std::uint64_t offset) {
    if (m_failure) {
        return false;
    }
    auto call = [file = m_file, offset]() -> Result<void, FsError> {
        if (auto moved = file->seek(offset); !moved) {
            return fail(FsError::io(system_text(moved.error().code)));
        }
        return {};
    };
    if (auto moved = platform::within(m_path, platform::look_limit_here(), std::move(call));
        !moved) {
        m_failure = call_error(m_path, moved.error(), "read");
        return false;
    }
    // Empties the block, so the next read fetches from the new offset instead of serving
    // leftovers. The file's own position runs ahead of the reader's: after a first read of 16384
    // bytes it may already stand at 1048576.
    m_at = 0;
    m_end = 0;
    return true;
}

LocalGather::LocalGather(std::string path, LocalNewFile file)
    : m_path(std::move(path)), m_file(std::move(file)) {
    m_gathered.reserve(block_size);
}

bool LocalGather::take(std::string_view bytes) {
    if (m_failure) {
        return false;
    }
    m_gathered.append(bytes);
    // A piece is never split: with 1048000 bytes gathered, one of 1000 makes 1049000, and all of
    // them go out in one write. Below a block nothing reaches the disk, so an error may surface
    // several pieces after the bytes it concerns.
    return m_gathered.size() < block_size || flush();
}

bool LocalGather::flush() {
    // The call owns its bytes: one that answers late writes no freed memory.
    auto call = [file = m_file, bytes = std::move(m_gathered)]() -> Result<void, FsError> {
        if (auto put = file->write_all(bytes); !put) {
            return fail(FsError::io(system_text(put.error().code)));
        }
        return {};
    };
    // A moved-from string has unspecified contents, so a new one takes its place before more bytes
    // are appended.
    m_gathered = std::string();
    m_gathered.reserve(block_size);
    if (auto put = platform::within(m_path, platform::look_limit_here(), std::move(call)); !put) {
        m_failure = call_error(m_path, put.error(), "write");
        return false;
    }
    return true;
}

// Writes the last, partial block on the pool, so the awaiting coroutine suspends where flush would
// block its thread. An earlier failure is answered again without touching the disk. The file still
// lacks its final name afterwards.
RemoteTask<void> LocalGather::finish() {
    if (m_failure) {
        co_return fail(*m_failure);
    }
    auto call = [file = m_file, bytes = std::move(m_gathered),
                 path = m_path]() -> RemoteResult<void> {
        if (auto put = file->write_all(bytes); !put) {
            return fail(RemoteError(RemoteError::Code::Io, "write " + unicode::decode_lossy(path) +
                                                               ": " +
                                                               system_text(put.error().code)));
        }
        return {};
    };
    m_gathered = std::string();
    auto put = co_await on_local_path(m_path, std::move(call));
    if (!put) {
        // Kept as well as returned, so that failure() tells of it and a later take refuses.
        m_failure = put.error();
    }
    co_return put;
}

RemoteTask<bool> is_local_file(std::filesystem::path path) {
    std::string text = path.string();
    auto look = [path = std::move(path)]() -> RemoteResult<bool> {
        std::error_code ec;
        // The overload with an error code does not throw; an error simply reads as false.
        return std::filesystem::is_regular_file(path, ec);
    };
    co_return co_await on_local_path(std::move(text), std::move(look));
}

runtime::Task<void> drop_local_file(std::string path, LocalNewFile file) {
    // Copies the reference instead of moving it, because the fallback below still needs one if
    // this job gets no answer.
    auto job = [file]() -> RemoteResult<void> {
        file->discard();
        return {};
    };
    if (co_await on_local_path(path, std::move(job))) {
        co_return;
    }
    // The disk did not answer, and the drop may still be in flight: a second one would race it.
    // The last reference is let go of among that mount's jobs instead, so the file's own end
    // (which drops it) comes after every call on it, and never on a thread other work needs.
    runtime::global().spawn(
        [key = local_key(path), file = std::move(file)]() mutable -> runtime::Task<void> {
            // The reference moves on into the pool's job, so the reset happens on a pool thread
            // and not where this coroutine is resumed or destroyed.
            auto release = [file = std::move(file)]() mutable { file.reset(); };
            co_await runtime::global().run_blocking(key, std::move(release));
        });
}

RemoteTask<void> place_local_file(std::string path, LocalNewFile file) {
    auto job = [path, file = std::move(file)]() -> RemoteResult<void> {
        if (auto placed = file->place(platform::Overwrite::Refuse); !placed) {
            // A taken name gets its own code, so a caller can tell it from a disk error; its text
            // is the bare path.
            if (placed.error().code == EEXIST) {
                return fail(RemoteError(RemoteError::Code::DestExists, path));
            }
            return fail(RemoteError(RemoteError::Code::Io,
                                    "write " + path + ": " + system_text(placed.error().code)));
        }
        return {};
    };
    co_return co_await on_local_path(std::move(path), std::move(job));
}

} // namespace corvane::remote
