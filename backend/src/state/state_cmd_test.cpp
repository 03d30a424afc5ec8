/*
 * Runs the commands against a fake app whose data folder is real, then compares three views of
 * each edit: the state answered, the state file and the activity log. Since each command opens its
 * own store, a value seen by a later call must have gone through the disk.
 */
#include "state/state_cmd.hpp"

#include "testing/fake_app.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::state {
namespace {

class StateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        folder = *app.folder(shell::Folder::AppData);
        // Without the folder at the start, no state or log carries over from another test, and the
        // first test can tell that store_for makes it.
        std::filesystem::remove_all(folder);
    }

    testing::FakeApp app;
    std::filesystem::path folder;
};

TEST_F(StateCommands, StoreLivesInThePrivateDataFolder) {
    const StateStore store = store_for(app);
    EXPECT_EQ(store.dir(), folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file-type bits; 0700 leaves access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Without a data folder the commands work in the current directory.
    struct NoFolders : testing::FakeApp {
        // An empty answer here sends store_for to its "." fallback.
        std::optional<std::filesystem::path> folder(shell::Folder) const override {
            return std::nullopt;
        }
    } bare;
    const testing::TempDir cwd;
    const auto before = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is switched only around the
    // command and put back before the temporary folder goes away.
    std::filesystem::current_path(cwd.path());
    ASSERT_TRUE(fav_add_cmd(bare, "/x").has_value());
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::exists(cwd / "state.json"));
}

TEST_F(StateCommands, EditsAnswerTheWholeStateAndLogThemselves) {
    auto fav = fav_add_cmd(app, "/home/ann/Work");
    ASSERT_TRUE(fav.has_value());
    ASSERT_EQ(fav->favorites.size(), 1u);
    EXPECT_EQ(fav->favorites[0].name, "Work");
    ASSERT_TRUE(fav_add_cmd(app, "/home/ann/Work/").has_value()); // same key: nothing saved

    auto ws = ws_save_cmd(app, "grid", {"/a", "", "/b", "/c"});
    ASSERT_TRUE(ws.has_value());
    EXPECT_EQ(ws->workspace.panes.size(), 4u);

    auto prefs =
        state_prefs_cmd(app, std::nullopt, std::nullopt, std::nullopt, "dark", std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(prefs.has_value());
    EXPECT_EQ(prefs->prefs.theme, "dark");
    // The favourite saved by an earlier command survives an edit that sets only the theme.
    EXPECT_EQ(prefs->favorites, fav->favorites);

    // The capital in "Kind" rejects the whole patch: the valid "light" and show-hidden values
    // beside it must not be saved either, which the log check below confirms through the current
    // preferences.
    auto bad = state_prefs_cmd(app, std::nullopt, std::nullopt, true, "light", std::nullopt,
                               std::nullopt, std::nullopt, "Kind", std::nullopt);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "group by must be one of [\"none\", \"kind\", \"date\", \"ext\"]");

    // Removing an unknown path succeeds and still leaves a log entry.
    auto removed = fav_remove_cmd(app, "/nowhere");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->favorites.size(), 1u);

    const AppState now = state_get_cmd(app);
    EXPECT_EQ(now, *removed);
    EXPECT_EQ(write_state(now), testing::read_file(folder / "state.json"));

    std::vector<std::string> log;
    for (const auto& v : state_log_cmd(app, std::nullopt)) {
        log.push_back(v.find("section")->as_string() + "/" + v.find("action")->as_string() + "/" +
                      v.find("detail")->as_string());
    }
    // Six edits give four entries: the duplicate favourite and the rejected preferences log
    // nothing. The double slash is the separator followed by the path's own leading slash.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "favorites/remove//nowhere", "prefs/set/" + write_prefs(now.prefs),
                       "workspace/save/grid", "favorites/add//home/ann/Work"}));
}

TEST_F(StateCommands, LogAnswersAtMostTheAskedNumber) {
    StateStore store = store_for(app);
    // 250 entries lie above the default of 200 and below the 1000 asked for last, so both limits
    // show; the newest detail is "249".
    for (int i = 0; i < 250; ++i) {
        store.append_log("t", "n", std::to_string(i));
    }
    EXPECT_EQ(state_log_cmd(app, json::Usize{0}).size(), 0u);
    const auto some = state_log_cmd(app, json::Usize{3});
    ASSERT_EQ(some.size(), 3u);
    EXPECT_EQ(some[0].find("detail")->as_string(), "249");
    EXPECT_EQ(state_log_cmd(app, std::nullopt).size(), default_log_max);
    EXPECT_EQ(state_log_cmd(app, json::Usize{1000}).size(), 250u);
}

TEST_F(StateCommands, CorruptFileAnswersDefaultsAndIsRecorded) {
    // SetUp removed the folder, so it must exist before the file is written; the inner block
    // closes the stream, flushing the text before the command reads it.
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "state.json") << R"({"prefs":null})"; }
    EXPECT_EQ(state_get_cmd(app), AppState{});
    const auto log = state_log_cmd(app, std::nullopt);
    // The single entry comes from the load in state_get_cmd; reading the log adds none.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].find("action")->as_string(), "corrupt-reset");
    // In {"prefs":null} the null fills columns 10 to 13, so the position reported is its last
    // letter.
    EXPECT_EQ(log[0].find("detail")->as_string(),
              "invalid type: null, expected struct ViewPrefs at line 1 column 13");
}

} // namespace
} // namespace corvane::state
