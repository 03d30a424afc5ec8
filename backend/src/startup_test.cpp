// The built program's start: which face it serves and what its process maps. Runs the real
// executable (CORVANE_BIN_PATH) with the test's own HOME.
#include "context/app_context.hpp"
#include "context/build_settings.hpp"
#include "shell/window_host.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path program = CORVANE_BIN_PATH;

// `bin` in a clean environment for the face: no display unless `display` is given.
std::vector<std::string> command(const fs::path& bin, const std::string& display,
                                 const std::string& shell = {}) {
    std::vector<std::string> argv{"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "-u", "CORVANE_SHELL"};
    argv.emplace_back(display.empty() ? "-u" : "DISPLAY=" + display);
    if (display.empty()) {
        argv.emplace_back("DISPLAY");
    }
    if (!shell.empty()) {
        argv.push_back("CORVANE_SHELL=" + shell);
    }
    argv.push_back(bin.string());
    return argv;
}

// A copy of the program alone in `dir`, without the window module beside it.
fs::path lone_program(const testing::TempDir& dir) {
    fs::path copy = dir / "corvane";
    std::error_code ec;
    fs::create_hard_link(program, copy, ec);
    if (ec) {
        fs::copy_file(program, copy);
    }
    return copy;
}

bool listening(const std::optional<std::string>& line) {
    return line && line->find("listening on http://127.0.0.1:") != std::string::npos;
}

TEST(ProgramStart, TheLoopbackFaceMapsNoWindowLibraries) {
    ASSERT_TRUE(fs::exists(program.parent_path() / shell::window_module_file));
    // Asked for, and chosen for want of a display.
    for (const auto& argv : {command(program, "", "loopback"), command(program, "")}) {
        testing::Child child(argv);
        ASSERT_TRUE(child.running());
        ASSERT_TRUE(listening(child.read_line(60s)));
        const std::string maps =
            testing::read_file("/proc/" + std::to_string(child.pid()) + "/maps");
        ASSERT_NE(maps.find("libstdc++"), std::string::npos);
        // libcurl waits for the first HTTP request (the first update check is seconds away).
        for (const char* lib : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                                "libsoup", shell::window_module_file, "libcurl"}) {
            EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped";
        }
        // Nor does anything else only some commands need: SSH, WebDAV's XML, case folding,
        // signatures, the page's decoder, trash and launching, saved passwords.
        for (const char* lib : {"libssh", "libcrypto", "libxml2", "libicuuc", "libsodium",
                                "libbrotlidec", "libgio-2", "libgobject-2", "libsecret-1"}) {
            EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped";
        }
    }
}

// A build whose feed is the placeholder has no updater: a check answers so at once, and nothing
// was asked of the network, not even a name look-up (the HTTP client was never loaded).
TEST(ProgramStart, ADefaultBuildsUpdateCheckAsksNoNetwork) {
    if (!context::update_endpoints(context::build::update_endpoint).value().empty()) {
        GTEST_SKIP() << "built with a real feed";
    }
    testing::Child child(command(program, "", "loopback"));
    const auto line = child.read_line(60s);
    ASSERT_TRUE(listening(line));
    // "corvane: listening on http://127.0.0.1:{port}/?token={token}"
    const std::string host_at = "http://";
    const std::size_t host_begin = line->find(host_at) + host_at.size();
    const std::string host = line->substr(host_begin, line->find('/', host_begin) - host_begin);
    const std::string token = line->substr(line->find("token=") + 6);

    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> ws(io);
    asio::ip::tcp::resolver resolver(io);
    const auto colon = host.rfind(':');
    asio::connect(ws.next_layer(), resolver.resolve(host.substr(0, colon), host.substr(colon + 1),
                                                    asio::ip::resolver_base::numeric_host |
                                                        asio::ip::resolver_base::numeric_service));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
        req.set(boost::beast::http::field::cookie, "corvane-token=" + token);
        req.set(boost::beast::http::field::origin, "http://" + host);
    }));
    ws.handshake(host, "/ipc?window=main");
    ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"update_check_now","args":{}})")));
    boost::beast::flat_buffer answer;
    ws.read(answer);
    EXPECT_EQ(boost::beast::buffers_to_string(answer.data()),
              R"({"id":1,"ok":true,"result":{"status":"error","version":null,)"
              R"("currentVersion":"0.1.0","error":"Updater does not have any endpoints set."}})");
    const std::string maps = testing::read_file("/proc/" + std::to_string(child.pid()) + "/maps");
    EXPECT_EQ(maps.find("libcurl"), std::string::npos);
}

TEST(ProgramStart, TheWindowModuleIsFoundBesideTheRealExecutableOnly) {
    // Through a link elsewhere, the module beside the real file loads; GTK then finds no
    // display and the program serves the loopback face, as without a module.
    testing::TempDir dir;
    fs::create_symlink(program, dir / "corvane");
    {
        testing::Child child(command(dir / "corvane", ":nowhere"));
        ASSERT_TRUE(listening(child.read_line(60s)));
    }
    // A module in the working folder or on the library path is never looked for.
    testing::TempDir lone;
    fs::copy_file(program.parent_path() / shell::window_module_file,
                  dir / shell::window_module_file);
    auto argv = command(lone_program(lone), ":nowhere");
    argv.insert(argv.end() - 1, "LD_LIBRARY_PATH=" + dir.path().string());
    argv.insert(argv.begin(), {"/bin/sh", "-c", R"(cd "$0" && exec "$@")", dir.path().string()});
    const auto missing = testing::run_program(argv);
    EXPECT_EQ(missing.exit_code, 101) << missing.output;
    EXPECT_NE(missing.output.find("cannot load the window face " +
                                  (lone.path() / shell::window_module_file).string()),
              std::string::npos)
        << missing.output;
    EXPECT_NE(missing.output.find("CORVANE_SHELL=loopback"), std::string::npos);
}

TEST(ProgramStart, AFileThatIsNotTheWindowModuleIsRefusedClearly) {
    testing::TempDir dir;
    const fs::path bin = lone_program(dir);
    fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", dir / shell::window_module_file);
    const auto ran = testing::run_program(command(bin, ":nowhere"));
    EXPECT_EQ(ran.exit_code, 101) << ran.output;
    EXPECT_NE(ran.output.find("is not the program's window face"), std::string::npos) << ran.output;
}

} // namespace
} // namespace corvane
