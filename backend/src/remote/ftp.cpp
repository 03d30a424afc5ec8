#include "remote/ftp.hpp"

#include "core/unicode.hpp"
#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "platform/pending_file.hpp"
#include "remote/credentials.hpp"
#include "remote/ftp_listing.hpp"
#include "remote/pooled.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace corvane::ftp {
namespace {

using remote::RemoteError;
using remote::RemoteResult;
using Code = RemoteError::Code;
using namespace boost::asio::experimental::awaitable_operators;

/// Unbounded: list, rename and remove have only the idle limit of each step.
constexpr Clock::time_point no_deadline = Clock::time_point::max();
/// Bytes moved per read or write of a transfer.
constexpr std::size_t transfer_chunk = 1024 * 1024;
/// The most one write(2) of a download hands the page cache: a larger write makes the kernel
/// want a folio as large, and on fragmented memory it compacts pages to find one, which made
/// some downloads several times slower than the rest.
constexpr std::size_t file_write_slice = std::size_t{64} * 1024;

/// A text for messages, with the characters that would break a log line spelled out.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Result<void, RemoteError> check_path(std::string_view path) {
    if (has_line_break(path)) {
        return fail(RemoteError(Code::InvalidPath, "bad character in path: " + printable(path)));
    }
    return {};
}

/// The error of a failed step: "{what} 超时" after a time-out, else `code` "{what}: {err}".
RemoteError step_error(const Failure& f, Code code, const std::string& what) {
    if (f.kind == Failure::Kind::Timeout) {
        return {Code::Timeout, what + " 超时"};
    }
    return {code, what + ": " + f.text};
}

/// The error of a failed listing: only the server's refusal says the folder is not there; a cut
/// connection says nothing.
RemoteError listing_error(const Failure& f, const std::string& path) {
    if (f.kind == Failure::Kind::Timeout) {
        return {Code::Timeout, "list " + path + " 超时"};
    }
    return {f.kind == Failure::Kind::Refused ? Code::NotFound : Code::Io, path + ": " + f.text};
}

std::string errno_text(int code) {
    return std::system_category().message(code);
}

/// The result of a read or write made on the blocking pool: a count or an errno.
struct SysResult {
    long value = 0;
    int error = 0;
};

/// A local file shared with the blocking jobs that read or write it: a job outlives a
/// cancelled wait for it, and must never meet a closed or reused descriptor.
using SharedFile = std::shared_ptr<platform::FileStream>;
using SharedNewFile = std::shared_ptr<platform::PendingFile>;

/// Opens an existing local file to read, on the blocking pool.
runtime::Task<Result<SharedFile, OsError>> open_file(std::string path) {
    auto job = [path = std::move(path)]() -> Result<SharedFile, OsError> {
        auto opened = platform::FileStream::open_read(path);
        if (!opened) {
            return fail(opened.error());
        }
        return std::make_shared<platform::FileStream>(std::move(*opened));
    };
    co_return co_await runtime::global().run_blocking(std::move(job));
}

/// Starts the local file that becomes `name` in `folder` once whole, on the blocking pool.
runtime::Task<Result<SharedNewFile, OsError>> new_file(std::string folder, std::string name) {
    auto job = [folder = std::move(folder),
                name = std::move(name)]() -> Result<SharedNewFile, OsError> {
        auto made = platform::PendingFile::create(folder, name);
        if (!made) {
            return fail(made.error());
        }
        return std::make_shared<platform::PendingFile>(std::move(*made));
    };
    co_return co_await runtime::global().run_blocking(std::move(job));
}

/// Reads up to the buffer's size, retrying short reads so only the end gives fewer bytes.
runtime::Task<SysResult> read_file(SharedFile file, std::shared_ptr<std::vector<char>> buffer) {
    auto job = [file = std::move(file), buffer = std::move(buffer)] {
        auto got = file->read_full(*buffer);
        return got ? SysResult{static_cast<long>(*got), 0} : SysResult{-1, got.error().code};
    };
    co_return co_await runtime::global().run_blocking(std::move(job));
}

runtime::Task<SysResult> write_file(SharedNewFile file, std::shared_ptr<std::vector<char>> buffer,
                                    std::size_t size) {
    auto job = [file = std::move(file), buffer = std::move(buffer), size] {
        for (std::size_t done = 0; done < size; done += file_write_slice) {
            const std::size_t n = std::min(size - done, file_write_slice);
            if (auto put = file->write_all(std::string_view(buffer->data() + done, n)); !put) {
                return SysResult{-1, put.error().code};
            }
        }
        return SysResult{static_cast<long>(size), 0};
    };
    co_return co_await runtime::global().run_blocking(std::move(job));
}

/// "{path}/{name}" with the path exactly as given.
std::string child_path(const std::string& path, std::string_view name) {
    std::string out = path;
    out += '/';
    out += name;
    return out;
}

} // namespace

// ---- FtpClient --------------------------------------------------------------------------------

FtpClient::FtpClient(std::string conn_id, std::unique_ptr<Session> session)
    : m_conn_id(std::move(conn_id)), m_session(std::move(session)) {}

bool FtpClient::broken() const {
    return m_session->broken();
}

void FtpClient::close() {
    m_session->close();
}

remote::RemoteTask<std::shared_ptr<FtpClient>>
FtpClient::connect(remote::RemoteConn conn, std::optional<std::string> password, Limits limits) {
    if (!password) {
        co_return fail(RemoteError(Code::Auth, "no password available"));
    }
    if (has_line_break(conn.username)) {
        co_return fail(RemoteError(Code::InvalidUser, "bad character in user name"));
    }
    if (has_line_break(*password)) {
        co_return fail(RemoteError(Code::Auth, "login: bad character in credentials"));
    }
    Login login{conn.host, conn.port, conn.username, std::move(*password)};
    auto session = co_await Session::open(std::move(login), limits);
    if (!session) {
        co_return fail(std::move(session.error()));
    }
    co_return std::make_shared<FtpClient>(conn.id, std::move(*session));
}

runtime::Task<bool> FtpClient::is_alive() {
    auto guard = co_await m_lock.lock();
    if (m_session->broken()) {
        co_return false;
    }
    auto pwd = co_await m_session->expect("PWD", 257, m_session->step_limit());
    if (!pwd) {
        // Logged out or gone: this client is not used again.
        m_session->close();
        co_return false;
    }
    co_return true;
}

remote::RemoteTask<std::vector<remote::RemoteEntry>> FtpClient::list(remote::RemoteConn conn,
                                                                     std::string path) {
    auto guard = co_await m_lock.lock();
    auto listed = co_await m_session->list(path, no_deadline);
    if (!listed) {
        co_return fail(listing_error(listed.error(), path));
    }
    std::vector<ListedChild> children = std::move(*listed);
    if (may_not_be_folder(path, children)) {
        // The server may have answered for a missing path or a file: only a folder is listed.
        auto checked = co_await m_session->check_folder(path, m_session->step_limit());
        if (!checked) {
            if (checked.error().kind == Failure::Kind::Timeout) {
                co_return fail(RemoteError(Code::Timeout, "list " + path + " 超时"));
            }
            co_return fail(RemoteError(Code::Io, path + ": " + checked.error().text));
        }
        if (!checked->folder) {
            co_return fail(RemoteError(Code::NotFound, path + ": " + checked->reply.line));
        }
    }
    std::vector<remote::RemoteEntry> entries;
    for (auto& child : children) {
        if (!is_single_part(child.name)) {
            continue;
        }
        remote::RemoteEntry entry;
        entry.name = unicode::decode_lossy(child.name);
        entry.uri = remote::make_uri("ftp", conn.name, child_path(path, entry.name));
        entry.size = child.size;
        entry.is_dir = child.is_dir;
        entry.hidden = !entry.name.empty() && entry.name.front() == '.';
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

remote::RemoteTask<std::vector<std::string>> FtpClient::names(std::string path) {
    auto guard = co_await m_lock.lock();
    auto listed = co_await m_session->list(path, no_deadline);
    if (!listed) {
        co_return fail(listing_error(listed.error(), path));
    }
    std::vector<std::string> out;
    for (auto& child : *listed) {
        out.push_back(std::move(child.name));
    }
    co_return out;
}

runtime::Task<Outcome<Presence>> FtpClient::look(const std::string& target,
                                                 std::optional<std::string_view> anchor,
                                                 ParentListing& parent) {
    using State = Presence::State;
    Session& s = *m_session;
    Presence out;
    auto size = co_await s.command("SIZE " + target, s.step_limit());
    if (!size) {
        co_return fail(std::move(size.error()));
    }
    if (size->code == 213) {
        out.state = State::Present;
        co_return out;
    }
    // SIZE does not answer for folders, nor for a link to one.
    auto folder = co_await s.check_folder(target, s.step_limit());
    if (!folder) {
        co_return fail(std::move(folder.error()));
    }
    if (folder->folder) {
        out.state = State::Present;
        co_return out;
    }
    out.size_and_cwd_say_no = size->code == 550 && folder->reply.code == 550;

    auto mlst = co_await s.offers_mlst(s.step_limit());
    if (!mlst) {
        co_return fail(std::move(mlst.error()));
    }
    if (*mlst) {
        auto facts = co_await s.command("MLST " + target, s.step_limit());
        if (!facts) {
            co_return fail(std::move(facts.error()));
        }
        if (facts->code == 250 || facts->code == 550) {
            out.state = facts->code == 250 ? State::Present : State::Absent;
            co_return out;
        }
    }

    const auto slash = target.rfind('/');
    const std::string folder_path = slash == std::string::npos ? std::string()
                                    : slash == 0               ? std::string("/")
                                                               : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (!parent.read) {
        auto listed = co_await s.list(folder_path, no_deadline);
        if (listed) {
            parent.children = std::move(*listed);
        } else if (listed.error().kind == Failure::Kind::Transport ||
                   listed.error().kind == Failure::Kind::Timeout) {
            co_return fail(std::move(listed.error()));
        }
        if (parent.children && may_not_be_folder(folder_path, *parent.children)) {
            // Some servers list a file as its own line: only a folder's names are trusted.
            std::string asked = folder_path.empty() ? std::string(".") : folder_path;
            auto is_folder = co_await s.check_folder(std::move(asked), s.step_limit());
            if (!is_folder) {
                co_return fail(std::move(is_folder.error()));
            }
            if (!is_folder->folder) {
                parent.not_folder = std::move(is_folder->reply.line);
            }
        }
        parent.read = true;
    }
    if (parent.not_folder) {
        out.state = State::NoFolder;
        out.reply = *parent.not_folder;
        co_return out;
    }
    if (parent.children) {
        auto names = [&](std::string_view wanted) {
            return std::any_of(parent.children->begin(), parent.children->end(),
                               [&](const ListedChild& c) { return c.name == wanted; });
        };
        if (names(name)) {
            out.state = State::Present;
        } else if (anchor ? names(*anchor) : !parent.children->empty()) {
            // A drop box answers an empty or partial listing; this one shows the folder.
            out.state = State::Absent;
        }
    }
    co_return out;
}

remote::RemoteTask<void> FtpClient::rename(std::string from, std::string to) {
    const std::string what = "rename " + from + "→" + to;
    auto guard = co_await m_lock.lock();
    // RNTO replaces on most servers: only a target known to be absent is renamed onto.
    ParentListing parent;
    const auto slash = from.rfind('/');
    const std::string_view from_name = slash == std::string::npos
                                           ? std::string_view(from)
                                           : std::string_view(from).substr(slash + 1);
    auto looked = co_await look(to, from_name, parent);
    if (!looked) {
        co_return fail(step_error(looked.error(), Code::Io, what));
    }
    if (looked->state == Presence::State::Present) {
        co_return fail(RemoteError(Code::DestExists, to));
    }
    if (looked->state == Presence::State::Unknown) {
        co_return fail(RemoteError(Code::Io, "cannot check whether " + to + " exists"));
    }
    auto rnfr = co_await m_session->expect("RNFR " + from, 350, m_session->step_limit());
    if (!rnfr) {
        co_return fail(step_error(rnfr.error(), Code::Io, what));
    }
    auto rnto = co_await m_session->expect("RNTO " + to, 250, m_session->step_limit());
    if (!rnto) {
        co_return fail(step_error(rnto.error(), Code::Io, what));
    }
    co_return RemoteResult<void>();
}

remote::RemoteTask<void> FtpClient::remove_recursive(std::string path, remote::ItemKind kind) {
    if (kind == remote::ItemKind::Folder) {
        std::vector<ListedChild> children;
        {
            auto guard = co_await m_lock.lock();
            auto listed = co_await m_session->list(path, no_deadline);
            if (!listed) {
                co_return fail(step_error(listed.error(), Code::Io, "list " + path));
            }
            children = std::move(*listed);
        }
        for (const auto& child : children) {
            // A name that is not one path part would reach outside this folder.
            if (!is_single_part(child.name)) {
                continue;
            }
            std::string sub = child_path(path, child.name);
            if (auto ok = check_path(sub); !ok) {
                co_return fail(std::move(ok.error()));
            }
            const auto sub_kind = child.is_dir ? remote::ItemKind::Folder : remote::ItemKind::File;
            auto removed = co_await remove_recursive(std::move(sub), sub_kind);
            if (!removed) {
                co_return removed;
            }
        }
    }
    auto guard = co_await m_lock.lock();
    if (kind == remote::ItemKind::Folder) {
        auto rmd = co_await m_session->expect("RMD " + path, 250, m_session->step_limit());
        if (!rmd) {
            co_return fail(step_error(rmd.error(), Code::Io, "rmdir " + path));
        }
    } else {
        auto dele = co_await m_session->expect("DELE " + path, 250, m_session->step_limit());
        if (!dele) {
            co_return fail(step_error(dele.error(), Code::Io, "rm " + path));
        }
    }
    co_return RemoteResult<void>();
}

remote::RemoteTask<std::string> FtpClient::upload_from(std::filesystem::path local,
                                                       std::string folder) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local, ec)) {
        co_return fail(RemoteError(Code::Unsupported, "目录整传将在后续版本提供,请逐文件上传"));
    }
    const std::string name = local.filename().string();
    if (name.empty()) {
        co_return fail(RemoteError(Code::InvalidPath, local.string()));
    }
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    const std::string target = child_path(folder, name);
    const std::string where = folder.empty() ? std::string("/") : folder;

    auto opened = co_await open_file(local.string());
    if (!opened) {
        co_return fail(RemoteError(Code::Io, "read " + local.string() + ": " +
                                                 errno_text(opened.error().code)));
    }
    const SharedFile file = std::move(*opened);

    const RemoteError timeout(Code::Timeout, "upload " + name + " 超时");
    // No limit on the whole exchange: each step and each read or write of the data has its own.
    const auto deadline = no_deadline;
    auto guard = co_await m_lock.lock();
    Session& s = *m_session;
    ParentListing parent;
    auto taken = co_await look(target, std::nullopt, parent);
    if (!taken) {
        co_return fail(taken.error().kind == Failure::Kind::Timeout
                           ? timeout
                           : RemoteError(Code::Io, "stor " + target + ": " + taken.error().text));
    }
    switch (taken->state) {
    case Presence::State::Present:
        co_return fail(RemoteError(Code::DestExists, target));
    case Presence::State::NoFolder:
        co_return fail(RemoteError(Code::NotFound, where + ": " + taken->reply));
    case Presence::State::Unknown:
        // A folder one may store into but not list: SIZE and CWD must both say no.
        if (!taken->size_and_cwd_say_no) {
            co_return fail(RemoteError(Code::Io, "cannot check whether " + target + " exists"));
        }
        break;
    case Presence::State::Absent:
        break;
    }
    // The temporary file never takes the place of a user's file of that name.
    auto temporary_name = remote::upload_temp_name(target, 0);
    if (!temporary_name) {
        co_return fail(std::move(temporary_name.error()));
    }
    auto free = co_await look(*temporary_name, std::nullopt, parent);
    if (!free) {
        co_return fail(
            free.error().kind == Failure::Kind::Timeout
                ? timeout
                : RemoteError(Code::Io, "stor " + *temporary_name + ": " + free.error().text));
    }
    if (free->state != Presence::State::Absent) {
        temporary_name = remote::upload_temp_name(target, 1);
        if (!temporary_name) {
            co_return fail(std::move(temporary_name.error()));
        }
    }
    const std::string temporary = std::move(*temporary_name);
    const std::string stor = "stor " + temporary;
    auto data = co_await s.open_data("STOR " + temporary, deadline, s.limits().transfer);
    if (!data) {
        if (data.error().kind == Failure::Kind::Timeout) {
            co_return fail(timeout);
        }
        if (data.error().kind == Failure::Kind::Refused) {
            // Into a folder that is missing or is a file: say so rather than name the
            // temporary file.
            auto checked = co_await s.check_folder(where, s.step_limit(deadline));
            if (checked && !checked->folder) {
                co_return fail(RemoteError(Code::NotFound, where + ": " + checked->reply.line));
            }
        }
        co_return fail(RemoteError(Code::Io, stor + ": " + data.error().text));
    }
    // The next block is read while the last one is sent.
    auto buffer = std::make_shared<std::vector<char>>(transfer_chunk);
    auto next = std::make_shared<std::vector<char>>(transfer_chunk);
    auto got = co_await read_file(file, buffer);
    for (;;) {
        if (got.error != 0) {
            // The server would keep what it got as the finished file: drop the connection.
            s.close();
            co_return fail(
                RemoteError(Code::Io, "read " + local.string() + ": " + errno_text(got.error)));
        }
        if (got.value == 0) {
            break;
        }
        auto sending = data->write(
            std::span<const char>(buffer->data(), static_cast<std::size_t>(got.value)), deadline);
        auto reading = read_file(file, next);
        auto both = std::move(sending) && std::move(reading);
        auto [sent, read_next] = co_await std::move(both);
        got = read_next;
        std::swap(buffer, next);
        if (!sent) {
            s.close();
            co_return fail(
                sent.error().kind == Failure::Kind::Timeout
                    ? timeout
                    : RemoteError(Code::Io, "write " + temporary + ": " + sent.error().text));
        }
    }
    data->close();
    auto stored = co_await s.finish_data(deadline);
    if (!stored) {
        co_return fail(
            stored.error().kind == Failure::Kind::Timeout
                ? timeout
                : RemoteError(Code::Io, "write " + temporary + ": " + stored.error().text));
    }
    const std::string what = "rename " + temporary + "→" + target;
    auto rnfr = co_await s.expect("RNFR " + temporary, 350, s.step_limit(deadline));
    if (!rnfr) {
        co_return fail(rnfr.error().kind == Failure::Kind::Timeout
                           ? timeout
                           : RemoteError(Code::Io, what + ": " + rnfr.error().text));
    }
    auto rnto = co_await s.expect("RNTO " + target, 250, s.step_limit(deadline));
    if (!rnto) {
        co_return fail(rnto.error().kind == Failure::Kind::Timeout
                           ? timeout
                           : RemoteError(Code::Io, what + ": " + rnto.error().text));
    }
    co_return target;
}

remote::RemoteTask<std::filesystem::path>
FtpClient::download_to_dir(std::string path, std::filesystem::path local_folder) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Empty is checked below: a path ending in "/" names the folder itself.
    if (!name.empty()) {
        if (auto ok = remote::check_entry_name(name); !ok) {
            co_return fail(std::move(ok.error()));
        }
    }
    const std::filesystem::path destination = local_folder / name;
    if (auto free = remote::check_local_target(destination); !free) {
        co_return fail(std::move(free.error()));
    }
    if (name.empty()) {
        co_return fail(RemoteError(Code::InvalidPath, "bad entry name: "));
    }

    const RemoteError timeout(Code::Timeout, "download " + path + " 超时");
    // No limit on the whole exchange: each step and each read or write of the data has its own.
    const auto deadline = no_deadline;
    auto guard = co_await m_lock.lock();
    Session& s = *m_session;
    auto data = co_await s.open_data("RETR " + path, deadline, s.limits().transfer);
    if (!data) {
        // Only the server's refusal says the file is not there; a cut connection says nothing.
        const Code code = data.error().kind == Failure::Kind::Refused ? Code::NotFound : Code::Io;
        co_return fail(data.error().kind == Failure::Kind::Timeout
                           ? timeout
                           : RemoteError(code, "retr " + path + ": " + data.error().text));
    }
    auto write_error = [&](int code) {
        return RemoteError(Code::Io, "write " + destination.string() + ": " + errno_text(code));
    };
    // A file of our own until it is whole: nothing in the folder is ever written or removed.
    auto opened = co_await new_file(local_folder.string(), name);
    if (!opened) {
        s.close();
        co_return fail(write_error(opened.error().code));
    }
    const SharedNewFile file = std::move(*opened);
    auto drop_partial = [&] { file->discard(); };
    // The next block is received while the last one is written.
    auto buffer = std::make_shared<std::vector<char>>(transfer_chunk);
    auto next = std::make_shared<std::vector<char>>(transfer_chunk);
    auto got = co_await data->read(*buffer, deadline);
    for (;;) {
        if (!got) {
            s.close();
            drop_partial();
            co_return fail(got.error().kind == Failure::Kind::Timeout
                               ? timeout
                               : RemoteError(Code::Io, "read " + path + ": " + got.error().text));
        }
        if (*got == 0) {
            break;
        }
        const bool last = *got < buffer->size();
        auto writing = write_file(file, buffer, *got);
        SysResult written;
        if (last) {
            written = co_await std::move(writing);
        } else {
            auto reading = data->read(*next, deadline);
            auto both = std::move(writing) && std::move(reading);
            auto [wrote, read_next] = co_await std::move(both);
            written = wrote;
            got = std::move(read_next);
            std::swap(buffer, next);
        }
        if (written.error != 0) {
            s.close();
            drop_partial();
            co_return fail(write_error(written.error));
        }
        if (last) {
            break;
        }
    }
    data->close();
    auto finished = co_await s.finish_data(deadline);
    if (!finished) {
        drop_partial();
        co_return fail(finished.error().kind == Failure::Kind::Timeout
                           ? timeout
                           : RemoteError(Code::Io, "read " + path + ": " + finished.error().text));
    }
    guard.unlock();

    if (auto placed = file->place(platform::Overwrite::Refuse); !placed) {
        if (placed.error().code == EEXIST) {
            co_return fail(RemoteError(Code::DestExists, destination.string()));
        }
        co_return fail(write_error(placed.error().code));
    }
    co_return destination;
}

// ---- FtpPool ----------------------------------------------------------------------------------

runtime::Task<std::shared_ptr<FtpClient>> FtpPool::find(std::string id) {
    auto guard = co_await m_lock.lock();
    auto it = m_clients.find(id);
    co_return it == m_clients.end() ? nullptr : it->second;
}

runtime::Task<void> FtpPool::put(std::string id, std::shared_ptr<FtpClient> client) {
    std::shared_ptr<FtpClient> replaced;
    auto guard = co_await m_lock.lock();
    auto& slot = m_clients[id];
    replaced = std::exchange(slot, std::move(client));
}

runtime::Task<void> FtpPool::invalidate(std::string id) {
    std::shared_ptr<FtpClient> dropped;
    auto guard = co_await m_lock.lock();
    if (auto it = m_clients.find(id); it != m_clients.end()) {
        dropped = std::move(it->second);
        m_clients.erase(it);
    }
}

runtime::Task<void> FtpPool::drop(std::string id, std::shared_ptr<FtpClient> client) {
    std::shared_ptr<FtpClient> dropped;
    auto guard = co_await m_lock.lock();
    if (auto it = m_clients.find(id); it != m_clients.end() && it->second == client) {
        dropped = std::move(it->second);
        m_clients.erase(it);
    }
}

// ---- FtpBackend -------------------------------------------------------------------------------

FtpBackend::FtpBackend() : FtpBackend(platform::system_credentials()) {}

FtpBackend::FtpBackend(platform::CredentialStore& passwords, Limits limits)
    : m_passwords(passwords), m_limits(limits) {}

remote::RemoteTask<std::shared_ptr<FtpClient>> FtpBackend::get_or_connect(remote::RemoteConn conn) {
    if (auto pooled = co_await m_pool.find(conn.id)) {
        if (co_await pooled->is_alive()) {
            co_return pooled;
        }
        co_await m_pool.drop(conn.id, pooled);
    }
    auto password = co_await remote::password_get_async(m_passwords, conn.id);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    auto client = co_await FtpClient::connect(conn, std::move(*password), m_limits);
    if (!client) {
        co_return fail(std::move(client.error()));
    }
    co_await m_pool.put(conn.id, *client);
    co_return std::move(*client);
}

runtime::Task<void> FtpBackend::release(const std::string& id, std::shared_ptr<FtpClient> client,
                                        bool /*failed*/) {
    if (client->broken()) {
        co_await m_pool.drop(id, std::move(client));
    }
}

runtime::Task<void> FtpBackend::invalidate(std::string conn_id) {
    co_await m_pool.invalidate(std::move(conn_id));
}

remote::RemoteTask<std::optional<std::string>>
FtpBackend::test(remote::RemoteConn conn, std::optional<std::string> password) {
    auto client = co_await FtpClient::connect(conn, std::move(password), m_limits);
    if (!client) {
        co_return fail(std::move(client.error()));
    }
    (*client)->close();
    co_return std::optional<std::string>(std::string());
}

remote::RemoteTask<std::vector<remote::RemoteEntry>>
FtpBackend::list(remote::RemoteConn conn, std::string path, fscore::Hidden) {
    if (auto ok = check_path(path); !ok) {
        co_return fail(std::move(ok.error()));
    }
    // A listing changes nothing, so a connection that broke under it gets one more try.
    auto op = [&](FtpClient& client) { return client.list(conn, path); };
    co_return co_await remote::run_pooled_retrying(*this, conn, std::move(op));
}

remote::RemoteTask<std::vector<std::string>> FtpBackend::names(remote::RemoteConn conn,
                                                               std::string path) {
    if (auto ok = check_path(path); !ok) {
        co_return fail(std::move(ok.error()));
    }
    auto op = [&](FtpClient& client) { return client.names(path); };
    co_return co_await remote::run_pooled_retrying(*this, conn, std::move(op));
}

remote::RemoteTask<std::string> FtpBackend::rename(remote::RemoteConn conn, std::string dir,
                                                   std::string from, std::string to) {
    std::string from_path = child_path(dir, from);
    std::string to_path = child_path(dir, to);
    for (const std::string* part : {&from_path, &to_path}) {
        if (auto ok = check_path(*part); !ok) {
            co_return fail(std::move(ok.error()));
        }
    }
    auto op = [&](FtpClient& client) { return client.rename(from_path, to_path); };
    auto renamed = co_await remote::run_pooled(*this, conn, std::move(op));
    if (!renamed) {
        co_return fail(std::move(renamed.error()));
    }
    co_return remote::make_uri("ftp", conn.name, to_path);
}

remote::RemoteTask<void> FtpBackend::remove(remote::RemoteConn conn, std::string path,
                                            remote::ItemKind kind) {
    if (auto ok = check_path(path); !ok) {
        co_return fail(std::move(ok.error()));
    }
    auto op = [&](FtpClient& client) { return client.remove_recursive(std::move(path), kind); };
    co_return co_await remote::run_pooled(*this, std::move(conn), std::move(op));
}

remote::RemoteTask<std::string>
FtpBackend::upload(remote::RemoteConn conn, std::filesystem::path local_file, std::string dir) {
    for (const std::string& part : {dir, local_file.filename().string()}) {
        if (auto ok = check_path(part); !ok) {
            co_return fail(std::move(ok.error()));
        }
    }
    auto op = [&](FtpClient& client) {
        return client.upload_from(std::move(local_file), std::move(dir));
    };
    co_return co_await remote::run_pooled(*this, std::move(conn), std::move(op));
}

remote::RemoteTask<std::filesystem::path> FtpBackend::download(remote::RemoteConn conn,
                                                               std::string path,
                                                               remote::ItemKind kind,
                                                               std::filesystem::path local_dir) {
    if (kind == remote::ItemKind::Folder) {
        co_return fail(RemoteError(Code::Unsupported, "FTP 目录整传暂不支持"));
    }
    if (auto ok = check_path(path); !ok) {
        co_return fail(std::move(ok.error()));
    }
    auto op = [&](FtpClient& client) {
        return client.download_to_dir(std::move(path), std::move(local_dir));
    };
    co_return co_await remote::run_pooled(*this, std::move(conn), std::move(op));
}

} // namespace corvane::ftp
