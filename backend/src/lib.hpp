#pragma once

namespace corvane {

/// Builds the application, runs its event loop and returns the process exit code.
int run();

} // namespace corvane
