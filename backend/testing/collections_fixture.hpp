#pragma once

// Shared fixture of the collection tests: a fake application whose data folder starts empty,
// the activity log as written, hand-made state files and saves that fail.

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "state/state.hpp"
#include "state/state_cmd.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::state::fixture {

/// One activity-log line.
struct Entry {
    std::string section;
    std::string action;
    std::string detail;
    bool operator==(const Entry&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Entry& e) {
        return os << e.section << "/" << e.action << "/" << e.detail;
    }
};

class CollectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = *app.folder(shell::Folder::AppData);
        std::filesystem::remove_all(folder);
        corvane::testing::clear_logged();
    }

    /// The activity log, oldest first.
    [[nodiscard]] std::vector<Entry> log() const {
        std::vector<Entry> out;
        std::ifstream in(folder / "state-log.ndjson");
        for (std::string line; std::getline(in, line);) {
            auto v = json::parse(line);
            EXPECT_TRUE(v.has_value()) << line;
            if (v.has_value()) {
                out.push_back({v->find("section")->as_string(), v->find("action")->as_string(),
                               v->find("detail")->as_string()});
            }
        }
        return out;
    }

    /// The state file's text; empty while there is none.
    [[nodiscard]] std::string file() const {
        return corvane::testing::read_file(folder / "state.json");
    }

    /// Writes `s` as the state file, as a user or an older version left it.
    void seed(const AppState& s) const {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "state.json") << write_state(s);
    }

    /// Makes every later save fail: a folder stands where the new file is written.
    void break_saves() const { std::filesystem::create_directories(folder / "state.json.tmp"); }

    [[nodiscard]] AppState saved() { return store_for(app).load(); }

    /// A path in `files`, the folder of real files a test may fill.
    [[nodiscard]] std::string at(const std::string& rel) const { return (files / rel).string(); }

    [[nodiscard]] static std::vector<std::string> logged() { return corvane::testing::logged(); }

    corvane::testing::FakeApp app;
    std::filesystem::path folder;
    corvane::testing::TempDir files;
};

/// Reads a command's argument record from JSON text as the dispatcher hands it over.
template <class T> Result<T, std::string> read_arg(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    if (!v.has_value()) {
        return fail(v.error().text());
    }
    auto r = json::read<T>(*v);
    if (!r.has_value()) {
        return fail(r.error().text());
    }
    return std::move(*r);
}

} // namespace corvane::state::fixture
