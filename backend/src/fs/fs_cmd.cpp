#include "fs/fs_cmd.hpp"

#include "fs/watcher.hpp"
#include "platform/command_bound.hpp"
#include "platform/volumes.hpp"
#include "state/state_cmd.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace corvane::commands {

namespace {

// Folder visits waiting to be recorded in the recent list.
struct RecentVisits {
    std::mutex mutex;
    std::vector<std::string> pending;
    bool queued = false;
};

void save_visits(shell::App& app, RecentVisits& visits) {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(visits.mutex);
        paths.swap(visits.pending);
        visits.queued = false;
    }
    // Handed to the state folder's thread in order; nothing here waits for the saves.
    auto store = state::store_for(app);
    for (const auto& path : paths) {
        store.push_recent_later(path);
    }
}

// Saves the queued visits when the last copy of its job goes: once the job has run on the loop,
// or when the loop drops it at exit, so no visit is lost.
struct VisitSave {
    shell::App& app;
    std::shared_ptr<RecentVisits> visits;
    VisitSave(shell::App& a, std::shared_ptr<RecentVisits> v) : app(a), visits(std::move(v)) {}
    VisitSave(const VisitSave&) = delete;
    VisitSave& operator=(const VisitSave&) = delete;
    ~VisitSave() { save_visits(app, *visits); }
};

// Records a visit after the listing's answer is sent: the state file's write and fsyncs never
// delay it, and visits made while a save is queued share that save (a folder visited again
// moves to the end instead of being saved twice).
void record_visit(shell::App& app, const std::string& display) {
    auto visits = app.state<RecentVisits>();
    if (!visits) {
        app.manage(std::make_shared<RecentVisits>());
        visits = app.state<RecentVisits>();
    }
    {
        std::lock_guard lock(visits->mutex);
        std::erase(visits->pending, display);
        visits->pending.push_back(display);
        if (visits->queued) {
            return;
        }
        visits->queued = true;
    }
    auto save = std::make_shared<VisitSave>(app, std::move(visits));
    // When the loop takes no more work the job is destroyed here, which saves at once.
    (void)app.post_to_loop([save = std::move(save)]() mutable { save.reset(); });
}

// Work on a path, on a helper thread within the command's bound: a mount that does not answer
// holds the loop no longer than the bound's limit, and once known answers at once. `work` is made
// only for a path the system could take, so a huge text is never copied into it.
template <class Make> auto bounded(const std::string& path, Make make) {
    using R = decltype(platform::look(path, make()));
    if (path.size() >= platform::path_limit) {
        return R(fail(FsError(FsError::Kind::NameTooLong)));
    }
    return platform::look(path, make());
}

void append_activity(shell::App& app, std::string_view section, std::string_view action,
                     const std::string& detail) {
    state::store_for(app).append_public_log(section, action, detail);
}

} // namespace

fscore::SortKey sort_key_of(std::string_view sort_by) {
    return json::word_of<SortKey>(sort_by).value_or(SortKey::Name);
}

fscore::SortDir sort_dir_of(std::string_view sort_dir) {
    return json::word_of<SortDir>(sort_dir).value_or(SortDir::Asc);
}

platform::Launcher& launcher_of(shell::App& app) {
    if (auto registered = app.state<platform::Launcher>()) {
        return *registered;
    }
    return platform::system_launcher();
}

Result<fscore::Listing, CmdError> list_dir_cmd(shell::App& app, const std::string& path,
                                               bool show_hidden, const json::Word<SortKey>& sort_by,
                                               const json::Word<SortDir>& sort_dir) {
    const auto hidden = show_hidden ? fscore::Hidden::Show : fscore::Hidden::Skip;
    auto listing = bounded(path, [&] {
        return [path, hidden, key = sort_key_of(sort_by.text), dir = sort_dir_of(sort_dir.text)] {
            return fscore::list_dir(path, hidden, key, dir);
        };
    });
    if (!listing) {
        return fail(to_cmd_error(listing.error()));
    }
    (void)platform::change_state([&] { record_visit(app, listing->path); });
    return std::move(*listing);
}

Result<std::optional<std::string>, CmdError> parent_dir_cmd(shell::App& /*app*/,
                                                            const std::string& path) {
    if (path.size() >= platform::path_limit) {
        return fail(to_cmd_error(FsError(FsError::Kind::NameTooLong)));
    }
    return fscore::parent_of(path);
}

std::vector<fscore::DriveInfo> list_drives_cmd(shell::App& /*app*/) {
    return fscore::list_drives();
}

std::vector<std::optional<std::string>> fs_devices_cmd(shell::App& /*app*/,
                                                       const std::vector<std::string>& paths) {
    return platform::file_system_ids(paths);
}

Result<search::SearchResult, CmdError> search_cmd(shell::App& /*app*/, const std::string& path,
                                                  const std::string& query, bool show_hidden) {
    if (auto root = fscore::path_answers(path); !root) {
        return fail(to_cmd_error(root.error()));
    }
    // The walk runs on a helper thread while the root's mount keeps answering: one that stops
    // midway ends it with "timeout" naming it.
    auto found = platform::look_while_answering(
        {path}, [path, query, hidden = show_hidden ? fscore::Hidden::Show : fscore::Hidden::Skip] {
            return search::search_dir(path, query, search::command_hit_limit, hidden);
        });
    if (!found) {
        return fail(to_cmd_error(found.error()));
    }
    return std::move(*found);
}

Result<fscore::TextHead, CmdError> preview_cmd(shell::App& /*app*/, const std::string& path) {
    auto head = bounded(path, [&] { return [path] { return fscore::read_text_head(path); }; });
    if (!head) {
        return fail(to_cmd_error(head.error()));
    }
    return std::move(*head);
}

Result<std::string, CmdError> rename_cmd(shell::App& app, const std::string& parent_dir,
                                         const std::string& old_name, const std::string& new_name) {
    auto renamed = bounded(parent_dir, [&] {
        return [parent_dir, old_name, new_name] {
            return fscore::rename_entry(parent_dir, old_name, new_name);
        };
    });
    if (!renamed) {
        return fail(to_cmd_error(renamed.error()));
    }
    (void)platform::change_state(
        [&] { append_activity(app, "files", "rename", old_name + " -> " + new_name); });
    return std::move(*renamed);
}

Result<void, CmdError> trash_cmd(shell::App& app, const std::string& path) {
    auto trashed = bounded(path, [&] { return [path] { return fscore::trash_delete(path); }; });
    if (!trashed) {
        return fail(to_cmd_error(trashed.error()));
    }
    (void)platform::change_state([&] { append_activity(app, "files", "trash", path); });
    return {};
}

Result<fscore::OpenResult, CmdError> open_path_cmd(shell::App& app, const std::string& path,
                                                   bool reveal) {
    // Only the path is looked at on a helper thread: the desktop's own wait (a file browser
    // asked to show the item) is no sign of a mount that does not answer.
    auto canonical = bounded(path, [&] { return [path] { return fscore::canonicalize(path); }; });
    if (!canonical) {
        return fail(to_cmd_error(canonical.error()));
    }
    auto opened = fscore::open_canonical(
        launcher_of(app), *canonical, reveal ? fscore::OpenMode::Reveal : fscore::OpenMode::Open);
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
