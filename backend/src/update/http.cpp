#include "update/http.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

namespace corvane::updater::http {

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

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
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
    std::uint64_t received = 0;
    // Set when a callback stops the transfer; it replaces curl's own text.
    std::optional<std::string> stop_reason;
    // Set when the body of a final response that is not 2xx was cut short: nobody reads it.
    bool dropped_body = false;

    [[nodiscard]] bool over_cap(std::uint64_t size) const {
        return request->limits.max_bytes != 0 && size > request->limits.max_bytes;
    }
    [[nodiscard]] std::string cap_text() const {
        return "the response is larger than the limit of " +
               std::to_string(request->limits.max_bytes) + " bytes";
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    // Every response (redirects and interim ones included) starts with its status line; only
    // the last one's headers count.
    if (line.starts_with("HTTP/")) {
        t->head = Head{};
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            const std::string_view rest = line.substr(space + 1);
            long code = 0;
            std::from_chars(rest.data(), rest.data() + rest.size(), code);
            t->head.status = code;
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return n;
    }
    if (iequals(trim(line.substr(0, colon)), "content-length")) {
        t->head.content_length = parse_content_length(trim(line.substr(colon + 1)));
        if (t->head.success() && t->head.content_length && t->over_cap(*t->head.content_length)) {
            t->stop_reason = t->cap_text();
            return 0;
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->head.success()) {
        t->dropped_body = true;
        return 0;
    }
    t->received += n;
    if (t->over_cap(t->received)) {
        t->stop_reason = t->cap_text();
        return 0;
    }
    if (*t->sink) {
        (*t->sink)(std::string_view(data, n), t->head);
    }
    return n;
}

} // namespace

Result<Head, std::string> get(const Request& request, const BodySink& sink) {
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
        return fail(std::string("could not start an HTTP request"));
    }
    CURL* h = curl.get();
    Transfer transfer{&request, &sink};
    char error_buffer[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            return fail(std::string("could not start an HTTP request"));
        }
        (void)headers.release();
        headers.reset(grown);
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    // https only, for redirects too; certificates and host names always checked.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) {
        curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (!request.user_agent.empty()) {
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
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
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    if (transfer.stop_reason) {
        return fail(std::move(*transfer.stop_reason));
    }
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.dropped_body)) {
        return fail(std::string(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.head.status = status;
    return transfer.head;
}

Result<Response, std::string> get_text(const Request& request) {
    Response response;
    const BodySink collect = [&response](std::string_view chunk, const Head&) {
        response.body.append(chunk);
    };
    auto head = get(request, collect);
    if (!head) {
        return fail(std::move(head.error()));
    }
    response.head = *head;
    return response;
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

std::string status_text(long status) {
    static constexpr std::pair<long, std::string_view> reasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    std::string text = std::to_string(status);
    for (const auto& [code, reason] : reasons) {
        if (code == status) {
            text += ' ';
            text += reason;
            break;
        }
    }
    return text;
}

} // namespace corvane::updater::http
