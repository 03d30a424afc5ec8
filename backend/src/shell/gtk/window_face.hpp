#pragma once

// The window face: GTK 3 windows with a WebKitGTK view each, on the process's main thread.

#include "shell/core.hpp"

#include <optional>

namespace corvane::shell {

/// Opens the configured windows and runs the GTK main loop until the program exits; empty
/// when GTK cannot open the display (the caller then serves the loopback face).
[[nodiscard]] std::optional<int> run_window_face(ShellApp& app);

} // namespace corvane::shell
