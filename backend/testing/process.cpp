/*
 * Starts and watches other processes for tests, in two ways. run_program() and Child spawn a
 * program with its output on a pipe, the first reading to the end and the second line by line
 * while the program runs. The other helpers fork the test itself and judge a function by how the
 * child ended, or change the calling process for good with a mount namespace or a system call
 * filter.
 */
#include "testing/process.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace corvane::testing {

namespace {

// The numbering of system calls a filter reads: another architecture's calls pass unread.
#if defined(__x86_64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t native_arch = 0; // none known: no filter
#endif

// The pointers lead into `words`, which must outlive the result and stay unchanged. The closing
// null is what marks the end of the list for the spawned program.
std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Starts `argv` with stdin from /dev/null and stdout (and stderr, with `merge_stderr`) into
// the write end `out`.
pid_t start(const std::vector<std::string>& argv, int out, bool merge_stderr, int in = -1) {
    // A copy, because posix_spawnp() takes pointers to non-const characters.
    std::vector<std::string> words = argv;
    auto args = argv_of(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // The callers' pipes are close-on-exec, but a descriptor made by dup2 is not. The program
    // therefore gets just these copies, and no stray write end that would hold off the end of the
    // stream.
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (merge_stderr) {
        posix_spawn_file_actions_adddup2(&actions, out, 2);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A signal that interrupts the wait only restarts it. A program ended by a signal gives -1, as
// there is no exit code.
int wait_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Ran run_program(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = start(argv, fds[1], true);
    // While this process held a write end, the reads below would never see the end. If the start
    // failed, this was the last one, so the first read returns 0 and the exit code stays -1.
    close(fds[1]);
    Ran ran;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            ran.output.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    // Waits only after the output is drained: a program that fills the pipe would block, and
    // waiting first would then never end.
    if (pid > 0) {
        ran.exit_code = wait_exit(pid);
    }
    return ran;
}

// Standard error is not captured and goes where the test's own goes. If the program did not start,
// the pipe has no writer left, so read_line() gives nothing.
Child::Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    m_pid = start(argv, fds[1], false);
    close(fds[1]);
    m_stdout = fds[0];
}

Child::Child(const std::vector<std::string>& argv, std::string_view input) {
    int fds[2];
    int in[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    m_pid = start(argv, fds[1], false, in[0]);
    close(fds[1]);
    close(in[0]);
    m_stdout = fds[0];
    // A few bytes fit in the pipe whether or not the program reads them yet.
    (void)::write(in[1], input.data(), input.size());
    // Closing the write end is what tells the program that its input is complete.
    close(in[1]);
}

Child::~Child() {
    if (m_pid > 0) {
        // The wait has no limit, so the program has to end on SIGTERM.
        kill(m_pid, SIGTERM);
        wait_exit(m_pid);
    }
    if (m_stdout >= 0) {
        close(m_stdout);
    }
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
    return next_line(std::chrono::steady_clock::now() + limit);
}

std::optional<std::string> Child::read_line() {
    return next_line(std::nullopt);
}

std::optional<std::string>
Child::next_line(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        // Buffered text is served before reading more. If one read brings "a\nb", this call
        // returns "a" and "b" stays until its newline arrives.
        if (const auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        if (m_stdout < 0) {
            return std::nullopt;
        }
        int wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            wait_ms = static_cast<int>(left.count());
        }
        pollfd p{m_stdout, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline is measured
        // afresh. A closed stream makes poll() return 1, and the read then gives 0.
        if (poll(&p, 1, wait_ms) <= 0) {
            continue;
        }
        char buf[1024];
        const ssize_t n = read(m_stdout, buf, sizeof buf);
        if (n <= 0) {
            return std::nullopt;
        }
        m_buffer.append(buf, static_cast<std::size_t>(n));
    }
}

// Looks before it checks the time, so a limit of zero still finds a file that is there. An error
// while looking counts as not there yet.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    while (!std::filesystem::exists(path, ec)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int in_own_mounts(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A new namespace starts with the mount sharing of the old one, so mounts could still
        // spread back. Making the whole tree private stops that. The child leaves by _exit, which
        // skips the exit handlers and buffered output it inherited from the test.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(77);
        }
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return 98;
    }
    return WEXITSTATUS(status);
}

bool enter_own_mounts(std::string& why) {
    std::error_code ec;
    // The directory has one entry per thread. If it cannot be read, `ec` is set and the distance
    // is 0.
    const auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task", ec),
                                       std::filesystem::directory_iterator());
    if (ec || threads != 1) {
        why = "needs a process of its own with one thread (run it alone, as ctest does)";
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("cannot have mounts of its own: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool killed_in_a_write(const std::function<void()>& body, std::uint64_t bytes) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit lim {};
        ::getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // Passing the file size limit raises SIGXFSZ, whose default action would end the child
        // with a different signal. The handler turns it into the SIGKILL that the last check looks
        // for; a body that finishes exits with 0 and gives false.
        std::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
        body();
        ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

int exit_code_in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool refuse_system_calls(std::initializer_list<long> numbers, int error) {
    if (native_arch == 0) {
        return false;
    }
    // Each listed call jumps to the refusal at the end.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    program.reserve(program.size() + numbers.size() + 2);
    // The jump distance from each comparison to the refusal. With two numbers the first jumps 2,
    // over the second comparison and the allow, and the second jumps 1. A distance is one byte, so
    // the list may hold at most 255 numbers.
    auto left = static_cast<std::uint8_t>(numbers.size());
    for (const long number : numbers) {
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), left, 0));
        --left;
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // The kernel takes a filter from an unprivileged process only after no-new-privileges is set,
    // hence this order.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Parsing stops at the first character that is not a digit: "  8080\n" gives 8080. Empty text,
// "abc" and "70000" all give 0.
int port_in(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    int port = 0;
    const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && port > 0 && port < 65536 ? port : 0;
}

} // namespace corvane::testing
