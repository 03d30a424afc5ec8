// Cost of one log call on the calling thread: filtering, formatting and queueing. The writer
// thread drains to a real file behind it; lines beyond the queue's room are dropped, as in use.
#include "app/logging.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace corvane;

struct BenchDir {
    fs::path path;
    BenchDir() {
        std::string tmpl = (fs::temp_directory_path() / "corvane-bench-log-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::abort();
        }
        path = tmpl;
    }
    ~BenchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Times `log_one(writer)` against a writer on a fresh folder.
template <class LogOne> void run_against_writer(benchmark::State& state, LogOne log_one) {
    BenchDir dir;
    auto writer = logging::Writer::open(dir.path);
    if (!writer) {
        state.SkipWithError(writer.error().c_str());
        return;
    }
    for (auto _ : state) {
        log_one(**writer);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LogWarnWithFields(benchmark::State& state) {
    run_against_writer(state, [](log::Sink& sink) {
        log::event_to(sink, log::Level::Warn, "corvane::commands", "fs command error",
                      {log::text("code", "notFound"),
                       log::display("e", "path not found: /home/user/Documents/report.txt")});
    });
}
BENCHMARK(BM_LogWarnWithFields);

void BM_LogFilteredOut(benchmark::State& state) {
    run_against_writer(state, [](log::Sink& sink) {
        log::event_to(sink, log::Level::Debug, "corvane::watcher", "event", {log::display("n", 1)});
    });
}
BENCHMARK(BM_LogFilteredOut);

} // namespace

BENCHMARK_MAIN();
