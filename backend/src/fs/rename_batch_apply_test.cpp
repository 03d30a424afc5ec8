/*
 * Runs the apply command on a real temporary folder with a fake app, then compares the answer, the
 * files on disk and the activity log. One case has a single item fail while the others go through;
 * the other has the whole plan refused. The fixture tells new log entries from old ones by a count
 * taken before the test body runs.
 */
#include "fs/rename_batch_apply.hpp"

#include "state/state_cmd.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvane::rename_batch_apply {
namespace {

using rename_batch::InsertRule;
using rename_batch::RenameBatchApplyArgs;

struct RenameBatchApply : ::testing::Test {
    testing::TempDir dir;
    testing::FakeApp app;

    // The activity-log entries written since the test began, newest first.
    std::vector<json::Value> new_log_entries() {
        auto all = state::store_for(app).read_log(100000);
        // Entries come newest first, so cutting the old count off the tail leaves the new ones.
        all.resize(all.size() - m_log_before);
        return all;
    }

private:
    // Must stay declared after `app`: members initialize in declaration order, and this reads the
    // app's log.
    std::size_t m_log_before = state::store_for(app).read_log(100000).size();
};

TEST_F(RenameBatchApply, RenamesAndRecordsTheOutcomeWithTheFolderAsSent) {
    dir.write("a", "a");
    dir.write("c", "c");
    // The spaces and the trailing slash must not stop the renames, yet must reappear unchanged in
    // the log detail.
    const std::string sent = " " + dir.path().string() + "/ ";
    // "b" is listed but never written to disk, so its move fails with "notFound" while "a" and "c"
    // succeed.
    const RenameBatchApplyArgs args{
        sent, {{"/a", "a", false}, {"/b", "b", false}, {"/c", "c", false}}, {InsertRule{{}, "x"}}};
    auto answer = rename_batch_apply(app, args);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->report.done, 2U);
    EXPECT_EQ(answer->report.failed, 1U);
    EXPECT_EQ(json::write_text(answer->report.errors),
              R"([{"from":"b","code":"notFound","message":"path not found"}])");
    EXPECT_EQ(testing::read_file(dir / "xa"), "a");

    const auto entries = new_log_entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].find("section")->as_string(), "files");
    EXPECT_EQ(entries[0].find("action")->as_string(), "renameBatch");
    EXPECT_EQ(entries[0].find("detail")->as_string(), "2 ok / 1 failed in " + sent);
}

TEST_F(RenameBatchApply, ARefusedPlanChangesNothingAndRecordsNothing) {
    dir.write("a", "a");
    // The prefix turns "a" into "xa", which this file outside the batch already holds: one
    // conflict, nothing to run.
    dir.write("xa", "other");
    testing::clear_logged();
    const RenameBatchApplyArgs args{
        dir.path().string(), {{"/a", "a", false}}, {InsertRule{{}, "x"}}};
    auto answer = rename_batch_apply(app, args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, "badPlan");
    EXPECT_EQ(answer.error().message, "批量改名被拒绝：冲突 1 项、非法 0 项、可执行 0 项");
    EXPECT_EQ(testing::logged(),
              std::vector<std::string>{"WARN corvane::rename_batch_apply: rename batch rule error "
                                       "code=\"badPlan\" " +
                                       answer.error().message});
    EXPECT_TRUE(new_log_entries().empty());
    EXPECT_EQ(testing::read_file(dir / "xa"), "other");
    EXPECT_EQ(testing::read_file(dir / "a"), "a");
}

} // namespace
} // namespace corvane::rename_batch_apply
