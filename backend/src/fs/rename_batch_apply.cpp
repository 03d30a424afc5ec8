#include "fs/rename_batch_apply.hpp"

#include "core/log.hpp"
#include "state/state_cmd.hpp"

namespace corvane::rename_batch_apply {

Result<RenameBatchApplyResult, CmdError>
rename_batch_apply(shell::App& app, const rename_batch::RenameBatchApplyArgs& args) {
    // The activity log names the folder as the page sent it.
    const std::string& dir = args.dir;
    auto report = rename_batch::apply_batch(dir, args.items, args.rules);
    if (!report) {
        auto& e = report.error();
        log::warn("corvane::rename_batch_apply", "rename batch rule error",
                  {log::text("code", e.code), log::display("message", e.message)});
        return fail(CmdError{std::move(e.code), std::move(e.message)});
    }
    state::store_for(app).append_public_log("files", "renameBatch",
                                            std::to_string(report->done) + " ok / " +
                                                std::to_string(report->failed) + " failed in " +
                                                dir);
    return RenameBatchApplyResult{std::move(*report)};
}

} // namespace corvane::rename_batch_apply
