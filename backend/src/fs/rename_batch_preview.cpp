/*
 * Answers a preview by passing the folder, items and rules to the shared planner; a failure is
 * logged and returned with the same code and message.
 */
#include "fs/rename_batch_preview.hpp"

#include "core/log.hpp"

namespace corvane::rename_batch_preview {

Result<RenameBatchPreviewResult, CmdError>
rename_batch_preview(shell::App& /*app*/, const rename_batch::RenameBatchPreviewArgs& args) {
    auto plan = rename_batch::plan_dir(args.dir, args.items, args.rules);
    if (!plan) {
        auto& e = plan.error();
        log::warn("corvane::rename_batch_preview", "rename batch rule error",
                  {log::text("code", e.code), log::display("message", e.message)});
        // Moving empties the strings, so the warning above has to read them first.
        return fail(CmdError{std::move(e.code), std::move(e.message)});
    }
    return RenameBatchPreviewResult{std::move(*plan)};
}

} // namespace corvane::rename_batch_preview
