#include "remote/webdav.hpp"

#include "core/log.hpp"
#include "core/path_part.hpp"
#include "core/time.hpp"
#include "core/unicode.hpp"
#include "platform/file_stream.hpp"
#include "platform/fs_error.hpp"
#include "platform/pending_file.hpp"
#include "remote/credentials.hpp"

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

namespace corvane::webdav {

namespace {

constexpr std::string_view log_target = "corvane::webdav";
constexpr std::string_view folder_transfer_text = "WebDAV 目录整传暂不支持";
constexpr std::string_view folder_upload_text = "目录整传将在后续版本提供,请逐文件上传";

using Code = RemoteError::Code;

RemoteError io_error(std::string message) {
    return {Code::Io, std::move(message)};
}

std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    return path;
}

std::string arrow(std::string_view from, std::string_view to) {
    std::string text = "MOVE ";
    text += from;
    text += " → ";
    text += to;
    return text;
}

// ---- HTTP-date ----

constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> day_names = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> long_day_names = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// A strict left-to-right reader over the fixed layouts of the three date forms.
class DateScanner {
public:
    explicit DateScanner(std::string_view text) : m_text(text) {}

    bool literal(std::string_view word) {
        if (!m_text.substr(m_pos).starts_with(word)) {
            return false;
        }
        m_pos += word.size();
        return true;
    }
    template <std::size_t N>
    std::optional<int> one_of(const std::array<std::string_view, N>& words) {
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(words[i])) {
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }
    std::optional<int> digits(std::size_t count) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (m_pos >= m_text.size() || m_text[m_pos] < '0' || m_text[m_pos] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (m_text[m_pos++] - '0');
        }
        return value;
    }
    // hh:mm:ss
    bool time(int& h, int& m, int& s) {
        auto hh = digits(2);
        if (!hh || !literal(":")) {
            return false;
        }
        auto mm = digits(2);
        if (!mm || !literal(":")) {
            return false;
        }
        auto ss = digits(2);
        if (!ss) {
            return false;
        }
        h = *hh;
        m = *mm;
        s = *ss;
        return true;
    }
    [[nodiscard]] bool at_end() const { return m_pos == m_text.size(); }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::optional<std::int64_t> to_epoch_ms(int year, int month0, int day, int h, int m, int s) {
    static constexpr std::array<int, 12> days_in = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int last = days_in[month0] + (month0 == 1 && leap_year(year) ? 1 : 0);
    if (day < 1 || day > last || h > 23 || m > 59 || s > 60) {
        return std::nullopt;
    }
    const auto days = time::days_from_civil(year, static_cast<std::uint32_t>(month0 + 1),
                                            static_cast<std::uint32_t>(day));
    if (!days) {
        return std::nullopt;
    }
    const std::int64_t seconds = *days * 86400 + h * 3600 + m * 60 + s;
    if (seconds < 0) {
        return std::nullopt;
    }
    return seconds * 1000;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> imf_fixdate(std::string_view text) {
    DateScanner in(text);
    int h = 0, m = 0, s = 0;
    if (!in.one_of(day_names) || !in.literal(", ")) {
        return std::nullopt;
    }
    auto day = in.digits(2);
    if (!day || !in.literal(" ")) {
        return std::nullopt;
    }
    auto month = in.one_of(month_names);
    if (!month || !in.literal(" ")) {
        return std::nullopt;
    }
    auto year = in.digits(4);
    if (!year || !in.literal(" ") || !in.time(h, m, s) || !in.literal(" GMT") || !in.at_end()) {
        return std::nullopt;
    }
    return to_epoch_ms(*year, *month, *day, h, m, s);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year before 70 is in the 2000s.
std::optional<std::int64_t> rfc850_date(std::string_view text) {
    DateScanner in(text);
    int h = 0, m = 0, s = 0;
    if (!in.one_of(long_day_names) || !in.literal(", ")) {
        return std::nullopt;
    }
    auto day = in.digits(2);
    if (!day || !in.literal("-")) {
        return std::nullopt;
    }
    auto month = in.one_of(month_names);
    if (!month || !in.literal("-")) {
        return std::nullopt;
    }
    auto yy = in.digits(2);
    if (!yy || !in.literal(" ") || !in.time(h, m, s) || !in.literal(" GMT") || !in.at_end()) {
        return std::nullopt;
    }
    return to_epoch_ms(*yy < 70 ? 2000 + *yy : 1900 + *yy, *month, *day, h, m, s);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> asctime_date(std::string_view text) {
    DateScanner in(text);
    int h = 0, m = 0, s = 0;
    if (!in.one_of(day_names) || !in.literal(" ")) {
        return std::nullopt;
    }
    auto month = in.one_of(month_names);
    if (!month || !in.literal(" ")) {
        return std::nullopt;
    }
    std::optional<int> day = in.literal(" ") ? in.digits(1) : in.digits(2);
    if (!day || !in.literal(" ") || !in.time(h, m, s) || !in.literal(" ")) {
        return std::nullopt;
    }
    auto year = in.digits(4);
    if (!year || !in.at_end()) {
        return std::nullopt;
    }
    return to_epoch_ms(*year, *month, *day, h, m, s);
}

// ---- XML ----

std::string_view trim_xml_space(std::string_view s) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The first error the reader reports.
struct XmlErrors {
    int code = 0;
    std::string message;
};

void on_xml_error(void* user, xmlErrorPtr error) {
    auto* errors = static_cast<XmlErrors*>(user);
    if (error == nullptr || !errors->message.empty()) {
        return;
    }
    errors->code = error->code;
    errors->message = std::string(trim_xml_space(error->message != nullptr ? error->message : ""));
    if (errors->message.empty()) {
        errors->message = "error " + std::to_string(error->code);
    }
}

struct ReaderDeleter {
    void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

std::string_view view(const xmlChar* text) {
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text));
}

enum class Target { None, Href, Size, Mtime };

std::string malformed(std::string_view err) {
    log::warn(log_target, "webdav multistatus parse failed", {log::text("e", err)});
    return "malformed multistatus: " + std::string(err);
}

// ---- Requests ----

// The status rule's codes.
Code code_for_status(long status) {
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

std::string os_text(int code) {
    return fscore::os_error_text(OsError{code});
}

} // namespace

// ---- Helpers ---------------------------------------------------------------------------------

namespace {

// "host:port", an IPv6 literal bracketed.
std::string authority(const RemoteConn& conn) {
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

std::string url_for(const RemoteConn& conn, std::string_view path) {
    return url_with(conn, path);
}

std::string wire_url_for(const RemoteConn& conn, std::string_view path) {
    return url_with(conn, encode_path(path));
}

std::string encode_path(std::string_view path) {
    static constexpr std::string_view plain = "-._~!$&'()*+,;=:@/";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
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

RemoteError map_req_err(std::string_view context, const platform::http::Failure& failure) {
    using Kind = platform::http::Failure::Kind;
    const Code code = failure.kind == Kind::Timeout   ? Code::Timeout
                      : failure.kind == Kind::Connect ? Code::Connect
                                                      : Code::Io;
    std::string message(context);
    message += ": ";
    message += failure.text;
    return {code, std::move(message)};
}

Result<void, RemoteError> check_status(std::string_view context, long status) {
    if (status >= 200 && status <= 299) {
        return {};
    }
    std::string message(context);
    message += ": HTTP ";
    message += std::to_string(status);
    return fail(RemoteError(code_for_status(status), std::move(message)));
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    if (auto ms = imf_fixdate(text)) {
        return ms;
    }
    if (auto ms = rfc850_date(text)) {
        return ms;
    }
    return asctime_date(text);
}

Result<std::vector<DavItem>, std::string> parse_multistatus(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return fail(malformed("document too large"));
    }
    // No network, no DTD loading, no entity substitution: entities other than the five
    // predefined ones and character references stay unexpanded.
    std::unique_ptr<xmlTextReader, ReaderDeleter> reader(xmlReaderForMemory(
        text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NONET));
    if (!reader) {
        return fail(malformed("could not start the XML reader"));
    }
    XmlErrors errors;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), on_xml_error, &errors);

    std::vector<DavItem> items;
    // An empty 2xx answer lists nothing; the reader would call it malformed.
    if (trim_xml_space(text).empty()) {
        return items;
    }
    Target target = Target::None;
    int step = 0;
    while ((step = xmlTextReaderRead(reader.get())) == 1) {
        xmlTextReaderPtr r = reader.get();
        switch (xmlTextReaderNodeType(r)) {
        case XML_READER_TYPE_ELEMENT: {
            const std::string_view name = view(xmlTextReaderConstLocalName(r));
            if (xmlTextReaderIsEmptyElement(r) == 1) {
                if (name == "collection" && !items.empty()) {
                    items.back().is_dir = true;
                }
                break;
            }
            if (name == "response") {
                items.emplace_back();
            } else if (name == "href") {
                target = Target::Href;
            } else if (name == "getcontentlength") {
                target = Target::Size;
            } else if (name == "getlastmodified") {
                target = Target::Mtime;
            } else if (name == "collection") {
                if (!items.empty()) {
                    items.back().is_dir = true;
                }
            } else {
                target = Target::None;
            }
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            target = Target::None;
            break;
        case XML_READER_TYPE_TEXT: {
            const std::string_view value = trim_xml_space(view(xmlTextReaderConstValue(r)));
            if (items.empty() || target == Target::None || value.empty()) {
                break;
            }
            DavItem& item = items.back();
            if (target == Target::Href) {
                item.href = std::string(value);
            } else if (target == Target::Size) {
                item.size = platform::http::parse_content_length(value).value_or(0);
            } else {
                item.mtime_ms = parse_http_date(value).value_or(0);
            }
            break;
        }
        case XML_READER_TYPE_ENTITY_REFERENCE:
            // An entity the document declares itself: never expanded, so its text is unknown.
            if (!items.empty() && target != Target::None) {
                return fail("xml text: entity '" + std::string(view(xmlTextReaderConstName(r))) +
                            "' is not expanded");
            }
            break;
        default:
            // CDATA, comments, processing instructions, white space, the document type.
            break;
        }
    }
    if (step != 0) {
        if (errors.code == XML_ERR_UNDECLARED_ENTITY) {
            return fail("xml text: " + errors.message);
        }
        return fail(malformed(errors.message.empty() ? "unreadable document" : errors.message));
    }
    return items;
}

namespace {

// The path an item's href names, its escapes decoded to bytes, any scheme and host cut off.
std::string href_path(const DavItem& item) {
    std::string decoded = unicode::percent_decode_bytes(item.href);
    if (const auto scheme_end = decoded.find("://"); scheme_end != std::string::npos) {
        const auto slash = decoded.find('/', scheme_end + 3);
        return slash == std::string::npos ? std::string("/") : decoded.substr(slash);
    }
    return decoded;
}

bool is_collection(const DavItem& item, std::string_view at) {
    return item.is_dir || (at.size() > 1 && at.ends_with('/'));
}

// Calls `f(name, item, is_dir)` for each child of the folder `path` in a listing, with the
// name's bytes as the href gives them: the folder itself, empty names, "." and ".." skipped.
template <class F>
void for_each_child(const std::vector<DavItem>& items, std::string_view path, F f) {
    const std::string base = norm_path(path);
    for (const DavItem& item : items) {
        const std::string kept = href_path(item);
        const bool is_dir = is_collection(item, kept);
        if (norm_path(kept) == base) {
            continue;
        }
        const std::string_view trimmed = strip_trailing_slashes(kept);
        const auto last = trimmed.rfind('/');
        const std::string_view name =
            last == std::string_view::npos ? trimmed : trimmed.substr(last + 1);
        // A server's name never climbs out of the folder or hides a NUL.
        if (!path_part::is_one_part(name, path_part::Form::Plain)) {
            continue;
        }
        f(name, item, is_dir);
    }
}

// The items of a PROPFIND's answer for the folder `path`, its status judged. An answer for the
// path itself that is no collection is a file's: notFound, as the other protocols answer.
Result<std::vector<DavItem>, RemoteError> folder_items(const std::string& path,
                                                       const Response& response) {
    if (auto ok = check_status("PROPFIND " + path, response.status); !ok) {
        return fail(std::move(ok.error()));
    }
    auto items = parse_multistatus(unicode::decode_lossy(response.body));
    if (!items) {
        return fail(io_error(std::move(items.error())));
    }
    if (names_a_file(*items, path)) {
        return fail(RemoteError(Code::NotFound, "PROPFIND " + path + ": not a folder"));
    }
    return std::move(*items);
}

} // namespace

bool names_a_file(const std::vector<DavItem>& items, std::string_view path) {
    const std::string base = norm_path(path);
    // The root is a folder whatever a server says of it.
    if (base.empty()) {
        return false;
    }
    bool file = false;
    for (const DavItem& item : items) {
        const std::string at = href_path(item);
        if (norm_path(at) != base) {
            // Something listed below it: a folder whose server left out the mark.
            return false;
        }
        file = file || !is_collection(item, at);
    }
    return file;
}

std::vector<RemoteEntry> entries_of(const std::vector<DavItem>& items, std::string_view conn_name,
                                    std::string_view path) {
    const std::string_view parent = strip_trailing_slashes(path);
    std::vector<RemoteEntry> entries;
    for_each_child(items, path, [&](std::string_view name, const DavItem& item, bool is_dir) {
        RemoteEntry entry;
        entry.name = unicode::decode_lossy(name);
        std::string child(parent);
        child += '/';
        child += name;
        entry.uri = remote::make_uri("webdav", conn_name, child);
        entry.size = item.size;
        entry.mtime_ms = item.mtime_ms;
        entry.is_dir = is_dir;
        entry.hidden = name.starts_with('.');
        entries.push_back(std::move(entry));
    });
    return entries;
}

// ---- Back end --------------------------------------------------------------------------------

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
    std::function<bool(std::string_view)> sink;
    /// Streams the request body.
    std::shared_ptr<platform::http::Upload> upload;
    /// Why the sink or the upload stopped the transfer.
    std::function<std::optional<RemoteError>()> stop_reason;
};

namespace {

// Checks and builds the common part of a request.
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
    request.limits.low_speed_time = std::max(
        std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(options.request_timeout));
    return request;
}

} // namespace

WebdavBackend::WebdavBackend(platform::CredentialStore& credentials, Options options)
    : m_credentials(credentials), m_options(std::move(options)) {}

const platform::http::Client& WebdavBackend::client() {
    std::call_once(m_client_once, [this] {
        m_client = std::make_unique<platform::http::Client>(platform::http::ClientOptions{
            .protocols = "http,https", .ca_file = m_options.ca_file, .user_agent = {}});
        if (!m_client->setup_error().empty()) {
            log::warn(log_target,
                      "building the shared HTTP client failed; every request uses a connection "
                      "of its own",
                      {log::text("e", m_client->setup_error())});
        }
    });
    return *m_client;
}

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
    auto job = [this, call = std::move(call)]() mutable -> RemoteResult<Response> {
        // Set here, once the call has its final place: the view points into it.
        if (!call.body.empty()) {
            call.request.body = call.body;
        }
        call.request.upload = call.upload.get();
        Response response;
        const platform::http::BodySink sink = [&](std::string_view chunk,
                                                  const platform::http::Head&) {
            if (call.sink) {
                return call.sink(chunk);
            }
            response.body.append(chunk);
            return true;
        };
        auto head = client().perform(call.request, sink);
        if (!head) {
            if (head.error().kind == platform::http::Failure::Kind::Stopped && call.stop_reason) {
                if (auto reason = call.stop_reason()) {
                    return fail(std::move(*reason));
                }
            }
            return fail(map_req_err(head.error().after_head ? call.body_context : call.context,
                                    head.error()));
        }
        response.status = head->status;
        return response;
    };
    co_return co_await runtime::global().run_blocking(std::move(job));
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
    call.request.headers.emplace_back("Depth", std::move(depth));
    call.request.headers.emplace_back("Content-Type", "application/xml");
    call.body = std::string(propfind_body);
    call.context = "PROPFIND " + url_for(conn, path);
    call.body_context = "read body";
    co_return co_await send(std::move(call));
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
    call.request.headers.emplace_back("Destination", wire_url_for(conn, to));
    call.request.headers.emplace_back("Overwrite", "F");
    call.context = context;
    call.body_context = context;
    co_return co_await send(std::move(call));
}

RemoteTask<std::optional<std::string>> WebdavBackend::test(RemoteConn conn,
                                                           std::optional<std::string> password) {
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
    if (auto ok = check_status("PROPFIND /", response->status); !ok) {
        co_return fail(std::move(ok.error()));
    }
    co_return std::nullopt;
}

RemoteTask<std::vector<DavItem>> WebdavBackend::read_folder(RemoteConn conn, std::string path) {
    auto password = co_await saved_password(conn);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    auto response = co_await propfind(conn, std::move(*password), path, "1");
    if (!response) {
        co_return fail(std::move(response.error()));
    }
    co_return folder_items(path, *response);
}

RemoteTask<std::vector<RemoteEntry>> WebdavBackend::list(RemoteConn conn, std::string path,
                                                         fscore::Hidden, std::string, std::string) {
    auto items = co_await read_folder(conn, path);
    if (!items) {
        co_return fail(std::move(items.error()));
    }
    co_return entries_of(*items, conn.name, path);
}

RemoteTask<std::vector<std::string>> WebdavBackend::names(RemoteConn conn, std::string path) {
    auto items = co_await read_folder(conn, path);
    if (!items) {
        co_return fail(std::move(items.error()));
    }
    std::vector<std::string> out;
    for_each_child(*items, path,
                   [&](std::string_view name, const DavItem&, bool) { out.emplace_back(name); });
    co_return out;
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
    auto response = co_await move(conn, *password, source, target, context);
    if (!response) {
        co_return fail(std::move(response.error()));
    }
    if (auto ok = check_status(context, response->status); !ok) {
        co_return fail(std::move(ok.error()));
    }
    co_return remote::make_uri("webdav", conn.name, target);
}

RemoteTask<void> WebdavBackend::remove(RemoteConn conn, std::string path, remote::ItemKind) {
    auto password = co_await saved_password(conn);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    auto response = co_await request(conn, std::move(*password), "DELETE", path, {});
    if (!response) {
        co_return fail(std::move(response.error()));
    }
    co_return check_status("DELETE " + path, response->status);
}

RemoteTask<std::string> WebdavBackend::upload(RemoteConn conn, std::filesystem::path local_file,
                                              std::string dir) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local_file, ec)) {
        co_return fail(RemoteError(Code::Unsupported, std::string(folder_upload_text)));
    }
    auto password = co_await saved_password(conn);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    const std::string local = local_file.string();
    const std::string name = unicode::decode_lossy(local_file.filename().string());
    if (name.empty()) {
        co_return fail(RemoteError(Code::InvalidPath, local));
    }
    const std::string target = std::string(strip_trailing_slashes(dir)) + "/" + name;
    const std::string temporary = target + std::string(remote::partial_suffix);

    auto opened = platform::FileStream::open_read(local);
    if (!opened) {
        co_return fail(io_error("read " + local + ": " + os_text(opened.error().code)));
    }
    auto size = opened->size();
    if (!size) {
        co_return fail(io_error("read " + local + ": " + os_text(size.error().code)));
    }

    auto prepared = prepare(conn, *password, "PUT", temporary, m_options);
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    Call put;
    put.request = std::move(*prepared);
    put.context = "PUT " + url_for(conn, temporary);
    put.body_context = put.context;
    // The file is read while it is sent; a read failure stops the request and names itself.
    struct Source {
        platform::FileStream file;
        std::optional<int> error;
    };
    auto source = std::make_shared<Source>(Source{std::move(*opened), std::nullopt});
    put.upload = std::make_shared<platform::http::Upload>();
    put.upload->size = *size;
    put.upload->read = [source](std::span<char> buffer) -> std::optional<std::size_t> {
        auto got = source->file.read(buffer);
        if (!got) {
            source->error = got.error().code;
            return std::nullopt;
        }
        return *got;
    };
    put.upload->seek = [source](std::uint64_t offset) {
        return source->file.seek(offset).has_value();
    };
    put.stop_reason = [source, local]() -> std::optional<RemoteError> {
        if (!source->error) {
            return std::nullopt;
        }
        return io_error("read " + local + ": " + os_text(*source->error));
    };
    auto stored = co_await send(std::move(put));
    if (!stored) {
        co_return fail(std::move(stored.error()));
    }
    if (auto ok = check_status("PUT " + temporary, stored->status); !ok) {
        // Into a folder that is missing or is a file: say so rather than name the temporary file.
        if (auto there = co_await propfind(conn, *password, dir, "0")) {
            if (auto items = folder_items(dir, *there);
                !items && items.error().code() == Code::NotFound) {
                co_return fail(std::move(items.error()));
            }
        }
        co_return fail(std::move(ok.error()));
    }

    const std::string context = arrow(temporary, target);
    auto moved = co_await move(conn, *password, temporary, target, context);
    if (!moved) {
        co_return fail(std::move(moved.error()));
    }
    if (auto ok = check_status(context, moved->status); !ok) {
        // The temporary file must not linger beside the file it failed to become.
        auto removed = co_await request(conn, *password, "DELETE", temporary, {});
        (void)removed;
        co_return fail(std::move(ok.error()));
    }
    co_return target;
}

RemoteTask<std::filesystem::path> WebdavBackend::download(RemoteConn conn, std::string path,
                                                          remote::ItemKind kind,
                                                          std::filesystem::path local_dir) {
    if (kind == remote::ItemKind::Folder) {
        co_return fail(RemoteError(Code::Unsupported, std::string(folder_transfer_text)));
    }
    auto password = co_await saved_password(conn);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty()) {
        if (auto usable = remote::check_entry_name(name); !usable) {
            co_return fail(std::move(usable.error()));
        }
    }
    // An empty name (a path ending in "/") names the folder itself, which exists.
    const std::filesystem::path destination = name.empty() ? local_dir : local_dir / name;
    std::error_code ec;
    if (std::filesystem::symlink_status(destination, ec).type() !=
        std::filesystem::file_type::not_found) {
        co_return fail(RemoteError(Code::DestExists, unicode::decode_lossy(destination.string())));
    }

    auto checked = co_await propfind(conn, *password, path, "0");
    if (!checked) {
        co_return fail(std::move(checked.error()));
    }
    if (auto ok = check_status("PROPFIND " + path, checked->status); !ok) {
        co_return fail(std::move(ok.error()));
    }
    auto items = parse_multistatus(unicode::decode_lossy(checked->body));
    if (!items) {
        co_return fail(io_error(std::move(items.error())));
    }
    for (const DavItem& item : *items) {
        if (item.is_dir) {
            co_return fail(RemoteError(Code::Unsupported, std::string(folder_transfer_text)));
        }
    }

    auto prepared = prepare(conn, *password, "GET", path, m_options);
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    Call get;
    get.request = std::move(*prepared);
    get.context = "GET " + url_for(conn, path);
    get.body_context = "GET " + path;
    // The body goes straight to a file of our own, made with its first bytes, which takes its
    // name once whole.
    struct Sink {
        std::string folder;
        std::string name;
        std::optional<platform::PendingFile> file;
        std::optional<int> error;

        bool open() {
            if (file) {
                return true;
            }
            auto created = platform::PendingFile::create(folder, name);
            if (!created) {
                error = created.error().code;
                return false;
            }
            file.emplace(std::move(*created));
            return true;
        }
        bool write(std::string_view chunk) {
            if (!open()) {
                return false;
            }
            if (auto written = file->write_all(chunk); !written) {
                error = written.error().code;
                return false;
            }
            return true;
        }
        [[nodiscard]] RemoteError failure() const {
            const std::string path = (std::filesystem::path(folder) / name).string();
            return io_error("write " + unicode::decode_lossy(path) + ": " + os_text(*error));
        }
    };
    auto sink = std::make_shared<Sink>();
    sink->folder = local_dir.string();
    sink->name = name;
    get.sink = [sink](std::string_view chunk) { return sink->write(chunk); };
    get.stop_reason = [sink]() -> std::optional<RemoteError> {
        if (!sink->error) {
            return std::nullopt;
        }
        return sink->failure();
    };
    auto fetched = co_await send(std::move(get));
    if (!fetched) {
        if (sink->file) {
            sink->file->discard();
        }
        co_return fail(std::move(fetched.error()));
    }
    if (auto ok = check_status("GET " + path, fetched->status); !ok) {
        // The body of a refusal is no part of the file.
        if (sink->file) {
            sink->file->discard();
        }
        co_return fail(std::move(ok.error()));
    }
    // An empty body never reached the sink; the file is made here.
    if (!sink->open()) {
        co_return fail(sink->failure());
    }
    if (auto placed = sink->file->place(platform::Overwrite::Refuse); !placed) {
        co_return fail(io_error(os_text(placed.error().code)));
    }
    co_return destination;
}

} // namespace corvane::webdav
