#pragma once

// Running helper programs from tests (openssl, minisign, fixture servers): an argument vector,
// never a shell.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace corvane::testing {

/// How a finished program ended and what it wrote to its standard output and error.
struct Ran {
    int exit_code = -1; ///< -1 when it could not start or ended by a signal
    std::string output;
};

/// Runs `argv` to its end with standard input from /dev/null.
[[nodiscard]] Ran run_program(const std::vector<std::string>& argv);

/// The port a server printed at the start of `text` (after spaces), or 0 when none is there.
[[nodiscard]] int port_in(std::string_view text);

/// A program running beside the test, stopped (SIGTERM, then waited for) when destroyed.
class Child {
public:
    /// Starts `argv` with its standard output readable through `read_line`.
    explicit Child(const std::vector<std::string>& argv);
    /// The same, with `input` (a few bytes) as its whole standard input.
    Child(const std::vector<std::string>& argv, std::string_view input);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// True when the program started.
    [[nodiscard]] bool running() const { return m_pid > 0; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    /// The next line of its standard output (without the line end), or nothing when it closed
    /// the stream or `limit` passed.
    [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds limit);
    /// The next line of its standard output, however long the program takes to write it;
    /// nothing when it closed the stream (it ended, or failed to start).
    [[nodiscard]] std::optional<std::string> read_line();

private:
    // Without a deadline, waits until a line comes or the stream closes.
    std::optional<std::string>
    next_line(std::optional<std::chrono::steady_clock::time_point> deadline);

    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_buffer;
};

/// Runs `body` in a forked child with a mount namespace of its own, so nothing it mounts
/// outlives it, and answers the child's exit code (98 when it did not exit); 77 when this
/// machine does not let it mount.
[[nodiscard]] int in_own_mounts(const std::function<int()>& body);

/// Moves this process into a mount namespace of its own, so nothing a test mounts is seen
/// outside it or outlives it. Only while the process has one thread (a test run alone, as
/// ctest runs each): threads made before would stay behind. False, with the reason in `why`,
/// when it cannot.
[[nodiscard]] bool enter_own_mounts(std::string& why);

/// Runs `body` in a forked child whose writes may not pass `bytes` per file: the write that
/// would is answered with SIGKILL on the spot, as a copy killed in the middle of its data.
/// True when the child ended so.
[[nodiscard]] bool killed_in_a_write(const std::function<void()>& body, std::uint64_t bytes);

/// Runs `body` in a forked child and gives the code it exits with: what `body` returned, or -1
/// when the child could not start or ended by a signal.
[[nodiscard]] int exit_code_in_child(const std::function<int()>& body);

/// From now on the calling process answers each of the system calls `numbers` (SYS_close,
/// say) with `error` without making it: the failures real file systems give too rarely to meet
/// in a test. It cannot be undone, so call it only in a child (`exit_code_in_child`). False
/// when the kernel takes no such filter here.
[[nodiscard]] bool refuse_system_calls(std::initializer_list<long> numbers, int error);

/// Waits until `path` exists or `limit` passes; true when it exists.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit);

} // namespace corvane::testing
