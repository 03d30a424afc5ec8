/*
 * Turns the options into command-line flags for a Python FTP server, runs it as a child process
 * and learns its port from the first line it prints. The constructor and restart() both go through
 * start(), which leaves m_port at 0 on failure. Logs are kept in m_work, apart from the served
 * folder m_root, so they don't appear among the files a client sees.
 */
#include "testing/ftp_server.hpp"

#include <sstream>
#include <thread>

namespace corvane::testing {

FtpServer::FtpServer(Options options) : m_options(std::move(options)) {
    // Port 0 lets the system pick a free one; the result is dropped because ok() reads it from
    // m_port.
    start(0);
}

bool FtpServer::start(int port) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(CORVANE_TESTING_DIR) + "/ftp_server.py",
                                     "--root",
                                     m_root.path().string(),
                                     "--user",
                                     user,
                                     "--password",
                                     password,
                                     "--port",
                                     std::to_string(port),
                                     "--log",
                                     (m_work / "commands.log").string(),
                                     "--passive-ports",
                                     "30000-39999",
                                     "--mode",
                                     m_options.mode};
    if (m_options.rate > 0) {
        argv.insert(argv.end(), {"--rate", std::to_string(m_options.rate)});
    }
    if (m_options.lax_list) {
        argv.emplace_back("--lax-list");
    }
    if (!m_options.drop_box.empty()) {
        argv.insert(argv.end(), {"--drop-box", m_options.drop_box});
    }
    // The sense is reversed here: MLST is on by default, and the flag goes out when the option is
    // false.
    if (!m_options.mlst) {
        argv.emplace_back("--no-mlst");
    }
    if (m_options.refuse_pasv) {
        argv.emplace_back("--refuse-pasv");
    }
    // Plain switches whose flag is sent when the option is true; another of this kind needs just a
    // row here and support in the script.
    const std::pair<bool, const char*> flags[] = {
        {m_options.mlst_follows_links, "--mlst-follows-links"},
        {m_options.list_patterns, "--list-patterns"},
        {m_options.refuse_rename, "--refuse-rename"},
        {m_options.flood_feat, "--flood-feat"},
        {m_options.slow_failures, "--slow-failures"},
        {m_options.long_failures, "--long-failures"},
        {m_options.hide, "--hide"},
        {m_options.ignore_case, "--ignore-case"},
        {m_options.telnet, "--telnet"},
        {m_options.list_450, "--list-450"},
        {m_options.ls_errors, "--ls-errors"},
    };
    for (const auto& [on, flag] : flags) {
        if (on) {
            argv.emplace_back(flag);
        }
    }
    if (m_options.truncate > 0) {
        argv.insert(argv.end(), {"--truncate", std::to_string(m_options.truncate)});
    }
    if (!m_options.list_style.empty()) {
        argv.insert(argv.end(), {"--list-style", m_options.list_style});
    }
    argv.insert(argv.end(), {"--host", m_options.host});
    if (!m_options.pasv_address.empty()) {
        argv.insert(argv.end(), {"--pasv-address", m_options.pasv_address});
    }
    // The new child is created before the one held here is released, so a server still running
    // would keep the port; restart() therefore calls stop() first.
    m_child = std::make_unique<Child>(argv);
    // {"port": N}. No time limit: a slow start under load is no failure, and a server that
    // dies (its stderr is the test's) closes the pipe.
    if (auto line = m_child->read_line()) {
        // For {"port": 2121} the part handed to port_in() is " 2121}"; a line without a colon
        // counts as a failed start.
        const auto colon = line->find(':');
        m_port =
            colon == std::string::npos ? 0 : port_in(std::string_view(*line).substr(colon + 1));
    } else {
        m_port = 0;
    }
    return m_port != 0;
}

void FtpServer::stop() {
    // m_port is left as it was, since restart() needs it; ok() therefore doesn't tell whether the
    // server has been stopped.
    m_child.reset();
}

bool FtpServer::restart() {
    // Kept in a local because each failed start() sets m_port to 0. If the first start never
    // succeeded this is 0, and any free port will do.
    const int port = m_port;
    stop();
    // The port may linger briefly after the old process ends.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (start(port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Put back so that a later restart() still asks for the same port.
    m_port = port;
    return false;
}

std::vector<std::string> FtpServer::commands() const {
    return lines_of(m_work / "commands.log");
}

std::vector<std::string> FtpServer::failed() const {
    // The script's second log, beside the full one.
    return lines_of(m_work / "commands.log.failed");
}

std::vector<std::string> FtpServer::lines_of(const std::filesystem::path& log) {
    std::istringstream in(read_file(log));
    std::vector<std::string> lines;
    // A final newline adds no empty entry, and an empty log gives an empty list.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace corvane::testing
