// Drives the file core the way the page does, for bench/fs/run: times one operation or
// generates the trees it runs on. Prints plain numbers for the script to compare.
#include "../number_arg.hpp"
#include "core/runtime.hpp"
#include "fs/fscore.hpp"
#include "fs/search.hpp"
#include "fs/watcher.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes a copy, so the caller's order stays. An even count gives the upper middle value: of 1, 2,
// 3, 4 it returns 3. There must be at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Makes an empty file, or leaves the content of an existing one alone, as O_TRUNC is not set. A
// failed open is passed over silently.
void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
}

// A flat folder of `n` files with a little content each.
int gen_flat(const std::string& dir, int n) {
    ::mkdir(dir.c_str(), 0755);
    for (int i = 0; i < n; ++i) {
        touch(dir + "/file-" + std::to_string(i) + ".txt");
    }
    return 0;
}

// A tree of `n` entries: folders of 100 entries, ten folders per level, a few "needle" names.
int gen_tree(const std::string& root, int n) {
    ::mkdir(root.c_str(), 0755);
    // Counts folders and files alike, but not the root.
    int made = 0;
    std::vector<std::string> dirs{root};
    // `dirs` is a breadth-first queue. With n = 250 the root takes entries 0 to 99, its first
    // folder 100 to 199, and its second the last 50. Each full folder queues ten more, so `d` does
    // not run past the end.
    for (std::size_t d = 0; made < n; ++d) {
        // A copy, because push_back below may move the strings of `dirs`.
        const std::string dir = dirs[d];
        for (int i = 0; i < 10 && made < n; ++i, ++made) {
            const std::string sub = dir + "/dir" + std::to_string(i);
            ::mkdir(sub.c_str(), 0755);
            dirs.push_back(sub);
        }
        for (int i = 0; i < 90 && made < n; ++i, ++made) {
            // Entry 17 of a folder's hundred falls in the file part, so a needle is always a file.
            // A tree of 200000 entries holds five: 17, 40017, 80017, 120017 and 160017.
            const bool needle = made % 40000 == 17;
            touch(dir + "/" + (needle ? "Needle-" : "file-") + std::to_string(made) + ".dat");
        }
    }
    return 0;
}

// A tree shaped like a source checkout: `folders` folders below the root, a varying number to
// a parent, and `files` files spread over all of them, a few named "Needle".
int gen_source_tree(const std::string& root, int files, int folders) {
    ::mkdir(root.c_str(), 0755);
    // Child counts by position in the queue. Eight folders in a row get 11 children together, so
    // the queue grows faster than it is used up and the loop reaches `folders`.
    static constexpr int fan[] = {3, 0, 1, 2, 0, 4, 1, 0};
    static constexpr const char* ext[] = {".cpp", ".hpp", ".txt", ".json", ".md"};
    std::vector<std::string> dirs{root};
    int made = 0;
    for (std::size_t d = 0; d < dirs.size() && made < folders; ++d) {
        const int children = d == 0 ? 10 : fan[d % std::size(fan)];
        for (int k = 0; k < children && made < folders; ++k, ++made) {
            // Numbered across the whole tree, so a folder name occurs once, whatever its parent.
            const std::string sub = dirs[d] + "/pkg" + std::to_string(made);
            ::mkdir(sub.c_str(), 0755);
            dirs.push_back(sub);
        }
    }
    for (int i = 0; i < files; ++i) {
        // Files are dealt out in turn, the root included. 185384 files over 14616 folders and the
        // root give 12 or 13 to each.
        const std::string& dir = dirs[static_cast<std::size_t>(i) % dirs.size()];
        const bool needle = i % 40000 == 17;
        touch(dir + "/" + (needle ? "Needle-" : "src-") + std::to_string(i) +
              ext[static_cast<std::size_t>(i) % std::size(ext)]);
    }
    return 0;
}

// Prints the median time and the entry count of the last run. One failed run ends the benchmark
// without a result.
int bench_list(const std::string& dir, int repeat) {
    std::vector<double> times;
    std::size_t count = 0;
    for (int i = 0; i < repeat; ++i) {
        const auto t = Clock::now();
        auto r = fscore::list_dir(dir, fscore::Hidden::Show, fscore::SortKey::Name,
                                  fscore::SortDir::Asc);
        // The clock is read before the result is checked or freed, so neither counts.
        times.push_back(ms_since(t));
        if (!r) {
            std::fprintf(stderr, "list failed: %s\n", r.error().message().c_str());
            return 1;
        }
        count = r->entries.size();
    }
    std::printf("%.3f %zu\n", median(times), count);
    return 0;
}

// A negative `helpers` leaves the helper count that Bounds starts with; zero or more replaces it.
// The hits and scanned entries printed are those of the last run.
int bench_search(const std::string& dir, const std::string& query, int repeat, int helpers) {
    // The program starts its runtime at launch; the search borrows a thread of its blocking
    // pool, so the pool is made to be up before the clock starts.
    {
        runtime::HelperJobs warm(runtime::global(), 1);
        std::promise<void> ran;
        auto done = ran.get_future();
        (void)warm.add([&ran] { ran.set_value(); });
        done.wait_for(std::chrono::seconds(2));
    }
    std::vector<double> times;
    std::size_t hits = 0;
    std::uint64_t scanned = 0;
    for (int i = 0; i < repeat; ++i) {
        const auto t = Clock::now();
        // Built anew inside the timed part, so no run inherits the bounds of the one before.
        fscore::Bounds bounds{search::search_entry_cap};
        if (helpers >= 0) {
            bounds.helpers = static_cast<std::size_t>(helpers);
        }
        auto r = search::search_dir(dir, query, 500, fscore::Hidden::Show, bounds);
        times.push_back(ms_since(t));
        if (!r) {
            std::fprintf(stderr, "search failed: %s\n", r.error().message().c_str());
            return 1;
        }
        hits = r->hits.size();
        scanned = r->scanned;
    }
    std::printf("%.3f %zu %llu\n", median(times), hits, static_cast<unsigned long long>(scanned));
    return 0;
}

// The least of an application that the watcher needs: it notes when each event came and holds
// managed objects by type. Events can come from the watcher's thread while the main thread reads
// them, so one mutex guards both containers.
class BenchApp final : public shell::App {
public:
    std::optional<std::filesystem::path> folder(shell::Folder) const override { return {}; }
    // The event's name and payload are dropped. The time is taken under the lock, which keeps
    // `m_times` in rising order.
    void emit(std::string_view, std::string) override {
        std::lock_guard lock(m_mutex);
        m_times.push_back(Clock::now());
        m_cv.notify_all();
    }
    // There is no loop here, so the job runs at once on the caller's thread.
    bool post_to_loop(std::function<void()> job) override {
        job();
        return true;
    }
    void exit(int) override {}

    // `n` is the total since the start, not the number of new events. Events already recorded
    // satisfy it at once; false means the limit passed first.
    bool wait_events(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_times.size() >= n; });
    }
    // Returns a copy, so callers can index it without the lock while more events arrive.
    std::vector<Clock::time_point> times() {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

protected:
    // The first object of a type stays; a second one is refused with false.
    bool register_object(std::type_index t, std::shared_ptr<void> o) override {
        std::lock_guard lock(m_mutex);
        return m_objects.emplace(t, std::move(o)).second;
    }
    std::shared_ptr<void> find_object(std::type_index t) const override {
        std::lock_guard lock(m_mutex);
        auto it = m_objects.find(t);
        return it == m_objects.end() ? nullptr : it->second;
    }

private:
    // Mutable because find_object is const and still has to lock.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::type_index, std::shared_ptr<void>> m_objects;
    std::vector<Clock::time_point> m_times;
};

// Latency from one new file to its event, then how many events a burst of `burst` files gives.
int bench_watch(const std::string& dir, int burst) {
    ::mkdir(dir.c_str(), 0755);
    BenchApp app;
    auto state = std::make_shared<watcher::WatchState>();
    app.manage<watcher::WatchState>(state);
    // All that the loop's thread uses is declared before it. Locals are destroyed in reverse
    // order, so on every return the jthread is stopped and joined while these still exist.
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t applied = 0;
    watcher::LoopOptions options;
    options.on_applied = [&](std::uint64_t g) {
        std::lock_guard lock(m);
        applied = g;
        cv.notify_all();
    };
    std::jthread loop(
        [&](std::stop_token stop) { watcher::watch_loop(app, std::move(stop), options); });
    watcher::set_watch_targets(*state, {dir});
    {
        // A file made before the watch is in place might give no event, so the first measurement
        // waits for the loop to report its targets applied, for five seconds at most.
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return applied >= 1; });
    }

    std::vector<double> latencies;
    for (int i = 0; i < 5; ++i) {
        // The count so far is also the index of the next event: with three recorded, the code
        // waits for a fourth and reads times()[3].
        const auto before = app.times().size();
        // Taken before the file is made, so the latency includes creating it.
        const auto t = Clock::now();
        touch(dir + "/single-" + std::to_string(i));
        if (!app.wait_events(before + 1, std::chrono::seconds(5))) {
            std::fprintf(stderr, "no event\n");
            return 1;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(app.times()[before] - t).count());
        // Lets late events of this file arrive before the next round counts, or they would pass
        // for the next file's event.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto before = app.times().size();
    for (int i = 0; i < burst; ++i) {
        touch(dir + "/burst-" + std::to_string(i));
    }
    // Waits for the first event of the burst, then one more second for the rest. The result is not
    // checked: a burst without events prints 0.
    app.wait_events(before + 1, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::printf("%.3f %zu\n", median(latencies), app.times().size() - before);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // `i` counts from the mode word, which is args[0]; the fallback applies when the argument was
    // left out.
    const auto num = [&](std::size_t i, int fallback) {
        return args.size() > i ? corvane::bench::number_arg(args[i]) : fallback;
    };
    if (args.size() >= 2 && args[0] == "gen-flat") {
        return gen_flat(args[1], num(2, 20000));
    }
    if (args.size() >= 2 && args[0] == "gen-tree") {
        return gen_tree(args[1], num(2, 200000));
    }
    if (args.size() >= 4 && args[0] == "gen-source-tree") {
        return gen_source_tree(args[1], num(2, 185384), num(3, 14616));
    }
    if (args.size() >= 2 && args[0] == "list") {
        return bench_list(args[1], num(2, 5));
    }
    if (args.size() >= 3 && args[0] == "search") {
        // With no fifth argument, -1 tells bench_search to leave the helper count alone.
        return bench_search(args[1], args[2], num(3, 3), num(4, -1));
    }
    if (args.size() >= 2 && args[0] == "watch") {
        return bench_watch(args[1], num(2, 1000));
    }
    std::fprintf(stderr, "usage: fs_bench gen-flat DIR [N] | gen-tree DIR [N] | gen-source-tree "
                         "DIR FILES FOLDERS |\n"
                         "       list DIR [REPEAT] |\n"
                         "       search DIR QUERY [REPEAT [HELPERS]] | watch DIR [BURST]\n");
    // 2 means a wrong call, while a failed measurement returns 1.
    return 2;
}
