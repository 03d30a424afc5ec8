/*
 * Hands the calls made through the WindowHost interface to one ShellApp and returns its answers
 * unchanged, keeping no state beyond the reference to it. Two calls end in free functions of the
 * shell namespace instead: serving an asset, which passes the app's configuration along, and
 * reporting a fault.
 */
#pragma once

// The window host over the program's ShellApp: the shell's side of shell/window_host.hpp. Never
// included by the window face itself, which must not reach ShellApp's symbols.

#include "shell/asset_server.hpp"
#include "shell/core.hpp"
#include "shell/window_host.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::shell {

/// The host over a ShellApp.
class AppWindowHost final : public WindowHost {
public:
    explicit AppWindowHost(ShellApp& app) : m_app(app) {}

    [[nodiscard]] const ShellConfig& config() const override { return m_app.config(); }
    void set_face(Face* face) override { m_app.set_face(face); }
    void add_window(std::shared_ptr<Window> window) override {
        m_app.add_window(std::move(window));
    }
    void start() override { m_app.start(); }
    [[nodiscard]] bool exiting() const override { return m_app.exiting(); }
    int finish() override { return m_app.finish(); }
    bool post_to_loop(std::function<void()> job) override {
        return m_app.post_to_loop(std::move(job));
    }
    Received on_page_message(const std::string& label, std::string_view text,
                             const PageLink& link) override {
        return m_app.on_page_message(label, text, link);
    }
    void window_event(const std::string& label, WindowEvent::Kind kind) override {
        m_app.window_event(label, kind);
    }
    void window_scoped_event(const std::string& label, std::string_view event,
                             std::string_view payload_json) override {
        m_app.window_scoped_event(label, event, payload_json);
    }
    [[nodiscard]] AssetResponse serve_asset(std::string_view path) const override {
        // The qualifier is needed: inside the class the bare name finds this one-argument member,
        // which hides the free function.
        return shell::serve_asset(m_app.config(), path);
    }
    // Without the qualifier this would call itself without end.
    void report_fault(std::string_view what) override { shell::report_fault(what); }

private:
    // Borrowed, not owned: the ShellApp must outlive this host, and any use of the host after it
    // is gone is undefined.
    ShellApp& m_app;
};

} // namespace corvane::shell
