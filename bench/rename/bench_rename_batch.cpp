// Batch rename over 10,000 files with one regular-expression rule: the plan alone (as the
// preview computes it on every change of the dialog) and the whole two-stage apply on disk.
// The per_item counter is the time per file.

#include "fs/rename_batch.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace corvane::rename_batch;

constexpr std::size_t file_count = 10000;

std::string photo_name(std::size_t i) {
    return "photo_" + std::to_string(i) + ".jpg";
}

// Joins the folder and each name into a full path, keeping the order of the names. The names are
// copied, since callers go on using their list.
std::vector<BatchItem> items_from(const std::string& dir, const std::vector<std::string>& names) {
    std::vector<BatchItem> items;
    items.reserve(names.size());
    for (const auto& n : names) {
        std::string path = dir;
        path += '/';
        path += n;
        items.push_back({std::move(path), n, false});
    }
    return items;
}

std::vector<RenameRule> regex_rule(std::string find, std::string replacement) {
    ReplaceRule rule;
    rule.find = std::move(find);
    rule.replacement = std::move(replacement);
    rule.regex = true;
    return {rule};
}

// Call it after the timing loop, when the iteration count is final. The rate counter divides files
// by time and kInvert turns that over: 20 ms an iteration over 10,000 files gives 2 µs per file.
void set_per_item(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * file_count));
    state.counters["per_item"] = benchmark::Counter(static_cast<double>(file_count),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// Names, items and rule are built once outside the loop, so only planning is timed. The /photos
// paths are just text here; this benchmark creates no files.
void BM_Plan(benchmark::State& state) {
    std::vector<std::string> names;
    names.reserve(file_count);
    for (std::size_t i = 0; i < file_count; ++i) {
        names.push_back(photo_name(i));
    }
    const auto items = items_from("/photos", names);
    // The pattern is anchored and leaves out ".jpg", so it has to match the name without its
    // extension: photo_42 becomes img_42_x. The braces keep the group number apart from the "_x"
    // after it.
    const auto rules = regex_rule("^photo_(\\d+)$", "img_${1}_x");
    for (auto _ : state) {
        auto plan = plan_items(items, rules, names);
        benchmark::DoNotOptimize(plan);
    }
    set_per_item(state);
}
BENCHMARK(BM_Plan)->Unit(benchmark::kMillisecond);

// Renames the folder's files forth and back, one apply per iteration.
void BM_Apply(benchmark::State& state) {
    const char* root = std::getenv("CORVANE_BENCH_DIR");
    std::string tmpl = std::string(root ? root : "/tmp") + "/corvane-bench-rename-XXXXXX";
    // mkdtemp fills in the X's in place, so the folder's real name can be read from tmpl only
    // after this call.
    if (mkdtemp(tmpl.data()) == nullptr) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const std::filesystem::path dir = tmpl;
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (std::size_t i = 0; i < file_count; ++i) {
        before.push_back(photo_name(i));
        // Must spell exactly what forth_rules produces, because the way back looks for its files
        // under these names.
        after.push_back("img_" + std::to_string(i) + "_x.jpg");
        std::ofstream(dir / before.back()) << i;
    }
    const auto forth = items_from(dir.string(), before);
    const auto back = items_from(dir.string(), after);
    const auto forth_rules = regex_rule("^photo_(\\d+)$", "img_${1}_x");
    const auto back_rules = regex_rule("^img_(\\d+)_x$", "photo_$1");
    // Tells which set of names is on disk: false for photo_N.jpg, true for img_N_x.jpg. It flips
    // only after an apply without failures, so iterations 0, 2 and 4 go forth and 1, 3 and 5 go
    // back.
    bool there = false;
    for (auto _ : state) {
        auto report = there ? apply_batch(dir.string(), back, back_rules)
                            : apply_batch(dir.string(), forth, forth_rules);
        if (!report || report->failed != 0) {
            state.SkipWithError("apply failed");
            // Leaves the loop rather than the function, so the temporary folder is still removed
            // below.
            break;
        }
        there = !there;
    }
    set_per_item(state);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
// The fixed count gives three applies each way and ends with the files under their first names.
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

BENCHMARK_MAIN();
