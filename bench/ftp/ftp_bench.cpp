// Times one FTP download or upload through the back end, for bench/ftp/run. Prints the
// median milliseconds of `repeat` runs, each with its own login.
//
//   ftp_bench download PORT USER PASSWORD REMOTE_PATH LOCAL_DIR REPEAT
//   ftp_bench upload   PORT USER PASSWORD LOCAL_FILE REMOTE_DIR REPEAT
//   ftp_bench rename   PORT USER PASSWORD REMOTE_PATH NEW_NAME REPEAT
//
// A rename is timed alone; each run then renames the entry back, untimed.
#include "../number_arg.hpp"
#include "core/runtime.hpp"
#include "platform/fake/fake_credentials.hpp"
#include "remote/credentials.hpp"
#include "remote/ftp.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

template <class T> T run(runtime::Task<T> task) {
    return runtime::global().block_on(std::move(task));
}

} // namespace

int main(int argc, char** argv) try {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: ftp_bench download|upload|rename PORT USER PASSWORD FROM TO REPEAT\n");
        return 2;
    }
    const std::string mode = argv[1];
    platform::FakeCredentials passwords;
    remote::RemoteConn conn;
    conn.id = "bench";
    conn.name = "bench";
    conn.kind = "ftp";
    conn.host = "127.0.0.1";
    conn.port = corvane::bench::number_arg<std::uint16_t>(argv[2]);
    conn.username = argv[3];
    if (!remote::password_set(passwords, conn.id, argv[4])) {
        return 1;
    }
    const std::string from = argv[5];
    const std::string to = argv[6];
    const int repeat = std::max(1, corvane::bench::number_arg(argv[7]));
    ftp::FtpBackend ftp(passwords);
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        // Each run logs in afresh, as each curl run does.
        run(ftp.pool().invalidate(conn.id));
        const auto start = Clock::now();
        std::string failure;
        if (mode == "download") {
            auto got = run(ftp.download(conn, from, remote::ItemKind::File, to));
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!got) {
                failure = got.error().text();
            } else {
                std::error_code ec;
                fs::remove(*got, ec);
            }
        } else if (mode == "rename") {
            const auto slash = from.rfind('/');
            const std::string dir = from.substr(0, slash);
            const std::string name = from.substr(slash + 1);
            auto renamed = run(ftp.rename(conn, dir, name, to));
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!renamed) {
                failure = renamed.error().text();
            } else if (auto back = run(ftp.rename(conn, dir, to, name)); !back) {
                failure = back.error().text();
            }
        } else {
            auto put = run(ftp.upload(conn, from, to));
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!put) {
                failure = put.error().text();
            } else if (auto removed = run(ftp.remove(conn, *put, remote::ItemKind::File));
                       !removed) {
                failure = removed.error().text();
            }
        }
        if (!failure.empty()) {
            std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), failure.c_str());
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f\n", times[times.size() / 2]);
    return 0;
} catch (...) {
    std::fprintf(stderr, "ftp_bench: %s\n",
                 corvane::runtime::exception_text(std::current_exception()).c_str());
    return 1;
}
