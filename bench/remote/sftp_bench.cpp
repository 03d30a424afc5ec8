// Uploads one local file to a remote folder and downloads it again into a local folder over one
// SFTP session, and prints the wall time of each transfer in milliseconds:
//   sftp_bench HOST PORT USER KEY_FILE LOCAL_FILE REMOTE_DIR LOCAL_DIR
//   -> "upload_ms=N download_ms=N"

#include "../number_arg.hpp"
#include "core/runtime.hpp"
#include "remote/sftp.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

using namespace corvane;

// Connects once, uploads, then downloads what the upload returned, checking each result before it
// is used. Exit status 2 means bad arguments, 1 a failed connection or transfer or an exception;
// only a full run prints to standard output.
int main(int argc, char** argv) try {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: sftp_bench HOST PORT USER KEY LOCAL_FILE REMOTE_DIR LOCAL_DIR\n");
        return 2;
    }
    remote::RemoteConn conn;
    conn.host = argv[1];
    // Parsing straight into 16 bits makes the range part of the check: 70000 does not fit and ends
    // the run with status 2, as does "22x".
    conn.port = corvane::bench::number_arg<std::uint16_t>(argv[2]);
    conn.username = argv[3];
    conn.auth = "key";
    conn.key_path = argv[4];
    const std::filesystem::path local = argv[5];
    const std::string remote_dir = argv[6];
    const std::filesystem::path local_dir = argv[7];
    auto& rt = runtime::global();
    const auto limit = std::chrono::hours(1);

    // The session is opened before the first clock reading, so connecting counts in neither
    // figure.
    auto client = rt.block_on(sftp::SftpClient::connect(conn, std::nullopt));
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().text().c_str());
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto up = rt.block_on((*client)->upload_from(local, remote_dir, limit));
    // Ends the upload's span and begins the download's, read before the error check so that
    // nothing but the transfer is in the first figure.
    const auto t1 = std::chrono::steady_clock::now();
    if (!up) {
        std::fprintf(stderr, "%s\n", up.error().text().c_str());
        return 1;
    }
    auto down = rt.block_on((*client)->download_to_dir(*up, local_dir, limit));
    const auto t2 = std::chrono::steady_clock::now();
    if (!down) {
        std::fprintf(stderr, "%s\n", down.error().text().c_str());
        return 1;
    }
    using ms = std::chrono::milliseconds;
    // The cast drops the fraction: 12.9 ms prints as 12, and a transfer under one millisecond as
    // 0.
    std::printf("upload_ms=%lld download_ms=%lld\n",
                static_cast<long long>(std::chrono::duration_cast<ms>(t1 - t0).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(t2 - t1).count()));
    return 0;
} catch (...) {
    std::fprintf(stderr, "sftp_bench: %s\n",
                 corvane::runtime::exception_text(std::current_exception()).c_str());
    return 1;
}
