/*
 * Starts real programs through spawn_detached and checks what reached them, using a recorder that
 * reports its arguments, folder, session and descriptors. The failure cases pin the exact error
 * text and then confirm that the recorder did not run. The last test covers is_program_file, which
 * judges a path without starting it.
 */
#include "platform/spawn.hpp"

#include "testing/fake_program.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

using testing::FakeProgram;
using testing::TempDir;

TEST(Spawn, ProgramGetsExactlyItsArgumentsInItsOwnSessionAndIsReaped) {
    const TempDir dir;
    // A descriptor we hold without close-on-exec must not reach the program.
    const int raw = ::open("/dev/null", O_RDONLY);
    // F_DUPFD picks the lowest free descriptor from 300 up and leaves close-on-exec unset, so just
    // the spawn code's own closing can keep it from the child.
    const int leaked = ::fcntl(raw, F_DUPFD, 300);
    ::close(raw);
    ASSERT_GE(leaked, 300);
    FakeProgram program(dir.path(), "rec", leaked);
    std::filesystem::create_directory(dir / "work");
    // Each argument would change if a shell or a joined command line came between: empty, spaced,
    // a newline, quotes and a substitution.
    const std::vector<std::string> args = {"", "two words", "-x", "a\nb", "\"'\\$(x)"};

    ASSERT_TRUE(spawn_detached(program.path(), args, (dir / "work").string()).has_value());
    auto run = program.wait();
    ::close(leaked);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->args, args);
    // Canonical, because the folder a process reports has its symbolic links resolved.
    EXPECT_EQ(run->cwd, std::filesystem::canonical(dir / "work").string());
    EXPECT_TRUE(run->session_leader);
    EXPECT_FALSE(run->saw_fd);
    // The child is reaped on a separate thread, so its end is waited for instead of checked at
    // once.
    EXPECT_TRUE(testing::wait_gone(run->pid)) << "left as a zombie";
}

TEST(Spawn, FailuresAreTheSystemsText) {
    const TempDir dir;
    dir.write("plain.txt", "no program\n");
    // With the execute bits set, the permission check passes and the failure comes from the file's
    // format.
    std::filesystem::permissions(dir / "plain.txt", std::filesystem::perms(0755));
    dir.write("data.bin", "x");
    FakeProgram program(dir.path(), "rec");
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string cwd;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {(dir / "missing").string(), {}, dir.path(), "No such file or directory (os error 2)"},
             {"rec", {}, dir.path(), "program path is not absolute"},
             {program.path(),
              {},
              (dir / "nowhere").string(),
              "No such file or directory (os error 2)"},
             {program.path(),
              {std::string("a\0b", 3)},
              dir.path(),
              "Invalid argument (os error 22)"},
             // Not handed to a shell when the system cannot run it.
             {(dir / "plain.txt").string(), {}, dir.path(), "Exec format error (os error 8)"},
             {(dir / "data.bin").string(), {}, dir.path(), "Permission denied (os error 13)"},
         }) {
        auto r = spawn_detached(c.program, c.args, c.cwd);
        ASSERT_FALSE(r.has_value()) << c.program;
        EXPECT_EQ(r.error(), c.error) << c.program;
    }
    // Two rows name the recorder itself, with a bad folder and a bad argument; a start in spite of
    // the error would leave a record.
    EXPECT_FALSE(program.wait(std::chrono::milliseconds(50)).has_value());
}

TEST(ProgramFile, RegularExecutableFilesOnly) {
    const TempDir dir;
    FakeProgram program(dir.path(), "rec");
    dir.write("data.txt", "x");
    std::filesystem::create_directory(dir / "folder");
    // Execute bits on the folder leave its file type as the reason for refusal.
    std::filesystem::permissions(dir / "folder", std::filesystem::perms(0755));
    std::filesystem::create_symlink(program.path(), dir / "link");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_TRUE(is_program_file(program.path()));
    EXPECT_TRUE(is_program_file((dir / "link").string()));
    EXPECT_FALSE(is_program_file((dir / "data.txt").string()));
    EXPECT_FALSE(is_program_file((dir / "folder").string()));
    EXPECT_FALSE(is_program_file((dir / "dangling").string()));
    // Cut at the NUL, this path would name the real program and pass.
    EXPECT_FALSE(is_program_file(program.path() + std::string("\0", 1)));
}

} // namespace
} // namespace corvane::platform
