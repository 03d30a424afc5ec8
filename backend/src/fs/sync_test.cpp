/*
 * Tests the sync commands from argument reading to their recorded outcome. JSON becomes a
 * `SyncArgs`, `validate_args` checks direction and paths, and `sync_preview_cmd` or
 * `sync_apply_cmd` then runs on two temporary folders. The tests compare three results: the
 * returned value or error, the captured log lines and the activity-log entries added through the
 * fake app. Log capture builds up across calls, so a test clears it before the steps whose lines
 * it compares in full.
 */
#include "fs/sync.hpp"

#include "core/json/parse.hpp"
#include "state/state_cmd.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unnamed_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvane::sync {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// GoogleTest builds a new fixture for each `TEST_F`, so the activity-log baseline is counted again
// before each test body runs.
struct SyncCommands : ::testing::Test {
    TempDir left;
    TempDir right;
    testing::FakeApp app;

    SyncArgs args(std::string direction, bool delete_extras) const {
        return {left.path().string(), right.path().string(), std::move(direction), delete_extras};
    }

    // The activity-log entries written since the test began, newest first.
    std::vector<json::Value> new_log_entries() {
        // Entries come newest first, so shrinking the vector cuts the old ones off its tail: with
        // 3 entries at the start and 5 now, the first 2 remain. This needs a log that does not
        // shrink during the test and stays below the read limit, as the subtraction is unsigned.
        auto all = state::store_for(app).read_log(100000);
        all.resize(all.size() - m_log_before);
        return all;
    }

private:
    // Must stay declared after `app`: members are initialised in declaration order, and this
    // initialiser reads the app's store.
    std::size_t m_log_before = state::store_for(app).read_log(100000).size();
};

TEST(SyncArgsJson, ReadsTheRecordAndRefusesWithTheReadersMessages) {
    // The unknown key `other` is ignored and key order is free. The array form below has no names,
    // so its values go by position: left, right, direction, deleteExtras.
    auto read = json::read_text<SyncArgs>(R"({"right":"/r","left":"/l","direction":"ltr",)"
                                          R"("deleteExtras":true,"other":1})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->left, "/l");
    EXPECT_TRUE(read->delete_extras);
    EXPECT_TRUE(json::read_text<SyncArgs>(R"(["/l","/r","both",false])").has_value());

    // An array of the wrong length gets one of two messages: 3 elements are reported against the
    // struct, 5 as too many for the array.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"left":"/l","right":"/r","direction":"ltr"})", "missing field `deleteExtras`"},
        {R"({"left":"/l","left":"/l","right":"/r","direction":"ltr","deleteExtras":true})",
         "duplicate field `left`"},
        {R"({"left":"/l","right":"/r","direction":"ltr","deleteExtras":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"(["/l","/r","ltr"])", "invalid length 3, expected struct SyncArgs with 4 elements"},
        {R"(["/l","/r","ltr",true,1])", "invalid length 5, expected fewer elements in array"},
        {R"("ltr")", "invalid type: string \"ltr\", expected struct SyncArgs"},
    };
    // As the dispatcher reads its arguments: from the parsed value.
    for (const auto& [text, message] : refused) {
        // The parse result is dereferenced unchecked, so each text above must be valid JSON, wrong
        // only in shape. The repeated `left` must also survive parsing for the reader to refuse
        // it.
        auto r = json::read<SyncArgs>(*json::parse(text));
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
}

TEST_F(SyncCommands, ArgumentChecksComeFirstAndAreNotLogged) {
    // Whitespace around the direction is trimmed before matching, but case counts: `LTR` is
    // refused below.
    EXPECT_EQ(validate_args(args(" ltr\t", false)), sync_dir::SyncDirection::Ltr);
    EXPECT_EQ(validate_args(args("both", true)), sync_dir::SyncDirection::Both);

    struct Case {
        SyncArgs args;
        CmdError error;
    };
    // A refused direction is quoted as given, so " up " leaves two spaces after "got:", while a
    // refused path is quoted trimmed.
    const Case cases[] = {
        {args("LTR", false), {"badDirection", "direction must be ltr|rtl|both, got: LTR"}},
        {args(" up ", false), {"badDirection", "direction must be ltr|rtl|both, got:  up "}},
        // The left is refused before the right is looked at.
        {{" sftp://nas/a ", "webdav://x/b", "rtl", false},
         {"unsupported", "remote path not supported in sync (v1): sftp://nas/a"}},
        {{left.path().string(), "ftps://h/b", "rtl", false},
         {"unsupported", "remote path not supported in sync (v1): ftps://h/b"}},
    };
    testing::clear_logged();
    for (const auto& c : cases) {
        auto preview = sync_preview_cmd(c.args);
        ASSERT_FALSE(preview.has_value()) << c.args.direction.text;
        EXPECT_EQ(preview.error(), c.error);
        auto apply = sync_apply_cmd(app, c.args);
        ASSERT_FALSE(apply.has_value());
        EXPECT_EQ(apply.error(), c.error);
    }
    // Refused arguments return their error without a warning line, unlike the planner's error
    // below.
    EXPECT_TRUE(testing::logged().empty());

    // Empty folders pass the check and are refused by the planner, with one warning line.
    auto empty = sync_preview_cmd({" ", "", "ltr", false});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), (CmdError{"invalidPath", "empty sync path"}));
    EXPECT_EQ(testing::logged(),
              std::vector<std::string>{
                  R"(WARN corvane::sync: sync command error code="invalidPath" empty sync path)"});
    EXPECT_TRUE(new_log_entries().empty());
}

TEST_F(SyncCommands, PreviewChangesNothingAndApplyPlansAgainAndRecordsTheOutcome) {
    left.write("a.txt", "a");
    left.write("gone.txt", "g");
    right.write("extra.txt", "e");
    auto preview = sync_preview_cmd(args("ltr", true));
    ASSERT_TRUE(preview.has_value()) << preview.error().message;
    // The two copies are a.txt and gone.txt; the one deletion is extra.txt, counted because extras
    // are to be deleted.
    EXPECT_EQ(preview->copy_ltr, 2U);
    EXPECT_EQ(preview->delete_r, 1U);
    EXPECT_TRUE(fs::exists(right / "extra.txt"));
    EXPECT_FALSE(fs::exists(right / "a.txt"));

    // Removed after the preview: the apply's own scan no longer sees it.
    fs::remove(left / "gone.txt");
    testing::clear_logged();
    auto report = sync_apply_cmd(app, args("ltr", true));
    ASSERT_TRUE(report.has_value()) << report.error().message;
    // The two operations are copying a.txt and deleting extra.txt. Replaying the preview's plan
    // would have meant three, with gone.txt among them.
    EXPECT_EQ(json::write_text(*report), R"({"done":2,"failed":0,"errors":[]})");
    EXPECT_EQ(testing::read_file(right / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(right / "gone.txt"));
    EXPECT_FALSE(fs::exists(right / "extra.txt"));
    EXPECT_EQ(testing::logged(),
              std::vector<std::string>{"INFO corvane::sync_dir: sync apply finished left=\"" +
                                       left.path().string() + "\" right=\"" +
                                       right.path().string() + "\" done=2 failed=0"});

    // Once in step, an apply does nothing and still records itself.
    auto again = sync_apply_cmd(app, args("both", false));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->done, 0U);

    const auto entries = new_log_entries();
    ASSERT_EQ(entries.size(), 2U);
    // The arrow is the same for each direction: the second apply ran with "both" and its detail
    // still reads left -> right.
    const std::string pair = left.path().string() + " -> " + right.path().string();
    // Index 0 is the second apply, because the newest entry comes first.
    EXPECT_EQ(entries[0].find("detail")->as_string(), pair + ": done=0 failed=0");
    EXPECT_EQ(entries[1].find("section")->as_string(), "sync");
    EXPECT_EQ(entries[1].find("action")->as_string(), "apply");
    EXPECT_EQ(entries[1].find("detail")->as_string(), pair + ": done=2 failed=0");
}

// The apply's copy writes through a temporary file of its own: a user's file named like one is
// never taken for it, with unnamed temporary files or without them.
TEST_F(SyncCommands, AUsersFileNamedLikeATemporaryOneIsKept) {
    left.write("report.txt", "the report");
    right.write("report.txt.cv-partial", "the user's own");
    for (const bool unnamed : {true, false}) {
        testing::allow_unnamed_files(unnamed);
        // Gives the second pass something to copy again; on the first pass the file does not exist
        // and `remove` just returns false.
        fs::remove(right / "report.txt");
        auto preview = sync_preview_cmd(args("ltr", false));
        ASSERT_TRUE(preview.has_value()) << preview.error().message;
        EXPECT_EQ(preview->copy_ltr, 1U);
        auto report = sync_apply_cmd(app, args("ltr", false));
        // Restored before the assertions below, since a failing `ASSERT` leaves the test body at
        // once and would skip it.
        testing::allow_unnamed_files(true);
        ASSERT_TRUE(report.has_value()) << report.error().message;
        EXPECT_EQ(json::write_text(*report), R"({"done":1,"failed":0,"errors":[]})");
        EXPECT_EQ(testing::read_file(right / "report.txt"), "the report");
        EXPECT_EQ(testing::read_file(right / "report.txt.cv-partial"), "the user's own");
        // Two entries are the copied report and the user's file; a leftover temporary file would
        // make three.
        EXPECT_EQ(std::distance(fs::directory_iterator(right.path()), fs::directory_iterator()), 2);
    }
}

TEST_F(SyncCommands, AFailedApplyIsLoggedOnceAndLeavesNoActivityEntry) {
    testing::clear_logged();
    // The trailing "." makes the two path strings differ while naming one folder, so a plain text
    // comparison would not catch the overlap.
    auto overlap = sync_apply_cmd(app, {left.path().string(), (left / ".").string(), "ltr", true});
    ASSERT_FALSE(overlap.has_value());
    EXPECT_EQ(overlap.error().code, "sameDir");
    EXPECT_EQ(testing::logged(),
              std::vector<std::string>{"WARN corvane::sync: sync command error code=\"sameDir\" "
                                       "left and right are the same directory"});
    EXPECT_TRUE(new_log_entries().empty());
}

} // namespace
} // namespace corvane::sync
