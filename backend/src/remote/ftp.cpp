#include "remote/ftp.hpp"

#include "core/unicode.hpp"
#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "platform/pending_file.hpp"
#include "remote/credentials.hpp"
#include "remote/ftp_listing.hpp"
#include "remote/local_side.hpp"
#include "remote/pooled.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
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

using SharedFile = remote::LocalSource;
using SharedNewFile = remote::LocalNewFile;

// The local side's calls run on the blocking pool keyed by their mount, each within the look
// limit: a local disk that stops answering ends the transfer with "timeout" naming it.

/// Reads up to the buffer's size from the local file `path`, retrying short reads so only the
/// end gives fewer bytes.
remote::RemoteTask<std::size_t> read_block(std::string path, SharedFile file,
                                           std::shared_ptr<std::vector<char>> buffer) {
    auto job = [path, file = std::move(file),
                buffer = std::move(buffer)]() -> RemoteResult<std::size_t> {
        auto got = file->read_full(*buffer);
        if (!got) {
            return fail(
                RemoteError(Code::Io, "read " + path + ": " + errno_text(got.error().code)));
        }
        return *got;
    };
    co_return co_await remote::on_local_path(std::move(path), std::move(job));
}

/// Writes the first `size` bytes of the buffer to the local file that becomes `path`.
remote::RemoteTask<void> write_block(std::string path, SharedNewFile file,
                                     std::shared_ptr<std::vector<char>> buffer, std::size_t size) {
    auto job = [path, file = std::move(file), buffer = std::move(buffer),
                size]() -> RemoteResult<void> {
        for (std::size_t done = 0; done < size; done += file_write_slice) {
            const std::size_t n = std::min(size - done, file_write_slice);
            if (auto put = file->write_all(std::string_view(buffer->data() + done, n)); !put) {
                return fail(
                    RemoteError(Code::Io, "write " + path + ": " + errno_text(put.error().code)));
            }
        }
        return {};
    };
    co_return co_await remote::on_local_path(std::move(path), std::move(job));
}

/// Sets the deadline of the step in progress, and lifts it when the step ends.
class StepDeadline {
public:
    StepDeadline(Clock::time_point& slot, runtime::Duration limit) : m_slot(slot) {
        m_slot = Clock::now() + limit;
    }
    StepDeadline(const StepDeadline&) = delete;
    StepDeadline& operator=(const StepDeadline&) = delete;
    ~StepDeadline() { m_slot = no_deadline; }

private:
    Clock::time_point& m_slot;
};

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
        co_return fail(RemoteError(Code::NotFound, path + ": " + said(*listed->not_folder)));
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
        co_return fail(RemoteError(Code::NotFound, path + ": " + said(*listed->not_folder)));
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

/// "{folder}/{name}" for a folder as `split_path` gives it.
std::string join_path(const std::string& folder, std::string_view name) {
    if (folder.empty()) {
        return std::string(name);
    }
    return folder == "/" ? "/" + std::string(name) : child_path(folder, name);
}

/// A reply that says no: about the path, or that the command is not allowed.
bool says_no(int code) {
    return code >= 400 && code < 600;
}

/// The most folders whose facts a connection keeps.
constexpr std::size_t max_known_folders = 256;

/// The size in a reply "213 {size}"; none when it holds no number.
std::optional<std::uint64_t> size_of(const Reply& reply) {
    std::string_view text(reply.line);
    text.remove_prefix(std::min<std::size_t>(4, text.size()));
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

FolderFacts& FtpClient::facts_of(const std::string& folder) {
    if (m_folders.size() >= max_known_folders && !m_folders.contains(folder)) {
        m_folders.clear();
    }
    return m_folders[folder];
}

runtime::Task<Outcome<Seen>> FtpClient::list_one(const std::string& path) {
    const auto parts = split_path(path);
    if (read_as_patterns(parts.second)) {
        co_return Seen::Unclear;
    }
    Session& s = *m_session;
    Outcome<Listing> listed = Listing{};
    if (read_as_patterns(parts.first)) {
        // A folder whose path would be read as patterns is entered instead.
        listed = co_await s.list_inside(parts.first, parts.second, m_until);
    } else {
        listed = co_await s.list(path, m_until);
    }
    if (!listed) {
        const Failure& f = listed.error();
        const int code = reply_code(f.text);
        switch (f.kind) {
        case Failure::Kind::Transport:
        case Failure::Kind::Timeout:
            co_return fail(f);
        case Failure::Kind::Refused:
            co_return says_no(code) ? Seen::No : Seen::Unclear;
        case Failure::Kind::Data:
            // A refusal after 150 that is not about the data connection (proftpd's 450).
            co_return says_no(code) && code != 425 && code != 426 ? Seen::No : Seen::Unclear;
        case Failure::Kind::Limit:
            co_return Seen::Unclear;
        }
        co_return Seen::Unclear;
    }
    for (const ListedChild& child : listed->children) {
        // Some servers name a file's own line by the path as asked.
        if (may_name(child, parts.second) || may_name(child, path)) {
            co_return Seen::Yes;
        }
    }
    co_return listed->children.empty() && listed->whole() ? Seen::No : Seen::Unclear;
}

runtime::Task<Outcome<bool>> FtpClient::vouched(FolderFacts& facts, std::string_view look,
                                                const std::string& folder,
                                                const std::optional<std::string>& known) {
    bool& shown = look == "SIZE"   ? facts.vouched.size
                  : look == "MLST" ? facts.vouched.mlst
                                   : facts.vouched.listing;
    if (shown || !known) {
        co_return shown;
    }
    Session& s = *m_session;
    const std::string known_path = join_path(folder, *known);
    if (look == "LIST") {
        auto seen = co_await list_one(known_path);
        if (!seen) {
            co_return fail(std::move(seen.error()));
        }
        shown = *seen == Seen::Yes;
        co_return shown;
    }
    auto reply = co_await s.command(std::string(look) + " " + known_path, s.step_limit(m_until));
    if (!reply) {
        co_return fail(std::move(reply.error()));
    }
    shown = reply->code == (look == "SIZE" ? 213 : 250);
    co_return shown;
}

runtime::Task<Outcome<bool>> FtpClient::any_says_yes(const std::string& target,
                                                     const std::optional<std::string>& known,
                                                     TargetLooks& looks) {
    Session& s = *m_session;
    const std::string folder = split_path(target).first;
    if (looks.size == 0) {
        auto size = co_await s.command("SIZE " + target, s.step_limit(m_until));
        if (!size) {
            co_return fail(std::move(size.error()));
        }
        looks.size = size->code;
    }
    if (looks.size == 213) {
        co_return true;
    }
    auto offered = co_await s.offers_mlst(s.step_limit(m_until));
    if (!offered) {
        co_return fail(std::move(offered.error()));
    }
    if (*offered && looks.mlst == 0) {
        auto facts_reply = co_await s.command("MLST " + target, s.step_limit(m_until));
        if (!facts_reply) {
            co_return fail(std::move(facts_reply.error()));
        }
        looks.mlst = facts_reply->code;
    }
    if (looks.mlst == 250) {
        co_return true;
    }
    if (says_no(looks.mlst) && !looks.mlst_no) {
        auto shown = co_await vouched(facts_of(folder), "MLST", folder, known);
        if (!shown) {
            co_return fail(std::move(shown.error()));
        }
        looks.mlst_no = *shown;
    }
    // SIZE answers nothing for a folder or a link to one; a vouched MLST does, which spares a
    // failing CWD (some servers slow those down).
    if (!looks.folder && !looks.mlst_no) {
        auto entered = co_await s.check_folder(target, s.step_limit(m_until));
        if (!entered) {
            co_return fail(std::move(entered.error()));
        }
        looks.folder = entered->folder;
    }
    if (looks.folder.value_or(false)) {
        co_return true;
    }
    if (!looks.listed) {
        auto seen = co_await list_one(target);
        if (!seen) {
            co_return fail(std::move(seen.error()));
        }
        looks.listed = *seen;
    }
    co_return *looks.listed == Seen::Yes;
}

runtime::Task<Outcome<bool>> FtpClient::direct_look_says_no(const std::string& target,
                                                            const std::optional<std::string>& known,
                                                            TargetLooks& looks) {
    if (looks.mlst_no || !says_no(looks.size)) {
        co_return looks.mlst_no;
    }
    const std::string folder = split_path(target).first;
    co_return co_await vouched(facts_of(folder), "SIZE", folder, known);
}

runtime::Task<Outcome<Presence>>
FtpClient::look_in_folder_listing(const std::string& target,
                                  const std::optional<std::string>& known, TargetLooks& looks,
                                  bool direct_no) {
    using State = Presence::State;
    Session& s = *m_session;
    const auto parts = split_path(target);
    const std::string& folder = parts.first;
    const std::string& name = parts.second;
    FolderFacts& facts = facts_of(folder);
    const Presence unknown{State::Unknown, {}};
    if (looks.folder_listed || (!known && !facts.vouched.folder)) {
        // Without an entry known to be there, the folder's listing cannot show that it works.
        co_return unknown;
    }
    looks.folder_listed = true;
    std::string asked = folder.empty() ? std::string(".") : folder;
    auto whole = co_await s.list_folder(std::move(asked), m_until);
    if (!whole) {
        const auto kind = whole.error().kind;
        if (kind == Failure::Kind::Transport || kind == Failure::Kind::Timeout) {
            co_return fail(std::move(whole.error()));
        }
        co_return unknown;
    }
    if (whole->not_folder) {
        co_return Presence{State::NoFolder, said(*whole->not_folder)};
    }
    const auto& children = whole->children;
    if (std::any_of(children.begin(), children.end(),
                    [&](const ListedChild& c) { return may_name(c, name); })) {
        co_return Presence{State::Present, {}};
    }
    if (known) {
        facts.vouched.folder = facts.vouched.folder ||
                               std::any_of(children.begin(), children.end(),
                                           [&](const ListedChild& c) { return c.name == *known; });
    }
    if (!whole->whole() || !facts.vouched.folder) {
        co_return unknown;
    }
    if (!direct_no && says_no(looks.size) && !facts.vouched.size) {
        // The known entry may be a folder, for which SIZE answers nothing: a listed file shows
        // whether SIZE answers here.
        const auto file = std::find_if(children.begin(), children.end(), [](const ListedChild& c) {
            return !c.is_dir && !c.is_link && is_single_part(c.name) && !has_line_break(c.name);
        });
        if (file != children.end()) {
            const std::optional<std::string> listed_file = file->name;
            auto shown = co_await vouched(facts, "SIZE", folder, listed_file);
            if (!shown) {
                co_return fail(std::move(shown.error()));
            }
            direct_no = *shown;
        }
    }
    co_return direct_no ? Presence{State::Absent, {}} : unknown;
}

// The rule of a look. A name exists where any look says so: SIZE answers 213, MLST 250, CWD
// enters it, or a listing line may name it (in any case; a link's whole text counts). It is
// absent only where each kind says no: a direct look (SIZE, MLST) that this server has
// answered for an entry known to be in the folder; CWD, or an MLST so vouched, for folders;
// and a listing shown there to list a known entry: LIST of the name alone, or the folder's
// whole listing where that cannot tell (a name with blanks or pattern characters, lines we
// cannot read). A listing cut short or holding lines we cannot read proves nothing. Anything
// else is unknown.
runtime::Task<Outcome<Presence>> FtpClient::look(const std::string& target,
                                                 const std::optional<std::string>& known,
                                                 TargetLooks& looks) {
    auto yes = co_await any_says_yes(target, known, looks);
    if (!yes) {
        co_return fail(std::move(yes.error()));
    }
    if (*yes) {
        co_return Presence{Presence::State::Present, {}};
    }
    auto direct_no = co_await direct_look_says_no(target, known, looks);
    if (!direct_no) {
        co_return fail(std::move(direct_no.error()));
    }
    if (*direct_no && *looks.listed == Seen::No) {
        const std::string folder = split_path(target).first;
        auto listing_works = co_await vouched(facts_of(folder), "LIST", folder, known);
        if (!listing_works) {
            co_return fail(std::move(listing_works.error()));
        }
        if (*listing_works) {
            co_return Presence{Presence::State::Absent, {}};
        }
    }
    co_return co_await look_in_folder_listing(target, known, looks, *direct_no);
}

runtime::Task<Outcome<Presence>> FtpClient::look_case_change(const std::string& from,
                                                             const std::string& to) {
    using State = Presence::State;
    Session& s = *m_session;
    const auto parts = split_path(from);
    const std::string& folder = parts.first;
    const std::string& from_name = parts.second;
    const std::string to_name = split_path(to).second;
    std::string asked = folder.empty() ? std::string(".") : folder;
    auto whole = co_await s.list_folder(std::move(asked), m_until);
    if (!whole) {
        const auto kind = whole.error().kind;
        if (kind == Failure::Kind::Transport || kind == Failure::Kind::Timeout) {
            co_return fail(std::move(whole.error()));
        }
        co_return Presence{State::Unknown, {}};
    }
    if (whole->not_folder) {
        co_return Presence{State::NoFolder, said(*whole->not_folder)};
    }
    const auto& children = whole->children;
    const bool source_listed =
        std::any_of(children.begin(), children.end(),
                    [&](const ListedChild& c) { return c.name == from_name; });
    if (!whole->whole() || !source_listed) {
        co_return Presence{State::Unknown, {}};
    }
    const bool other = std::any_of(children.begin(), children.end(), [&](const ListedChild& c) {
        return c.name != from_name && may_name(c, to_name);
    });
    co_return Presence{other ? State::Present : State::Absent, {}};
}

runtime::Task<std::optional<std::string>> FtpClient::drop_own(const std::string& temporary) {
    Session& s = *m_session;
    auto dele = co_await s.command("DELE " + temporary, s.step_limit(m_until));
    if (!dele) {
        co_return dele.error().text;
    }
    if (dele->code / 100 != 2) {
        co_return said(*dele);
    }
    co_return std::nullopt;
}

remote::RemoteTask<void> FtpClient::rename(std::string from, std::string to) {
    const std::string what = "rename " + from + "→" + to;
    auto guard = co_await m_lock.lock();
    const StepDeadline step(m_until, m_session->limits().list);
    // RNTO replaces on most servers: only a target known to be absent is renamed onto.
    const std::string from_name = split_path(from).second;
    const bool case_change =
        from != to && split_path(from).first == split_path(to).first &&
        unicode::to_lower(from_name) == unicode::to_lower(split_path(to).second);
    TargetLooks looks;
    const std::optional<std::string> known = from_name;
    Outcome<Presence> looked = Presence{};
    if (case_change) {
        looked = co_await look_case_change(from, to);
    } else {
        looked = co_await look(to, known, looks);
    }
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
    auto rnfr = co_await m_session->expect("RNFR " + from, 350, m_session->step_limit(m_until));
    if (!rnfr) {
        co_return fail(step_error(rnfr.error(), Code::Io, what));
    }
    auto rnto = co_await m_session->expect("RNTO " + to, 250, m_session->step_limit(m_until));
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
                    RemoteError(Code::Io, "list " + path + ": " + said(*listed->not_folder)));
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

// ---- Upload -----------------------------------------------------------------------------------

struct FtpClient::UploadJob {
    std::string local;
    std::string name;
    /// The folder, "/" for the root.
    std::string where;
    std::string target;
    /// Our empty file that shows the folder's looks, while it is there.
    std::string probe;
    /// The file that becomes the target, once it is ours on the server.
    std::string temporary;
    bool temporary_stored = false;
    /// The bytes sent.
    std::uint64_t sent = 0;
    RemoteError timeout{Code::Timeout, ""};

    /// The error of a failed look or step: the time-out, or io "{what}: {err}".
    [[nodiscard]] RemoteError error(const Failure& f, const std::string& what) const {
        return f.kind == Failure::Kind::Timeout ? timeout
                                                : RemoteError(Code::Io, what + ": " + f.text);
    }
};

namespace {

/// What a failed upload adds about a file of ours it could not remove.
std::string stays(const std::string& what, const std::string& path,
                  const std::optional<std::string>& refusal) {
    return refusal ? "; " + what + " stays as " + path + " (" + *refusal + ")" : std::string();
}

} // namespace

remote::RemoteTask<void> FtpClient::store_probe(UploadJob& job) {
    Session& s = *m_session;
    const std::string stor = "stor " + job.target;
    for (int attempt = 1; attempt < remote::upload_temp_tries && job.probe.empty(); ++attempt) {
        auto fresh = remote::upload_temp_name(job.target, attempt);
        if (!fresh) {
            co_return fail(std::move(fresh.error()));
        }
        // A fresh random name no one else uses: SIZE tells a file of ours from earlier.
        auto size = co_await s.command("SIZE " + *fresh, s.step_limit(m_until));
        if (!size) {
            co_return fail(job.error(size.error(), stor));
        }
        if (size->code != 213) {
            job.probe = std::move(*fresh);
        }
    }
    if (job.probe.empty()) {
        co_return fail(RemoteError(Code::Io, stor + ": no free temporary name"));
    }
    auto data = co_await s.open_data("STOR " + job.probe, m_until, s.limits().transfer);
    if (!data) {
        if (data.error().kind == Failure::Kind::Refused) {
            // Into a folder that is missing or is a file: say so rather than name the
            // temporary file.
            auto checked = co_await s.check_folder(job.where, s.step_limit(m_until));
            if (checked && !checked->folder) {
                co_return fail(
                    RemoteError(Code::NotFound, job.where + ": " + said(checked->reply)));
            }
        }
        co_return fail(job.error(data.error(), "stor " + job.probe));
    }
    data->close();
    auto stored = co_await s.finish_data(m_until);
    if (!stored) {
        co_return fail(job.error(stored.error(), "stor " + job.probe));
    }
    co_return RemoteResult<void>();
}

remote::RemoteTask<void> FtpClient::probe_becomes_temporary(UploadJob& job) {
    Session& s = *m_session;
    // The empty file becomes the temporary one: whether the server renames is known before
    // any of the file's bytes go.
    const std::string what = "rename " + job.probe + "→" + job.temporary;
    auto renamed = co_await s.expect("RNFR " + job.probe, 350, s.step_limit(m_until));
    if (renamed) {
        renamed = co_await s.expect("RNTO " + job.temporary, 250, s.step_limit(m_until));
    }
    if (!renamed) {
        if (renamed.error().kind != Failure::Kind::Refused) {
            co_return fail(job.error(renamed.error(), what));
        }
        facts_of(job.where).rename_refusal = renamed.error().text;
        auto kept = co_await drop_own(job.probe);
        co_return fail(RemoteError(Code::Io, what + ": " + renamed.error().text +
                                                 " (the server refuses renames; nothing of the "
                                                 "file was sent" +
                                                 stays("an empty file", job.probe, kept) + ")"));
    }
    job.probe.clear();
    job.temporary_stored = true;
    co_return RemoteResult<void>();
}

remote::RemoteTask<void> FtpClient::check_upload(UploadJob& job) {
    Session& s = *m_session;
    const StepDeadline step(m_until, s.limits().list);
    FolderFacts& facts = facts_of(job.where);
    const std::string stor = "stor " + job.target;
    TargetLooks looks;
    const std::optional<std::string> nothing_known;
    auto before = co_await look(job.target, nothing_known, looks);
    if (!before) {
        co_return fail(job.error(before.error(), stor));
    }
    if (before->state == Presence::State::Present) {
        co_return fail(RemoteError(Code::DestExists, job.target));
    }
    const bool hopeless = facts.probed && !facts.vouched.size && !facts.vouched.mlst &&
                          !facts.vouched.listing && !facts.vouched.folder;
    if (facts.rename_refusal || hopeless) {
        // Found on an earlier try: no upload can finish here, so nothing is stored again.
        co_return fail(RemoteError(
            Code::Io, facts.rename_refusal ? "the server refuses renames in " + job.where + " (" +
                                                 *facts.rename_refusal + "); nothing was sent"
                                           : "cannot check whether " + job.target + " exists"));
    }
    std::optional<std::string> known;
    if (before->state != Presence::State::Absent || !facts.probed) {
        // What this folder's looks answer, or whether it takes renames, is not known yet: an
        // empty file of our own shows it.
        if (auto stored = co_await store_probe(job); !stored) {
            co_return fail(std::move(stored.error()));
        }
        facts.probed = true;
        known = split_path(job.probe).second;
        auto after = co_await look(job.target, known, looks);
        if (!after) {
            co_return fail(job.error(after.error(), stor));
        }
        if (after->state != Presence::State::Absent) {
            auto kept = co_await drop_own(job.probe);
            if (after->state == Presence::State::Present && !kept) {
                co_return fail(RemoteError(Code::DestExists, job.target));
            }
            std::string text = after->state == Presence::State::Present
                                   ? job.target + " exists"
                                   : "cannot check whether " + job.target + " exists";
            co_return fail(RemoteError(Code::Io, text + stays("an empty file", job.probe, kept)));
        }
    }

    // The temporary name: the usual one where it is shown free, else a fresh one.
    for (int attempt = 0; attempt < remote::upload_temp_tries && job.temporary.empty(); ++attempt) {
        auto candidate = remote::upload_temp_name(job.target, attempt);
        if (!candidate) {
            co_return fail(std::move(candidate.error()));
        }
        TargetLooks free_looks;
        auto taken = co_await look(*candidate, known, free_looks);
        if (!taken) {
            co_return fail(job.error(taken.error(), stor));
        }
        if (taken->state == Presence::State::Absent) {
            job.temporary = std::move(*candidate);
        }
    }
    if (job.temporary.empty()) {
        std::optional<std::string> kept;
        if (!job.probe.empty()) {
            kept = co_await drop_own(job.probe);
        }
        co_return fail(RemoteError(Code::Io, stor + ": no free temporary name" +
                                                 stays("an empty file", job.probe, kept)));
    }
    if (job.probe.empty()) {
        co_return RemoteResult<void>();
    }
    co_return co_await probe_becomes_temporary(job);
}

remote::RemoteTask<void> FtpClient::store_upload(UploadJob& job,
                                                 std::shared_ptr<platform::FileStream> file) {
    Session& s = *m_session;
    // No limit on the whole store: each read or write of the data has its own.
    const auto deadline = no_deadline;
    const std::string stor = "stor " + job.temporary;
    auto data = co_await s.open_data("STOR " + job.temporary, deadline, s.limits().transfer);
    if (!data) {
        if (data.error().kind == Failure::Kind::Timeout) {
            co_return fail(job.timeout);
        }
        if (job.temporary_stored) {
            auto kept = co_await drop_own(job.temporary);
            co_return fail(RemoteError(Code::Io, stor + ": " + data.error().text +
                                                     stays("an empty file", job.temporary, kept)));
        }
        if (data.error().kind == Failure::Kind::Refused) {
            // Into a folder that is missing or is a file: say so rather than name the
            // temporary file.
            auto checked = co_await s.check_folder(job.where, s.step_limit(m_until));
            if (checked && !checked->folder) {
                co_return fail(
                    RemoteError(Code::NotFound, job.where + ": " + said(checked->reply)));
            }
        }
        co_return fail(RemoteError(Code::Io, stor + ": " + data.error().text));
    }
    job.temporary_stored = true;
    // The next block is read while the last one is sent.
    auto buffer = std::make_shared<std::vector<char>>(transfer_chunk);
    auto next = std::make_shared<std::vector<char>>(transfer_chunk);
    auto got = co_await read_block(job.local, file, buffer);
    for (;;) {
        if (!got) {
            // The server would keep what it got as the finished file: drop the connection.
            s.close();
            co_return fail(std::move(got.error()));
        }
        if (*got == 0) {
            break;
        }
        const std::size_t count = *got;
        auto sending = data->write(std::span<const char>(buffer->data(), count), deadline);
        auto reading = read_block(job.local, file, next);
        auto both = std::move(sending) && std::move(reading);
        auto [sent, read_next] = co_await std::move(both);
        got = read_next;
        std::swap(buffer, next);
        if (!sent) {
            s.close();
            co_return fail(
                sent.error().kind == Failure::Kind::Timeout
                    ? job.timeout
                    : RemoteError(Code::Io, "write " + job.temporary + ": " + sent.error().text));
        }
        job.sent += count;
    }
    data->close();
    auto stored = co_await s.finish_data(deadline);
    if (!stored) {
        co_return fail(job.error(stored.error(), "write " + job.temporary));
    }
    co_return RemoteResult<void>();
}

remote::RemoteTask<std::string> FtpClient::finish_upload(UploadJob& job) {
    Session& s = *m_session;
    const StepDeadline step(m_until, s.limits().list);
    const std::optional<std::string> ours = split_path(job.temporary).second;
    TargetLooks looks;
    auto after = co_await look(job.target, ours, looks);
    if (!after) {
        co_return fail(
            after.error().kind == Failure::Kind::Timeout
                ? job.timeout
                : RemoteError(Code::Io, "stor " + job.target + ": " + after.error().text +
                                            "; the uploaded file stays as " + job.temporary));
    }
    if (after->state != Presence::State::Absent) {
        auto kept = co_await drop_own(job.temporary);
        const bool present = after->state == Presence::State::Present;
        if (present && !kept) {
            co_return fail(RemoteError(Code::DestExists, job.target));
        }
        std::string text =
            present ? job.target + " exists" : "cannot check whether " + job.target + " exists";
        co_return fail(
            RemoteError(Code::Io, text + stays("the uploaded file", job.temporary, kept)));
    }
    const std::string what = "rename " + job.temporary + "→" + job.target;
    auto refused_rename = [&](const Failure& f) -> runtime::Task<RemoteError> {
        if (f.kind == Failure::Kind::Timeout) {
            co_return job.timeout;
        }
        std::string text = what + ": " + f.text;
        if (f.kind == Failure::Kind::Refused) {
            // Nothing of the user's took its place: the copy is ours to remove.
            auto kept = co_await drop_own(job.temporary);
            text += kept ? " (the server refuses renames; the uploaded file stays as " +
                               job.temporary + ": " + *kept + ")"
                         : " (the server refuses renames; the uploaded file was removed)";
        }
        co_return RemoteError(Code::Io, std::move(text));
    };
    auto rnfr = co_await s.expect("RNFR " + job.temporary, 350, s.step_limit(m_until));
    if (!rnfr) {
        auto error = co_await refused_rename(rnfr.error());
        co_return fail(std::move(error));
    }
    auto rnto = co_await s.expect("RNTO " + job.target, 250, s.step_limit(m_until));
    if (!rnto) {
        auto error = co_await refused_rename(rnto.error());
        co_return fail(std::move(error));
    }
    // The server's own size of what it keeps, where it answers one: a store it cut short is
    // no upload, and a move must not remove its source after it.
    auto size = co_await s.command("SIZE " + job.target, s.step_limit(m_until));
    if (!size) {
        co_return fail(job.error(size.error(), "size " + job.target));
    }
    if (size->code == 213) {
        const auto held = size_of(*size);
        if (held && *held < job.sent) {
            auto kept = co_await drop_own(job.target);
            co_return fail(RemoteError(
                Code::Io, "stor " + job.target + ": the server holds " + std::to_string(*held) +
                              " of " + std::to_string(job.sent) + " bytes" +
                              (kept ? stays("the short copy", job.target, kept)
                                    : std::string("; the short copy was removed"))));
        }
    }
    co_return job.target;
}

remote::RemoteTask<std::string> FtpClient::upload_from(std::filesystem::path local,
                                                       std::string folder) {
    auto regular = co_await remote::is_local_file(local);
    if (!regular) {
        co_return fail(std::move(regular.error()));
    }
    if (!*regular) {
        co_return fail(RemoteError(Code::Unsupported, "目录整传将在后续版本提供,请逐文件上传"));
    }
    UploadJob job;
    job.local = local.string();
    job.name = local.filename().string();
    if (job.name.empty()) {
        co_return fail(RemoteError(Code::InvalidPath, job.local));
    }
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    job.target = child_path(folder, job.name);
    job.where = folder.empty() ? std::string("/") : folder;
    job.timeout = RemoteError(Code::Timeout, "upload " + job.name + " 超时");

    auto opened = co_await remote::open_local_file(job.local);
    if (!opened) {
        co_return fail(std::move(opened.error()));
    }
    auto guard = co_await m_lock.lock();
    if (auto checked = co_await check_upload(job); !checked) {
        co_return fail(std::move(checked.error()));
    }
    if (auto stored = co_await store_upload(job, std::move(opened->first)); !stored) {
        co_return fail(std::move(stored.error()));
    }
    co_return co_await finish_upload(job);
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
    const std::string target = destination.string();
    auto look = [destination] { return remote::check_local_target(destination); };
    if (auto free = co_await remote::on_local_path(target, std::move(look)); !free) {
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
    // The server's size first, where it answers one: a retrieve that ends early is no file.
    auto size = co_await s.command("SIZE " + path, s.step_limit());
    if (!size) {
        co_return fail(size.error().kind == Failure::Kind::Timeout
                           ? timeout
                           : RemoteError(Code::Io, "size " + path + ": " + size.error().text));
    }
    const std::optional<std::uint64_t> announced =
        size->code == 213 ? size_of(*size) : std::nullopt;
    std::uint64_t received = 0;
    auto data = co_await s.open_data("RETR " + path, deadline, s.limits().transfer);
    if (!data) {
        // Only the server's refusal says the file is not there; a cut connection says nothing.
        const Code code = data.error().kind == Failure::Kind::Refused ? Code::NotFound : Code::Io;
        co_return fail(data.error().kind == Failure::Kind::Timeout
                           ? timeout
                           : RemoteError(code, "retr " + path + ": " + data.error().text));
    }
    // A file of our own until it is whole: nothing in the folder is ever written or removed.
    auto opened = co_await remote::new_local_file(local_folder.string(), name);
    if (!opened) {
        s.close();
        co_return fail(std::move(opened.error()));
    }
    const SharedNewFile file = std::move(*opened);
    auto drop_partial = [&] { return remote::drop_local_file(target, file); };
    // The next block is received while the last one is written.
    auto buffer = std::make_shared<std::vector<char>>(transfer_chunk);
    auto next = std::make_shared<std::vector<char>>(transfer_chunk);
    auto got = co_await data->read(*buffer, deadline);
    for (;;) {
        if (!got) {
            s.close();
            co_await drop_partial();
            co_return fail(got.error().kind == Failure::Kind::Timeout
                               ? timeout
                               : RemoteError(Code::Io, "read " + path + ": " + got.error().text));
        }
        if (*got == 0) {
            break;
        }
        const bool last = *got < buffer->size();
        received += *got;
        auto writing = write_block(target, file, buffer, *got);
        RemoteResult<void> written;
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
        if (!written) {
            s.close();
            co_await drop_partial();
            co_return fail(std::move(written.error()));
        }
        if (last) {
            break;
        }
    }
    data->close();
    auto finished = co_await s.finish_data(deadline);
    if (!finished) {
        co_await drop_partial();
        co_return fail(finished.error().kind == Failure::Kind::Timeout
                           ? timeout
                           : RemoteError(Code::Io, "read " + path + ": " + finished.error().text));
    }
    guard.unlock();
    if (announced && received < *announced) {
        co_await drop_partial();
        co_return fail(RemoteError(Code::Io, "read " + path + ": received " +
                                                 std::to_string(received) + " of " +
                                                 std::to_string(*announced) + " bytes"));
    }

    if (auto placed = co_await remote::place_local_file(target, file); !placed) {
        co_return fail(std::move(placed.error()));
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
