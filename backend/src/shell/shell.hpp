#pragma once

// Entry of our web-view shell: the program hands it its configuration and hooks, the shell
// picks a face (GTK window with a display, loopback HTTP/WebSocket otherwise or when
// CORVANE_SHELL=loopback), runs the loop and returns the exit code.

#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

/// One window the shell creates when its loop is ready.
struct WindowConfig {
    std::string label; ///< "main"
    std::string url;   ///< document path, e.g. "index.html"
    std::string title; ///< "Corvane"
    int width = 960;
    int height = 640;
    int min_width = 640;
    int min_height = 420;
    bool decorations = false;
    bool resizable = true;
    bool visible = true;
};

/// One embedded asset, as stored.
struct Asset {
    std::string_view mime;
    std::string_view brotli; ///< Brotli-compressed bytes
};

/// A window icon as raw pixels.
struct Icon {
    int width = 0;
    int height = 0;
    std::span<const unsigned char> rgba; ///< width * height * 4 bytes, rows top to bottom
};

struct ShellConfig {
    std::string identifier; ///< "com.corvane.app"
    std::vector<WindowConfig> windows;
    /// Resolves a request path (as sent, percent-encoded, without query) to an embedded
    /// asset, with the program's fallbacks; empty when nothing answers it.
    std::function<std::optional<Asset>(std::string_view path)> assets;
    /// Windows whose pages may use the shell's window and event operations; every window may
    /// call every program command.
    std::vector<std::string> shell_operation_windows{"main"};
    /// Sent as the Content-Security-Policy of every page file; none when empty.
    std::string content_security_policy;
    /// Icon of every window; none when empty.
    Icon icon;
};

/// A window event delivered to the program on the loop thread.
struct WindowEvent {
    enum class Kind { Focused, Unfocused, Resized, Moved, CloseRequested, Destroyed };
    std::string window; ///< label
    Kind kind;
};

struct Hooks {
    /// Registers the shared objects, before any window exists.
    std::function<void(App&)> register_objects;
    /// The set-up step: on the loop thread, after the configured windows were created.
    /// An error ends start-up with exit code 101.
    std::function<Result<void, std::string>(App&)> setup;
    /// Every event of every window, on the loop thread.
    std::function<void(App&, const WindowEvent&)> on_window_event;
    /// Page calls of the program's own commands.
    Dispatcher dispatcher;
};

/// Runs the application until it exits; returns the process exit code.
int run(const ShellConfig& config, Hooks hooks);

} // namespace corvane::shell
