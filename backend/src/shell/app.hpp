#pragma once

// The application handle the shell hands to command handlers, the set-up step and threads.
// Handlers take `App&` and never know which face (window or loopback) is running.

#include "shell/window.hpp"

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

namespace corvane::shell {

/// Per-user folders the shell resolves for the program.
enum class Folder {
    AppData, ///< state: $XDG_DATA_HOME/com.corvane.app
    AppLog,  ///< logs: $XDG_STATE_HOME/com.corvane.app/logs
    Temp,    ///< $TMPDIR or /tmp
};

class App {
public:
    virtual ~App() = default;

    /// Resolves a per-user folder; empty optional when it cannot be resolved.
    [[nodiscard]] virtual std::optional<std::filesystem::path> folder(Folder which) const = 0;

    /// Sends an event to every page. `payload_json` is JSON text written by our writer.
    /// Safe from any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    /// Runs `job` on the shell's loop thread (where synchronous commands run). False when the
    /// loop no longer takes work.
    virtual bool post_to_loop(std::function<void()> job) = 0;

    /// Ends the process with `code` once the loop has finished the current job.
    virtual void exit(int code) = 0;

    /// The open window with this label (compared exactly), or nullptr when there is none.
    /// Safe from any thread.
    [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) const {
        (void)label;
        return nullptr;
    }

    /// Registers the shared object of type T once; false when one is already registered.
    template <class T> bool manage(std::shared_ptr<T> object) {
        return register_object(typeid(T), std::move(object));
    }

    /// The shared object of type T, or nullptr while none is registered. Safe from any thread.
    template <class T> [[nodiscard]] std::shared_ptr<T> state() const {
        auto any = find_object(typeid(T));
        return any ? std::static_pointer_cast<T>(any) : nullptr;
    }

protected:
    virtual bool register_object(std::type_index type, std::shared_ptr<void> object) = 0;
    [[nodiscard]] virtual std::shared_ptr<void> find_object(std::type_index type) const = 0;
};

} // namespace corvane::shell
