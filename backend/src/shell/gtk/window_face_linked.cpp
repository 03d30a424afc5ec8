// The window face over a ShellApp, for processes that link it in. Kept out of the module: it
// reaches ShellApp's own symbols.
#include "shell/app_window_host.hpp"
#include "shell/gtk/window_face.hpp"

namespace corvane::shell {

std::optional<int> run_window_face(ShellApp& app) {
    AppWindowHost host(app);
    return run_window_face(static_cast<WindowHost&>(host));
}

} // namespace corvane::shell
