// Reading and writing a state-like document of about 1 MB: the DOM parser, typed reading
// (parse + records), the DOM writer and typed writing.
//
//   json_bench [benchmark flags]      run the benchmarks
//   json_bench --write-sample PATH    write the document the benchmarks use
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace bench {

using namespace corvane;

// `at` needs 64 bits: the sample's values start at 1718000000000, far above the 32-bit range.
struct Item {
    std::string path;
    std::string name;
    std::int64_t at = 0;
    bool is_dir = false;
};
// The tag type selects the overload, so each struct has its own. The string is the key in the
// document and may differ from the member, as "isDir" does from is_dir. Reading and writing both
// go through this description.
inline auto json_record(json::tag<Item>) {
    return json::record<Item>("Item", json::field("path", &Item::path),
                              json::field("name", &Item::name), json::field("at", &Item::at),
                              json::field("isDir", &Item::is_dir));
}

// Optional members let the sample hold records with some values unset.
struct View {
    std::optional<std::string> view_mode;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;
    std::optional<std::string> group_by;
};
inline auto json_record(json::tag<View>) {
    return json::record<View>(
        "View", json::field("viewMode", &View::view_mode), json::field("sortBy", &View::sort_by),
        json::field("sortDir", &View::sort_dir), json::field("groupBy", &View::group_by));
}

struct Group {
    std::string id;
    std::string name;
    std::vector<Item> items;
};
inline auto json_record(json::tag<Group>) {
    return json::record<Group>("Group", json::field("id", &Group::id),
                               json::field("name", &Group::name),
                               json::field("items", &Group::items));
}

// Nests the other records in lists and maps, so one typed read or write covers them all.
struct State {
    std::vector<Item> favorites;
    std::vector<Item> recents;
    std::vector<Item> shelf;
    std::vector<Group> side_groups;
    std::map<std::string, View> folder_views;
    std::map<std::string, std::string> shortcuts;
};
inline auto json_record(json::tag<State>) {
    return json::record<State>("State", json::field("favorites", &State::favorites),
                               json::field("recents", &State::recents),
                               json::field("shelf", &State::shelf),
                               json::field("sideGroups", &State::side_groups),
                               json::field("folderViews", &State::folder_views),
                               json::field("shortcuts", &State::shortcuts));
}

// Depends on nothing but loop indexes, so each call gives an equal State. write_typed needs this:
// it writes its own State but counts bytes by sample().
State make_state() {
    State s;
    // The test for 7 comes first: 35 gives "资料", 5 gives the quoted Café and 1 gives "projects".
    // This mixes multi-byte text, quotes that must be escaped and plain ASCII.
    const auto item = [](int i) {
        const std::string dir = i % 7 == 0 ? "资料" : (i % 5 == 0 ? "Café \"q\"" : "projects");
        return Item{"/home/user/" + dir + "/folder-" + std::to_string(i),
                    "folder-" + std::to_string(i), 1718000000000 + i * 977, i % 3 == 0};
    };
    for (int i = 0; i < 2300; ++i) {
        s.favorites.push_back(item(i));
        // The offset keeps shelf paths apart from those of the favorites.
        s.shelf.push_back(item(i + 100000));
    }
    for (int i = 0; i < 30; ++i) {
        s.recents.push_back(item(i + 5000));
    }
    for (int g = 0; g < 40; ++g) {
        // The tab in the name is a control character, which JSON must escape.
        Group group{"sg-" + std::to_string(g), "Group\t" + std::to_string(g), {}};
        for (int i = 0; i < 40; ++i) {
            group.items.push_back(item(g * 100 + i));
        }
        s.side_groups.push_back(std::move(group));
    }
    for (int i = 0; i < 3800; ++i) {
        // Even entries have a sort key and odd ones none; `group_by` is unset throughout.
        s.folder_views["/home/user/projects/folder-" + std::to_string(i)] = View{
            std::string("details"), i % 2 == 0 ? std::optional<std::string>("size") : std::nullopt,
            std::string("desc"), std::nullopt};
    }
    s.shortcuts = {{"copy", "Ctrl+C"}, {"paste", "Ctrl+V"}, {"rename", "F2"}};
    return s;
}

// Built once, on the first call, and alive until the program ends, so the references the
// benchmarks hold stay valid. --write-sample writes these same bytes.
const std::string& sample() {
    static const std::string text = json::write_text(make_state());
    return text;
}

void parse_dom(benchmark::State& st) {
    // Fetched before the loop, so building the sample is not timed.
    const std::string& text = sample();
    for (auto _ : st) {
        auto v = json::parse(text);
        // Without this the compiler could drop the parse, as its result is not used.
        benchmark::DoNotOptimize(v);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK(parse_dom)->Unit(benchmark::kMillisecond);

// Compared with parse_dom, this shows what filling the records adds to parsing.
void read_typed(benchmark::State& st) {
    const std::string& text = sample();
    for (auto _ : st) {
        auto s = json::read_text<State>(text);
        benchmark::DoNotOptimize(s);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK(read_typed)->Unit(benchmark::kMillisecond);

void write_dom(benchmark::State& st) {
    // Parsed once outside the loop, so the timing covers writing alone.
    const auto v = json::parse(sample());
    for (auto _ : st) {
        auto out = json::to_string(*v);
        benchmark::DoNotOptimize(out);
    }
    // Counted by the sample's length, as in the other benchmarks, so the four rates can be
    // compared.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * sample().size()));
}
BENCHMARK(write_dom)->Unit(benchmark::kMillisecond);

void write_typed(benchmark::State& st) {
    // Built outside the loop; its many strings would otherwise count as writing time.
    const State s = make_state();
    for (auto _ : st) {
        auto out = json::write_text(s);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * sample().size()));
}
BENCHMARK(write_typed)->Unit(benchmark::kMillisecond);

} // namespace bench

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments, and returns without running a
    // benchmark.
    if (argc == 3 && std::strcmp(argv[1], "--write-sample") == 0) {
        std::ofstream(argv[2], std::ios::binary) << bench::sample();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
