#pragma once

// The commands that read the whole state and the activity log and edit favourites, the
// workspace and the view preferences. Each builds its own store, so nothing outlives a call.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "state/state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::state {

/// The store of one command, on the application data folder ("." when it cannot be resolved).
/// Never fails; a folder that cannot be made shows up as the first save's error.
[[nodiscard]] StateStore store_for(shell::App& app);

/// The one conversion the collection modules make of their errors: logs WARN `message` under
/// `target` with the fields code and message, and gives {code, message}.
[[nodiscard]] CmdError collection_error(std::string_view target, std::string_view message,
                                        ShelfError e);

/// A collection command's answer: the state, or the store's error through the module's
/// conversion (which logs it).
template <class E, class ToCmd>
[[nodiscard]] Result<AppState, CmdError> answer(Result<AppState, E> result, ToCmd&& to_cmd) {
    if (!result.has_value()) {
        return fail(to_cmd(std::move(result.error())));
    }
    return std::move(*result);
}

/// Entries "state_log_cmd" answers when the page gives no maximum.
inline constexpr std::size_t default_log_max = 200;

/// The whole state (the defaults when the file is missing, unreadable or corrupt).
[[nodiscard]] AppState state_get_cmd(shell::App& app);

/// The last `max` (200 when absent) activity-log values, newest first.
[[nodiscard]] std::vector<json::Value> state_log_cmd(shell::App& app,
                                                     std::optional<json::Usize> max);

/// Adds a favourite; an existing one with the same key answers the state unchanged.
[[nodiscard]] Result<AppState, std::string> fav_add_cmd(shell::App& app, const std::string& path);

/// Removes the favourites with the key of `path`.
[[nodiscard]] Result<AppState, std::string> fav_remove_cmd(shell::App& app,
                                                           const std::string& path);

/// Saves the layout and the pane folders as sent.
[[nodiscard]] Result<AppState, std::string> ws_save_cmd(shell::App& app, const std::string& layout,
                                                        const std::vector<std::string>& panes);

/// Overwrites the given view preferences (null or absent keeps a value); the error is the
/// group-by or columns message, or a save's error text.
[[nodiscard]] Result<AppState, std::string> state_prefs_cmd(
    shell::App& app, std::optional<json::Word<SortKey>> sort_by,
    std::optional<json::Word<SortDir>> sort_dir, std::optional<bool> show_hidden,
    std::optional<json::Word<Theme>> theme, std::optional<json::Word<Language>> lang,
    std::optional<json::Word<ViewMode>> view_mode, std::optional<json::Word<Keymap>> keymap,
    std::optional<json::Word<GroupBy>> group_by, std::optional<std::vector<std::string>> columns);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    // The reads wait for the state folder: on a worker, not on the loop.
    command::as_task<&state_get_cmd>("state_get_cmd"),
    command::as_task<&state_log_cmd>("state_log_cmd", {"max"}),
    command::on_loop<&fav_add_cmd>("fav_add_cmd", {"path"}, command::Bound::look)
        .changing(command::State::favorites),
    command::on_loop<&fav_remove_cmd>("fav_remove_cmd", {"path"})
        .changing(command::State::favorites),
    command::on_loop<&ws_save_cmd>("ws_save_cmd", {"layout", "panes"})
        .changing(command::State::workspace),
    command::on_loop<&state_prefs_cmd>("state_prefs_cmd",
                                       {"sortBy", "sortDir", "showHidden", "theme", "lang",
                                        "viewMode", "keymap", "groupBy", "columns"})
        .changing(command::State::prefs),
};

} // namespace corvane::state
