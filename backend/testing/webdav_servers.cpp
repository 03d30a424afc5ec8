#include "testing/webdav_servers.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

namespace corvane::testing {

namespace {

std::string script(const char* name) {
    return std::string(CORVANE_TESTING_DIR) + "/" + name;
}

} // namespace

WebdavStub::WebdavStub() {
    set_routes("{}");
    m_child = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/python3", script("webdav_stub.py"), (m_dir / "routes.json").string(),
        (m_dir / "requests.log").string()});
    // Waits as long as the start takes; a server that dies closes the pipe.
    if (auto line = m_child->read_line()) {
        m_port = port_in(*line);
    }
}

void WebdavStub::set_routes(const std::string& routes_json) {
    // Written beside and moved into place, so the server never reads half a file.
    m_dir.write("routes.json.tmp", routes_json);
    std::filesystem::rename(m_dir / "routes.json.tmp", m_dir / "routes.json");
}

std::vector<std::string> WebdavStub::requests() const {
    std::istringstream in(read_file(m_dir / "requests.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

RcloneWebdav::RcloneWebdav(Transport transport) {
    std::vector<std::string> argv = {"/usr/bin/python3", script("rclone_webdav.py"),
                                     m_root.path().string()};
    if (transport == Transport::Https) {
        argv.emplace_back("--tls");
    }
    m_child = std::make_unique<Child>(argv);
    // The script gives rclone its own time limit and ends if it is not up by then.
    const auto line = m_child->read_line();
    if (!line) {
        return;
    }
    const auto info = nlohmann::json::parse(*line, nullptr, false);
    if (info.is_discarded()) {
        return;
    }
    m_host = info.value("host", "");
    m_user = info.value("user", "");
    m_password = info.value("password", "");
    if (info.contains("ca") && info["ca"].is_string()) {
        m_ca = info["ca"].get<std::string>();
    }
    m_port = info.value("port", 0);
}

} // namespace corvane::testing
