#pragma once

// The process's peak resident memory, read from /proc, for tests that hold a bound on it.

#include <cstdint>
#include <fstream>
#include <string>

namespace corvane::testing {

/// The peak resident memory since the process started or since `reset_peak_memory`, in bytes.
inline std::uint64_t peak_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

/// Starts the peak afresh from what the process holds now.
inline void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace corvane::testing
