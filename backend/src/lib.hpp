#pragma once

// The program's assembly: the shared objects, the set-up step, the window-event handler and the
// command table handed to the shell, and the process's start.

#include "app/dispatch.hpp"
#include "core/json/shape.hpp"
#include "core/json/write.hpp"
#include "core/result.hpp"
#include "shell/shell.hpp"
#include "update/feed.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// What a test host changes in the program it runs; the product passes none.
struct RunOptions {
    /// The self-update's settings in place of the application context's feed and key.
    std::function<std::shared_ptr<const updater::Settings>(const shell::App&)> update_settings;
};

/// Builds the application, runs its event loop and returns the process exit code: 0 when the
/// main window closes or the program quits, 101 when start-up fails.
int run(RunOptions options = {});

namespace startup {

/// Stack of the thread that builds the application context.
inline constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

/// How long the end of the process waits for background jobs still running; past it the
/// process ends without running library destructors.
inline constexpr std::chrono::seconds exit_grace{2};

/// Registers the self-update component (SelfUpdatePlugin), then the shared objects, once each,
/// in this order: UpdaterState (idle, the program's version), PendingUpdate, AvailableUpdate,
/// SftpBackend, FtpBackend, WebdavBackend. A refusal is a start-up fault and ends the process
/// with 101.
void register_objects(shell::App& app);

/// The set-up step, on the loop thread once the windows exist: starts logging in the log
/// folder, the update checks and the folder watcher, then registers the watch state. An error
/// ends start-up.
[[nodiscard]] Result<void, std::string> setup(shell::App& app);

/// Hides the popup menu when it loses the focus; every other event is the shell's.
void on_window_event(shell::App& app, const shell::WindowEvent& event);

/// Every command of the program: the rows each module declares beside its handlers, joined.
[[nodiscard]] std::vector<dispatch::Command> command_table();

/// An event the back end sends the pages, and the shape of its payload.
struct EventRow {
    std::string_view name;
    void (*payload_shape)(json::Writer&, json::ShapeBook&);
};

/// Every event the back end sends the pages; the page's contract lists them.
[[nodiscard]] std::vector<EventRow> event_table();

} // namespace startup
} // namespace corvane
