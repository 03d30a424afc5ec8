#pragma once

// Colour rules: an ordered list of tests (extension, hidden, read-only, piece of the path) with
// one of eight colours each; the page tints an entry's name by the first rule that matches.
// The back end keeps the list, checks the rules it is given and moves them.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "state/state.hpp"

#include <string>
#include <tuple>

namespace corvane::state {

/// Checks kind, colour, id and value in this order; every refusal is "invalidEntry". Reads
/// nothing; rules already stored are never checked again.
[[nodiscard]] Result<void, ShelfError> validate_color_rule(const ColorRule& rule);

} // namespace corvane::state

namespace corvane::color_rule {

/// A rule as the page sends it: every key required.
struct ColorRuleIn {
    std::string id;
    std::string kind;
    std::string value;
    std::string color;
    bool operator==(const ColorRuleIn&) const = default;
};

inline constexpr auto json_record(json::tag<ColorRuleIn>) {
    return json::record<ColorRuleIn>("ColorRuleIn", json::required("id", &ColorRuleIn::id),
                                     json::required("kind", &ColorRuleIn::kind),
                                     json::required("value", &ColorRuleIn::value),
                                     json::required("color", &ColorRuleIn::color))
        .last_wins();
}

/// Appends a checked rule.
[[nodiscard]] Result<state::AppState, CmdError> color_add_cmd(shell::App& app, ColorRuleIn rule);
/// Replaces the rule with `id` in its place by `rule`, which takes that id.
[[nodiscard]] Result<state::AppState, CmdError>
color_update_cmd(shell::App& app, const std::string& id, ColorRuleIn rule);
/// Deletes the rules with the id.
[[nodiscard]] Result<state::AppState, CmdError> color_remove_cmd(shell::App& app,
                                                                 const std::string& id);
/// Moves the rule one place up (`up`) or down.
[[nodiscard]] Result<state::AppState, CmdError> color_move_cmd(shell::App& app,
                                                               const std::string& id, bool up);

/// Logs WARN "color rule command error" with code and message and gives the same pair.
[[nodiscard]] CmdError color_err(state::ShelfError e);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&color_add_cmd>("color_add_cmd", {"rule"})
        .changing(command::State::color_rules),
    command::on_loop<&color_update_cmd>("color_update_cmd", {"id", "rule"})
        .changing(command::State::color_rules),
    command::on_loop<&color_remove_cmd>("color_remove_cmd", {"id"})
        .changing(command::State::color_rules),
    command::on_loop<&color_move_cmd>("color_move_cmd", {"id", "up"})
        .changing(command::State::color_rules),
};

} // namespace corvane::color_rule
