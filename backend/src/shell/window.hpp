#pragma once

// One native window of the program as the system's code sees it. Both faces implement it:
// the GTK face with a real window, the loopback face with a simulated one that records what
// was asked of it. Every operation is safe from any thread and answers its own result.

#include "core/result.hpp"
#include "shell/popup_menu.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::shell {

/// A size in physical (device) pixels.
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// A position in physical pixels, relative to the screen's top-left corner.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

/// A size in logical pixels (physical divided by the scale factor).
struct LogicalSize {
    double width = 0;
    double height = 0;
};

/// Text of a failed window operation.
using WindowError = std::string;

class Window {
public:
    virtual ~Window() = default;

    /// The label the shell bound to this window ("main", "tray-menu").
    [[nodiscard]] virtual std::string label() const = 0;

    /// Outer size, frame included.
    [[nodiscard]] virtual Result<PhysicalSize, WindowError> outer_size() const = 0;
    /// Outer position of the frame's top-left corner.
    [[nodiscard]] virtual Result<PhysicalPosition, WindowError> outer_position() const = 0;
    /// Physical pixels per logical pixel.
    [[nodiscard]] virtual Result<double, WindowError> scale_factor() const = 0;
    [[nodiscard]] virtual Result<bool, WindowError> is_maximized() const = 0;
    [[nodiscard]] virtual Result<bool, WindowError> is_minimized() const = 0;
    [[nodiscard]] virtual Result<bool, WindowError> is_visible() const = 0;

    /// Sets the inner size in logical pixels.
    virtual Result<void, WindowError> set_size(LogicalSize size) = 0;
    virtual Result<void, WindowError> set_position(PhysicalPosition position) = 0;
    virtual Result<void, WindowError> show() = 0;
    virtual Result<void, WindowError> hide() = 0;
    virtual Result<void, WindowError> minimize() = 0;
    virtual Result<void, WindowError> unminimize() = 0;
    virtual Result<void, WindowError> toggle_maximize() = 0;
    virtual Result<void, WindowError> set_focus() = 0;
    /// Closes the window as its close button would; closing "main" ends the program (code 0).
    virtual Result<void, WindowError> close() = 0;
    /// Starts moving the window with the pointer press the page is handling.
    virtual Result<void, WindowError> start_dragging() = 0;

    /// True when the window can show native popup menus (the loopback face's cannot).
    [[nodiscard]] virtual bool has_popup_menus() const { return false; }
    /// Shows `items` as a popup menu at the pointer, owned by this window, and returns once it
    /// is up. `chosen` is told when it closes; it is never told when showing fails.
    // By value: an override keeps both until the menu closes.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual Result<void, WindowError> popup_menu(std::vector<MenuItem> items, MenuChoice chosen) {
        (void)items;
        (void)chosen;
        return fail("window " + label() + " has no popup menus");
    }
};

} // namespace corvane::shell
