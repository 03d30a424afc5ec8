/*
 * Turns path texts into shelf items and edits the list of them kept in the state. An add has two
 * stages: each path is probed on the file system, then the finished items go to the store in one
 * transaction, so the slow look stays outside it. Remove and clear go straight to the store.
 * Inside a transaction the lambda edits the state it is handed and returns a Change to have it
 * saved and recorded, or an error, which leaves the saved state as it was.
 */
#include "state/shelf.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "platform/command_bound.hpp"
#include "state/state_cmd.hpp"

#include <algorithm>
#include <cerrno>

namespace corvane::state {

Result<platform::FileInfo, OsError> local_file_info(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return fail(OsError{EINVAL});
    }
    const std::string own(path);
    // One read of the mount table for the whole look.
    const platform::OneTable table;
    if (!platform::any_may_stop_answering()) {
        // No walk of the kernel can wait for ever: the links are followed in the status call.
        if (!platform::reach(own)) {
            return fail(OsError{ETIMEDOUT});
        }
        return platform::file_info(own, platform::Links::Follow);
    }
    auto canonical = platform::real_path(own);
    // A path that resolves is checked at the place its links lead to. One that does not resolve
    // ends here on ETIMEDOUT alone; another failure, such as a missing file, goes on to
    // `file_info`, whose error is then the one reported.
    if (canonical ? !platform::reach(*canonical) : canonical.error().code == ETIMEDOUT) {
        return fail(OsError{ETIMEDOUT});
    }
    return platform::file_info(own, platform::Links::Follow);
}

ShelfError shelf_error(const FsError& e) {
    return ShelfError{e.message(), std::string(e.code())};
}

Result<ShelfItem, ShelfError> probe_shelf_item(std::string_view path) {
    const std::string_view trimmed = unicode::trim(path);
    if (trimmed.empty()) {
        return fail(ShelfError{"empty shelf path", "invalidPath"});
    }
    if (is_remote(trimmed)) {
        return fail(ShelfError{"remote path not supported in shelf (v1): " + std::string(trimmed),
                               "unsupported"});
    }
    // The look captures a copy of the text, since a view would dangle if the look outlasted the
    // caller's string.
    return look_within(trimmed, [own = std::string(path)]() -> Result<ShelfItem, ShelfError> {
        auto local = platform::local_path(own);
        if (!local) {
            return fail(shelf_error(local.error()));
        }
        // The item keeps the path as shown; its metadata is that of the one entry shown so.
        auto real = platform::resolve_shown(*local);
        if (!real) {
            return fail(shelf_error(real.error()));
        }
        auto info = local_file_info(*real);
        if (!info.has_value()) {
            return fail(shelf_error(fscore::classify(info.error())));
        }
        return ShelfItem{*local, display_name(*local), info->type == platform::FileType::Directory,
                         now_ms()};
    });
}

Result<AppState, ShelfError> StateStore::shelf_add(const std::vector<ShelfItem>& items) {
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        for (const ShelfItem& item : items) {
            if (unicode::trim(item.path).empty()) {
                return fail(ShelfError{"empty shelf path", "invalidPath"});
            }
            // `s.shelf` grows as the loop runs, so a repeat within the batch is skipped like one
            // already held, and the first spelling stays.
            const std::string k = key(item.path);
            if (std::any_of(s.shelf.begin(), s.shelf.end(),
                            [&](const ShelfItem& on) { return key(on.path) == k; })) {
                continue;
            }
            // Tested after the duplicate check, so a full shelf still accepts paths it holds. With
            // 499 held and two new, the first makes 500 and the second fails; the error drops the
            // first as well.
            if (s.shelf.size() >= shelf_cap) {
                return fail(ShelfError{"shelf cap 500 reached", "shelfFull"});
            }
            s.shelf.push_back(item);
        }
        // Records the total now held, not the number added. A batch of duplicates gets here too
        // and is saved.
        return Change{"shelf", "add", std::to_string(s.shelf.size())};
    });
}

Result<AppState, std::string> StateStore::shelf_remove(const std::vector<std::string>& paths) {
    return transact([&](AppState& s) -> Result<Outcome, std::string> {
        // Keys are worked out once, ahead of the scan; a path that matches no item is ignored.
        std::vector<std::string> keys;
        keys.reserve(paths.size());
        for (const std::string& p : paths) {
            keys.push_back(key(p));
        }
        std::erase_if(s.shelf, [&](const ShelfItem& item) {
            return std::find(keys.begin(), keys.end(), key(item.path)) != keys.end();
        });
        return Change{"shelf", "remove", std::to_string(s.shelf.size())};
    });
}

Result<AppState, std::string> StateStore::shelf_clear() {
    return transact([&](AppState& s) -> Result<Outcome, std::string> {
        s.shelf.clear();
        return Change{"shelf", "clear", ""};
    });
}

} // namespace corvane::state

namespace corvane::shelf {

CmdError shelf_err(state::ShelfError e) {
    return state::collection_error("corvane::shelf", "shelf command error", std::move(e));
}

CmdError io_err(std::string text) {
    log::warn("corvane::shelf", "shelf command error", {log::display("message", text)});
    return CmdError{"io", std::move(text)};
}

Result<state::AppState, CmdError> shelf_add_cmd(shell::App& app,
                                                const std::vector<std::string>& paths) {
    std::vector<state::ShelfItem> items;
    items.reserve(paths.size());
    for (const std::string& p : paths) {
        auto item = state::probe_shelf_item(p);
        if (!item.has_value()) {
            return fail(shelf_err(std::move(item.error())));
        }
        items.push_back(std::move(*item));
    }
    // Two results are nested: a failed outer one is answered as a timeout, while the inner one
    // holds the store's own success or error and goes to `state::answer`.
    auto added =
        platform::change_state_with([&] { return state::store_for(app).shelf_add(items); });
    if (!added) {
        return fail(shelf_err(state::shelf_error(FsError(FsError::Kind::Timeout))));
    }
    return state::answer(std::move(*added), shelf_err);
}

Result<state::AppState, CmdError> shelf_remove_cmd(shell::App& app,
                                                   const std::vector<std::string>& paths) {
    // No probe here, so an item whose file has since gone can still be removed.
    return state::answer(state::store_for(app).shelf_remove(paths), io_err);
}

Result<state::AppState, CmdError> shelf_clear_cmd(shell::App& app) {
    return state::answer(state::store_for(app).shelf_clear(), io_err);
}

} // namespace corvane::shelf
