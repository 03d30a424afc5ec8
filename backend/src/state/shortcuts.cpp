/*
 * Checks key combinations, brings them to one normal form and stores them as overrides by action.
 * A combination is split at "+", its modifiers are ticked off in a table, and the text is rebuilt
 * in the table's order, so two spellings that differ in modifier order or blanks compare equal as
 * plain strings. The store relies on that when it looks for an action already holding the
 * combination. The list command walks the fixed table of actions, not the stored overrides, which
 * sets its order and length.
 */
#include "state/shortcuts.hpp"

#include "core/unicode.hpp"
#include "state/state_cmd.hpp"

#include <algorithm>

namespace corvane::state {

namespace {

// Matched by exact spelling, case included: "Delete" passes, "delete" does not.
constexpr std::array<std::string_view, 14> named_keys = {
    "Delete", "Escape", "Backspace", "Enter", "Tab",    "Up",       "Down",
    "Left",   "Right",  "Home",      "End",   "PageUp", "PageDown", "Insert"};

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// "F" and a number from 1 to 24 written as an unsigned 8-bit decimal (leading zeros allowed).
bool is_function_key(std::string_view key) {
    if (!key.starts_with('F')) {
        return false;
    }
    std::string_view digits = key.substr(1);
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return false;
    }
    unsigned n = 0;
    for (const char c : digits) {
        if (!is_ascii_digit(c)) {
            return false;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Tested at each digit, so `n` enters a step at 255 or less and reaches 2559 at most,
        // however long the text. "F256" ends here; "F25" leaves the loop and fails the range
        // below.
        if (n > 255) {
            return false;
        }
    }
    return n >= 1 && n <= 24;
}

bool is_allowed_key(std::string_view key, bool has_modifier) {
    if (is_function_key(key)) {
        return true;
    }
    if (std::find(named_keys.begin(), named_keys.end(), key) != named_keys.end()) {
        return true;
    }
    // A letter or digit needs a modifier: "K" alone is refused, "Ctrl+K" passes. The size test
    // comes first, so `key[0]` exists when it is read.
    return has_modifier && key.size() == 1 && is_ascii_alnum(key[0]);
}

std::string unknown_action(std::string_view action) {
    return "unknown shortcut action: " + std::string(action) + " (one of " +
           quoted_list(shortcut_actions) + ")";
}

ShelfError bad_combo(std::string message) {
    return ShelfError{std::move(message), "invalidEntry"};
}

} // namespace

Result<std::string, ShelfError> validate_combo(std::string_view combo) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t plus = combo.find('+', start);
        // Without a further "+", `substr` gets npos as its length and takes the rest, so the last
        // part is stored before the loop ends. "Ctrl++ K" gives "Ctrl", an empty part that is
        // dropped, and "K".
        const std::string_view part = unicode::trim(
            combo.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    if (parts.empty()) {
        return fail(bad_combo("empty combo"));
    }
    std::array<bool, combo_modifiers.size()> seen{};
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto it = std::find(combo_modifiers.begin(), combo_modifiers.end(), parts[i]);
        const auto at = static_cast<std::size_t>(it - combo_modifiers.begin());
        // For an unknown name `at` is one past the end of `seen`, so the test for `end()` has to
        // come before the lookup. A modifier given twice is refused with the same message.
        if (it == combo_modifiers.end() || seen[at]) {
            return fail(bad_combo("bad modifier: " + std::string(parts[i])));
        }
        seen[at] = true;
    }
    // The last part is taken as the key whatever it is, so "Ctrl" alone fails as a bad key, not a
    // bad modifier.
    const std::string_view key = parts.back();
    if (!is_allowed_key(key, parts.size() > 1)) {
        return fail(bad_combo("bad key: " + std::string(key)));
    }
    std::string normal;
    // Walks the table, not the input: "Shift+Ctrl+K" has ticked entries 2 and 0 and comes out as
    // "Ctrl+Shift+K".
    for (std::size_t m = 0; m < combo_modifiers.size(); ++m) {
        if (seen[m]) {
            normal += combo_modifiers[m];
            normal += '+';
        }
    }
    normal += key;
    return normal;
}

Result<AppState, ShelfError> StateStore::shortcut_set(std::string_view action,
                                                      const std::optional<std::string>& combo) {
    // Both arguments are checked before the transaction, so a bad one never opens it.
    if (std::find(shortcut_actions.begin(), shortcut_actions.end(), action) ==
        shortcut_actions.end()) {
        return fail(ShelfError{unknown_action(action), "invalidEntry"});
    }
    std::optional<std::string> normal;
    if (combo.has_value()) {
        auto checked = validate_combo(*combo);
        if (!checked.has_value()) {
            return fail(std::move(checked.error()));
        }
        normal = std::move(*checked);
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        if (!normal.has_value()) {
            // Removing an override that is not there also succeeds, and is recorded as a "set"
            // like any other call.
            s.shortcuts.erase(std::string(action));
        } else {
            // Only stored overrides conflict; the page's own defaults are its card's concern.
            for (const auto& [other, bound] : s.shortcuts) {
                // The action's own entry is passed over, so setting the combination it already has
                // is no conflict.
                if (other != action && bound == *normal) {
                    return fail(
                        ShelfError{"combo " + *normal + " already bound to " + other, "duplicate"});
                }
            }
            s.shortcuts.insert_or_assign(std::string(action), *normal);
        }
        return Change{"shortcut", "set", std::string(action)};
    });
}

} // namespace corvane::state

namespace corvane::shortcuts {

CmdError sc_err(state::ShelfError e) {
    return state::collection_error("corvane::shortcuts", "shortcut command error", std::move(e));
}

Result<state::AppState, CmdError> shortcuts_set_cmd(shell::App& app, const std::string& action,
                                                    std::optional<std::string> combo) {
    if (combo.has_value()) {
        // `shortcut_set` tests the action first, so this earlier check is what puts a bad
        // combination ahead of a bad action. Its normal form is dropped; the store works it out
        // again from the same text.
        if (auto checked = state::validate_combo(*combo); !checked.has_value()) {
            return fail(sc_err(std::move(checked.error())));
        }
    }
    return state::answer(state::store_for(app).shortcut_set(action, combo), sc_err);
}

std::vector<ShortcutEntry> shortcuts_list_cmd(shell::App& app) {
    // One load serves the whole list, so the entries all come from the same state.
    const state::AppState s = state::store_for(app).load();
    std::vector<ShortcutEntry> out;
    for (std::string_view action : state::shortcut_actions) {
        // An action without an override still gets an entry, with none as its combination.
        const auto it = s.shortcuts.find(std::string(action));
        out.push_back(ShortcutEntry{std::string(action), it == s.shortcuts.end()
                                                             ? std::nullopt
                                                             : std::optional(it->second)});
    }
    return out;
}

} // namespace corvane::shortcuts
