/*
 * Keeps a window's state in memory and reports its size changes and closing to the app. Each
 * mutating call first goes through record(), which logs it or refuses it once the window is
 * closed, and only then changes the fields under m_mutex. Size changes and closing then notify
 * m_app with the lock released. The getters skip the closed check, so state and the log stay
 * readable after close().
 */
#include "shell/loopback/sim_window.hpp"

#include "shell/core.hpp"

#include <cmath>

namespace corvane::shell {

namespace {
// The screen the simulated window pretends to be on, for maximising.
constexpr PhysicalSize screen{1920, 1080};
} // namespace

// m_restored is copied from m_size, which works because m_size is declared before it in the class.
SimWindow::SimWindow(ShellApp& app, std::string label, int width, int height)
    : m_app(app), m_label(std::move(label)), m_size{static_cast<std::uint32_t>(width),
                                                    static_cast<std::uint32_t>(height)},
      m_restored(m_size) {}

// Takes m_mutex itself, and std::mutex is not recursive, so callers must not hold the lock here. A
// refused operation is not added to the log.
Result<void, WindowError> SimWindow::record(std::string op) {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        return fail("window " + m_label + " is closed");
    }
    m_operations.push_back(std::move(op));
    return {};
}

// Copies the size out under the lock, then calls the app without it, so a handler that reads this
// window back does not deadlock. A 292x200 window sends {"width":292,"height":200}, followed by
// the Resized event.
void SimWindow::resized() {
    PhysicalSize size;
    {
        std::lock_guard lock(m_mutex);
        size = m_size;
    }
    m_app.window_scoped_event(m_label, resized_event,
                              "{\"width\":" + std::to_string(size.width) +
                                  ",\"height\":" + std::to_string(size.height) + "}");
    m_app.window_event(m_label, WindowEvent::Kind::Resized);
}

Result<PhysicalSize, WindowError> SimWindow::outer_size() const {
    std::lock_guard lock(m_mutex);
    return m_size;
}

Result<PhysicalPosition, WindowError> SimWindow::outer_position() const {
    std::lock_guard lock(m_mutex);
    return m_position;
}

Result<double, WindowError> SimWindow::scale_factor() const {
    return 1.0;
}

Result<bool, WindowError> SimWindow::is_maximized() const {
    std::lock_guard lock(m_mutex);
    return m_maximized;
}

Result<bool, WindowError> SimWindow::is_minimized() const {
    std::lock_guard lock(m_mutex);
    return m_minimized;
}

Result<bool, WindowError> SimWindow::is_visible() const {
    std::lock_guard lock(m_mutex);
    return m_visible;
}

Result<void, WindowError> SimWindow::set_size(LogicalSize size) {
    // Written as a negated conjunction so that NaN, which fails every comparison, is rejected too.
    // The upper bound keeps the rounded values well inside 32 bits.
    if (!(size.width > 0 && size.height > 0 && size.width < 1e6 && size.height < 1e6)) {
        return fail("invalid window size");
    }
    // The scale is fixed at 1, so logical units become pixels by rounding alone: 291.6 is logged
    // and stored as 292.
    const auto w = static_cast<std::uint32_t>(std::lround(size.width));
    const auto h = static_cast<std::uint32_t>(std::lround(size.height));
    if (auto r = record("set_size " + std::to_string(w) + "x" + std::to_string(h)); !r) {
        return r;
    }
    {
        std::lock_guard lock(m_mutex);
        m_size = {w, h};
        // An explicit size ends the maximised state, so the next toggle saves this size and
        // maximises again.
        m_maximized = false;
    }
    resized();
    return {};
}

Result<void, WindowError> SimWindow::set_position(PhysicalPosition position) {
    if (auto r =
            record("set_position " + std::to_string(position.x) + "," + std::to_string(position.y));
        !r) {
        return r;
    }
    std::lock_guard lock(m_mutex);
    m_position = position;
    return {};
}

Result<void, WindowError> SimWindow::show() {
    if (auto r = record("show"); !r) {
        return r;
    }
    std::lock_guard lock(m_mutex);
    m_visible = true;
    return {};
}

Result<void, WindowError> SimWindow::hide() {
    if (auto r = record("hide"); !r) {
        return r;
    }
    std::lock_guard lock(m_mutex);
    m_visible = false;
    return {};
}

Result<void, WindowError> SimWindow::minimize() {
    if (auto r = record("minimize"); !r) {
        return r;
    }
    std::lock_guard lock(m_mutex);
    m_minimized = true;
    return {};
}

Result<void, WindowError> SimWindow::unminimize() {
    if (auto r = record("unminimize"); !r) {
        return r;
    }
    std::lock_guard lock(m_mutex);
    m_minimized = false;
    return {};
}

Result<void, WindowError> SimWindow::toggle_maximize() {
    if (auto r = record("toggle_maximize"); !r) {
        return r;
    }
    {
        std::lock_guard lock(m_mutex);
        m_maximized = !m_maximized;
        if (m_maximized) {
            // Saved before being overwritten: 292x200 becomes 1920x1080, and the second toggle
            // brings 292x200 back.
            m_restored = m_size;
            m_size = screen;
        } else {
            m_size = m_restored;
        }
    }
    resized();
    return {};
}

Result<void, WindowError> SimWindow::set_focus() {
    return record("set_focus");
}

Result<void, WindowError> SimWindow::start_dragging() {
    return record("start_dragging");
}

Result<void, WindowError> SimWindow::close() {
    // A second close fails here, so the two events below are not sent again for it.
    if (auto r = record("close"); !r) {
        return r;
    }
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_visible = false;
    }
    m_app.window_event(m_label, WindowEvent::Kind::CloseRequested);
    m_app.window_event(m_label, WindowEvent::Kind::Destroyed);
    return {};
}

std::vector<std::string> SimWindow::operations() const {
    std::lock_guard lock(m_mutex);
    return m_operations;
}

} // namespace corvane::shell
