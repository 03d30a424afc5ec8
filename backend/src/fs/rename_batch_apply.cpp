#include "fs/rename_batch_apply.hpp"

#include "core/log.hpp"
#include "fs/fscore.hpp"
#include "platform/command_bound.hpp"
#include "state/state_cmd.hpp"

namespace corvane::rename_batch_apply {

Result<RenameBatchApplyResult, CmdError>
rename_batch_apply(shell::App& app, const rename_batch::RenameBatchApplyArgs& args) {
    // The activity log names the folder as the page sent it.
    const std::string& dir = args.dir;
    // The renames run on a helper thread while the folder's mount keeps answering: one that
    // stops midway ends the batch with "timeout" naming it. One known not to answer (or found
    // so by a first look) answers at once, without a thread of the batch's own.
    if (auto answers = fscore::path_answers(dir); !answers) {
        return fail(to_cmd_error(answers.error()));
    }
    struct Applied {
        Result<rename_batch::ApplyReport, rename_batch::BatchError> report;
    };
    auto applied = platform::look_while_answering({dir}, [args]() -> Result<Applied, FsError> {
        return Applied{rename_batch::apply_batch(args.dir, args.items, args.rules)};
    });
    if (!applied) {
        return fail(to_cmd_error(applied.error()));
    }
    auto& report = applied->report;
    if (!report) {
        auto& e = report.error();
        log::warn("corvane::rename_batch_apply", "rename batch rule error",
                  {log::text("code", e.code), log::display("message", e.message)});
        return fail(CmdError{std::move(e.code), std::move(e.message)});
    }
    (void)platform::change_state([&] {
        state::store_for(app).append_public_log("files", "renameBatch",
                                                std::to_string(report->done) + " ok / " +
                                                    std::to_string(report->failed) + " failed in " +
                                                    dir);
    });
    return RenameBatchApplyResult{std::move(*report)};
}

} // namespace corvane::rename_batch_apply
