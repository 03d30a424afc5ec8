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
#include <array>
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

/// The bytes a text takes in the listing's answer: a control character is written as a
/// six-character escape, a quote or a backslash as two.
std::size_t answer_size(std::string_view text) {
    std::size_t size = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        size += byte < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
    }
    return size;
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
    auto listed = co_await m_session->list_folder(path, no_deadline);
    guard.unlock();
    if (!listed) {
        co_return fail(listing_error(listed.error(), path));
    }
    if (listed->not_folder) {
        // The server answered for a missing path or a file: only a folder is listed.
        co_return fail(RemoteError(Code::NotFound, path + ": " + listed->not_folder->line));
    }
    std::vector<ListedChild>& children = listed->children;
    std::vector<remote::RemoteEntry> entries;
    entries.reserve(children.size());
    std::size_t shown = 0;
    for (auto& child : children) {
        if (!is_single_part(child.name)) {
            continue;
        }
        remote::RemoteEntry entry;
        entry.name = unicode::decode_lossy(child.name);
        // The raw name goes as soon as it is shown: both forms of every name are never held.
        std::string().swap(child.name);
        entry.uri = remote::make_uri("ftp", conn.name, child_path(path, entry.name));
        shown += answer_size(entry.name) + answer_size(entry.uri);
        if (shown > max_listing_bytes) {
            co_return fail(RemoteError(Code::Io, path + ": the listing passes " +
                                                     std::to_string(max_listing_bytes >> 20) +
                                                     " MiB once shown"));
        }
        entry.size = child.size;
        entry.is_dir = child.is_dir;
        entry.hidden = !entry.name.empty() && entry.name.front() == '.';
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

remote::RemoteTask<std::vector<std::string>> FtpClient::names(std::string path) {
    auto guard = co_await m_lock.lock();
    auto listed = co_await m_session->list_folder(path, no_deadline);
    if (!listed) {
        co_return fail(listing_error(listed.error(), path));
    }
    if (listed->not_folder) {
        co_return fail(RemoteError(Code::NotFound, path + ": " + listed->not_folder->line));
    }
    std::vector<std::string> out;
    for (auto& child : listed->children) {
        out.push_back(std::move(child.name));
    }
    co_return out;
}

namespace {

/// The folder part of a remote path ("" for a bare name, "/" at the root) and its last part.
std::pair<std::string, std::string> split_path(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {std::string(), path};
    }
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

/// Some servers leave names beginning with "." out of a listing: its silence about one proves
/// nothing.
bool may_be_hidden(std::string_view name) {
    return name.starts_with('.');
}

} // namespace

runtime::Task<Outcome<Presence>> FtpClient::look(const std::string& target,
                                                 const std::optional<std::string>& known,
                                                 TargetLooks& looks, bool before_storing) {
    using State = Presence::State;
    Session& s = *m_session;
    Presence out;
    const auto parts = split_path(target);
    const std::string& folder_path = parts.first;
    const std::string& name = parts.second;
    if (!looks.listed) {
        std::string asked = folder_path.empty() ? std::string(".") : folder_path;
        auto listed = co_await s.list_folder(std::move(asked), no_deadline);
        looks.children.reset();
        if (listed) {
            if (listed->not_folder) {
                looks.not_folder = std::move(listed->not_folder->line);
            } else {
                looks.children = std::move(listed->children);
            }
        } else if (listed.error().kind == Failure::Kind::Transport ||
                   listed.error().kind == Failure::Kind::Timeout) {
            co_return fail(std::move(listed.error()));
        }
        looks.listed = true;
    }
    if (looks.not_folder) {
        out.state = State::NoFolder;
        out.reply = *looks.not_folder;
        co_return out;
    }
    if (looks.children) {
        auto names = [&](std::string_view wanted) {
            return std::any_of(looks.children->begin(), looks.children->end(),
                               [&](const ListedChild& c) { return c.name == wanted; });
        };
        if (names(name)) {
            out.state = State::Present;
            co_return out;
        }
        if (known && names(*known) && !may_be_hidden(name)) {
            // The listing shows an entry known to be there, so it shows the folder.
            out.state = State::Absent;
            co_return out;
        }
        if (before_storing && !looks.children->empty()) {
            co_return out;
        }
    }

    // The listing cannot tell: the target itself is looked at.
    if (looks.size == 0) {
        auto size = co_await s.command("SIZE " + target, s.step_limit());
        if (!size) {
            co_return fail(std::move(size.error()));
        }
        looks.size = size->code;
    }
    if (looks.size == 213) {
        out.state = State::Present;
        co_return out;
    }
    if (!looks.cwd_asked) {
        // SIZE does not answer for folders, nor for a link to one.
        auto folder = co_await s.check_folder(target, s.step_limit());
        if (!folder) {
            co_return fail(std::move(folder.error()));
        }
        looks.cwd_asked = true;
        if (folder->folder) {
            out.state = State::Present;
            co_return out;
        }
    }
    if (before_storing) {
        // What is left can only be decided once our file is stored.
        co_return out;
    }
    auto mlst = co_await s.offers_mlst(s.step_limit());
    if (!mlst) {
        co_return fail(std::move(mlst.error()));
    }
    if (*mlst && looks.mlst == 0) {
        auto facts = co_await s.command("MLST " + target, s.step_limit());
        if (!facts) {
            co_return fail(std::move(facts.error()));
        }
        looks.mlst = facts->code;
    }
    if (looks.mlst == 250) {
        out.state = State::Present;
        co_return out;
    }
    if (!known) {
        co_return out;
    }
    // A "no" counts only from a look this server answers for an entry that is there: 550 also
    // means "not allowed", and an MLST that follows links answers it for a dangling one.
    const std::string known_path = target.substr(0, target.size() - name.size()) + *known;
    struct Vouching {
        int target_code;
        std::string_view command;
        int yes;
    };
    const std::array<Vouching, 2> vouching = {Vouching{looks.size, "SIZE ", 213},
                                              Vouching{looks.mlst, "MLST ", 250}};
    for (const Vouching& look_at : vouching) {
        if (look_at.target_code != 550) {
            continue;
        }
        auto reply = co_await s.command(std::string(look_at.command) + known_path, s.step_limit());
        if (!reply) {
            co_return fail(std::move(reply.error()));
        }
        if (reply->code == look_at.yes) {
            out.state = State::Absent;
            co_return out;
        }
    }
    co_return out;
}

runtime::Task<std::optional<std::string>> FtpClient::drop_own(const std::string& temporary) {
    Session& s = *m_session;
    auto dele = co_await s.command("DELE " + temporary, s.step_limit());
    if (!dele) {
        co_return dele.error().text;
    }
    if (dele->code / 100 != 2) {
        co_return dele->line;
    }
    co_return std::nullopt;
}

remote::RemoteTask<void> FtpClient::rename(std::string from, std::string to) {
    const std::string what = "rename " + from + "→" + to;
    auto guard = co_await m_lock.lock();
    // RNTO replaces on most servers: only a target known to be absent is renamed onto.
    TargetLooks looks;
    const std::optional<std::string> known = split_path(from).second;
    auto looked = co_await look(to, known, looks);
    if (!looked) {
        co_return fail(step_error(looked.error(), Code::Io, what));
    }
    switch (looked->state) {
    case Presence::State::Present:
        co_return fail(RemoteError(Code::DestExists, to));
    case Presence::State::NoFolder:
        co_return fail(RemoteError(Code::Io, what + ": " + looked->reply));
    case Presence::State::Unknown:
        co_return fail(RemoteError(Code::Io, "cannot check whether " + to + " exists"));
    case Presence::State::Absent:
        break;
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
            auto listed = co_await m_session->list_folder(path, no_deadline);
            if (!listed) {
                co_return fail(step_error(listed.error(), Code::Io, "list " + path));
            }
            if (listed->not_folder) {
                co_return fail(
                    RemoteError(Code::Io, "list " + path + ": " + listed->not_folder->line));
            }
            children = std::move(listed->children);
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
    TargetLooks looks;
    auto look_error = [&](const Failure& f) {
        return f.kind == Failure::Kind::Timeout
                   ? timeout
                   : RemoteError(Code::Io, "stor " + target + ": " + f.text);
    };
    // Before any data goes: a target that is there, or a folder that is none, ends it here. A
    // listing that shows other entries is asked again once it can show ours.
    const std::optional<std::string> nothing_yet;
    auto before = co_await look(target, nothing_yet, looks, /*before_storing=*/true);
    if (!before) {
        co_return fail(look_error(before.error()));
    }
    if (before->state == Presence::State::Present) {
        co_return fail(RemoteError(Code::DestExists, target));
    }
    if (before->state == Presence::State::NoFolder) {
        co_return fail(RemoteError(Code::NotFound, where + ": " + before->reply));
    }
    // A name of our own: nothing can show "{target}.cv-partial" free before something of ours
    // is stored, and a store replaces what it finds.
    std::string temporary;
    for (int attempt = 1; attempt < remote::upload_temp_tries && temporary.empty(); ++attempt) {
        auto fresh = remote::upload_temp_name(target, attempt);
        if (!fresh) {
            co_return fail(std::move(fresh.error()));
        }
        const std::string fresh_name = split_path(*fresh).second;
        const bool listed = looks.children &&
                            std::any_of(looks.children->begin(), looks.children->end(),
                                        [&](const ListedChild& c) { return c.name == fresh_name; });
        if (!listed) {
            temporary = std::move(*fresh);
        }
    }
    if (temporary.empty()) {
        co_return fail(RemoteError(Code::Io, "stor " + target + ": no free temporary name"));
    }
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
    // The target is decided now that the listing can show our file.
    if (looks.children) {
        looks.listed = false;
    }
    const std::optional<std::string> ours = split_path(temporary).second;
    auto after = co_await look(target, ours, looks);
    if (!after) {
        if (after.error().kind == Failure::Kind::Timeout) {
            co_return fail(timeout);
        }
        co_return fail(RemoteError(Code::Io, "stor " + target + ": " + after.error().text +
                                                 "; the uploaded file stays as " + temporary));
    }
    if (after->state != Presence::State::Absent) {
        auto kept = co_await drop_own(temporary);
        const bool present = after->state == Presence::State::Present;
        if (present && !kept) {
            co_return fail(RemoteError(Code::DestExists, target));
        }
        std::string text =
            present ? target + " exists" : "cannot check whether " + target + " exists";
        if (kept) {
            text += "; the uploaded file stays as " + temporary + " (" + *kept + ")";
        }
        co_return fail(RemoteError(Code::Io, std::move(text)));
    }
    const std::string what = "rename " + temporary + "→" + target;
    auto refused_rename = [&](const Failure& f) -> runtime::Task<RemoteError> {
        if (f.kind == Failure::Kind::Timeout) {
            co_return timeout;
        }
        std::string text = what + ": " + f.text;
        if (f.kind == Failure::Kind::Refused) {
            // Nothing of the user's took its place: the copy is ours to remove.
            auto kept = co_await drop_own(temporary);
            text += kept ? " (the server refuses renames; the uploaded file stays as " + temporary +
                               ": " + *kept + ")"
                         : " (the server refuses renames; the uploaded file was removed)";
        }
        co_return RemoteError(Code::Io, std::move(text));
    };
    auto rnfr = co_await s.expect("RNFR " + temporary, 350, s.step_limit(deadline));
    if (!rnfr) {
        auto error = co_await refused_rename(rnfr.error());
        co_return fail(std::move(error));
    }
    auto rnto = co_await s.expect("RNTO " + target, 250, s.step_limit(deadline));
    if (!rnto) {
        auto error = co_await refused_rename(rnto.error());
        co_return fail(std::move(error));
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
