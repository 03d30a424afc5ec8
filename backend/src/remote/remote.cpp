/*
 * Gives the remote modules their error texts, the checks and ids of saved connections, the
 * splitting and joining of remote URIs, and the default operations of a back end. A URI goes
 * through parse_uri into kind, name and path, and make_uri joins such parts again; parent_uri runs
 * both, and the back ends' parent adds an error where there is none. Shown paths are turned back
 * into real ones by resolve_shown, which asks a back end for names and so by default ends in its
 * list. The id counter is the only state that changes here.
 */
#include "remote/remote.hpp"

#include "core/log.hpp"
#include "core/remote_scheme.hpp"
#include "core/unicode.hpp"
#include "platform/files.hpp"
#include "platform/fs_error.hpp"
#include "platform/pending_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace corvane::remote {
namespace {

using Code = RemoteError::Code;

// Indexed by the enum's value, so the words have to stand in the order of Code.
constexpr std::array<std::string_view, 19> code_words = {
    "invalidName",
    "invalidHost",
    "invalidPort",
    "invalidUser",
    "invalidKind",
    "invalidAuth",
    "invalidKeyPath",
    "invalidPath",
    "duplicateName",
    "notFound",
    "connNotFound",
    "connect",
    "timeout",
    "auth",
    "hostKey",
    "permission",
    "destExists",
    "unsupported",
    "io",
};
// Catches a code added without its word, as long as Io stays last; two words in the wrong order
// would still compile.
static_assert(code_words.size() == static_cast<std::size_t>(Code::Io) + 1);

constexpr std::array<std::string_view, 2> sftp_auth = {"password", "key"};
constexpr std::array<std::string_view, 1> other_auth = {"password"};

// A connection name becomes part of URIs and a cache folder name, so besides the characters
// that URIs and paths give a meaning, white space and control characters are refused.
bool is_reserved(char32_t c) {
    switch (c) {
    case U' ':
    case U'#':
    case U'/':
    case U':':
    case U'?':
    case U'@':
    case U'\\':
        return true;
    default:
        return c < 0x20 || c == 0x7f || unicode::is_white_space(c);
    }
}

bool has_reserved_char(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        // decode_next moves i past the character it read, which is why the loop has no step of its
        // own.
        if (is_reserved(unicode::decode_next(name, i))) {
            return true;
        }
    }
    return false;
}

// Answers a view into the argument: "/a//" gives "/a" and "/" gives the empty text, which callers
// have to treat as the root.
std::string_view without_trailing_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

} // namespace

std::string_view code_text(RemoteError::Code code) {
    return code_words[static_cast<std::size_t>(code)];
}

std::string_view RemoteError::code_text() const {
    return remote::code_text(m_code);
}

std::string RemoteError::text() const {
    std::string out(code_text());
    out += ": ";
    out += m_message;
    return out;
}

CmdError to_cmd_error(const RemoteError& e) {
    // Messages may quote paths with a name's real bytes, or a server's own text.
    CmdError out{std::string(e.code_text()), unicode::decode_lossy(e.text())};
    // NOTE: `e` is quoted: remote messages carry server texts, which may hold line breaks.
    log::warn("corvane::remote_cmd", "remote command error",
              {log::text("code", out.code), log::text("e", out.message)});
    return out;
}

Result<void, RemoteError> validate(const RemoteConn& conn) {
    // The trimmed name exists only for the checks; whoever saves the record has to trim it as
    // well.
    const std::string_view name = unicode::trim(conn.name);
    if (name.empty() || name.size() > max_name_bytes) {
        return fail(RemoteError(Code::InvalidName, "name empty or too long"));
    }
    if (has_reserved_char(name)) {
        return fail(RemoteError(Code::InvalidName, "name has reserved char: " + std::string(name)));
    }
    // Blanks count towards the length though not towards being non-empty: a host of 250 bytes with
    // four blanks around it is 254 bytes and refused.
    if (unicode::trim(conn.host).empty() || conn.host.size() > max_host_bytes) {
        return fail(RemoteError(Code::InvalidHost, "host empty or too long"));
    }
    if (conn.port == 0) {
        return fail(RemoteError(Code::InvalidPort, "port 0"));
    }
    if (unicode::trim(conn.username).empty()) {
        return fail(RemoteError(Code::InvalidUser, "username empty"));
    }
    if (conn.kind != "sftp" && conn.kind != "ftp" && conn.kind != "webdav") {
        return fail(RemoteError(Code::InvalidKind, "unknown kind: " + conn.kind));
    }
    const auto allowed = auth_options_for(conn.kind);
    if (std::find(allowed.begin(), allowed.end(), conn.auth) == allowed.end()) {
        return fail(RemoteError(Code::InvalidAuth, conn.kind + " 不支持 auth=" + conn.auth));
    }
    // Comes before the absolute-path check so that an empty path is reported as invalidKeyPath and
    // not as invalidPath.
    if (conn.kind == "sftp" && conn.auth == "key" && unicode::trim(conn.key_path).empty()) {
        return fail(RemoteError(Code::InvalidKeyPath, "key auth needs key_path"));
    }
    // A relative key file would be read from our own working folder.
    if (conn.kind == "sftp" && conn.auth == "key" && !platform::is_absolute(conn.key_path)) {
        return fail(RemoteError(Code::InvalidPath, "key_path is not absolute: " + conn.key_path));
    }
    return {};
}

// A time of 255 ms and counter 10 give "cff000a". Four digits are the least width, so from 65536
// on the counter takes more. The longest text is 1 + 16 + 8 characters, which fits the buffer with
// its end mark, so n is the true length.
std::string format_conn_id(std::int64_t epoch_ms, std::uint32_t seq) {
    std::array<char, 32> buf{};
    const auto ms = static_cast<unsigned long long>(epoch_ms < 0 ? 0 : epoch_ms);
    const int n = std::snprintf(buf.data(), buf.size(), "c%llx%04" PRIx32, ms, seq);
    return {buf.data(), static_cast<std::size_t>(n)};
}

std::string new_conn_id() {
    static std::atomic<std::uint32_t> seq{0};
    // Relaxed order is enough, since only distinct values are needed and no other data hangs on
    // the counter. Ids made in the same millisecond differ by it.
    const std::uint32_t n = seq.fetch_add(1, std::memory_order_relaxed);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return format_conn_id(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count(), n);
}

std::string_view default_kind() {
    return "sftp";
}

std::span<const std::string_view> auth_options_for(std::string_view kind) {
    if (kind == "sftp") {
        return sftp_auth;
    }
    return other_auth;
}

Result<RemoteUri, RemoteError> parse_uri(std::string_view uri) {
    const remote_scheme::Scheme* scheme = remote_scheme::find(uri);
    if (scheme == nullptr) {
        return fail(RemoteError(Code::InvalidPath, "not a remote uri: " + std::string(uri)));
    }
    const std::string_view rest = uri.substr(scheme->prefix.size());
    const std::size_t slash = rest.find('/');
    RemoteUri out{scheme->kind, std::string(rest.substr(0, slash)),
                  slash == std::string_view::npos ? std::string("/")
                                                  : std::string(rest.substr(slash))};
    if (unicode::trim(out.conn).empty()) {
        return fail(RemoteError(Code::InvalidPath, "empty conn name in uri: " + std::string(uri)));
    }
    return out;
}

std::string_view scheme_of(std::string_view kind) {
    // The first row with the kind wins, so where a kind has several prefixes the order of the
    // table decides which one is written.
    for (const remote_scheme::Scheme& s : remote_scheme::schemes) {
        if (s.kind == kind) {
            return s.prefix;
        }
    }
    return "sftp://";
}

std::string make_uri(std::string_view kind, std::string_view conn, std::string_view path) {
    const std::string_view trimmed = without_trailing_slashes(path);
    std::string out(scheme_of(kind));
    out += conn;
    // Covers both a relative path and one that was nothing but slashes: "a/b/" becomes "/a/b", and
    // "///" is trimmed to nothing and becomes "/".
    if (!trimmed.starts_with('/')) {
        out += '/';
    }
    out += trimmed;
    // A path may hold a name's real bytes; a URI is text for the page.
    return unicode::is_valid_utf8(out) ? out : unicode::decode_lossy(out);
}

std::optional<std::string> parent_uri(std::string_view uri) {
    auto parsed = parse_uri(uri);
    if (!parsed) {
        return std::nullopt;
    }
    const std::string_view path = without_trailing_slashes(parsed->path);
    if (path.empty()) {
        return std::nullopt;
    }
    const std::size_t last = path.rfind('/');
    // For "/a/b" the last "/" is at 2 and the parent is "/a". For "/a" it is at 0 and the cut
    // would be empty, so the root is named outright. parse_uri's path starts with "/", so rfind
    // finds one.
    const std::string_view parent = last == 0 ? std::string_view("/") : path.substr(0, last);
    return make_uri(parsed->kind, parsed->conn, parent);
}

bool is_remote(std::string_view text) {
    return remote_scheme::find(text) != nullptr;
}

Result<void, RemoteError> check_entry_name(std::string_view name, path_part::Form form) {
    if (!path_part::is_one_part(name, form)) {
        return fail(RemoteError(Code::InvalidPath, "bad entry name: " + std::string(name)));
    }
    return {};
}

Result<std::string, RemoteError> upload_temp_name(std::string_view target, int attempt) {
    if (attempt == 0) {
        return std::string(target) + std::string(partial_suffix);
    }
    const std::size_t cut = target.rfind('/') + 1; // npos + 1 is 0: no folder part
    // Only the last part is handed on and the folder is put back in front: "/d/a.txt" is cut at 3
    // into "/d/" and "a.txt".
    auto name = platform::fresh_temp_name(target.substr(cut));
    if (!name) {
        return fail(
            RemoteError(Code::Io, "temporary name: " + fscore::os_error_text(name.error())));
    }
    return std::string(target.substr(0, cut)) + *name;
}

Result<void, RemoteError> check_local_target(const std::filesystem::path& dest) {
    const std::string text = dest.string();
    // Links are not followed, so a dangling link counts as an entry; following it would report
    // ENOENT and the path would seem free.
    auto info = platform::file_info(text, platform::Links::NoFollow);
    if (info) {
        return fail(RemoteError(Code::DestExists, unicode::decode_lossy(text)));
    }
    // Finding nothing is the success here. Other errors leave it open whether something is there,
    // so they are reported and not taken for a free path.
    if (info.error().code == ENOENT) {
        return {};
    }
    return fail(RemoteError(Code::Io, unicode::decode_lossy(text) + ": " +
                                          fscore::os_error_text(info.error())));
}

// 134217728 gives "128 MiB", 1500 gives "1500 bytes", and 0 counts as whole and gives "0 MiB".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB"
                            : std::to_string(bytes) + " bytes";
}

RemoteError listing_too_large(std::string_view path, const ListingLimits& limits) {
    return {Code::Io, std::string(path) + ": the listing is larger than " +
                          size_text(limits.bytes) + ", not read further"};
}

RemoteError listing_names_too_large(std::string_view path, const ListingLimits& limits) {
    return {Code::Io, std::string(path) + ": the listing's names are larger than " +
                          size_text(limits.shown_bytes) + ", not read further"};
}

RemoteError listing_too_long(std::string_view path, const ListingLimits& limits) {
    return {Code::Io, std::string(path) + ": the listing has more than " +
                          std::to_string(limits.entries) + " entries, not read further"};
}

Result<std::string, RemoteError> parent_or_error(std::string_view uri) {
    if (auto parent = parent_uri(uri)) {
        return std::move(*parent);
    }
    return fail(RemoteError(Code::InvalidPath, "no parent for " + std::string(uri)));
}

RemoteTask<std::string> RemoteBackend::parent(std::string uri) {
    // Works on the text alone, without the server; the task owns uri, so the view passed on stays
    // valid.
    co_return parent_or_error(uri);
}

runtime::Task<void> RemoteBackend::invalidate(std::string /*conn_id*/) {
    co_return;
}

RemoteTask<std::vector<std::string>> RemoteBackend::names(RemoteConn conn, std::string path) {
    // Hidden entries are asked for explicitly, as names beginning with "." must be there to match
    // against.
    auto listing = list(std::move(conn), std::move(path), fscore::Hidden::Show);
    auto listed = co_await std::move(listing);
    if (!listed) {
        co_return fail(std::move(listed.error()));
    }
    std::vector<std::string> out;
    out.reserve(listed->size());
    for (RemoteEntry& e : *listed) {
        out.push_back(std::move(e.name));
    }
    co_return out;
}

// Rebuilds the path from left to right. A folder is listed under the part already resolved, so a
// deeper level is looked up by the real bytes of its parents. Parts without U+FFFD are copied and
// cost no listing. The back end is held by reference and has to outlive the task.
RemoteTask<std::string> resolve_shown(RemoteBackend& backend, RemoteConn conn, std::string path) {
    if (!unicode::has_replacement(path)) {
        co_return path;
    }
    std::string out;
    std::size_t i = 0;
    // The bound includes size() so that a trailing slash yields a last empty part: "/a/" gives "",
    // "a" and "", then i is 4 and the loop ends.
    while (i <= path.size()) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        std::string part = path.substr(i, end - i);
        if (unicode::has_replacement(part)) {
            std::string folder(without_trailing_slashes(out));
            if (folder.empty()) {
                folder = "/";
            }
            auto names = co_await backend.names(conn, std::move(folder));
            if (names) {
                unicode::ShownName match(part);
                for (const std::string& name : *names) {
                    match.offer(name);
                }
                if (match.ambiguous()) {
                    co_return fail(RemoteError(Code::Io, match.ambiguous_text()));
                }
                // With no match the part stays as given, U+FFFD included.
                part = match.found().value_or(std::move(part));
            } else if (names.error().code() != Code::NotFound &&
                       names.error().code() != Code::Permission) {
                co_return fail(std::move(names.error()));
            }
            // A folder that is missing or closed: the action fails on its own terms.
        }
        out += part;
        if (end < path.size()) {
            out += '/';
        }
        i = end + 1;
    }
    co_return out;
}

} // namespace corvane::remote
