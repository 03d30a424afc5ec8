#pragma once

// The shell's core, shared by both faces: the application handle, the shared-object registry,
// the loop thread, the routing of page messages and the permission rule.

#include "core/json/value.hpp"
#include "shell/app.hpp"
#include "shell/loop.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace corvane::shell {

/// Sends one frame to the page a message came from. Safe from any thread; a frame for a page
/// that is gone is dropped.
using PageSender = std::function<void(std::string frame)>;

/// What a face (window or loopback) offers the core.
class Face {
public:
    virtual ~Face() = default;
    /// Sends `frame` to every page whose window label passes `to`. Safe from any thread.
    virtual void broadcast(std::string frame, std::function<bool(std::string_view label)> to) = 0;
    /// Makes the face's run loop return. Safe from any thread.
    virtual void stop() = 0;
};

/// Name of the window-scoped event sent to a window's own pages when its size or
/// maximised state changed.
inline constexpr std::string_view resized_event = "shell:resized";

class ShellApp final : public App {
public:
    ShellApp(ShellConfig config, Hooks hooks);
    ~ShellApp() override;
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    [[nodiscard]] std::optional<std::filesystem::path> folder(Folder which) const override;
    void emit(std::string_view event, std::string payload_json) override;
    bool post_to_loop(std::function<void()> job) override;
    void exit(int code) override;
    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) const override;

    [[nodiscard]] const ShellConfig& config() const { return m_config; }

    /// The face that carries pages; set before start().
    void set_face(Face* face);
    /// Makes a window known under its label (replacing one of the same label).
    void add_window(std::shared_ptr<Window> window);
    void remove_window(std::string_view label);

    /// True when pages of window `label` may use the shell's window and event operations.
    [[nodiscard]] bool may_use_shell_operations(std::string_view label) const;

    /// Registers the shared objects (before any window exists).
    void register_objects();
    /// Starts the loop thread and queues the set-up step as its first job; a failing set-up
    /// ends the program with code 101.
    void start();
    /// Handles one message from a page of window `label`; answers go through `send`. A frame
    /// that cannot be read and names no usable id is handed to `unreadable` with the reason,
    /// for the face to fail the page's waiting calls (closing its channel); without one it is
    /// answered with `frame::unanswerable`.
    void on_page_message(const std::string& label, std::string_view text, const PageSender& send,
                         const std::function<void(std::string reason)>& unreadable = {});
    /// Hands a window event to the program on the loop thread. The end of window "main" ends
    /// the program with code 0 once the event was handled.
    void window_event(const std::string& label, WindowEvent::Kind kind);
    /// Sends an event to the pages of one window only.
    void window_scoped_event(const std::string& label, std::string_view event,
                             std::string_view payload_json);
    /// True once exit() was called.
    [[nodiscard]] bool exiting() const { return m_exiting.load(); }
    /// Stops the loop, waits for its thread, and gives the exit code.
    int finish();

protected:
    bool register_object(std::type_index type, std::shared_ptr<void> object) override;
    [[nodiscard]] std::shared_ptr<void> find_object(std::type_index type) const override;

private:
    void run_call(const std::string& label, std::uint64_t id, const std::string& cmd,
                  std::shared_ptr<const json::Value> args, const PageSender& send);
    void run_window_op(const std::string& label, std::uint64_t id, const std::string& op,
                       const PageSender& send);
    void run_guarded(std::string_view what, const std::function<void()>& job);

    ShellConfig m_config;
    Hooks m_hooks;
    Loop m_loop;
    std::atomic<Face*> m_face{nullptr};
    std::atomic<bool> m_exiting{false};
    std::atomic<int> m_exit_code{0};

    mutable std::mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_objects;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> m_windows;
};

/// Reports a shell fault on standard error (the log may not be open yet).
void report_fault(std::string_view what);

} // namespace corvane::shell
