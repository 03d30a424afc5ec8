#pragma once

// The remote model every remote module shares: the error of all remote work and its command
// form, the checks and ids of a saved connection, remote URIs, and the interface that each
// protocol's back end (SFTP, FTP, WebDAV) implements.

#include "core/cmd_error.hpp"
#include "core/path_part.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "fs/fscore.hpp"
#include "state/state.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::remote {

// ---- Errors ----------------------------------------------------------------------------------

/// A remote failure: a fixed code and a message. Every remote operation fails with one.
class RemoteError {
public:
    /// The codes in the order of their wire table; `code_text` gives each one's camelCase word.
    enum class Code : std::uint8_t {
        InvalidName,    ///< connection name empty, over 64 bytes or holding a reserved character
        InvalidHost,    ///< host empty, or 254 bytes or longer
        InvalidPort,    ///< port 0
        InvalidUser,    ///< user name empty
        InvalidKind,    ///< kind other than "sftp", "ftp", "webdav"
        InvalidAuth,    ///< authentication method not offered for the kind
        InvalidKeyPath, ///< key authentication without a key-file path
        InvalidPath,    ///< no remote URI, no parent, or a name unusable as one path component
        DuplicateName,  ///< another saved connection bears the name, ignoring ASCII case
        NotFound,       ///< no saved connection has the id, or the remote entry does not exist
        ConnNotFound,   ///< no saved connection bears the name a URI or a test gives
        Connect,        ///< the server cannot be reached, or the session cannot be set up
        Timeout,        ///< a time limit ran out
        Auth,           ///< no password, or the server refused the credentials
        HostKey,        ///< the SSH server presented a key other than the trusted one
        Permission,     ///< the server refused access to the entry
        DestExists,     ///< the target of a transfer exists already
        Unsupported,    ///< a folder given to a transfer, or not a remote-local transfer
        Io,             ///< every other failure: credential store, local files, protocol
    };

    RemoteError(Code code, std::string message) : m_code(code), m_message(std::move(message)) {}

    [[nodiscard]] Code code() const { return m_code; }
    /// The wire code, e.g. "connNotFound".
    [[nodiscard]] std::string_view code_text() const;
    [[nodiscard]] const std::string& message() const { return m_message; }
    /// "{code}: {message}".
    [[nodiscard]] std::string text() const;

    friend bool operator==(const RemoteError&, const RemoteError&) = default;

private:
    Code m_code;
    std::string m_message;
};

/// The wire word of a code.
[[nodiscard]] std::string_view code_text(RemoteError::Code code);

/// The page's {code, message} for a remote failure: the same code and the message
/// "{code}: {message}", bytes that are not UTF-8 written as U+FFFD. Logs it once at WARN
/// ("remote command error") under corvane::remote_cmd.
[[nodiscard]] CmdError to_cmd_error(const RemoteError& e);

/// What the remote operations answer.
template <class T> using RemoteResult = Result<T, RemoteError>;
/// What the asynchronous remote operations answer when awaited.
template <class T> using RemoteTask = runtime::Task<RemoteResult<T>>;

// ---- Saved connections -----------------------------------------------------------------------

/// One saved connection as the state file holds it (fields, defaults and JSON form live with
/// the state records). It never holds a password.
using RemoteConn = state::RemoteConn;

/// The longest connection name and host, in bytes of UTF-8.
inline constexpr std::size_t max_name_bytes = 64;
inline constexpr std::size_t max_host_bytes = 253;

/// Checks a record before it is saved; the first rule that fails answers, in this order: name
/// (trimmed, 1 to 64 bytes, no blank, "#", "/", ":", "?", "@", "\", White_Space or control
/// character), host (trimmed non-empty, at most 253 bytes untrimmed), port (not 0), username
/// (trimmed non-empty), kind, auth for the kind, key path for SFTP key login. Changes nothing.
[[nodiscard]] Result<void, RemoteError> validate(const RemoteConn& conn);

/// A new connection id: "c", the milliseconds since the epoch in lower-case hex, and a
/// process-wide counter in hex padded to four digits. Unique within the process.
[[nodiscard]] std::string new_conn_id();

/// The id text for a given time and counter value (0 for times before 1970).
[[nodiscard]] std::string format_conn_id(std::int64_t epoch_ms, std::uint32_t seq);

/// The kind a connection has unless it says otherwise: "sftp".
[[nodiscard]] std::string_view default_kind();

/// The `auth` values a kind allows: "password" and "key" for exactly "sftp", else "password".
[[nodiscard]] std::span<const std::string_view> auth_options_for(std::string_view kind);

// ---- Remote URIs -----------------------------------------------------------------------------

/// A parsed remote location.
struct RemoteUri {
    /// "sftp", "ftp" or "webdav", from the scheme alone.
    std::string_view kind;
    /// The connection name exactly as written: not trimmed, not decoded, not case-folded.
    std::string conn;
    /// From the first "/" after the name to the end, verbatim; "/" when there is none.
    std::string path;

    friend bool operator==(const RemoteUri&, const RemoteUri&) = default;
};

/// Splits a remote URI. Fails with invalidPath "not a remote uri: {uri}" when no scheme
/// ("sftp://", "ftp://", "ftps://", "webdav://", "webdavs://", case-sensitive) starts it, and
/// "empty conn name in uri: {uri}" when the name is empty or only White_Space.
[[nodiscard]] Result<RemoteUri, RemoteError> parse_uri(std::string_view uri);

/// The scheme prefix that URIs of a kind are written with: "ftp://", "webdav://", or "sftp://"
/// for every other text.
[[nodiscard]] std::string_view scheme_of(std::string_view kind);

/// Builds a URI: the kind's scheme, `conn` verbatim, and `path` without trailing "/" and with
/// a leading "/" (so "", "/" and "///" all give the root; inner "//" stays). Bytes that are not
/// UTF-8 (a name's real bytes) are written as U+FFFD.
[[nodiscard]] std::string make_uri(std::string_view kind, std::string_view conn,
                                   std::string_view path);

/// The URI of the parent location, written with the kind's own scheme; none at the root or for
/// a text that is no remote URI.
[[nodiscard]] std::optional<std::string> parent_uri(std::string_view uri);

/// True when the text begins with one of the five remote schemes (case-sensitive).
[[nodiscard]] bool is_remote(std::string_view text);

// ---- Shared by the back ends -----------------------------------------------------------------

/// Setting up an SFTP or FTP session, or connecting to a WebDAV server.
inline constexpr std::chrono::seconds remote_connect_timeout{15};
/// One SFTP step; the longest an SFTP transfer may go without moving a byte.
inline constexpr std::chrono::seconds sftp_op_timeout{120};
/// The longest an FTP transfer may go without moving a byte.
inline constexpr std::chrono::seconds ftp_transfer_timeout{300};
/// The longest a WebDAV request may go without moving a byte.
inline constexpr std::chrono::seconds webdav_request_timeout{300};
/// Appended to a transfer's target while its data is still arriving.
inline constexpr std::string_view partial_suffix = ".cv-partial";

/// How many temporary names an upload tries before it gives up.
inline constexpr int upload_temp_tries = 4;

/// The server-side temporary name that try `attempt` (0 first) of an upload to the remote path
/// `target` uses: "{target}.cv-partial", then fresh names ("{target}.cv-partial-" and twelve
/// random hex digits, the last name cut to fit). The back end creates each exclusively and
/// moves on only when the name is taken, so a user's entry of that name is never touched.
[[nodiscard]] Result<std::string, RemoteError> upload_temp_name(std::string_view target,
                                                                int attempt);

/// What one listing may read from a server and keep, checked while the data arrives, so a
/// server that lies cannot exhaust memory; tests shrink them.
struct ListingLimits {
    /// Bytes read: the multistatus body, the names of a directory read.
    std::uint64_t bytes = std::uint64_t{128} << 20;
    std::size_t entries = 200'000;
    /// Bytes of the names and URIs a listing builds, as the page is sent them (each byte that
    /// is not UTF-8 becomes the three of U+FFFD), so the answer stays bounded whatever the
    /// names hold.
    std::uint64_t shown_bytes = std::uint64_t{128} << 20;
};

/// A bound as messages name it: "128 MiB" where whole, else "{n} bytes".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

/// io "{path}: the listing is larger than {bytes}, not read further" (as size_text writes it).
[[nodiscard]] RemoteError listing_too_large(std::string_view path, const ListingLimits& limits);
/// io "{path}: the listing's names are larger than {shown_bytes}, not read further".
[[nodiscard]] RemoteError listing_names_too_large(std::string_view path,
                                                  const ListingLimits& limits);
/// io "{path}: the listing has more than {entries} entries, not read further".
[[nodiscard]] RemoteError listing_too_long(std::string_view path, const ListingLimits& limits);

/// The local side of a download: destExists "{dest}" when an entry is there (a dangling link
/// included); io "{dest}: {err}" when the look fails otherwise (a name too long); nothing when
/// the path is free.
[[nodiscard]] Result<void, RemoteError> check_local_target(const std::filesystem::path& dest);

/// Refuses a name that would not be exactly one path part in `form`: empty, ".", "..", or
/// holding "/" or NUL, and in the local form (a name that becomes a local file) "\" or ":"
/// too; invalidPath "bad entry name: {name}".
[[nodiscard]] Result<void, RemoteError>
check_entry_name(std::string_view name, path_part::Form form = path_part::Form::Local);

// ---- Back ends -------------------------------------------------------------------------------

/// One entry of a remote folder listing.
struct RemoteEntry {
    /// As the server gives it.
    std::string name;
    /// `make_uri` of the back end's own kind, the connection's saved name and the entry's path.
    std::string uri;
    /// Bytes; 0 when the server gives none.
    std::uint64_t size = 0;
    /// Last change in ms since the epoch; 0 when the server gives none.
    std::int64_t mtime_ms = 0;
    bool is_dir = false;
    /// The name begins with ".".
    bool hidden = false;

    friend bool operator==(const RemoteEntry&, const RemoteEntry&) = default;
};

/// Whether an operation's remote path names a file or a folder.
enum class ItemKind { File, Folder };

/// One remote protocol. The back ends are long-lived shared objects; several commands may run
/// operations on one back end at once, on any worker thread, so each guards its own state.
/// Every asynchronous operation takes its arguments by value (the task owns them), reports
/// failure as one RemoteError and never a partial result. Remote paths are the path parts of
/// remote URIs, as they stand.
///
/// NOTE: pass a RemoteConn as a named variable, never as a braced temporary inside the
/// co_await expression (g++ 12 destroys it twice; see core/runtime.hpp).
class RemoteBackend {
public:
    virtual ~RemoteBackend() = default;

    /// "sftp", "ftp" or "webdav".
    [[nodiscard]] virtual std::string_view kind() const = 0;

    /// Connects and logs in with exactly `password` (none: the back end's rule for a missing
    /// one). Answers the server-key fingerprint when there is one to trust (SFTP with no saved
    /// key), the empty text (FTP) or none.
    [[nodiscard]] virtual RemoteTask<std::optional<std::string>>
    test(RemoteConn conn, std::optional<std::string> password) = 0;

    /// The entries of the folder at `path` (never the folder itself), in the server's order.
    /// The hidden filter is the listing command's; no back end acts on it (the command filters
    /// and sorts).
    [[nodiscard]] virtual RemoteTask<std::vector<RemoteEntry>>
    list(RemoteConn conn, std::string path, fscore::Hidden hidden) = 0;

    /// The parent location of `uri`; invalidPath "no parent for {uri}" at the root or for a
    /// text that is no remote URI. The same for every back end.
    [[nodiscard]] RemoteTask<std::string> parent(std::string uri);

    /// Renames `from` to `to` inside the folder `dir`; answers the entry's URI under its new
    /// name.
    [[nodiscard]] virtual RemoteTask<std::string> rename(RemoteConn conn, std::string dir,
                                                         std::string from, std::string to) = 0;

    /// Downloads the file at `path` into `local_dir`; answers the local path written.
    [[nodiscard]] virtual RemoteTask<std::filesystem::path>
    download(RemoteConn conn, std::string path, ItemKind kind, std::filesystem::path local_dir) = 0;

    /// Uploads the local file into the remote folder `dir`; answers the remote path written.
    [[nodiscard]] virtual RemoteTask<std::string>
    upload(RemoteConn conn, std::filesystem::path local_file, std::string dir) = 0;

    /// Deletes the file or (with everything in it) the folder at `path`.
    [[nodiscard]] virtual RemoteTask<void> remove(RemoteConn conn, std::string path,
                                                  ItemKind kind) = 0;

    /// The names of the entries of the folder at `path` as the server has them (their bytes
    /// need not be UTF-8), "." and ".." left out: what `resolve_shown` matches a name shown
    /// with U+FFFD against. By default the names `list` gives.
    [[nodiscard]] virtual RemoteTask<std::vector<std::string>> names(RemoteConn conn,
                                                                     std::string path);

    /// Drops the pooled client of the connection `conn_id`, if there is one, so that the next
    /// operation connects afresh from the saved record (after an edit or a removal). A back end
    /// that keeps no client per connection does nothing, which is the default.
    [[nodiscard]] virtual runtime::Task<void> invalidate(std::string conn_id);
};

/// `path` with each name that holds U+FFFD (the page may have been shown it for bytes that are
/// not UTF-8) replaced by the real bytes of the one entry of its folder shown so, read with
/// `backend.names`; a name no entry shows as stays as given. Two or more such entries are
/// refused (io "ambiguous name: ..."), so an action never reaches the wrong one. A folder that
/// is missing or closed leaves the name as given; any other failure to read it is the answer.
[[nodiscard]] RemoteTask<std::string> resolve_shown(RemoteBackend& backend, RemoteConn conn,
                                                    std::string path);

/// The shared parent rule of the back ends, without a task.
[[nodiscard]] Result<std::string, RemoteError> parent_or_error(std::string_view uri);

} // namespace corvane::remote
