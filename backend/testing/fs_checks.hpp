#pragma once

// Helpers shared by the local file-system tests: failure kinds, a clock that jumps, and
// running a step as the user nobody in a folder that user can reach.

#include "core/result.hpp"
#include "platform/fs_error.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {

/// The kind of a failed result; a success fails the test.
template <class T> FsError::Kind kind_of(const Result<T, FsError>& r) {
    EXPECT_FALSE(r.has_value());
    return r ? FsError::Kind::Io : r.error().kind();
}

/// A clock that stands still for `calls` reads and then jumps past any deadline.
inline std::function<std::chrono::steady_clock::time_point()> jumping_clock(int calls) {
    auto count = std::make_shared<int>(0);
    const auto start = std::chrono::steady_clock::now();
    return [=] { return ++*count <= calls ? start : start + std::chrono::hours(1); };
}

/// A folder under /tmp that the unprivileged user can reach, removed at the end.
class SharedDir {
public:
    SharedDir() {
        std::string tmpl = "/tmp/corvane-shared-XXXXXX";
        m_path = ::mkdtemp(tmpl.data());
        std::filesystem::permissions(m_path, std::filesystem::perms(0755));
    }
    ~SharedDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(m_path, fs::perms::all, fs::perm_options::add, ec);
        for (const auto& e : fs::recursive_directory_iterator(m_path, ec)) {
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(m_path, ec);
    }
    SharedDir(const SharedDir&) = delete;
    SharedDir& operator=(const SharedDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// Runs `body` in a child that has dropped to the user nobody; answers its exit code.
inline int as_nobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(99);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

} // namespace corvane::testing

#define SKIP_UNLESS_ROOT_CAN_DROP()                                                                \
    if (!::corvane::testing::running_as_root()) {                                                  \
        GTEST_SKIP() << "needs root to run a step as nobody";                                      \
    }
