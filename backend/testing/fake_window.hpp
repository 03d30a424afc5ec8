/*
 * Stands in for a real window by keeping its state in plain fields and a log of the operations
 * asked of it. Queries go through answer() and operations through act(). Both lock m_mutex and
 * look their name up in m_failures, so a test can script a failure for either kind with fail_on().
 * A popup menu is held with its callback until choose() runs it. WindowedApp maps labels to shared
 * windows, so the code under test and the test itself work on the same object.
 */
#pragma once

// A window for command tests: size, position and scale as the test sets them, every operation
// recorded, any operation made to fail, and popup menus held until the test chooses an entry.

#include "shell/window.hpp"
#include "testing/fake_app.hpp"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

class FakeWindow final : public shell::Window {
public:
    explicit FakeWindow(std::string label, shell::PhysicalSize size = {292, 200},
                        shell::PhysicalPosition position = {100, 100}, double scale = 1.0)
        : m_label(std::move(label)), m_size(size), m_position(position), m_scale(scale) {}

    [[nodiscard]] std::string label() const override { return m_label; }

    [[nodiscard]] Result<shell::PhysicalSize, shell::WindowError> outer_size() const override {
        return answer("outer_size", m_size);
    }
    [[nodiscard]] Result<shell::PhysicalPosition, shell::WindowError>
    outer_position() const override {
        return answer("outer_position", m_position);
    }
    [[nodiscard]] Result<double, shell::WindowError> scale_factor() const override {
        return answer("scale_factor", m_scale);
    }
    // Stays false even after toggle_maximize(), which is only recorded; a test sees the toggling
    // in operations().
    [[nodiscard]] Result<bool, shell::WindowError> is_maximized() const override {
        return answer("is_maximized", false);
    }
    [[nodiscard]] Result<bool, shell::WindowError> is_minimized() const override {
        return answer("is_minimized", m_minimized);
    }
    [[nodiscard]] Result<bool, shell::WindowError> is_visible() const override {
        return answer("is_visible", m_visible);
    }

    Result<void, shell::WindowError> set_size(shell::LogicalSize size) override {
        char text[64];
        // The record holds the logical size as passed in, not the scaled one, and %g drops
        // trailing zeros: 292.0 by 80.0 becomes "set_size 292x80".
        std::snprintf(text, sizeof text, "set_size %gx%g", size.width, size.height);
        return act("set_size", text, [&] {
            // outer_size() answers in physical pixels, so the logical size is scaled here and any
            // fraction cut off: at scale 1.25 a width of 101 gives 126.25, stored as 126.
            m_size = {static_cast<std::uint32_t>(size.width * m_scale),
                      static_cast<std::uint32_t>(size.height * m_scale)};
        });
    }
    Result<void, shell::WindowError> set_position(shell::PhysicalPosition p) override {
        return act("set_position",
                   "set_position " + std::to_string(p.x) + "," + std::to_string(p.y),
                   [&] { m_position = p; });
    }
    Result<void, shell::WindowError> show() override {
        return act("show", "show", [&] { m_visible = true; });
    }
    Result<void, shell::WindowError> hide() override {
        return act("hide", "hide", [&] { m_visible = false; });
    }
    Result<void, shell::WindowError> minimize() override {
        return act("minimize", "minimize", [&] { m_minimized = true; });
    }
    Result<void, shell::WindowError> unminimize() override {
        return act("unminimize", "unminimize", [&] { m_minimized = false; });
    }
    Result<void, shell::WindowError> toggle_maximize() override {
        return act("toggle_maximize", "toggle_maximize", [] {});
    }
    Result<void, shell::WindowError> set_focus() override {
        return act("set_focus", "set_focus", [] {});
    }
    Result<void, shell::WindowError> close() override {
        return act("close", "close", [] {});
    }
    Result<void, shell::WindowError> start_dragging() override {
        return act("start_dragging", "start_dragging", [] {});
    }

    [[nodiscard]] bool has_popup_menus() const override { return m_menus; }
    Result<void, shell::WindowError> popup_menu(std::vector<shell::MenuItem> items,
                                                shell::MenuChoice chosen) override {
        // Until allow_popup_menus() is called the base class answers, and nothing is recorded or
        // held here.
        if (!m_menus) {
            return Window::popup_menu(std::move(items), std::move(chosen));
        }
        // A scripted failure leaves the earlier menu and callback in place. A second successful
        // menu replaces a callback still waiting, which then never runs.
        return act("popup_menu", "popup_menu", [&] {
            m_menu = std::move(items);
            m_chosen = std::move(chosen);
        });
    }

    /// Lets the window show popup menus.
    void allow_popup_menus() { m_menus = true; }
    /// The rows of the last menu shown.
    [[nodiscard]] std::vector<shell::MenuItem> shown_menu() const {
        // The rows stay readable after choose(), which takes only the callback.
        std::lock_guard lock(m_mutex);
        return m_menu;
    }
    /// Closes the shown menu with `id` chosen (0: nothing); false when no menu is up.
    bool choose(std::uint32_t id) {
        shell::MenuChoice chosen;
        {
            std::lock_guard lock(m_mutex);
            // Taking the callback out under the lock means it runs at most once; a second choose()
            // for the same menu finds null and returns false.
            chosen = std::exchange(m_chosen, nullptr);
        }
        if (!chosen) {
            return false;
        }
        // Runs with the lock released, because the callback may call back into this window and
        // m_mutex is not recursive.
        chosen(id);
        return true;
    }

    /// Makes operation `op` ("outer_size", "set_size", "hide", ...) fail with `text`.
    void fail_on(const std::string& op, std::string text) {
        std::lock_guard lock(m_mutex);
        // The failure lasts for the rest of the window's life, and a second call for the same name
        // replaces the text. The name must match the string passed to answer() or act() exactly,
        // or it has no effect.
        m_failures[op] = std::move(text);
    }
    // Changes the state without leaving a record, unlike minimize() and unminimize().
    void set_minimized(bool minimized) {
        std::lock_guard lock(m_mutex);
        m_minimized = minimized;
    }

    /// Every operation that changed something, in order ("hide", "set_size 292x80").
    [[nodiscard]] std::vector<std::string> operations() const {
        std::lock_guard lock(m_mutex);
        return m_operations;
    }

private:
    // Takes the value by reference so that a member such as m_size is copied only once the lock is
    // held.
    template <class T>
    Result<T, shell::WindowError> answer(const std::string& op, const T& value) const {
        std::lock_guard lock(m_mutex);
        if (auto it = m_failures.find(op); it != m_failures.end()) {
            return fail(it->second);
        }
        return value;
    }

    template <class F>
    Result<void, shell::WindowError> act(const std::string& op, std::string record, F change) {
        std::lock_guard lock(m_mutex);
        // Recorded before the failure check, so a failed attempt shows up in operations() too,
        // though its change is never applied.
        m_operations.push_back(std::move(record));
        if (auto it = m_failures.find(op); it != m_failures.end()) {
            return fail(it->second);
        }
        // Runs under the lock, so a change must touch the fields directly and not call the
        // window's public methods that lock.
        change();
        return {};
    }

    const std::string m_label;
    mutable std::mutex m_mutex;
    shell::PhysicalSize m_size;
    shell::PhysicalPosition m_position;
    double m_scale;
    bool m_visible = true;
    bool m_minimized = false;
    // Atomic because has_popup_menus() and popup_menu() read it without taking m_mutex.
    std::atomic<bool> m_menus{false};
    std::vector<std::string> m_operations;
    std::map<std::string, std::string> m_failures;
    std::vector<shell::MenuItem> m_menu;
    // Null when no menu is waiting for a choice.
    shell::MenuChoice m_chosen;
};

/// A FakeApp with windows.
class WindowedApp : public FakeApp {
public:
    /// Adds a window under its label and hands it back.
    std::shared_ptr<FakeWindow> add(std::shared_ptr<FakeWindow> window) {
        std::lock_guard lock(m_windows_mutex);
        // A window added under a label already in use takes the place of the earlier one.
        m_windows[window->label()] = window;
        return window;
    }

    [[nodiscard]] std::shared_ptr<shell::Window> window(std::string_view label) const override {
        std::lock_guard lock(m_windows_mutex);
        // The map compares std::string keys only, so the view is copied into one for the lookup;
        // an unknown label gives null.
        auto it = m_windows.find(std::string(label));
        return it == m_windows.end() ? nullptr : it->second;
    }

private:
    mutable std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<FakeWindow>> m_windows;
};

} // namespace corvane::testing
