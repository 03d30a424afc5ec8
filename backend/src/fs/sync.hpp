#pragma once

// The two commands of the synchronisation dialog: a preview that plans, and an apply that
// plans again from scratch (it never takes a plan from the page), carries the plan out and
// records the outcome in the activity log.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/json/word.hpp"
#include "core/result.hpp"
#include "fs/sync_dir.hpp"
#include "shell/app.hpp"

#include <string>
#include <string_view>
#include <tuple>

namespace corvane::sync {

/// The argument "args" of both commands; every key is required, also readable as an array of
/// the four values in this order.
struct SyncArgs {
    std::string left;
    std::string right;
    /// A word of SyncDirection once trimmed, letter case mattering.
    json::Word<sync_dir::SyncDirection> direction;
    bool delete_extras = false; ///< one-way directions only
};

inline constexpr auto json_record(json::tag<SyncArgs>) {
    return json::record<SyncArgs>("SyncArgs", json::required("left", &SyncArgs::left),
                                  json::required("right", &SyncArgs::right),
                                  json::required("direction", &SyncArgs::direction),
                                  json::required("deleteExtras", &SyncArgs::delete_extras));
}

/// Checks the direction, then that neither folder is a remote location; these refusals are
/// not logged.
[[nodiscard]] Result<sync_dir::SyncDirection, CmdError> validate_args(const SyncArgs& args);

/// Refuses a remote location ("unsupported"); an empty text passes, the planner refuses it.
[[nodiscard]] Result<void, CmdError> ensure_local(std::string_view trimmed);

/// Logs a planning or apply error once ("sync command error") and converts it.
[[nodiscard]] CmdError sync_err(const sync_dir::SyncError& e);

/// "sync_preview_cmd": the plan, nothing changed.
[[nodiscard]] Result<sync_dir::SyncPlan, CmdError> sync_preview_cmd(const SyncArgs& args);

/// "sync_apply_cmd": plans afresh, refuses a truncated plan, carries it out and appends
/// "sync"/"apply" to the activity log.
[[nodiscard]] Result<sync_dir::SyncReport, CmdError> sync_apply_cmd(shell::App& app,
                                                                    const SyncArgs& args);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&sync_preview_cmd>("sync_preview_cmd", {"args"}, command::Bound::long_work),
    command::on_loop<&sync_apply_cmd>("sync_apply_cmd", {"args"}, command::Bound::long_work),
};

} // namespace corvane::sync
