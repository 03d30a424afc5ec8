#pragma once

// A local HTTPS server with scripted answers (testing/feed_server.py) and the test CA that
// signed its certificate, made once per test process with openssl.

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

class FeedServer {
public:
    /// Starts the server on a free loopback port. Check `ok()` before use.
    FeedServer();

    /// True when the certificates were made and the server listens.
    [[nodiscard]] bool ok() const { return m_port != 0; }
    /// "https://127.0.0.1:PORT" followed by `path`.
    [[nodiscard]] std::string url(std::string_view path) const;
    /// The CA file that makes the server's certificate trusted.
    [[nodiscard]] static const std::filesystem::path& ca_file();

    /// Sets the answers: a JSON object of path -> route (see feed_server.py).
    void set_routes(const std::string& routes_json);
    /// A folder for files the routes refer to (bodies, gates).
    [[nodiscard]] const TempDir& files() const { return m_dir; }
    /// Lets chunk `index` of routes gated on `gate` (a folder under files()) go out.
    void open_gate(const std::filesystem::path& gate, int index) const;
    /// The requests received so far, one JSON line each.
    [[nodiscard]] std::vector<std::string> requests() const;

private:
    TempDir m_dir;
    std::unique_ptr<Child> m_child;
    int m_port = 0;
};

} // namespace corvane::testing
