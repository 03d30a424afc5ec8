// A program that fails an SFTP download after the remote file was opened (its local folder does
// not exist) and ends the way the product does: the runtime stopped, then the normal exit.
//   sftp_exit_probe PORT USER PASSWORD REMOTE_FILE MISSING_LOCAL_FOLDER
// Exit status 0 when the download failed as it should and the process ended cleanly.
#include "core/runtime.hpp"
#include "remote/sftp.hpp"

#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <exception>
#include <string>

int main(int argc, char** argv) try {
    using namespace corvane;
    using namespace std::chrono_literals;
    if (argc != 6) {
        std::fprintf(stderr, "usage: sftp_exit_probe PORT USER PASSWORD REMOTE LOCAL_DIR\n");
        return 2;
    }
    remote::RemoteConn conn;
    conn.id = "probe";
    conn.name = "probe";
    conn.host = "127.0.0.1";
    conn.port = static_cast<std::uint16_t>(std::stoi(argv[1]));
    conn.username = argv[2];
    conn.auth = "password";
    auto& rt = runtime::global();
    auto client = rt.block_on(sftp::SftpClient::connect(conn, std::string(argv[3]), 15s));
    if (!client) {
        std::fprintf(stderr, "connect: %s\n", client.error().text().c_str());
        return 4;
    }
    auto got = rt.block_on((*client)->download_to_dir(argv[4], argv[5], 15s));
    if (got || got.error().code() != remote::RemoteError::Code::Io) {
        std::fprintf(stderr, "the download did not fail with io\n");
        return 5;
    }
    // The failure must be answered only after the remote handle was closed.
    using Pending = int (*)();
    if (auto pending =
            reinterpret_cast<Pending>(dlsym(RTLD_DEFAULT, "corvane_slow_closes_pending"));
        pending != nullptr && pending() != 0) {
        std::fprintf(stderr, "the failure was answered before the remote file was closed\n");
        return 6;
    }
    client->reset();
    return runtime::shutdown_global(2s) ? 0 : 3;
} catch (...) {
    std::fprintf(stderr, "sftp_exit_probe: %s\n",
                 corvane::runtime::exception_text(std::current_exception()).c_str());
    return 9;
}
