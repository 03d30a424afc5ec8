#pragma once

// The window face: GTK 3 windows with a WebKitGTK view each, on the process's main thread.
// The program loads it as a module (see shell/window_host.hpp); tests link it in.

#include "shell/core.hpp"
#include "shell/window_host.hpp"

#include <optional>

namespace corvane::shell {

/// Opens the configured windows and runs the GTK main loop until the program exits; empty
/// when GTK cannot open the display (the caller then serves the loopback face).
[[nodiscard]] std::optional<int> run_window_face(WindowHost& host);

/// The same over a ShellApp, for a process that links the face in.
[[nodiscard]] std::optional<int> run_window_face(ShellApp& app);

} // namespace corvane::shell
