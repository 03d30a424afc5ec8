#include "fs/fs_cmd.hpp"

#include "core/json/write.hpp"
#include "fs/file_template.hpp"
#include "fs/fs_transfer.hpp"
#include "fs/rename_batch_apply.hpp"
#include "fs/rename_batch_preview.hpp"
#include "fs/shell_context.hpp"
#include "fs/sync.hpp"
#include "fs/watcher.hpp"
#include "platform/fake/fake_launcher.hpp"
#include "platform/mount_calls.hpp"
#include "state/quick_launch.hpp"
#include "state/shelf.hpp"
#include "state/side_groups.hpp"
#include "state/state_cmd.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"
#include "testing/process.hpp"
#include "testing/stalling_fuse.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sys/mount.h>
#include <thread>

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::TempDir;

template <class T> std::string json_of(const T& record) {
    json::Writer w;
    write_json(w, record);
    return std::move(w).str();
}

TEST(FsCommands, SortTextsMapExactly) {
    const std::pair<std::string_view, fscore::SortKey> keys[] = {
        {"size", fscore::SortKey::Size}, {"mtime", fscore::SortKey::Mtime},
        {"type", fscore::SortKey::Type}, {"name", fscore::SortKey::Name},
        {"Size", fscore::SortKey::Name}, {"", fscore::SortKey::Name},
    };
    for (auto [text, key] : keys) {
        EXPECT_EQ(sort_key_of(text), key) << text;
    }
    EXPECT_EQ(sort_dir_of("desc"), fscore::SortDir::Desc);
    EXPECT_EQ(sort_dir_of("DESC"), fscore::SortDir::Asc);
    EXPECT_EQ(sort_dir_of("asc"), fscore::SortDir::Asc);
}

TEST(FsCommands, ListingAnswersItsJsonForm) {
    TempDir dir;
    dir.write("b", "xy");
    fs::create_directories(dir / "a");
    FakeApp app;
    auto r = list_dir_cmd(app, dir.path().string(), false, "size", "desc");
    ASSERT_TRUE(r);
    r->read_ms = 7;
    r->entries[0].mtime_ms = 1;
    r->entries[0].created_ms = 0;
    r->entries[1].mtime_ms = 2;
    r->entries[1].created_ms = 3;
    const std::string base = fs::canonical(dir.path()).string();
    EXPECT_EQ(json_of(*r), R"({"path":")" + base + R"(","entries":[)" + R"({"name":"a","path":")" +
                               base + R"(/a","isDir":true,"isHidden":false,)" +
                               R"("readonly":false,"createdMs":0,"size":0,"mtimeMs":1},)" +
                               R"({"name":"b","path":")" + base +
                               R"(/b","isDir":false,"isHidden":false,)" +
                               R"("readonly":false,"createdMs":3,"size":2,"mtimeMs":2}],)" +
                               R"("truncated":false,"total":2,"readMs":7})");
}

TEST(FsCommands, RecordsWriteTheirKeysInOrder) {
    EXPECT_EQ(
        json_of(fscore::DriveInfo{"/", "/", std::nullopt, "fixed", 1, 2}),
        R"({"letter":"/","root":"/","label":null,"kind":"fixed","freeBytes":1,"totalBytes":2})");
    EXPECT_EQ(
        json_of(fscore::DriveInfo{"/m", "/m", "USB", "removable", 0, 0}),
        R"({"letter":"/m","root":"/m","label":"USB","kind":"removable","freeBytes":0,"totalBytes":0})");
    search::SearchResult result{"/r", {{"/r/x", "x", false, true, 3, -0}}, true, 200001, 4};
    EXPECT_EQ(json_of(result),
              R"({"root":"/r","hits":[{"path":"/r/x","name":"x","isDir":false,"readonly":true,)"
              R"("size":3,"mtimeMs":0}],"truncated":true,"scanned":200001,"readMs":4})");
    EXPECT_EQ(json_of(fscore::TextHead{"a\"\n", true, false}),
              R"({"text":"a\"\n","truncated":true,"binary":false})");
    EXPECT_EQ(json_of(fscore::OpenResult{"reveal"}), R"({"via":"reveal"})");
}

TEST(FsCommands, FileSystemErrorsBecomeLoggedCmdErrors) {
    TempDir dir;
    FakeApp app;
    testing::clear_logged();
    auto r = list_dir_cmd(app, (dir / "none").string(), false, "name", "asc");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "notFound");
    EXPECT_EQ(r.error().message, "path not found");
    EXPECT_EQ(testing::logged(),
              (std::vector<std::string>{
                  R"(WARN corvane::commands: fs command error code="notFound" e=path not found)"}));

    auto t = trash_cmd(app, (dir / "none").string());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, "notFound");
    auto s = search_cmd(app, dir.path().string(), "  ", false);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, "invalidPath");
    auto u = open_url_cmd(app, "file:///etc/passwd");
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().code, "invalidPath");
    EXPECT_EQ(testing::logged().size(), 4u);
}

TEST(FsCommands, ParentAndDrives) {
    FakeApp app;
    EXPECT_EQ(*parent_dir_cmd(app, "/"), std::nullopt);
    EXPECT_EQ(*parent_dir_cmd(app, "/home/u/"), "/home");
    EXPECT_EQ(*parent_dir_cmd(app, "/x/ "), "/x"); // the text is not trimmed
    const auto drives = list_drives_cmd(app);
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front().root, "/");
}

TEST(FsCommands, DevicesTellTheFileSystemsOfFoldersApart) {
    TempDir dir;
    fs::create_directories(dir / "home/me");
    fs::create_directories(dir / "tmp");
    fs::create_symlink(dir / "tmp", dir / "home/to-tmp");
    // A tmpfs outside the media folders, as /tmp is on many desktops: no drive of the sidebar.
    if (::mount("tmpfs", (dir / "tmp").c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    }
    FakeApp app;
    const auto ids =
        fs_devices_cmd(app, {(dir / "home").string(), (dir / "tmp").string(),
                             (dir / "home/me").string(), (dir / "home/to-tmp").string(),
                             (dir / "none").string(), "home/me", "sftp://srv/a", ""});
    const auto drives = list_drives_cmd(app);
    ::umount2((dir / "tmp").c_str(), MNT_DETACH);
    ASSERT_EQ(ids.size(), 8U);
    ASSERT_TRUE(ids[0] && ids[1]);
    EXPECT_NE(*ids[0], *ids[1]);
    EXPECT_EQ(ids[2], ids[0]);
    EXPECT_EQ(ids[3], ids[1]); // a link counts where its folder lies
    for (std::size_t i = 4; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i], std::nullopt) << i;
    }
    EXPECT_TRUE(std::none_of(drives.begin(), drives.end(),
                             [&](const auto& d) { return d.root == (dir / "tmp").string(); }));
}

// A mount whose server stops answering: while it hangs, the drive list, a drop's question and
// a listing of another folder all answer at once, and no call piles up on the hung mount.
TEST(FsCommands, AHungMountHoldsUpNoCommand) {
    TempDir dir;
    dir.write("home/a.txt", "a");
    fs::create_directories(dir / "share");
    std::string why;
    auto share = testing::StallingFuse::mount(dir / "share", why);
    if (!share) {
        GTEST_SKIP() << why;
    }
    FakeApp app;
    const std::string point = (dir / "share").string();
    const auto listed = [&] {
        const auto drives = list_drives_cmd(app);
        auto it = std::find_if(drives.begin(), drives.end(),
                               [&](const auto& d) { return d.root == point; });
        return it == drives.end() ? std::optional<fscore::DriveInfo>() : *it;
    };
    // A mount that answers late (a loaded machine) shows its size from a later call on.
    auto answered = listed();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         answered && answered->total_bytes == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answered = listed();
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->total_bytes, 4096U * 1000U);
    EXPECT_EQ(answered->free_bytes, 4096U * 400U);
    const auto id_before = fs_devices_cmd(app, {point});
    ASSERT_TRUE(id_before[0]);

    share->stall();
    // Each waits at most 50 ms on the hung mount; a second tells that from a hang with room for
    // a loaded machine's scheduling.
    using Clock = std::chrono::steady_clock;
    const auto within = [](auto&& call) {
        const auto start = Clock::now();
        call();
        return Clock::now() - start < std::chrono::seconds(1);
    };
    for (int round = 0; round < 3; ++round) {
        std::optional<fscore::DriveInfo> drive;
        EXPECT_TRUE(within([&] { drive = listed(); })) << round;
        ASSERT_TRUE(drive) << round;
        EXPECT_EQ(drive->total_bytes, 4096U * 1000U) << "the last size read, round " << round;

        std::vector<std::optional<std::string>> ids;
        EXPECT_TRUE(within([&] {
            ids = fs_devices_cmd(app, {(dir / "home").string(), point, point + "/sub"});
        })) << round;
        ASSERT_EQ(ids.size(), 3U);
        EXPECT_TRUE(ids[0]);
        EXPECT_EQ(ids[1], std::nullopt);
        EXPECT_EQ(ids[2], std::nullopt);

        Result<fscore::Listing, CmdError> listing = fail(CmdError{});
        EXPECT_TRUE(within([&] {
            listing = list_dir_cmd(app, (dir / "home").string(), false, "name", "asc");
        })) << round;
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->entries.size(), 1U);
    }
    // The one call that met the stall sleeps on; none was added for the same mount.
    EXPECT_EQ(share->waiting(), 1);
}

// Commands whose own path lies on a mount that stopped answering, each on a mount of its own so
// that their first calls, which wait out the limit, run side by side: each answers "timeout"
// naming its mount within the limit, and again at once. The folder holding the mounts lists
// them as folders and links into them as links; other paths keep answering.
TEST(FsCommands, CommandsOnAStalledMountAnswerInTime) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    dir.write("home/a.txt", "a");
    const auto base = fs::canonical(dir.path());
    const auto at = [&](const std::string& name) { return (base / "media" / name).string(); };
    std::vector<std::unique_ptr<testing::StallingFuse>> mounts;
    for (const char* name : {"list", "preview", "rename", "copy", "linked", "search", "sync",
                             "trash", "open", "menu", "batch", "apply", "template", "shelf",
                             "group", "launch", "fav", "fresh", "../desk/disk"}) {
        fs::create_directories(at(name));
        mounts.push_back(testing::StallingFuse::mount(at(name), why));
        if (!mounts.back()) {
            GTEST_SKIP() << why;
        }
    }
    fs::create_symlink(at("linked"), base / "home/to-linked");
    fs::create_symlink(at("fresh"), base / "desk/to-fresh");
    dir.write("desk/note.txt", "n");
    for (auto& m : mounts) {
        m->stall();
    }
    FakeApp app;
    auto launcher = std::make_shared<platform::FakeLauncher>();
    app.manage<platform::Launcher>(launcher);
    using Clock = std::chrono::steady_clock;
    const std::string home = (base / "home").string();
    ASSERT_TRUE(quick_launch::quick_launch_add_cmd(app, {"c-x", "X", "/bin/true", {}, "both"}));

    // A listing of a folder holding a mount and a link into another answers after a short wait
    // on each: the mount as a folder, the link as a link.
    auto start = Clock::now();
    auto desk = list_dir_cmd(app, (base / "desk").string(), false, "name", "asc");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    ASSERT_TRUE(desk);
    ASSERT_EQ(desk->entries.size(), 3U);
    EXPECT_EQ(desk->entries[0].name, "disk");
    EXPECT_TRUE(desk->entries[0].is_dir);
    EXPECT_EQ(desk->entries[0].size, 0U);
    EXPECT_EQ(desk->entries[1].name, "note.txt");
    EXPECT_EQ(desk->entries[2].name, "to-fresh");
    EXPECT_FALSE(desk->entries[2].is_dir) << "a link whose target does not answer is a link";

    const auto error_of = [](const auto& r) { return r ? CmdError{"ok", ""} : r.error(); };
    // "code: message"
    const auto split = [](const Result<state::AppState, std::string>& r) {
        const std::size_t colon = r ? 0 : r.error().find(": ");
        return r ? CmdError{"ok", ""}
                 : CmdError{r.error().substr(0, colon), r.error().substr(colon + 2)};
    };
    using Call = std::function<CmdError()>;
    const std::vector<std::pair<std::string, Call>> calls = {
        {"list", [&] { return error_of(list_dir_cmd(app, at("list"), false, "name", "asc")); }},
        {"preview", [&] { return error_of(preview_cmd(app, at("preview") + "/f.txt")); }},
        {"rename", [&] { return error_of(rename_cmd(app, at("rename"), "a", "b")); }},
        {"copy",
         [&] {
             return error_of(fs_transfer::fs_transfer(
                 {(base / "home/a.txt").string(), at("copy"), {"copy"}, false}));
         }},
        {"linked",
         [&] {
             return error_of(list_dir_cmd(app, home + "/to-linked/sub", false, "name", "asc"));
         }},
        {"search", [&] { return error_of(search_cmd(app, at("search"), "a", false)); }},
        {"sync",
         [&] {
             return error_of(sync::sync_preview_cmd({home, at("sync"), {"ltr"}, false}));
         }},
        {"trash", [&] { return error_of(trash_cmd(app, at("trash") + "/f.txt")); }},
        {"open", [&] { return error_of(open_path_cmd(app, at("open") + "/f.txt", true)); }},
        {"menu",
         [&] {
             return error_of(shell_context::shell_context_cmd(app, at("menu"), "", {}, 0, true));
         }},
        {"batch",
         [&] {
             return error_of(
                 rename_batch_preview::rename_batch_preview(app, {at("batch"), {}, {}}));
         }},
        {"apply",
         [&] {
             return error_of(rename_batch_apply::rename_batch_apply(app, {at("apply"), {}, {}}));
         }},
        {"template",
         [&] {
             return error_of(file_template::template_create_cmd(app, at("template"), "t.txt"));
         }},
        {"shelf", [&] { return error_of(shelf::shelf_add_cmd(app, {at("shelf") + "/f.txt"})); }},
        {"group",
         [&] { return error_of(side_groups::side_group_item_add_cmd(app, "sg-1", at("group"))); }},
        {"launch",
         [&] { return error_of(quick_launch::quick_launch_open_cmd(app, at("launch"), "c-x")); }},
        // A name that may end in a space is looked for as given.
        {"fav", [&] { return split(state::fav_add_cmd(app, at("fav") + "/f.txt ")); }}};
    for (const bool first : {true, false}) {
        std::vector<std::future<std::pair<CmdError, Clock::duration>>> answers;
        for (const auto& named : calls) {
            const auto& call = named.second;
            answers.push_back(std::async(std::launch::async, [&call] {
                const auto began = Clock::now();
                CmdError e = call();
                return std::pair{e, Clock::now() - began};
            }));
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const auto [error, took] = answers[i].get();
            const std::string& name = calls[i].first;
            EXPECT_EQ(error.code, "timeout") << name;
            EXPECT_EQ(error.message, "directory read timed out: " + at(name) + " does not answer")
                << name;
            EXPECT_LT(took, first ? command::look_limit + std::chrono::seconds(2)
                                  : std::chrono::seconds(1))
                << name << (first ? " first" : " again");
        }
    }

    // A favourite whose text needs no look is kept on a mount that does not answer.
    start = Clock::now();
    EXPECT_TRUE(state::fav_add_cmd(app, at("fav") + "/kept"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

    start = Clock::now();
    auto media = list_dir_cmd(app, (base / "media").string(), false, "name", "asc");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    ASSERT_TRUE(media);
    ASSERT_EQ(media->entries.size(), mounts.size() - 1);
    for (const auto& e : media->entries) {
        EXPECT_TRUE(e.is_dir) << e.name;
        EXPECT_EQ(e.size, 0U) << e.name;
        EXPECT_EQ(e.mtime_ms, 0) << e.name;
    }

    // A drop's question: links into a stalled mount cost no thread each, and the rest answers.
    for (int i = 0; i < 10; ++i) {
        const auto ids = fs_devices_cmd(app, {home + "/to-linked/p" + std::to_string(i)});
        EXPECT_EQ(ids, std::vector<std::optional<std::string>>{std::nullopt}) << i;
    }
    const auto ids = fs_devices_cmd(app, {home, "/"});
    EXPECT_TRUE(ids[0] && ids[1]);
    auto listed = list_dir_cmd(app, home, false, "name", "asc");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->entries.size(), 2U);
    EXPECT_EQ(listed->entries[1].name, "to-linked");
    EXPECT_FALSE(listed->entries[1].is_dir);
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        // A copy is judged by its own steps: no look at its ends waits beside it.
        EXPECT_EQ(mounts[i]->waiting(), 1)
            << i << ": one call waits on each mount, however often it was asked";
    }
    EXPECT_TRUE(launcher->calls().empty());
}

// A mount holding one file "data" of 64 MiB whose reads stop answering after four of 128 KiB,
// at media/share, beside an empty folder home, in a mount namespace of the test's own.
struct MidwayShare {
    explicit MidwayShare(const TempDir& dir) {
        if (!testing::enter_own_mounts(why)) {
            return;
        }
        fs::create_directories(dir / "home");
        base = fs::canonical(dir.path());
        point = (base / "media/share").string();
        home = (base / "home").string();
        fs::create_directories(point);
        share = testing::StallingFuse::mount_with_file(point, 64U << 20U, 4, why);
    }
    std::string why;
    fs::path base;
    std::string point;
    std::string home;
    std::unique_ptr<testing::StallingFuse> share;
};

// A mount that stops answering in the middle of a copy ends it soon after with "timeout" naming
// the mount, never with success, and leaves nothing under the target's name; a copy or a move
// from it after that is refused at once.
TEST(FsCommands, ATransferWhoseMountStopsMidwayEndsInTime) {
    TempDir dir;
    MidwayShare at(dir);
    if (!at.share) {
        GTEST_SKIP() << at.why;
    }
    const auto& base = at.base;
    const std::string& point = at.point;
    const std::string& home = at.home;
    auto& share = at.share;
    using Clock = std::chrono::steady_clock;
    for (const char* action : {"copy", "copy", "move"}) {
        const auto began = Clock::now();
        auto done = fs_transfer::fs_transfer({point + "/data", home, {action}, false});
        const auto took = Clock::now() - began;
        ASSERT_FALSE(done) << action;
        EXPECT_EQ(done.error().code, "timeout") << action;
        EXPECT_EQ(done.error().message, "directory read timed out: " + point + " does not answer");
        EXPECT_LT(took, command::look_limit + std::chrono::seconds(3)) << action;
        EXPECT_FALSE(fs::exists(base / "home/data")) << action;
    }
    EXPECT_EQ(share->waiting(), 1) << "the copy's read, and no look at the mount beside it";
}

// A move to another disk whose copy comes out shorter than the source was before the copy (a
// file system whose data ends early) answers "io" naming both sizes, removes its short copy,
// and keeps the source.
TEST(FsCommands, AMoveWhoseCopyComesOutShortKeepsItsSource) {
    TempDir dir;
    MidwayShare at(dir);
    if (!at.share) {
        GTEST_SKIP() << at.why;
    }
    at.share->end_data_at(4096);
    auto moved = fs_transfer::fs_transfer({at.point + "/data", at.home, {"move"}, false});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, "io");
    EXPECT_NE(moved.error().message.find("4096 bytes of " + std::to_string(64U << 20U)),
              std::string::npos)
        << moved.error().message;
    EXPECT_FALSE(at.share->removed());
    EXPECT_TRUE(fs::is_empty(at.base / "home"));
    // A folder moved to another disk keeps its source as well when a file of it comes out short.
    auto folder = fs_transfer::fs_transfer({at.point, at.home, {"move"}, false});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, "io");
    EXPECT_FALSE(at.share->removed());
    EXPECT_FALSE(fs::exists(at.base / "home/share/data"));
}

// Runs `call` on a thread of its own and answers its result; one still running after `limit`
// is a hang: the test fails, and `release` (unmounting what it waits on) lets it end.
template <class F>
auto answered_within(std::chrono::seconds limit, F call, const std::function<void()>& release) {
    auto answer = std::async(std::launch::async, std::move(call));
    if (answer.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "no answer in " << limit.count() << " s";
        release();
    }
    return answer.get();
}

// Waits until `done` holds, for at most half a minute.
template <class F> bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A folder holding a mount that stopped answering, somewhere below it, is copied (and moved to
// another disk) without the mount being asked: it is left behind as a mount point is, and the
// rest arrives.
TEST(FsCommands, ACopiedFolderLeavesAStalledMountInsideItBehind) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    dir.write("home/tree/a.txt", "a");
    dir.write("home/tree/sub/b.txt", "b");
    const auto base = fs::canonical(dir.path());
    fs::create_directories(base / "home/tree/sub/dead");
    fs::create_directories(base / "out");
    fs::create_directories(base / "other");
    if (::mount("tmpfs", (base / "other").c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    }
    auto dead = testing::StallingFuse::mount(base / "home/tree/sub/dead", why);
    if (!dead) {
        GTEST_SKIP() << why;
    }
    dead->stall();
    const std::string tree = (base / "home/tree").string();
    for (const auto& [action, into] : {std::pair{"copy", base / "out"}, {"move", base / "other"}}) {
        auto done = answered_within(
            std::chrono::seconds(20),
            [&, action = action, into = into] {
                return fs_transfer::fs_transfer({tree, into.string(), {action}, false});
            },
            [&] { dead.reset(); });
        ASSERT_TRUE(done) << action << ": " << done.error().message;
        EXPECT_TRUE(fs::exists(into / "tree/a.txt")) << action;
        EXPECT_TRUE(fs::exists(into / "tree/sub/b.txt")) << action;
        EXPECT_FALSE(fs::exists(into / "tree/sub/dead")) << action;
        EXPECT_TRUE(fs::exists(tree + "/a.txt")) << action << ": what was left behind keeps it";
    }
    ::umount2((base / "other").c_str(), MNT_DETACH);
}

// 66 mounts of a server that went away (an automounter's folder) are listed, each found
// not answering: listings, copies and device queries elsewhere keep answering.
TEST(FsCommands, ManyDeadMountsLeaveTheHealthyOnesAnswering) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    dir.write("home/a.txt", "a");
    const auto base = fs::canonical(dir.path());
    fs::create_directories(base / "out");
    std::vector<std::unique_ptr<testing::StallingFuse>> mounts;
    for (int i = 0; i < 66; ++i) {
        const auto at = base / "net" / ("m" + std::to_string(i));
        fs::create_directories(at);
        mounts.push_back(testing::StallingFuse::mount(at, why));
        if (!mounts.back()) {
            GTEST_SKIP() << why;
        }
        mounts.back()->stall();
    }
    FakeApp app;
    auto net = list_dir_cmd(app, (base / "net").string(), false, "name", "asc");
    ASSERT_TRUE(net);
    EXPECT_EQ(net->entries.size(), 66U);
    // Each mount answered nothing; one of them asked the way a command needs it, too.
    EXPECT_FALSE(fs_transfer::fs_transfer(
        {(base / "home/a.txt").string(), (base / "net/m0").string(), {"copy"}, false}));

    auto home = list_dir_cmd(app, (base / "home").string(), false, "name", "asc");
    ASSERT_TRUE(home) << home.error().message;
    EXPECT_EQ(home->entries.size(), 1U);
    auto copied = fs_transfer::fs_transfer(
        {(base / "home/a.txt").string(), (base / "out").string(), {"copy"}, false});
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_TRUE(fs::exists(base / "out/a.txt"));
    const auto ids = fs_devices_cmd(app, {"/", (base / "home").string()});
    EXPECT_TRUE(ids[0] && ids[1]);
    EXPECT_TRUE(preview_cmd(app, (base / "home/a.txt").string()));
}

// A mount that answers every request, but only after a second and a half: a copy out of it
// takes its time and succeeds, and the mount is never taken for one that stopped answering.
TEST(FsCommands, ACopyOutOfASlowMountSucceeds) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    const auto base = fs::canonical(dir.path());
    const std::string point = (base / "media/slow").string();
    fs::create_directories(point);
    fs::create_directories(base / "home");
    auto slow =
        testing::StallingFuse::mount_slow(point, 256U << 10U, std::chrono::milliseconds(1500), why);
    if (!slow) {
        GTEST_SKIP() << why;
    }
    auto done =
        fs_transfer::fs_transfer({point + "/data", (base / "home").string(), {"copy"}, false});
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(fs::file_size(base / "home/data"), 256U << 10U);
    EXPECT_FALSE(platform::stalled(point));
}

// A copy or a move whose mount stops answering midway answers "timeout"; when the mount comes
// back afterwards, the transfer stops where it was and removes its temporary file: nothing
// appears under the target's name later, and a move's source stays.
TEST(FsCommands, ATransferAnsweredTimeoutNeverCompletesLate) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    const auto base = fs::canonical(dir.path());
    for (const char* action : {"copy", "move"}) {
        const std::string point = (base / "media" / action).string();
        const auto home = base / "home" / action;
        fs::create_directories(point);
        fs::create_directories(home);
        auto share = testing::StallingFuse::mount_with_file(point, 64U << 20U, 4, why);
        if (!share) {
            GTEST_SKIP() << why;
        }
        auto done = fs_transfer::fs_transfer({point + "/data", home.string(), {action}, false});
        ASSERT_FALSE(done) << action;
        EXPECT_EQ(done.error().code, "timeout") << action;
        share->resume();
        // The copy's file is closed once the transfer left it, whatever it did.
        ASSERT_TRUE(eventually([&] { return share->open_files() == 0; })) << action;
        EXPECT_TRUE(fs::is_empty(home)) << action << ": no copy, no temporary file";
        EXPECT_FALSE(share->removed()) << action;
    }
}

// A device query asking a mount that just stopped answering, a path in it, a link into it and
// healthy paths together answers the healthy ones.
TEST(FsCommands, ADeviceQueryAnswersHealthyPathsBesideAFreshDeadMount) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    const auto base = fs::canonical(dir.path());
    const std::string point = (base / "media/disk").string();
    fs::create_directories(point);
    fs::create_directories(base / "home");
    fs::create_symlink(point, base / "home/to-disk");
    auto disk = testing::StallingFuse::mount(point, why);
    if (!disk) {
        GTEST_SKIP() << why;
    }
    disk->stall();
    FakeApp app;
    const auto ids = fs_devices_cmd(app, {point, point + "/x", (base / "home/to-disk").string(),
                                          "/", (base / "home").string()});
    ASSERT_EQ(ids.size(), 5U);
    EXPECT_EQ(ids[0], std::nullopt);
    EXPECT_EQ(ids[1], std::nullopt);
    EXPECT_EQ(ids[2], std::nullopt);
    EXPECT_TRUE(ids[3]);
    EXPECT_TRUE(ids[4]);
}

// A sync whose source mount stops answering in the middle of a file's copy answers "timeout"
// naming the mount soon after, instead of holding its caller until the mount goes, and leaves
// nothing under the file's name.
TEST(FsCommands, ASyncWhoseMountStopsMidwayEndsInTime) {
    TempDir dir;
    MidwayShare at(dir);
    if (!at.share) {
        GTEST_SKIP() << at.why;
    }
    const auto& base = at.base;
    const std::string& point = at.point;
    const std::string& home = at.home;
    auto& share = at.share;
    FakeApp app;
    auto applied = std::async(std::launch::async, [&] {
        return sync::sync_apply_cmd(app, {point, home, {"ltr"}, false});
    });
    const bool in_time = applied.wait_for(command::look_limit + std::chrono::seconds(3)) ==
                         std::future_status::ready;
    if (!in_time) {
        share.reset(); // lets the stuck copy fail, so the test ends
    }
    ASSERT_TRUE(in_time);
    const auto done = applied.get();
    ASSERT_FALSE(done) << done->done << " done, " << done->failed << " failed";
    EXPECT_EQ(done.error().code, "timeout");
    EXPECT_EQ(done.error().message, "directory read timed out: " + point + " does not answer");
    EXPECT_FALSE(fs::exists(base / "home/data"));
}

// A search and a sync scan whose mount answers their first look and then stops answering in
// the middle of the walk answer "timeout" naming it soon after, instead of holding their caller
// until the mount goes.
TEST(FsCommands, AWalkWhoseMountStopsMidwayEndsInTime) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    fs::create_directories(dir / "home");
    const auto base = fs::canonical(dir.path());
    const std::string home = (base / "home").string();
    FakeApp app;
    using Walk = std::function<CmdError(const std::string&)>;
    const auto error_of = [](const auto& r) { return r ? CmdError{"ok", ""} : r.error(); };
    const std::vector<std::pair<std::string, Walk>> walks = {
        {"search",
         [&](const std::string& point) { return error_of(search_cmd(app, point, "a", false)); }},
        {"sync",
         [&](const std::string& point) {
             return error_of(sync::sync_preview_cmd({point, home, {"ltr"}, false}));
         }},
    };
    for (const auto& named : walks) {
        const std::string& name = named.first;
        const Walk& walk = named.second;
        const std::string point = (base / "media" / name).string();
        fs::create_directories(point);
        auto share = testing::StallingFuse::mount(point, why);
        if (!share) {
            GTEST_SKIP() << why;
        }
        share->stall_at_listing();
        auto walked = std::async(std::launch::async, [&walk, &point] { return walk(point); });
        const bool in_time = walked.wait_for(command::look_limit + std::chrono::seconds(4)) ==
                             std::future_status::ready;
        if (!in_time) {
            share.reset(); // lets the stuck walk fail, so the test ends
        }
        ASSERT_TRUE(in_time) << name;
        const CmdError error = walked.get();
        EXPECT_EQ(error.code, "timeout") << name;
        EXPECT_EQ(error.message, "directory read timed out: " + point + " does not answer") << name;
    }
}

// A path longer than any the system takes is refused before anything is done with it.
TEST(FsCommands, APathLongerThanTheSystemTakesIsRefusedAtOnce) {
    FakeApp app;
    const std::string huge = "/" + std::string(50U << 20U, 'a');
    const std::string long_enough = "/" + std::string(platform::path_limit, 'b');
    for (const std::string* text : {&huge, &long_enough}) {
        const std::string& path = *text;
        auto listing = list_dir_cmd(app, path, false, "name", "asc");
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().code, "nameTooLong");
        auto parent = parent_dir_cmd(app, path);
        ASSERT_FALSE(parent);
        EXPECT_EQ(parent.error().code, "nameTooLong");
        auto head = preview_cmd(app, path);
        ASSERT_FALSE(head);
        EXPECT_EQ(head.error().code, "nameTooLong");
        EXPECT_EQ(fs_devices_cmd(app, {path, "/"})[0], std::nullopt);
    }
    EXPECT_TRUE(parent_dir_cmd(app, "/" + std::string(platform::path_limit - 2, 'c')));
}

TEST(FsCommands, OpenGoesThroughTheRegisteredLauncher) {
    TempDir dir;
    dir.write("doc.txt", "");
    FakeApp app;
    auto launcher = std::make_shared<platform::FakeLauncher>();
    app.manage<platform::Launcher>(launcher);
    const std::string doc = fs::canonical(dir / "doc.txt").string();
    auto opened = open_path_cmd(app, doc, false);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->via, "shell");
    auto revealed = open_path_cmd(app, doc, true);
    ASSERT_TRUE(revealed);
    EXPECT_EQ(revealed->via, "reveal");
    ASSERT_TRUE(open_url_cmd(app, " mailto:me@example.org "));
    EXPECT_EQ(launcher->calls(),
              (std::vector<platform::FakeLauncher::Call>{
                  {"open_path", doc}, {"reveal", doc}, {"open_url", "mailto:me@example.org"}}));
}

TEST(FsCommands, WatchSyncReplacesTheSetOnceRegistered) {
    FakeApp app;
    watch_sync_cmd(app, {"/a"}); // before registration: nothing to do, nothing breaks
    auto state = std::make_shared<watcher::WatchState>();
    app.manage<watcher::WatchState>(state);
    EXPECT_EQ(state->generation.load(), 0u);

    watch_sync_cmd(app, {"/a/", "/b", "/a"});
    EXPECT_EQ(state->generation.load(), 1u);
    {
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(state->targets.size(), 2u);
    }
    watch_sync_cmd(app, {});
    EXPECT_EQ(state->generation.load(), 2u);
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->targets.empty());
}

// Names the shell would split or read as options are only ever data here.
TEST(FsCommands, AwkwardNamesPassThroughEveryCommand) {
    TempDir dir;
    FakeApp app;
    auto launcher = std::make_shared<platform::FakeLauncher>();
    app.manage<platform::Launcher>(launcher);
    const std::string base = fs::canonical(dir.path()).string();
    const std::vector<std::string> names = {"-rf", "with  space", "line\nbreak", "$(touch x)",
                                            " lead"};
    for (const auto& n : names) {
        dir.write(n, "data " + n);
    }
    dir.write("bad\xFFname", "x");

    auto listing = list_dir_cmd(app, base, true, "name", "asc");
    ASSERT_TRUE(listing);
    std::vector<std::string> listed;
    for (const auto& e : listing->entries) {
        listed.push_back(e.name);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{" lead", "$(touch x)", "-rf", "bad\uFFFDname",
                                                "line\nbreak", "with  space"}));

    for (const auto& n : names) {
        std::string path = base + "/";
        path += n;
        auto head = preview_cmd(app, path);
        ASSERT_TRUE(head) << n;
        EXPECT_EQ(head->text, "data " + n);
        auto found = search_cmd(app, base, n, false);
        ASSERT_TRUE(found) << n;
        ASSERT_FALSE(found->hits.empty()) << n;
        EXPECT_EQ(found->hits.front().path, path);
        ASSERT_TRUE(open_path_cmd(app, path, false)) << n;
        EXPECT_EQ(launcher->calls().back().target, path);
        // A new name loses the blanks at its ends, as every name the page sends does.
        const std::string moved = base + "/" + (n == " lead" ? "lead" : n) + ".moved";
        auto renamed = rename_cmd(app, base, n, n + ".moved");
        ASSERT_TRUE(renamed) << n;
        EXPECT_EQ(*renamed, moved);
        ASSERT_TRUE(trash_cmd(app, moved)) << n;
        EXPECT_FALSE(fs::exists(moved));
    }
    EXPECT_FALSE(fs::exists(dir / "x"));

    // The replaced form of an invalid name leads to the one entry shown so.
    auto shown = preview_cmd(app, base + "/bad\uFFFDname");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, "x");
}

// Names that are no UTF-8 are shown with U+FFFD; an action on such a name reaches the one entry
// shown so, and is refused when several entries are shown alike.
TEST(FsCommands, NamesShownWithAReplacementCharacterNeverReachAnotherFile) {
    TempDir dir;
    FakeApp app;
    auto launcher = std::make_shared<platform::FakeLauncher>();
    app.manage<platform::Launcher>(launcher);
    const std::string base = fs::canonical(dir.path()).string();
    dir.write("twin\xFF", "first");
    dir.write("twin\xFE", "second");
    dir.write("real\uFFFD", "literal"); // valid UTF-8 that looks the same as the next one
    dir.write("real\xFF", "raw");
    dir.write("only\xFF/inner\xFE.txt", "inner");
    const std::string twin = base + "/twin\uFFFD";
    const std::string real = base + "/real\uFFFD";

    auto listing = list_dir_cmd(app, base, false, "name", "asc");
    ASSERT_TRUE(listing);
    std::vector<std::string> paths;
    for (const auto& e : listing->entries) {
        paths.push_back(e.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{base + "/only\uFFFD", real, real, twin, twin}));

    for (const auto& path : {twin, real}) {
        auto trashed = trash_cmd(app, path);
        ASSERT_FALSE(trashed) << path;
        EXPECT_EQ(trashed.error().code, "io");
        EXPECT_NE(trashed.error().message.find("ambiguous name"), std::string::npos);
        EXPECT_FALSE(preview_cmd(app, path));
        EXPECT_FALSE(open_path_cmd(app, path, false));
        EXPECT_FALSE(rename_cmd(app, base, path.substr(base.size() + 1), "renamed"));
    }
    EXPECT_TRUE(launcher->calls().empty());
    EXPECT_EQ(testing::read_file(dir / "twin\xFF"), "first");
    EXPECT_EQ(testing::read_file(dir / "twin\xFE"), "second");
    EXPECT_EQ(testing::read_file(dir / "real\uFFFD"), "literal");
    EXPECT_EQ(testing::read_file(dir / "real\xFF"), "raw");

    // A folder shown alone is entered, its entries reached, renamed and trashed by those names.
    const std::string only = base + "/only\uFFFD";
    auto inside = list_dir_cmd(app, only, false, "name", "asc");
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->path, only);
    ASSERT_EQ(inside->entries.size(), 1u);
    EXPECT_EQ(inside->entries[0].path, only + "/inner\uFFFD.txt");
    auto head = preview_cmd(app, inside->entries[0].path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->text, "inner");
    auto renamed = rename_cmd(app, only, "inner\uFFFD.txt", "inner.txt");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, only + "/inner.txt");
    EXPECT_EQ(testing::read_file(dir / "only\xFF/inner.txt"), "inner");
    ASSERT_TRUE(trash_cmd(app, only));
    EXPECT_FALSE(fs::exists(dir / "only\xFF"));
}

TEST(FsCommands, RenameUsesTheTrimmedName) {
    TempDir dir;
    dir.write("a.txt", "A");
    FakeApp app;
    auto r = rename_cmd(app, dir.path().string(), "a.txt", "  b.txt\t");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, fs::canonical(dir.path()).string() + "/b.txt");
    EXPECT_EQ(testing::read_file(dir / "b.txt"), "A");
    auto again = rename_cmd(app, dir.path().string(), "a.txt", "c.txt");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "notFound");
}

TEST(FsCommands, ListingPushesTheRecentFolderAndFileOperationsAreLogged) {
    TempDir dir;
    dir.write("a.txt", "A");
    FakeApp app;
    ASSERT_TRUE(list_dir_cmd(app, dir.path().string(), false, "name", "asc"));
    ASSERT_TRUE(rename_cmd(app, dir.path().string(), "a.txt", "b.txt"));
    ASSERT_TRUE(trash_cmd(app, (dir / "b.txt").string()));

    auto store = state::store_for(app);
    const auto st = store.load();
    ASSERT_EQ(st.recents.size(), 1U);
    EXPECT_EQ(st.recents[0].path, fs::canonical(dir.path()).string());

    const auto log = store.read_log(10);
    ASSERT_GE(log.size(), 2U);
    EXPECT_EQ(log[0].find("action")->as_string(), "trash");
    EXPECT_EQ(log[1].find("action")->as_string(), "rename");
}

// An app whose loop holds posted jobs until the test runs or drops them.
class HeldLoopApp : public FakeApp {
public:
    bool post_to_loop(std::function<void()> job) override {
        m_jobs.push_back(std::move(job));
        return true;
    }
    void run_jobs() {
        auto jobs = std::exchange(m_jobs, {});
        for (auto& job : jobs) {
            job();
        }
    }
    void drop_jobs() { m_jobs.clear(); }

private:
    std::vector<std::function<void()>> m_jobs;
};

std::vector<std::string> recent_paths(FakeApp& app) {
    std::vector<std::string> out;
    for (const auto& r : state::store_for(app).load().recents) {
        out.push_back(r.path);
    }
    return out;
}

// The visit is saved after the listing has answered, and visits queued meanwhile share one
// job; a job the loop drops at exit still saves them.
TEST(FsCommands, ListingRecordsTheVisitAfterItsAnswer) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const std::string a = fs::canonical(dir / "a").string();
    const std::string b = fs::canonical(dir / "b").string();
    HeldLoopApp app;
    for (const auto& path : {a, b, a}) {
        ASSERT_TRUE(list_dir_cmd(app, path, false, "name", "asc"));
    }
    EXPECT_TRUE(recent_paths(app).empty());
    app.run_jobs();
    EXPECT_EQ(recent_paths(app), (std::vector<std::string>{a, b}));

    ASSERT_TRUE(list_dir_cmd(app, b, false, "name", "asc"));
    app.drop_jobs();
    EXPECT_EQ(recent_paths(app), (std::vector<std::string>{b, a}));
}

} // namespace
} // namespace corvane::commands
