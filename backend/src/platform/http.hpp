#pragma once

// One HTTP client core over libcurl for every part of the program that speaks HTTP (the WebDAV
// back end, the update feed and package): requests with any method, a fixed or a streamed
// body, Basic authentication, time limits, and the response body handed over chunk by chunk.
// Certificates and host names are always verified: against the system's trust store, which the
// standard SSL_CERT_FILE and SSL_CERT_DIR variables replace when set, or against a CA file given
// to the client. A client keeps a connection cache
// that all its requests share, so it is safe and cheap to use from many threads at once.

#include "core/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::platform::http {

/// What bounds one request. A zero duration means no bound of that kind.
struct Limits {
    /// Until the connection (and TLS) stands.
    std::chrono::milliseconds connect{15000};
    /// The whole request, from connecting to the end of the response body.
    std::chrono::milliseconds total{0};
    /// A transfer slower than `low_speed_bytes` per second for `low_speed_time` fails.
    std::uint32_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
};

/// A request body read while it is sent, so large files never sit in memory. Such a request
/// goes out on a new connection, so a cut in its body is reported, never silently sent again.
struct Upload {
    std::uint64_t size = 0;
    /// Fills the buffer from the current position; the byte count, 0 at the end, or none to
    /// stop the request (the reader keeps its own reason).
    std::function<std::optional<std::size_t>(std::span<char> buffer)> read;
    /// Goes back to an offset when the client has to send the body again (a redirect).
    std::function<bool(std::uint64_t offset)> seek;
};

struct Request {
    /// An HTTP method token; the caller checks it.
    std::string method = "GET";
    std::string url;
    /// Extra header lines, name and value.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Basic authentication sent with the first request, never shown in diagnostics. The user
    /// name must not hold ":", CR or LF (the caller checks it).
    std::optional<std::pair<std::string, std::string>> basic_auth;
    /// A body held in memory (e.g. a PROPFIND query).
    std::optional<std::string_view> body;
    /// A streamed body (PUT); wins over `body`.
    const Upload* upload = nullptr;
    Limits limits;
    /// The body of an answer the sink is not given (a status that is not 2xx, a redirect
    /// followed) is read and thrown away up to this many bytes, so the connection stays usable
    /// and a redirect's target is known; a longer one fails the request (Kind::TooLarge). Zero:
    /// such a body is not read at all, the transfer ends at its first byte, the status stands
    /// and a redirect with a body within the origin is not followed.
    std::uint64_t unread_body_limit = 0;
};

/// The final response's status and length, as known when its body starts.
struct Head {
    long status = 0;
    /// Content-Length when present and a whole number.
    std::optional<std::uint64_t> content_length;

    [[nodiscard]] bool success() const { return status >= 200 && status < 300; }
};

/// Why a request failed.
struct Failure {
    enum class Kind : std::uint8_t {
        Timeout,  ///< a time limit ran out
        Connect,  ///< the server could not be reached or the connection could not be set up
        Stopped,  ///< the body sink or the upload reader stopped the transfer
        TooLarge, ///< an answer not given to the sink had a body over `unread_body_limit`
        Other,    ///< anything else: a refused URL, a broken transfer, a TLS failure
    };
    Kind kind = Kind::Other;
    /// The client's own description.
    std::string text;
    /// The final response's head had arrived (the failure hit its body).
    bool after_head = false;
};

/// Receives the body of a 2xx final response, one chunk at a time, in order; false stops the
/// transfer. The body of any other response never reaches it (see `unread_body_limit`).
using BodySink = std::function<bool(std::string_view chunk, const Head& head)>;

/// Settings shared by every request of one client.
struct ClientOptions {
    /// The schemes allowed, for redirects too, as a comma-separated list ("https", "http,https").
    std::string protocols = "https";
    /// Trust only this CA file instead of the system's store. Tests set it; the product never.
    std::optional<std::filesystem::path> ca_file;
    std::string user_agent;
    /// Redirects are followed only within the request's own origin (scheme, host and port);
    /// one that leaves it fails the request, naming its target, and nothing is sent there.
    bool same_origin_redirects = false;
};

class Client {
public:
    /// Reads SSL_CERT_FILE and SSL_CERT_DIR once, here.
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// Why the shared connection cache could not be set up; empty when it stands. Without it
    /// every request still works, on a connection of its own.
    [[nodiscard]] const std::string& setup_error() const { return m_setup_error; }

    /// Sends one request and waits for its end (blocking: run it on the blocking pool). The
    /// head of the final response whatever its status; redirects are followed (at most 10).
    [[nodiscard]] Result<Head, Failure> perform(const Request& request, const BodySink& sink) const;

private:
    struct Shared;
    ClientOptions m_options;
    std::optional<std::string> m_ca_file;
    std::optional<std::string> m_ca_dir;
    std::unique_ptr<Shared> m_shared;
    std::string m_setup_error;
};

/// Content-Length read as an unsigned decimal number: an optional leading "+", digits only,
/// within 64 bits; anything else counts as absent.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view text);

/// "{scheme}://{host}:{port}" of an absolute URL, scheme and host in lower case and the port
/// written even where it is the scheme's default; none for a text that is no absolute http or
/// https URL.
[[nodiscard]] std::optional<std::string> url_origin(std::string_view url);

/// True for a valid HTTP method token (one or more of the characters RFC 9110 allows).
[[nodiscard]] bool is_method_token(std::string_view text);

} // namespace corvane::platform::http
