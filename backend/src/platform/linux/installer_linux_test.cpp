#include "platform/installer.hpp"

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

Result<PrivateProgram, std::string> write(const fs::path& parent, std::string_view bytes,
                                          const std::optional<fs::path>& fallback = {}) {
    return write_private_program(parent, fallback, "App-1.0.0-updater-", "App-1.0.0-installer",
                                 bytes_of(bytes));
}

TEST(WritePrivateProgram, OwnerOnlyFolderAndProgram) {
    testing::TempDir dir;
    const mode_t old = ::umask(0177); // would take the execute bit away
    auto a = write(dir.path(), "#!/bin/sh\n");
    auto b = write(dir.path(), "#!/bin/sh\n");
    ::umask(old);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->folder(), b->folder());
    EXPECT_EQ(a->folder().parent_path(), fs::canonical(dir.path()));
    EXPECT_THAT(a->path().filename().string(),
                ::testing::MatchesRegex("App-1\\.0\\.0-installer[A-Za-z0-9]{8}"));
    EXPECT_EQ(mode_of(a->folder()), 0700u);
    EXPECT_EQ(mode_of(a->path()), 0700u);
    EXPECT_EQ(testing::read_file(a->path()), "#!/bin/sh\n");
    EXPECT_EQ(a->read(), bytes_of("#!/bin/sh\n"));
    EXPECT_TRUE(a->check_in_place());

    a->remove();
    EXPECT_FALSE(fs::exists(a->folder()));
    EXPECT_TRUE(fs::exists(b->path()));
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
        auto r = write(dir.path(), "#!/bin/sh\n" + std::string(200 * 1024, '#'));
        ::_exit(!r && r.error() == "File too large (os error 27)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    for (const fs::path& nowhere : {dir / "missing", dir / "file"}) {
        dir.write("file", "");
        auto r = write(nowhere, "#!/bin/sh\n");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "failed to create temporary directory");
    }
}

// A folder where others may rename what is not theirs lets them put a folder of their own in
// place of the program's before it starts: the user's own folder is used instead, and where
// that is no better, nothing.
TEST(WritePrivateProgram, AFolderOthersCouldChangeIsNotUsed) {
    testing::TempDir dir;
    const fs::path shared = fs::canonical(dir.path()) / "shared";
    const fs::path own = fs::canonical(dir.path()) / "own";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);

    auto moved = write(shared, "#!/bin/sh\n", own / "cache");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->folder().parent_path(), own / "cache");
    EXPECT_EQ(mode_of(own / "cache"), 0700u);
    EXPECT_TRUE(fs::is_empty(shared));

    const std::string why =
        shared.string() + ": other users may rename or replace what is in " + shared.string();
    auto refused = write(shared, "#!/bin/sh\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no private folder to start the installer from: " + why);
    ASSERT_EQ(::chmod(own.c_str(), 0770), 0);
    refused = write(shared, "#!/bin/sh\n", own / "cache");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no private folder to start the installer from: " + why + "; " +
                                   (own / "cache").string() +
                                   ": other users may rename or replace what is in " +
                                   own.string());
    EXPECT_TRUE(fs::is_empty(shared));

    // With the sticky bit, others may rename only what is theirs.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    auto sticky = write(shared, "#!/bin/sh\n", own / "cache");
    ASSERT_TRUE(sticky) << sticky.error();
    EXPECT_EQ(sticky->folder().parent_path(), shared);

    // A folder another user owns is theirs to change, however closed.
    if (testing::running_as_root()) {
        const fs::path theirs = fs::canonical(dir.path()) / "theirs";
        fs::create_directory(theirs);
        ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        auto other = write(theirs, "#!/bin/sh\n");
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error(),
                  "no private folder to start the installer from: " + theirs.string() + ": " +
                      theirs.string() + " is owned by another user");
    }
}

TEST(SystemInstaller, StartsTheProgramByItsPathInItsFolderAndItsOwnSession) {
    testing::TempDir dir;
    const auto marker = dir / "marker";
    // Writes its arguments, whether it leads its own session, where it works and its own name.
    const std::string script = R"(#!/bin/sh
out="$1"; shift
sid=$(cut -d' ' -f6 /proc/$$/stat)
{ printf '%s\n' "$@"; [ "$sid" = "$$" ] && echo leader; pwd -P; echo "$0"
} > "$out.tmp" 2>/dev/null && mv "$out.tmp" "$out"
)";
    auto program = write(dir.path(), script);
    ASSERT_TRUE(program) << program.error();
    ASSERT_TRUE(system_installer().start(*program, {marker.string(), "a b", "--x"}));
    ASSERT_TRUE(testing::wait_for_file(marker, std::chrono::seconds(10)));
    EXPECT_EQ(testing::read_file(marker), "a b\n--x\nleader\n" + program->folder().string() + "\n" +
                                              program->path().string() + "\n");

    // A program of this machine runs by its path as well.
    const auto touched = dir / "touched";
    auto touch = write(dir.path(), testing::read_file("/usr/bin/touch"));
    ASSERT_TRUE(touch) << touch.error();
    ASSERT_TRUE(system_installer().start(*touch, {touched.string()}));
    ASSERT_TRUE(testing::wait_for_file(touched, std::chrono::seconds(10)));
}

// Between the program's check and its start, what its names lead to changes: the folder's
// name now leads through a link to another folder holding a program of the same name, or the
// program's name to another file. Nothing starts, and the error names what changed.
TEST(SystemInstaller, RefusesAFolderOrProgramReplacedBeforeTheStart) {
    testing::TempDir dir;
    const auto marker = dir / "marker";
    const std::string forged = "#!/bin/sh\necho forged > \"$1\"\n";
    for (const bool whole_folder : {true, false}) {
        auto program = write(dir.path(), "#!/bin/sh\necho verified > \"$1\"\n");
        ASSERT_TRUE(program) << program.error();
        const fs::path other = dir / (whole_folder ? "other" : "other-file");
        if (whole_folder) {
            fs::create_directory(other);
            dir.write("other/" + program->path().filename().string(), forged);
            fs::permissions(other / program->path().filename(), fs::perms::owner_all);
            fs::rename(program->folder(), dir / "moved");
            fs::create_directory_symlink(other, program->folder());
        } else {
            dir.write("other-file", forged);
            fs::permissions(other, fs::perms::owner_all);
            fs::rename(other, program->path());
        }
        auto started = system_installer().start(*program, {marker.string()});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(),
                  whole_folder
                      ? program->folder().string() + ": the installer's folder was replaced"
                      : program->path().string() + ": the installer was replaced");

        // Only what was made is taken away: the link and what it leads to stay.
        program->remove();
        if (whole_folder) {
            EXPECT_TRUE(fs::is_symlink(program->folder()));
            EXPECT_TRUE(fs::exists(other / program->path().filename()));
        } else {
            EXPECT_TRUE(fs::exists(program->path()));
        }
    }
}

} // namespace
} // namespace corvane::platform
