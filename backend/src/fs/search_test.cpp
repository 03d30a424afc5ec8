#include "fs/search.hpp"

#include "core/json/write.hpp"
#include "testing/fs_checks.hpp"
#include "testing/process.hpp"
#include "testing/stalling_fuse.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvane::search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = FsError::Kind;
using testing::as_nobody;
using testing::jumping_clock;
using testing::kind_of;
using testing::SharedDir;
using testing::TempDir;

void make_dir(const fs::path& p) {
    fs::create_directories(p);
}

std::vector<std::string> names_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    out.reserve(hits.size());
    for (const auto& h : hits) {
        out.push_back(h.name);
    }
    return out;
}

TEST(Search, FindsNamesIgnoringCaseFoldersFirst) {
    TempDir dir;
    dir.write("ärger.txt", "");
    dir.write("Report.TXT", "");
    dir.write("deep/a/b/report-old.txt", "");
    make_dir(dir / "Reports");
    dir.write("other.md", "");

    auto r = search_dir(dir.path().string(), "  REPORT ", 500, Hidden::Skip);
    ASSERT_TRUE(r);
    EXPECT_EQ(names_of(r->hits),
              (std::vector<std::string>{"Reports", "report-old.txt", "Report.TXT"}));
    EXPECT_FALSE(r->truncated);
    EXPECT_EQ(r->scanned, 8u);
    EXPECT_EQ(r->root, fs::canonical(dir.path()).string());
    EXPECT_EQ(r->hits[1].path, fs::canonical(dir.path()).string() + "/deep/a/b/report-old.txt");

    auto umlaut = search_dir(dir.path().string(), "ÄRGER", 500, Hidden::Skip);
    ASSERT_TRUE(umlaut);
    EXPECT_EQ(names_of(umlaut->hits), (std::vector<std::string>{"ärger.txt"}));

    EXPECT_EQ(kind_of(search_dir(dir.path().string(), " \t ", 500, Hidden::Skip)),
              Kind::InvalidPath);
    EXPECT_EQ(kind_of(search_dir((dir / "none").string(), "x", 500, Hidden::Skip)), Kind::NotFound);
}

TEST(Search, HiddenFoldersAreSearchedButNotReported) {
    TempDir dir;
    dir.write(".match-dir/match.txt", "");
    dir.write(".match-file", "");
    auto r = search_dir(dir.path().string(), "match", 500, Hidden::Skip);
    ASSERT_TRUE(r);
    EXPECT_EQ(names_of(r->hits), (std::vector<std::string>{"match.txt"}));
    auto all = search_dir(dir.path().string(), "match", 500, Hidden::Show);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->hits.size(), 3u);
}

TEST(Search, LinksToFoldersAreFoldersButNeverEntered) {
    TempDir dir;
    dir.write("target/inside-match", "");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "match-link").c_str()), 0);
    ASSERT_EQ(::symlink("target/inside-match", (dir / "match-file").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "match-dangling").c_str()), 0);
    auto r = search_dir(dir.path().string(), "match", 500, Hidden::Skip);
    ASSERT_TRUE(r);
    ASSERT_EQ(names_of(r->hits), (std::vector<std::string>{"match-link", "inside-match",
                                                           "match-dangling", "match-file"}));
    EXPECT_TRUE(r->hits[0].is_dir);
    EXPECT_EQ(r->hits[0].size, 0u);
    EXPECT_FALSE(r->hits[2].is_dir);
    EXPECT_FALSE(r->hits[3].is_dir);
    EXPECT_EQ(r->hits[3].size, 19u); // the link's own size
    EXPECT_EQ(r->scanned, 5u);       // not the linked folder's contents
}

TEST(Search, MountPointsAreListedButNotEntered) {
    TempDir dir;
    dir.write("source/match-source", "");
    make_dir(dir / "match-tmpfs");
    make_dir(dir / "match-bind");
    // Mounted in a child's own mount namespace: nothing outlives the test.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", (dir / "match-tmpfs").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount((dir / "source").c_str(), (dir / "match-bind").c_str(), nullptr, MS_BIND,
                    nullptr) != 0) {
            ::_exit(77);
        }
        std::ofstream(dir / "match-tmpfs/match-in-tmpfs").put('x');
        auto r = search_dir(dir.path().string(), "match", 500, Hidden::Skip);
        const std::vector<std::string> want = {"match-bind", "match-tmpfs", "match-source"};
        ::_exit(r && names_of(r->hits) == want && r->scanned == 4 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "mounting needs CAP_SYS_ADMIN";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a mounted folder was entered, or a hit went missing";
}

TEST(Search, StopsAtHitLimitEntryCapAndDeadline) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) {
        dir.write("hit" + std::to_string(i), "");
    }
    // Limit 0 counts as 1: the walk stops at the entry after the first hit.
    auto one = search_dir(dir.path().string(), "hit", 0, Hidden::Skip);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->hits.size(), 1u);
    EXPECT_TRUE(one->truncated);
    EXPECT_EQ(one->scanned, 2u);

    // Exactly `limit` hits with nothing after the last one is a complete answer.
    auto exact = search_dir(dir.path().string(), "hit", 5, Hidden::Skip);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->hits.size(), 5u);
    EXPECT_FALSE(exact->truncated);

    Bounds cap{3};
    auto capped = search_dir(dir.path().string(), "zzz", 500, Hidden::Skip, cap);
    ASSERT_TRUE(capped);
    EXPECT_TRUE(capped->truncated);
    EXPECT_EQ(capped->scanned, 4u);
}

TEST(Search, StopsAtTheDeadlineReadEveryFewHundredEntries) {
    TempDir dir;
    for (int i = 0; i < 600; ++i) {
        dir.write("hit" + std::to_string(i), "");
    }
    Bounds late{search_entry_cap};
    late.now = jumping_clock(2); // the start, and the first look at 256 entries, in time
    auto timed = search_dir(dir.path().string(), "hit", 1000, Hidden::Skip, late);
    ASSERT_TRUE(timed);
    EXPECT_TRUE(timed->truncated);
    EXPECT_EQ(timed->scanned, 512u);
    EXPECT_EQ(timed->hits.size(), 511u); // the entry that met the deadline is counted, not kept

    Bounds in_time{search_entry_cap};
    in_time.now = jumping_clock(4); // start, 256 and 512 in time; read again only for readMs
    auto whole = search_dir(dir.path().string(), "hit", 1000, Hidden::Skip, in_time);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->truncated);
    EXPECT_EQ(whole->hits.size(), 600u);
}

TEST(Search, FindsNamesInFoldersNestedDeeperThanItKeepsOpen) {
    TempDir dir;
    std::string rel;
    for (int depth = 0; depth < 100; ++depth) {
        rel += (depth == 0 ? "" : "/") + std::string("level-") + std::to_string(depth);
    }
    dir.write(rel + "/match-deep", "");
    dir.write("level-0/match-top", "");
    auto r = search_dir(dir.path().string(), "match", 500, Hidden::Skip);
    ASSERT_TRUE(r);
    ASSERT_EQ(names_of(r->hits), (std::vector<std::string>{"match-deep", "match-top"}));
    EXPECT_EQ(r->hits[0].path, fs::canonical(dir.path()).string() + "/" + rel + "/match-deep");
    EXPECT_EQ(r->scanned, 102u);
}

// A folder of the searched tree swapped for a link to another tree while the search runs: what
// lies behind the link is never reported. The swap is made when the walk first looks at the
// clock, in the one folder of 300 entries, once it has opened every folder above the deep end
// of the chain and before it opens the rest, which lie deeper than it keeps open.
TEST(Search, AFolderSwappedForALinkMidwayIsNotFollowed) {
    TempDir dir;
    std::string chain = "tree";
    std::string other = "other";
    for (int depth = 0; depth < 70; ++depth) {
        chain += "/c" + std::to_string(depth);
        other += "/c" + std::to_string(depth);
        if (depth == 62) {
            for (int i = 0; i < 300; ++i) {
                dir.write(chain + "/file-" + std::to_string(i), "");
            }
        }
        if (depth > 62) {
            dir.write(other + "/match-other", "");
        }
    }
    dir.write(chain + "/match-own", "");
    const fs::path swapped = dir / "tree/c0/c1/c2";
    Bounds bounds{search_entry_cap};
    bounds.helpers = 0; // the walk reads each folder itself, so the swap falls between two reads
    int calls = 0;
    bounds.now = [&] {
        if (++calls == 2) {
            fs::rename(swapped, dir / "away");
            fs::create_directory_symlink(dir / "other/c0/c1/c2", swapped);
        }
        return std::chrono::steady_clock::now();
    };
    auto r = search_dir((dir / "tree").string(), "match", 500, Hidden::Skip, bounds);
    ASSERT_EQ(calls, 3) << "the start, the look at 256 entries and the end";
    ASSERT_TRUE(r);
    for (const auto& hit : r->hits) {
        EXPECT_NE(hit.name, "match-other") << hit.path;
    }
}

// A mount whose server stopped answering, inside the searched tree: the search answers as if it
// were an empty folder it does not enter, and comes back within a short wait, not the mount's.
TEST(Search, AStalledMountInTheTreeIsAFolderNeverAsked) {
    TempDir dir;
    dir.write("sub/match-deep", "");
    dir.write("match-file", "x");
    fs::create_directories(dir / "match-mnt");
    std::string why;
    auto mounted = testing::StallingFuse::mount(dir / "match-mnt", why);
    if (!mounted) {
        GTEST_SKIP() << why;
    }
    fs::create_directory_symlink(dir / "match-mnt", dir / "match-link");
    mounted->stall();
    auto searched = std::async(std::launch::async, [&] {
        return search_dir(dir.path().string(), "match", 500, Hidden::Skip);
    });
    if (searched.wait_for(10s) != std::future_status::ready) {
        mounted.reset(); // fails the calls that wait on it, so the search can end
        FAIL() << "the search waited on the stalled mount";
    }
    const auto r = searched.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(names_of(r->hits),
              (std::vector<std::string>{"match-mnt", "match-deep", "match-file", "match-link"}));
    EXPECT_TRUE(r->hits[0].is_dir);
    EXPECT_EQ(r->hits[0].size, 0u);
    EXPECT_FALSE(r->hits[3].is_dir) << "a link whose target did not answer is a link";
    EXPECT_EQ(r->scanned, 5u);
    EXPECT_FALSE(r->truncated);
}

TEST(Search, UnreadableRootAnswersNothing) {
    SKIP_UNLESS_ROOT_CAN_DROP();
    SharedDir shared;
    const fs::path closed = shared.path() / "closed";
    make_dir(closed);
    std::ofstream(closed / "match").put('x');
    fs::permissions(closed, fs::perms(0711));
    const int code = as_nobody([&] {
        auto r = search_dir(closed.string(), "match", 500, Hidden::Skip);
        return r && r->hits.empty() && r->scanned == 0 && !r->truncated ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

// Twelve top folders of seven folders each, ten files to a folder, one file in three named
// "match"; the first top folders, which the walk reaches last and a helper reads ahead, also
// hold a hidden folder, a name that is not UTF-8 and a link to a folder.
void make_search_tree(const fs::path& root) {
    for (int top = 0; top < 12; ++top) {
        const fs::path t = root / ("t" + std::to_string(top));
        for (const auto& sub : {"", "a", "b", "a/c", "a/d", "b/e", "b/f"}) {
            const fs::path folder = t / sub;
            fs::create_directories(folder);
            for (int i = 0; i < 10; ++i) {
                const std::string name = (i % 3 == 0 ? "match-" : "file-") + std::to_string(i);
                std::ofstream(folder / name).put('x');
            }
        }
    }
    std::ofstream(root / "t0/a/.hidden-match").put('x');
    fs::create_directories(root / "t0/b/.match-dir/inner");
    std::ofstream(root / "t0/b/.match-dir/inner/match-in-hidden").put('x');
    std::ofstream(root / "t1/a/caf\xE9-match").put('x');
    fs::create_directory_symlink(root / "t5", root / "t0/a/c/match-link");
}

// A search's whole answer but its time, for comparing two searches.
std::string answer_text(const Result<SearchResult, FsError>& r) {
    if (!r) {
        return "error " + r.error().message();
    }
    SearchResult copy = *r;
    copy.read_ms = 0;
    json::Writer w;
    write_json(w, copy);
    return w.str();
}

using Clock = std::function<std::chrono::steady_clock::time_point()>;

Clock steady_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

// The answers of a search alone and with a helper twice: once with the walk slowed at each look
// at the clock, so the helper reads whole subtrees ahead before the walk gets there, and once
// at full speed, so the walk meets the helper half-way and takes the rest back from it.
// `clock` makes a fresh clock for each.
struct TwoWays {
    std::string alone;
    std::string helped;
    std::string raced;
};

TwoWays search_both_ways(const fs::path& root, std::size_t limit, Hidden hidden,
                         std::size_t entries = search_entry_cap,
                         const std::function<Clock()>& clock = steady_clock) {
    Bounds alone{entries};
    alone.helpers = 0;
    alone.now = clock();
    Bounds helped{entries};
    helped.helpers = 1;
    helped.now = [now = clock()] {
        std::this_thread::sleep_for(5ms);
        return now();
    };
    // The runtime's threads start in the background: the first search may find none ready.
    (void)search_dir(root.string(), "match", 1, hidden, Bounds{1});
    Bounds raced{entries};
    raced.helpers = 1;
    raced.now = clock();
    return {answer_text(search_dir(root.string(), "match", limit, hidden, alone)),
            answer_text(search_dir(root.string(), "match", limit, hidden, helped)),
            answer_text(search_dir(root.string(), "match", limit, hidden, raced))};
}

TEST(Search, ReadingAheadGivesTheSequentialAnswer) {
    TempDir dir;
    make_search_tree(dir.path());
    auto whole = search_dir(dir.path().string(), "match", 500, Hidden::Show);
    ASSERT_TRUE(whole);
    const std::size_t total = whole->scanned;
    const std::size_t hits = whole->hits.size();
    ASSERT_GT(total, 768u); // past three looks at the clock
    ASSERT_FALSE(whole->truncated);

    struct Case {
        const char* what;
        std::size_t limit;
        std::size_t entries;
        std::function<Clock()> clock;
    };
    const Case cases[] = {
        {"complete", 500, search_entry_cap, steady_clock},
        {"hit limit in the middle", 17, search_entry_cap, steady_clock},
        {"hit limit exactly the hits", hits, search_entry_cap, steady_clock},
        {"entry budget crossed early", 500, 100, steady_clock},
        {"entry budget crossed", 500, total / 2, steady_clock},
        {"entry budget one short", 500, total - 1, steady_clock},
        {"entry budget exactly met", 500, total, steady_clock},
        {"deadline", 500, search_entry_cap, [] { return jumping_clock(3); }},
        {"deadline at the first look", 500, search_entry_cap, [] { return jumping_clock(1); }},
    };
    for (const auto& c : cases) {
        for (const auto hidden : {Hidden::Skip, Hidden::Show}) {
            const auto got = search_both_ways(dir.path(), c.limit, hidden, c.entries, c.clock);
            EXPECT_EQ(got.helped, got.alone) << c.what;
            EXPECT_EQ(got.raced, got.alone) << c.what;
        }
    }

    // The tree holds what the cases meant to cross.
    const std::string all = answer_text(whole);
    EXPECT_NE(all.find(R"("name":"match-link","isDir":true)"), std::string::npos);
    EXPECT_NE(all.find("caf\uFFFD-match"), std::string::npos);
    EXPECT_NE(all.find("match-in-hidden"), std::string::npos);
    EXPECT_EQ(all.find("t5/match-link/"), std::string::npos);
    EXPECT_EQ(search_both_ways(dir.path(), 500, Hidden::Show).helped, all);
}

TEST(Search, ReadingAheadSkipsUnreadableFoldersAsTheWalkDoes) {
    SKIP_UNLESS_ROOT_CAN_DROP();
    SharedDir shared;
    make_search_tree(shared.path());
    for (const auto& closed : {"t0/a", "t1/b/e", "t3", "t11/b"}) {
        fs::permissions(shared.path() / closed, fs::perms(0700));
    }
    const int code = as_nobody([&] {
        const auto got = search_both_ways(shared.path(), 500, Hidden::Skip);
        const bool none_inside = got.alone.find("t0/a/") == std::string::npos &&
                                 got.alone.find("t3/") == std::string::npos &&
                                 got.alone.find("t1/b/e/") == std::string::npos;
        const bool around = got.alone.find("t0/b/match-0") != std::string::npos;
        const bool same = got.helped == got.alone && got.raced == got.alone;
        return same && none_inside && around ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "a closed folder was entered, or the helper's answer differs";
}

TEST(Search, ReadingAheadNeverEntersAMountPoint) {
    TempDir dir;
    make_search_tree(dir.path());
    make_dir(dir / "t0/b/f/match-tmpfs");
    // Also below a root whose file system is not known to keep one device per mount (ramfs),
    // where each folder's device is looked at.
    make_dir(dir / "ram");
    const int code = testing::in_own_mounts([&] {
        if (::mount("none", (dir / "t0/b/f/match-tmpfs").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount("none", (dir / "ram").c_str(), "ramfs", 0, nullptr) != 0) {
            return 77;
        }
        std::ofstream(dir / "t0/b/f/match-tmpfs/match-in-tmpfs").put('x');
        fs::create_directories(dir / "ram/x/y");
        std::ofstream(dir / "ram/x/match-a").put('x');
        std::ofstream(dir / "ram/x/y/match-b").put('x');
        make_dir(dir / "ram/x/match-mnt");
        if (::mount("none", (dir / "ram/x/match-mnt").c_str(), "tmpfs", 0, nullptr) != 0) {
            return 77;
        }
        std::ofstream(dir / "ram/x/match-mnt/match-in-mnt").put('x');
        for (const auto& [root, mounted, inside] :
             {std::tuple{dir.path(), "match-tmpfs", "match-in-tmpfs"},
              std::tuple{dir / "ram", "match-mnt", "match-in-mnt"}}) {
            const auto got = search_both_ways(root, 500, Hidden::Skip);
            const bool listed =
                got.alone.find(R"("name":")" + std::string(mounted) + '"') != std::string::npos;
            const bool entered = got.alone.find(inside) != std::string::npos;
            const bool same = got.helped == got.alone && got.raced == got.alone;
            if (!same || !listed || entered) {
                return 1;
            }
        }
        const auto ram = search_dir((dir / "ram").string(), "match", 500, Hidden::Skip);
        return ram && names_of(ram->hits) ==
                           std::vector<std::string>{"match-mnt", "match-a", "match-b"}
                   ? 0
                   : 2;
    });
    if (code == 77) {
        GTEST_SKIP() << "mounting needs CAP_SYS_ADMIN";
    }
    EXPECT_EQ(code, 0) << "a mount was entered, or the helper's answer differs";
}

} // namespace
} // namespace corvane::search
