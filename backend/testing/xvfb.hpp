#pragma once

// An Xvfb display of the test's own, for tests of the window face.

#include <sys/types.h>

namespace corvane::testing {

/// An Xvfb server on a free display, stopped when destroyed.
class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    /// Starts the server and points DISPLAY at it (WAYLAND_DISPLAY unset); false when Xvfb is
    /// not installed or did not start.
    bool start();

private:
    pid_t m_pid = -1;
};

} // namespace corvane::testing
