#include "fs/fs_cmd.hpp"

#include "core/log.hpp"
#include "fs/watcher.hpp"
#include "state/state_cmd.hpp"

namespace corvane::commands {

namespace {

Result<void, std::string> push_recent(shell::App& app, const std::string& display) {
    auto store = state::store_for(app);
    auto pushed = store.push_recent(display);
    if (!pushed) {
        return fail(pushed.error());
    }
    return {};
}

void append_activity(shell::App& app, std::string_view section, std::string_view action,
                     const std::string& detail) {
    state::store_for(app).append_public_log(section, action, detail);
}

} // namespace

fscore::SortKey sort_key_of(std::string_view sort_by) {
    if (sort_by == "size") {
        return fscore::SortKey::Size;
    }
    if (sort_by == "mtime") {
        return fscore::SortKey::Mtime;
    }
    if (sort_by == "type") {
        return fscore::SortKey::Type;
    }
    return fscore::SortKey::Name;
}

fscore::SortDir sort_dir_of(std::string_view sort_dir) {
    return sort_dir == "desc" ? fscore::SortDir::Desc : fscore::SortDir::Asc;
}

platform::Launcher& launcher_of(shell::App& app) {
    if (auto registered = app.state<platform::Launcher>()) {
        return *registered;
    }
    return platform::system_launcher();
}

Result<fscore::Listing, CmdError> list_dir_cmd(shell::App& app, const std::string& path,
                                               bool show_hidden, const std::string& sort_by,
                                               const std::string& sort_dir) {
    auto listing = fscore::list_dir(path, show_hidden ? fscore::Hidden::Show : fscore::Hidden::Skip,
                                    sort_key_of(sort_by), sort_dir_of(sort_dir));
    if (!listing) {
        return fail(to_cmd_error(listing.error()));
    }
    if (auto pushed = push_recent(app, listing->path); !pushed) {
        log::warn("corvane::commands", "push_recent failed", {log::display("err", pushed.error())});
    }
    return std::move(*listing);
}

std::optional<std::string> parent_dir_cmd(shell::App& /*app*/, const std::string& path) {
    return fscore::parent_of(path);
}

std::vector<fscore::DriveInfo> list_drives_cmd(shell::App& /*app*/) {
    return fscore::list_drives();
}

Result<fscore::SearchResult, CmdError> search_cmd(shell::App& /*app*/, const std::string& path,
                                                  const std::string& query, bool show_hidden) {
    auto found = fscore::search_dir(path, query, 500,
                                    show_hidden ? fscore::Hidden::Show : fscore::Hidden::Skip);
    if (!found) {
        return fail(to_cmd_error(found.error()));
    }
    return std::move(*found);
}

Result<fscore::TextHead, CmdError> preview_cmd(shell::App& /*app*/, const std::string& path) {
    auto head = fscore::read_text_head(path);
    if (!head) {
        return fail(to_cmd_error(head.error()));
    }
    return std::move(*head);
}

Result<std::string, CmdError> rename_cmd(shell::App& app, const std::string& parent_dir,
                                         const std::string& old_name, const std::string& new_name) {
    auto renamed = fscore::rename_entry(parent_dir, old_name, new_name);
    if (!renamed) {
        return fail(to_cmd_error(renamed.error()));
    }
    append_activity(app, "files", "rename", old_name + " -> " + new_name);
    return std::move(*renamed);
}

Result<void, CmdError> trash_cmd(shell::App& app, const std::string& path) {
    if (auto trashed = fscore::trash_delete(path); !trashed) {
        return fail(to_cmd_error(trashed.error()));
    }
    append_activity(app, "files", "trash", path);
    return {};
}

Result<fscore::OpenResult, CmdError> open_path_cmd(shell::App& app, const std::string& path,
                                                   bool reveal) {
    auto opened = fscore::open_path(launcher_of(app), path,
                                    reveal ? fscore::OpenMode::Reveal : fscore::OpenMode::Open);
    if (!opened) {
        return fail(to_cmd_error(opened.error()));
    }
    return std::move(*opened);
}

Result<void, CmdError> open_url_cmd(shell::App& app, const std::string& url) {
    if (auto opened = fscore::open_url(launcher_of(app), url); !opened) {
        return fail(to_cmd_error(opened.error()));
    }
    return {};
}

void watch_sync_cmd(shell::App& app, const std::vector<std::string>& dirs) {
    if (auto state = app.state<watcher::WatchState>()) {
        watcher::set_watch_targets(*state, dirs);
    }
}

} // namespace corvane::commands
