#pragma once

// Log lines a test made, for checking what was logged.

#include "core/log.hpp"

#include <string>
#include <vector>

namespace corvane::testing {

struct LoggedEvent {
    log::Level level;
    std::string target;
    std::string message;
    /// name=value pairs as they would be written (texts quoted).
    std::vector<std::string> fields;
};

/// Every event logged so far in this process.
[[nodiscard]] std::vector<LoggedEvent> logged();

/// Forgets the events logged so far.
void clear_logged();

} // namespace corvane::testing
