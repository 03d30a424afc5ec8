#pragma once

// The loopback face: the pages over HTTP on 127.0.0.1 and the bridge over a WebSocket, for
// machines without a display and for tests that drive the page from a browser. Only a caller
// holding the session token gets in, and only through this host's own names and origins.

#include "core/result.hpp"
#include "shell/core.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::shell {

class WsSession;
class SimWindow;

/// How the face's WebSockets run; tests shorten the limits and observe.
struct LoopbackOptions {
    FlowLimits flow;
    /// A socket owed no answer that heard nothing for this long is closed.
    std::chrono::milliseconds idle = std::chrono::minutes(5);
    /// A socket that heard nothing for this long is pinged, and again at this interval; a page
    /// answers, so a live page stays open however long it is quiet.
    std::chrono::milliseconds ping = std::chrono::seconds(30);
    /// Called on the I/O thread each time a socket stops reading, with its standing then.
    std::function<void(const PageFlow&)> on_paused;
};

class LoopbackFace final : public Face {
public:
    explicit LoopbackFace(ShellApp& app, LoopbackOptions options = {});
    ~LoopbackFace() override;

    /// Binds 127.0.0.1:`port` (0: any free port), makes the session token and the configured
    /// windows.
    [[nodiscard]] Result<void, std::string> listen(std::uint16_t port);
    /// Serves on the calling thread until stop().
    void run();

    void broadcast(std::string frame, std::function<bool(std::string_view)> to) override;
    void stop() override;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    /// The session token; never log it.
    [[nodiscard]] const std::string& token() const { return m_token; }
    /// The address to open: "http://127.0.0.1:PORT/?token=TOKEN".
    [[nodiscard]] std::string address() const;

    // Used by the connection handlers.
    [[nodiscard]] ShellApp& app() { return m_app; }
    [[nodiscard]] const LoopbackOptions& options() const { return m_options; }
    [[nodiscard]] boost::asio::io_context& io() { return m_io; }
    /// Makes the window of a label known, for a page about to connect under it.
    void open_window(const std::string& label);
    void attach(const std::shared_ptr<WsSession>& session);
    /// Counts a new connection as one that has not shown the token, until the handle it
    /// gives is dropped; beyond the cap the oldest such connection is closed. I/O thread only.
    [[nodiscard]] std::shared_ptr<void> admit(boost::asio::ip::tcp::socket& socket);
    void detach(const WsSession* session);

private:
    ShellApp& m_app;
    const LoopbackOptions m_options;
    /// Connections that have not shown the token, oldest first; I/O thread only. Declared
    /// before the I/O context, whose end drops the connections that still refer to it.
    std::deque<boost::asio::ip::tcp::socket*> m_waiting;
    boost::asio::io_context m_io{1};
    boost::asio::ip::tcp::acceptor m_acceptor{m_io};
    std::uint16_t m_port = 0;
    std::string m_token;
    std::mutex m_mutex;
    std::vector<std::weak_ptr<WsSession>> m_sessions;
    std::map<std::string, int> m_pages_per_label; ///< pages connected or connecting
};

} // namespace corvane::shell
