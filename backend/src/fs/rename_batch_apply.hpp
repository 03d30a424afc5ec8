#pragma once

// The "rename_batch_apply" command: plans again, renames in two stages and records the outcome
// in the activity log.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/result.hpp"
#include "fs/rename_batch.hpp"
#include "shell/app.hpp"

#include <tuple>

namespace corvane::rename_batch_apply {

/// The apply's answer: {"report": ApplyReport}.
struct RenameBatchApplyResult {
    rename_batch::ApplyReport report;
};

inline constexpr auto json_record(json::tag<RenameBatchApplyResult>) {
    return json::record<RenameBatchApplyResult>(
        "RenameBatchApplyResult", json::field("report", &RenameBatchApplyResult::report));
}

/// Runs the batch in the folder and appends "files"/"renameBatch" to the activity log once the
/// moves are done. A refused plan changes nothing and logs no activity.
[[nodiscard]] Result<RenameBatchApplyResult, CmdError>
rename_batch_apply(shell::App& app, const rename_batch::RenameBatchApplyArgs& args);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&rename_batch_apply>("rename_batch_apply", {"args"},
                                          command::Bound::long_work),
};

} // namespace corvane::rename_batch_apply
