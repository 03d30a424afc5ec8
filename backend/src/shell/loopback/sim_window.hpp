#pragma once

// The loopback face's window: no native window exists, so its state is kept here, every
// operation asked of it is recorded, and it behaves as a plain desktop window would.

#include "shell/window.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace corvane::shell {

class ShellApp;

class SimWindow final : public Window {
public:
    /// A shown window of `width` x `height` logical pixels at scale 1.
    SimWindow(ShellApp& app, std::string label, int width, int height);

    [[nodiscard]] std::string label() const override { return m_label; }
    [[nodiscard]] Result<PhysicalSize, WindowError> outer_size() const override;
    [[nodiscard]] Result<PhysicalPosition, WindowError> outer_position() const override;
    [[nodiscard]] Result<double, WindowError> scale_factor() const override;
    [[nodiscard]] Result<bool, WindowError> is_maximized() const override;
    [[nodiscard]] Result<bool, WindowError> is_minimized() const override;
    [[nodiscard]] Result<bool, WindowError> is_visible() const override;
    Result<void, WindowError> set_size(LogicalSize size) override;
    Result<void, WindowError> set_position(PhysicalPosition position) override;
    Result<void, WindowError> show() override;
    Result<void, WindowError> hide() override;
    Result<void, WindowError> minimize() override;
    Result<void, WindowError> unminimize() override;
    Result<void, WindowError> toggle_maximize() override;
    Result<void, WindowError> set_focus() override;
    Result<void, WindowError> close() override;
    Result<void, WindowError> start_dragging() override;

    /// Every operation asked of the window so far, by name ("minimize", "set_size 292x200").
    [[nodiscard]] std::vector<std::string> operations() const;

private:
    Result<void, WindowError> record(std::string op);
    void resized();

    ShellApp& m_app;
    const std::string m_label;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_operations;
    PhysicalSize m_size;
    PhysicalSize m_restored;
    PhysicalPosition m_position{100, 100};
    bool m_visible = true;
    bool m_minimized = false;
    bool m_maximized = false;
    bool m_closed = false;
};

} // namespace corvane::shell
