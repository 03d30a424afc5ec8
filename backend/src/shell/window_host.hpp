#pragma once

// The seam between the shell and the window face. The window face lives in a module of its own
// (corvane-window.so, next to the executable) so that a process serving the loopback face never
// maps GTK and WebKitGTK. The module calls the shell only through this interface: virtual calls
// need none of the program's symbols, so the module links GTK, WebKitGTK and libstdc++ alone.

#include "shell/asset_server.hpp"
#include "shell/core.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::shell {

/// What the window face asks of the shell. Each call has the meaning of the ShellApp call of
/// the same name.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    [[nodiscard]] virtual const ShellConfig& config() const = 0;
    virtual void set_face(Face* face) = 0;
    virtual void add_window(std::shared_ptr<Window> window) = 0;
    virtual void start() = 0;
    [[nodiscard]] virtual bool exiting() const = 0;
    virtual int finish() = 0;
    virtual bool post_to_loop(std::function<void()> job) = 0;
    virtual Received on_page_message(const std::string& label, std::string_view text,
                                     const PageLink& link) = 0;
    virtual void window_event(const std::string& label, WindowEvent::Kind kind) = 0;
    virtual void window_scoped_event(const std::string& label, std::string_view event,
                                     std::string_view payload_json) = 0;
    [[nodiscard]] virtual AssetResponse serve_asset(std::string_view path) const = 0;
    virtual void report_fault(std::string_view what) = 0;
};

/// Tells the module which interface the program speaks; the module refuses another. The
/// version changes with WindowHost or the entry point; the sizes catch a module from a build
/// whose shared types differ.
inline constexpr int window_module_interface = static_cast<int>(
    ((std::size_t{2} * 131 + sizeof(ShellConfig)) * 131 + sizeof(WindowConfig)) * 131 +
    sizeof(Icon));

/// The module's one entry point, looked up by this name.
inline constexpr const char* window_module_entry = "corvane_run_window_face";

/// What the entry did.
enum class WindowModuleRun : int {
    ran = 0,        ///< the face ran; `exit_code` holds the program's exit code
    no_display = 1, ///< GTK could not open the display
    mismatch = 2,   ///< `interface` is not the module's own
};

/// Signature of the entry: runs the window face as run_window_face does.
using WindowModuleEntry = WindowModuleRun (*)(WindowHost& host, int interface, int* exit_code);

/// File name of the module, in the executable's own folder.
inline constexpr const char* window_module_file = "corvane-window.so";

} // namespace corvane::shell
