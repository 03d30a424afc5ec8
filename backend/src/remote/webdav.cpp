/*
 * Carries out remote file operations as WebDAV requests over HTTP. An operation first gets the
 * connection's password, `prepare` turns connection, method and path into a request, and `send`
 * runs it in a blocking job and collects the bounded answer. The status, and for a multistatus the
 * body too, is then turned into a result or a RemoteError. The requests share one HTTP client,
 * built on first use. A rename looks at both source and target before it sends its MOVE, and looks
 * at the target again if that is refused.
 */
#include "remote/webdav.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "platform/process.hpp"
#include "remote/credentials.hpp"
#include "remote/pooled.hpp"
#include "remote/webdav_internal.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace corvane::webdav {

namespace {

// ---- Requests ----

// The status rule's codes.
Code code_for_status(long status) {
    // Only statuses outside 200-299 get here, through `check_status`. 412 is the answer to a MOVE
    // sent with "Overwrite: F" when the target is taken, hence DestExists; a status without a
    // case, such as 500, becomes Io.
    switch (status) {
    case 401:
    case 403:
        return Code::Auth;
    case 404:
    case 409:
        return Code::NotFound;
    case 405:
    case 412:
        return Code::DestExists;
    default:
        return Code::Io;
    }
}

// "host:port", an IPv6 literal bracketed.
std::string authority(const RemoteConn& conn) {
    // Without brackets the colons of the address would run into the one before the port: "::1"
    // with port 8080 gives "[::1]:8080". A host that already starts with "[" is kept as it is.
    const bool ipv6_literal =
        conn.host.find(':') != std::string::npos && !conn.host.starts_with('[');
    std::string text = ipv6_literal ? "[" + conn.host + "]" : conn.host;
    text += ':';
    text += std::to_string(conn.port);
    return text;
}

std::string url_with(const RemoteConn& conn, std::string_view path) {
    std::string url = conn.port == 443 ? "https://" : "http://";
    url += authority(conn);
    if (!path.starts_with('/')) {
        url += '/';
    }
    url += path;
    return url;
}

} // namespace

std::string server_origin(const RemoteConn& conn) {
    // An origin that cannot be derived from the URL comes back as an empty string, not as an
    // error.
    return origin_of(url_with(conn, "")).value_or(std::string());
}

std::string url_for(const RemoteConn& conn, std::string_view path) {
    // Leaves the path unescaped, which keeps it readable in error messages; requests and
    // Destination headers take `wire_url_for` instead.
    return url_with(conn, path);
}

std::string wire_url_for(const RemoteConn& conn, std::string_view path) {
    return url_with(conn, encode_path(path));
}

// Expects a path that is not escaped yet: "%" is not in the plain set, so "%20" would become
// "%2520". "/" stays as the separator, while "?" and "#" are escaped and cannot begin a query or
// fragment.
std::string encode_path(std::string_view path) {
    static constexpr std::string_view plain = "-._~!$&'()*+,;=:@/";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        // Bytes of 0x80 and above may be negative as plain char, and the shift below would then
        // index outside the hex table. Each byte is escaped on its own, so "é" in UTF-8 becomes
        // "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || plain.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Gives paths one form for comparison: a leading slash and no trailing ones, so "a/b//" becomes
// "/a/b". The root and the empty path both end as an empty string, so compare only results of this
// function with each other.
std::string norm_path(std::string_view path) {
    std::string out;
    if (!path.starts_with('/')) {
        out += '/';
    }
    out += path;
    while (out.ends_with('/')) {
        out.pop_back();
    }
    return out;
}

RemoteError answer_too_large(std::string_view context, std::uint64_t limit) {
    return io_error(std::string(context) + ": the answer is larger than " +
                    remote::size_text(limit) + ", not read further");
}

RemoteError map_req_err(std::string_view context, const platform::http::Failure& failure) {
    using Kind = platform::http::Failure::Kind;
    // Only time-outs and connection failures keep a code of their own; the other kinds, including
    // Stopped when no better reason was found, become Io.
    const Code code = failure.kind == Kind::Timeout   ? Code::Timeout
                      : failure.kind == Kind::Connect ? Code::Connect
                                                      : Code::Io;
    std::string message(context);
    message += ": ";
    message += failure.text;
    return {code, std::move(message)};
}

Result<void, RemoteError> check_status(std::string_view context, long status) {
    // 207 passes here as a success, although its body may report failed members. Requests that
    // change something therefore go through `check_change_status`.
    if (status >= 200 && status <= 299) {
        return {};
    }
    std::string message(context);
    message += ": HTTP ";
    message += std::to_string(status);
    return fail(RemoteError(code_for_status(status), std::move(message)));
}

Result<void, RemoteError> check_change_status(std::string_view context, const Response& response) {
    if (response.status != 207) {
        return check_status(context, response.status);
    }
    // A multistatus answer tells of each member on its own: the change happened only where
    // every one of them succeeded.
    auto failed = first_failed_member(unicode::decode_lossy(response.body));
    // The outer result says whether the body could be read, the inner optional whether a member
    // failed. Only a readable body without a failed member counts as success; an unreadable one is
    // reported as an error, since the change cannot be confirmed.
    if (failed && !*failed) {
        return {};
    }
    std::string message(context);
    message += ": HTTP 207: ";
    message += failed ? **failed : failed.error();
    return fail(io_error(std::move(message)));
}

Result<void, RemoteError> check_folder_status(std::string_view path, long status) {
    // Handled before the general rule, which would turn 405 into DestExists, a misleading answer
    // for a request that only reads.
    if (status == 405) {
        return fail(io_error("PROPFIND " + std::string(path) +
                             ": the server has no WebDAV folder at this path"));
    }
    return check_status("PROPFIND " + std::string(path), status);
}

// ---- Back end --------------------------------------------------------------------------------

Result<platform::http::Request, RemoteError>
prepare(const RemoteConn& conn, const std::string& password, const std::string& method,
        std::string_view path, const Options& options) {
    if (!platform::http::is_method_token(method)) {
        return fail(io_error("bad method: " + method));
    }
    // Basic authentication cannot carry a ":" in the user name, and CR or LF would let it
    // reach other header lines.
    if (conn.username.find_first_of(":\r\n") != std::string::npos) {
        return fail(RemoteError(Code::Auth, "bad user name for Basic auth"));
    }
    // Nothing is sent here. Callers add their own headers to the list set below, so they must
    // append to it rather than assign a new one, or Host is lost.
    platform::http::Request request;
    request.method = method;
    request.url = wire_url_for(conn, path);
    // The port is written even where it is the scheme's default, as in every Destination:
    // servers that compare the two literally would otherwise refuse a MOVE.
    request.headers = {{"Host", authority(conn)}};
    request.basic_auth = std::make_pair(conn.username, password);
    request.limits.connect = options.connect_timeout;
    // A limit on inactivity, not on the whole request: a transfer that keeps moving is never
    // cut, one that moves nothing for that long ends with a time-out.
    request.limits.low_speed_bytes = 1;
    // Rounded up to whole seconds and kept at one or more: 1500 ms gives 2 s, and 200 ms or zero
    // gives 1 s.
    request.limits.low_speed_time = std::max(
        std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(options.request_timeout));
    // Everything but a file's body also ends at an overall limit: a server trickling a byte
    // now and then would otherwise hold a listing or a look for as long as it likes.
    request.limits.total = options.request_limit;
    return request;
}

WebdavBackend::WebdavBackend(platform::CredentialStore& credentials, Options options)
    : m_credentials(credentials), m_options(std::move(options)) {}

const platform::http::Client& WebdavBackend::client() {
    // Jobs on several threads may need the client at the same moment; call_once lets one build it
    // while the others wait. The set-up warning sits inside, so it is logged once and not for each
    // request.
    std::call_once(m_client_once, [this] {
        m_client = std::make_unique<platform::http::Client>(
            platform::http::ClientOptions{.protocols = "http,https",
                                          .ca_file = m_options.ca_file,
                                          .user_agent = {},
                                          .same_origin_redirects = true});
        if (!m_client->setup_error().empty()) {
            log::warn(log_target,
                      "building the shared HTTP client failed; every request uses a connection "
                      "of its own",
                      {log::text("e", m_client->setup_error())});
        }
    });
    return *m_client;
}

// Tells two failures apart: a store that could not be read passes on its own error, while a store
// that has no entry for this connection gives Auth.
RemoteTask<std::string> WebdavBackend::saved_password(const RemoteConn& conn) {
    auto saved = co_await remote::password_get_async(m_credentials, conn.id);
    if (!saved) {
        co_return fail(std::move(saved.error()));
    }
    if (!*saved) {
        co_return fail(RemoteError(Code::Auth, "no password saved for conn " + conn.id));
    }
    co_return std::move(**saved);
}

RemoteTask<Response> WebdavBackend::send(Call call) {
    // Must be taken before the job is built, because the capture below moves `call` and its URL
    // away.
    auto server = remote::server_key(call.request.url);
    auto job = [this, call = std::move(call)]() mutable -> RemoteResult<Response> {
        // Set here, once the call has its final place: the view points into it.
        if (!call.body.empty()) {
            call.request.body = call.body;
        }
        // A plain pointer: `call` keeps the ownership and lives in the job's closure, so the
        // upload source stays valid until `perform` has returned.
        call.request.upload = call.upload.get();
        // A refusal's or a redirect's body is read only to keep the connection, and bounded.
        call.request.unread_body_limit = small_body_limit;
        Response response;
        bool too_large = false;
        const platform::http::BodySink sink = [&](std::string_view chunk,
                                                  const platform::http::Head& head) {
            // A call with its own sink takes the chunks itself. The response body then stays empty
            // and `body_limit` is not applied.
            if (call.sink) {
                return call.sink(chunk, head);
            }
            // Bounded while it arrives; an announced length past the bound stops at once.
            if (head.content_length.value_or(0) > call.body_limit ||
                response.body.size() + chunk.size() > call.body_limit) {
                too_large = true;
                return false;
            }
            // Comes after the check above, so the announced length is known to be within the limit
            // and a server cannot make the program reserve more than that.
            if (response.body.empty() && head.content_length) {
                response.body.reserve(*head.content_length);
            }
            response.body.append(chunk);
            return true;
        };
        auto head = client().perform(call.request, sink);
        // Asked before `head` is looked at: the sink itself ended the transfer, and the caller
        // should get the size error rather than a general one about a stopped request.
        if (too_large) {
            return fail(call.too_large ? std::move(*call.too_large)
                                       : answer_too_large(call.context, call.body_limit));
        }
        // This limit was hit by a body that is not handed to the sink, so the message names
        // `small_body_limit` and not the call's own limit.
        if (!head && head.error().kind == platform::http::Failure::Kind::TooLarge) {
            return fail(answer_too_large(call.context, small_body_limit));
        }
        if (!head) {
            // A stop may have a cause that only the caller knows, so `stop_reason` is asked for it
            // first. If it has none, the failure is mapped like the others.
            if (head.error().kind == platform::http::Failure::Kind::Stopped && call.stop_reason) {
                if (auto reason = call.stop_reason()) {
                    return fail(std::move(*reason));
                }
            }
            // The context tells how far the request got: for a PROPFIND, a failure before the head
            // names the URL, one after it says "read body".
            return fail(map_req_err(head.error().after_head ? call.body_context : call.context,
                                    head.error()));
        }
        response.status = head->status;
        return response;
    };
    // The job captures `this`, so the back end has to outlive every request it has started.
    co_return co_await runtime::global().run_blocking(std::move(server), std::move(job));
}

RemoteTask<Response> WebdavBackend::request(RemoteConn conn, std::string password,
                                            std::string method, std::string path,
                                            std::string body) {
    auto prepared = prepare(conn, password, method, path, m_options);
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    Call call;
    call.request = std::move(*prepared);
    call.body = std::move(body);
    // Both contexts are the same here, so a failure reads alike whether it came before or after
    // the response head.
    call.context = method + " " + url_for(conn, path);
    call.body_context = call.context;
    co_return co_await send(std::move(call));
}

RemoteTask<Response> WebdavBackend::propfind(RemoteConn conn, std::string password,
                                             std::string path, std::string depth) {
    auto prepared = prepare(conn, password, "PROPFIND", path, m_options);
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    Call call;
    call.request = std::move(*prepared);
    // Depth "0" asks about the path alone and "1" adds its direct children. `read_folder` builds
    // its own call because it also needs the listing limits.
    call.request.headers.emplace_back("Depth", std::move(depth));
    call.request.headers.emplace_back("Content-Type", "application/xml");
    call.body = std::string(propfind_body);
    call.context = "PROPFIND " + url_for(conn, path);
    call.body_context = "read body";
    co_return co_await send(std::move(call));
}

RemoteTask<bool> WebdavBackend::is_collection_at(const RemoteConn& conn,
                                                 const std::string& password,
                                                 const std::string& path) {
    auto response = co_await propfind(conn, password, path, "0");
    if (!response) {
        co_return fail(std::move(response.error()));
    }
    // A refused or unreadable look means "not a collection" rather than an error. The rename then
    // goes on with the bare path, and its later requests report what is wrong; only a request that
    // failed outright ends it here.
    if (response->status < 200 || response->status > 299) {
        co_return false;
    }
    auto items = parse_multistatus(unicode::decode_lossy(response->body));
    if (!items) {
        co_return false;
    }
    // Depth 0 answers for the path alone; a server that lists more answers for a folder.
    co_return std::any_of(items->begin(), items->end(),
                          [](const DavItem& item) { return is_collection(item, href_path(item)); });
}

RemoteTask<Response> WebdavBackend::move(const RemoteConn& conn, const std::string& password,
                                         const std::string& from, const std::string& to,
                                         const std::string& context) {
    auto prepared = prepare(conn, password, "MOVE", from, m_options);
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    Call call;
    call.request = std::move(*prepared);
    // The target has to be escaped and carry the same host and port as the request, which
    // `wire_url_for` ensures. "Overwrite: F" makes the server refuse a taken target instead of
    // replacing it.
    call.request.headers.emplace_back("Destination", wire_url_for(conn, to));
    call.request.headers.emplace_back("Overwrite", "F");
    call.context = context;
    call.body_context = context;
    co_return co_await send(std::move(call));
}

RemoteTask<WebdavBackend::Look> WebdavBackend::look_at(const RemoteConn& conn,
                                                       const std::string& password,
                                                       const std::string& path) {
    auto response = co_await propfind(conn, password, path, "0");
    if (!response) {
        co_return fail(std::move(response.error()));
    }
    Look look;
    // Only 404 means that nothing is there. Other statuses outside 200-299 are errors, so a 401 is
    // never taken for a free name.
    if (response->status == 404) {
        co_return look;
    }
    if (auto ok = check_status("PROPFIND " + path, response->status); !ok) {
        co_return fail(std::move(ok.error()));
    }
    look.exists = true;
    auto items = parse_multistatus(unicode::decode_lossy(response->body));
    // The status already proved that something exists, so an unreadable body only leaves the type
    // and size at their defaults.
    if (!items) {
        co_return look;
    }
    const std::string self = norm_path(path);
    for (const DavItem& item : *items) {
        const std::string at = href_path(item);
        // Depth 0 answers for the path alone; a server that lists more answers for a folder.
        look.is_dir = look.is_dir || is_collection(item, at);
        // Both sides are normalized because a folder may be answered as "/a/" when "/a" was asked
        // for. The size is taken only from the path's own entry, never from a child that was
        // listed along with it.
        if (norm_path(at) == self && item.sized) {
            look.size = item.size;
        }
    }
    co_return look;
}

runtime::Task<RemoteError> WebdavBackend::refused_move(const RemoteConn& conn,
                                                       const std::string& password,
                                                       const std::string& target, long status,
                                                       RemoteError refusal) {
    // 412 already became DestExists in `code_for_status`, so a second look would add nothing.
    // Other refusals are checked: a 403 for a target that exists is reported as DestExists instead
    // of Auth.
    if (status == 412) {
        co_return refusal;
    }
    auto there = co_await look_at(conn, password, target);
    // If this look fails too, its error is dropped and the server's first refusal is returned.
    if (there && there->exists) {
        co_return RemoteError(Code::DestExists, target);
    }
    co_return refusal;
}

// The parameters are references, which a coroutine does not copy into its frame. Callers must
// await the task while their own strings are alive, as the ones here do.
RemoteTask<void> WebdavBackend::check_free(const RemoteConn& conn, const std::string& password,
                                           const std::string& target) {
    auto there = co_await look_at(conn, password, target);
    if (!there) {
        co_return fail(std::move(there.error()));
    }
    if (there->exists) {
        co_return fail(RemoteError(Code::DestExists, target));
    }
    co_return Result<void, RemoteError>{};
}

RemoteTask<void> WebdavBackend::check_rename_target(const RemoteConn& conn,
                                                    const std::string& password,
                                                    const std::string& dir, const std::string& from,
                                                    const std::string& to) {
    const std::string target = dir + "/" + to;
    // "a.txt" to "b.txt" takes this branch, and so does a name renamed to itself, which fails with
    // DestExists because the entry is found at its own target. `dir` must come without a trailing
    // slash.
    if (from == to || unicode::to_lower(from) != unicode::to_lower(to)) {
        co_return co_await check_free(conn, password, target);
    }
    // A change of case only: a server that matches names ignoring case answers a look at the
    // target for the entry itself, so the folder's own names tell whether another holds it.
    auto listed = co_await names(conn, dir + "/");
    if (!listed) {
        co_return fail(std::move(listed.error()));
    }
    // The comparison is exact: for "a.txt" to "A.txt", a folder that lists only "a.txt" leaves the
    // target free, while one that lists both gives DestExists.
    if (std::ranges::find(*listed, to) != listed->end()) {
        co_return fail(RemoteError(Code::DestExists, target));
    }
    co_return Result<void, RemoteError>{};
}

RemoteTask<std::optional<std::string>> WebdavBackend::test(RemoteConn conn,
                                                           std::optional<std::string> password) {
    // A password passed in is tried as given, and the store is read only without one, so a
    // connection can be tested before its password is saved.
    if (!password) {
        auto saved = co_await saved_password(conn);
        if (!saved) {
            co_return fail(std::move(saved.error()));
        }
        password = std::move(*saved);
    }
    auto response = co_await propfind(conn, std::move(*password), "/", "0");
    if (!response) {
        co_return fail(std::move(response.error()));
    }
    if (auto ok = check_folder_status("/", response->status); !ok) {
        co_return fail(std::move(ok.error()));
    }
    co_return std::nullopt;
}

RemoteTask<WebdavBackend::Folder> WebdavBackend::read_folder(RemoteConn conn, std::string path) {
    auto password = co_await saved_password(conn);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    auto prepared = prepare(conn, *password, "PROPFIND", path, m_options);
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    Call call;
    call.request = std::move(*prepared);
    call.request.headers.emplace_back("Depth", "1");
    call.request.headers.emplace_back("Content-Type", "application/xml");
    call.body = std::string(propfind_body);
    call.context = "PROPFIND " + url_for(conn, path);
    call.body_context = "read body";
    // The body is bounded while it arrives: a server that lies stops being read at once.
    const remote::ListingLimits limits = m_options.listing;
    call.body_limit = limits.bytes;
    // Replaces the general size message of `send` with one about this folder and its listing
    // limits.
    call.too_large = remote::listing_too_large(path, limits);
    auto response = co_await send(std::move(call));
    if (!response) {
        co_return fail(std::move(response.error()));
    }
    // Taken before the response is moved into `folder_items`, after which its body can no longer
    // be measured.
    const std::size_t read = response->body.size();
    auto items = folder_items(path, std::move(*response), limits);
    if (items) {
        if (auto own = answers_for_folder(*items, server_origin(conn), path); !own) {
            items = fail(std::move(own.error()));
        }
    }
    if (!items) {
        // On failure the caller gets no Folder and so no byte count, which is why the memory is
        // handed back here. On success that duty passes to the caller, along with `read`.
        co_await give_back(read);
        co_return fail(std::move(items.error()));
    }
    co_return Folder{std::move(*items), read};
}

RemoteTask<std::vector<RemoteEntry>> WebdavBackend::list(RemoteConn conn, std::string path,
                                                         fscore::Hidden) {
    auto folder = co_await read_folder(conn, path);
    if (!folder) {
        co_return fail(std::move(folder.error()));
    }
    auto entries =
        entries_of(folder->items, conn.name, server_origin(conn), path, m_options.listing);
    // Swapping with an empty vector frees the storage at once, where clear() would keep the
    // capacity. It has to happen after the entries are built and before `give_back`, which can
    // return only memory that is already free.
    std::vector<DavItem>().swap(folder->items);
    co_await give_back(folder->read);
    co_return std::move(entries);
}

RemoteTask<std::vector<std::string>> WebdavBackend::names(RemoteConn conn, std::string path) {
    auto folder = co_await read_folder(conn, path);
    if (!folder) {
        co_return fail(std::move(folder.error()));
    }
    std::vector<std::string> out;
    // Each name is copied into its own string because the view is not to be relied on once the
    // items are freed below.
    for_each_child(folder->items, server_origin(conn), path,
                   [&](std::string_view name, const DavItem&, bool) { out.emplace_back(name); });
    std::vector<DavItem>().swap(folder->items);
    co_await give_back(folder->read);
    co_return out;
}

runtime::Task<void> WebdavBackend::give_back(std::size_t read) {
    // A large answer leaves its pages with the allocator once freed; handing them back keeps
    // an idle program from holding the peak of its largest listing.
    if (read < give_back_after) {
        co_return;
    }
    // Runs as a blocking job so that releasing the memory does not hold up the thread that resumes
    // this coroutine.
    co_await runtime::global().run_blocking([] { platform::release_free_memory(); });
}

RemoteTask<std::string> WebdavBackend::rename(RemoteConn conn, std::string dir, std::string from,
                                              std::string to) {
    auto password = co_await saved_password(conn);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    const std::string d(strip_trailing_slashes(dir));
    const std::string source = d + "/" + from;
    const std::string target = d + "/" + to;
    const std::string context = arrow(source, target);
    // RFC 4918 names a collection with a trailing "/", and some servers refuse a folder's MOVE
    // in the bare form; both paths take it, since they refuse a mixed pair too.
    auto folder = co_await is_collection_at(conn, *password, source);
    if (!folder) {
        co_return fail(std::move(folder.error()));
    }
    const std::string slash = *folder ? "/" : "";
    // Some servers move an entry into a folder of the target's name rather than refuse: the
    // target is looked at first, and only a name the server does not know is moved onto.
    if (auto free = co_await check_rename_target(conn, *password, d, from, to); !free) {
        co_return fail(std::move(free.error()));
    }
    auto response = co_await move(conn, *password, source + slash, target + slash, context);
    if (!response) {
        co_return fail(std::move(response.error()));
    }
    // A folder's MOVE may answer 207 with some members failed, so the plain status check is not
    // enough. The target is passed without the added slash, the same form that was looked at
    // before.
    if (auto ok = check_change_status(context, *response); !ok) {
        co_return fail(co_await refused_move(conn, *password, target, response->status,
                                             std::move(ok.error())));
    }
    co_return remote::make_uri("webdav", conn.name, target);
}

RemoteTask<void> WebdavBackend::remove(RemoteConn conn, std::string path, remote::ItemKind) {
    auto password = co_await saved_password(conn);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    // The item kind is not needed, since one DELETE covers files and folders, a folder with all it
    // holds. `path` is copied into the request because the message below still uses it.
    auto response = co_await request(conn, std::move(*password), "DELETE", path, {});
    if (!response) {
        co_return fail(std::move(response.error()));
    }
    co_return check_change_status("DELETE " + path, *response);
}

} // namespace corvane::webdav
