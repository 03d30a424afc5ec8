// Load and save of a large state: 500 shelf items, 30 recents, 200 favourites, 100 folder views.
// Each save is a full rewrite with fsync, as the commands do it.
#include "state/state.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace corvane::state;

// Builds the same state on every call, so the benchmarks all work on equal data. Every third shelf
// item has its flag set, 167 of the 500, and the folder views are split evenly between "desc" and
// "asc".
AppState large_state() {
    AppState s;
    for (int i = 0; i < 500; ++i) {
        const std::string path =
            "/home/user/projects/corvane/assets/item-" + std::to_string(i) + ".png";
        s.shelf.push_back({path, display_name(path), i % 3 == 0, 1700000000000 + i});
    }
    for (int i = 0; i < 30; ++i) {
        const std::string path = "/home/user/documents/folder-" + std::to_string(i);
        s.recents.push_back({path, display_name(path), 1700000000000 + i});
    }
    for (int i = 0; i < 200; ++i) {
        const std::string path = "/srv/shared/team/favourite-" + std::to_string(i);
        s.favorites.push_back({path, display_name(path), 1700000000000 + i});
    }
    for (int i = 0; i < 100; ++i) {
        s.folder_views["/home/user/media/album-" + std::to_string(i)] =
            FolderView{"icons", "mtime", i % 2 == 0 ? "desc" : "asc", std::nullopt};
    }
    return s;
}

// Makes the folder on the first call and returns the same one afterwards, so the store benchmarks
// and the clean-up in main share it. Without a folder there is nothing to return, hence the abort.
std::filesystem::path bench_dir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

void BM_Write(benchmark::State& st) {
    const AppState s = large_state();
    for (auto _ : st) {
        benchmark::DoNotOptimize(write_state(s));
    }
    st.SetItemsProcessed(st.iterations());
    // Serialises once more after the loop, so measuring the size adds nothing to the timing.
    st.counters["bytes"] = static_cast<double>(write_state(s).size());
}

// The text is serialised up front; the loop times only reading it back.
void BM_Read(benchmark::State& st) {
    const std::string text = write_state(large_state());
    for (auto _ : st) {
        benchmark::DoNotOptimize(read_state(text));
    }
    st.SetItemsProcessed(st.iterations());
}

// Saves a large state first, so that load has a known file to read whatever ran before.
void BM_Load(benchmark::State& st) {
    StateStore store(bench_dir());
    (void)store.save(large_state(), "bench", "seed", "");
    for (auto _ : st) {
        benchmark::DoNotOptimize(store.load());
    }
    st.SetItemsProcessed(st.iterations());
}

// Loads once before the loop, then saves the same unchanged state each time. It does not seed the
// folder: it finds what an earlier benchmark left, or an empty folder when a filter runs it alone.
void BM_Save(benchmark::State& st) {
    StateStore store(bench_dir());
    const AppState s = large_state();
    (void)store.load();
    for (auto _ : st) {
        (void)store.save(s, "bench", "save", "");
    }
    st.SetItemsProcessed(st.iterations());
}

/// One whole command: load, change, save, log.
void BM_PushRecent(benchmark::State& st) {
    StateStore store(bench_dir());
    (void)store.save(large_state(), "bench", "seed", "");
    // Cycles through 40 paths: folder-0 to folder-29 are already among the seeded recents,
    // folder-30 to folder-39 are not, and the 41st push starts again at folder-0.
    int n = 0;
    for (auto _ : st) {
        (void)store.push_recent("/home/user/documents/folder-" + std::to_string(n++ % 40));
    }
    st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_Write);
BENCHMARK(BM_Read);
BENCHMARK(BM_Load);
// Wall time is used because waiting for fsync takes hardly any processor time and would otherwise
// be missing from the rates.
BENCHMARK(BM_Save)->UseRealTime();
BENCHMARK(BM_PushRecent)->UseRealTime();

} // namespace

// Written out in place of BENCHMARK_MAIN so that the shared folder can be removed after the last
// benchmark.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(bench_dir());
    return 0;
}
