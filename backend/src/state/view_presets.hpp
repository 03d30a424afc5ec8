#pragma once

// View presets: named sets of view settings the user saves from the settings page and later
// applies to the preferences (the page applies them; the back end only keeps the list).

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "state/state.hpp"

#include <string>
#include <tuple>
#include <vector>

namespace corvane::view_presets {

/// The settings of a new preset as the page sends them; an absent key takes the default, a
/// null one is refused.
struct ViewPresetIn {
    json::Word<state::ViewMode> view_mode = state::ViewMode::details;
    json::Word<SortKey> sort_by = SortKey::Name;
    json::Word<SortDir> sort_dir = SortDir::Asc;
    json::Word<state::GroupBy> group_by = state::GroupBy::none;
    std::vector<std::string> columns = state::default_columns();
    bool operator==(const ViewPresetIn&) const = default;
};

inline constexpr auto json_record(json::tag<ViewPresetIn>) {
    return json::record<ViewPresetIn>("ViewPresetIn",
                                      json::field("viewMode", &ViewPresetIn::view_mode),
                                      json::field("sortBy", &ViewPresetIn::sort_by),
                                      json::field("sortDir", &ViewPresetIn::sort_dir),
                                      json::field("groupBy", &ViewPresetIn::group_by),
                                      json::field("columns", &ViewPresetIn::columns))
        .last_wins();
}

/// Checks the name and the settings and appends the preset with the next "vp-" id.
[[nodiscard]] Result<state::AppState, CmdError>
preset_add_cmd(shell::App& app, const std::string& name, ViewPresetIn preset);
/// Renames the first preset with the id.
[[nodiscard]] Result<state::AppState, CmdError>
preset_rename_cmd(shell::App& app, const std::string& id, const std::string& name);
/// Deletes the presets with the id.
[[nodiscard]] Result<state::AppState, CmdError> preset_remove_cmd(shell::App& app,
                                                                  const std::string& id);

/// Logs WARN "view preset command error" with code and message and gives the same pair.
[[nodiscard]] CmdError vp_err(state::ShelfError e);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&preset_add_cmd>("preset_add_cmd", {"name", "preset"})
        .changing(command::State::view_presets),
    command::on_loop<&preset_rename_cmd>("preset_rename_cmd", {"id", "name"})
        .changing(command::State::view_presets),
    command::on_loop<&preset_remove_cmd>("preset_remove_cmd", {"id"})
        .changing(command::State::view_presets),
};

} // namespace corvane::view_presets
