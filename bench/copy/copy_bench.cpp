// Drives the copy engine the way "fs_transfer" does, for bench/copy/run: generates the small
// files or times one copy. Prints plain numbers for the script to compare.
#include "../number_arg.hpp"
#include "fs/fs_transfer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// `n` files of 1 to 4 KiB in folders of 100, like a source tree.
int gen_small(const std::string& root, int n) {
    std::string content(4096, 'x');
    for (int i = 0; i < n; ++i) {
        const fs::path dir = fs::path(root) / ("dir" + std::to_string(i / 100));
        if (i % 100 == 0) {
            fs::create_directories(dir);
        }
        std::ofstream(dir / ("file-" + std::to_string(i) + ".txt"), std::ios::binary)
            .write(content.data(), 1024 + (i * 37) % 3072);
    }
    return 0;
}

// Median milliseconds of copying `src` into `dest_dir`, the copy removed and the disk
// flushed between runs (outside the timing).
int time_copy(const std::string& src, const std::string& dest_dir, int repeat) {
    const fs::path target = fs::path(dest_dir) / fs::path(src).filename();
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        std::error_code ec;
        fs::remove_all(target, ec);
        ::sync();
        const auto start = Clock::now();
        auto r = fscore::copy_path(src, dest_dir, platform::Overwrite::Refuse);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!r) {
            std::fprintf(stderr, "copy failed: %s\n", r.error().message().c_str());
            return 1;
        }
    }
    std::error_code ec;
    fs::remove_all(target, ec);
    std::sort(times.begin(), times.end());
    std::printf("%.3f\n", times[times.size() / 2]);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: copy_bench gen-small DIR N | copy SRC DEST_DIR REPEAT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "gen-small") {
        return gen_small(args[1], corvane::bench::number_arg(args[2]));
    }
    if (args.size() == 4 && args[0] == "copy") {
        return time_copy(args[1], args[2], std::max(1, corvane::bench::number_arg(args[3])));
    }
    return usage();
}
