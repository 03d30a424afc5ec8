/*
 * Edits the view_presets list of the stored state and offers each edit as a command. The
 * StateStore methods check their text arguments first, then pass transact a lambda that changes
 * the loaded state and returns either a Change for the log or an error. The command functions
 * fetch the app's store, call the matching method and hand its result to state::answer, with
 * vp_err as the translation for errors.
 */
#include "state/view_presets.hpp"

#include "core/unicode.hpp"
#include "state/side_groups.hpp"
#include "state/state_cmd.hpp"

#include <algorithm>

namespace corvane::state {

namespace {

constexpr std::string_view preset_prefix = "vp-";

// Each and_then step runs only if the one before it succeeded, so the first bad setting is the one
// reported: view mode "list" with sort key "bogus" gives only the view mode message.
Result<void, ShelfError> validate_preset(const ViewPreset& p) {
    return validate_view_mode(p.view_mode.text)
        .and_then([&] { return validate_sort_by(p.sort_by.text); })
        .and_then([&] { return validate_sort_dir(p.sort_dir.text); })
        .and_then([&] { return validate_group_by(p.group_by.text); })
        .and_then([&] { return validate_columns(p.columns); });
}

} // namespace

// The name and settings are checked before transact, so bad input fails without opening a
// transaction. Whatever id and name the given preset holds are overwritten.
Result<AppState, ShelfError> StateStore::preset_add(std::string_view name, ViewPreset preset) {
    auto trimmed = validate_group_name(name);
    if (!trimmed.has_value()) {
        return fail(std::move(trimmed.error()));
    }
    if (auto ok = validate_preset(preset); !ok.has_value()) {
        return fail(std::move(ok.error()));
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        // Only ASCII letters are folded: "WORK" collides with "Work", while "äpfel" may stand
        // beside "Äpfel".
        if (std::any_of(s.view_presets.begin(), s.view_presets.end(), [&](const ViewPreset& p) {
                return unicode::equal_ignoring_ascii_case(p.name, *trimmed);
            })) {
            return fail(ShelfError{"preset name exists: " + *trimmed, "duplicate"});
        }
        // These views borrow the id strings inside the list, so they must be used up before
        // push_back, which may move the strings.
        std::vector<std::string_view> ids;
        ids.reserve(s.view_presets.size());
        for (const ViewPreset& p : s.view_presets) {
            ids.push_back(p.id);
        }
        // Ids vp-1 and vp-3 give vp-4. Gaps are not filled, but removing the highest number frees
        // it for the next add.
        preset.id = std::string(preset_prefix) + std::to_string(next_seq(ids, preset_prefix));
        // The duplicate check and its message read trimmed, so the move has to come after them.
        preset.name = std::move(*trimmed);
        s.view_presets.push_back(std::move(preset));
        return Change{"preset", "add", std::to_string(s.view_presets.size())};
    });
}

// Names are not compared with the other presets here, so a rename may repeat one. The name is
// checked before the id is looked up: a blank name with an unknown id fails for the name.
Result<AppState, ShelfError> StateStore::preset_rename(std::string_view id, std::string_view name) {
    auto trimmed = validate_group_name(name);
    if (!trimmed.has_value()) {
        return fail(std::move(trimmed.error()));
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        auto it = std::find_if(s.view_presets.begin(), s.view_presets.end(),
                               [&](const ViewPreset& p) { return p.id == id; });
        if (it == s.view_presets.end()) {
            return fail(ShelfError{"preset not found: " + std::string(id), "notFound"});
        }
        it->name = std::move(*trimmed);
        return Change{"preset", "rename", std::string(id)};
    });
}

Result<AppState, ShelfError> StateStore::preset_remove(std::string_view id) {
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        // An id that matches nothing is not an error; the Change is returned all the same.
        std::erase_if(s.view_presets, [&](const ViewPreset& p) { return p.id == id; });
        return Change{"preset", "remove", std::string(id)};
    });
}

} // namespace corvane::state

namespace corvane::view_presets {

CmdError vp_err(state::ShelfError e) {
    return state::collection_error("corvane::view_presets", "view preset command error",
                                   std::move(e));
}

Result<state::AppState, CmdError> preset_add_cmd(shell::App& app, const std::string& name,
                                                 ViewPresetIn preset) {
    // The two empty strings are the id and name, which StateStore::preset_add fills in.
    state::ViewPreset p{"",
                        "",
                        std::move(preset.view_mode),
                        std::move(preset.sort_by),
                        std::move(preset.sort_dir),
                        std::move(preset.group_by),
                        std::move(preset.columns)};
    return state::answer(state::store_for(app).preset_add(name, std::move(p)), vp_err);
}

Result<state::AppState, CmdError> preset_rename_cmd(shell::App& app, const std::string& id,
                                                    const std::string& name) {
    return state::answer(state::store_for(app).preset_rename(id, name), vp_err);
}

Result<state::AppState, CmdError> preset_remove_cmd(shell::App& app, const std::string& id) {
    return state::answer(state::store_for(app).preset_remove(id), vp_err);
}

} // namespace corvane::view_presets
