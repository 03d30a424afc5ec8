#pragma once

// What the WebDAV back end's three files share, and nothing outside them includes: the request
// plumbing and the folder operations (webdav.cpp), the multistatus and date readers
// (webdav_listing.cpp), and the streamed upload and download (webdav_transfer.cpp).

#include "core/path_part.hpp"
#include "fs/fscore.hpp"
#include "remote/webdav.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::webdav {

inline constexpr std::string_view log_target = "corvane::webdav";
inline constexpr std::string_view folder_transfer_text = "WebDAV 目录整传暂不支持";
inline constexpr std::string_view folder_upload_text = "目录整传将在后续版本提供,请逐文件上传";

using Code = RemoteError::Code;

inline RemoteError io_error(std::string message) {
    return {Code::Io, std::move(message)};
}

inline std::string os_text(int code) {
    return fscore::os_error_text(OsError{code});
}

inline std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    return path;
}

// The context of a MOVE's failures.
inline std::string arrow(std::string_view from, std::string_view to) {
    std::string text = "MOVE ";
    text += from;
    text += " → ";
    text += to;
    return text;
}

// The most of an answer's body read for any request but a listing or a download: a Depth 0
// PROPFIND, a PUT, MOVE or DELETE, and an answer whose status is not followed.
inline constexpr std::uint64_t small_body_limit = std::uint64_t{1} << 20;

// io "{context}: the answer is larger than {limit}, not read further".
[[nodiscard]] RemoteError answer_too_large(std::string_view context, std::uint64_t limit);

// A listing whose answer took at least this many bytes hands the freed memory back after it.
inline constexpr std::size_t give_back_after = std::size_t{4} << 20;

// The connection's server as origin_of writes it.
[[nodiscard]] std::string server_origin(const RemoteConn& conn);

// The status rule for a request that changes the server (MOVE, DELETE): a 207 Multi-Status
// answer succeeds only when every status it holds is 2xx, else io "{context}: HTTP 207: {href}
// {status}" for the first that is not.
[[nodiscard]] Result<void, RemoteError> check_change_status(std::string_view context,
                                                            const Response& response);

// The first member of a multistatus document whose status is not 2xx, as "{href} {status
// line}"; none when every one succeeded. Fails as parse_multistatus does.
[[nodiscard]] Result<std::optional<std::string>, std::string>
first_failed_member(std::string_view text);

// One prepared request and what names its failures.
struct WebdavBackend::Call {
    platform::http::Request request;
    /// Owns the bytes of a fixed body.
    std::string body;
    /// Names a client failure before the response head.
    std::string context;
    /// Names a client failure while the body is read.
    std::string body_context;
    /// Takes the body of a 2xx answer instead of collecting it; false stops the transfer.
    std::function<bool(std::string_view, const platform::http::Head&)> sink;
    /// The most of a 2xx body collected; past it the request fails with `too_large`, or
    /// `answer_too_large` naming `context`.
    std::uint64_t body_limit = small_body_limit;
    std::optional<RemoteError> too_large;
    /// Streams the request body.
    std::shared_ptr<platform::http::Upload> upload;
    /// Why the sink or the upload stopped the transfer.
    std::function<std::optional<RemoteError>()> stop_reason;
};

// Checks and builds the common part of a request.
[[nodiscard]] Result<platform::http::Request, RemoteError>
prepare(const RemoteConn& conn, const std::string& password, const std::string& method,
        std::string_view path, const Options& options);

// The path an item's href names, its escapes decoded to bytes, any scheme and host cut off.
[[nodiscard]] std::string href_path(const DavItem& item);

// The last segment of an item's href (a trailing "/" aside), its escapes decoded to bytes.
[[nodiscard]] std::string href_name(const DavItem& item);

// Whether the item at `at` is a folder: marked a collection, or named with a trailing "/".
[[nodiscard]] bool is_collection(const DavItem& item, std::string_view at);

// The path an item's href names as folder_member reads it, relative hrefs taken against the
// folder `base` (as norm_path writes it); none for an href of another server than `origin`.
[[nodiscard]] std::optional<std::string> member_path(const DavItem& item, std::string_view origin,
                                                     std::string_view base);

// Calls `f(name, item, is_dir)` for each child of the folder `path` in a listing of the server
// at `origin`, with the name's bytes as the href gives them: the folder itself, empty names,
// "." and "..", and every href whose parent is not the folder (a grandchild, another folder's
// entry, another server's) skipped.
template <class F>
void for_each_child(const std::vector<DavItem>& items, std::string_view origin,
                    std::string_view path, F f) {
    const std::string base = norm_path(path);
    for (const DavItem& item : items) {
        const auto kept = member_path(item, origin, base);
        if (!kept) {
            continue;
        }
        const bool is_dir = is_collection(item, *kept);
        const std::string at = norm_path(*kept);
        // Only a direct member: an entry of any other folder would show here and an action on
        // it reach another file.
        if (at == base || at.substr(0, at.rfind('/')) != base) {
            continue;
        }
        // A server's name never climbs out of the folder or hides a NUL, nor holds a "/" sent
        // escaped ("a%2Fb"), which would show as its last part and reach another entry.
        const std::string name = href_name(item);
        if (!path_part::is_one_part(name, path_part::Form::Plain)) {
            continue;
        }
        f(std::string_view(name), item, is_dir);
    }
}

// Fails with io "PROPFIND {path}: the server answered for {other}, not for this folder" when the
// items hold entries but none for the folder itself (a redirect to another folder, a folder
// named in another case), whose entries would show as this folder's.
[[nodiscard]] Result<void, RemoteError> answers_for_folder(const std::vector<DavItem>& items,
                                                           std::string_view origin,
                                                           std::string_view path);

// The items of a PROPFIND's answer for the folder `path`, its status judged. An answer for the
// path itself that is no collection is a file's: notFound, as the other protocols answer. A
// body that is not UTF-8 is read with U+FFFD for its bad bytes, within `limits.bytes`.
[[nodiscard]] Result<std::vector<DavItem>, RemoteError>
folder_items(const std::string& path, Response response, const remote::ListingLimits& limits = {});

} // namespace corvane::webdav
