/*
 * Checks bounded reads, folder listing and renames that must not replace, using real entries in a
 * fresh TempDir for each test. Most tests go through read_head or an open Dir. The last calls
 * detail::rename_refusing_without_flag directly, so that path runs even where the file system
 * accepts the flag. The expected errno values and message texts are those of Linux.
 */
#include "platform/files.hpp"
#include "platform/linux/rename_at.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

using testing::TempDir;

TEST(Files, ReadHeadRefusesFifosAndDevicesWithoutOpeningThem) {
    TempDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO for reading would block this test forever.
    auto r = read_head(fifo, 16, 8);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "io error: not a regular file");

    // The limit of 16 would end a read of an endless device anyway, so the error, not the return,
    // shows the refusal.
    auto dev = read_head("/dev/zero", 16, 8);
    ASSERT_FALSE(dev);
    EXPECT_EQ(dev.error().message(), "io error: not a regular file");

    // A folder keeps the system's own text, EISDIR being 21 on Linux, instead of the wording used
    // for pipes and devices.
    auto folder = read_head(dir.path(), 16, 8);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "io error: Is a directory (os error 21)");
}

TEST(Files, ReadHeadStopsAtTheLimitAcrossShortChunks) {
    TempDir dir;
    dir.write("f", std::string(40, 'x'));
    // 25 is three chunks of 7 plus 4, so the last chunk has to be cut; four whole ones would give
    // 28.
    auto r = read_head(dir / "f", 25, 7);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 25u);
    // Here the file ends before the limit: five chunks of 7 and a short one of 5 make 40.
    auto whole = read_head(dir / "f", 100, 7);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 40u);
}

TEST(Files, DirYieldsEntriesWithTheirOwnMetadata) {
    TempDir dir;
    dir.write("file", "12345");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub", (dir / "link").c_str()), 0);

    auto d = Dir::open(dir.path());
    ASSERT_TRUE(d);
    // Folder order is not defined, so the entries are sorted into a map. Comparing it whole also
    // fails on an extra entry such as "." or "..".
    std::map<std::string, FileType> seen;
    while (auto item = d->next()) {
        auto info = d->info(item->name, Links::NoFollow);
        ASSERT_TRUE(info);
        seen[std::string(item->name)] = info->type;
    }
    EXPECT_EQ(seen, (std::map<std::string, FileType>{{"file", FileType::Regular},
                                                     {"sub", FileType::Directory},
                                                     {"link", FileType::Symlink}}));
    // The same name followed reports its target, so the Symlink above came from NoFollow.
    auto followed = d->info("link", Links::Follow);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->type, FileType::Directory);
    auto file = d->info("file", Links::NoFollow);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 5u);
}

TEST(Files, OpeningAFolderWithoutFollowingRefusesALinkInTheLastPlace) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub", (dir / "link").c_str()), 0);
    // This link points at its own folder. In link/up/../sub below, link leads to sub, up stays
    // there, .. returns to the temporary folder, and the last place is the real sub.
    ASSERT_EQ(::symlink(".", (dir / "sub/up").c_str()), 0);

    EXPECT_TRUE(Dir::open(dir / "link", Links::Follow));
    auto refused = Dir::open(dir / "link", Links::NoFollow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ENOTDIR); // what O_DIRECTORY gives a link
    // Links before the last place are still followed: the walk's own path is canonical.
    EXPECT_TRUE(Dir::open(dir / "link/up/../sub", Links::NoFollow));
}

TEST(Files, RenameRefusingToReplaceKeepsBothEntries) {
    TempDir dir;
    dir.write("a", "A");
    dir.write("b", "B");
    auto d = Dir::open(dir.path());
    ASSERT_TRUE(d);
    auto r = d->rename("a", "b", Overwrite::Refuse);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(testing::read_file(dir / "a"), "A");
    EXPECT_EQ(testing::read_file(dir / "b"), "B");

    // The same call onto a free name succeeds, so the refusal above was due to the existing entry.
    ASSERT_TRUE(d->rename("a", "c", Overwrite::Refuse));
    EXPECT_EQ(testing::read_file(dir / "c"), "A");
}

// The path taken where the file system refuses RENAME_NOREPLACE: a link for files, a check
// and a plain rename for folders, and never a replaced entry.
TEST(Files, RenameWithoutTheFlagStillRefusesToReplace) {
    TempDir dir;
    dir.write("file", "F");
    dir.write("taken", "T");
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "taken-folder").c_str(), 0755), 0);
    dir.write("folder/inside", "I");
    const auto rename = [&](const char* from, const char* to) {
        return detail::rename_refusing_without_flag(AT_FDCWD, (dir / from).c_str(), AT_FDCWD,
                                                    (dir / to).c_str());
    };

    // A plain rename would answer a file onto a folder with EISDIR and a folder onto a file with
    // ENOTDIR; all four pairs must give EEXIST instead.
    for (const char* from : {"file", "folder"}) {
        for (const char* taken : {"taken", "taken-folder"}) {
            auto r = rename(from, taken);
            ASSERT_FALSE(r) << from << " onto " << taken;
            EXPECT_EQ(r.error().code, EEXIST) << from << " onto " << taken;
        }
    }
    EXPECT_EQ(testing::read_file(dir / "taken"), "T");
    // An empty folder is the hard case, since rename(2) silently replaces one with another folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "taken-folder"));

    ASSERT_TRUE(rename("file", "file2"));
    ASSERT_TRUE(rename("folder", "folder2"));
    EXPECT_FALSE(std::filesystem::exists(dir / "file"));
    EXPECT_FALSE(std::filesystem::exists(dir / "folder"));
    EXPECT_EQ(testing::read_file(dir / "file2"), "F");
    EXPECT_EQ(testing::read_file(dir / "folder2/inside"), "I");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "file2").c_str(), &st), 0);
    // A count of 2 would mean that the link was made but the old name never removed.
    EXPECT_EQ(st.st_nlink, 1u);

    // A missing source must keep its own error and not be taken for a conflict.
    auto missing = rename("missing", "anything");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

} // namespace
} // namespace corvane::platform
