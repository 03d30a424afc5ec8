// Drives the sync planner the way "sync_preview_cmd" does, for bench/sync/run: generates a
// tree or times one preview (plan and its JSON text). Prints plain numbers for the script.
#include "fs/sync_dir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

// `n` small files in folders of 100, ten folders to a parent, all with one fixed time.
int gen(const std::string& root, int n) {
    ::mkdir(root.c_str(), 0755);
    const timespec stamp[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    std::string dir;
    for (int i = 0; i < n; ++i) {
        if (i % 100 == 0) {
            const std::string parent = root + "/p" + std::to_string(i / 1000);
            ::mkdir(parent.c_str(), 0755);
            dir = parent + "/d" + std::to_string(i / 100);
            ::mkdir(dir.c_str(), 0755);
        }
        const std::string path = dir + "/file-" + std::to_string(i) + ".txt";
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            return 1;
        }
        const std::string body = "content " + std::to_string(i);
        if (::write(fd, body.data(), body.size()) < 0) {
            std::perror(path.c_str());
        }
        ::futimens(fd, stamp);
        ::close(fd);
    }
    return 0;
}

// Median milliseconds of planning `left` against `right` and writing the plan as JSON, within
// `budget` entries (the command's own limits when 0). Also prints what the last plan held.
int time_preview(const std::string& left, const std::string& right, std::uint64_t budget,
                 int repeat) {
    std::vector<double> times;
    sync_dir::SyncPlan last;
    std::size_t json_size = 0;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        auto plan = budget == 0
                        ? sync_dir::plan_sync(left, right, sync_dir::SyncDirection::Ltr,
                                              sync_dir::Extras::Delete)
                        : sync_dir::plan_sync_with_limit(left, right, sync_dir::SyncDirection::Ltr,
                                                         sync_dir::Extras::Delete, budget,
                                                         sync_dir::time_limit_secs);
        if (!plan) {
            std::fprintf(stderr, "plan failed: %s\n", plan.error().text().c_str());
            return 1;
        }
        json_size = json::write_text(*plan).size();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        last = std::move(*plan);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f %llu %zu %s %zu\n", times[times.size() / 2],
                static_cast<unsigned long long>(last.scanned), last.ops.size(),
                last.truncated ? "truncated" : "complete", json_size);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: sync_bench gen DIR N | preview LEFT RIGHT BUDGET REPEAT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "gen") {
        return gen(args[1], std::atoi(args[2].c_str()));
    }
    if (args.size() == 5 && args[0] == "preview") {
        return time_preview(args[1], args[2], std::strtoull(args[3].c_str(), nullptr, 10),
                            std::max(1, std::atoi(args[4].c_str())));
    }
    return usage();
}
