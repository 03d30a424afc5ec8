#include "platform/http.hpp"

#include "core/unicode.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace corvane::platform::http {

namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Larger than curl's defaults: a bulk transfer over loopback would otherwise spend its time in
// callbacks.
constexpr long receive_buffer_bytes = 256 * 1024;
constexpr long send_buffer_bytes = 512 * 1024;
constexpr long max_redirects = 10;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// State shared with curl's callbacks during one transfer.
struct Transfer {
    const Request* request = nullptr;
    const BodySink* sink = nullptr;
    Head head;
    // The blank line after the current response's headers went by.
    bool head_done = false;
    // The sink or the reader asked to stop.
    bool stopped = false;
    // The body of a final response that is not 2xx was cut short: nobody reads it.
    bool dropped_body = false;
    // Bytes of the current answer's body read and thrown away.
    std::uint64_t unread = 0;
    // That body went past the request's limit.
    bool unread_too_large = false;

    void restart() {
        head = Head{};
        head_done = false;
        unread = 0;
    }
};

int on_request_start(void* user, char*, char*, int, int) {
    // Called before every request of a transfer, redirects included: a failure after this
    // point belongs to the new request, not to the head of an earlier one.
    static_cast<Transfer*>(user)->restart();
    return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    // Every response (redirects and interim ones included) starts with its status line; only
    // the last one's headers count.
    if (line.starts_with("HTTP/")) {
        t->restart();
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            const std::string_view rest = line.substr(space + 1);
            long code = 0;
            std::from_chars(rest.data(), rest.data() + rest.size(), code);
            t->head.status = code;
        }
        return n;
    }
    if (trim(line).empty()) {
        t->head_done = t->head.status >= 200;
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "content-length")) {
        t->head.content_length = parse_content_length(trim(line.substr(colon + 1)));
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->head.success()) {
        const std::uint64_t limit = t->request->unread_body_limit;
        if (limit == 0) {
            t->dropped_body = true;
            return 0;
        }
        // Thrown away, within the limit: an announced length past it stops at once.
        t->unread += n;
        if (t->unread > limit || t->head.content_length.value_or(0) > limit) {
            t->unread_too_large = true;
            return 0;
        }
        return n;
    }
    if (*t->sink && !(*t->sink)(std::string_view(data, n), t->head)) {
        t->stopped = true;
        return 0;
    }
    return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto got = t->request->upload->read(std::span<char>(buffer, size * count));
    if (!got) {
        t->stopped = true;
        return CURL_READFUNC_ABORT;
    }
    return *got;
}

int on_seek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    const Upload* upload = t->request->upload;
    if (origin != SEEK_SET || offset < 0 || !upload->seek) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    return upload->seek(static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

bool same_origin(const std::string& a, const std::string& b) {
    const auto first = url_origin(a);
    return first && first == url_origin(b);
}

Failure::Kind kind_of(CURLcode rc) {
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return Failure::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return Failure::Kind::Connect;
    case CURLE_ABORTED_BY_CALLBACK:
        return Failure::Kind::Stopped;
    default:
        return Failure::Kind::Other;
    }
}

} // namespace

// The connection cache, DNS cache and TLS sessions that every request of a client shares.
struct Client::Shared {
    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks.at(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks.at(data).unlock();
    }

    ~Shared() {
        if (handle != nullptr) {
            curl_share_cleanup(handle);
        }
    }
};

Client::Client(ClientOptions options) : m_options(std::move(options)) {
    init_curl_once();
    // The standard OpenSSL variables replace the system store, as they do for every program
    // that trusts OpenSSL's default paths; curl alone does not read them.
    if (m_options.ca_file) {
        m_ca_file = m_options.ca_file->string();
    } else {
        for (auto [name, into] :
             {std::pair{"SSL_CERT_FILE", &m_ca_file}, std::pair{"SSL_CERT_DIR", &m_ca_dir}}) {
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
                *into = value;
            }
        }
    }
    auto shared = std::make_unique<Shared>();
    shared->handle = curl_share_init();
    if (shared->handle == nullptr) {
        m_setup_error = "curl_share_init failed";
        return;
    }
    CURLSHcode rc = CURLSHE_OK;
    const auto set = [&](CURLSHoption option, auto value) {
        if (rc == CURLSHE_OK) {
            rc = curl_share_setopt(shared->handle, option, value);
        }
    };
    set(CURLSHOPT_USERDATA, static_cast<void*>(shared.get()));
    set(CURLSHOPT_LOCKFUNC, &Shared::lock);
    set(CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (rc != CURLSHE_OK) {
        m_setup_error = curl_share_strerror(rc);
        return;
    }
    m_shared = std::move(shared);
}

Client::~Client() = default;

Result<Head, Failure> Client::perform(const Request& request, const BodySink& sink) const {
    const auto failed = [](std::string text) {
        return fail(Failure{Failure::Kind::Other, std::move(text), false});
    };
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
        return failed("could not start an HTTP request");
    }
    CURL* h = curl.get();
    Transfer transfer{&request, &sink};
    char error_buffer[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListDeleter> headers;
    const auto add_header = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            return false;
        }
        (void)headers.release();
        headers.reset(grown);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        std::string line = name;
        line.append(": ").append(value);
        if (!add_header(line)) {
            return failed("could not start an HTTP request");
        }
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    if (m_shared) {
        curl_easy_setopt(h, CURLOPT_SHARE, m_shared->handle);
    }
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, m_options.protocols.c_str());
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, m_options.protocols.c_str());
    // Redirects within the origin are followed below, one at a time, so none can leave it.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, m_options.same_origin_redirects ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
    // Paths go out exactly as built: no "." or ".." folding, no "//" merging.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // HTTP/1.1 only: over HTTP/2 a server that answers a request (a 404 to a PROPFIND, a refused
    // PUT) before reading its whole body resets the stream, and this libcurl then reports the
    // answer as a broken transfer instead of its status.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Otherwise curl's own default: the system store.
    if (m_ca_file) {
        curl_easy_setopt(h, CURLOPT_CAINFO, m_ca_file->c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, m_ca_dir ? m_ca_dir->c_str() : nullptr);
    } else if (m_ca_dir) {
        curl_easy_setopt(h, CURLOPT_CAPATH, m_ca_dir->c_str());
    }
    if (!m_options.user_agent.empty()) {
        curl_easy_setopt(h, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    }
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, receive_buffer_bytes);

    if (request.basic_auth) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, request.basic_auth->first.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.basic_auth->second.c_str());
    }

    if (request.upload != nullptr) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.upload->size));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, send_buffer_bytes);
        // A new connection, never one from the cache: curl sends a request again on a fresh
        // connection when a reused one dies before the answer, which for a streamed body means
        // all of it again, and reports the retry's failure in place of the cut that happened.
        // On a connection of its own a cut body is reported as what it was.
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        // No 100-continue round trip before the body.
        if (!add_header("Expect:")) {
            return failed("could not start an HTTP request");
        }
        if (request.method != "PUT") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else if (request.body) {
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): its size is the next option.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (headers) {
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    }

    const Limits& limits = request.limits;
    if (limits.connect.count() > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    }
    if (limits.total.count() > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    }
    if (limits.low_speed_bytes > 0 && limits.low_speed_time.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(limits.low_speed_time.count()));
    }
    // No Accept-Encoding: the body arrives as sent, so Content-Length counts its bytes.
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_request_start);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const auto started = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(h);
    std::string url = request.url;
    for (long redirects = 0; m_options.same_origin_redirects; ++redirects) {
        if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.dropped_body)) {
            break;
        }
        long status = 0;
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (status < 300 || status > 399 || location == nullptr) {
            break;
        }
        std::string next = location;
        if (!same_origin(url, next)) {
            return failed("redirected to " + std::string(unicode::echo(next)) +
                          ", away from the server; not followed");
        }
        if (redirects == max_redirects) {
            return failed("more than " + std::to_string(max_redirects) + " redirects");
        }
        if (request.upload != nullptr && (!request.upload->seek || !request.upload->seek(0))) {
            return failed("redirected to " + std::string(unicode::echo(next)) +
                          ", and the body cannot be sent again");
        }
        // The overall limit covers the redirects too: each perform would start it afresh.
        if (limits.total.count() > 0) {
            const auto left = limits.total - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started);
            if (left.count() <= 0) {
                return fail(Failure{Failure::Kind::Timeout,
                                    "the request's time limit ran out after a redirect",
                                    transfer.head_done});
            }
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        url = std::move(next);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        transfer.restart();
        transfer.dropped_body = false;
        error_buffer[0] = '\0';
        rc = curl_easy_perform(h);
    }
    if (transfer.unread_too_large) {
        return fail(Failure{Failure::Kind::TooLarge,
                            "the answer's body is larger than " +
                                std::to_string(request.unread_body_limit) + " bytes",
                            true});
    }
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.dropped_body)) {
        Failure failure;
        failure.kind = transfer.stopped ? Failure::Kind::Stopped : kind_of(rc);
        failure.text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
        failure.after_head = transfer.head_done;
        return fail(std::move(failure));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.head.status = status;
    return transfer.head;
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool is_method_token(std::string_view text) {
    static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && specials.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> url_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string scheme = unicode::to_ascii_lower(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") {
        return std::nullopt;
    }
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
        if (!port.empty() && !port.starts_with(':')) {
            return std::nullopt;
        }
        port = port.empty() ? port : port.substr(1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    while (port.size() > 1 && port.front() == '0') {
        port.remove_prefix(1);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    std::string out = scheme + "://" + unicode::to_ascii_lower(host) + ":";
    out += port.empty() ? (scheme == "https" ? "443" : "80") : std::string(port);
    return out;
}

} // namespace corvane::platform::http
