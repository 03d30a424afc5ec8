#pragma once

// A loopback FTP server for tests (testing/ftp_server.py on Debian's pyftpdlib) with one user,
// a served folder and a log of the commands it received.

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

#include <memory>
#include <string>
#include <vector>

namespace corvane::testing {

class FtpServer {
public:
    struct Options {
        /// "normal", or "silent": accepts connections and never greets.
        std::string mode = "normal";
        /// Announced in PASV replies instead of the server's own address.
        std::string pasv_address;
        /// Bytes per second each data connection moves at most; 0: no limit.
        int rate = 0;
        /// LIST of a path that is no folder answers as some servers do: an empty listing when
        /// it is missing, one line named by the path as asked when it is a file.
        bool lax_list = false;
        /// An upload-only folder: "refuse" answers LIST with 550, "empty" with no lines;
        /// "vsftpd", "proftpd" and "stor-only" deny commands as those servers' upload-only
        /// set-ups do (see ftp_server.py).
        std::string drop_box;
        /// FEAT names no MLST, and MLST and MLSD are unknown commands.
        bool mlst = true;
        /// PASV is answered 425 "Use EPSV".
        bool refuse_pasv = false;
        /// The address to listen on; "::1" for IPv6.
        std::string host = "127.0.0.1";
        /// MLST of a dangling link answers 550.
        bool mlst_follows_links = false;
        /// LIST reads its argument as blank-separated patterns.
        bool list_patterns = false;
        /// RNFR is refused; STOR is allowed.
        bool refuse_rename = false;
        /// FEAT answers "211-" and then empty lines without end.
        bool flood_feat = false;
        /// Every 4xx or 5xx reply comes after 1 s.
        bool slow_failures = false;
        /// Every 4xx or 5xx reply carries 5,000 more characters.
        bool long_failures = false;
        /// Names beginning with "secret" are left out of listings; SIZE still answers.
        bool hide = false;
        /// A listing stops after this many lines with pure-ftpd's "226 Output truncated to N
        /// matches"; 0: never.
        int truncate = 0;
        /// Names match ignoring case, as on a case-insensitive disk.
        bool ignore_case = false;
        /// "long-iso" or "no-group": listing lines the usual forms do not describe.
        std::string list_style;
        /// 0xFF is read as a Telnet command unless doubled.
        bool telnet = false;
        /// LIST of a missing path answers 150 and then 450.
        bool list_450 = false;
        /// LIST of a missing path sends ls's error text as a line; of a link to a folder,
        /// nothing.
        bool ls_errors = false;
    };

    static constexpr const char* user = "tester";
    static constexpr const char* password = "test-pass";

    /// Starts the server on a free loopback port. Check `ok()` before use.
    FtpServer() : FtpServer(Options{}) {}
    explicit FtpServer(Options options);

    [[nodiscard]] bool ok() const { return m_port != 0; }
    [[nodiscard]] int port() const { return m_port; }
    /// The folder the user sees as "/".
    [[nodiscard]] const std::filesystem::path& root() const { return m_root.path(); }
    /// The commands received so far, "CMD arg" each ("PASS ****").
    [[nodiscard]] std::vector<std::string> commands() const;
    /// The commands answered with 4xx or 5xx so far.
    [[nodiscard]] std::vector<std::string> failed() const;

    /// Stops the server; open connections die with it.
    void stop();
    /// Starts it again on the same port. False when it did not come up.
    bool restart();

private:
    bool start(int port);
    static std::vector<std::string> lines_of(const std::filesystem::path& log);

    Options m_options;
    TempDir m_root;
    TempDir m_work;
    std::unique_ptr<Child> m_child;
    int m_port = 0;
};

} // namespace corvane::testing
