#pragma once

// The page's commands on local files: listing, drives and parent folder, name search,
// preview, rename, trash, opening a file or an address, and the watched folders. Each is a
// thin body over fscore, search or watcher; a file-system failure reaches the page as a CmdError.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/word.hpp"
#include "core/result.hpp"
#include "fs/fscore.hpp"
#include "fs/search.hpp"
#include "platform/launcher.hpp"
#include "shell/app.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::commands {

/// The key whose word `sort_by` is exactly; any other text sorts by name.
[[nodiscard]] fscore::SortKey sort_key_of(std::string_view sort_by);
/// The direction whose word `sort_dir` is exactly; any other text sorts ascending.
[[nodiscard]] fscore::SortDir sort_dir_of(std::string_view sort_dir);

/// The launcher registered with the app (a fake in tests), else the desktop's own.
[[nodiscard]] platform::Launcher& launcher_of(shell::App& app);

/// Lists a folder and, once it listed, puts it at the front of the recent folders.
[[nodiscard]] Result<fscore::Listing, CmdError>
list_dir_cmd(shell::App& app, const std::string& path, bool show_hidden,
             const json::Word<SortKey>& sort_by, const json::Word<SortDir>& sort_dir);

/// The textual parent of a path (not trimmed); none at a root. A text longer than any path the
/// system takes is nameTooLong.
[[nodiscard]] Result<std::optional<std::string>, CmdError> parent_dir_cmd(shell::App& app,
                                                                          const std::string& path);

/// The browsable volumes.
[[nodiscard]] std::vector<fscore::DriveInfo> list_drives_cmd(shell::App& app);

/// For each path, the device of the file system that holds it ("major:minor"), so the page can
/// tell a move within one file system from a copy across two; null where that cannot be learned
/// at once (no such folder, not a local path or one longer than the system takes, a mount that
/// does not answer).
[[nodiscard]] std::vector<std::optional<std::string>>
fs_devices_cmd(shell::App& app, const std::vector<std::string>& paths);

/// Searches below `path` for names holding `query`, at most `search::command_hit_limit` hits.
[[nodiscard]] Result<search::SearchResult, CmdError>
search_cmd(shell::App& app, const std::string& path, const std::string& query, bool show_hidden);

/// The head of a file as text.
[[nodiscard]] Result<fscore::TextHead, CmdError> preview_cmd(shell::App& app,
                                                             const std::string& path);

/// Renames an entry and records "files"/"rename" with the names as sent; answers the new
/// display path.
[[nodiscard]] Result<std::string, CmdError> rename_cmd(shell::App& app,
                                                       const std::string& parent_dir,
                                                       const std::string& old_name,
                                                       const std::string& new_name);

/// Moves an item to the trash and records "files"/"trash" with the path as sent.
[[nodiscard]] Result<void, CmdError> trash_cmd(shell::App& app, const std::string& path);

/// Opens an item with its program, or shows it selected when `reveal` is set.
[[nodiscard]] Result<fscore::OpenResult, CmdError>
open_path_cmd(shell::App& app, const std::string& path, bool reveal);

/// Opens an http, https or mailto address.
[[nodiscard]] Result<void, CmdError> open_url_cmd(shell::App& app, const std::string& url);

/// Replaces the watched folders; does nothing before the watcher's state is registered.
void watch_sync_cmd(shell::App& app, const std::vector<std::string>& dirs);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&list_dir_cmd>("list_dir_cmd", {"path", "showHidden", "sortBy", "sortDir"},
                                    command::Bound::look),
    command::on_loop<&search_cmd>("search_cmd", {"path", "query", "showHidden"},
                                  command::Bound::long_work),
    command::on_loop<&rename_cmd>("rename_cmd", {"parentDir", "oldName", "newName"},
                                  command::Bound::look),
    command::on_loop<&trash_cmd>("trash_cmd", {"path"}, command::Bound::look),
    command::on_loop<&preview_cmd>("preview_cmd", {"path"}, command::Bound::look),
    command::on_loop<&open_path_cmd>("open_path_cmd", {"path", "reveal"}, command::Bound::look),
    command::on_loop<&open_url_cmd>("open_url_cmd", {"url"}),
    command::on_loop<&parent_dir_cmd>("parent_dir_cmd", {"path"}),
    command::on_loop<&list_drives_cmd>("list_drives_cmd", command::Bound::look),
    command::as_task<&fs_devices_cmd>("fs_devices_cmd", {"paths"}, command::Bound::look),
    command::on_loop<&watch_sync_cmd>("watch_sync_cmd", {"dirs"}, command::Bound::look)
        .changing(command::State::watch_set),
};

} // namespace corvane::commands
