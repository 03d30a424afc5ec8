#include "update/http.hpp"

#include <deque>
#include <utility>

namespace corvane::updater::http {

namespace {

// The low-speed limit counted over a sliding window: the transfer fails once fewer than
// `bytes_per_second` times the window's length arrived in any window past the first. The
// client library's own check averages over a few seconds only, so a server that sends a burst
// now and then keeps it satisfied for ever. Bytes are counted as they arrive; the window that
// ends as a chunk arrives is the emptiest since the one before, so each is checked then, and
// a server that sends nothing more is cut by the library's own check.
class SpeedWindow {
public:
    using Clock = std::chrono::steady_clock;

    SpeedWindow(std::uint32_t bytes_per_second, std::chrono::seconds window)
        : m_rate(bytes_per_second), m_window(window), m_start(Clock::now()) {}

    [[nodiscard]] bool on() const { return m_rate > 0 && m_window.count() > 0; }

    /// Counts `n` bytes that arrived now; false when the window before them held too few.
    [[nodiscard]] bool arrived(std::uint64_t n) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point from = now - m_window;
        while (!m_arrivals.empty() && m_arrivals.front().last <= from) {
            m_before_window = m_arrivals.front().total;
            m_arrivals.pop_front();
        }
        const std::uint64_t in_window = m_total - m_before_window;
        const auto needed =
            static_cast<std::uint64_t>(m_rate) * static_cast<std::uint64_t>(m_window.count());
        if (m_start <= from && in_window < needed) {
            return false;
        }
        m_total += n;
        // Chunks close together share one entry, which leaves the window with the last of
        // them: a fast transfer keeps a few dozen entries, and no byte leaves it early.
        if (!m_arrivals.empty() && now - m_arrivals.back().first < m_window / 64) {
            m_arrivals.back().last = now;
            m_arrivals.back().total = m_total;
        } else {
            m_arrivals.push_back({now, now, m_total});
        }
        return true;
    }

    [[nodiscard]] std::string text() const {
        return "Operation too slow. Less than " + std::to_string(m_rate) +
               " bytes/sec transferred the last " + std::to_string(m_window.count()) + " seconds";
    }

private:
    std::uint32_t m_rate;
    std::chrono::seconds m_window;
    Clock::time_point m_start;
    std::uint64_t m_total = 0;
    // Bytes received before the window's start.
    std::uint64_t m_before_window = 0;
    // Chunks that arrived in the window: when the first and the last of them came, and the
    // total received with the last.
    struct Arrivals {
        Clock::time_point first;
        Clock::time_point last;
        std::uint64_t total = 0;
    };
    std::deque<Arrivals> m_arrivals;
};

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
    SpeedWindow speed(request.limits.low_speed_bytes, request.limits.low_speed_time);
    const platform::http::BodySink receive = [&transfer, &speed](std::string_view chunk,
                                                                 const Head& head) {
        // An announced length over the cap stops before any of the body is taken.
        if (head.content_length && transfer.over_cap(*head.content_length)) {
            transfer.stop_reason = transfer.cap_text();
            return false;
        }
        if (speed.on() && !speed.arrived(chunk.size())) {
            transfer.stop_reason = speed.text();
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
