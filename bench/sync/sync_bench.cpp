// Drives the sync planner the way "sync_preview_cmd" does, for bench/sync/run: generates a
// tree, or times previews (plan and its JSON text) in turns with a dry run of rsync, in this
// process and on the cores it was given. Prints plain numbers for the script.
#include "../number_arg.hpp"
#include "core/runtime.hpp"
#include "fs/sync_dir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

// A tree of exactly `entries` entries: small files in folders of 100, ten folders to a parent,
// every file with one fixed time. Folders count as entries, as the planner counts them.
int gen(const std::string& root, long entries) {
    ::mkdir(root.c_str(), 0755);
    const timespec stamp[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    std::string dir;
    long made = 0;
    for (long i = 0; made < entries; ++i) {
        if (i % 1000 == 0) {
            ::mkdir((root + "/p" + std::to_string(i / 1000)).c_str(), 0755);
            if (++made == entries) {
                break;
            }
        }
        if (i % 100 == 0) {
            dir = root + "/p" + std::to_string(i / 1000) + "/d" + std::to_string(i / 100);
            ::mkdir(dir.c_str(), 0755);
            if (++made == entries) {
                break;
            }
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
        ++made;
    }
    return 0;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time (user and system) of this process, or of its ended children, in milliseconds.
double cpu_ms(int who) {
    rusage use{};
    ::getrusage(who, &use);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(use.ru_utime) + ms(use.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Preview {
    double ms = 0;
    sync_dir::SyncPlan plan;
    std::size_t json_size = 0;
};

// One preview within `budget` entries (the command's own limits when 0).
std::optional<Preview> preview(const std::string& left, const std::string& right,
                               std::uint64_t budget) {
    const auto start = Clock::now();
    auto plan = budget == 0
                    ? sync_dir::plan_sync(left, right, sync_dir::SyncDirection::Ltr,
                                          sync_dir::Extras::Delete)
                    : sync_dir::plan_sync_with_limit(left, right, sync_dir::SyncDirection::Ltr,
                                                     sync_dir::Extras::Delete, budget,
                                                     sync_dir::time_limit_secs);
    if (!plan) {
        std::fprintf(stderr, "plan failed: %s\n", plan.error().text().c_str());
        return std::nullopt;
    }
    const std::size_t json_size = json::write_text(*plan).size();
    return Preview{ms_since(start), std::move(*plan), json_size};
}

// Milliseconds of one `rsync -a -n --delete LEFT/ RIGHT/`, its output discarded.
std::optional<double> rsync_once(const std::string& left, const std::string& right) {
    const std::string from = left + "/";
    const std::string to = right + "/";
    const char* argv[] = {"rsync", "-a", "-n", "--delete", from.c_str(), to.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned =
        ::posix_spawnp(&pid, "rsync", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "rsync could not start\n");
        return std::nullopt;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = ms_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "rsync failed\n");
        return std::nullopt;
    }
    return ms;
}

// `runs` previews and `runs` rsync dry runs in turns, after one untimed run of each. Prints the
// two medians of wall time, the median, lowest and highest of the pairs' ratios, the two
// medians of processor time, and what the last plan held.
int compare(const std::string& left, const std::string& right, std::uint64_t budget, int runs) {
    // The program's runtime is up long before a command; so it is here.
    (void)runtime::global();
    if (!preview(left, right, budget) || !rsync_once(left, right)) {
        return 1;
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    std::vector<double> our_cpu;
    std::vector<double> their_cpu;
    Preview last;
    for (int i = 0; i < runs; ++i) {
        const double self_before = cpu_ms(RUSAGE_SELF);
        auto a = preview(left, right, budget);
        const double self_after = cpu_ms(RUSAGE_SELF);
        const double children_before = cpu_ms(RUSAGE_CHILDREN);
        auto b = rsync_once(left, right);
        if (!a || !b) {
            return 1;
        }
        ours.push_back(a->ms);
        theirs.push_back(*b);
        ratios.push_back(a->ms / *b);
        our_cpu.push_back(self_after - self_before);
        their_cpu.push_back(cpu_ms(RUSAGE_CHILDREN) - children_before);
        last = std::move(*a);
    }
    std::printf("%.3f %.3f %.3f %.3f %.3f %.1f %.1f %llu %zu %s %zu\n", median(ours),
                median(theirs), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), median(our_cpu), median(their_cpu),
                static_cast<unsigned long long>(last.plan.scanned), last.plan.ops.size(),
                last.plan.truncated ? "truncated" : "complete", last.json_size);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: sync_bench gen DIR ENTRIES | compare LEFT RIGHT BUDGET RUNS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "gen") {
        return gen(args[1], corvane::bench::number_arg<long>(args[2]));
    }
    if (args.size() == 5 && args[0] == "compare") {
        return compare(args[1], args[2], std::strtoull(args[3].c_str(), nullptr, 10),
                       std::max(1, corvane::bench::number_arg(args[4])));
    }
    return usage();
}
