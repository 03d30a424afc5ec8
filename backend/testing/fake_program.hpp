#pragma once

// A stand-in for the programs the file manager starts: a small script that records how it was
// started, for tests that check exactly what a launch hands over.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

class FakeProgram {
public:
    /// What one start of the program saw.
    struct Run {
        /// Its working folder.
        std::string cwd;
        /// Its arguments after its own path, byte for byte.
        std::vector<std::string> args;
        long pid = 0;
        /// It leads a session of its own.
        bool session_leader = false;
        /// The descriptor given at construction was open in it.
        bool saw_fd = false;
    };

    /// Writes the program (mode 0755) as `dir`/`name`. It records a start in files beside it;
    /// `fd`, when not negative, is a descriptor whose presence it notes.
    FakeProgram(const std::filesystem::path& dir, const std::string& name, int fd = -1);

    /// The program's absolute path.
    [[nodiscard]] const std::string& path() const { return m_path; }

    /// The record of its start, once it has written it; none when that takes longer than
    /// `limit`. Each record is taken once, so the next call waits for the next start.
    [[nodiscard]] std::optional<Run>
    wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::string m_path;
};

/// True once no process `pid` exists any more, not even as a zombie; false if it still does
/// after `limit`.
[[nodiscard]] bool wait_gone(long pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace corvane::testing
