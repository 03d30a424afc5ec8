#include "shell/shell.hpp"

#include "platform/module.hpp"
#include "shell/app_window_host.hpp"
#include "shell/core.hpp"
#include "shell/loopback/loopback_face.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvane::shell {

namespace {

// What lives as long as the process is held here, so it stays reachable to the end instead of
// showing as a leak. Volatile, or the compiler drops globals that are only ever written.
ShellApp* volatile g_app = nullptr;
LoopbackFace* volatile g_loopback_face = nullptr;
AppWindowHost* volatile g_window_host = nullptr;

bool env_is(const char* name, std::string_view value) {
    const char* v = std::getenv(name);
    return v != nullptr && value == v;
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

Result<std::uint16_t, std::string> loopback_port() {
    const char* text = std::getenv("CORVANE_PORT");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    const std::string_view s(text);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value == 0 || value > 65535) {
        return fail("CORVANE_PORT must be a port number from 1 to 65535, not `" + std::string(s) +
                    "`");
    }
    return static_cast<std::uint16_t>(value);
}

// The window face's module, from the executable's own folder only: never from the working
// folder or a path in the environment. Empty when GTK cannot open the display; a module that
// cannot be loaded is a start-up fault.
std::optional<int> run_window_module(ShellApp& app) {
    const auto fault = [](const std::string& what) {
        report_fault(what + " (CORVANE_SHELL=loopback serves the page without a window)");
        return 101;
    };
    auto loaded = platform::load_own_module(std::string(window_module_file), window_module_entry);
    if (!loaded) {
        const auto& error = loaded.error();
        switch (error.kind) {
        case platform::ModuleError::Kind::no_own_folder:
            return fault("cannot find the program's own folder for the window face: " +
                         error.reason);
        case platform::ModuleError::Kind::not_loaded:
            return fault("cannot load the window face " + error.path.string() + ": " +
                         error.reason);
        case platform::ModuleError::Kind::no_entry:
            break;
        }
        return fault(error.path.string() + " is not the program's window face");
    }
    const std::string file = loaded->path.string();
    auto entry = reinterpret_cast<WindowModuleEntry>(loaded->entry);
    // Lives as long as the process, like the face that holds it.
    auto* host = new AppWindowHost(app);
    g_window_host = host;
    int code = 0;
    switch (entry(*host, window_module_interface, &code)) {
    case WindowModuleRun::ran:
        return code;
    case WindowModuleRun::no_display:
        return std::nullopt;
    case WindowModuleRun::mismatch:
        break;
    }
    return fault(file + " belongs to another build of the program");
}

int run_loopback_face(ShellApp& app) {
    auto port = loopback_port();
    if (!port) {
        report_fault(port.error());
        return 101;
    }
    // Lives as long as the process: threads of the program may still send to it.
    auto* face = new LoopbackFace(app);
    g_loopback_face = face;
    app.set_face(face);
    if (auto listening = face->listen(*port); !listening) {
        report_fault(listening.error());
        return 101;
    }
    app.start();
    std::printf("corvane: listening on %s\n", face->address().c_str());
    std::fflush(stdout);
    face->run();
    return app.finish();
}

} // namespace

int run(const ShellConfig& config, Hooks hooks) {
    // Lives as long as the process: the program's threads hold the handle and are never joined.
    auto* app = new ShellApp(config, std::move(hooks));
    g_app = app;
    app->register_objects();
    const bool want_window =
        !env_is("CORVANE_SHELL", "loopback") && (env_set("DISPLAY") || env_set("WAYLAND_DISPLAY"));
    if (want_window) {
        if (auto code = run_window_module(*app)) {
            return *code;
        }
    }
    return run_loopback_face(*app);
}

} // namespace corvane::shell
