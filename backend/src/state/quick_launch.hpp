#pragma once

// Quick launch: external programs (terminals, editors) the user opens a folder or a file with
// from the pane menus. Five launchers are built in and detected on this machine each time the
// list is asked for; the user adds custom ones and switches any of them off. A launch starts
// the program from an argument vector in the chosen folder and never waits for it.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "state/state.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::state {

/// Checks a custom launcher: an id "c-" and more without surrounding white space, a name and a
/// program that are not blank, a scope that is a word of QlScope, and argument templates
/// whose only placeholders are {dir} and {path}. Every refusal is "invalidEntry".
[[nodiscard]] Result<void, ShelfError> validate_ql_entry(const QuickLaunchEntry& entry);

} // namespace corvane::state

namespace corvane::quick_launch {

/// One built-in launcher.
struct BuiltinDef {
    /// "builtin-" and a word.
    std::string id;
    std::string name;
    /// Program paths tried in order; each may hold %NAME% environment references.
    std::vector<std::string> candidates;
    /// Argument templates with the placeholders {dir}, {path}, {dir_ps} and {dir_cmd}.
    std::vector<std::string> args;
    state::QlScope scope = state::QlScope::both;
    /// File names looked up on PATH, in order, when no candidate exists.
    std::vector<std::string> path_names;
};

/// The built-in launchers, in the order they are listed.
[[nodiscard]] std::span<const BuiltinDef> builtin_table();

/// One launcher as the page sees it.
struct QlItem {
    std::string id;
    std::string name;
    /// The program found, or for a built-in launcher found nowhere its first candidate as
    /// written.
    std::string program;
    std::vector<std::string> args;
    json::Word<state::QlScope> scope;
    bool builtin = false;
    /// A program was found (always true for custom launchers).
    bool available = false;
    /// The id is not switched off.
    bool enabled = true;
    bool operator==(const QlItem&) const = default;

    /// The row of a built-in launcher whose program was `found` (or none).
    [[nodiscard]] static QlItem builtin_row(const BuiltinDef& def, std::optional<std::string> found,
                                            bool enabled);
};

inline constexpr auto json_record(json::tag<QlItem>) {
    return json::record<QlItem>(
        "QlItem", json::field("id", &QlItem::id), json::field("name", &QlItem::name),
        json::field("program", &QlItem::program), json::field("args", &QlItem::args),
        json::field("scope", &QlItem::scope), json::field("builtin", &QlItem::builtin),
        json::field("available", &QlItem::available), json::field("enabled", &QlItem::enabled));
}

/// A custom launcher as the page sends it: every key required, nothing defaulted.
struct QlEntryIn {
    std::string id;
    std::string name;
    std::string program;
    std::vector<std::string> args;
    json::Word<state::QlScope> scope;
    bool operator==(const QlEntryIn&) const = default;
};

inline constexpr auto json_record(json::tag<QlEntryIn>) {
    return json::record<QlEntryIn>("QlEntryIn", json::required("id", &QlEntryIn::id),
                                   json::required("name", &QlEntryIn::name),
                                   json::required("program", &QlEntryIn::program),
                                   json::required("args", &QlEntryIn::args),
                                   json::required("scope", &QlEntryIn::scope))
        .last_wins();
}

/// Reads one environment variable (none when unset).
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

/// Where detection looks: the built-in table and the environment. Tests give their own.
struct Machine {
    std::span<const BuiltinDef> table;
    EnvLookup env;
};

/// This process's table and environment.
[[nodiscard]] Machine this_machine();

/// The text with each %NAME% replaced by the variable's value when it is set and valid UTF-8;
/// other references (and a lone "%") stay as written. Inserted values are not scanned again.
[[nodiscard]] std::string expand_env(std::string_view text, const EnvLookup& env);

/// The first absolute PATH folder holding `name` as a program file, joined with it. Empty and
/// relative PATH entries are skipped: they would find programs in whatever folder we run in.
[[nodiscard]] std::optional<std::string> find_in_path(std::string_view name, const EnvLookup& env);

/// The first candidate that expands to an absolute program file, else the first PATH hit of
/// the row's PATH names.
[[nodiscard]] std::optional<std::string> detect_candidates(const BuiltinDef& def,
                                                           const EnvLookup& env);

/// The built-in rows in table order, detected afresh, then one row per custom launcher.
/// Never fails and writes nothing.
[[nodiscard]] std::vector<QlItem> detect_all(state::StateStore& store,
                                             const Machine& machine = this_machine());

/// The arguments of a launch, one per template: {dir} becomes `dir`, {path} `path`, {dir_ps}
/// `dir` with apostrophes doubled and {dir_cmd} `dir` in double quotes without trailing
/// separators (a drive root bare). One pass: placeholder text inside a value stays as it is.
[[nodiscard]] std::vector<std::string> resolve_args(const std::vector<std::string>& templates,
                                                    std::string_view dir, std::string_view path);

/// Starts launcher `entry_id` for the absolute local `path`: in the folder itself, or in the
/// folder that holds a file. Refused when switched off, unknown, not installed, or when the
/// path is relative or cannot be examined; answers once the program runs.
[[nodiscard]] Result<void, CmdError> open_with_st(state::StateStore& store, std::string_view path,
                                                  std::string_view entry_id,
                                                  const Machine& machine = this_machine());

/// Every launcher with its availability and on/off state.
[[nodiscard]] std::vector<QlItem> quick_launch_detect_cmd(shell::App& app);
/// Adds a custom launcher.
[[nodiscard]] Result<state::AppState, CmdError> quick_launch_add_cmd(shell::App& app,
                                                                     QlEntryIn entry);
/// Replaces the custom launcher `id`; the id inside `entry` is not used.
[[nodiscard]] Result<state::AppState, CmdError>
quick_launch_update_cmd(shell::App& app, const std::string& id, QlEntryIn entry);
/// Deletes the custom launcher `id` and switches the id back on.
[[nodiscard]] Result<state::AppState, CmdError> quick_launch_remove_cmd(shell::App& app,
                                                                        const std::string& id);
/// Switches a launcher on or off.
[[nodiscard]] Result<state::AppState, CmdError>
quick_launch_set_enabled_cmd(shell::App& app, const std::string& id, bool enabled);
/// Starts a launcher for a path; null once it runs.
[[nodiscard]] Result<void, CmdError> quick_launch_open_cmd(shell::App& app, const std::string& path,
                                                           const std::string& entry_id);

/// Logs WARN "quick launch command error" with code and message and gives the same pair.
[[nodiscard]] CmdError ql_err(state::ShelfError e);
/// Logs WARN "quick launch command error" with the text alone and gives {"io", text}.
[[nodiscard]] CmdError io_err(std::string text);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&quick_launch_detect_cmd>("quick_launch_detect_cmd", command::Bound::look),
    command::on_loop<&quick_launch_add_cmd>("quick_launch_add_cmd", {"entry"})
        .changing(command::State::quick_launch),
    command::on_loop<&quick_launch_update_cmd>("quick_launch_update_cmd", {"id", "entry"})
        .changing(command::State::quick_launch),
    command::on_loop<&quick_launch_remove_cmd>("quick_launch_remove_cmd", {"id"})
        .changing(command::State::quick_launch),
    command::on_loop<&quick_launch_set_enabled_cmd>("quick_launch_set_enabled_cmd",
                                                    {"id", "enabled"})
        .changing(command::State::quick_launch),
    command::on_loop<&quick_launch_open_cmd>("quick_launch_open_cmd", {"path", "entryId"},
                                             command::Bound::look),
};

} // namespace corvane::quick_launch
