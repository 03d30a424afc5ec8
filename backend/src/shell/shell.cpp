#include "shell/shell.hpp"

#include "shell/app_window_host.hpp"
#include "shell/core.hpp"
#include "shell/loopback/loopback_face.hpp"

#include <dlfcn.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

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
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return fault("cannot find the program's own folder for the window face: " + ec.message());
    }
    const std::string file = (self.parent_path() / window_module_file).string();
    // Never closed: its threads and objects live as long as the process.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        return fault("cannot load the window face " + file + ": " +
                     (why != nullptr ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(module, window_module_entry));
    if (entry == nullptr) {
        return fault(file + " is not the program's window face");
    }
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
