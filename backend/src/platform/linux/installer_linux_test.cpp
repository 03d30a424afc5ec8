#include "platform/installer.hpp"

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(WritePrivateProgram, OwnerOnlyFolderAndProgram) {
    testing::TempDir dir;
    const mode_t old = ::umask(0177); // would take the execute bit away
    auto a = write_private_program(dir.path(), "App-1.0.0-updater-", "App-1.0.0-installer",
                                   bytes_of("#!/bin/sh\n"));
    auto b = write_private_program(dir.path(), "App-1.0.0-updater-", "App-1.0.0-installer",
                                   bytes_of("#!/bin/sh\n"));
    ::umask(old);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->parent_path(), b->parent_path());
    EXPECT_EQ(mode_of(a->parent_path()), 0700u);
    EXPECT_EQ(mode_of(*a), 0700u);
    EXPECT_EQ(testing::read_file(*a), "#!/bin/sh\n");
}

TEST(WritePrivateProgram, AFailedWriteLeavesNothingBehind) {
    testing::TempDir dir;
    // A full disk, as far as this process can tell: writes past 16 KiB fail. Set in a child of
    // its own, since the limit holds for the whole process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16 * 1024, 16 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string package = "#!/bin/sh\n" + std::string(200 * 1024, '#');
        auto r = write_private_program(dir.path(), "App-1.0.0-updater-", "App-1.0.0-installer",
                                       bytes_of(package));
        ::_exit(!r && r.error() == "File too large (os error 27)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SystemInstaller, StartsTheProgramInItsOwnSession) {
    testing::TempDir dir;
    const auto marker = dir / "marker";
    std::filesystem::create_directory(dir / "work");
    // Writes its arguments, whether it leads its own session, where it works and whether it
    // could change itself (the copy it runs from is sealed).
    const std::string script = R"(#!/bin/sh
out="$1"; shift
sid=$(cut -d' ' -f6 /proc/$$/stat)
{ printf '%s\n' "$@"; [ "$sid" = "$$" ] && echo leader; pwd -P; echo "$0"
  if printf x >> "$0"; then echo writable; else echo sealed; fi
} > "$out.tmp" 2>/dev/null && mv "$out.tmp" "$out"
)";
    ASSERT_TRUE(
        system_installer().start(bytes_of(script), dir / "work", {marker.string(), "a b", "--x"}));
    ASSERT_TRUE(testing::wait_for_file(marker, std::chrono::seconds(10)));
    EXPECT_EQ(testing::read_file(marker), "a b\n--x\nleader\n" +
                                              std::filesystem::canonical(dir / "work").string() +
                                              "\n/proc/self/fd/3\nsealed\n");

    // A program of this machine runs from its bytes as well.
    const auto touched = dir / "touched";
    auto touch = testing::read_file("/usr/bin/touch");
    ASSERT_FALSE(touch.empty());
    ASSERT_TRUE(system_installer().start(bytes_of(touch), dir.path(), {touched.string()}));
    ASSERT_TRUE(testing::wait_for_file(touched, std::chrono::seconds(10)));

    auto nowhere = system_installer().start(bytes_of(script), dir / "absent", {});
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");
}

} // namespace
} // namespace corvane::platform
