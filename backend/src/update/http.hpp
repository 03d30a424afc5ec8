#pragma once

// A small HTTPS client for the update feed and the package download: one blocking GET over the
// platform's HTTP client, certificates always verified, https only (redirects included), with
// time limits and a size cap, the body handed over chunk by chunk.

#include "core/result.hpp"
#include "platform/http.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::updater::http {

/// What bounds one request: the platform client's limits, and a cap on the body that this client
/// enforces as it reads. A zero duration or size means no bound of that kind.
struct Limits : platform::http::Limits {
    /// Largest body accepted; a longer one fails the request.
    std::uint64_t max_bytes = 0;
};

struct Request {
    std::string url;
    /// Extra header lines, name and value.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user_agent;
    Limits limits;
    /// Trust only this CA file instead of the system's store. Tests set it; the product never.
    std::optional<std::filesystem::path> ca_file;
};

/// The final response's status and length, as known when its body starts.
using Head = platform::http::Head;

/// Receives the body of a successful (2xx) response, one chunk at a time, in order.
using BodySink = std::function<void(std::string_view chunk, const Head& head)>;

/// Sends one GET and waits for its end. The body of a response that is not 2xx is not read. Fails
/// with the client's error text (connection, TLS, a limit, a cut-off body).
[[nodiscard]] Result<Head, std::string> get(const Request& request, const BodySink& sink);

/// A status and the whole body.
struct Response {
    Head head;
    std::string body;
};

/// GET collecting the body of a successful response into memory.
[[nodiscard]] Result<Response, std::string> get_text(const Request& request);

/// Content-Length read as an unsigned decimal number: an optional leading "+", digits only,
/// within 64 bits; anything else counts as absent.
using platform::http::parse_content_length;

/// A status code with its standard reason phrase, e.g. "404 Not Found"; a code without one
/// is the number alone.
[[nodiscard]] std::string status_text(long status);

} // namespace corvane::updater::http
