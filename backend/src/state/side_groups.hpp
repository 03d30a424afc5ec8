#pragma once

// Sidebar groups: named lists of local paths the user builds for quick access. The store does
// the edits (`StateStore::side_group_add` and friends); the commands map their failures.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "state/state.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::state {

/// The most items one group holds.
inline constexpr std::size_t group_cap = 200;
/// The longest group or preset name, in Unicode scalar values.
inline constexpr std::size_t group_name_max = 40;

/// The name trimmed of white space; it must then hold 1 to 40 characters, else
/// "invalidEntry".
[[nodiscard]] Result<std::string, ShelfError> validate_group_name(std::string_view name);

/// The number of a new id in a collection whose ids are `prefix` and a number: 1 + the largest
/// number among `ids` that are exactly the prefix followed by an unsigned 32-bit decimal (one
/// optional "+", digits, leading zeros allowed). Other ids do not count. When the largest is
/// the 32-bit maximum, the smallest number no id uses, so ids stay unique.
[[nodiscard]] std::uint32_t next_seq(const std::vector<std::string_view>& ids,
                                     std::string_view prefix);

} // namespace corvane::state

namespace corvane::side_groups {

/// Creates a group.
[[nodiscard]] Result<state::AppState, CmdError> side_group_add_cmd(shell::App& app,
                                                                   const std::string& name);
/// Renames a group.
[[nodiscard]] Result<state::AppState, CmdError>
side_group_rename_cmd(shell::App& app, const std::string& id, const std::string& name);
/// Deletes the groups with the id.
[[nodiscard]] Result<state::AppState, CmdError> side_group_remove_cmd(shell::App& app,
                                                                      const std::string& id);
/// Adds an existing local path to a group.
[[nodiscard]] Result<state::AppState, CmdError>
side_group_item_add_cmd(shell::App& app, const std::string& id, const std::string& path);
/// Removes a path from a group.
[[nodiscard]] Result<state::AppState, CmdError>
side_group_item_remove_cmd(shell::App& app, const std::string& id, const std::string& path);

/// Logs WARN "side group command error" with code and message and gives the same pair.
[[nodiscard]] CmdError sg_err(state::ShelfError e);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&side_group_add_cmd>("side_group_add_cmd", {"name"})
        .changing(command::State::side_groups),
    command::on_loop<&side_group_rename_cmd>("side_group_rename_cmd", {"id", "name"})
        .changing(command::State::side_groups),
    command::on_loop<&side_group_remove_cmd>("side_group_remove_cmd", {"id"})
        .changing(command::State::side_groups),
    command::on_loop<&side_group_item_add_cmd>("side_group_item_add_cmd", {"id", "path"},
                                               command::Bound::look)
        .changing(command::State::side_groups),
    command::on_loop<&side_group_item_remove_cmd>("side_group_item_remove_cmd", {"id", "path"})
        .changing(command::State::side_groups),
};

} // namespace corvane::side_groups
