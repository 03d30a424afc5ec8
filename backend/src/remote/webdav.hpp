#pragma once

// The WebDAV back end. Each operation is one to three HTTP requests with Basic authentication:
// PROPFIND to test a connection and to list a folder, DELETE, MOVE (never replacing), PUT under
// a temporary name then MOVE to upload, PROPFIND then GET to download. One HTTP client with a
// shared connection cache serves every connection; nothing is kept per connection. Files are
// streamed, never held whole in memory.

#include "platform/credentials.hpp"
#include "platform/http.hpp"
#include "remote/remote.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::webdav {

using remote::RemoteConn;
using remote::RemoteEntry;
using remote::RemoteError;
using remote::RemoteResult;
using remote::RemoteTask;

/// The body of every PROPFIND: the three properties a listing needs (154 bytes).
inline constexpr std::string_view propfind_body =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/>"
    "<D:getlastmodified/></D:prop></D:propfind>";

/// One `response` element of a multistatus answer.
struct DavItem {
    /// The href text with entities resolved, still percent-encoded; empty when there is none.
    std::string href;
    std::uint64_t size = 0;
    /// Milliseconds since the epoch; 0 when absent, unreadable or before the epoch.
    std::int64_t mtime_ms = 0;
    /// A `collection` element was seen inside it.
    bool is_dir = false;
    /// A readable `getcontentlength` gave `size`; otherwise the server did not say.
    bool sized = false;

    /// What a listing shows; how `size` was known is left out.
    friend bool operator==(const DavItem& a, const DavItem& b) {
        return a.href == b.href && a.size == b.size && a.mtime_ms == b.mtime_ms &&
               a.is_dir == b.is_dir;
    }
};

/// A response whose status the caller judges.
struct Response {
    long status = 0;
    std::string body;
};

// ---- Helpers ---------------------------------------------------------------------------------

/// "{scheme}://{host}:{port}{path}" as messages show it: https on port 443 only, the port
/// always written, an IPv6 literal host bracketed, a leading "/" added to the path.
[[nodiscard]] std::string url_for(const RemoteConn& conn, std::string_view path);

/// The same URL as it goes on the wire, its path percent-encoded (`encode_path`).
[[nodiscard]] std::string wire_url_for(const RemoteConn& conn, std::string_view path);

/// Percent-encodes every byte but "/", the unreserved characters, the sub-delimiters, ":" and
/// "@", with upper-case hex digits.
[[nodiscard]] std::string encode_path(std::string_view path);

/// A leading "/" added, every trailing "/" removed: "/" and "" both give "".
[[nodiscard]] std::string norm_path(std::string_view path);

/// A client failure as a RemoteError "{context}: {err}": timeout, connect, else io.
[[nodiscard]] RemoteError map_req_err(std::string_view context,
                                      const platform::http::Failure& failure);

/// 2xx passes; any other status fails with "{context}: HTTP {status}": 401 and 403 auth, 404
/// and 409 notFound, 405 and 412 destExists, the rest io.
[[nodiscard]] Result<void, RemoteError> check_status(std::string_view context, long status);

/// The status rule for a PROPFIND of a folder, "PROPFIND {path}" naming its failures, except
/// that 405 is io "PROPFIND {path}: the server has no WebDAV folder at this path" (a server whose
/// WebDAV lives below it), never destExists.
[[nodiscard]] Result<void, RemoteError> check_folder_status(std::string_view path, long status);

/// An HTTP-date (IMF-fixdate, or the obsolete RFC 850 and asctime forms) in whole milliseconds
/// since the epoch; none when unreadable or before the epoch.
[[nodiscard]] std::optional<std::int64_t> parse_http_date(std::string_view text);

/// The items of a multistatus document in document order. Elements count by local name alone.
/// Fails with "malformed multistatus: {err}" (logged at WARN), or "xml text: {err}" for an
/// entity it does not resolve. No DTD is loaded, no entity expanded, nothing fetched; a body
/// cut short is malformed.
[[nodiscard]] Result<std::vector<DavItem>, std::string>
parse_multistatus(std::string_view text, std::size_t max_items = SIZE_MAX);

/// parse_multistatus's failure once a document holds more than its `max_items` items; the
/// reading stops there.
inline constexpr std::string_view too_many_items = "too many items";

/// True when a listing of `path` answers for the path itself with a resource that is no
/// collection (a file) and lists nothing else; never for the root.
[[nodiscard]] bool names_a_file(const std::vector<DavItem>& items, std::string_view path);

/// "{scheme}://{host}:{port}" of an absolute URL, scheme and host in lower case and the port
/// written even where it is the scheme's default; none for a text that is no absolute http or
/// https URL.
[[nodiscard]] std::optional<std::string> origin_of(std::string_view url);

/// The entries of a listing of `path` on the connection named `conn_name`, whose server is at
/// `origin` (as origin_of writes it): the folder itself, empty names, "." and ".." skipped, and
/// every href that is no member of the folder (another folder's, another server's); the rest
/// in document order, their names as text (bytes that are not UTF-8 become U+FFFD) and their
/// URIs built from the path's real bytes. Names and URIs past `limits.shown_bytes` fail with
/// remote::listing_names_too_large, as they are built.
[[nodiscard]] RemoteResult<std::vector<RemoteEntry>>
entries_of(const std::vector<DavItem>& items, std::string_view conn_name, std::string_view origin,
           std::string_view path, const remote::ListingLimits& limits = {});

// ---- Back end --------------------------------------------------------------------------------

/// What a test changes; the product uses the defaults.
struct Options {
    /// Trust only this CA file instead of the system's store.
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds connect_timeout = remote::remote_connect_timeout;
    /// The longest a request may go without moving a byte (whole seconds, at least one); a
    /// transfer that keeps moving is never cut.
    std::chrono::milliseconds request_timeout = remote::webdav_request_timeout;
    /// The longest any request but a file's GET or PUT may take, from connecting until its
    /// answer is read, however its bytes trickle.
    std::chrono::milliseconds request_limit = remote::webdav_request_timeout;
    /// What one listing may read and keep.
    remote::ListingLimits listing;
};

/// The shared object of the WebDAV back end, registered once at start-up. Safe for any number
/// of operations at once: it takes no lock and keeps no state per connection.
class WebdavBackend final : public remote::RemoteBackend {
public:
    /// Passwords are read from `credentials` afresh for every operation; it must outlive the
    /// back end.
    explicit WebdavBackend(platform::CredentialStore& credentials, Options options = {});
    WebdavBackend(const WebdavBackend&) = delete;
    WebdavBackend& operator=(const WebdavBackend&) = delete;

    [[nodiscard]] std::string_view kind() const override { return "webdav"; }

    /// PROPFIND of "/" at Depth 0 with `password` (even an empty one) or else the saved one.
    /// Always answers none: WebDAV has no host key.
    [[nodiscard]] RemoteTask<std::optional<std::string>>
    test(RemoteConn conn, std::optional<std::string> password) override;

    [[nodiscard]] RemoteTask<std::vector<RemoteEntry>> list(RemoteConn conn, std::string path,
                                                            fscore::Hidden hidden) override;

    /// The names of a Depth 1 PROPFIND's children, their percent-escapes decoded to bytes.
    [[nodiscard]] RemoteTask<std::vector<std::string>> names(RemoteConn conn,
                                                             std::string path) override;

    /// MOVE of "{dir}/{from}" to "{dir}/{to}" that never replaces: a Depth 0 PROPFIND of the
    /// target first (an entry there is destExists and nothing moves), then the MOVE (412, or
    /// another refusal with an entry at the target, gives destExists; a 207 holding a failure
    /// is io). A folder, as a Depth 0 PROPFIND finds it, moves with both paths ending in "/".
    [[nodiscard]] RemoteTask<std::string> rename(RemoteConn conn, std::string dir, std::string from,
                                                 std::string to) override;

    /// GET of a file (a PROPFIND first refuses folders) into a platform::PendingFile in the
    /// destination folder, then placed under the name; never replaces a local entry. Fewer
    /// bytes than the PROPFIND's size or the GET's Content-Length is io naming both, and the
    /// file is dropped.
    [[nodiscard]] RemoteTask<std::filesystem::path>
    download(RemoteConn conn, std::string path, remote::ItemKind kind,
             std::filesystem::path local_dir) override;

    /// Three steps: the target checked (a Depth 0 PROPFIND; an entry there is destExists),
    /// the file stored (store_temporary), the upload finished (finish_upload: MOVE onto the
    /// target that never replaces, then the server's size of it checked). Answers the path. A
    /// refusal by a `dir` that is missing or a file fails as its listing does (notFound).
    [[nodiscard]] RemoteTask<std::string> upload(RemoteConn conn, std::filesystem::path local_file,
                                                 std::string dir) override;

    /// One DELETE, for a file and a folder alike.
    [[nodiscard]] RemoteTask<void> remove(RemoteConn conn, std::string path,
                                          remote::ItemKind kind) override;

    /// One authenticated request with the method text, remote path and body; the body of a
    /// 2xx answer is collected, the status not judged. Client failures: "{method} {url}: {err}".
    [[nodiscard]] RemoteTask<Response> request(RemoteConn conn, std::string password,
                                               std::string method, std::string path,
                                               std::string body);

    /// PROPFIND of `path` with the Depth header `depth` ("0" or "1"); client failures
    /// "PROPFIND {url}: {err}", a broken body "read body: {err}".
    [[nodiscard]] RemoteTask<Response> propfind(RemoteConn conn, std::string password,
                                                std::string path, std::string depth);

private:
    struct Call;

    /// A folder's items and the bytes its answer took.
    struct Folder {
        std::vector<DavItem> items;
        std::size_t read = 0;
    };
    /// What one Depth 0 PROPFIND tells of a path.
    struct Look {
        bool exists = false;
        bool is_dir = false;
        /// The server's size of the path's own entry, where it gave one.
        std::optional<std::uint64_t> size;
    };

    /// The items of a Depth 1 PROPFIND of `path` with the saved password, its status judged; a
    /// file's path is notFound, an answer for another folder io.
    [[nodiscard]] RemoteTask<Folder> read_folder(RemoteConn conn, std::string path);
    /// After a listing that read `read` bytes: hands the freed memory back to the system.
    [[nodiscard]] runtime::Task<void> give_back(std::size_t read);
    /// The saved password; auth "no password saved for conn {id}" when there is none.
    [[nodiscard]] RemoteTask<std::string> saved_password(const RemoteConn& conn);
    /// Runs one prepared call on the blocking pool.
    [[nodiscard]] RemoteTask<Response> send(Call call);
    /// Whether a Depth 0 PROPFIND marks `path` a collection; false when the server does not say
    /// (any status but 2xx, an unreadable answer). Client failures as propfind's.
    [[nodiscard]] RemoteTask<bool>
    is_collection_at(const RemoteConn& conn, const std::string& password, const std::string& path);
    [[nodiscard]] RemoteTask<Response> move(const RemoteConn& conn, const std::string& password,
                                            const std::string& from, const std::string& to,
                                            const std::string& context);
    /// A Depth 0 PROPFIND of `path`: 2xx exists, 404 does not; any other status fails as the
    /// status rule names it ("PROPFIND {path}: HTTP {status}"), since a refusal proves nothing.
    /// Client failures as propfind's.
    [[nodiscard]] RemoteTask<Look> look_at(const RemoteConn& conn, const std::string& password,
                                           const std::string& path);
    /// Fails with destExists "{target}" when look_at finds an entry there, or with the look's
    /// failure.
    [[nodiscard]] RemoteTask<void> check_free(const RemoteConn& conn, const std::string& password,
                                              const std::string& target);
    /// check_free for a rename in `dir` from `from` to `to`; where the names differ only in
    /// case, destExists only when the folder's listing holds `to` itself.
    [[nodiscard]] RemoteTask<void>
    check_rename_target(const RemoteConn& conn, const std::string& password, const std::string& dir,
                        const std::string& from, const std::string& to);
    /// The answer to a MOVE onto `target` refused with `status`: servers refuse an entry in the
    /// way with other statuses than 412 (409, 301, 403), so one look at the target tells
    /// destExists "{target}"; otherwise `refusal` stands.
    [[nodiscard]] runtime::Task<RemoteError> refused_move(const RemoteConn& conn,
                                                          const std::string& password,
                                                          const std::string& target, long status,
                                                          RemoteError refusal);
    /// The upload's second step: the local file PUT under a temporary name of its own next to
    /// `target` (only a name the server answers 404 for is taken); answers that name.
    [[nodiscard]] RemoteTask<std::string>
    store_temporary(const RemoteConn& conn, const std::string& password, const std::string& local,
                    const std::string& dir, const std::string& target);
    /// The upload's last step: the temporary file moved onto `target` (deleted when the move is
    /// refused), then the server's size of `target` compared with the `size` sent; a short
    /// copy is deleted and fails with io naming both sizes.
    [[nodiscard]] RemoteTask<void> finish_upload(const RemoteConn& conn,
                                                 const std::string& password,
                                                 const std::string& temporary,
                                                 const std::string& target, std::uint64_t size);
    /// A DELETE of an entry the upload made itself; true once it is gone.
    [[nodiscard]] runtime::Task<bool>
    delete_own(const RemoteConn& conn, const std::string& password, const std::string& path);
    /// `refusal`, or notFound naming `dir` where `dir` is missing or a file.
    [[nodiscard]] runtime::Task<RemoteError> folder_refusal(const RemoteConn& conn,
                                                            const std::string& password,
                                                            const std::string& dir,
                                                            RemoteError refusal);
    /// A PUT of the local file to `temporary` that never replaces an entry there.
    [[nodiscard]] RemoteTask<Response> put_new(const RemoteConn& conn, const std::string& password,
                                               const std::string& local,
                                               const std::string& temporary);

    /// The shared HTTP client, built on the first request: building it loads libcurl, which
    /// the program's start does without. Safe from any thread.
    [[nodiscard]] const platform::http::Client& client();

    platform::CredentialStore& m_credentials;
    Options m_options;
    std::once_flag m_client_once;
    std::unique_ptr<platform::http::Client> m_client;
};

} // namespace corvane::webdav
