#pragma once

// Keyboard-shortcut overrides: the user's key combination for any of seven pane actions. The
// page owns the defaults and the key handling; the state keeps only the overrides, each in a
// normal form ("Ctrl+Shift+K": modifiers in a fixed order, then one key).

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "state/state.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::state {

/// The actions that can be rebound, in the order they are listed.
inline constexpr std::array<std::string_view, 7> shortcut_actions = {
    "rename", "refresh", "goUp", "copy", "cut", "paste", "selectAll"};

/// The modifier names, in the order the normal form writes them.
inline constexpr std::array<std::string_view, 4> combo_modifiers = {"Ctrl", "Alt", "Shift", "Meta"};

/// The normal form of a combination: parts between "+" trimmed (empty ones dropped), each but
/// the last a distinct modifier, the last a key (F1-F24, a named key, or with a modifier one
/// ASCII letter or digit). Every refusal is "invalidEntry".
[[nodiscard]] Result<std::string, ShelfError> validate_combo(std::string_view combo);

} // namespace corvane::state

namespace corvane::shortcuts {

/// One action and its stored override (null when it has none).
struct ShortcutEntry {
    std::string action;
    std::optional<std::string> override_combo;
    bool operator==(const ShortcutEntry&) const = default;
};

inline constexpr auto json_record(json::tag<ShortcutEntry>) {
    return json::record<ShortcutEntry>(
        "ShortcutEntry", json::field("action", &ShortcutEntry::action),
        json::field("overrideCombo", &ShortcutEntry::override_combo));
}

/// Sets the combination of one action, or removes its override when `combo` is none. A bad
/// combination is reported before a bad action.
[[nodiscard]] Result<state::AppState, CmdError>
shortcuts_set_cmd(shell::App& app, const std::string& action, std::optional<std::string> combo);

/// The seven actions in their order, each with its stored override.
[[nodiscard]] std::vector<ShortcutEntry> shortcuts_list_cmd(shell::App& app);

/// Logs WARN "shortcut command error" with code and message and gives the same pair.
[[nodiscard]] CmdError sc_err(state::ShelfError e);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&shortcuts_set_cmd>("shortcuts_set_cmd", {"action", "combo"})
        .changing(command::State::shortcuts),
    // A read of the state folder: on a worker, not on the loop.
    command::as_task<&shortcuts_list_cmd>("shortcuts_list_cmd"),
};

} // namespace corvane::shortcuts
