/*
 * Runs the single-file copy, the folder walker and the rename against real entries in temporary
 * folders, then checks the bytes, modes, times, error codes and listings left behind. Two scope
 * helpers bend the process, one by capping file sizes and one by turning unnamed temporary files
 * off, and their destructors undo it even when an assertion ends a test early. Tests whose outcome
 * could depend on the kind of temporary file run their body through both_ways, with a fresh folder
 * for each pass. The kill in mid-write and the private mounts are left to shared testing helpers,
 * whose result the test then checks.
 */
#include "platform/copy.hpp"
#include "testing/unnamed_files.hpp"

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;

// Varied bytes make a dropped, repeated or misplaced block show up in a comparison, which a run of
// one letter would hide. The generator restarts on each call, so a shorter result is the beginning
// of a longer one: two calls do not give unrelated contents.
std::string random_bytes(std::size_t n) {
    // NOLINTNEXTLINE(bugprone-random-generator-seed): a fixed seed, so a failure repeats.
    std::mt19937 rng(7);
    std::string out(n, '\0');
    for (auto& c : out) {
        c = static_cast<char>(rng());
    }
    return out;
}

// Describes a link itself, not its target. A failure is recorded but does not stop the caller,
// which then gets a zeroed struct.
struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Sets the access time along with the modification time, in whole seconds. The assertion leaves
// only this helper when it fails; the calling test goes on.
void set_mtime(const fs::path& p, std::time_t seconds) {
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

// Makes writes past `bytes` fail (EFBIG) for the scope, the way a full disk would fail them.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Ignored before the limit drops: by default this signal kills the process, and only when
        // it is ignored does the write return EFBIG.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = m_saved;
        // Only the soft limit is lowered. An unprivileged process cannot raise a hard limit again,
        // so lowering that too would keep the destructor from restoring it.
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // The limit is lifted before the old handler returns, so no write can meet the low limit with
    // the killing default in place.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    struct rlimit m_saved {};
    void (*m_handler)(int) = nullptr;
};

// Goes the way of a file system without unnamed files for the scope.
class NamedTemporaries {
public:
    NamedTemporaries() { testing::allow_unnamed_files(false); }
    NamedTemporaries(const NamedTemporaries&) = delete;
    NamedTemporaries& operator=(const NamedTemporaries&) = delete;
    // Turns unnamed files on rather than restoring an earlier setting, so these scopes must not
    // nest: the end of an inner one would undo the outer one.
    ~NamedTemporaries() { testing::allow_unnamed_files(true); }
};

// Runs `body` once with unnamed temporary files and once with named ones.
void both_ways(const std::function<void(const std::string& way)>& body) {
    // A failed ASSERT inside the body ends that pass only, and the other still runs. Callers put
    // `way` in their messages to tell which pass failed.
    body("unnamed");
    const NamedTemporaries named;
    body("named");
}

TEST(CopyFile, KeepsContentModeAndTimesFromEverySource) {
    TempDir dir;
    // The odd 17 bytes make the last block a partial one. On a fast disk copy_data asks for 1 MiB,
    // then 2 MiB, then 17 bytes.
    const std::string big = random_bytes(3 * 1024 * 1024 + 17);
    dir.write("big.bin", big);
    dir.write("empty", "");
    ::chmod((dir / "big.bin").c_str(), 0640);
    // A time long past lets the checks below tell a kept time from a fresh one.
    set_mtime(dir / "big.bin", 1'000'000'000);

    // Another file system (where the kernel copy may refuse and reads take over) and a file
    // that reports size 0 but has content.
    std::vector<std::pair<fs::path, std::string>> sources = {{dir / "big.bin", big},
                                                             {dir / "empty", ""}};
    // The process id keeps test runs going on at the same time from sharing this file.
    const fs::path shm = fs::path("/dev/shm") / ("corvane-copy-" + std::to_string(::getpid()));
    if (fs::is_directory("/dev/shm")) {
        std::ofstream(shm, std::ios::binary) << big;
        sources.emplace_back(shm, big);
    }
    // The empty string only fills the pair and is not compared, as the loop handles /proc paths
    // apart. With a reported size of 0, copy_data skips its kernel copy loop and the reads deliver
    // everything.
    sources.emplace_back("/proc/self/mountinfo", std::string());

    int n = 0;
    for (const auto& [from, expected] : sources) {
        const fs::path to = dir / ("copy" + std::to_string(n++));
        ASSERT_TRUE(copy_file(from, to, Overwrite::Refuse, Times::Keep)) << from;
        if (from.string().starts_with("/proc")) {
            EXPECT_FALSE(read_file(to).empty()) << "a file that reports size 0 is read to its end";
            continue;
        }
        EXPECT_EQ(read_file(to), expected) << from;
    }
    std::error_code ec;
    fs::remove(shm, ec);

    // copy0 comes from big.bin, the first source. Its 0640 differs from the 0600 the temporary
    // file starts with, so this shows the mode was applied afterwards; the 07777 mask would also
    // reveal a stray set-ID or sticky bit.
    const auto st = stat_of(dir / "copy0");
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);

    ASSERT_TRUE(copy_file(dir / "big.bin", dir / "fresh", Overwrite::Refuse, Times::Fresh));
    EXPECT_GT(stat_of(dir / "fresh").st_mtim.tv_sec, 1'000'000'000);
}

TEST(CopyFile, RefusesOrReplacesAnExistingTarget) {
    TempDir dir;
    dir.write("src", "new");
    dir.write("dst", "old");
    auto refused = copy_file(dir / "src", dir / "dst", Overwrite::Refuse, Times::Keep);
    // The refusal comes when the finished data is given its final name, so the old contents must
    // still be there.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(read_file(dir / "dst"), "old");

    ASSERT_TRUE(copy_file(dir / "src", dir / "dst", Overwrite::Allow, Times::Keep));
    EXPECT_EQ(read_file(dir / "dst"), "new");
    // The replacement went through a temporary name that is gone again.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(CopyFile, AFailedWriteLeavesNothingHalfMade) {
    both_ways([](const std::string& way) {
        TempDir dir;
        dir.write("src", random_bytes(256 * 1024));
        dir.write("kept", "old contents");
        {
            // The cap holds for the whole process, so the files above are written before it
            // starts. At 64 of 256 KiB the copy fails partway, and copy_data passes EFBIG on
            // instead of falling back to reads.
            const FileSizeLimit limit(64 * 1024);
            auto fresh = copy_file(dir / "src", dir / "dst", Overwrite::Refuse, Times::Keep);
            ASSERT_FALSE(fresh) << way;
            EXPECT_EQ(fresh.error().code, EFBIG) << way;
            auto replacing = copy_file(dir / "src", dir / "kept", Overwrite::Allow, Times::Keep);
            ASSERT_FALSE(replacing) << way;
        }
        EXPECT_FALSE(fs::exists(dir / "dst")) << way;
        EXPECT_EQ(read_file(dir / "kept"), "old contents") << way;
        // The two entries are src and kept: neither failed copy left a temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
            << way;
    });
}

TEST(CopyFile, AUsersFileNamedLikeATemporaryOneIsNeverTouched) {
    both_ways([](const std::string& way) {
        TempDir dir;
        dir.write("src/a", "new data");
        dir.write("other/victim", "keep");
        struct Case {
            const char* what;
            std::function<void(const fs::path&)> plant;
        };
        // Each entry would suffer differently from a careless write: the file would lose its own
        // text, while the link and the second name would carry the damage to other/victim.
        const std::vector<Case> cases = {
            {"a file", [&](const fs::path& p) { std::ofstream(p) << "the user's own"; }},
            {"a link", [&](const fs::path& p) { fs::create_symlink(dir / "other/victim", p); }},
            {"a second name of another file",
             [&](const fs::path& p) { fs::create_hard_link(dir / "other/victim", p); }},
        };
        for (const auto& c : cases) {
            // A folder for each case, so the copy with Overwrite::Refuse finds no target left by
            // the case before.
            const fs::path to = dir / "dst" / c.what;
            fs::create_directories(to);
            c.plant(to / "a.cv-partial");
            const auto before = read_file(to / "a.cv-partial");
            const std::string label = way + ", " + c.what;
            ASSERT_TRUE(copy_file(dir / "src/a", to / "a", Overwrite::Refuse, Times::Keep))
                << label;
            EXPECT_EQ(read_file(to / "a"), "new data") << label;
            EXPECT_EQ(names_in(to), (std::vector<std::string>{"a", "a.cv-partial"})) << label;
            EXPECT_EQ(read_file(to / "a.cv-partial"), before) << label;
            EXPECT_EQ(read_file(dir / "other/victim"), "keep") << label;
            // Replacing goes through a temporary entry too, and leaves the user's alone.
            ASSERT_TRUE(copy_file(dir / "src/a", to / "a", Overwrite::Allow, Times::Keep)) << label;
            EXPECT_EQ(names_in(to), (std::vector<std::string>{"a", "a.cv-partial"})) << label;
            EXPECT_EQ(read_file(to / "a.cv-partial"), before) << label;
        }
    });
}

TEST(CopyFile, LongNamesAreCopiedAndATemporaryOneNeverTakesTheSource) {
    both_ways([](const std::string& way) {
        TempDir dir;
        // One byte and 125 two-byte letters: a temporary name is cut short between two letters.
        std::string long_name = "x";
        for (int i = 0; i < 125; ++i) {
            // One two-byte UTF-8 letter. The name ends up 1 + 125 * 2 = 251 bytes long, so only 4
            // are left below the usual limit of 255 for a suffix.
            long_name += "\xc3\xa9";
        }
        dir.write("src/" + long_name, "long");
        fs::create_directory(dir / "dst");
        ASSERT_TRUE(copy_file(dir / "src" / long_name, dir / "dst" / long_name, Overwrite::Refuse,
                              Times::Keep))
            << way;
        EXPECT_EQ(read_file(dir / "dst" / long_name), "long") << way;
        EXPECT_EQ(names_in(dir / "dst"), std::vector<std::string>{long_name}) << way;

        // A longest name that looks like a temporary one, copied over itself: it stays whole.
        const std::string own = std::string(244, 'p') + ".cv-partial";
        dir.write("dst/" + own, "mine");
        ASSERT_TRUE(copy_file(dir / "dst" / own, dir / "dst" / own, Overwrite::Allow, Times::Keep))
            << way;
        EXPECT_EQ(read_file(dir / "dst" / own), "mine") << way;
        EXPECT_EQ(names_in(dir / "dst"), (std::vector<std::string>{own, long_name})) << way;
    });
}

// A copy killed with SIGKILL in the middle of its data, in a child process: the write that
// passes the file size limit raises SIGXFSZ, whose handler kills the process on the spot.
TEST(CopyFile, AKilledCopyLeavesNoFinalNameAndTouchesNothing) {
    both_ways([](const std::string& way) {
        TempDir dir;
        // Four times the 1 MiB limit given below, so the kill comes with most of the data still
        // unwritten.
        dir.write("big.bin", random_bytes(4 * 1024 * 1024));
        dir.write("dst/big.bin.cv-partial", "the user's own");
        ASSERT_TRUE(testing::killed_in_a_write(
            [&] {
                (void)copy_file(dir / "big.bin", dir / "dst/big.bin", Overwrite::Refuse,
                                Times::Keep);
            },
            1024 * 1024))
            << way;
        EXPECT_FALSE(fs::exists(dir / "dst/big.bin")) << way;
        EXPECT_EQ(read_file(dir / "dst/big.bin.cv-partial"), "the user's own") << way;
        // Named, the temporary file stays: under a fresh name no user's file can hold.
        for (const auto& name : names_in(dir / "dst")) {
            if (name != "big.bin.cv-partial") {
                // Fails for any extra entry in the unnamed pass: a file without a name disappears
                // with the process that held it open.
                EXPECT_EQ(way, "named") << name;
                EXPECT_TRUE(
                    std::regex_match(name, std::regex(R"(big\.bin\.cv-partial-[0-9a-f]{12})")))
                    << name;
            }
        }
    });
}

TEST(CopyFile, RefusesSpecialFilesWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    // Nobody has the FIFO open for writing, so a plain open would wait forever. The copy opens it
    // non-blocking and refuses it by its type, before any temporary file is made.
    auto fifo = copy_file(dir / "fifo", dir / "a", Overwrite::Refuse, Times::Keep);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().code, EOPNOTSUPP);
    auto folder = copy_file(dir / "folder", dir / "b", Overwrite::Refuse, Times::Keep);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, EISDIR);
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "b"));
}

TEST(TreeDir, NeverFollowsALinkToAFolderOrFile) {
    TempDir dir;
    fs::create_directory(dir / "real");
    dir.write("file", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::create_symlink(dir / "file", dir / "flink");
    auto top = TreeDir::open(dir.path());
    ASSERT_TRUE(top);
    EXPECT_FALSE(top->open_child("link"));
    EXPECT_TRUE(top->open_child("real"));
    auto into = top->open_child("real");
    ASSERT_TRUE(into);
    // The link points to a regular file that could be copied, so the refusal comes from the link
    // alone.
    EXPECT_FALSE(top->copy_file("flink", *into, "copy", Overwrite::Refuse, Times::Keep));
    EXPECT_FALSE(fs::exists(dir / "real" / "copy"));

    std::vector<std::string> names;
    for (;;) {
        auto next = top->next();
        ASSERT_TRUE(next);
        // A failed result is a read error, while an empty optional inside a good result is the end
        // of the folder.
        if (!*next) {
            break;
        }
        names.push_back(**next);
    }
    // The kernel returns entries in no promised order. Links are listed under their own names, and
    // "." and ".." are left out by the walker.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file", "flink", "link", "real"}));
}

TEST(TreeDir, StaysOnItsMountWhenAsked) {
    TempDir dir;
    // "source" is what gets bind-mounted on "bind". Such a mount keeps the device number of its
    // source, so comparing devices would not notice it.
    for (const auto* folder : {"plain", "tmpfs", "bind", "ramfs", "source"}) {
        fs::create_directory(dir / folder);
    }
    // The body reports by exit code: 77 when mounting is refused, 1 when a permitted child does
    // not open, 2 when a mount is entered or fails with another error than EXDEV, 3 when
    // mount_keeps_one_device answers wrongly.
    const int code = testing::in_own_mounts([&] {
        if (::mount("none", (dir / "tmpfs").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount((dir / "source").c_str(), (dir / "bind").c_str(), nullptr, MS_BIND, nullptr) !=
                0 ||
            ::mount("none", (dir / "ramfs").c_str(), "ramfs", 0, nullptr) != 0) {
            return 77;
        }
        auto top = TreeDir::open(dir.path());
        if (!top || !top->open_child("plain", Mounts::Stay) ||
            !top->open_child("tmpfs", Mounts::Cross)) {
            return 1;
        }
        for (const auto* mounted : {"tmpfs", "bind", "ramfs"}) {
            auto refused = top->open_child(mounted, Mounts::Stay);
            if (refused || refused.error().code != EXDEV) {
                return 2;
            }
        }
        auto tmpfs = top->open_child("tmpfs");
        auto ramfs = top->open_child("ramfs");
        // tmpfs is on that method's list of file systems; ramfs is not and gets the default,
        // false.
        return tmpfs && ramfs && tmpfs->mount_keeps_one_device() && !ramfs->mount_keeps_one_device()
                   ? 0
                   : 3;
    });
    if (code == 77) {
        GTEST_SKIP() << "mounting needs CAP_SYS_ADMIN";
    }
    EXPECT_EQ(code, 0);
}

TEST(RenamePath, RefusesToReplaceUnlessAllowed) {
    TempDir dir;
    dir.write("a/x", "1");
    dir.write("b/x", "2");
    auto refused = rename_path(dir / "a/x", dir / "b/x", Overwrite::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    // Also shows that the refused rename left its source in place. The "1" moves from a/x to b/y,
    // and then over the "2" in b/x.
    ASSERT_TRUE(rename_path(dir / "a/x", dir / "b/y", Overwrite::Refuse));
    EXPECT_EQ(read_file(dir / "b/y"), "1");
    ASSERT_TRUE(rename_path(dir / "b/y", dir / "b/x", Overwrite::Allow));
    EXPECT_EQ(read_file(dir / "b/x"), "1");
}

} // namespace
} // namespace corvane::platform
