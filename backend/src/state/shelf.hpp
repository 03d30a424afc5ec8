#pragma once

// The shelf: local files and folders the user collects from any pane to copy or move them into
// one folder later. The store keeps the list (`StateStore::shelf_add`, `shelf_remove`,
// `shelf_clear`); the commands probe the paths first and turn failures into command errors.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/result.hpp"
#include "platform/command_bound.hpp"
#include "platform/files.hpp"
#include "platform/fs_error.hpp"
#include "shell/app.hpp"
#include "state/state.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::state {

/// The most items an add leaves on the shelf.
inline constexpr std::size_t shelf_cap = 500;

/// Metadata of a local path, links followed. A text holding NUL is refused as EINVAL: the
/// system would silently act on the shorter path before it. Inside platform::within, where the
/// mount table holds a mount that may stop answering, the path's links are resolved first, so
/// the status waits on the mount they lead to, and one known not to answer is not asked
/// (ETIMEDOUT); where it holds none, the status follows them itself.
[[nodiscard]] Result<platform::FileInfo, OsError> local_file_info(std::string_view path);

/// A file-system failure as a collection's error: its message and code.
[[nodiscard]] ShelfError shelf_error(const FsError& e);

/// `look()` run through platform::within on the mount holding `path` (a local path by its
/// text), within the command's bound: a mount that does not answer gives "timeout" naming it, at
/// once once it is known. `look` must own what it uses and fail with a ShelfError.
template <class F> auto look_within(std::string_view path, F look) {
    return platform::look(path, std::move(look), [](const FsError& e) { return shelf_error(e); });
}

/// Makes the shelf item for one path as the page sent it: trimmed; empty is "invalidPath",
/// a remote location "unsupported", unreadable metadata the file-system code and message. A
/// name shown with U+FFFD is read from the one entry shown so. The look runs through
/// `look_within`. Reads nothing of the state.
[[nodiscard]] Result<ShelfItem, ShelfError> probe_shelf_item(std::string_view path);

} // namespace corvane::state

namespace corvane::shelf {

/// Probes every path in order (the first failure ends the call before the store is opened),
/// then adds the items.
[[nodiscard]] Result<state::AppState, CmdError>
shelf_add_cmd(shell::App& app, const std::vector<std::string>& paths);

/// Removes the items with the key of any of the paths.
[[nodiscard]] Result<state::AppState, CmdError>
shelf_remove_cmd(shell::App& app, const std::vector<std::string>& paths);

/// Empties the shelf.
[[nodiscard]] Result<state::AppState, CmdError> shelf_clear_cmd(shell::App& app);

/// Logs WARN "shelf command error" with code and message and gives the same {code, message}.
[[nodiscard]] CmdError shelf_err(state::ShelfError e);

/// Logs WARN "shelf command error" with the text alone and gives {"io", text}.
[[nodiscard]] CmdError io_err(std::string text);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&shelf_add_cmd>("shelf_add_cmd", {"paths"}, command::Bound::look)
        .changing(command::State::shelf),
    command::on_loop<&shelf_remove_cmd>("shelf_remove_cmd", {"paths"})
        .changing(command::State::shelf),
    command::on_loop<&shelf_clear_cmd>("shelf_clear_cmd").changing(command::State::shelf),
};

} // namespace corvane::shelf
