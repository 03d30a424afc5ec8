// Drives the bounded looks the commands make, for bench/looks/run: a listing of a folder of
// links, the shelf's probe of many paths, many callers looking at one folder at once, and a
// one-byte copy through "fs_transfer" run as the dispatcher runs it (its path work on a helper
// thread within its row's bound). Prints the
// median wall time and the median processor time (every thread of the process) of one run, in
// milliseconds, for the script to compare with find and stat.
#include "../number_arg.hpp"
#include "core/command_row.hpp"
#include "fs/fs_transfer.hpp"
#include "fs/fscore.hpp"
#include "platform/command_bound.hpp"
#include "platform/mount_calls.hpp"
#include "state/shelf.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times `run` `repeat` times after one untimed run; prints "wall cpu" medians in ms.
template <class F> int timed(int repeat, F run) {
    if (!run()) {
        return 1;
    }
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < repeat; ++i) {
        const double c0 = cpu_ms();
        const auto t0 = Clock::now();
        if (!run()) {
            return 1;
        }
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        cpu.push_back(cpu_ms() - c0);
    }
    std::printf("%.3f %.3f\n", median(wall), median(cpu));
    return 0;
}

// `n` links in `dir`/links to files in `dir`/files, as a folder of shortcuts would hold.
int gen_links(const std::string& dir, int n) {
    fs::create_directories(fs::path(dir) / "links");
    fs::create_directories(fs::path(dir) / "files");
    for (int i = 0; i < n; ++i) {
        const auto target = fs::path(dir) / "files" / ("file-" + std::to_string(i));
        std::ofstream(target) << i;
        fs::create_symlink(target, fs::path(dir) / "links" / ("link-" + std::to_string(i)));
    }
    return 0;
}

int list(const std::string& dir, int repeat) {
    return timed(repeat, [&] {
        auto listed = platform::within(dir, command::look_limit, [dir] {
            return fscore::list_dir(dir, fscore::Hidden::Show, fscore::SortKey::Name,
                                    fscore::SortDir::Asc);
        });
        if (!listed) {
            std::fprintf(stderr, "listing failed: %s\n", listed.error().message().c_str());
        }
        return listed.has_value();
    });
}

// The paths of a file, one a line.
std::vector<std::string> lines_of(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

int shelf_looks(const std::string& list_file, int repeat) {
    const auto paths = lines_of(list_file);
    return timed(repeat, [&] {
        for (const auto& p : paths) {
            if (auto item = state::probe_shelf_item(p); !item) {
                std::fprintf(stderr, "probe failed: %s\n", item.error().message.c_str());
                return false;
            }
        }
        return true;
    });
}

// Callers, each on a thread of its own, making quick bounded looks at `dir` at once, as many
// panes and transfers on one disk that answers do.
constexpr int callers = 8;
constexpr int looks_each = 1000;

int parallel_looks(const std::string& dir, int repeat) {
    return timed(repeat, [&] {
        std::vector<std::thread> threads;
        threads.reserve(callers);
        std::atomic<int> failed{0};
        for (int t = 0; t < callers; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < looks_each; ++i) {
                    auto got =
                        platform::within(dir, command::look_limit, [dir]() -> Result<int, FsError> {
                            if (!platform::file_info(dir, platform::Links::Follow)) {
                                return fail(FsError::io("no status"));
                            }
                            return 0;
                        });
                    if (!got) {
                        ++failed;
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        if (failed > 0) {
            std::fprintf(stderr, "%d looks failed\n", failed.load());
        }
        return failed == 0;
    });
}

// One copy of the file `src` into `dest_dir` through the command, or through the copy engine
// alone ("plain"), the copy removed between runs (inside the timing: both pay it alike).
int transfer(const std::string& src, const std::string& dest_dir, int repeat, bool plain) {
    const fs::path target = fs::path(dest_dir) / fs::path(src).filename();
    return timed(repeat, [&] {
        std::error_code ec;
        fs::remove(target, ec);
        if (plain) {
            auto r = fscore::copy_path(src, dest_dir, platform::Overwrite::Refuse);
            return r.has_value();
        }
        // As the dispatcher runs the command: its path work on a helper thread, within its
        // row's bound, the caller waiting only for the answer.
        auto answered = std::make_shared<std::promise<bool>>();
        auto got = answered->get_future();
        const bool started = platform::run_path_job(
            "fs_transfer", command::Bound::long_work,
            [answered, src, dest_dir] {
                auto r = fs_transfer::fs_transfer({src, dest_dir, {"copy"}, false});
                if (!r) {
                    std::fprintf(stderr, "transfer failed: %s\n", r.error().message.c_str());
                }
                answered->set_value(r.has_value());
            },
            [](const FsError& e) { std::fprintf(stderr, "transfer: %s\n", e.message().c_str()); },
            {});
        return started && got.get();
    });
}

int usage() {
    std::fprintf(stderr, "usage: looks_bench gen-links DIR N | list DIR REPEAT | shelf LIST "
                         "REPEAT | parallel DIR REPEAT | transfer SRC DEST_DIR REPEAT | copy SRC "
                         "DEST_DIR REPEAT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "gen-links") {
        return gen_links(args[1], corvane::bench::number_arg(args[2]));
    }
    if (args.size() == 3 && args[0] == "list") {
        return list(args[1], std::max(1, corvane::bench::number_arg(args[2])));
    }
    if (args.size() == 3 && args[0] == "shelf") {
        return shelf_looks(args[1], std::max(1, corvane::bench::number_arg(args[2])));
    }
    if (args.size() == 3 && args[0] == "parallel") {
        return parallel_looks(args[1], std::max(1, corvane::bench::number_arg(args[2])));
    }
    if (args.size() == 4 && (args[0] == "transfer" || args[0] == "copy")) {
        return transfer(args[1], args[2], std::max(1, corvane::bench::number_arg(args[3])),
                        args[0] == "copy");
    }
    return usage();
}
