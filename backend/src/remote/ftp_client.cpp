/*
 * Speaks FTP over one control socket and carries listings and file bytes over passive data
 * connections. Session::open resolves, connects, logs in and switches to binary; after that each
 * command is written and its reply read before the next one goes. A transfer runs open_data, then
 * reads or writes on the DataChannel, closes it, and ends with finish_data, whose reply would
 * otherwise be taken for the next command's answer. A timeout or transport error in an exchange
 * closes the session for good, while a plain refusal by the server leaves it usable. The session
 * keeps unread input, its home folder and the MLST answer between calls, and steps into other
 * folders only between enter and leave.
 */
#include "remote/ftp_client.hpp"

#include "core/unicode.hpp"
#include "platform/resolve.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>

namespace corvane::ftp {
namespace {

using asio::ip::tcp;
using boost::system::error_code;
using Code = remote::RemoteError::Code;

/// The longest reply we read, all its lines with their line ends together, and its most
/// lines; more is a broken server.
constexpr std::size_t max_reply_bytes = 64 * 1024;
constexpr std::size_t max_reply_lines = 1024;

// `ec` stays clear on a timeout, so callers must test `timed_out` as well before they trust
// `bytes`.
struct IoResult {
    error_code ec;
    std::size_t bytes = 0;
    bool timed_out = false;
};

/// Runs a deferred socket operation completing with (error_code, size_t) against a timer; the
/// loser is cancelled and awaited.
template <class Op> runtime::Task<IoResult> timed(Op op, Clock::time_point until) {
    // The limit is a point in time, not a duration: several operations given the same `until`
    // share one budget, and one already past ends the wait at once.
    asio::steady_timer timer(co_await asio::this_coro::executor, until);
    auto group =
        asio::experimental::make_parallel_group(std::move(op), timer.async_wait(asio::deferred));
    auto [order, ec, bytes, timer_ec] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    // `order` lists the operations as they finished, the socket operation being 0 and the timer 1.
    // When the timer came first the operation's own result is dropped, even if some bytes had
    // moved.
    if (order[0] != 0) {
        co_return IoResult{{}, 0, true};
    }
    co_return IoResult{ec, bytes, false};
}

/// The same for a connect, which completes with an error code alone.
runtime::Task<IoResult> timed_connect(tcp::socket& socket, const tcp::endpoint& to,
                                      Clock::time_point until) {
    asio::steady_timer timer(co_await asio::this_coro::executor, until);
    // The connect is operation 0 here too, so the same test on `order[0]` tells a timeout from a
    // result.
    auto group = asio::experimental::make_parallel_group(socket.async_connect(to, asio::deferred),
                                                         timer.async_wait(asio::deferred));
    auto [order, ec, timer_ec] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    if (order[0] != 0) {
        co_return IoResult{{}, 0, true};
    }
    co_return IoResult{ec, 0, false};
}

// Meant for a result that failed: the timeout is tested first because `ec` says nothing then.
Failure io_failure(const IoResult& r) {
    if (r.timed_out) {
        return Failure{Failure::Kind::Timeout, "timed out"};
    }
    return Failure{Failure::Kind::Transport, r.ec.message()};
}

/// The port of a 227 reply "Entering Passive Mode (h1,h2,h3,h4,p1,p2)".
std::optional<std::uint16_t> pasv_port(std::string_view line) {
    // The code and its separator are cut off first, so that the search for a digit, used when the
    // reply has no parenthesis, cannot stop at "227" itself.
    std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
    const auto open = text.find('(');
    std::size_t i = open == std::string_view::npos ? text.find_first_of("0123456789") : open + 1;
    if (i == std::string_view::npos) {
        return std::nullopt;
    }
    int parts[6] = {};
    for (int k = 0; k < 6; ++k) {
        int value = 0;
        std::size_t digits = 0;
        // Four digits at most keep `value` far from overflow, and a number such as 1000 is still
        // read far enough to be refused as above 255.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value > 255) {
            return std::nullopt;
        }
        parts[k] = value;
        if (k < 5) {
            if (i >= text.size() || text[i] != ',') {
                return std::nullopt;
            }
            ++i;
        }
    }
    // "(10,0,0,1,195,80)" gives 195 * 256 + 80 = 50000. The first four numbers are checked for
    // form but not used. Two parts of at most 255 cannot pass 65535, so the cast below loses
    // nothing.
    const int port = parts[4] * 256 + parts[5];
    if (port == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

/// The port of a 229 reply "Entering Extended Passive Mode (|||port|)"; the delimiter may be
/// any printable character.
std::optional<std::uint16_t> epsv_port(std::string_view line) {
    const auto open = line.find('(');
    // Three delimiters and at least one character after them must exist before they are indexed
    // below.
    if (open == std::string_view::npos || open + 4 >= line.size()) {
        return std::nullopt;
    }
    const char d = line[open + 1];
    // In "(|||50000|)" the three characters after the parenthesis must be the same delimiter, and
    // the port starts at the fourth. The range leaves out the space, control characters and bytes
    // beyond ASCII.
    if (d < 33 || d > 126 || line[open + 2] != d || line[open + 3] != d) {
        return std::nullopt;
    }
    std::size_t i = open + 4;
    int port = 0;
    std::size_t digits = 0;
    // Five digits reach at most 99999, which fits an int; the range is checked afterwards.
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 5) {
        port = port * 10 + (line[i] - '0');
        ++i;
        ++digits;
    }
    // The number must be followed by the delimiter and a closing parenthesis, so a reply cut off
    // in the middle of the port is not taken for a shorter port.
    if (digits == 0 || port == 0 || port > 65535 || i + 1 >= line.size() || line[i] != d ||
        line[i + 1] != ')') {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

// Has three outcomes: an endpoint, an error text, or neither, when the lookup worked but gave no
// address. Session::open reports each differently.
struct Resolved {
    std::optional<tcp::endpoint> first;
    std::string error; ///< set when the resolution failed
};

// Runs on a blocking worker, started by Session::open, so that a slow lookup does not hold up the
// coroutines.
Resolved resolve_first(const std::string& host, std::uint16_t port) {
    auto found = platform::resolve_first(host, port);
    if (!found) {
        return Resolved{std::nullopt, std::move(found.error())};
    }
    Resolved out;
    if (const auto& address = *found) {
        tcp::endpoint ep;
        // The whole socket address, port included, is copied as raw bytes; the resize then sets
        // the length, which differs between IPv4 and IPv6.
        std::memcpy(ep.data(), address->bytes.data(), address->size);
        ep.resize(address->size);
        out.first = ep;
    }
    return out;
}

} // namespace

// Gives 0 for text that does not start with three digits, which lets list_folder try it on any
// failure text: "450 x: No such file" gives 450, "timed out" gives 0.
int reply_code(std::string_view line) {
    if (line.size() < 3 ||
        !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// The explicit length 3 is needed: without it the view would end before the NUL, and a NUL in the
// text would go unnoticed.
bool has_line_break(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Turns `257 "/a""b" is current` into `/a"b`. A reply without quotes, with an empty name or with
// no closing quote gives none.
std::optional<std::string> pwd_folder(std::string_view reply_line) {
    // The name is quoted, a quote inside it doubled.
    const auto open = reply_line.find('"');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    std::string folder;
    for (std::size_t i = open + 1; i < reply_line.size(); ++i) {
        if (reply_line[i] != '"') {
            folder += reply_line[i];
        } else if (i + 1 < reply_line.size() && reply_line[i + 1] == '"') {
            folder += '"';
            ++i;
        } else {
            if (folder.empty()) {
                return std::nullopt;
            }
            return folder;
        }
    }
    return std::nullopt;
}

// ---- DataChannel ------------------------------------------------------------------------------

runtime::Task<Outcome<std::size_t>> DataChannel::read_some(std::span<char> buffer,
                                                           Clock::time_point until) {
    // A read ends by the caller's deadline or after the idle limit without data, whichever comes
    // first.
    until = std::min(until, Clock::now() + m_idle);
    // NOTE: operations are named before the co_await (see core/runtime.hpp).
    auto op = m_socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::deferred);
    auto r = co_await timed(std::move(op), until);
    // The server marks the end of the data by closing the connection, so this is the normal end,
    // told as 0 bytes. The buffer must not be empty, or a read of nothing would look the same.
    if (r.ec == asio::error::eof) {
        co_return std::size_t{0};
    }
    if (r.timed_out || r.ec) {
        co_return fail(io_failure(r));
    }
    co_return r.bytes;
}

// Fills the buffer as far as the data goes: fewer bytes than asked mean the end was reached. Each
// round has its own idle limit, but `until` bounds them all. On a failure the count of bytes
// already read is not passed on.
runtime::Task<Outcome<std::size_t>> DataChannel::read(std::span<char> buffer,
                                                      Clock::time_point until) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        auto got = co_await read_some(buffer.subspan(filled), until);
        if (!got) {
            co_return fail(std::move(got.error()));
        }
        if (*got == 0) {
            break;
        }
        filled += *got;
    }
    co_return filled;
}

runtime::Task<Outcome<void>> DataChannel::write(std::span<const char> bytes,
                                                Clock::time_point until) {
    // The idle limit starts again whenever some bytes went: a slow link is not a stalled one.
    while (!bytes.empty()) {
        const auto step = std::min(until, Clock::now() + m_idle);
        auto op =
            m_socket.async_write_some(asio::buffer(bytes.data(), bytes.size()), asio::deferred);
        auto r = co_await timed(std::move(op), step);
        if (r.timed_out || r.ec) {
            co_return fail(io_failure(r));
        }
        // One write may take only part of the bytes; the loop goes on with the rest.
        bytes = bytes.subspan(r.bytes);
    }
    co_return Outcome<void>();
}

// Ending the sending side is what tells the server that a stored file is complete, so an upload
// must close the channel before it waits in finish_data. Errors are ignored, since the completion
// reply decides whether the transfer worked.
void DataChannel::close() {
    error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    m_socket.close(ignored);
}

// ---- Session ----------------------------------------------------------------------------------

Session::Session(tcp::socket socket, Limits limits)
    : m_socket(std::move(socket)), m_limits(limits) {
    // The overload with an error code does not throw when the peer has already gone. The address
    // is kept because open_data connects there, whatever host a passive reply names.
    error_code ec;
    m_peer = m_socket.remote_endpoint(ec).address();
}

Session::~Session() {
    close();
}

// Once `m_broken` is set, command and reply fail at once without touching the socket. Calling this
// again does no harm.
void Session::close() {
    m_broken = true;
    error_code ignored;
    m_socket.close(ignored);
}

// With an idle limit of 60 seconds and a deadline 10 seconds away, the step gets 10.
Clock::time_point Session::step_limit(Clock::time_point deadline) const {
    return std::min(deadline, Clock::now() + m_limits.idle);
}

Clock::time_point Session::step_limit() const {
    return Clock::now() + m_limits.idle;
}

// For failures that leave the exchange at an unknown point. A late reply could otherwise be read
// as the answer to the next command, so the session is closed before the failure is returned.
Failure Session::fault(Failure::Kind kind, std::string text) {
    close();
    return Failure{kind, std::move(text)};
}

// Takes one line from `m_input`, reading from the socket only when no full line is buffered.
// `consumed` includes the line end, the returned text does not.
runtime::Task<Outcome<std::string>> Session::read_line(Clock::time_point until,
                                                       std::size_t& consumed) {
    auto op = asio::async_read_until(m_socket, asio::dynamic_buffer(m_input, max_reply_bytes), '\n',
                                     asio::deferred);
    auto r = co_await timed(std::move(op), until);
    if (r.timed_out) {
        co_return fail(fault(Failure::Kind::Timeout, "timed out"));
    }
    // This error means the buffer reached its maximum without a line feed in it.
    if (r.ec == asio::error::not_found) {
        co_return fail(fault(Failure::Kind::Transport, "reply too long"));
    }
    if (r.ec) {
        co_return fail(fault(Failure::Kind::Transport, r.ec.message()));
    }
    consumed = r.bytes;
    std::string line = m_input.substr(0, r.bytes);
    // Only this line is removed: one read may have brought the following lines as well, and they
    // are needed by the next call.
    m_input.erase(0, r.bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    co_return line;
}

// Reads one whole reply, with a single limit for all its lines. For "211-Features:", " MLST", "211
// End" the result has code 211, the line "211 Features:" and " MLST" in `inner`; the closing line
// is dropped.
runtime::Task<Outcome<Reply>> Session::reply(Clock::time_point until) {
    if (m_broken) {
        co_return fail(Failure{Failure::Kind::Transport, "connection closed"});
    }
    // Counted as read, line ends included: a reply of empty lines is bounded too.
    std::size_t read = 0;
    std::size_t consumed = 0;
    auto first = co_await read_line(until, consumed);
    if (!first) {
        co_return fail(std::move(first.error()));
    }
    read += consumed;
    const std::string& line = *first;
    const bool numbered =
        line.size() >= 3 &&
        std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
    // "220", "220 text" and "220-text" pass. After anything else it is unknown where the next
    // reply starts, so the session is closed.
    if (!numbered || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        co_return fail(
            fault(Failure::Kind::Transport, "bad reply: " + std::string(unicode::echo(line))));
    }
    Reply out{std::stoi(line.substr(0, 3)), line};
    if (line.size() > 3 && line[3] == '-') {
        // A block "123-..." ends at its line "123 ...".
        out.line[3] = ' ';
        const std::string end = line.substr(0, 3) + " ";
        for (;;) {
            auto more = co_await read_line(until, consumed);
            if (!more) {
                co_return fail(std::move(more.error()));
            }
            read += consumed;
            // Some blocks end with the bare code, without a space or text. A line "211-..." inside
            // the block does not end it and is kept as an inner line.
            if (more->starts_with(end) || *more == line.substr(0, 3)) {
                break;
            }
            // Tested after the end of the block, so these limits apply only while more lines are
            // to come.
            if (read > max_reply_bytes || out.inner.size() >= max_reply_lines) {
                co_return fail(fault(Failure::Kind::Transport, "reply too long"));
            }
            out.inner.push_back(std::move(*more));
        }
    }
    if (out.code == 421) {
        // The server is closing the connection.
        close();
    }
    co_return out;
}

// Sends one command and reads its reply under the same limit. The line must already be free of CR,
// LF and NUL, since a line break in it would start a second command; has_line_break is the test
// for callers.
runtime::Task<Outcome<Reply>> Session::command(std::string line, Clock::time_point until) {
    if (m_broken) {
        co_return fail(Failure{Failure::Kind::Transport, "connection closed"});
    }
    // RFC 959 carries commands as Telnet text: a lone 0xFF starts a Telnet command, which
    // some servers strip, so a name holding one would reach another file.
    std::string wire;
    wire.reserve(line.size() + 2);
    for (const char c : line) {
        wire += c;
        if (static_cast<unsigned char>(c) == 0xFF) {
            wire += c;
        }
    }
    wire += "\r\n";
    // `wire` lives in the coroutine's frame, so the bytes stay valid until the write has ended. If
    // the write fails the session is closed, because part of the command may have gone out.
    auto op = asio::async_write(m_socket, asio::buffer(wire), asio::deferred);
    auto r = co_await timed(std::move(op), until);
    if (r.timed_out || r.ec) {
        auto failure = io_failure(r);
        co_return fail(fault(failure.kind, std::move(failure.text)));
    }
    co_return co_await reply(until);
}

// Only the exact code passes. Another one becomes a Refused failure carrying the server's words,
// and the session stays usable.
runtime::Task<Outcome<Reply>> Session::expect(std::string line, int expected,
                                              Clock::time_point until) {
    auto got = co_await command(std::move(line), until);
    if (got && got->code != expected) {
        co_return fail(Failure{Failure::Kind::Refused, said(*got)});
    }
    co_return got;
}

// Connects the data socket before sending the command, because in passive mode it is the server
// that waits for the connection. `line` is the transfer command, such as a LIST. After success the
// caller must close the channel and call finish_data; after a refusal there is no completion reply
// to wait for, and the unused socket closes by itself.
runtime::Task<Outcome<DataChannel>> Session::open_data(std::string line, Clock::time_point until,
                                                       runtime::Duration data_idle) {
    // RFC 2428: PASV has no answer on IPv6.
    const bool extended = m_peer.is_v6() && !m_peer.to_v6().is_v4_mapped();
    // NOTE: operations are named before the co_await (see core/runtime.hpp).
    auto asking =
        extended ? expect("EPSV", 229, step_limit(until)) : expect("PASV", 227, step_limit(until));
    auto pasv = co_await std::move(asking);
    if (!pasv) {
        if (pasv.error().kind == Failure::Kind::Refused) {
            // No data connection says nothing about the path it was for.
            pasv.error().kind = Failure::Kind::Data;
        }
        co_return fail(std::move(pasv.error()));
    }
    auto port = extended ? epsv_port(pasv->line) : pasv_port(pasv->line);
    if (!port) {
        co_return fail(fault(Failure::Kind::Transport, "bad passive reply: " + said(*pasv)));
    }
    // Only the port is taken from the reply: the data goes to the server we logged in to.
    tcp::socket data(co_await asio::this_coro::executor);
    const tcp::endpoint to(m_peer, *port);
    auto connected = co_await timed_connect(data, to, step_limit(until));
    if (connected.timed_out || connected.ec) {
        auto failure = io_failure(connected);
        co_return fail(fault(failure.kind, "data connection: " + failure.text));
    }
    auto started = co_await command(std::move(line), step_limit(until));
    if (!started) {
        co_return fail(std::move(started.error()));
    }
    // 125 and 150 announce that the transfer starts. Any other code, even a 2xx one, counts as a
    // refusal, since no data is to be expected after it.
    if (started->code != 125 && started->code != 150) {
        // 425 and 426 are about the data connection, not about the path.
        const bool data_failed = started->code == 425 || started->code == 426;
        co_return fail(
            Failure{data_failed ? Failure::Kind::Data : Failure::Kind::Refused, said(*started)});
    }
    co_return DataChannel(std::move(data), data_idle);
}

// Call this once the data channel is closed. A reply other than 226 or 250 becomes a Data failure
// whose text starts with the code, which list_folder reads back.
runtime::Task<Outcome<Reply>> Session::finish_data(Clock::time_point until) {
    auto done = co_await reply(step_limit(until));
    if (!done) {
        co_return fail(std::move(done.error()));
    }
    if (done->code != 226 && done->code != 250) {
        co_return fail(Failure{Failure::Kind::Data, said(*done)});
    }
    co_return done;
}

// An empty path lists the folder the session is in.
runtime::Task<Outcome<Listing>> Session::list(std::string path, Clock::time_point until) {
    std::string line = path.empty() ? std::string("LIST") : "LIST " + path;
    co_return co_await read_listing(std::move(line), until);
}

namespace {

/// Whether a listing's completion reply says the server left entries out, as pure-ftpd's
/// "226 Output truncated to 10000 matches" does.
bool says_truncated(const Reply& done) {
    // Looks only at the reply's first line, in any letter case; the short stem matches "truncated"
    // as well as "truncating".
    return unicode::to_ascii_lower(done.line).find("truncat") != std::string::npos;
}

} // namespace

// `line` is the complete LIST command. The whole listing has its own time limit on top of the
// caller's, and each read also has the idle limit.
runtime::Task<Outcome<Listing>> Session::read_listing(std::string line, Clock::time_point until) {
    until = std::min(until, Clock::now() + m_limits.list);
    auto data = co_await open_data(std::move(line), until, m_limits.idle);
    if (!data) {
        co_return fail(std::move(data.error()));
    }
    const Failure too_many{Failure::Kind::Limit, "the listing passes " +
                                                     std::to_string(max_listing_entries) +
                                                     " entries"};
    ListingReader reader;
    std::size_t received = 0;
    std::optional<Failure> over;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        auto got = co_await data->read_some(chunk, until);
        if (!got) {
            data->close();
            // The server's completion reply is still to come and nobody will read it, so the
            // session cannot be used for another command.
            close();
            co_return fail(std::move(got.error()));
        }
        if (*got == 0) {
            break;
        }
        received += *got;
        // Checked before the chunk is fed to the reader, so bytes past the limit are never parsed.
        if (received > max_listing_bytes) {
            over =
                Failure{Failure::Kind::Limit,
                        "the listing passes " + std::to_string(max_listing_bytes >> 20) + " MiB"};
            break;
        }
        reader.feed(std::string_view(chunk.data(), *got));
        if (reader.count() > max_listing_entries) {
            over = too_many;
            break;
        }
    }
    data->close();
    if (over) {
        // The server answers the cut data connection; reading that keeps the session in step.
        auto done = co_await reply(step_limit(until));
        (void)done;
        co_return fail(std::move(*over));
    }
    auto done = co_await finish_data(until);
    if (!done) {
        co_return fail(std::move(done.error()));
    }
    Listing out;
    out.children = reader.finish();
    // Unreadable lines and a shortened listing are handed on rather than made failures: the caller
    // decides whether a missing name still proves anything.
    out.unparsed = reader.unparsed();
    out.truncated = says_truncated(*done);
    // The loop tested only the running count, so the finished list is measured once more.
    if (out.children.size() > max_listing_entries) {
        co_return fail(too_many);
    }
    co_return out;
}

// Asks PWD once and keeps the answer for the life of the session. It must first run before any
// CWD, as it does in enter; otherwise leave would go back to the wrong folder.
runtime::Task<Outcome<std::string>> Session::home(Clock::time_point until) {
    if (!m_home) {
        auto pwd = co_await expect("PWD", 257, step_limit(until));
        if (!pwd) {
            co_return fail(std::move(pwd.error()));
        }
        auto here = pwd_folder(pwd->line);
        // The name is sent back later in a CWD command, so a line break in it must not get
        // through.
        if (!here || has_line_break(*here)) {
            co_return fail(Failure{Failure::Kind::Refused, "bad PWD reply: " + said(*pwd)});
        }
        m_home = std::move(*here);
    }
    co_return *m_home;
}

// Has three outcomes: a failure when the exchange broke, a reply when the server refused the
// folder, and an empty optional when the session is now inside. Only in the last case must the
// caller call leave. The home folder is asked first because after the CWD it could no longer be
// learned.
runtime::Task<Outcome<std::optional<Reply>>> Session::enter(std::string path,
                                                            Clock::time_point until) {
    auto back_to = co_await home(until);
    if (!back_to) {
        co_return fail(std::move(back_to.error()));
    }
    auto cwd = co_await command("CWD " + path, step_limit(until));
    if (!cwd) {
        co_return fail(std::move(cwd.error()));
    }
    if (cwd->code / 100 != 2) {
        co_return std::optional<Reply>(std::move(*cwd));
    }
    co_return std::optional<Reply>();
}

// Reports nothing itself: if the way back fails, the session ends up closed and the next command
// fails.
runtime::Task<void> Session::leave(Clock::time_point until) {
    if (broken() || !m_home) {
        co_return;
    }
    auto back = co_await command("CWD " + *m_home, step_limit(until));
    if (back && back->code / 100 != 2) {
        // Later commands must not run in another folder than the one we logged in to.
        close();
    }
}

// Enters the folder and goes straight back. A refusal is an answer here, not a failure, and its
// reply is kept for the message.
runtime::Task<Outcome<FolderCheck>> Session::check_folder(std::string path,
                                                          Clock::time_point until) {
    auto refused = co_await enter(std::move(path), until);
    if (!refused) {
        co_return fail(std::move(refused.error()));
    }
    if (*refused) {
        co_return FolderCheck{false, std::move(**refused)};
    }
    co_await leave(until);
    co_return FolderCheck{true, {}};
}

// Many servers hand LIST's argument to something like ls, where a space splits it, the other
// characters are wildcards or expansions, and a leading dash starts options. So "a b" and "-x" are
// caught, while "/pub/-x" is not.
bool read_as_patterns(std::string_view path) {
    return path.find_first_of(" \t*?[]{}~") != std::string_view::npos || path.starts_with('-');
}

// Tries LIST with the path first, which needs no change of folder, and falls back to CWD and a
// bare LIST when the path would be read as patterns or the first listing came back empty and
// doubtful. A path that is no folder is a successful result with `not_folder` set.
runtime::Task<Outcome<FolderListing>> Session::list_folder(std::string path,
                                                           Clock::time_point until) {
    FolderListing out;
    if (!read_as_patterns(path)) {
        auto listed = co_await list(path, until);
        if (!listed) {
            // The failure text starts with the server's code when it came from a reply; for texts
            // of our own this is 0 and the check is skipped.
            const int code = reply_code(listed.error().text);
            if (listed.error().kind == Failure::Kind::Data && code >= 400 && code != 425 &&
                code != 426) {
                // A refusal after 150 that is about the path (proftpd's "450 {path}: No such
                // file or directory"): only a folder check tells a missing path.
                auto checked = co_await check_folder(path, until);
                if (checked && !checked->folder) {
                    out.not_folder = std::move(checked->reply);
                    co_return out;
                }
            }
            co_return fail(std::move(listed.error()));
        }
        static_cast<Listing&>(out) = std::move(*listed);
        if (out.unparsed == 0 && !may_not_be_folder(path, out.children)) {
            co_return out;
        }
        // Only a listing with some content is settled by the folder check. An empty one may come
        // from a missing folder or from a server that hides the reason, so it goes on to the
        // listing from inside.
        if (!out.children.empty() || out.unparsed > 0) {
            // A file's own line, names no folder holds, or a line we cannot read (inetutils
            // ftpd sends a missing folder's ls error as one): only a folder's names count.
            auto checked = co_await check_folder(path, until);
            if (!checked) {
                co_return fail(std::move(checked.error()));
            }
            if (!checked->folder) {
                out.children.clear();
                out.not_folder = std::move(checked->reply);
            }
            co_return out;
        }
    }
    // From inside the folder: entering it is the folder check, and LIST without an argument
    // cannot be read as patterns.
    auto refused = co_await enter(path, until);
    if (!refused) {
        co_return fail(std::move(refused.error()));
    }
    if (*refused) {
        out.children.clear();
        out.not_folder = std::move(**refused);
        co_return out;
    }
    std::string here_line("LIST");
    auto listed = co_await read_listing(std::move(here_line), until);
    // Goes back before the result is looked at, so a refused listing does not leave the session in
    // this folder.
    co_await leave(until);
    if (!listed) {
        co_return fail(std::move(listed.error()));
    }
    static_cast<Listing&>(out) = std::move(*listed);
    co_return out;
}

// Because the folder is entered first, only `name` goes to LIST, and spaces or wildcards in the
// folder's path do not matter. Unlike in list_folder, a refused folder is a failure here.
runtime::Task<Outcome<Listing>> Session::list_inside(std::string folder, std::string name,
                                                     Clock::time_point until) {
    auto refused = co_await enter(std::move(folder), until);
    if (!refused) {
        co_return fail(std::move(refused.error()));
    }
    if (*refused) {
        co_return fail(Failure{Failure::Kind::Refused, said(**refused)});
    }
    auto listed = co_await read_listing("LIST " + name, until);
    co_await leave(until);
    co_return listed;
}

// Asks FEAT once and remembers the answer. A server that refuses FEAT counts as not offering MLST,
// but a broken exchange is not remembered.
runtime::Task<Outcome<bool>> Session::offers_mlst(Clock::time_point until) {
    if (!m_mlst) {
        auto feat = co_await command("FEAT", step_limit(until));
        if (!feat) {
            co_return fail(std::move(feat.error()));
        }
        bool offered = false;
        if (feat->code == 211) {
            for (const std::string& line : feat->inner) {
                std::string_view word(line);
                while (!word.empty() && word.front() == ' ') {
                    word.remove_prefix(1);
                }
                // A line such as " MLST size*;type*;" is reduced to "MLST", so that the facts
                // listed after the name do not matter.
                word = word.substr(0, word.find(' '));
                offered = offered || unicode::to_ascii_lower(word) == "mlst";
            }
        }
        m_mlst = offered;
    }
    co_return *m_mlst;
}

// All steps after the lookup share one deadline, and each reply is also bound by the idle limit.
// The error code tells how far it got: Connect up to the greeting, Auth for the login, Io for
// TYPE, and Timeout when time ran out in any of them.
runtime::Task<remote::RemoteResult<std::unique_ptr<Session>>> Session::open(Login login,
                                                                            Limits limits) {
    const auto deadline = Clock::now() + limits.connect;
    const std::string where = login.host + ":" + std::to_string(login.port);
    const remote::RemoteError timeout(Code::Timeout, "connect " + where + " 超时");
    try {
        // Host and port are copied into the task, which may still be running on its worker after
        // the timeout has ended this coroutine.
        auto resolve = [host = login.host, port = login.port] { return resolve_first(host, port); };
        auto resolving = runtime::global().run_blocking(std::move(resolve));
        auto resolved = co_await runtime::with_timeout(std::move(resolving), limits.connect);
        if (!resolved) {
            co_return fail(timeout);
        }
        if (!resolved->error.empty()) {
            co_return fail(remote::RemoteError(Code::Connect, where + " " + resolved->error));
        }
        if (!resolved->first) {
            co_return fail(remote::RemoteError(Code::Connect, where + " 无法解析"));
        }

        tcp::socket socket(co_await asio::this_coro::executor);
        auto connected = co_await timed_connect(socket, *resolved->first, deadline);
        if (connected.timed_out) {
            co_return fail(timeout);
        }
        if (connected.ec) {
            co_return fail(
                remote::RemoteError(Code::Connect, where + " " + connected.ec.message()));
        }
        // From here the session owns the socket, so every early return below also closes the
        // connection.
        auto session = std::make_unique<Session>(std::move(socket), limits);

        auto greeting = co_await session->reply(session->step_limit(deadline));
        // 120 only says that the service will be ready later; the real greeting follows on the
        // same connection, within the same deadline.
        while (greeting && greeting->code == 120) {
            greeting = co_await session->reply(session->step_limit(deadline));
        }
        if (!greeting) {
            if (greeting.error().kind == Failure::Kind::Timeout) {
                co_return fail(timeout);
            }
            co_return fail(remote::RemoteError(Code::Connect, where + " " + greeting.error().text));
        }
        if (greeting->code != 220) {
            co_return fail(remote::RemoteError(Code::Connect, where + " " + said(*greeting)));
        }

        auto user = co_await session->command("USER " + login.user, session->step_limit(deadline));
        // A server that answers USER with 230 has logged in without a password, and PASS is not
        // sent. Any other reply goes on to the check below with its own text.
        if (user && user->code == 331) {
            user =
                co_await session->command("PASS " + login.password, session->step_limit(deadline));
        }
        if (!user) {
            if (user.error().kind == Failure::Kind::Timeout) {
                co_return fail(timeout);
            }
            co_return fail(remote::RemoteError(Code::Auth, "login: " + user.error().text));
        }
        if (user->code != 230 && user->code != 202) {
            co_return fail(remote::RemoteError(Code::Auth, "login: " + said(*user)));
        }

        // Set once for the whole session, as the type holds until changed. In the ASCII type the
        // server could convert line ends and so alter the files' bytes.
        auto type = co_await session->expect("TYPE I", 200, session->step_limit(deadline));
        if (!type) {
            if (type.error().kind == Failure::Kind::Timeout) {
                co_return fail(timeout);
            }
            co_return fail(remote::RemoteError(Code::Io, "TYPE I: " + type.error().text));
        }
        co_return session;
    } catch (const std::exception& e) {
        co_return fail(
            remote::RemoteError(Code::Connect, std::string("spawn_blocking join: ") + e.what()));
    }
}

// Gives the reply's first line alone, starting with its code; list_folder relies on that when it
// reads the code back from a failure.
std::string said(const Reply& reply) {
    return std::string(unicode::echo(reply.line));
}

} // namespace corvane::ftp
