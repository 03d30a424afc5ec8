/*
 * Takes a pending file through its life: created for a target name, filled by writes, then placed
 * under that name, refused, dropped or discarded. The tests compare listings of the folder before
 * and after, so a leftover temporary name or a lost neighbour shows up as a difference. Kernel
 * failures are staged in a child process, whose exit code carries the error number back to the
 * test.
 */
#include "platform/pending_file.hpp"

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unnamed_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <sys/syscall.h>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;

// Each test runs with unnamed files, and again the way a file system without them goes.
class Pending : public ::testing::TestWithParam<bool> {
protected:
    // Takes the way under test from the parameter; TearDown turns unnamed files on again so that
    // the choice does not reach later tests.
    void SetUp() override { testing::allow_unnamed_files(GetParam()); }
    void TearDown() override { testing::allow_unnamed_files(true); }
    [[nodiscard]] bool unnamed() const { return GetParam(); }
};

// Bool() yields false and true, so a TEST_P of this suite runs once as Named and once as Unnamed.
INSTANTIATE_TEST_SUITE_P(Ways, Pending, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

// The user's own entries named like temporary files, a link among them.
void plant_lookalikes(const TempDir& dir) {
    dir.write("dst/a.cv-partial", "user's a.cv-partial");
    // Twelve zeros here and twelve f's below fit the pattern of real temporary names, so a
    // clean-up that went by pattern would take these entries too.
    dir.write("dst/a.cv-partial-000000000000", "user's numbered one");
    dir.write("victim", "keep");
    fs::create_symlink(dir / "victim", dir / "dst/a.cv-partial-ffffffffffff");
}

void expect_lookalikes_kept(const TempDir& dir) {
    EXPECT_EQ(read_file(dir / "dst/a.cv-partial"), "user's a.cv-partial");
    EXPECT_EQ(read_file(dir / "dst/a.cv-partial-000000000000"), "user's numbered one");
    // is_symlink looks at the entry itself: a link replaced by a regular file fails here even
    // while victim is intact.
    EXPECT_TRUE(fs::is_symlink(dir / "dst/a.cv-partial-ffffffffffff"));
    EXPECT_EQ(read_file(dir / "victim"), "keep");
}

TEST_P(Pending, TakesItsNameWholeAndTouchesNothingElse) {
    TempDir dir;
    plant_lookalikes(dir);
    const auto before = names_in(dir / "dst");

    auto file = PendingFile::create((dir / "dst").string(), "a");
    ASSERT_TRUE(file);
    // Two writes, so that the second must append to the first and not start over.
    ASSERT_TRUE(file->write_all("whole "));
    ASSERT_TRUE(file->write_all("file"));
    // Until placed the file is unnamed, or under one fresh name of its own.
    auto during = names_in(dir / "dst");
    if (unnamed()) {
        EXPECT_EQ(during, before);
    } else {
        ASSERT_EQ(during.size(), before.size() + 1);
        std::vector<std::string> added;
        // set_difference needs both listings sorted, so this relies on the order names_in returns.
        std::set_difference(during.begin(), during.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(std::regex_match(added[0], std::regex(R"(a\.cv-partial-[0-9a-f]{12})")))
            << added[0];
    }
    ASSERT_TRUE(file->place(Overwrite::Refuse));
    EXPECT_EQ(read_file(dir / "dst/a"), "whole file");
    auto after = before;
    // Inserting at the lower bound keeps the expected list in order; the exact comparison then
    // also shows that the temporary name is gone.
    after.insert(std::lower_bound(after.begin(), after.end(), "a"), "a");
    EXPECT_EQ(names_in(dir / "dst"), after);
    expect_lookalikes_kept(dir);
}

TEST_P(Pending, RefusesOrReplacesAnExistingEntry) {
    TempDir dir;
    plant_lookalikes(dir);
    dir.write("dst/a", "old");
    const auto before = names_in(dir / "dst");

    auto refused = PendingFile::create((dir / "dst").string(), "a");
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->write_all("new"));
    auto answer = refused->place(Overwrite::Refuse);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, EEXIST);
    EXPECT_EQ(read_file(dir / "dst/a"), "old");
    // The refused object is still alive here, so the failed place itself must have cleaned up, not
    // the destructor.
    EXPECT_EQ(names_in(dir / "dst"), before) << "the refused file is gone, nothing else";

    auto replacing = PendingFile::create((dir / "dst").string(), "a");
    ASSERT_TRUE(replacing);
    ASSERT_TRUE(replacing->write_all("new"));
    ASSERT_TRUE(replacing->place(Overwrite::Allow));
    EXPECT_EQ(read_file(dir / "dst/a"), "new");
    // The listing stays equal because "a" was in it already; only the content has changed.
    EXPECT_EQ(names_in(dir / "dst"), before);
    expect_lookalikes_kept(dir);
}

TEST_P(Pending, ADroppedFileTakesAwayOnlyWhatItMade) {
    TempDir dir;
    plant_lookalikes(dir);
    const auto before = names_in(dir / "dst");
    {
        // Leaving the block destroys the file unplaced, so the clean-up falls to the destructor.
        auto dropped = PendingFile::create((dir / "dst").string(), "a");
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write_all("half"));
    }
    EXPECT_EQ(names_in(dir / "dst"), before);

    auto discarded = PendingFile::create((dir / "dst").string(), "a");
    ASSERT_TRUE(discarded);
    ASSERT_TRUE(discarded->write_all("half"));
    if (!unnamed()) {
        // Someone else's file moved onto the temporary name meanwhile stays where it is.
        std::string temp;
        // The temporary name is random, so it is found as the entry that was not there before.
        for (const auto& name : names_in(dir / "dst")) {
            if (std::find(before.begin(), before.end(), name) == before.end()) {
                temp = name;
            }
        }
        ASSERT_FALSE(temp.empty());
        dir.write("theirs", "theirs");
        // The rename puts a different file under the very name the pending file made, so discard
        // has to tell its own file by more than the name.
        fs::rename(dir / "theirs", dir / "dst" / temp);
        discarded->discard();
        EXPECT_EQ(read_file(dir / "dst" / temp), "theirs");
        // The test removes the foreign file itself, so that the final listing can equal the first
        // in both ways.
        fs::remove(dir / "dst" / temp);
    } else {
        discarded->discard();
    }
    EXPECT_FALSE(discarded->place(Overwrite::Refuse)) << "a discarded file is never placed";
    EXPECT_FALSE(fs::exists(dir / "dst/a"));
    EXPECT_EQ(names_in(dir / "dst"), before);
    expect_lookalikes_kept(dir);
}

// What a child answers when the kernel takes no filter of system calls here.
constexpr int no_filter = 250;

TEST_P(Pending, AFailureThatClosingReportsLeavesTheNameAsItWas) {
    // As a network file system reports a write it could not make: at the close.
    struct Case {
        const char* name;
        Overwrite overwrite;
    };
    // "new" is a free name placed with Refuse and must not appear; "old" is taken and placed with
    // Allow, and must keep its content.
    for (const Case c : {Case{"new", Overwrite::Refuse}, Case{"old", Overwrite::Allow}}) {
        TempDir dir;
        dir.write("dst/old", "old");
        const auto before = names_in(dir / "dst");
        // A system call filter cannot be taken off again, so it is set in a child. Its exit code
        // is 0 for placed, 1 for a failed preparation, 250 for no filter, and otherwise the error
        // number from place.
        const int code = testing::exit_code_in_child([&] {
            auto file = PendingFile::create((dir / "dst").string(), c.name);
            if (!file || !file->write_all("new")) {
                return 1;
            }
            // Set only after create and write_all have succeeded, so that the failing close is one
            // made by place.
            if (!testing::refuse_system_calls({SYS_close}, EIO)) {
                return no_filter;
            }
            auto placed = file->place(c.overwrite);
            return placed ? 0 : placed.error().code;
        });
        if (code == no_filter) {
            GTEST_SKIP() << "the kernel takes no system call filter here";
        }
        EXPECT_EQ(code, EIO) << c.name;
        EXPECT_EQ(names_in(dir / "dst"), before) << c.name;
        EXPECT_EQ(read_file(dir / "dst/old"), "old");
    }
}

TEST(PendingNamed, AFileWithoutItsIdentityIsAnErrorAndLeavesNothing) {
    TempDir dir;
    dir.write("dst/kept", "kept");
    const auto before = names_in(dir / "dst");
    const int code = testing::exit_code_in_child([&] {
        // Switched off inside the child, which leaves the setting of the test process alone.
        testing::allow_unnamed_files(false);
        // The C library may carry out fstat through either of these calls, so both are refused.
        if (!testing::refuse_system_calls({SYS_fstat, SYS_newfstatat}, EIO)) {
            return no_filter;
        }
        auto file = PendingFile::create((dir / "dst").string(), "a");
        return file ? 0 : file.error().code;
    });
    if (code == no_filter) {
        GTEST_SKIP() << "the kernel takes no system call filter here";
    }
    EXPECT_EQ(code, EIO);
    EXPECT_EQ(names_in(dir / "dst"), before) << "its temporary name is taken away";
}

TEST(FreshTempName, FitsOneNameAndNeverRepeats) {
    // One byte and 125 two-byte letters: cut between two letters, never inside one.
    std::string long_name = "x";
    // The name comes to 1 + 250 = 251 bytes. The ending takes 12 + 12 = 24, so of the 255 allowed
    // at most 231 remain for the front: the x and 115 letters.
    for (int i = 0; i < 125; ++i) {
        long_name += "\xc3\xa9";
    }
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto name = fresh_temp_name(long_name);
        ASSERT_TRUE(name);
        EXPECT_LE(name->size(), 255u);
        const auto cut = name->rfind(".cv-partial-");
        ASSERT_NE(cut, std::string::npos);
        EXPECT_TRUE(
            std::regex_match(name->substr(cut), std::regex(R"(\.cv-partial-[0-9a-f]{12})")));
        // rfind limited to position 0 is a prefix test: what stands before the ending must be the
        // unchanged start of the long name.
        EXPECT_EQ(long_name.rfind(name->substr(0, cut), 0), 0u);
        // The x is byte 0 and the letters fill bytes 1-2, 3-4 and so on, so a cut between letters
        // has an odd offset.
        EXPECT_EQ(cut % 2, 1u) << "a letter cut in two";
        // insert answers false for a name already in the set, so a single repeat in the hundred
        // calls fails.
        EXPECT_TRUE(seen.insert(*name).second);
    }
    auto plain = fresh_temp_name("report.txt");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->rfind("report.txt.cv-partial-", 0), 0u);
}

} // namespace
} // namespace corvane::platform
