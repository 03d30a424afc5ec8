#include "platform/spawn.hpp"

#include "platform/fs_error.hpp"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef __linux__
#error "spawn_linux.cpp is the Linux implementation"
#endif

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace corvane::platform {

namespace {

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

/// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0;
        m_ok = ::posix_spawnattr_init(&m_attr) == 0 && m_ok;
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&m_actions);
        ::posix_spawnattr_destroy(&m_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    /// Sets the working folder (by its path, or by the open folder `dir` when the path is
    /// empty), closes every descriptor past the standard three, starts a new session and
    /// undoes our signal mask and dispositions (an ignored SIGPIPE, say).
    [[nodiscard]] int prepare(const std::string& working_dir, int dir) {
        if (!m_ok) {
            return ENOMEM;
        }
        const int rc =
            working_dir.empty()
                ? ::posix_spawn_file_actions_addfchdir_np(&m_actions, dir)
                : ::posix_spawn_file_actions_addchdir_np(&m_actions, working_dir.c_str());
        if (rc != 0) {
            return rc;
        }
        if (const int closed = ::posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
            closed != 0) {
            return closed;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&m_attr, &none);
        ::posix_spawnattr_setsigdefault(&m_attr, &all);
        return ::posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF);
    }

    [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    [[nodiscard]] const posix_spawnattr_t* attr() const { return &m_attr; }

private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attr{};
    bool m_ok = false;
};

/// Waits for the child on a thread of its own, so it never lingers as a zombie; the thread
/// ends with the child (or with the process, which leaves the child to the system).
void reap_later(pid_t pid) {
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // NOTE: without a thread the child stays a zombie until we exit; it still runs.
    }
}

} // namespace

bool is_program_file(const std::string& path) {
    struct stat st {};
    if (holds_nul(path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return ::access(path.c_str(), X_OK) == 0;
}

namespace {

// Starts `program` with `program` first in its argument vector, as spawn_detached describes,
// in `working_dir`, or in the open folder `dir` when that is empty.
Result<void, std::string> spawn_program(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& working_dir, int dir) {
    bool nul = holds_nul(program) || holds_nul(working_dir);
    for (const std::string& a : args) {
        nul = nul || holds_nul(a);
    }
    if (nul) {
        // A C string would end at the NUL and start something else than was asked.
        return fail(fscore::os_error_text(OsError{EINVAL}));
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(
        const_cast<char*>(program.c_str())); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    for (const std::string& a : args) {
        argv.push_back(
            const_cast<char*>(a.c_str())); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (const int rc = setup.prepare(working_dir, dir); rc != 0) {
        return fail(fscore::os_error_text(OsError{rc}));
    }
    pid_t pid = 0;
    // posix_spawn (not posix_spawnp): the path is used as given, and a file that is no
    // program fails instead of being handed to a shell.
    if (const int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(),
                                     argv.data(), environ);
        rc != 0) {
        return fail(fscore::os_error_text(OsError{rc}));
    }
    reap_later(pid);
    return {};
}

} // namespace

Result<void, std::string> spawn_detached(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& working_dir) {
    if (!program.starts_with('/')) {
        return fail(std::string("program path is not absolute"));
    }
    if (working_dir.empty()) {
        return fail(fscore::os_error_text(OsError{ENOENT}));
    }
    return spawn_program(program, args, working_dir, -1);
}

Result<void, std::string> spawn_detached_in(const std::string& program,
                                            const std::vector<std::string>& args, int working_dir) {
    if (!program.starts_with('/')) {
        return fail(std::string("program path is not absolute"));
    }
    if (working_dir < 0) {
        return fail(fscore::os_error_text(OsError{EBADF}));
    }
    return spawn_program(program, args, std::string(), working_dir);
}

} // namespace corvane::platform
