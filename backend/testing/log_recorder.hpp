#pragma once

// Records the log lines a test process writes, so a test can check what was (and was not)
// logged. It becomes the process's log sink on first use; a test binary that starts the real
// log writer cannot use it.

#include "core/log.hpp"

#include <string>
#include <vector>

namespace corvane::testing {

class LogRecorder {
public:
    /// The process's recorder, installed as the log sink on first call.
    static LogRecorder& get();

    /// The lines written since the last `clear`, each as the log file would hold it.
    [[nodiscard]] std::vector<std::string> lines() const;
    void clear();

private:
    LogRecorder() = default;
};

} // namespace corvane::testing
