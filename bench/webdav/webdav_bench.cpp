// Drives the WebDAV back end the way the remote transfer command does, for bench/webdav/run:
// times uploads or downloads of one file and prints the median milliseconds.
//   webdav_bench upload HOST PORT USER PASSWORD LOCAL_FILE REMOTE_DIR SERVED_DIR REPEAT
//   webdav_bench download HOST PORT USER PASSWORD REMOTE_PATH LOCAL_DIR REPEAT
#include "core/runtime.hpp"
#include "platform/fake/fake_credentials.hpp"
#include "remote/credentials.hpp"
#include "remote/webdav.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Takes a copy, so sorting leaves the caller's list in order. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3. The list must hold at least one value.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

// Sets up one connection and one back end, then repeats the chosen transfer with both. The median
// goes to standard output and errors to standard error, so a script can read the number alone.
// Exceptions, such as std::stoi's for a port that is no number, end in the handler below with
// status 1.
int main(int argc, char** argv) try {
    if (argc < 9) {
        std::fprintf(stderr, "usage: see the comment at the top of webdav_bench.cpp\n");
        return 2;
    }
    const std::string op = argv[1];
    platform::FakeCredentials credentials;
    remote::RemoteConn conn;
    // The password is stored under this id, so it has to be set before password_set.
    conn.id = "bench";
    conn.name = "bench";
    conn.kind = "webdav";
    conn.host = argv[2];
    conn.port = static_cast<std::uint16_t>(std::stoi(argv[3]));
    conn.username = argv[4];
    (void)remote::password_set(credentials, conn.id, argv[5]);
    webdav::WebdavBackend backend(credentials);
    auto& rt = runtime::global();

    std::vector<double> times;
    // Uploads take one argument more, SERVED_DIR, which moves the repeat count from index 8 to 9.
    const int repeat = std::stoi(argv[op == "upload" ? 9 : 8]);
    for (int i = 0; i < repeat; ++i) {
        std::error_code ec;
        // The clock starts before the old copy is deleted, so that deletion is part of each time.
        const auto start = Clock::now();
        std::string failure;
        if (op == "upload") {
            const fs::path local = argv[6];
            // Deletes the last round's file straight from the served folder on this machine, so
            // that each upload creates it anew. The error code keeps a failed removal from
            // throwing.
            fs::remove(fs::path(argv[8]) / local.filename(), ec);
            auto up = rt.block_on(backend.upload(conn, local, argv[7]));
            failure = up ? "" : up.error().text();
        } else {
            const fs::path remote_path = argv[6];
            const fs::path dir = argv[7];
            // Clears the last round's download, so that each round writes to a free name.
            fs::remove(dir / remote_path.filename(), ec);
            auto down = rt.block_on(backend.download(conn, argv[6], remote::ItemKind::File, dir));
            failure = down ? "" : down.error().text();
        }
        if (!failure.empty()) {
            std::fprintf(stderr, "%s failed: %s\n", op.c_str(), failure.c_str());
            // One failed round ends the run without a figure, so a printed median covers all the
            // rounds asked for.
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("%.3f\n", median(times));
    return 0;
} catch (...) {
    std::fprintf(stderr, "webdav_bench: %s\n",
                 corvane::runtime::exception_text(std::current_exception()).c_str());
    return 1;
}
