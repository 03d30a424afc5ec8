#include "update/http.hpp"

#include <utility>

namespace corvane::updater::http {

namespace {

// State shared with the body sink during one transfer.
struct Transfer {
    const Request* request = nullptr;
    const BodySink* sink = nullptr;
    std::uint64_t received = 0;
    // Set when the sink stops the transfer; it replaces the client's own text.
    std::optional<std::string> stop_reason;

    [[nodiscard]] bool over_cap(std::uint64_t size) const {
        return request->limits.max_bytes != 0 && size > request->limits.max_bytes;
    }
    [[nodiscard]] std::string cap_text() const {
        return "the response is larger than the limit of " +
               std::to_string(request->limits.max_bytes) + " bytes";
    }
};

} // namespace

Result<Head, std::string> get(const Request& request, const BodySink& sink) {
    const platform::http::Client client(platform::http::ClientOptions{
        .protocols = "https", .ca_file = request.ca_file, .user_agent = request.user_agent});
    platform::http::Request call;
    call.url = request.url;
    call.headers = request.headers;
    // The platform client takes its own limits; the cap is counted here, in the sink.
    call.limits = static_cast<const platform::http::Limits&>(request.limits);
    Transfer transfer{&request, &sink};
    const platform::http::BodySink receive = [&transfer](std::string_view chunk, const Head& head) {
        // An announced length over the cap stops before any of the body is taken.
        if (head.content_length && transfer.over_cap(*head.content_length)) {
            transfer.stop_reason = transfer.cap_text();
            return false;
        }
        transfer.received += chunk.size();
        if (transfer.over_cap(transfer.received)) {
            transfer.stop_reason = transfer.cap_text();
            return false;
        }
        if (*transfer.sink) {
            (*transfer.sink)(chunk, head);
        }
        return true;
    };
    auto head = client.perform(call, receive);
    if (transfer.stop_reason) {
        return fail(std::move(*transfer.stop_reason));
    }
    if (!head) {
        return fail(std::move(head.error().text));
    }
    return *head;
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
