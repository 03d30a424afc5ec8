/*
 * Turns each page command into one call on a StateStore opened for that call, and passes the
 * store's answer back. Successive commands meet only through what the store keeps on disk, so an
 * edit is visible to the next command once it is saved. Adding a favourite takes an extra path: a
 * look at the local path first, then the change under a bounded wait.
 */
#include "state/state_cmd.hpp"

#include "core/log.hpp"
#include "platform/command_bound.hpp"

namespace corvane::state {

StateStore store_for(shell::App& app) {
    return StateStore(app.folder(shell::Folder::AppData).value_or("."));
}

CmdError collection_error(std::string_view target, std::string_view message, ShelfError e) {
    // Log before the return: the next line moves both strings out of `e`.
    log::warn(target, message, {log::text("code", e.code), log::display("message", e.message)});
    return CmdError{std::move(e.code), std::move(e.message)};
}

AppState state_get_cmd(shell::App& app) {
    return store_for(app).load();
}

std::vector<json::Value> state_log_cmd(shell::App& app, std::optional<json::Usize> max) {
    // Presence decides, not the value: a given 0 stays 0 and does not become the default.
    return store_for(app).read_log(max.has_value() ? max->value : default_log_max);
}

Result<AppState, std::string> fav_add_cmd(shell::App& app, const std::string& path) {
    // The path is read where the work runs; the favourite is added where the state changes,
    // which looks at no disk.
    if (!is_remote(path) && platform::is_absolute(path)) {
        // A failed read ends the command before any store is opened. Remote and relative paths
        // skip this look and go straight to the store.
        if (auto real = platform::read_local(path); !real) {
            return fail(std::string(real.error().code()) + ": " + real.error().message());
        }
    }
    // Two results are nested here: an empty outer one is reported as a timeout, while the inner
    // one is the store's own answer, state or error, and is returned as it stands.
    auto added =
        platform::change_state_with([&] { return store_for(app).add_read_favorite(path); });
    if (!added) {
        return fail(std::string("timeout: ") + FsError(FsError::Kind::Timeout).message());
    }
    return std::move(*added);
}

Result<AppState, std::string> fav_remove_cmd(shell::App& app, const std::string& path) {
    return store_for(app).remove_favorite(path);
}

Result<AppState, std::string> ws_save_cmd(shell::App& app, const std::string& layout,
                                          const std::vector<std::string>& panes) {
    return store_for(app).save_workspace(layout, panes);
}

Result<AppState, std::string> state_prefs_cmd(
    shell::App& app, std::optional<json::Word<SortKey>> sort_by,
    std::optional<json::Word<SortDir>> sort_dir, std::optional<bool> show_hidden,
    std::optional<json::Word<Theme>> theme, std::optional<json::Word<Language>> lang,
    std::optional<json::Word<ViewMode>> view_mode, std::optional<json::Word<Keymap>> keymap,
    std::optional<json::Word<GroupBy>> group_by, std::optional<std::vector<std::string>> columns) {
    // Filled by position, so the order must match PrefsPatch.
    return store_for(app).set_prefs(PrefsPatch{
        std::move(sort_by), std::move(sort_dir), show_hidden, std::move(theme), std::move(lang),
        std::move(view_mode), std::move(keymap), std::move(group_by), std::move(columns)});
}

} // namespace corvane::state
