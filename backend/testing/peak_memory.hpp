#pragma once

// The process's peak resident memory, read from /proc, for tests that hold a bound on it.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace corvane::testing {

/// A memory figure of /proc/self/status ("VmHWM", "VmRSS"), in bytes; 0 when it is not there.
inline std::uint64_t memory_figure(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
            return std::stoull(line.substr(key.size() + 1)) * 1024;
        }
    }
    return 0;
}

/// The peak resident memory since the process started or since `reset_peak_memory`, in bytes.
inline std::uint64_t peak_memory() {
    return memory_figure("VmHWM");
}

/// Starts the peak afresh from what the process holds now, and answers what it holds.
inline std::uint64_t reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return memory_figure("VmRSS");
}

} // namespace corvane::testing
