#include "fs/sync_dir.hpp"

#include "core/json/word.hpp"
#include "core/runtime.hpp"
#include "testing/fs_checks.hpp"
#include "testing/stalling_fuse.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::sync_dir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using D = SyncDirection;

// ---- helpers -------------------------------------------------------------------------------

void set_mtime_ms(const fs::path& p, std::int64_t ms) {
    const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000},
                               {ms / 1000, (ms % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Writes a file with the given contents and modification time.
void put(const TempDir& dir, const std::string& rel, const std::string& contents,
         std::int64_t mtime_ms = 1'600'000'000'000) {
    dir.write(rel, contents);
    set_mtime_ms(dir / rel, mtime_ms);
}

// Is the file that lived at `path` now in the test HOME's trash?
bool in_trash(const fs::path& path) {
    const fs::path info = testing::test_home() / ".local/share/Trash/info";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(info, ec)) {
        if (testing::read_file(e.path()).find("\nPath=" + path.string() + "\n") !=
            std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<SyncOp> plan_ops(const TempDir& left, const TempDir& right, D direction,
                             Extras extras) {
    auto plan = plan_sync(left.path().string(), right.path().string(), direction, extras);
    EXPECT_TRUE(plan.has_value()) << plan.error().text();
    return plan ? plan->ops : std::vector<SyncOp>{};
}

// A clock that stands still for `calls` reads and then jumps past any deadline.
Clock jumping_clock(int calls) {
    auto count = std::make_shared<int>(0);
    const auto start = std::chrono::steady_clock::now();
    return [=] { return ++*count <= calls ? start : start + 1h; };
}

// Runs `body` without root's powers: in a child dropped to the user nobody when the tests run
// as root, in this process otherwise. Answers its exit code.
int unprivileged(const std::function<int()>& body) {
    return ::geteuid() != 0 ? body() : testing::as_nobody(body);
}

// ---- comparing -----------------------------------------------------------------------------

ScanResult scan_of(std::initializer_list<std::pair<const std::string, FileMeta>> files,
                   std::set<std::string, std::less<>> unseen = {}) {
    return ScanResult{ScanMap(files), 0, false, std::move(unseen)};
}

TEST(Compare, FollowsTheTableForEveryDirection) {
    const FileMeta old_small{10, 1000};
    const FileMeta new_small{10, 2000};
    const FileMeta old_big{20, 1000};
    struct Case {
        std::string what;
        ScanResult left;
        ScanResult right;
        D direction;
        Extras extras;
        std::vector<SyncOp> ops;
        std::uint32_t skip;
        std::uint32_t conflict;
    };
    const Case cases[] = {
        {"equal",
         scan_of({{"a", old_small}}),
         scan_of({{"a", old_small}}),
         D::Both,
         Extras::Delete,
         {},
         1,
         0},
        {"left newer ltr",
         scan_of({{"a", new_small}}),
         scan_of({{"a", old_small}}),
         D::Ltr,
         Extras::Keep,
         {{SyncAction::CopyLtr, "a", SyncReason::Newer}},
         0,
         0},
        {"left newer rtl",
         scan_of({{"a", new_small}}),
         scan_of({{"a", old_small}}),
         D::Rtl,
         Extras::Delete,
         {},
         1,
         0},
        {"left newer both",
         scan_of({{"a", new_small}}),
         scan_of({{"a", old_small}}),
         D::Both,
         Extras::Keep,
         {{SyncAction::CopyLtr, "a", SyncReason::Newer}},
         0,
         0},
        {"right newer ltr",
         scan_of({{"a", old_small}}),
         scan_of({{"a", new_small}}),
         D::Ltr,
         Extras::Delete,
         {},
         1,
         0},
        {"right newer both",
         scan_of({{"a", old_small}}),
         scan_of({{"a", new_small}}),
         D::Both,
         Extras::Keep,
         {{SyncAction::CopyRtl, "a", SyncReason::Newer}},
         0,
         0},
        {"same time other size ltr",
         scan_of({{"a", old_small}}),
         scan_of({{"a", old_big}}),
         D::Ltr,
         Extras::Keep,
         {{SyncAction::CopyLtr, "a", SyncReason::Newer}},
         0,
         0},
        {"same time other size rtl",
         scan_of({{"a", old_small}}),
         scan_of({{"a", old_big}}),
         D::Rtl,
         Extras::Keep,
         {{SyncAction::CopyRtl, "a", SyncReason::Newer}},
         0,
         0},
        {"same time other size both",
         scan_of({{"a", old_small}}),
         scan_of({{"a", old_big}}),
         D::Both,
         Extras::Keep,
         {},
         0,
         1},
        {"only left ltr",
         scan_of({{"a", old_small}}),
         scan_of({}),
         D::Ltr,
         Extras::Delete,
         {{SyncAction::CopyLtr, "a", SyncReason::Missing}},
         0,
         0},
        {"only left rtl kept",
         scan_of({{"a", old_small}}),
         scan_of({}),
         D::Rtl,
         Extras::Keep,
         {},
         1,
         0},
        {"only left rtl deleted",
         scan_of({{"a", old_small}}),
         scan_of({}),
         D::Rtl,
         Extras::Delete,
         {{SyncAction::DeleteL, "a", SyncReason::Extra}},
         0,
         0},
        {"only right ltr deleted",
         scan_of({}),
         scan_of({{"d/a", old_small}}),
         D::Ltr,
         Extras::Delete,
         {{SyncAction::DeleteR, "d/a", SyncReason::Extra}},
         0,
         0},
        {"only right both never deletes",
         scan_of({}),
         scan_of({{"a", old_small}}),
         D::Both,
         Extras::Delete,
         {{SyncAction::CopyRtl, "a", SyncReason::Missing}},
         0,
         0},
        // Linux names are case-sensitive: two files, in byte order of their paths.
        {"letter case",
         scan_of({{"a.txt", old_small}}),
         scan_of({{"A.TXT", old_small}}),
         D::Ltr,
         Extras::Delete,
         {{SyncAction::DeleteR, "A.TXT", SyncReason::Extra},
          {SyncAction::CopyLtr, "a.txt", SyncReason::Missing}},
         0,
         0},
        // What the source scan could not see is not missing: nothing below it is deleted.
        {"unseen source folder",
         scan_of({}, {"closed"}),
         scan_of({{"closed/x", old_small}, {"closed2/x", old_small}}),
         D::Ltr,
         Extras::Delete,
         {{SyncAction::DeleteR, "closed2/x", SyncReason::Extra}},
         1,
         0},
        {"unseen source entry",
         scan_of({{"b", old_small}}),
         scan_of({{"a", old_small}}, {"b"}),
         D::Rtl,
         Extras::Delete,
         {{SyncAction::CopyRtl, "a", SyncReason::Missing}},
         1,
         0},
    };
    for (const auto& c : cases) {
        const Comparison got = compare(c.left, c.right, c.direction, c.extras);
        EXPECT_EQ(got.ops, c.ops) << c.what;
        EXPECT_EQ(got.skip, c.skip) << c.what;
        EXPECT_EQ(got.conflict, c.conflict) << c.what;
        std::map<std::string, std::uint32_t> counted;
        for (const auto& op : got.ops) {
            ++counted[std::string(json::word_for(op.action))];
        }
        EXPECT_EQ(got.copy_ltr, counted["copyLtr"]) << c.what;
        EXPECT_EQ(got.copy_rtl, counted["copyRtl"]) << c.what;
        EXPECT_EQ(got.delete_l, counted["deleteL"]) << c.what;
        EXPECT_EQ(got.delete_r, counted["deleteR"]) << c.what;
    }
}

// ---- planning ------------------------------------------------------------------------------

TEST(Plan, RefusesBadFolderPairsInOrder) {
    TempDir dir;
    fs::create_directories(dir / "data/sub");
    fs::create_directories(dir / "data2");
    dir.write("file", "x");
    fs::create_symlink(dir / "data", dir / "link");
    const std::string d = dir.path().string();
    const std::pair<std::string, std::string> same_forms[] = {
        {d + "/data", d + "/data/"}, {d + "/data", d + "/./data"}, {d + "/data", d + "/link"}};
    struct Case {
        std::string left;
        std::string right;
        SyncError error;
    };
    const Case cases[] = {
        {"  ", d + "/data", {"invalidPath", "empty sync path"}},
        {d + "/none", "", {"invalidPath", "empty sync path"}},
        {d + "/none", d + "/data", {"notFound", "path not found"}},
        {" " + d + "/file ", d + "/data", {"notADir", "not a directory: " + d + "/file"}},
        {d + "/data", d + "/file", {"notADir", "not a directory: " + d + "/file"}},
        {same_forms[0].first,
         same_forms[0].second,
         {"sameDir", "left and right are the same directory"}},
        {same_forms[1].first,
         same_forms[1].second,
         {"sameDir", "left and right are the same directory"}},
        {same_forms[2].first,
         same_forms[2].second,
         {"sameDir", "left and right are the same directory"}},
        {d + "/data", d + "/data/sub", {"overlap", "directories overlap (one contains the other)"}},
        {d + "/data/sub", d + "/data", {"overlap", "directories overlap (one contains the other)"}},
    };
    for (const auto& c : cases) {
        auto plan = plan_sync(c.left, c.right, D::Ltr, Extras::Delete);
        ASSERT_FALSE(plan.has_value()) << c.left << " | " << c.right;
        EXPECT_EQ(plan.error(), c.error) << c.left << " | " << c.right;
    }
    EXPECT_TRUE(plan_sync(d + "/data", d + "/data2", D::Ltr, Extras::Delete).has_value());
    EXPECT_EQ(SyncError({"sameDir", "x"}).text(), "sameDir: x");
}

TEST(Plan, ScansRealTreesWithoutEnteringLinksAndWritesTheJsonForm) {
    TempDir left;
    TempDir right;
    TempDir outside;
    put(left, "a.txt", "left", 1'600'000'000'123);
    put(right, "a.txt", "right", 1'600'000'000'000);
    put(left, "same.txt", "same");
    put(right, "same.txt", "same");
    put(left, "docs/deep/x.md", "x");
    fs::create_directories(left / "empty/inner");
    put(outside, "hidden.txt", "not ours");
    fs::create_directory_symlink(outside.path(), right / "linked");
    fs::create_symlink(left / "same.txt", left / "alias.txt");
    ASSERT_EQ(::mkfifo((left / "pipe").c_str(), 0600), 0);

    auto plan =
        plan_sync(" " + left.path().string() + " ", right.path().string(), D::Both, Extras::Keep);
    ASSERT_TRUE(plan.has_value()) << plan.error().text();
    // Left: a.txt, same.txt, docs, docs/deep, docs/deep/x.md, empty, empty/inner, alias.txt,
    // pipe (9); right: a.txt, same.txt, linked (3).
    EXPECT_EQ(plan->scanned, 12U);
    EXPECT_EQ(json::write_text(*plan),
              R"({"left":")" + left.path().string() + R"(","right":")" + right.path().string() +
                  R"(","direction":"both","ops":[)"
                  R"({"action":"copyLtr","rel":"a.txt","reason":"newer"},)"
                  R"({"action":"copyLtr","rel":"alias.txt","reason":"missing"},)"
                  R"({"action":"copyLtr","rel":"docs/deep/x.md","reason":"missing"}],)"
                  R"("copyLtr":3,"copyRtl":0,"deleteL":0,"deleteR":0,"skip":1,"conflict":0,)"
                  R"("truncated":false,"scanned":12})");
}

TEST(Plan, TheBudgetCoversBothScansAndTheDeadlineStopsThem) {
    TempDir left;
    TempDir right;
    for (int i = 0; i < 5; ++i) {
        put(left, "f" + std::to_string(i), "x");
    }
    const std::string l = left.path().string();
    const std::string r = right.path().string();
    const auto plan = [&](std::uint64_t budget, const Clock& now = steady_now) {
        auto p = plan_sync_with_limit(l, r, D::Ltr, Extras::Delete, budget, 30, now);
        EXPECT_TRUE(p.has_value());
        return p ? std::pair{p->truncated, p->scanned} : std::pair{true, std::uint64_t{0}};
    };

    // A left tree of exactly the budget is whole; the right gets a budget of 1.
    EXPECT_EQ(plan(5), (std::pair{false, std::uint64_t{5}}));
    put(right, "r0", "x");
    EXPECT_EQ(plan(5), (std::pair{false, std::uint64_t{6}}));
    put(right, "r1", "x");
    EXPECT_EQ(plan(5), (std::pair{true, std::uint64_t{7}}));
    // Over the budget the left stops at budget + 1 and the right is not scanned.
    EXPECT_EQ(plan(4), (std::pair{true, std::uint64_t{5}}));
    // The deadline is taken once, then read once per entry after the budget check.
    EXPECT_EQ(plan(100, jumping_clock(3)), (std::pair{true, std::uint64_t{3}}));

    auto truncated = plan_sync_with_limit(l, r, D::Ltr, Extras::Delete, 4, 30);
    ASSERT_TRUE(truncated.has_value());
    auto applied = apply_sync(*truncated);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(),
              (SyncError{"truncated", "plan is incomplete (scan limit hit) \u2014 rescan with "
                                      "narrower scope"}));
    EXPECT_TRUE(fs::exists(right / "r0"));
    EXPECT_FALSE(fs::exists(right / "f0"));
}

// A mount whose server stopped answering, inside a synced tree, and a link to a file in it:
// the plan answers as if the mount were a mount point that answers, left unseen and unentered,
// and comes back within a short wait, not the mount's.
TEST(Plan, AStalledMountInTheTreeIsUnseenAndNeverAsked) {
    TempDir left;
    TempDir right;
    put(left, "a.txt", "x");
    fs::create_directories(left / "mnt");
    std::string why;
    auto mounted = testing::StallingFuse::mount(left / "mnt", why);
    if (!mounted) {
        GTEST_SKIP() << why;
    }
    fs::create_symlink(left / "mnt/file", left / "link-into");
    mounted->stall();
    auto planned = std::async(std::launch::async, [&] {
        return plan_sync(left.path().string(), right.path().string(), D::Ltr, Extras::Delete);
    });
    if (planned.wait_for(10s) != std::future_status::ready) {
        mounted.reset(); // fails the calls that wait on it, so the scan can end
        FAIL() << "the scan waited on the stalled mount";
    }
    const auto plan = planned.get();
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_EQ(plan->ops.size(), 1u);
    EXPECT_EQ(plan->ops[0].rel, "a.txt");
    EXPECT_EQ(plan->scanned, 3u);
    EXPECT_FALSE(plan->truncated);
}

TEST(Plan, AnUnreadableSourceFolderCausesNoDeletions) {
    // Below /tmp, so that the unprivileged user can reach both trees.
    std::string tmpl = "/tmp/corvane-sync-XXXXXX";
    const fs::path shared = ::mkdtemp(tmpl.data());
    fs::permissions(shared, fs::perms(0755));
    for (const char* rel :
         {"left/closed/x", "left/open/y", "right/closed/x", "right/closed/z", "right/open/gone"}) {
        fs::create_directories((shared / rel).parent_path());
        std::ofstream(shared / rel) << "data";
    }
    fs::permissions(shared / "left/closed", fs::perms::none);

    const int code = unprivileged([&] {
        auto plan = plan_sync((shared / "left").string(), (shared / "right").string(), D::Ltr,
                              Extras::Delete);
        if (!plan) {
            return 2;
        }
        const std::vector<SyncOp> want = {{SyncAction::DeleteR, "open/gone", SyncReason::Extra},
                                          {SyncAction::CopyLtr, "open/y", SyncReason::Missing}};
        return plan->ops == want && plan->skip == 2 ? 0 : 1;
    });
    fs::permissions(shared / "left/closed", fs::perms(0755));
    fs::remove_all(shared);
    EXPECT_EQ(code, 0);
}

// ---- scanning both trees -------------------------------------------------------------------

// A scan as text, so that two can be compared and a difference read.
std::string shown(const ScanResult& scan) {
    std::string out =
        "scanned " + std::to_string(scan.scanned) + (scan.truncated ? " truncated\n" : "\n");
    for (const auto& [rel, meta] : scan.files) {
        out += "file " + rel + " " + std::to_string(meta.size) + "\n";
    }
    for (const auto& rel : scan.unseen) {
        out += "unseen " + rel + "\n";
    }
    return out;
}

// What the two scans give one after the other: the answer scan_trees must give.
std::string one_after_the_other(const std::string& left, const std::string& right,
                                std::uint64_t budget, const Clock& now) {
    const auto deadline = now() + 30s;
    auto l = scan_tree(left, budget, deadline, now);
    if (!l) {
        return l.error().text();
    }
    if (l->truncated) {
        return shown(*l) + "--\n" + shown(ScanResult{});
    }
    auto r = scan_tree(right, std::max<std::uint64_t>(budget - l->scanned, 1), deadline, now);
    return r ? shown(*l) + "--\n" + shown(*r) : r.error().text();
}

std::string side_by_side(const std::string& left, const std::string& right, std::uint64_t budget,
                         const Clock& now, runtime::Runtime& rt) {
    const auto deadline = now() + 30s;
    auto both = scan_trees(left, right, budget, deadline, now, rt);
    return both ? shown(both->left) + "--\n" + shown(both->right) : both.error().text();
}

// `files` files in folders of seven, with a name that is no UTF-8, a link to a file, a link to
// a folder and an empty folder.
void fill(const TempDir& dir, int files) {
    for (int i = 0; i < files; ++i) {
        dir.write("d" + std::to_string(i / 7) + "/f" + std::to_string(i), std::string(i % 5, 'x'));
    }
    dir.write("d0/z\xFF", "raw");
    fs::create_symlink(dir / "d0/f0", dir / "file-link");
    fs::create_directory_symlink(dir / "d0", dir / "dir-link");
    fs::create_directories(dir / "empty");
}

// How the helper job meets the left scan.
enum class Meeting {
    AsItComes,   // a free pool thread, whichever ends first
    HelperFirst, // the helper ends before the left scan reads its second entry
    PoolBusy,    // no pool thread is free: the helper's job runs on the caller at the end
};

TEST(ScanTrees, GiveTheAnswerOfOneScanAfterTheOther) {
    TempDir single;
    TempDir small;
    TempDir tiny;
    TempDir big;
    put(single, "only", "x");
    fill(small, 12);
    fill(tiny, 3);
    fill(big, 300);
    const auto entries = [](const TempDir& dir) {
        return scan_tree(dir.path().string(), 1'000'000, steady_now() + 1h)->scanned;
    };
    struct Pair {
        const TempDir& left;
        const TempDir& right;
    };
    // A left of one entry has counted all it has at its first clock read.
    const Pair pairs[] = {{small, tiny}, {tiny, big}, {big, small}, {single, big}};

    runtime::Runtime rt(runtime::Options{1, 1});
    for (const auto& [left_dir, right_dir] : pairs) {
        const std::string left = left_dir.path().string();
        const std::string right = right_dir.path().string();
        const std::uint64_t nl = entries(left_dir);
        const std::uint64_t nr = entries(right_dir);
        // Over the budget in the left tree, exactly at it (the right gets 1), in the right tree,
        // exactly at both, and far above.
        const std::uint64_t budgets[] = {nl - 1, nl, nl + 1, nl + nr - 1, nl + nr, 1'000'000};
        // The clock jumps in the left scan or never (the first read is the deadline's). Where
        // the deadline falls in the right scan depends on when the helper read what.
        const int jumps[] = {static_cast<int>(nl / 2), 1 << 30};
        for (const Meeting meeting :
             {Meeting::AsItComes, Meeting::HelperFirst, Meeting::PoolBusy}) {
            for (const std::uint64_t budget : budgets) {
                for (const int jump : jumps) {
                    const std::string want =
                        one_after_the_other(left, right, budget, jumping_clock(jump));
                    Clock clock = jumping_clock(jump);
                    std::promise<void> release;
                    if (meeting == Meeting::HelperFirst) {
                        // The pool's one thread runs jobs in order: a job posted after the
                        // helper's has run once the helper has ended.
                        clock = [&rt, inner = clock, calls = std::make_shared<int>(0)] {
                            if (++*calls == 2) {
                                std::promise<void> ran;
                                boost::asio::post(rt.blocking_executor(),
                                                  [&ran] { ran.set_value(); });
                                ran.get_future().wait();
                            }
                            return inner();
                        };
                    } else if (meeting == Meeting::PoolBusy) {
                        std::promise<void> busy;
                        boost::asio::post(rt.blocking_executor(),
                                          [&busy, held = release.get_future()]() mutable {
                                              busy.set_value();
                                              held.wait();
                                          });
                        busy.get_future().wait();
                    }
                    const std::string got = side_by_side(left, right, budget, clock, rt);
                    release.set_value();
                    EXPECT_EQ(got, want)
                        << left << " | " << right << " budget " << budget << " jump " << jump
                        << " meeting " << static_cast<int>(meeting);
                }
            }
        }
    }
}

TEST(ScanTrees, AnUnreadableRootIsTheFirstErrorOfTheTwoScans) {
    TempDir left;
    TempDir right;
    put(left, "a", "x");
    put(left, "b", "x");
    const std::string l = left.path().string();
    const std::string r = right.path().string();
    const std::string gone = (right / "gone").string();
    runtime::Runtime rt(runtime::Options{1, 1});
    struct Case {
        std::string left;
        std::string right;
        std::uint64_t budget;
    };
    // A missing right tree fails the plan unless the left scan was truncated; a missing left
    // tree always does.
    const Case cases[] = {{l, gone, 10}, {l, gone, 1}, {gone, r, 10}, {gone, gone, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(side_by_side(c.left, c.right, c.budget, steady_now, rt),
                  one_after_the_other(c.left, c.right, c.budget, steady_now))
            << c.left << " | " << c.right << " budget " << c.budget;
    }
    EXPECT_EQ(side_by_side(l, gone, 10, steady_now, rt), "notFound: path not found");
}

TEST(ScanTrees, FoldersThatCannotBeReadAreUnseenAlike) {
    // Below /tmp, so that the unprivileged user can reach both trees.
    std::string tmpl = "/tmp/corvane-sync-XXXXXX";
    const fs::path shared = ::mkdtemp(tmpl.data());
    fs::permissions(shared, fs::perms(0755));
    for (const char* rel : {"left/a/x", "left/closed/x", "left/z/y", "right/b/x", "right/closed/x",
                            "right/closed/z", "right/open/y", "right/open/z"}) {
        fs::create_directories((shared / rel).parent_path());
        std::ofstream(shared / rel) << "data";
    }
    fs::permissions(shared / "left/closed", fs::perms::none);
    fs::permissions(shared / "right/closed", fs::perms::none);

    const std::string l = (shared / "left").string();
    const std::string r = (shared / "right").string();
    const int code = unprivileged([&] {
        // A runtime of this process's own: a forked child has no pool threads.
        runtime::Runtime rt(runtime::Options{1, 1});
        for (const std::uint64_t budget : {4, 5, 7, 9, 100}) {
            const std::string want = one_after_the_other(l, r, budget, steady_now);
            if (side_by_side(l, r, budget, steady_now, rt) != want) {
                return 1;
            }
        }
        auto whole = scan_trees(l, r, 100, steady_now() + 30s, steady_now, rt);
        return whole && whole->left.unseen.contains("closed") &&
                       whole->right.unseen.contains("closed")
                   ? 0
                   : 2;
    });
    fs::permissions(shared / "left/closed", fs::perms(0755));
    fs::permissions(shared / "right/closed", fs::perms(0755));
    fs::remove_all(shared);
    EXPECT_EQ(code, 0);
}

// ---- applying ------------------------------------------------------------------------------

TEST(Apply, EachDirectionLeavesBothSidesEqualAndTrashesExtras) {
    for (D direction : {D::Ltr, D::Rtl, D::Both}) {
        TempDir left;
        TempDir right;
        put(left, "new/deep/a.txt", "from left", 1'600'000'000'500);
        put(right, "b.txt", "from right", 1'600'000'000'700);
        put(left, "both.txt", "left wins", 1'600'000'009'000);
        put(right, "both.txt", "older", 1'600'000'000'000);

        auto plan =
            plan_sync(left.path().string(), right.path().string(), direction, Extras::Delete);
        ASSERT_TRUE(plan.has_value());
        auto report = apply_sync(*plan);
        ASSERT_TRUE(report.has_value()) << report.error().text();
        EXPECT_EQ(report->failed, 0U);
        EXPECT_EQ(report->done, direction == D::Rtl ? 2U : 3U);

        switch (direction) {
        case D::Ltr:
            EXPECT_EQ(testing::read_file(right / "new/deep/a.txt"), "from left");
            EXPECT_EQ(testing::read_file(right / "both.txt"), "left wins");
            EXPECT_FALSE(fs::exists(right / "b.txt"));
            EXPECT_TRUE(in_trash(right / "b.txt"));
            break;
        case D::Rtl:
            EXPECT_EQ(testing::read_file(left / "b.txt"), "from right");
            EXPECT_FALSE(fs::exists(left / "new"));
            EXPECT_TRUE(in_trash(left / "new/deep/a.txt"));
            EXPECT_EQ(testing::read_file(left / "both.txt"), "left wins"); // target newer
            break;
        case D::Both:
            EXPECT_EQ(testing::read_file(left / "b.txt"), "from right");
            EXPECT_EQ(testing::read_file(right / "new/deep/a.txt"), "from left");
            EXPECT_EQ(testing::read_file(right / "both.txt"), "left wins");
            break;
        }
        // Copies keep their source's time, so the next comparison finds nothing to do.
        EXPECT_EQ(plan_ops(left, right, direction, Extras::Delete), std::vector<SyncOp>{})
            << static_cast<int>(direction);
    }
}

TEST(Apply, RemovesTheFoldersDeletionsEmptiedButNeverTheRoot) {
    TempDir left;
    TempDir right;
    put(right, "old/x.txt", "x");
    put(right, "pair/deep/one", "1");
    put(right, "pair/deep/two", "2");
    put(right, "kept/extra", "e");
    put(left, "kept/mine", "m");

    auto plan = plan_sync(left.path().string(), right.path().string(), D::Ltr, Extras::Delete);
    ASSERT_TRUE(plan.has_value());
    auto report = apply_sync(*plan);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->done, 5U);
    EXPECT_TRUE(in_trash(right / "old/x.txt"));
    EXPECT_FALSE(fs::exists(right / "old"));
    EXPECT_FALSE(fs::exists(right / "pair"));
    EXPECT_TRUE(fs::exists(right / "kept/mine"));

    // A plan that empties the whole target keeps the target itself.
    TempDir empty;
    auto wipe = plan_sync(empty.path().string(), right.path().string(), D::Ltr, Extras::Delete);
    ASSERT_TRUE(wipe.has_value());
    ASSERT_TRUE(apply_sync(*wipe).has_value());
    EXPECT_TRUE(fs::is_directory(right.path()));
    EXPECT_TRUE(fs::is_empty(right.path()));
}

TEST(Apply, FailuresAreReportedPerItemAndLoseNothing) {
    TempDir left;
    TempDir right;
    TempDir outside;
    put(left, "a-readonly.txt", "new", 1'600'000'009'000);
    put(right, "a-readonly.txt", "old");
    fs::permissions(right / "a-readonly.txt", fs::perms(0444));
    put(left, "b-ok.txt", "fine");
    // A file where the right has a folder of that name, and the reverse.
    put(left, "c-clash", "file on the left");
    put(right, "c-clash/inside", "kept");
    put(left, "d-clash/inside", "folder on the left");
    put(right, "d-clash", "file on the right");
    // A link on the target's side is never written through.
    put(left, "e-linked/x.txt", "x");
    fs::create_directory_symlink(outside.path(), right / "e-linked");
    put(left, "f-chain/a/b/gone.txt", "vanishes");

    auto plan = plan_sync(left.path().string(), right.path().string(), D::Ltr, Extras::Keep);
    ASSERT_TRUE(plan.has_value());
    // The source vanishes between planning and applying: its folders are made, the copy fails.
    fs::remove(left / "f-chain/a/b/gone.txt");

    auto report = apply_sync(*plan);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->done, 1U);
    EXPECT_EQ(report->failed, 5U);
    EXPECT_EQ(
        json::write_text(report->errors),
        R"([{"rel":"a-readonly.txt","code":"permission","message":"access denied"},)"
        R"j({"rel":"c-clash","code":"io","message":"io error: Is a directory (os error 21)"},)j"
        R"({"rel":"d-clash/inside","code":"notADir","message":"target is not a directory"},)"
        R"({"rel":"e-linked/x.txt","code":"notADir","message":"target is not a directory"},)"
        R"({"rel":"f-chain/a/b/gone.txt","code":"notFound","message":"path not found"}])");
    EXPECT_EQ(testing::read_file(right / "a-readonly.txt"), "old");
    EXPECT_EQ(testing::read_file(right / "b-ok.txt"), "fine");
    EXPECT_EQ(testing::read_file(right / "c-clash/inside"), "kept");
    EXPECT_EQ(testing::read_file(right / "d-clash"), "file on the right");
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(fs::is_directory(right / "f-chain/a/b"));

    // Nothing planned, nothing done.
    TempDir a;
    TempDir b;
    auto none = plan_sync(a.path().string(), b.path().string(), D::Both, Extras::Keep);
    ASSERT_TRUE(none.has_value());
    auto empty = apply_sync(*none);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(json::write_text(*empty), R"({"done":0,"failed":0,"errors":[]})");
}

// A folder of the target that became a mount since the plan, of a server that stopped
// answering: its operations fail naming it, without the mount being asked, and the rest are
// done.
TEST(Apply, AFolderMountedSinceThePlanIsLeftUnasked) {
    TempDir left;
    TempDir right;
    put(left, "sub/a.txt", "a");
    put(left, "b.txt", "b");
    auto plan = plan_sync(left.path().string(), right.path().string(), D::Ltr, Extras::Keep);
    ASSERT_TRUE(plan.has_value());
    const auto point = fs::canonical(right.path()) / "sub";
    fs::create_directories(point);
    std::string why;
    auto mounted = testing::StallingFuse::mount(point, why);
    if (!mounted) {
        GTEST_SKIP() << why;
    }
    mounted->stall();
    auto applied = std::async(std::launch::async, [&] { return apply_sync(*plan); });
    if (applied.wait_for(10s) != std::future_status::ready) {
        mounted.reset(); // fails the calls that wait on it, so the apply can end
        FAIL() << "the apply waited on the stalled mount";
    }
    const auto report = applied.get();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->done, 1U);
    ASSERT_EQ(report->errors.size(), 1U);
    EXPECT_EQ(report->errors[0].rel, "sub/a.txt");
    EXPECT_EQ(report->errors[0].message,
              "io error: " + point.string() + " is another file system, mounted since the scan");
    EXPECT_EQ(testing::read_file(right / "b.txt"), "b");
    EXPECT_EQ(mounted->waiting(), 0);
}

// Names shown alike are two files: each is planned and carried by its own bytes, even from a
// side where a look-up of the shown name would find both.
TEST(Apply, NamesShownAlikeAreCarriedEachByItsOwnBytes) {
    for (D direction : {D::Rtl, D::Both}) {
        TempDir left;
        TempDir right;
        put(right, "z\uFFFD", "valid name", 1'600'000'009'000);
        put(right, "z\xFF", "raw name");
        put(left, "z\uFFFD", "older");

        auto plan =
            plan_sync(left.path().string(), right.path().string(), direction, Extras::Delete);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->ops, (std::vector<SyncOp>{
                                 {SyncAction::CopyRtl, "z\uFFFD", SyncReason::Newer},
                                 {SyncAction::CopyRtl, "z\uFFFD", SyncReason::Missing, "z\xFF"}}));
        // The page sees the text only.
        EXPECT_EQ(json::write_text(plan->ops),
                  "[{\"action\":\"copyRtl\",\"rel\":\"z\uFFFD\",\"reason\":\"newer\"},"
                  "{\"action\":\"copyRtl\",\"rel\":\"z\uFFFD\",\"reason\":\"missing\"}]");
        auto report = apply_sync(*plan);
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(json::write_text(*report), R"({"done":2,"failed":0,"errors":[]})");
        EXPECT_EQ(testing::read_file(left / "z\uFFFD"), "valid name");
        EXPECT_EQ(testing::read_file(left / "z\xFF"), "raw name");
    }

    // A deletion too reaches the file by its bytes, and the folder it empties goes with it,
    // beside a folder that is only shown alike.
    TempDir left;
    TempDir right;
    put(right, "d\xFE/x\xFF", "extra");
    put(right, "d\uFFFD/x\uFFFD", "kept");
    put(left, "d\uFFFD/x\uFFFD", "kept");
    auto plan = plan_sync(left.path().string(), right.path().string(), D::Ltr, Extras::Delete);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->ops, (std::vector<SyncOp>{{SyncAction::DeleteR, "d\uFFFD/x\uFFFD",
                                               SyncReason::Extra, "d\xFE/x\xFF"}}));
    auto report = apply_sync(*plan);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(json::write_text(*report), R"({"done":1,"failed":0,"errors":[]})");
    // The trash writes the bytes it keeps escaped.
    EXPECT_TRUE(in_trash(right / "d%FE/x%FF"));
    EXPECT_EQ(testing::names_in(right.path()), std::vector<std::string>{"d\uFFFD"});
    EXPECT_EQ(testing::read_file(right / "d\uFFFD/x\uFFFD"), "kept");
}

TEST(Apply, AnActionOfNoKnownKindFailsThatOperationOnly) {
    TempDir left;
    TempDir right;
    put(left, "a", "a");
    SyncPlan plan{left.path().string(),
                  right.path().string(),
                  D::Ltr,
                  {{static_cast<SyncAction>(99), "a", SyncReason::Newer},
                   {SyncAction::CopyLtr, "../escape", SyncReason::Missing},
                   {SyncAction::CopyLtr, "a", SyncReason::Missing}}};
    auto report = apply_sync(plan);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->done, 1U);
    EXPECT_EQ(json::write_text(report->errors),
              R"([{"rel":"a","code":"invalidPath","message":"invalid path syntax"},)"
              R"({"rel":"../escape","code":"invalidPath","message":"invalid path syntax"}])");
}

} // namespace
} // namespace corvane::sync_dir
