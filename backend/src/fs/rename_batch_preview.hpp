#pragma once

// The "rename_batch_preview" command: the plan of a batch rename, with nothing changed.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/result.hpp"
#include "fs/rename_batch.hpp"
#include "shell/app.hpp"

#include <tuple>

namespace corvane::rename_batch_preview {

/// The preview's answer: {"plan": RenamePlan}.
struct RenameBatchPreviewResult {
    rename_batch::RenamePlan plan;
};

inline constexpr auto json_record(json::tag<RenameBatchPreviewResult>) {
    return json::record<RenameBatchPreviewResult>(
        "RenameBatchPreviewResult", json::field("plan", &RenameBatchPreviewResult::plan));
}

/// Plans the batch from one reading of the folder; touches nothing and writes no activity log.
[[nodiscard]] Result<RenameBatchPreviewResult, CmdError>
rename_batch_preview(shell::App& app, const rename_batch::RenameBatchPreviewArgs& args);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&rename_batch_preview>("rename_batch_preview", {"args"}, command::Bound::look),
};

} // namespace corvane::rename_batch_preview
