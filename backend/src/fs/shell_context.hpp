#pragma once

// The context menu of a local file or folder, or of a folder's background: the desktop's own
// entries (the programs that open it) with a submenu of the page's actions on top, shown at the
// pointer over the main window. A chosen desktop entry is carried out here; a chosen action
// goes back to every page as "ctx-app-action" {action, paneId, path}.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "platform/shell_menu.hpp"
#include "shell/app.hpp"
#include "shell/popup_menu.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::shell_context {

/// One entry of the program's submenu, as the page sends it.
struct AppAction {
    /// The page's identifier of the action, sent back unchanged.
    std::string action;
    /// The text shown.
    std::string label;

    friend bool operator==(const AppAction&, const AppAction&) = default;
};

inline constexpr auto json_record(json::tag<AppAction>) {
    return json::record<AppAction>("AppAction", json::required("action", &AppAction::action),
                                   json::required("label", &AppAction::label));
}

/// The payload of "ctx-app-action": one of the program's actions chosen in the menu.
struct ChosenAction {
    std::string action;
    std::int32_t pane_id = 0;
    std::string path;
};

inline constexpr auto json_record(json::tag<ChosenAction>) {
    return json::record<ChosenAction>(
        "AppActionEvent", json::field("action", &ChosenAction::action),
        json::field("paneId", &ChosenAction::pane_id), json::field("path", &ChosenAction::path));
}

inline constexpr std::string_view app_action_event = "ctx-app-action";

/// Identifiers of the desktop's entries: first_shell_id plus their index, at most last_shell_id.
inline constexpr std::uint32_t first_shell_id = 1;
inline constexpr std::uint32_t last_shell_id = 0x6FFF;
/// Identifiers of the program's actions: first_app_id plus their index.
inline constexpr std::uint32_t first_app_id = 0x7000;

/// The menu: with actions, a submenu labelled `submenu_label` on top holding them, then the
/// desktop's entries, then a separator at the very end; without actions, the desktop's entries
/// alone. Entries beyond the identifier range are left out.
[[nodiscard]] std::vector<shell::MenuItem> build_menu(std::span<const platform::ShellEntry> entries,
                                                      std::string_view submenu_label,
                                                      std::span<const AppAction> actions);

/// Command "shell_context_cmd": queues the menu on the loop and answers at once. Fails with
/// "invalidPath" for a blank or relative path, "unsupported" when the main window has no native
/// menus (the loopback face; the page then shows its own menu), and "io" when the loop takes
/// no work or several entries are shown as the path's names.
/// Whatever goes wrong later is logged, never answered.
[[nodiscard]] Result<void, CmdError> shell_context_cmd(shell::App& app, const std::string& path,
                                                       const std::string& submenu_label,
                                                       const std::vector<AppAction>& actions,
                                                       std::int32_t pane_id, bool background);

/// Shows the menu over the main window; on the loop thread. The desktop's part is for `opened`,
/// the program's actions carry `path`. The choice is carried out when the menu closes. Fails
/// with the text of the step that failed.
[[nodiscard]] Result<void, std::string> show_shell_menu(shell::App& app, const std::string& path,
                                                        const std::string& opened,
                                                        const std::string& submenu_label,
                                                        const std::vector<AppAction>& actions,
                                                        std::int32_t pane_id, bool background);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&shell_context_cmd>(
        "shell_context_cmd", {"path", "submenuLabel", "actions", "paneId", "background"},
        command::Bound::look),
};

} // namespace corvane::shell_context
