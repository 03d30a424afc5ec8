/*
 * Runs the file calls against real files, a pipe and folder locks, and checks content, modes and
 * error codes. The tests that need files make their own temporary folder. Sizes and buffers are
 * chosen so that reads end short, exactly full or in several rounds. Where a rule concerns the
 * time between two calls, as with staging and locking, the state is checked before and after the
 * second step.
 */
#include "platform/file_io.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// lstat looks at the entry itself, so a link would show its own mode and not its target's.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(FileIo, ReadFileReturnsEveryByteAcrossBufferBoundaries) {
    TempDir dir;
    // An empty file, one exact buffer, and three buffers with 7 bytes over: the exact one ends
    // only on an extra read of 0.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{65536}, std::size_t{3 * 65536 + 7}}) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // The pattern repeats every 251 bytes, and 65536 leaves 25 when divided by 251, so
            // each buffer starts at another point of it. A repeated or swapped full buffer would
            // show.
            data[i] = static_cast<char>(i * 31 % 251);
        }
        dir.write("f", data);
        auto got = read_file(dir / "f");
        ASSERT_TRUE(got) << size;
        EXPECT_EQ(*got, data) << size;
    }
    auto missing = read_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(FileIo, ReadFullKeepsReadingShortPiecesUntilTheEnd) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Fd in(ends[0]);
    Fd out(ends[1]);
    ASSERT_TRUE(write_all(out.get(), "abc"));
    ASSERT_TRUE(write_all(out.get(), "defg"));
    // The pipe ends only when its writer is closed. Left open, the second read_full would get "fg"
    // and then wait for 3 more bytes.
    ASSERT_TRUE(out.close());
    std::array<char, 5> buf{};
    auto first = read_full(in.get(), buf);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string_view(buf.data(), *first), "abcde");
    auto rest = read_full(in.get(), buf);
    ASSERT_TRUE(rest);
    EXPECT_EQ(std::string_view(buf.data(), *rest), "fg");
}

TEST(FileIo, ReadFullAtLeavesThePosition) {
    TempDir dir;
    dir.write("f", "0123456789");
    Fd file(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    std::array<char, 4> buf{};
    // Four bytes are asked for at 8 of 10, so only 2 come back.
    auto tail = read_full_at(file.get(), buf, 8);
    ASSERT_TRUE(tail);
    EXPECT_EQ(std::string_view(buf.data(), *tail), "89");
    // Reading from "0" shows that the read at an offset did not move the position.
    auto head = read_full(file.get(), buf);
    ASSERT_TRUE(head);
    EXPECT_EQ(std::string_view(buf.data(), *head), "0123");
}

TEST(FileIo, DuplicateOutlivesTheOriginal) {
    TempDir dir;
    dir.write("f", "kept");
    Fd original(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    auto copy = duplicate(original.get());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->get(), original.get());
    // A plain dup would clear this flag, so it is checked on the copy.
    EXPECT_NE(::fcntl(copy->get(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(original.close());
    std::array<char, 8> buf{};
    auto got = read_full(copy->get(), buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string_view(buf.data(), *got), "kept");
}

TEST(FileIo, AppendFileAddsToTheEndAndMakesAPrivateFile) {
    TempDir dir;
    const std::string log = dir / "log";
    ASSERT_TRUE(append_file(log, "one\n"));
    ASSERT_TRUE(append_file(log, "two\n"));
    EXPECT_EQ(testing::read_file(log), "one\ntwo\n");
    // The mode comes from the first append, which created the file; the second only opened it.
    EXPECT_EQ(mode_of(log), 0600U);
}

TEST(FileIo, StagedFileTakesThePlaceOnlyOnCommit) {
    TempDir dir;
    const std::string target = dir / "state.json";
    dir.write("state.json", "old");
    // A leftover temporary file others could read is emptied and closed to them.
    dir.write("state.json.tmp", "leftover");
    ASSERT_EQ(::chmod((dir / "state.json.tmp").c_str(), 0644), 0);

    auto staged = StagedFile::write(target, "new");
    ASSERT_TRUE(staged);
    // Before commit the old content must still be in place, with the new content whole in the
    // temporary file.
    EXPECT_EQ(testing::read_file(target), "old");
    EXPECT_EQ(testing::read_file(dir / "state.json.tmp"), "new");
    EXPECT_EQ(mode_of(dir / "state.json.tmp"), 0600U);

    ASSERT_TRUE(staged->commit());
    EXPECT_EQ(testing::read_file(target), "new");
    EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
}

TEST(FileIo, FolderLockExcludesOthersUntilDropped) {
    TempDir dir;
    // Another open of the folder stands for another process: flock locks open files.
    Fd other(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(other.valid());
    {
        auto held = lock_folder(dir.path());
        ASSERT_TRUE(held);
        // LOCK_NB makes the refused attempt return at once; a plain flock would hang the test,
        // since the holder is in the same thread.
        EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    // The end of the block dropped `held`, which closed its folder and freed the lock.
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

    auto missing = lock_folder(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

} // namespace
} // namespace corvane::platform
