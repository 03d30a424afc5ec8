#pragma once

// The shell's core, shared by both faces: the application handle, the shared-object registry,
// the loop thread, the routing of page messages and the permission rule.

#include "core/json/value.hpp"
#include "shell/app.hpp"
#include "shell/loop.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <cstddef>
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

/// How far a page's calls may run ahead of its reading. A face stops taking a page's messages
/// while one bound is reached and takes them again once under it, so a page that stops reading
/// holds a bounded share of memory and of the loop. Nothing is dropped.
struct FlowLimits {
    /// Calls read and not yet run by the loop. The loop runs one call at a time: with two, a
    /// page's next call is ready when its current one ends, and another page's call waits
    /// behind at most two of its calls.
    std::size_t at_loop = 2;
    /// Calls read whose answer the page has not taken yet. The page keeps a handful in flight
    /// (its transfers run one after another); long remote calls count too, so this is not small.
    std::size_t owed = 64;
    /// Bytes handed towards the page and not yet taken by it (answers and events). One
    /// answer larger than this still goes out whole.
    std::size_t unsent_bytes = std::size_t{4} << 20;
};

/// One page's standing against its FlowLimits, kept by its face on one thread.
struct PageFlow {
    std::size_t at_loop = 0;
    std::size_t owed = 0;
    std::size_t unsent_bytes = 0;

    [[nodiscard]] bool full(const FlowLimits& limits) const {
        return at_loop >= limits.at_loop || owed >= limits.owed ||
               unsent_bytes >= limits.unsent_bytes;
    }
};

/// Where the core sends what follows from one page message.
struct PageLink {
    /// Answers; one for each message received as `answer` or `call`.
    PageSender send;
    /// A frame that cannot be read and names no usable id is handed here with the reason, for
    /// the face to fail the page's waiting calls (closing its channel); without it, such a
    /// frame is answered with `frame::unanswerable` through `send`.
    std::function<void(std::string reason)> unreadable;
    /// Called on the loop thread once for each message received as `call`, when the loop has
    /// handed the call to its handler.
    std::function<void()> dispatched;
};

/// What the core made of one page message.
enum class Received {
    nothing, ///< no answer follows (an event, or a frame that closes the channel)
    answer,  ///< one answer goes through `send`, not through the loop
    call,    ///< a call queued for the loop: `dispatched`, then one answer later
};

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
    /// Handles one message from a page of window `label`; what follows from it goes to `link`.
    Received on_page_message(const std::string& label, std::string_view text, const PageLink& link);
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
