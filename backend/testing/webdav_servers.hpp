#pragma once

// WebDAV peers for tests: a scripted stub (testing/webdav_stub.py) for exact answers, and rclone
// serving a temporary folder (testing/rclone_webdav.py) as the real server, over HTTP or over
// HTTPS on port 443 with a per-run test CA.

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::testing {

/// The scripted server on a free loopback port.
class WebdavStub {
public:
    WebdavStub();

    [[nodiscard]] bool ok() const { return m_port != 0; }
    [[nodiscard]] int port() const { return m_port; }
    /// Sets the answers: a JSON object of "METHOD PATH" -> route (see webdav_stub.py).
    void set_routes(const std::string& routes_json);
    /// The requests received so far, one JSON line each.
    [[nodiscard]] std::vector<std::string> requests() const;

private:
    TempDir m_dir;
    std::unique_ptr<Child> m_child;
    int m_port = 0;
};

/// rclone serving `root()` with a user and password.
class RcloneWebdav {
public:
    enum class Transport { Http, Https };
    explicit RcloneWebdav(Transport transport);

    [[nodiscard]] bool ok() const { return m_port != 0; }
    [[nodiscard]] const std::string& host() const { return m_host; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const std::string& user() const { return m_user; }
    [[nodiscard]] const std::string& password() const { return m_password; }
    /// The CA that signed the server's certificate (HTTPS only).
    [[nodiscard]] const std::filesystem::path& ca_file() const { return m_ca; }
    /// The folder served.
    [[nodiscard]] const TempDir& root() const { return m_root; }

private:
    TempDir m_root;
    std::unique_ptr<Child> m_child;
    std::string m_host, m_user, m_password;
    std::filesystem::path m_ca;
    int m_port = 0;
};

} // namespace corvane::testing
