/*
 * Runs rename_batch_preview against a fake app and a temporary folder, and compares both the
 * answer and what the call leaves behind. The success test reads the file and the state log again
 * afterwards, to show that a preview only plans. The failure test reads the captured log, because
 * an error must reach the caller and the log with the same code and text.
 */
#include "fs/rename_batch_preview.hpp"

#include "state/state_cmd.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvane::rename_batch_preview {
namespace {

using rename_batch::BatchItem;
using rename_batch::InsertRule;
using rename_batch::NumberRule;
using rename_batch::PlanStatus;

TEST(RenameBatchPreview, AnswersThePlanAndChangesNothing) {
    testing::TempDir dir;
    dir.write("a.txt", "a");
    testing::FakeApp app;
    const auto log_before = state::store_for(app).read_log(1000).size();

    rename_batch::RenameBatchPreviewArgs args{
        dir.path().string(), {{"/a.txt", "a.txt", false}}, {InsertRule{{}, "x"}}};
    auto answer = rename_batch_preview(app, args);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->plan.entries.size(), 1U);
    EXPECT_EQ(answer->plan.entries[0].to, "xa.txt");
    EXPECT_EQ(answer->plan.entries[0].status, PlanStatus::Ok);
    EXPECT_EQ(testing::read_file(dir / "a.txt"), "a");
    EXPECT_EQ(state::store_for(app).read_log(1000).size(), log_before);
}

TEST(RenameBatchPreview, FailuresAreLoggedOnceAndAnsweredWithTheirCode) {
    testing::TempDir dir;
    testing::FakeApp app;
    struct Case {
        rename_batch::RenameBatchPreviewArgs args;
        CmdError want;
    };
    NumberRule step_zero;
    step_zero.step = 0;
    // The zero step is passed with the missing folder too, yet notFound is wanted: the folder is
    // looked at before the rules. The empty item lists show that a bad rule is refused even when
    // there is nothing to rename.
    const Case cases[] = {
        {{dir.path().string(), {}, {step_zero}}, {"badRule", "序号步长不能为 0"}},
        {{(dir / "missing").string(), {}, {step_zero}}, {"notFound", "path not found"}},
        {{"", {}, {}}, {"invalidPath", "invalid path syntax"}},
    };
    for (const auto& c : cases) {
        // The comparison below wants exactly one line, so a warning left from the previous case
        // would fail this one, as would a failure logged twice.
        testing::clear_logged();
        auto answer = rename_batch_preview(app, c.args);
        ASSERT_FALSE(answer.has_value()) << c.want.message;
        EXPECT_EQ(answer.error().code, c.want.code);
        EXPECT_EQ(answer.error().message, c.want.message);
        EXPECT_EQ(testing::logged(),
                  std::vector<std::string>{
                      "WARN corvane::rename_batch_preview: rename batch rule error code=\"" +
                      c.want.code + "\" " + c.want.message});
    }
}

} // namespace
} // namespace corvane::rename_batch_preview
