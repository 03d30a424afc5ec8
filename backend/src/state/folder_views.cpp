/*
 * Keeps one view override for each folder key. The commands at the end turn a patch into a
 * FolderView and hand it to the store, where the path and the given words are checked before a
 * transaction merges them into the stored view. Clearing is the same path with an empty patch, and
 * fv_err turns failures into command errors.
 */
#include "state/folder_views.hpp"

#include "platform/files.hpp"
#include "state/state_cmd.hpp"

namespace corvane::state {

namespace {

// A field that was not given passes without a check; a given one is judged by its text, so the
// validator can name an unknown word in its message.
template <class E>
Result<void, ShelfError> validate_given(const std::optional<json::Word<E>>& field,
                                        Result<void, ShelfError> (*validate)(std::string_view)) {
    if (!field.has_value()) {
        return {};
    }
    return validate(field->text);
}

// Asks whether fields are present, not whether they are empty: a view mode of "" counts as given
// and is refused by its validator.
bool no_field(const FolderView& v) {
    return !v.view_mode && !v.sort_by && !v.sort_dir && !v.group_by;
}

} // namespace

Result<AppState, ShelfError> StateStore::folder_view_set(std::string_view path,
                                                         const FolderView& patch) {
    std::string k = key(path);
    if (k.empty()) {
        return fail(ShelfError{"empty folder path", "invalidPath"});
    }
    if (!is_remote(path) && !platform::is_absolute(path)) {
        return fail(ShelfError{"path is not absolute: " + std::string(path), "invalidPath"});
    }
    // The chain stops at the first failure, so a patch with several bad words reports the first in
    // this order.
    auto checked = validate_given(patch.view_mode, validate_view_mode)
                       .and_then([&] { return validate_given(patch.sort_by, validate_sort_by); })
                       .and_then([&] { return validate_given(patch.sort_dir, validate_sort_dir); })
                       .and_then([&] { return validate_given(patch.group_by, validate_group_by); });
    if (!checked.has_value()) {
        return fail(std::move(checked.error()));
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        // Erasing a key that is not there does nothing, so clearing a folder without an override
        // still succeeds.
        if (no_field(patch)) {
            s.folder_views.erase(k);
            return Change{"folderView", "clear", k};
        }
        auto it = s.folder_views.find(k);
        if (it == s.folder_views.end()) {
            // Reached for a new key only: with 500 folders stored, a 501st is refused while the
            // existing ones can still be changed.
            if (s.folder_views.size() >= folder_view_cap) {
                return fail(ShelfError{"folder view cap 500 reached", "folderViewFull"});
            }
            it = s.folder_views.emplace(k, FolderView{}).first;
        }
        FolderView& view = it->second;
        // Copies given fields and skips the others, which is what makes a patch merge instead of
        // replace.
        auto put = [](auto& field, const auto& given) {
            if (given.has_value()) {
                field = *given;
            }
        };
        put(view.view_mode, patch.view_mode);
        put(view.sort_by, patch.sort_by);
        put(view.sort_dir, patch.sort_dir);
        put(view.group_by, patch.group_by);
        // Names the view mode after the merge: a patch with just a sort key on a folder stored as
        // "icons" gives "set icons", and "set " if no mode is stored. The path is recorded as
        // sent, whereas a clear records the key.
        return Change{"folderView", "set " + view.view_mode.value_or(json::Word<ViewMode>()).text,
                      std::string(path)};
    });
}

Result<AppState, ShelfError> StateStore::folder_view_clear(std::string_view path) {
    return folder_view_set(path, FolderView{});
}

} // namespace corvane::state

namespace corvane::folder_views {

CmdError fv_err(state::ShelfError e) {
    return state::collection_error("corvane::folder_views", "folder view command error",
                                   std::move(e));
}

Result<state::AppState, CmdError> folder_view_set_cmd(shell::App& app, const std::string& path,
                                                      FolderViewPatchIn patch) {
    // Filled by position, so the order here must follow the field order of FolderView.
    const state::FolderView fields{std::move(patch.view_mode), std::move(patch.sort_by),
                                   std::move(patch.sort_dir), std::move(patch.group_by)};
    return state::answer(state::store_for(app).folder_view_set(path, fields), fv_err);
}

Result<state::AppState, CmdError> folder_view_clear_cmd(shell::App& app, const std::string& path) {
    return state::answer(state::store_for(app).folder_view_clear(path), fv_err);
}

} // namespace corvane::folder_views
