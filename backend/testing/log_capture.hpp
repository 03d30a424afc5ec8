#pragma once

// Captures the program's log lines in memory, for tests that check what was logged.

#include <string>
#include <vector>

namespace corvane::testing {

/// The lines logged since the last clear_logged(), each without its time stamp and newline,
/// e.g. `WARN corvane::commands: fs command error code="io" e=io error: boom`. The first call
/// of either function installs the capture as the process's log destination.
[[nodiscard]] std::vector<std::string> logged();

/// Forgets the lines logged so far.
void clear_logged();

} // namespace corvane::testing
