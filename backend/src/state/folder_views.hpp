#pragma once

// Per-folder views: view mode, sort and grouping that one folder overrides, keyed by the
// folder's path key. The path itself is not examined: it need not exist, and may be remote.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "state/state.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

namespace corvane::state {

/// The most folders that carry an override; the cap stops new folders only.
inline constexpr std::size_t folder_view_cap = 500;

} // namespace corvane::state

namespace corvane::folder_views {

/// The fields to set; absent or null leaves the stored field as it is.
struct FolderViewPatchIn {
    std::optional<json::Word<state::ViewMode>> view_mode;
    std::optional<json::Word<SortKey>> sort_by;
    std::optional<json::Word<SortDir>> sort_dir;
    std::optional<json::Word<state::GroupBy>> group_by;
    bool operator==(const FolderViewPatchIn&) const = default;
};

inline constexpr auto json_record(json::tag<FolderViewPatchIn>) {
    return json::record<FolderViewPatchIn>("FolderViewPatchIn",
                                           json::field("viewMode", &FolderViewPatchIn::view_mode),
                                           json::field("sortBy", &FolderViewPatchIn::sort_by),
                                           json::field("sortDir", &FolderViewPatchIn::sort_dir),
                                           json::field("groupBy", &FolderViewPatchIn::group_by))
        .last_wins();
}

/// Sets the given fields of the folder's override; a patch with none removes the override.
[[nodiscard]] Result<state::AppState, CmdError>
folder_view_set_cmd(shell::App& app, const std::string& path, FolderViewPatchIn patch);

/// Removes the folder's override.
[[nodiscard]] Result<state::AppState, CmdError> folder_view_clear_cmd(shell::App& app,
                                                                      const std::string& path);

/// Logs WARN "folder view command error" with code and message and gives the same pair.
[[nodiscard]] CmdError fv_err(state::ShelfError e);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&folder_view_set_cmd>("folder_view_set_cmd", {"path", "patch"})
        .changing(command::State::folder_views),
    command::on_loop<&folder_view_clear_cmd>("folder_view_clear_cmd", {"path"})
        .changing(command::State::folder_views),
};

} // namespace corvane::folder_views
