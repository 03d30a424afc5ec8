/*
 * Validates colour rules, edits the ordered list of them in the stored state, and offers these
 * edits as commands. Add and update commands convert the input to a stored rule and check it
 * before they fetch the store; the store methods check it again, so direct callers meet the same
 * rules. Each edit runs as a callback given to transact, which changes the list and answers a
 * Change, or fails with a ShelfError. Both kinds of failure pass through color_err on their way
 * out of a command.
 */
#include "state/color_rule.hpp"

#include "core/unicode.hpp"
#include "state/state_cmd.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::state {

namespace {

// The refusal text in validate_color_rule spells the kinds out by hand, so a new kind must be
// added there too; the colour text is built from its array.
constexpr std::array<std::string_view, 4> rule_kinds = {"ext", "hidden", "readonly", "path"};
constexpr std::array<std::string_view, 8> rule_colors = {"red",  "orange", "amber", "green",
                                                         "blue", "purple", "teal",  "pink"};

template <std::size_t N> bool one_of(std::string_view v, const std::array<std::string_view, N>& a) {
    return std::find(a.begin(), a.end(), v) != a.end();
}

ShelfError bad_rule(std::string message) {
    return ShelfError{std::move(message), "invalidEntry"};
}

ShelfError rule_not_found(std::string_view id) {
    return ShelfError{"color rule id not found: " + std::string(id), "notFound"};
}

} // namespace

Result<void, ShelfError> validate_color_rule(const ColorRule& rule) {
    if (!one_of(rule.kind, rule_kinds)) {
        return fail(bad_rule("kind must be ext|hidden|readonly|path, got: " + rule.kind));
    }
    if (!one_of(rule.color, rule_colors)) {
        return fail(bad_rule("color must be one of " + quoted_list(rule_colors)));
    }
    // The empty test is needed on its own, because trimming an empty id leaves it unchanged and
    // would pass.
    if (rule.id.empty() || unicode::trim(rule.id) != rule.id) {
        return fail(bad_rule("rule id required (no surrounding spaces)"));
    }
    // Only path and ext rules need a value; for hidden and readonly it is accepted as it comes.
    if (rule.kind == "path" && unicode::trim(rule.value).empty()) {
        return fail(bad_rule("path rule requires a value"));
    }
    if (rule.kind == "ext") {
        // The page matches extensions trimmed, without leading dots and lower-cased; a value
        // that comes out empty there would match nothing sensible.
        std::string_view ext = unicode::trim(rule.value);
        // Only the local view shrinks, so the rule keeps its value as sent: " ..tar.gz" is tested
        // as "tar.gz", while " . " comes out empty and is refused.
        while (ext.starts_with('.')) {
            ext.remove_prefix(1);
        }
        if (ext.empty()) {
            return fail(bad_rule("ext rule requires a value"));
        }
    }
    return {};
}

Result<AppState, ShelfError> StateStore::color_add(const ColorRule& rule) {
    if (auto ok = validate_color_rule(rule); !ok.has_value()) {
        return fail(std::move(ok.error()));
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        // Looks for the id in the same state the rule is appended to, so the list gains no second
        // rule with that id.
        if (std::any_of(s.color_rules.begin(), s.color_rules.end(),
                        [&](const ColorRule& r) { return r.id == rule.id; })) {
            return fail(ShelfError{"color rule id exists: " + rule.id, "duplicate"});
        }
        s.color_rules.push_back(rule);
        // The detail here is the new length of the list, not the id: adding to two rules gives
        // "3".
        return Change{"colorRule", "add", std::to_string(s.color_rules.size())};
    });
}

Result<AppState, ShelfError> StateStore::color_update(std::string_view id, ColorRule rule) {
    // Must come before the check and the replacement: the id argument wins over the one in the
    // rule, so an update cannot rename a rule.
    rule.id = std::string(id);
    if (auto ok = validate_color_rule(rule); !ok.has_value()) {
        return fail(std::move(ok.error()));
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        auto it = std::find_if(s.color_rules.begin(), s.color_rules.end(),
                               [&](const ColorRule& r) { return r.id == id; });
        if (it == s.color_rules.end()) {
            return fail(rule_not_found(id));
        }
        *it = std::move(rule);
        return Change{"colorRule", "update", std::string(id)};
    });
}

Result<AppState, ShelfError> StateStore::color_move(std::string_view id, MoveDir dir) {
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        auto& rules = s.color_rules;
        auto it = std::find_if(rules.begin(), rules.end(),
                               [&](const ColorRule& r) { return r.id == id; });
        if (it == rules.end()) {
            return fail(rule_not_found(id));
        }
        // At either end of the list neither branch runs, and the move still succeeds with the
        // order unchanged. Otherwise neighbours swap: moving c up in a, b, c gives a, c, b.
        if (dir == MoveDir::up && it != rules.begin()) {
            std::iter_swap(it, it - 1);
        } else if (dir == MoveDir::down && it + 1 != rules.end()) {
            std::iter_swap(it, it + 1);
        }
        return Change{"colorRule", dir == MoveDir::up ? "moveUp" : "moveDown", std::string(id)};
    });
}

Result<AppState, ShelfError> StateStore::color_remove(std::string_view id) {
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        // An unknown id removes nothing and still answers a Change, unlike update and move, which
        // fail with "notFound".
        std::erase_if(s.color_rules, [&](const ColorRule& r) { return r.id == id; });
        return Change{"colorRule", "remove", std::string(id)};
    });
}

} // namespace corvane::state

namespace corvane::color_rule {

namespace {

state::ColorRule to_rule(ColorRuleIn in) {
    return state::ColorRule{std::move(in.id), std::move(in.kind), std::move(in.value),
                            std::move(in.color)};
}

} // namespace

CmdError color_err(state::ShelfError e) {
    return state::collection_error("corvane::color_rule", "color rule command error", std::move(e));
}

Result<state::AppState, CmdError> color_add_cmd(shell::App& app, ColorRuleIn rule) {
    state::ColorRule r = to_rule(std::move(rule));
    if (auto ok = state::validate_color_rule(r); !ok.has_value()) {
        return fail(color_err(std::move(ok.error())));
    }
    return state::answer(state::store_for(app).color_add(r), color_err);
}

Result<state::AppState, CmdError> color_update_cmd(shell::App& app, const std::string& id,
                                                   ColorRuleIn rule) {
    state::ColorRule r = to_rule(std::move(rule));
    // Set before the check, so an empty or badly spaced id inside the rule does not matter; the id
    // argument is the one validated.
    r.id = id;
    if (auto ok = state::validate_color_rule(r); !ok.has_value()) {
        return fail(color_err(std::move(ok.error())));
    }
    return state::answer(state::store_for(app).color_update(id, std::move(r)), color_err);
}

Result<state::AppState, CmdError> color_remove_cmd(shell::App& app, const std::string& id) {
    return state::answer(state::store_for(app).color_remove(id), color_err);
}

Result<state::AppState, CmdError> color_move_cmd(shell::App& app, const std::string& id, bool up) {
    return state::answer(
        state::store_for(app).color_move(id, up ? state::MoveDir::up : state::MoveDir::down),
        color_err);
}

} // namespace corvane::color_rule
