/*
 * Starts a private X server for a test and makes it this process's display. start() hands the
 * server one end of a pipe, reads back the display number it chose and sets the environment from
 * it; the destructor ends the child by the stored pid. The environment is shared by the whole
 * process, so start() must run before a window toolkit reads DISPLAY.
 */
#include "testing/xvfb.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane::testing {

bool Xvfb::start() {
    const char* path = "/usr/bin/Xvfb";
    if (access(path, X_OK) != 0) {
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {path,           "-displayfd", fd.c_str(), "-screen",  "0",
                          "1280x1024x24", "-nolisten",  "tcp",      "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&m_pid, path, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this close, the read below would see no end of file if the server dies early.
    close(fds[1]);
    if (rc != 0) {
        m_pid = -1;
        close(fds[0]);
        return false;
    }
    std::string display;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Reading stops at the newline: "99\n" makes DISPLAY ":99".
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        display += c;
    }
    close(fds[0]);
    if (display.empty()) {
        return false;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
}

Xvfb::~Xvfb() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

} // namespace corvane::testing
