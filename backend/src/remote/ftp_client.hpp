#pragma once

// The FTP protocol over one control connection: set-up (greeting, login, binary type),
// commands and their replies, and passive data connections. Every read and write waits under
// a limit; a time-out or a transport failure leaves the session broken (both sockets closed),
// since a late reply would be taken for the answer to the next command.
//
// A session is used by one task at a time (its owner holds the client's lock).

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "remote/ftp_listing.hpp"
#include "remote/remote.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ftp {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

/// Time limits of the FTP back end; tests shorten them.
struct Limits {
    /// One whole connection set-up.
    runtime::Duration connect = remote::remote_connect_timeout;
    /// The longest an upload or download may go without moving a byte; one that keeps
    /// moving is never cut.
    runtime::Duration transfer = remote::ftp_transfer_timeout;
    /// Each reply, and each read or write of data, when nothing tighter applies.
    runtime::Duration idle = std::chrono::seconds(120);
    /// One whole listing: a server that trickles its lines cannot hold it for ever.
    runtime::Duration list = std::chrono::seconds(300);
};

/// The most one listing reads from its data connection, and the most entries it keeps: a
/// server that lies must not exhaust memory.
inline constexpr std::size_t max_listing_bytes = std::size_t{128} * 1024 * 1024;
inline constexpr std::size_t max_listing_entries = 200'000;

/// A server reply: its code and its first line as sent ("550 No such file.").
struct Reply {
    int code = 0;
    std::string line;
    /// The lines between the first and the last of a multi-line reply.
    std::vector<std::string> inner;
};

/// The reply's text as a message repeats it: at most its first 200 characters.
[[nodiscard]] std::string said(const Reply& reply);

/// How an exchange failed.
struct Failure {
    enum class Kind : std::uint8_t {
        Refused,   ///< the server answered with another code; the session is still usable
        Transport, ///< socket error, closed connection or a reply that makes no sense
        Timeout,   ///< a limit ran out
        Data,      ///< no data connection, or it failed midway; the session is still usable
        Limit,     ///< a listing passed its size or entry bound (the text says which)
    };
    Kind kind = Kind::Transport;
    /// The reply line or the system's error text.
    std::string text;
};

template <class T> using Outcome = Result<T, Failure>;

/// The code a reply line begins with ("550 No such file." gives 550); 0 for a text that begins
/// with none, such as a system error.
[[nodiscard]] int reply_code(std::string_view line);

/// The login of one connection set-up.
struct Login {
    std::string host;
    std::uint16_t port = 21;
    std::string user;
    std::string password;
};

/// True when the text holds CR, LF or NUL, any of which would end an FTP command early.
[[nodiscard]] bool has_line_break(std::string_view text);

/// Whether some server could read "LIST {path}" as something else than the one path: blanks
/// separate patterns there, and pattern or option characters widen them.
[[nodiscard]] bool read_as_patterns(std::string_view path);

/// The folder of a PWD reply ("257 \"/a \"\"b\"\"\" is current" names "/a \"b\""), none when
/// the reply names none.
[[nodiscard]] std::optional<std::string> pwd_folder(std::string_view reply_line);

/// What one LIST answered.
struct Listing {
    std::vector<ListedChild> children;
    /// Lines neither listing form describes, left out of `children`.
    std::size_t unparsed = 0;
    /// The server says it cut the listing short ("226 Output truncated to 10000 matches").
    bool truncated = false;

    /// Whether every entry the listing answered for is in `children`: no line left out and
    /// nothing cut. Only such a listing can show that a name is not there.
    [[nodiscard]] bool whole() const { return unparsed == 0 && !truncated; }
};

/// The entries of a folder, or the reply that says the path is none.
struct FolderListing : Listing {
    /// The refusal of "CWD {path}" where the listing could not be taken for a folder's.
    std::optional<Reply> not_folder;
};

/// Whether a path is a folder, with the server's reply when it is not.
struct FolderCheck {
    bool folder = false;
    /// The reply to CWD when it refused.
    Reply reply;
};

/// A passive data connection with its own limits; the owner finishes it on its session.
class DataChannel {
public:
    explicit DataChannel(asio::ip::tcp::socket socket, runtime::Duration idle)
        : m_socket(std::move(socket)), m_idle(idle) {}

    /// Up to `buffer.size()` bytes; 0 at the end of the data.
    [[nodiscard]] runtime::Task<Outcome<std::size_t>> read_some(std::span<char> buffer,
                                                                Clock::time_point until);
    /// Fills `buffer` as far as the data goes; fewer bytes only at its end.
    [[nodiscard]] runtime::Task<Outcome<std::size_t>> read(std::span<char> buffer,
                                                           Clock::time_point until);
    [[nodiscard]] runtime::Task<Outcome<void>> write(std::span<const char> bytes,
                                                     Clock::time_point until);
    /// Ends the data (a store's end of file) and closes the socket.
    void close();

private:
    asio::ip::tcp::socket m_socket;
    runtime::Duration m_idle;
};

class Session {
public:
    /// Resolves the host (first address only), connects, reads the greeting, logs in and sets
    /// the binary type, all within `limits.connect`. Failures carry the connect step's code
    /// and message ("connect", "auth", "io", "timeout").
    [[nodiscard]] static runtime::Task<remote::RemoteResult<std::unique_ptr<Session>>>
    open(Login login, Limits limits);

    Session(asio::ip::tcp::socket socket, Limits limits);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    [[nodiscard]] const Limits& limits() const { return m_limits; }
    /// A time-out or transport failure happened, or the session was closed.
    [[nodiscard]] bool broken() const { return m_broken; }
    /// Closes the socket; no QUIT is sent.
    void close();

    /// The limit of one step that must end by `deadline` too.
    [[nodiscard]] Clock::time_point step_limit(Clock::time_point deadline) const;
    [[nodiscard]] Clock::time_point step_limit() const;

    /// Sends one command line and reads the reply, the preliminary one for commands that
    /// open data (150).
    [[nodiscard]] runtime::Task<Outcome<Reply>> command(std::string line, Clock::time_point until);
    /// Reads one more reply (the completion of a data command).
    [[nodiscard]] runtime::Task<Outcome<Reply>> reply(Clock::time_point until);
    /// A command that must answer `expected`; another code is Refused with its line.
    [[nodiscard]] runtime::Task<Outcome<Reply>> expect(std::string line, int expected,
                                                       Clock::time_point until);

    /// PASV (EPSV on IPv6, where PASV is undefined), a data connection to this control
    /// connection's peer at the port of the reply (an address in it is ignored), then `line`
    /// and its preliminary reply. Each read or write of the data waits at most `data_idle`.
    [[nodiscard]] runtime::Task<Outcome<DataChannel>>
    open_data(std::string line, Clock::time_point until, runtime::Duration data_idle);
    /// Reads the completion reply of a data command: 226 or 250. Another code fails with Data:
    /// the server took the path, so it says nothing about it.
    [[nodiscard]] runtime::Task<Outcome<Reply>> finish_data(Clock::time_point until);

    /// LIST `path`, parsed, within `limits().list`, `max_listing_bytes` and
    /// `max_listing_entries`; past a bound it stops reading and fails with Limit.
    [[nodiscard]] runtime::Task<Outcome<Listing>> list(std::string path, Clock::time_point until);
    /// The entries of the folder `path`, told apart from a listing some servers answer for a
    /// missing path or a file. A path holding blanks or pattern characters, which some servers
    /// read as several patterns, and a path whose LIST came back empty, are listed from inside
    /// ("CWD {path}", "LIST", back); a listing that may describe something else (lines it
    /// cannot read among them, or a refusal after 150 that is not about the data connection)
    /// costs a folder check. A refused LIST fails with Refused, as `list` does.
    [[nodiscard]] runtime::Task<Outcome<FolderListing>> list_folder(std::string path,
                                                                    Clock::time_point until);
    /// LIST `name` from inside `folder` ("CWD {folder}", "LIST {name}", back), for a folder
    /// whose path some servers would read as patterns. A folder it cannot enter fails with
    /// Refused and that reply.
    [[nodiscard]] runtime::Task<Outcome<Listing>> list_inside(std::string folder, std::string name,
                                                              Clock::time_point until);
    /// Whether `path` is a folder one can enter: CWD into it, then back to the folder the
    /// session was in (PWD, asked once). A session that cannot get back is closed.
    [[nodiscard]] runtime::Task<Outcome<FolderCheck>> check_folder(std::string path,
                                                                   Clock::time_point until);
    /// Whether FEAT names MLST; asked once a session.
    [[nodiscard]] runtime::Task<Outcome<bool>> offers_mlst(Clock::time_point until);

private:
    /// One line without its line end; `consumed` gets the bytes it took, line end included.
    [[nodiscard]] runtime::Task<Outcome<std::string>> read_line(Clock::time_point until,
                                                                std::size_t& consumed);
    /// The data of the LIST command `line`, parsed, within the listing bounds.
    [[nodiscard]] runtime::Task<Outcome<Listing>> read_listing(std::string line,
                                                               Clock::time_point until);
    /// The folder the session logged in to, asked with PWD once.
    [[nodiscard]] runtime::Task<Outcome<std::string>> home(Clock::time_point until);
    /// "CWD {path}" with the folder to come back to known first: none when entered, else the
    /// refusal.
    [[nodiscard]] runtime::Task<Outcome<std::optional<Reply>>> enter(std::string path,
                                                                     Clock::time_point until);
    /// Back to the folder the session logged in to; a session that cannot get back is closed.
    [[nodiscard]] runtime::Task<void> leave(Clock::time_point until);
    /// Marks the session broken and answers the failure.
    Failure fault(Failure::Kind kind, std::string text);

    asio::ip::tcp::socket m_socket;
    asio::ip::address m_peer;
    Limits m_limits;
    std::string m_input;
    bool m_broken = false;
    std::optional<std::string> m_home;
    std::optional<bool> m_mlst;
};

} // namespace corvane::ftp
