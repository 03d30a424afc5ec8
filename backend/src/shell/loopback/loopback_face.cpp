#include "shell/loopback/loopback_face.hpp"

#include "platform/random.hpp"
#include "shell/asset_server.hpp"
#include "shell/frame.hpp"
#include "shell/loopback/sim_window.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>

namespace corvane::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Awaited operations give their error code as the first tuple element instead of throwing, so a
// failed read or write is handled by a plain branch.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view cookie_name = "corvane-token";
constexpr std::size_t max_request_body = 64 * 1024;
constexpr std::size_t max_message = 64 * 1024 * 1024;
// Armed anew for each request, so it covers reading the request, writing its answer and the idle
// time between two requests. A session switches it off.
constexpr auto read_timeout = std::chrono::seconds(30);
constexpr auto accept_pause = std::chrono::milliseconds(100);
/// Connections that have not shown the token yet; beyond this the oldest is dropped.
constexpr std::size_t max_waiting_connections = 64;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// 32 random bytes as two hex digits each: 64 characters that need no escaping in a query or a
// cookie. Empty when there are no random bytes; listen() then gives up, since an empty token would
// match an empty token parameter.
std::string make_token() {
    std::array<std::uint8_t, 32> bytes{};
    if (!platform::random_bytes(bytes)) {
        return {};
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (const std::uint8_t b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 0xF];
    }
    return token;
}

// Compares without leaving the position of the first difference in the timing.
bool same_secret(std::string_view a, std::string_view b) {
    // The length is no secret, as each token has 64 characters.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// Both are views into the request's target, good only while that request lives and its target is
// unchanged.
struct Target {
    std::string_view path;
    std::string_view query;
};

// Splits at the first '?', which goes to neither half: "/ipc?window=main" gives "/ipc" and
// "window=main".
Target split_target(std::string_view target) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) {
        return {target, {}};
    }
    return {target.substr(0, q), target.substr(q + 1)};
}

// Gives the first parameter of that name, as it stands and without percent-decoding: "a=1&token=x"
// gives "x" for "token". Both "token" and "token=" give an empty value, which is not the same as
// nullopt for a missing name.
std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Gives the first cookie of that name, skipping the spaces after a ';': "a=b; corvane-token=x"
// gives "x". Unlike query_param(), it passes over a pair without '='.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            return pair.substr(eq + 1);
        }
        if (semi == std::string_view::npos) {
            break;
        }
        header.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

// Takes 1 to 64 characters of a-z, 0-9 and '-'. "tray-menu" passes, "Main" does not, and "a%20b"
// fails at the '%', so an undecoded query value can be checked directly.
bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > 64) {
        return false;
    }
    for (char c : label) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

// A close frame's reason holds at most 123 bytes; cut on a character boundary.
std::string close_text(std::string reason) {
    constexpr std::size_t max = 123;
    if (reason.size() > max) {
        std::size_t cut = max;
        // reason[cut] is the first byte to go. If it continues a character, the cut moves back to
        // that character's first byte: with a two-byte character at 122 and 123, the cut becomes
        // 122.
        while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        reason.resize(cut);
    }
    return reason;
}

// Turns keep-alive off, so serve_connection() ends the connection after writing one of these
// answers.
Response plain(const Request& req, http::status status, std::string_view text) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.body() = std::string(text);
    // Takes Content-Length from the body, so it has to follow the assignment above.
    res.prepare_payload();
    return res;
}

} // namespace

// One page's WebSocket. Pending writes, pings and keep_alive() hold a shared_ptr, so the session
// outlasts them; the callbacks given to the app hold a weak_ptr, so a late answer to a page that
// has gone is dropped. m_flow counts what the page is owed and decides when reading pauses.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(LoopbackFace& face, beast::tcp_stream stream, std::string label)
        : m_face(face), m_options(face.options()), m_ws(std::move(stream)),
          m_label(std::move(label)), m_resume(m_ws.get_executor()), m_tick(m_ws.get_executor()) {}

    [[nodiscard]] const std::string& label() const { return m_label; }

    // Serves the page from handshake to close. open_window() counts the page before the handshake,
    // so a failed handshake has to call detach() too, which takes the count back.
    asio::awaitable<void> run(Request req) {
        // serve_connection() armed this timer for the HTTP request; left on, it would cut the
        // socket after 30 seconds.
        beast::get_lowest_layer(m_ws).expires_never();
        // The handshake's limit stays; idleness and pings are kept by keep_alive().
        websocket::stream_base::timeout timeouts =
            websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        m_ws.set_option(timeouts);
        // Runs for pings, pongs and close frames while a read is pending, so a pong counts as a
        // sign of life.
        m_ws.control_callback(
            [this](websocket::frame_type, beast::string_view) { m_heard = Clock::now(); });
        m_ws.read_message_max(max_message);
        // Each answer goes out as one frame, not as 4 KiB fragments that wait on each other.
        m_ws.auto_fragment(false);
        // The window exists before the page hears it is connected.
        m_face.open_window(m_label);
        auto [ec] = co_await m_ws.async_accept(req, use_tuple);
        if (ec) {
            m_face.detach(this);
            co_return;
        }
        // Attached only after the handshake: from here on broadcast() may write to the session,
        // and no frame can go out earlier.
        m_face.attach(shared_from_this());
        // Set before keep_alive() starts, which would otherwise measure the quiet time from the
        // clock's epoch.
        m_heard = Clock::now();
        asio::co_spawn(m_ws.get_executor(), keep_alive(shared_from_this()), asio::detached);
        const std::weak_ptr<WsSession> weak = weak_from_this();
        asio::io_context& io = m_face.io();
        const PageLink link{
            .send =
                [weak, &io](std::string f) {
                    // The queue and the flow counts belong to the I/O thread, while an answer may
                    // come from another one; posting also keeps the order in which one thread
                    // sends.
                    asio::post(io, [weak, f = std::move(f)]() mutable {
                        if (auto self = weak.lock()) {
                            self->enqueue(std::move(f), true);
                        }
                    });
                },
            .unreadable = {},
            .dispatched =
                [weak, &io] {
                    asio::post(io, [weak] {
                        if (auto self = weak.lock()) {
                            // at_loop falls here and owed in written(), so a call that has left
                            // the loop but is still unanswered holds only its place in owed.
                            --self->m_flow.at_loop;
                            self->resume_if_room();
                        }
                    });
                },
        };
        beast::flat_buffer buffer;
        while (!m_closed) {
            // A page that does not take its answers is not read: its frames wait in the
            // network's buffers, and the loop serves the others meanwhile.
            if (m_flow.full(m_options.flow) && m_options.on_paused) {
                m_options.on_paused(m_flow);
            }
            while (!m_closed && m_flow.full(m_options.flow)) {
                // The far expiry leaves the wake-up to cancel(). The condition is checked again
                // after it, as a broadcast may have filled the queue before this coroutine runs.
                m_resume.expires_at(Clock::time_point::max());
                (void)co_await m_resume.async_wait(use_tuple);
            }
            if (m_closed) {
                break;
            }
            auto [read_ec, n] = co_await m_ws.async_read(buffer, use_tuple);
            if (read_ec) {
                break;
            }
            m_heard = Clock::now();
            // A frame that cannot be read and names no call fails the page's waiting calls:
            // the page rejects them when the socket closes.
            std::optional<websocket::close_reason> refusal;
            if (m_ws.got_text()) {
                const std::string text = beast::buffers_to_string(buffer.data());
                PageLink page = link;
                // Refers to this turn's refusal, so it may be called only while on_page_message()
                // runs.
                page.unreadable = [&](const std::string& reason) {
                    refusal.emplace(websocket::close_code::bad_payload, close_text(reason));
                };
                const Received received = m_face.app().on_page_message(m_label, text, page);
                // Counting after the call is early enough: send and dispatched post to this same
                // thread, so their decrements run only after this coroutine has given way. A call
                // goes to owed 1 and at_loop 1 here, then back to 0 in both.
                if (received != Received::nothing) {
                    ++m_flow.owed;
                }
                if (received == Received::call) {
                    ++m_flow.at_loop;
                }
            } else {
                refusal.emplace(websocket::close_code::bad_payload,
                                "invalid message: not a text frame");
            }
            // The next read appends to the buffer, so this message has to leave it first.
            buffer.consume(n);
            if (refusal) {
                m_closed = true; // a write in flight finishes first; nothing more follows it
                co_await m_ws.async_close(*refusal, use_tuple);
                break;
            }
        }
        // Set before the cancel, so that keep_alive() finds it on waking, ends, and gives up its
        // hold on the session.
        m_closed = true;
        m_tick.cancel();
        m_face.detach(this);
    }

    /// Queues a frame, an answer or an event; on the I/O thread only.
    void enqueue(std::string frame, bool answer = false) {
        // Broadcasts and late answers may still arrive after the close; they are dropped
        // uncounted.
        if (m_closed) {
            return;
        }
        m_flow.unsent_bytes += frame.size();
        m_queue.push_back(Outgoing{std::move(frame), answer});
        // The stream takes one write at a time. While one is in flight, written() picks up the new
        // frame from the queue.
        if (!m_writing) {
            write_next();
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Outgoing {
        std::string frame;
        bool answer = false;
    };

    // Needs a non-empty queue and no write in flight. The buffer points into the front element,
    // which stays there until written(); adding to the back of a deque does not move it.
    void write_next() {
        m_writing = true;
        m_ws.text(true);
        m_ws.async_write(
            asio::buffer(m_queue.front().frame),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
    }

    void written(beast::error_code ec) {
        // Refers into the queue, so the size and the flag are used before pop_front(). A failed
        // write is counted off as well.
        const Outgoing& sent = m_queue.front();
        m_flow.unsent_bytes -= sent.frame.size();
        if (sent.answer && --m_flow.owed == 0) {
            // Quiet from here on: a page that waited long for its answer is not cut at once.
            m_heard = Clock::now();
        }
        m_queue.pop_front();
        if (ec) {
            close_now();
        }
        if (m_closed) {
            // Closed or closing: a close frame may follow, nothing else.
            m_queue.clear();
        }
        // m_writing stays true from one frame to the next, so enqueue() cannot start a second
        // write beside this chain.
        if (m_queue.empty()) {
            m_writing = false;
        } else {
            write_next();
        }
        resume_if_room();
    }

    // Called after each change that can make room. With no wait pending the cancel does nothing.
    void resume_if_room() {
        if (m_closed || !m_flow.full(m_options.flow)) {
            m_resume.cancel();
        }
    }

    // Ends the socket; the read loop then ends and the session goes. A write in flight ends
    // with it and drops the rest of the queue.
    void close_now() {
        // Set first, because the operations aborted below complete later and look at it to end
        // instead of going on. The page gets no close frame.
        m_closed = true;
        m_resume.cancel();
        m_tick.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }

    // Pings a socket that went quiet and closes one owed nothing that stayed quiet too long.
    // A socket owed an answer stays open however long its call runs.
    static asio::awaitable<void> keep_alive(std::shared_ptr<WsSession> self) {
        // The shorter limit sets the pace, so either one is noticed at most about a tick late:
        // with the defaults, every 30 seconds.
        const auto tick = std::min(self->m_options.ping, self->m_options.idle);
        while (!self->m_closed) {
            self->m_tick.expires_after(tick);
            (void)co_await self->m_tick.async_wait(use_tuple);
            if (self->m_closed) {
                co_return;
            }
            const auto quiet = Clock::now() - self->m_heard;
            if (self->m_flow.owed == 0 && quiet >= self->m_options.idle) {
                self->close_now();
                co_return;
            }
            // The stream takes one ping at a time, and on a stalled connection that ping may stay
            // pending over several ticks.
            if (quiet >= self->m_options.ping && !self->m_pinging) {
                self->m_pinging = true;
                self->m_ws.async_ping({}, [self](beast::error_code) { self->m_pinging = false; });
            }
        }
    }

    LoopbackFace& m_face;
    const LoopbackOptions& m_options;
    websocket::stream<beast::tcp_stream> m_ws;
    std::string m_label;
    std::deque<Outgoing> m_queue;
    PageFlow m_flow;
    /// Wakes a read loop that waits for the page to take its answers.
    asio::steady_timer m_resume;
    asio::steady_timer m_tick;
    /// When the socket last heard its page (any frame, pongs included), or was last answered
    /// everything it was owed.
    Clock::time_point m_heard;
    bool m_writing = false;
    bool m_pinging = false;
    // Goes from false to true once. After that enqueue() drops frames and both coroutines end.
    bool m_closed = false;
};

namespace {

// token_in_query is set only together with allowed; it asks for the redirect that moves the token
// into a cookie.
struct Gate {
    bool allowed = false;
    bool token_in_query = false;
};

// Host, Origin and token: everything not addressed to this face by its own page is refused.
Gate check_gate(const Request& req, std::uint16_t port, const std::string& token) {
    const std::string p = std::to_string(port);
    // Port and name have to match exactly: on port 8080 "localhost:8080" passes and "localhost"
    // does not.
    const std::string_view host = req[http::field::host];
    if (host != "127.0.0.1:" + p && host != "localhost:" + p) {
        return {};
    }
    // Browsers leave Origin out of plain navigations, so a missing one passes and the token
    // decides.
    if (auto origin = req.find(http::field::origin); origin != req.end()) {
        const std::string_view o = origin->value();
        if (o != "http://127.0.0.1:" + p && o != "http://localhost:" + p) {
            return {};
        }
    }
    const Target target = split_target(req.target());
    const auto query_token = query_param(target.query, "token");
    // A wrong token here does not end the check; a valid cookie still lets the request in.
    if (query_token && same_secret(*query_token, token)) {
        return {true, true};
    }
    if (auto cookie = req.find(http::field::cookie); cookie != req.end()) {
        if (auto value = cookie_value(cookie->value(), cookie_name);
            value && same_secret(*value, token)) {
            return {true, false};
        }
    }
    return {};
}

// The same path and query, without the token parameter.
std::string without_token(std::string_view target) {
    const Target t = split_target(target);
    std::string out(t.path);
    std::string_view query = t.query;
    // '?' goes before the first pair kept and '&' before later ones: "/a?token=x&b=1&c" becomes
    // "/a?b=1&c", and "/?token=x" becomes "/".
    char sep = '?';
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.substr(0, pair.find('=')) != "token" && !pair.empty()) {
            out += sep;
            out += pair;
            sep = '&';
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return out;
}

Response asset_response(const Request& req, const ShellConfig& config) {
    const Target target = split_target(req.target());
    AssetResponse asset = serve_asset(config, target.path);
    Response res{static_cast<http::status>(asset.status), req.version()};
    res.set(http::field::content_type, asset.content_type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Frame-Options", "DENY");
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    if (!config.content_security_policy.empty()) {
        res.set("Content-Security-Policy", config.content_security_policy);
    }
    res.keep_alive(req.keep_alive());
    res.body() = std::move(asset.body);
    res.prepare_payload();
    // HEAD reports the length GET would have. It is noted before the body is cleared and set
    // again: a page of 13 bytes gives Content-Length 13 and no body.
    if (req.method() == http::verb::head) {
        const auto length = res.body().size();
        res.body().clear();
        res.content_length(length);
    }
    return res;
}

// Puts an absolute-form target ("http://HOST/path") into origin form, its host taking the
// place of the Host header (RFC 9112 section 3.2.2). False when the request cannot be served as
// addressed: no Host or more than one (section 3.2), an absolute form naming another host, or
// a target in another form.
bool normalise_target(Request& req, std::uint16_t port) {
    const std::size_t hosts = req.count(http::field::host);
    // HTTP/1.0 may leave Host out. Unless an absolute target supplies it below, check_gate()
    // refuses the request.
    if (hosts > 1 || (hosts == 0 && req.version() >= 11)) {
        return false;
    }
    const std::string_view target = req.target();
    if (!target.empty() && target.front() == '/') {
        return true;
    }
    constexpr std::string_view scheme = "http://";
    // The bare scheme is refused as well, so rest has at least one character.
    if (target.size() <= scheme.size() ||
        !beast::iequals(target.substr(0, scheme.size()), scheme)) {
        return false;
    }
    const std::string_view rest = target.substr(scheme.size());
    const auto end = rest.find_first_of("/?#");
    const std::string authority(rest.substr(0, end));
    std::string path(end == std::string_view::npos ? "/" : rest.substr(end));
    if (path.front() == '?') {
        path.insert(0, "/");
    }
    const std::string p = std::to_string(port);
    if (authority != "127.0.0.1:" + p && authority != "localhost:" + p) {
        return false;
    }
    // target and rest are views into req and go stale here; authority and path are copies for that
    // reason.
    req.set(http::field::host, authority);
    req.target(path);
    return true;
}

asio::awaitable<void> serve_connection(LoopbackFace& face, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Until it shows the token the connection counts towards the cap of such connections.
    auto waiting = face.admit(stream.socket());
    // Kept across requests, as a read may already bring in bytes of the next one. The parser takes
    // a single message and is made anew each turn.
    beast::flat_buffer buffer;
    while (true) {
        stream.expires_after(read_timeout);
        http::request_parser<http::string_body> parser;
        parser.body_limit(max_request_body);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
        // End of stream, a timeout and a body over the limit all end here, without an answer.
        if (ec) {
            co_return;
        }
        Request req = parser.release();
        if (!normalise_target(req, face.port())) {
            Response res = plain(req, http::status::bad_request, "bad request");
            co_await http::async_write(stream, res, use_tuple);
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        const Gate gate = check_gate(req, face.port(), face.token());
        const Target target = split_target(req.target());
        if (gate.allowed) {
            // Has to come before the stream moves into a session, because the waiting list holds
            // the address of this stream's socket.
            waiting.reset();
        }

        Response res;
        // The gate is asked first, so a caller without the token gets the same 403 for any path or
        // method.
        if (!gate.allowed) {
            res = plain(req, http::status::forbidden, "forbidden");
        } else if (websocket::is_upgrade(req)) {
            const auto label = query_param(target.query, "window");
            if (target.path != "/ipc" || !label || !valid_label(*label)) {
                res = plain(req, http::status::forbidden, "forbidden");
            } else {
                auto session =
                    std::make_shared<WsSession>(face, std::move(stream), std::string(*label));
                co_await session->run(std::move(req));
                co_return;
            }
        } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
            res = plain(req, http::status::method_not_allowed, "method not allowed");
        } else if (target.path == "/ipc") {
            res = plain(req, http::status::upgrade_required, "WebSocket only");
        } else if (gate.token_in_query) {
            res = Response{http::status::found, req.version()};
            // With the token left in, the redirected request would come back here and be
            // redirected again.
            res.set(http::field::location, without_token(req.target()));
            res.set(http::field::set_cookie, std::string(cookie_name) + "=" + face.token() +
                                                 "; HttpOnly; SameSite=Strict; Path=/");
            res.set(http::field::cache_control, "no-store");
            res.keep_alive(req.keep_alive());
            res.prepare_payload();
        } else {
            res = asset_response(req, face.app().config());
        }

        const bool keep = res.keep_alive();
        auto [write_ec, written] = co_await http::async_write(stream, res, use_tuple);
        if (write_ec || !keep) {
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

asio::awaitable<void> accept_loop(LoopbackFace& face, tcp::acceptor& acceptor) {
    asio::steady_timer pause(acceptor.get_executor());
    while (acceptor.is_open()) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) {
            // Closing the acceptor aborts the pending accept, and that is how the loop ends.
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
                co_return;
            }
            // Out of descriptors or memory: the connection waits in the backlog, and trying
            // again at once would only spin. Other failures concern one connection.
            if (ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
                pause.expires_after(accept_pause);
                co_await pause.async_wait(use_tuple);
            }
            continue;
        }
        // Answers are whole messages: sent at once, never held back for delayed ACKs.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(acceptor.get_executor(), serve_connection(face, std::move(socket)),
                       asio::detached);
    }
}

} // namespace

LoopbackFace::LoopbackFace(ShellApp& app, LoopbackOptions options)
    : m_app(app), m_options(std::move(options)) {}

LoopbackFace::~LoopbackFace() {
    // run() has to have returned by now. Coroutines still suspended are destroyed with m_io.
    m_io.stop();
}

Result<void, std::string> LoopbackFace::listen(std::uint16_t port) {
    m_token = make_token();
    if (m_token.empty()) {
        return fail(std::string("cannot make a session token: no random bytes"));
    }
    // Carries the first failure past the remaining steps to the message below.
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        m_acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    }
    // For port 0 the system picks one; check_gate() and address() need the real number.
    m_port = m_acceptor.local_endpoint(ec).port();
    // Added before accepting starts, so open_window() finds the configured windows and does not
    // make its own.
    for (const WindowConfig& w : m_app.config().windows) {
        m_app.add_window(std::make_shared<SimWindow>(m_app, w.label, w.width, w.height));
    }
    asio::co_spawn(m_io, accept_loop(*this, m_acceptor), asio::detached);
    return {};
}

void LoopbackFace::run() {
    m_io.run();
}

void LoopbackFace::stop() {
    // Posted because accept_loop() uses the acceptor on the I/O thread. Work queued earlier is
    // handled first.
    asio::post(m_io, [this] {
        beast::error_code ignored;
        m_acceptor.close(ignored);
        m_io.stop();
    });
}

std::string LoopbackFace::address() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/?token=" + m_token;
}

void LoopbackFace::broadcast(std::string frame, std::function<bool(std::string_view)> to) {
    asio::post(m_io, [this, frame = std::move(frame), to = std::move(to)] {
        // The sessions are collected under the lock and written to after it. `to` runs with the
        // lock held, so it must not call back into attach(), detach() or open_window().
        std::vector<std::shared_ptr<WsSession>> targets;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& weak : m_sessions) {
                if (auto s = weak.lock(); s && to(s->label())) {
                    targets.push_back(std::move(s));
                }
            }
        }
        for (const auto& s : targets) {
            s->enqueue(frame);
        }
    });
}

void LoopbackFace::open_window(const std::string& label) {
    std::lock_guard lock(m_mutex);
    ++m_pages_per_label[label];
    // A page under a label no configured window has (the popup page) brings its window.
    if (!m_app.window(label)) {
        m_app.add_window(std::make_shared<SimWindow>(m_app, label, 292, 200));
    }
}

std::shared_ptr<void> LoopbackFace::admit(tcp::socket& socket) {
    // The 65th waiting connection closes the oldest. That one's read then fails, and its handle
    // finds nothing left to erase.
    if (m_waiting.size() >= max_waiting_connections) {
        beast::error_code ignored;
        m_waiting.front()->close(ignored);
        m_waiting.pop_front();
    }
    m_waiting.push_back(&socket);
    // The handle does not own the socket; releasing it only takes the address off the list.
    return {&socket, [this](tcp::socket* s) { std::erase(m_waiting, s); }};
}

void LoopbackFace::attach(const std::shared_ptr<WsSession>& session) {
    std::lock_guard lock(m_mutex);
    m_sessions.push_back(session);
}

void LoopbackFace::detach(const WsSession* session) {
    const std::string& label = session->label();
    bool configured = false;
    for (const WindowConfig& w : m_app.config().windows) {
        configured = configured || w.label == label;
    }
    std::lock_guard lock(m_mutex);
    // A session whose handshake failed is not in the list, but its page count still comes off
    // below.
    std::erase_if(m_sessions, [&](const std::weak_ptr<WsSession>& weak) {
        auto s = weak.lock();
        return !s || s.get() == session;
    });
    // The popup's window goes with its last page; configured windows stay.
    if (--m_pages_per_label[label] == 0) {
        m_pages_per_label.erase(label);
        if (!configured) {
            m_app.remove_window(label);
        }
    }
}

} // namespace corvane::shell
