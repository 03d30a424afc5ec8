// The SFTP back end's transfers: a download keeps many read requests in flight, an upload
// sends its write requests itself and reads their status replies several behind.
#include "remote/sftp.hpp"

#include "core/unicode.hpp"
#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "platform/pending_file.hpp"
#include "remote/local_side.hpp"
#include "remote/sftp_internal.hpp"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h> // libssh's sftp_open takes the POSIX open flags
#include <mutex>
#include <utility>

namespace corvane::sftp {

using detail::error;
using detail::in_session;
using detail::Progress;
using detail::Session;
using detail::system_text;
using detail::under_deadline;
using detail::under_idle_limit;

namespace {

// Bytes of one SFTP write request and of one read request; OpenSSH takes up to 255 KiB per
// message, every server at least 32 KiB.
constexpr std::size_t write_chunk = 64 * 1024;
constexpr std::uint32_t read_chunk = 64 * 1024;
// Read requests kept in flight by a download.
constexpr std::size_t reads_in_flight = 32;
// Write requests an upload keeps in flight.
constexpr std::size_t writes_in_flight = 16;
// Bytes one job moves before it lets the other requests on the connection through; an upload
// waits for all its replies at the end of each, so it moves more at a time.
constexpr std::size_t bytes_per_job = 1024 * 1024;
constexpr std::size_t upload_bytes_per_job = 8 * 1024 * 1024;

// A local file of a transfer, shared with the jobs that read or write it.
using LocalFile = std::shared_ptr<platform::FileStream>;
// The local file of a download, which takes its name once whole.
using LocalOut = std::shared_ptr<platform::PendingFile>;

// A remote file handle of a transfer. Closed by the transfer in a job; one left open by an
// abandoned task is closed on the blocking pool, never on the thread that drops it.
struct RemoteFile {
    std::shared_ptr<Session> session;
    sftp_file file = nullptr;

    RemoteFile(std::shared_ptr<Session> s, sftp_file f) : session(std::move(s)), file(f) {}
    RemoteFile(const RemoteFile&) = delete;
    RemoteFile& operator=(const RemoteFile&) = delete;
    ~RemoteFile() {
        if (file == nullptr) {
            return;
        }
        try {
            asio::post(runtime::global().blocking_executor(), [s = session, f = file] {
                std::lock_guard held(s->lock);
                sftp_close(f);
            });
        } catch (...) {
            // Only memory can run out here; the server frees the handle with the session.
            runtime::report_fault("closing a remote file", std::current_exception());
        }
    }
    /// Closes the handle (under the session's lock); false when the server reported a failure.
    bool close_locked() { return sftp_close(std::exchange(file, nullptr)) == SSH_NO_ERROR; }
};

// The read requests of a download in flight: the offset and length each asked for.
struct ReadAhead {
    struct Request {
        std::uint32_t id;
        std::uint64_t offset;
        std::uint32_t length;
    };
    std::deque<Request> pending;
    std::uint64_t next_offset = 0;
    /// Bytes written to the local file.
    std::uint64_t received = 0;
    bool at_end = false;
    std::vector<char> buffer = std::vector<char>(read_chunk);
};

// Waits for the answers of the reads still in flight, so none is left queued in the session.
void drain(RemoteFile& rf, ReadAhead& ra) {
    while (!ra.pending.empty()) {
        const auto r = ra.pending.front();
        ra.pending.pop_front();
        (void)sftp_async_read(rf.file, ra.buffer.data(), r.length, r.id);
    }
}

// The write requests of an upload in flight. libssh 0.10's sftp_write waits for each status
// before it sends the next request, so uploads send their SSH_FXP_WRITE packets on the channel
// themselves and check the status replies as they come, several requests behind.
struct WriteAhead {
    std::deque<std::uint32_t> pending; ///< request ids in the order they were sent
    std::uint64_t offset = 0;
    bool at_end = false;
    std::vector<unsigned char> packet;
    std::vector<unsigned char> reply;
};

void put_u32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

std::uint32_t get_u32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

bool read_exact(ssh_channel channel, unsigned char* to, std::size_t size) {
    while (size > 0) {
        const int n = ssh_channel_read(channel, to, static_cast<std::uint32_t>(size), 0);
        if (n <= 0) {
            return false;
        }
        to += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// How one pipelined step failed: the server refused a write (the channel is still in step), or
// the connection failed under it.
struct WriteFailure {
    bool transport = false;
    std::string text;
};

// Reads (from `local_fd`) and sends the next write request. Fewer bytes than a full request
// only at the end of the file.
Result<std::size_t, WriteFailure> send_write(Session& s, sftp_file file,
                                             platform::FileStream& local, WriteAhead& wa) {
    const ssh_string handle = file->handle;
    const std::size_t handle_len = ssh_string_len(handle);
    // length, type, id, handle, offset, data length, data
    const std::size_t header = 4 + 1 + 4 + 4 + handle_len + 8 + 4;
    wa.packet.resize(header + write_chunk);
    auto got = local.read_full(
        std::span<char>(reinterpret_cast<char*>(wa.packet.data() + header), write_chunk));
    if (!got) {
        return fail(WriteFailure{false, system_text(got.error().code)});
    }
    const std::size_t filled = *got;
    wa.at_end = filled < write_chunk;
    if (filled == 0) {
        return std::size_t{0};
    }
    const std::uint32_t id = ++s.sftp->id_counter;
    unsigned char* p = wa.packet.data();
    put_u32(p, static_cast<std::uint32_t>(header - 4 + filled));
    p[4] = SSH_FXP_WRITE;
    put_u32(p + 5, id);
    put_u32(p + 9, static_cast<std::uint32_t>(handle_len));
    std::memcpy(p + 13, ssh_string_data(handle), handle_len);
    unsigned char* q = p + 13 + handle_len;
    put_u32(q, static_cast<std::uint32_t>(wa.offset >> 32));
    put_u32(q + 4, static_cast<std::uint32_t>(wa.offset));
    put_u32(q + 8, static_cast<std::uint32_t>(filled));
    const std::size_t total = header + filled;
    if (ssh_channel_write(s.sftp->channel, p, static_cast<std::uint32_t>(total)) !=
        static_cast<int>(total)) {
        s.note_failure();
        s.broken = true;
        return fail(WriteFailure{true, s.error_text()});
    }
    wa.pending.push_back(id);
    wa.offset += filled;
    return filled;
}

// Reads the status reply of the oldest write still in flight.
Result<void, WriteFailure> check_write(Session& s, WriteAhead& wa) {
    constexpr std::size_t max_reply = 64 * 1024;
    std::array<unsigned char, 4> length{};
    const auto broken = [&](std::string text) {
        // The channel is out of step with the protocol: nothing more can be read from it.
        s.broken = true;
        return fail(WriteFailure{true, std::move(text)});
    };
    if (!read_exact(s.sftp->channel, length.data(), length.size())) {
        s.note_failure();
        return broken(s.error_text());
    }
    const std::uint32_t size = get_u32(length.data());
    if (size < 9 || size > max_reply) {
        return broken("bad reply from the server");
    }
    wa.reply.resize(size);
    if (!read_exact(s.sftp->channel, wa.reply.data(), size)) {
        s.note_failure();
        return broken(s.error_text());
    }
    const unsigned char* r = wa.reply.data();
    const std::uint32_t id = get_u32(r + 1);
    const auto it = std::find(wa.pending.begin(), wa.pending.end(), id);
    if (r[0] != SSH_FXP_STATUS || it == wa.pending.end()) {
        return broken("bad reply from the server");
    }
    wa.pending.erase(it);
    const std::uint32_t status = get_u32(r + 5);
    if (status == SSH_FX_OK) {
        return {};
    }
    std::string text = "SFTP server: status " + std::to_string(status);
    if (size >= 13) {
        const std::uint32_t len = get_u32(r + 9);
        if (len <= size - 13) {
            text = "SFTP server: " + std::string(reinterpret_cast<const char*>(r + 13), len);
        }
    }
    return fail(WriteFailure{false, std::move(text)});
}

// Reads every reply still outstanding, so the channel is left in step for other requests;
// answers the first refusal among them.
Result<void, WriteFailure> drain_writes(Session& s, WriteAhead& wa) {
    Result<void, WriteFailure> first;
    while (!wa.pending.empty()) {
        auto checked = check_write(s, wa);
        if (!checked) {
            if (checked.error().transport) {
                return checked;
            }
            if (first) {
                first = std::move(checked);
            }
        }
    }
    return first;
}

// Closes a transfer's remote handle in a job before its failure is answered: a close left to
// the pool could outlive the caller, and at exit race the teardown of the SSH library.
Task<void> close_remote(std::shared_ptr<Session> session, std::shared_ptr<RemoteFile> file) {
    auto job = [file = std::move(file)](Session&) {
        if (file->file != nullptr) {
            (void)file->close_locked();
        }
    };
    co_await in_session(std::move(session), std::move(job));
}

// A failed download: the remote handle closed, and the local file it wrote dropped.
RemoteTask<LocalOut> failed_download(std::shared_ptr<Session> session,
                                     std::shared_ptr<RemoteFile> src, LocalOut out,
                                     std::string local, RemoteError e) {
    co_await close_remote(std::move(session), std::move(src));
    co_await remote::drop_local_file(std::move(local), std::move(out));
    co_return fail(std::move(e));
}

// Removes a file the upload made itself on a connection that still works (nothing else is
// ever removed); true once it is gone.
bool remove_own_locked(Session& s, const std::string& own) {
    if (s.broken) {
        return false;
    }
    s.begin_request();
    if (sftp_unlink(s.sftp, own.c_str()) == 0) {
        return true;
    }
    s.note_failure();
    return false;
}

// `e` with "; the temporary file {partial} stays on the server" when it could not be removed,
// so the user learns of the copy left behind.
RemoteError say_what_stays(RemoteError e, bool removed, const std::string& partial) {
    if (removed) {
        return e;
    }
    return error(e.code(),
                 e.message() + "; the temporary file " + partial + " stays on the server");
}

// The temporary file of an upload whose data phase failed, removed where the server allows;
// `e` then says whether it stays.
Task<RemoteError> remove_own(std::shared_ptr<Session> session, std::string partial, RemoteError e) {
    auto job = [partial](Session& s) { return remove_own_locked(s, partial); };
    const bool removed = co_await in_session(std::move(session), std::move(job));
    co_return say_what_stays(std::move(e), removed, partial);
}

// Why `folder` cannot take a new file when it is no folder: notFound "{folder}: {err}" when it
// is missing (or below a file), "{folder}: not a folder" when it is a file; none when it is a
// folder or the server does not say.
std::optional<RemoteError> not_a_folder(Session& s, const std::string& folder) {
    s.begin_request();
    sftp_attributes attrs = sftp_stat(s.sftp, folder.c_str());
    if (attrs == nullptr) {
        const int status = sftp_get_error(s.sftp);
        s.note_failure();
        if (s.broken || status != SSH_FX_NO_SUCH_FILE) {
            return std::nullopt;
        }
        return error(Code::NotFound, folder + ": " + s.error_text());
    }
    const bool typed = (attrs->flags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0;
    const bool is_dir = (attrs->permissions & detail::type_mask) == detail::type_dir;
    sftp_attributes_free(attrs);
    if (!typed || is_dir) {
        return std::nullopt;
    }
    return error(Code::NotFound, folder + ": not a folder");
}

} // namespace

namespace {

// Makes the upload's temporary file beside `target`, exclusively, so an entry of that name (the
// user's own) is never written: "{target}.cv-partial", or a fresh name where that is taken.
RemoteResult<sftp_file> create_temporary(Session& s, const std::string& folder,
                                         const std::string& target, std::string& partial) {
    for (int attempt = 0; attempt < remote::upload_temp_tries; ++attempt) {
        auto temp = remote::upload_temp_name(target, attempt);
        if (!temp) {
            return fail(std::move(temp.error()));
        }
        partial = std::move(*temp);
        s.begin_request();
        sftp_file f = sftp_open(s.sftp, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (f != nullptr) {
            return f;
        }
        s.note_failure();
        RemoteError refused = error(Code::Io, "create " + partial + ": " + s.error_text());
        if (s.broken) {
            return fail(std::move(refused));
        }
        // Version 3 tells a taken name by no status of its own: a look at it does.
        s.begin_request();
        if (sftp_attributes taken = sftp_lstat(s.sftp, partial.c_str())) {
            sftp_attributes_free(taken);
            continue;
        }
        // Into a folder that is missing or is a file: say so rather than name the temporary
        // file.
        if (auto why = not_a_folder(s, folder)) {
            return fail(std::move(*why));
        }
        return fail(std::move(refused));
    }
    return fail(error(Code::Io, "create " + partial + ": every temporary name is taken"));
}

// Whether the server refuses to rename the (still empty) temporary file, asked before any byte
// is sent: a rename of it onto itself changes nothing where renames are allowed, and a server
// that forbids them (OpenSSH's -P rename) refuses it outright. An upload that could never be
// renamed into place stops here.
std::optional<RemoteError> refuses_renames(Session& s, const std::string& partial,
                                           const std::string& target) {
    s.begin_request();
    if (sftp_rename(s.sftp, partial.c_str(), partial.c_str()) == 0) {
        return std::nullopt;
    }
    const int status = sftp_get_error(s.sftp);
    s.note_failure();
    if (s.broken) {
        return error(Code::Io, "rename " + partial + ": " + s.error_text());
    }
    if (status != SSH_FX_PERMISSION_DENIED && status != SSH_FX_OP_UNSUPPORTED) {
        return std::nullopt;
    }
    return error(Code::Permission, target + ": the server refuses to rename files (" +
                                       s.error_text() +
                                       "), so no upload can be put in place; nothing was sent");
}

// The upload's data phase: the temporary file made, checked, filled and closed; answers its
// name. On failure the temporary file is removed where the server allows, and the answer says
// when it stays.
RemoteTask<std::string> store_data(std::shared_ptr<Session> session, std::string local_text,
                                   std::string folder, std::string target, std::string name,
                                   std::shared_ptr<Progress> progress) {
    auto open_local = [local_text]() -> RemoteResult<LocalFile> {
        auto opened = platform::FileStream::open_read(local_text);
        if (!opened) {
            return fail(
                error(Code::Io, "open " + local_text + ": " + system_text(opened.error().code)));
        }
        return std::make_shared<platform::FileStream>(std::move(*opened));
    };
    auto opened_local = co_await remote::on_local_path(local_text, std::move(open_local));
    if (!opened_local) {
        co_return fail(std::move(opened_local.error()));
    }
    const LocalFile src = std::move(*opened_local);
    auto partial = std::make_shared<std::string>();
    auto open_remote = [folder, target, partial](Session& s) -> RemoteResult<sftp_file> {
        auto made = create_temporary(s, folder, target, *partial);
        if (!made) {
            return made;
        }
        auto refused = refuses_renames(s, *partial, target);
        if (!refused) {
            return made;
        }
        (void)sftp_close(*made);
        return fail(say_what_stays(std::move(*refused), remove_own_locked(s, *partial), *partial));
    };
    auto opened = co_await in_session(session, std::move(open_remote));
    if (!opened) {
        co_return fail(std::move(opened.error()));
    }
    auto dest = std::make_shared<RemoteFile>(session, *opened);
    auto ahead = std::make_shared<WriteAhead>();
    for (bool done = false; !done;) {
        // One job moves up to upload_bytes_per_job and leaves no reply unread, so other
        // requests on the connection find the channel in step.
        auto copy = [dest, ahead, src, name, progress](Session& s) -> RemoteResult<bool> {
            WriteAhead& wa = *ahead;
            const auto failed = [&](const WriteFailure& f) -> RemoteResult<bool> {
                if (!f.transport) {
                    (void)drain_writes(s, wa);
                }
                return fail(error(Code::Io, "upload " + name + ": " + f.text));
            };
            for (std::size_t moved = 0; moved < upload_bytes_per_job && !wa.at_end;) {
                auto sent = send_write(s, dest->file, *src, wa);
                if (!sent) {
                    return failed(sent.error());
                }
                moved += *sent;
                progress->moved();
                if (wa.pending.size() >= writes_in_flight) {
                    if (auto checked = check_write(s, wa); !checked) {
                        return failed(checked.error());
                    }
                    progress->moved();
                }
            }
            if (auto drained = drain_writes(s, wa); !drained) {
                return failed(drained.error());
            }
            progress->moved();
            return wa.at_end;
        };
        auto step = co_await in_session(session, std::move(copy));
        if (!step) {
            co_await close_remote(session, dest);
            co_return fail(co_await remove_own(session, *partial, std::move(step.error())));
        }
        done = *step;
    }
    auto finish = [dest](Session& s) -> RemoteResult<void> {
        s.begin_request();
        if (!dest->close_locked()) {
            s.note_failure();
            return fail(error(Code::Io, s.error_text()));
        }
        return {};
    };
    auto finished = co_await in_session(session, std::move(finish));
    if (!finished) {
        co_return fail(co_await remove_own(session, *partial, std::move(finished.error())));
    }
    co_return *partial;
}

// The upload's last step on the session: the temporary file renamed onto the target, which
// never replaces, then the server's own size of the target compared with the `size` sent.
RemoteResult<void> put_in_place(Session& s, const std::string& partial, const std::string& target,
                                std::uint64_t size) {
    s.begin_request();
    if (sftp_rename(s.sftp, partial.c_str(), target.c_str()) != 0) {
        RemoteError refused = s.request_error(target);
        // Only the file this upload made goes; an entry that took the name meanwhile is the
        // reason, and stays.
        const bool removed = remove_own_locked(s, partial);
        if (!s.broken) {
            // The look before the data missed an entry the server counts (a dangling link, one
            // made meanwhile): one look at the target itself tells.
            s.begin_request();
            if (sftp_attributes taken = sftp_lstat(s.sftp, target.c_str())) {
                sftp_attributes_free(taken);
                return fail(say_what_stays(error(Code::DestExists, target), removed, partial));
            }
        }
        return fail(say_what_stays(std::move(refused), removed, partial));
    }
    // The server's size of what now holds the name: a short copy is no upload, and a move
    // must not remove its source on its word.
    s.begin_request();
    sftp_attributes placed = sftp_stat(s.sftp, target.c_str());
    if (placed == nullptr) {
        RemoteError unknown = s.request_error(target);
        if (unknown.code() == Code::Permission) {
            return {};
        }
        return fail(error(Code::Io, target +
                                        ": renamed into place, but the server's size of it "
                                        "is unknown: " +
                                        unknown.message()));
    }
    const bool sized = (placed->flags & SSH_FILEXFER_ATTR_SIZE) != 0;
    const std::uint64_t held = placed->size;
    sftp_attributes_free(placed);
    if (sized && held < size) {
        // The short file is this upload's own.
        std::string text = "upload " + target + ": the server kept " + std::to_string(held) +
                           " of " + std::to_string(size) + " bytes";
        if (!remove_own_locked(s, target)) {
            text += "; the short copy stays on the server";
        }
        return fail(error(Code::Io, std::move(text)));
    }
    return {};
}

} // namespace

RemoteTask<void> SftpClient::check_target(std::string target, Duration limit,
                                          std::string timeout_text) {
    auto exists = co_await exists_under_deadline(target, limit, std::move(timeout_text));
    if (!exists) {
        co_return fail(std::move(exists.error()));
    }
    if (*exists) {
        co_return fail(error(Code::DestExists, target));
    }
    co_return Result<void, RemoteError>{};
}

RemoteTask<std::string> SftpClient::store_temporary(std::string local, std::string folder,
                                                    std::string target, std::string name,
                                                    Duration limit, std::string timeout_text) {
    auto progress = std::make_shared<Progress>();
    auto op = store_data(m_session, std::move(local), std::move(folder), std::move(target),
                         std::move(name), progress);
    co_return co_await under_idle_limit(m_session, limit, progress, std::move(op),
                                        std::move(timeout_text));
}

RemoteTask<void> SftpClient::finish_upload(std::string partial, std::string target,
                                           std::uint64_t size, Duration limit,
                                           std::string timeout_text) {
    auto publish = [partial = std::move(partial), target = std::move(target), size](Session& s) {
        return put_in_place(s, partial, target, size);
    };
    auto op = in_session(m_session, std::move(publish));
    co_return co_await under_deadline(m_session, limit, std::move(op), std::move(timeout_text));
}

RemoteTask<std::string> SftpClient::upload_from(std::filesystem::path local, std::string dir,
                                                Duration limit) {
    const std::string local_text = local.string();
    auto info = platform::file_info(local_text, platform::Links::Follow);
    if (!info || info->type != platform::FileType::Regular) {
        co_return fail(error(Code::Unsupported, "目录整传将在后续版本提供,请逐文件上传"));
    }
    const std::string name = unicode::decode_lossy(local.filename().string());
    if (name.empty()) {
        co_return fail(error(Code::InvalidPath, local_text));
    }
    std::string folder = dir;
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    const std::string target = folder + "/" + name;
    if (folder.empty()) {
        folder = "/";
    }
    const std::string timeout_text = "upload " + name + " 超时";
    // Each step waits under its own limit: the look and the rename under a deadline, the data
    // under one on inactivity.
    if (auto free = co_await check_target(target, limit, timeout_text); !free) {
        co_return fail(std::move(free.error()));
    }
    auto partial = co_await store_temporary(local_text, folder, target, name, limit, timeout_text);
    if (!partial) {
        co_return fail(std::move(partial.error()));
    }
    if (auto placed =
            co_await finish_upload(std::move(*partial), target, info->size, limit, timeout_text);
        !placed) {
        co_return fail(std::move(placed.error()));
    }
    co_return target;
}

RemoteTask<std::filesystem::path> SftpClient::download_to_dir(std::string remote_path,
                                                              std::filesystem::path local_dir,
                                                              Duration limit) {
    const auto slash = remote_path.rfind('/');
    const std::string name =
        slash == std::string::npos ? remote_path : remote_path.substr(slash + 1);
    if (!name.empty()) {
        if (auto checked = remote::check_entry_name(name); !checked) {
            co_return fail(std::move(checked.error()));
        }
    }
    const std::filesystem::path dest = name.empty() ? local_dir : local_dir / name;
    auto look = [dest] { return remote::check_local_target(dest); };
    if (auto free = co_await remote::on_local_path(dest.string(), std::move(look)); !free) {
        co_return fail(std::move(free.error()));
    }

    auto progress = std::make_shared<Progress>();
    auto data_phase = [](std::shared_ptr<Session> session, std::string remote_path,
                         std::string local_dir, std::string name,
                         std::shared_ptr<Progress> progress) -> RemoteTask<LocalOut> {
        // The file and the server's size of it, where its status gives one.
        using Opened = std::pair<sftp_file, std::optional<std::uint64_t>>;
        auto open_remote = [remote_path](Session& s) -> RemoteResult<Opened> {
            s.begin_request();
            sftp_file f = sftp_open(s.sftp, remote_path.c_str(), O_RDONLY, 0);
            if (f == nullptr) {
                return fail(s.request_error(remote_path));
            }
            Opened opened{f, std::nullopt};
            s.begin_request();
            if (sftp_attributes attrs = sftp_stat(s.sftp, remote_path.c_str())) {
                if ((attrs->flags & SSH_FILEXFER_ATTR_SIZE) != 0) {
                    opened.second = attrs->size;
                }
                sftp_attributes_free(attrs);
            } else {
                s.note_failure();
                if (s.broken) {
                    (void)sftp_close(f);
                    return fail(error(Code::Io, remote_path + ": " + s.error_text()));
                }
            }
            return opened;
        };
        auto opened = co_await in_session(session, std::move(open_remote));
        if (!opened) {
            co_return fail(std::move(opened.error()));
        }
        const std::optional<std::uint64_t> announced = opened->second;
        auto src = std::make_shared<RemoteFile>(session, opened->first);
        // A file of our own until it is whole: nothing in the folder is written or removed.
        auto create = [local_dir, name]() -> RemoteResult<LocalOut> {
            auto made = platform::PendingFile::create(local_dir, name);
            if (!made) {
                const std::string local = (std::filesystem::path(local_dir) / name).string();
                return fail(
                    error(Code::Io, "create " + local + ": " + system_text(made.error().code)));
            }
            return std::make_shared<platform::PendingFile>(std::move(*made));
        };
        auto created = co_await remote::on_local_path(local_dir, std::move(create));
        if (!created) {
            co_await close_remote(session, src);
            co_return fail(std::move(created.error()));
        }
        const LocalOut out = std::move(*created);
        auto ahead = std::make_shared<ReadAhead>();
        const std::string failure_prefix = "download " + remote_path + ": ";
        for (bool done = false; !done;) {
            auto copy = [src, out, ahead, failure_prefix,
                         progress](Session& s) -> RemoteResult<bool> {
                ReadAhead& ra = *ahead;
                for (std::size_t moved = 0; moved < bytes_per_job;) {
                    while (!ra.at_end && ra.pending.size() < reads_in_flight) {
                        s.begin_request();
                        const int id = sftp_async_read_begin(src->file, read_chunk);
                        if (id < 0) {
                            s.note_failure();
                            drain(*src, ra);
                            return fail(error(Code::Io, failure_prefix + s.error_text()));
                        }
                        ra.pending.push_back(
                            {static_cast<std::uint32_t>(id), ra.next_offset, read_chunk});
                        ra.next_offset += read_chunk;
                    }
                    if (ra.pending.empty()) {
                        return true;
                    }
                    const auto r = ra.pending.front();
                    ra.pending.pop_front();
                    s.begin_request();
                    const int n = sftp_async_read(src->file, ra.buffer.data(), r.length, r.id);
                    if (n < 0) {
                        s.note_failure();
                        drain(*src, ra);
                        return fail(error(Code::Io, failure_prefix + s.error_text()));
                    }
                    progress->moved();
                    if (n == 0) {
                        // The end of the file: later requests can only answer the end too.
                        ra.at_end = true;
                        drain(*src, ra);
                        return true;
                    }
                    if (auto w = out->write_all(
                            std::string_view(ra.buffer.data(), static_cast<std::size_t>(n)));
                        !w) {
                        drain(*src, ra);
                        return fail(error(Code::Io, failure_prefix + system_text(w.error().code)));
                    }
                    moved += static_cast<std::size_t>(n);
                    ra.received += static_cast<std::uint64_t>(n);
                    if (std::cmp_less(n, r.length)) {
                        // A short answer: ask again from where it stopped, so no gap is left.
                        drain(*src, ra);
                        ra.next_offset = r.offset + static_cast<std::uint64_t>(n);
                        sftp_seek64(src->file, ra.next_offset);
                    }
                }
                return false;
            };
            auto step = co_await in_session(session, std::move(copy));
            if (!step) {
                co_return co_await failed_download(session, src, out, local_dir,
                                                   std::move(step.error()));
            }
            done = *step;
        }
        auto finish = [src](Session&) -> RemoteResult<void> {
            (void)src->close_locked();
            return {};
        };
        auto finished = co_await in_session(session, std::move(finish));
        if (!finished) {
            co_return co_await failed_download(session, src, out, local_dir,
                                               std::move(finished.error()));
        }
        // An end of file before the size the server gave is no whole file.
        if (announced && ahead->received < *announced) {
            co_return co_await failed_download(
                session, src, out, local_dir,
                error(Code::Io, "download " + remote_path + ": the server announced " +
                                    std::to_string(*announced) + " bytes and sent " +
                                    std::to_string(ahead->received)));
        }
        co_return out;
    };
    auto op = data_phase(m_session, remote_path, local_dir.string(), name, progress);
    auto moved = co_await under_idle_limit(m_session, limit, progress, std::move(op),
                                           "download " + remote_path + " 超时");
    if (!moved) {
        co_return fail(std::move(moved.error()));
    }
    // The final name never replaces an entry that appeared since the check.
    if (auto placed = co_await remote::place_local_file(dest.string(), std::move(*moved));
        !placed) {
        co_return fail(std::move(placed.error()));
    }
    co_return dest;
}

} // namespace corvane::sftp
