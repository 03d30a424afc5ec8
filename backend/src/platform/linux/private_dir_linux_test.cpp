/*
 * Runs private_dir and make_private_dirs on real entries in a temporary folder and checks modes,
 * exact reasons and error numbers. Refused entries are also checked to have stayed as they were,
 * since a refusal must not repair or replace what it finds.
 */
#include "platform/private_dir.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits: 040755 becomes 0755.
    return st.st_mode & 07777;
}

TEST(PrivateDir, MakesAClosedFolderAndReusesIt) {
    testing::TempDir parent;
    const auto made = private_dir(parent.path(), "corvane");
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(*made, parent.path() / ("corvane-" + std::to_string(geteuid())));
    EXPECT_EQ(mode_of(*made), 0700U);
    parent.write(made->filename().string() + "/kept", "x");
    // The second call meets EEXIST and must accept the folder with its content, not make it anew.
    EXPECT_EQ(private_dir(parent.path(), "corvane"), made);
    EXPECT_TRUE(fs::exists(*made / "kept"));
}

TEST(PrivateDir, RefusesWhatAnotherUserCouldHavePutThere) {
    testing::TempDir parent;
    const fs::path at = parent.path() / ("corvane-" + std::to_string(geteuid()));
    const fs::path elsewhere = parent.path() / "elsewhere";
    fs::create_directory(elsewhere);

    // A link to a folder of someone else's choosing.
    fs::create_directory_symlink(elsewhere, at);
    auto got = private_dir(parent.path(), "corvane");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), at.string() + ": not a folder");
    EXPECT_TRUE(fs::is_symlink(at));
    fs::remove(at);

    // A folder others may enter: left as it is, not taken over.
    fs::create_directory(at);
    // chmod sets the exact mode, whatever the umask made of the new folder.
    ASSERT_EQ(::chmod(at.c_str(), 0755), 0);
    got = private_dir(parent.path(), "corvane");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), at.string() + ": open to other users");
    EXPECT_EQ(mode_of(at), 0755U);

    // Giving a folder to another owner takes privileges, so this part runs only as root. Mode 0700
    // leaves the owner as the one reason to refuse.
    if (testing::running_as_root()) {
        ASSERT_EQ(::chmod(at.c_str(), 0700), 0);
        ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
        got = private_dir(parent.path(), "corvane");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), at.string() + ": owned by another user");
    }
}

TEST(PrivateDir, ReportsAParentThatCannotHoldIt) {
    testing::TempDir parent;
    // private_dir makes only the last level, so a missing parent is reported and not created.
    const auto got = private_dir(parent.path() / "missing", "corvane");
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().find("No such file or directory"), std::string::npos) << got.error();
}

TEST(PrivateDirs, MakesEachMissingFolderClosedAndLeavesTheOthers) {
    testing::TempDir parent;
    fs::create_directory(parent / "shared");
    ASSERT_EQ(::chmod((parent / "shared").c_str(), 0755), 0);
    const fs::path deep = parent / "shared" / "a" / "b";
    ASSERT_TRUE(make_private_dirs(deep));
    EXPECT_EQ(mode_of(parent / "shared"), 0755U);
    EXPECT_EQ(mode_of(parent / "shared" / "a"), 0700U);
    EXPECT_EQ(mode_of(deep), 0700U);
    // Repeating the call is a success: the folder is found and nothing is made.
    EXPECT_TRUE(make_private_dirs(deep));

    parent.write("file", "x");
    // For "file" itself mkdir answers EEXIST, which passes; the error comes from the next mkdir,
    // for "sub" beneath a regular file.
    auto under_file = make_private_dirs(parent / "file" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().code, ENOTDIR);
}

} // namespace
} // namespace corvane::platform
