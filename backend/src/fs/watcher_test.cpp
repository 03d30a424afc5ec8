#include "fs/watcher.hpp"

#include "platform/fake/fake_change_watcher.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"
#include "testing/stalling_fuse.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <typeindex>
#include <unistd.h>

namespace corvane::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChangeMessage;
using platform::FakeChangeWatcher;

std::vector<std::string> keys_of(WatchState& s) {
    std::lock_guard lock(s.mutex);
    std::vector<std::string> out;
    out.reserve(s.targets.size());
    for (const auto& k : s.targets) {
        out.push_back(k.string());
    }
    return out;
}

TEST(WatchKeys, NormalizeKeepsCaseOfSlashPaths) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/home/Me/", "/home/Me"},
        {"/home/Me", "/home/Me"},
        {"/", "/"},
        {"///", "/"},
        {R"(C:\Users\Me\)", "c:\\users\\me"},
        {"D:\\", "d:"},
        {"\\\\", ""},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(normalize_watch_key(in), out) << in;
    }
}

TEST(WatchKeys, SetCollapsesVariantsAndRaisesTheGeneration) {
    WatchState state;
    set_watch_targets(state, {"/d/Data", "/d/Data/", "/d/Data//", "/d/data", "/e"});
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"/d/Data", "/d/data", "/e"}));
    EXPECT_EQ(state.generation.load(), 1u);
    set_watch_targets(state, {});
    EXPECT_TRUE(keys_of(state).empty());
    EXPECT_EQ(state.generation.load(), 2u);
}

TEST(WatchKeys, RelativeFoldersAreNeverWatched) {
    WatchState state;
    set_watch_targets(state, {"../victim", "victim", "", " ", " /tmp/x\t", "/e"});
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"/e", "/tmp/x"}));
}

TEST(WatchKeys, DiffNamesAddedAndRemovedKeys) {
    const auto diff = diff_targets({"/a", "/b/", "/c"}, {"/b", "/d"});
    EXPECT_EQ(diff.added, (std::vector<std::string>{"/a", "/c"}));
    EXPECT_EQ(diff.removed, (std::vector<std::string>{"/d"}));
}

TEST(WatchKeys, AffectedKeysArePlainTextPrefixes) {
    const std::vector<std::string> keys = {"/x/foo", "/x/foobar", "/x", "/y/Case"};
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> affected;
    };
    const Case cases[] = {
        {{"/x/foobar/f"}, {"/x/foo", "/x/foobar", "/x"}},
        {{"/x/foo/f"}, {"/x/foo", "/x"}},
        {{"/x/foo/a", "/x/foo/b"}, {"/x/foo", "/x"}},
        {{"/y/case/f"}, {}},
        {{"/elsewhere/f"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> affected;
        affected_dirs(keys, c.paths, affected);
        EXPECT_EQ(affected, c.affected) << c.paths.front();
    }
    std::vector<std::string> root;
    affected_dirs({"/"}, {"/any/where"}, root);
    EXPECT_EQ(root, (std::vector<std::string>{"/"}));
}

// An app that counts the loop's looks for its state, one at the start of each pass: a test that
// checks that nothing happened first waits for the loop to have gone round.
class CountingApp : public testing::FakeApp {
public:
    [[nodiscard]] std::uint64_t passes() const {
        std::lock_guard lock(m_pass_mutex);
        return m_passes;
    }

    /// Waits until the loop has started `count` passes in all.
    bool wait_for_passes(std::uint64_t count, std::chrono::milliseconds deadline) const {
        std::unique_lock lock(m_pass_mutex);
        return m_pass_cv.wait_for(lock, deadline, [&] { return m_passes >= count; });
    }

protected:
    [[nodiscard]] std::shared_ptr<void> find_object(std::type_index type) const override {
        auto found = FakeApp::find_object(type);
        if (type == std::type_index(typeid(WatchState))) {
            std::lock_guard lock(m_pass_mutex);
            ++m_passes;
            m_pass_cv.notify_all();
        }
        return found;
    }

private:
    mutable std::mutex m_pass_mutex;
    mutable std::condition_variable m_pass_cv;
    mutable std::uint64_t m_passes = 0;
};

// Runs the loop on its own thread over a scripted change watcher; the test waits for each
// generation to be applied instead of sleeping.
class ScriptedLoop {
public:
    explicit ScriptedLoop(bool init_fails = false) {
        m_app.manage<WatchState>(m_state);
        LoopOptions options;
        options.first_wait = 50ms;
        options.drain_wait = 20ms;
        options.init_retry = 10ms;
        options.create =
            [this, init_fails]() -> Result<std::unique_ptr<platform::ChangeWatcher>, std::string> {
            {
                std::lock_guard lock(m_mutex);
                m_created_at.push_back(m_app.passes());
                m_cv.notify_all();
            }
            if (init_fails) {
                return fail(std::string("Too many open files (os error 24)"));
            }
            return std::make_unique<FakeChangeWatcher>(m_script);
        };
        options.on_applied = [this](std::uint64_t g) {
            std::lock_guard lock(m_mutex);
            m_applied = g;
            m_cv.notify_all();
        };
        m_thread = std::jthread(
            [this, options](const std::stop_token& stop) { watch_loop(m_app, stop, options); });
    }

    void set(const std::vector<std::string>& dirs) {
        set_watch_targets(*m_state, dirs);
        const auto want = m_state->generation.load();
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_cv.wait_for(lock, 5s, [&] { return m_applied >= want; }))
            << "generation " << want << " never applied";
    }

    CountingApp& app() { return m_app; }
    WatchState& state() { return *m_state; }
    platform::FakeChangeWatcher::Script& script() { return *m_script; }
    /// For each change watcher the loop asked for, the passes the loop had started then.
    std::vector<std::uint64_t> created_at() {
        std::lock_guard lock(m_mutex);
        return m_created_at;
    }
    /// Waits until the loop has asked for `count` change watchers in all.
    bool wait_for_creations(std::size_t count, std::chrono::milliseconds deadline) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, deadline, [&] { return m_created_at.size() >= count; });
    }

private:
    CountingApp m_app;
    std::shared_ptr<WatchState> m_state = std::make_shared<WatchState>();
    std::shared_ptr<FakeChangeWatcher::Script> m_script =
        std::make_shared<FakeChangeWatcher::Script>();
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_applied = 0;
    std::vector<std::uint64_t> m_created_at;
    std::jthread m_thread; // last: stopped and joined before the rest goes
};

ChangeMessage change(std::string path) {
    return ChangeMessage{ChangeMessage::Kind::Change, {std::move(path)}};
}

// Whether an event names `folder` within 10 s.
bool reported(testing::FakeApp& app, const std::string& folder) {
    const std::string payload = R"({"path":")" + folder + R"("})";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const auto events = app.events();
        if (std::any_of(events.begin(), events.end(),
                        [&](const auto& e) { return e.payload == payload; })) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return false;
        }
        (void)app.wait_for_events(events.size() + 1, left);
    }
}

TEST(WatchLoop, AppliesSetsAsDiffsAndLogsThem) {
    testing::clear_logged();
    ScriptedLoop loop;
    loop.script().refuse.insert("/missing");
    loop.set({"/a", "/b", "/missing"});
    loop.set({"/b", "/c"});
    loop.set({}); // stops every watch
    EXPECT_EQ(
        loop.script().calls(),
        (std::vector<std::string>{"watch /a", "watch /b", "watch /missing", "unwatch /a",
                                  "unwatch /missing", "watch /c", "unwatch /b", "unwatch /c"}));
    EXPECT_EQ(
        testing::logged(),
        (std::vector<std::string>{
            R"(INFO corvane::watcher: watching directory dir="/a")",
            R"(INFO corvane::watcher: watching directory dir="/b")",
            R"x(WARN corvane::watcher: watch failed err="No such file or directory (os error 2)" dir="/missing")x",
            R"(INFO corvane::watcher: unwatching directory dir="/a")",
            R"(INFO corvane::watcher: unwatching directory dir="/missing")",
            R"(INFO corvane::watcher: watching directory dir="/c")",
            R"(INFO corvane::watcher: unwatching directory dir="/b")",
            R"(INFO corvane::watcher: unwatching directory dir="/c")"}));
}

TEST(WatchLoop, OneEventPerFolderPerBatch) {
    ScriptedLoop loop;
    loop.set({"/a", "/b", "/ab"});
    {
        std::lock_guard lock(loop.script().mutex);
        for (int i = 0; i < 50; ++i) {
            loop.script().messages.push_back(change("/a/f" + std::to_string(i)));
        }
        loop.script().messages.push_back(
            ChangeMessage{ChangeMessage::Kind::Change, {"/ab/x", "/nowhere/y"}});
    }
    loop.script().cv.notify_all();
    ASSERT_TRUE(loop.app().wait_for_events(2, 5s));
    // A later change elsewhere: a late third event of the batch would come before its own.
    loop.script().push(change("/b/later"));
    ASSERT_TRUE(loop.app().wait_for_events(3, 5s));
    std::vector<std::string> payloads;
    for (const auto& e : loop.app().events()) {
        EXPECT_EQ(e.event, "fs-changed");
        payloads.push_back(e.payload);
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{R"({"path":"/a"})", R"({"path":"/ab"})",
                                                  R"({"path":"/b"})"}));
}

// A listing shows a folder whose name is no UTF-8 with U+FFFD: the folder itself is watched, and
// its changes reach the page under the path it was shown.
TEST(WatchLoop, AFolderShownWithAReplacementCharacterIsWatchedByItsBytes) {
    testing::TempDir dir;
    fs::create_directories(dir / "in\xFF");
    fs::create_directories(dir / "twin\xFF");
    fs::create_directories(dir / "twin\xFE");
    const std::string base = fs::canonical(dir.path()).string();
    ScriptedLoop loop;
    // Two folders shown alike: neither is watched for it.
    loop.set({base + "/in\uFFFD/", base + "/twin\uFFFD"});
    EXPECT_EQ(loop.script().calls(), std::vector<std::string>{"watch " + base + "/in\xFF"});
    loop.script().push(change(base + "/in\xFF/f\xFE"));
    ASSERT_TRUE(loop.app().wait_for_events(1, 5s));
    EXPECT_EQ(loop.app().events()[0].payload, R"({"path":")" + base + "/in\uFFFD\"}");
}

TEST(WatchLoop, LongStreamsAreCutIntoBatchesOf1002) {
    ScriptedLoop loop;
    loop.set({"/a", "/b"});
    {
        std::lock_guard lock(loop.script().mutex);
        for (int i = 0; i < 2500; ++i) { // 1002 + 1002 + 496
            loop.script().messages.push_back(change("/a/f"));
        }
    }
    loop.script().cv.notify_all();
    ASSERT_TRUE(loop.app().wait_for_events(3, 5s));
    // A later change elsewhere: a fourth batch of the stream would come before its event.
    loop.script().push(change("/b/later"));
    ASSERT_TRUE(loop.app().wait_for_events(4, 5s));
    const auto events = loop.app().events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back().payload, R"({"path":"/b"})");
}

TEST(WatchLoop, LostNotificationsRefreshEveryWatchedFolder) {
    ScriptedLoop loop;
    loop.set({"/a", "/b"});
    loop.script().push(ChangeMessage{ChangeMessage::Kind::Overflow, {}});
    ASSERT_TRUE(loop.app().wait_for_events(2, 5s));
    EXPECT_EQ(loop.app().events()[0].payload, R"({"path":"/a"})");
    EXPECT_EQ(loop.app().events()[1].payload, R"({"path":"/b"})");
}

TEST(WatchLoop, InitFailureIsLoggedAndWaitsForTheNextSet) {
    testing::clear_logged();
    ScriptedLoop loop(/*init_fails=*/true);
    set_watch_targets(loop.state(), {"/a"});
    const std::string warning =
        R"x(WARN corvane::watcher: watcher init failed err="Too many open files (os error 24)")x";
    // Logged in the pass that asked for the change watcher; the loop then goes round a few
    // times without asking again while the set stays the same.
    ASSERT_TRUE(loop.wait_for_creations(1, 5s)) << "the change watcher was never asked for";
    ASSERT_TRUE(loop.app().wait_for_passes(loop.created_at()[0] + 3, 5s));
    EXPECT_EQ(loop.created_at().size(), 1u);
    EXPECT_EQ(testing::logged(), (std::vector<std::string>{warning}));

    // A new set is tried at once.
    set_watch_targets(loop.state(), {"/b"});
    ASSERT_TRUE(loop.wait_for_creations(2, 5s));
    ASSERT_TRUE(loop.app().wait_for_passes(loop.created_at()[1] + 1, 5s));
    EXPECT_EQ(testing::logged(), (std::vector<std::string>{warning, warning}));
}

TEST(WatchLoop, WithoutRegisteredStateNothingHappens) {
    CountingApp app;
    auto script = std::make_shared<FakeChangeWatcher::Script>();
    std::atomic<int> created{0};
    LoopOptions options;
    options.first_wait = 10ms;
    options.create = [script,
                      &created]() -> Result<std::unique_ptr<platform::ChangeWatcher>, std::string> {
        ++created;
        return std::make_unique<FakeChangeWatcher>(script);
    };
    {
        std::jthread t([&](const std::stop_token& stop) { watch_loop(app, stop, options); });
        // Several passes, each finding no state.
        ASSERT_TRUE(app.wait_for_passes(3, 5s)) << "the loop never went round";
    }
    EXPECT_EQ(created.load(), 0);
    EXPECT_TRUE(script->calls().empty());
    EXPECT_TRUE(app.events().empty());
}

// The real change watcher end to end: a burst of new files gives one event, a folder not in
// the set gives none.
TEST(WatchLoop, RealFolderBurstGivesOneEvent) {
    testing::TempDir dir;
    fs::create_directories(dir / "watched");
    fs::create_directories(dir / "quiet");
    fs::create_directories(dir / "last");
    const std::string watched = fs::canonical(dir / "watched").string();
    const std::string last = fs::canonical(dir / "last").string();

    testing::FakeApp app;
    auto state = std::make_shared<WatchState>();
    app.manage<WatchState>(state);
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t applied = 0;
    LoopOptions options;
    // A wider quiet gap than the program's keeps a busy test machine from splitting the burst.
    options.drain_wait = 250ms;
    options.on_applied = [&](std::uint64_t g) {
        std::lock_guard lock(m);
        applied = g;
        cv.notify_all();
    };
    std::jthread thread([&](const std::stop_token& stop) { watch_loop(app, stop, options); });

    set_watch_targets(*state, {watched + "/", last});
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return applied >= 1; }));
    }
    for (int i = 0; i < 1000; ++i) {
        const int fd = ::open((watched + "/f" + std::to_string(i)).c_str(),
                              O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_TRUE(app.wait_for_events(1, 5s)) << "no event for the burst";

    testing::TempDir().write("x", ""); // elsewhere entirely
    std::ofstream(dir / "quiet/f").put('x');
    // The other watched folder changes last: only its event may follow the burst's, as the
    // kernel queues changes in the order they were made.
    fs::create_directories(dir / "last/sub");
    ASSERT_TRUE(app.wait_for_events(2, 5s)) << "no event for the last change";
    const auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, R"({"path":")" + watched + R"("})");
    EXPECT_EQ(events[1].payload, R"({"path":")" + last + R"("})");
}

// A new set is watched at once, not when the wait for notifications ends: with that wait far
// longer than the test, a file made in each newly watched folder is still reported, both before
// the change watcher exists and while it waits.
TEST(WatchLoop, ANewSetIsWatchedWithoutWaitingOutThePause) {
    testing::TempDir dir;
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");

    CountingApp app;
    auto state = std::make_shared<WatchState>();
    app.manage<WatchState>(state);
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t applied = 0;
    LoopOptions options;
    // Far beyond the deadlines below, yet short enough for a loop that never wakes to stop.
    options.first_wait = 60s;
    options.on_applied = [&](std::uint64_t g) {
        std::lock_guard lock(m);
        applied = g;
        cv.notify_all();
    };
    std::jthread thread([&](const std::stop_token& stop) { watch_loop(app, stop, options); });

    // The first set then most likely finds the loop in its first pause, as the page's first set
    // finds the program's thread; either way it must be watched at once.
    ASSERT_TRUE(app.wait_for_passes(1, 10s));
    for (const char* name : {"first", "second"}) {
        const std::string folder = fs::canonical(dir / name).string();
        set_watch_targets(*state, {folder});
        const auto want = state->generation.load();
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return applied >= want; }))
                << name << " was never watched";
        }
        std::ofstream(dir / name / "new").put('x');
        EXPECT_TRUE(reported(app, folder)) << "the file made in " << name << " was never reported";
    }
}

// A folder below a mount that stopped answering is left unwatched while the rest of the set is
// watched, and every other folder keeps its events, also once that folder left the set. When
// the mount answers again the folder is looked at again and reported, so its pane reads it.
TEST(WatchLoop, AFolderOnAMountThatStoppedAnsweringHoldsUpNoOther) {
    testing::TempDir dir;
    fs::create_directories(dir / "healthy");
    fs::create_directories(dir / "share");
    std::string why;
    auto share = testing::StallingFuse::mount(dir / "share", why);
    if (!share) {
        GTEST_SKIP() << why;
    }
    share->stall();
    const std::string healthy = fs::canonical(dir / "healthy").string();
    const std::string dead = (dir / "share").string() + "/sub";

    CountingApp app;
    auto state = std::make_shared<WatchState>();
    app.manage<WatchState>(state);
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t applied = 0;
    LoopOptions options;
    options.on_applied = [&](std::uint64_t g) {
        std::lock_guard lock(m);
        applied = g;
        cv.notify_all();
    };
    std::jthread thread([&](const std::stop_token& stop) { watch_loop(app, stop, options); });
    const auto apply = [&](const std::vector<std::string>& dirs) {
        set_watch_targets(*state, dirs);
        const auto want = state->generation.load();
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, [&] { return applied >= want; });
    };

    ASSERT_TRUE(apply({healthy, dead}));
    std::ofstream(dir / "healthy/first").put('x');
    EXPECT_TRUE(reported(app, healthy)) << "no event beside the folder that does not answer";

    ASSERT_TRUE(apply({healthy}));
    const auto before = app.events().size();
    std::ofstream(dir / "healthy/second").put('x');
    ASSERT_TRUE(app.wait_for_events(before + 1, 10s)) << "no event once it left the set";
    EXPECT_EQ(app.events().back().payload, R"({"path":")" + healthy + R"("})");

    ASSERT_TRUE(apply({healthy, dead}));
    share->resume();
    EXPECT_TRUE(reported(app, dead)) << "the folder was not looked at again";
}

} // namespace
} // namespace corvane::watcher
