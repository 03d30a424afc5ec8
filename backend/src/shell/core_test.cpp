/*
 * Drives a ShellApp through a fake face and simulated windows, sending raw JSON text as a page
 * would and comparing whole answer frames. Each test passes its own hooks to start; answers arrive
 * in the test's Inbox, broadcast events in the face's two. Hooks run on the loop thread, so tests
 * wait on an inbox, a promise or finish before they look at what a hook changed. TearDown ends the
 * app whether or not the test already did.
 */
#include "shell/core.hpp"

#include "shell/loopback/sim_window.hpp"
#include "testing/frame_inbox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <set>
#include <thread>

namespace corvane::shell {
namespace {

using testing::Inbox;
using namespace std::chrono_literals;

// A face with two fixed pages, "main" and "tray-menu", whose frames land in inboxes.
class FakeFace final : public Face {
public:
    // Asks the given filter about both labels, so the inbox that holds a frame shows which window
    // was admitted.
    void broadcast(std::string frame, std::function<bool(std::string_view)> to) override {
        if (to("main")) {
            main.put(frame);
        }
        if (to("tray-menu")) {
            tray.put(frame);
        }
    }
    void stop() override { stopped = true; }
    Inbox main;
    Inbox tray;
    // Atomic because exit may call stop on the loop thread while a test polls the flag.
    std::atomic<bool> stopped{false};
};

// A shared object whose value tells which of two registrations was kept.
struct Counter {
    int value = 0;
};

class ShellCore : public ::testing::Test {
protected:
    void start(Hooks hooks) {
        // The windows allowed shell operations are left at their default; the permission test
        // relies on that admitting "main" and not "tray-menu".
        ShellConfig config;
        config.windows = {WindowConfig{.label = "main"}};
        m_app = std::make_unique<ShellApp>(config, std::move(hooks));
        // Face, windows and objects are in place before the loop starts, since set-up and commands
        // may ask for them right away.
        m_app->set_face(&m_face);
        m_app->add_window(std::make_shared<SimWindow>(*m_app, "main", 960, 640));
        m_app->add_window(std::make_shared<SimWindow>(*m_app, "tray-menu", 292, 200));
        m_app->register_objects();
        m_app->start();
    }
    // The inbox is held by reference and filled on whichever thread answers, so it must outlive
    // the answers. The link has no unreadable handler, so a frame without a usable id is answered
    // through the same inbox.
    void send(const std::string& label, const std::string& text, Inbox& inbox) {
        (void)m_app->on_page_message(
            label, text, PageLink{.send = [&inbox](std::string f) { inbox.put(std::move(f)); }});
    }
    void TearDown() override {
        if (m_app) {
            // Has no effect after a test that already ended the app, because the first exit code
            // stays.
            m_app->exit(0);
            m_app->finish();
        }
    }

    // Declared before m_app and so destroyed after it; the app holds a plain pointer to it.
    FakeFace m_face;
    std::unique_ptr<ShellApp> m_app;
};

TEST_F(ShellCore, ResolvesFoldersUnderTheXdgFolders) {
    start({});
    // The test run must set XDG_DATA_HOME, XDG_STATE_HOME and TMPDIR, as a path cannot be built
    // from the null that getenv gives for an unset variable.
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path state = std::getenv("XDG_STATE_HOME");
    EXPECT_EQ(m_app->folder(Folder::AppData), data / "com.corvane.app");
    EXPECT_EQ(m_app->folder(Folder::AppLog), state / "com.corvane.app" / "logs");
    EXPECT_EQ(m_app->folder(Folder::Temp), std::filesystem::path(std::getenv("TMPDIR")));
}

TEST_F(ShellCore, RegistersEachSharedObjectOnce) {
    start({.register_objects = [](App& app) {
        EXPECT_TRUE(app.manage(std::make_shared<Counter>(Counter{1})));
        // Same type, so this one is refused and the value read below is still 1.
        EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2})));
    }});
    // Registration ran on this thread inside start, so there is nothing to wait for.
    ASSERT_NE(m_app->state<Counter>(), nullptr);
    EXPECT_EQ(m_app->state<Counter>()->value, 1);
    EXPECT_EQ(m_app->state<std::string>(), nullptr);
}

TEST_F(ShellCore, RunsSetupFirstThenCallsInOrderOnTheLoopThread) {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::set<std::thread::id> threads;
    // Runs on the loop thread while the containers belong to the test, hence the lock here and at
    // the final comparison.
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
        threads.insert(std::this_thread::get_id());
    };
    start({
        .setup = [&](App&) -> Result<void, std::string> {
            std::this_thread::sleep_for(50ms); // calls that arrive meanwhile must wait
            note("setup");
            return {};
        },
        .dispatcher =
            [&](App&, const PageCall& call) {
                note(call.command + "@" + call.window);
                call.reply(true, "\"" + call.command + "\"");
                return true;
            },
    });
    Inbox inbox;
    // The windows alternate, so the order has to hold across pages and not just within one.
    for (int i = 0; i < 5; ++i) {
        send(i % 2 ? "tray-menu" : "main",
             R"({"id":)" + std::to_string(i) + R"(,"cmd":"c)" + std::to_string(i) + R"("})", inbox);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(inbox.next(), R"({"id":)" + std::to_string(i) + R"(,"ok":true,"result":"c)" +
                                    std::to_string(i) + R"("})");
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"setup", "c0@main", "c1@tray-menu", "c2@main",
                                              "c3@tray-menu", "c4@main"}));
    // Set-up and the five calls share one thread, and it is not the test's own.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(ShellCore, AnswersEveryCallExactlyOnce) {
    // Carries the reply from the loop thread to the test, which calls it from a thread of its own.
    std::promise<Reply> parked;
    start({.dispatcher = [&](App&, const PageCall& call) {
        if (call.command == "twice") {
            call.reply(true, "1");
            // Must vanish: the next frame the inbox gives belongs to id 2.
            call.reply(true, "2");
        } else if (call.command == "dropped") {
            // handled, but the reply is thrown away unanswered
        } else if (call.command == "later") {
            parked.set_value(call.reply); // answered from another thread
        } else if (call.command == "throws") {
            // Leaves the call unanswered; the catch in run_call answers it, and the calls after it
            // are still served.
            throw std::runtime_error("boom");
        } else if (call.command == "echo") {
            const json::Value* path = call.args ? call.args->find("path") : nullptr;
            call.reply(true, path && path->is_string() ? "\"" + path->as_string() + "\"" : "null");
        } else {
            return false;
        }
        return true;
    }});
    Inbox inbox;
    send("main", R"({"id":1,"cmd":"twice"})", inbox);
    EXPECT_EQ(inbox.next(), R"({"id":1,"ok":true,"result":1})");
    send("main", R"({"id":2,"cmd":"nope","args":{"password":"secret"}})", inbox);
    // Repeats the command name but nothing from the arguments, which here hold a password.
    EXPECT_EQ(inbox.next(), R"({"id":2,"ok":false,"error":"Command nope not found"})");
    send("main", R"({"id":3,"cmd":"dropped"})", inbox);
    EXPECT_EQ(inbox.next(), R"({"id":3,"ok":false,"error":"Command dropped gave no answer"})");
    send("main", R"({"id":4,"cmd":"throws"})", inbox);
    EXPECT_EQ(inbox.next(), R"({"id":4,"ok":false,"error":"internal error in command throws"})");
    send("main", R"({"id":5,"cmd":"echo","args":{"path":"/tmp"}})", inbox);
    EXPECT_EQ(inbox.next(), R"({"id":5,"ok":true,"result":"/tmp"})");
    send("main", R"({"id":6,"cmd":"later"})", inbox);
    // The parked copy keeps the call open, so no "gave no answer" error is sent when the
    // dispatcher returns.
    auto reply = parked.get_future().get();
    std::thread([reply] { reply(false, R"({"code":"io","message":"m"})"); }).join();
    // The error object is passed on as JSON and not turned into a quoted string.
    EXPECT_EQ(inbox.next(), R"({"id":6,"ok":false,"error":{"code":"io","message":"m"}})");
    send("main", R"({"id":7,"window":7})", inbox);
    EXPECT_EQ(
        inbox.next(),
        R"({"id":7,"ok":false,"error":"invalid message: window operation must be a string"})");
    // Not JSON, but the id can still be told.
    send("main", R"({"id":8,"cmd":"x","args":{"a":}})", inbox);
    // Column 31, counted from 1, is the brace standing where the value of "a" belongs. The id 8
    // comes before it, so recover_id can still read it.
    EXPECT_EQ(
        inbox.next(),
        R"({"id":8,"ok":false,"error":"invalid message: message is not valid JSON: expected value at line 1 column 31"})");
    // No call to tell: the page is told to fail the calls it waits for.
    send("main", R"({"id":"9","cmd":"x"})", inbox);
    EXPECT_EQ(
        inbox.next(),
        R"({"id":null,"ok":false,"error":"invalid message: message id is not a non-negative integer"})");
    // No surplus frame is left, such as a second answer to "twice" or a fallback after the answer
    // to "later".
    EXPECT_EQ(inbox.pending(), 0u);
    // A throwing command leaves the program running, unlike a failing set-up.
    EXPECT_FALSE(m_app->exiting());
}

TEST_F(ShellCore, FailingSetupEndsWith101) {
    start({.setup = [](App&) -> Result<void, std::string> {
        return fail(std::string("no log folder"));
    }});
    // Waits at most 500 times 10 ms, about 5 seconds, since the set-up fails on the loop thread at
    // some point after start returned.
    for (int i = 0; i < 500 && !m_face.stopped; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(m_face.stopped);
    EXPECT_EQ(m_app->finish(), 101);
}

TEST_F(ShellCore, AdmitsWindowAndEventOperationsForMainOnly) {
    start({});
    Inbox main;
    Inbox tray;
    send("tray-menu", R"({"id":1,"window":"minimize"})", tray);
    EXPECT_EQ(tray.next(),
              R"({"id":1,"ok":false,"error":"window.minimize not allowed on window tray-menu"})");
    send("main", R"({"id":2,"window":"isMaximized"})", main);
    EXPECT_EQ(main.next(), R"({"id":2,"ok":true,"result":false})");
    send("main", R"({"id":3,"window":"toggleMaximize"})", main);
    EXPECT_EQ(main.next(), R"({"id":3,"ok":true,"result":null})");
    // Window operations are finished before send returns, so this reads the state that id 3 left
    // behind.
    send("main", R"({"id":4,"window":"isMaximized"})", main);
    EXPECT_EQ(main.next(), R"({"id":4,"ok":true,"result":true})");
    send("main", R"({"id":5,"window":"fly"})", main);
    EXPECT_EQ(main.next(), R"({"id":5,"ok":false,"error":"unknown window operation fly"})");
    // The maximise reached main's pages as a resized event, and no page of the popup.
    EXPECT_EQ(m_face.main.next(),
              R"({"event":"shell:resized","payload":{"width":1920,"height":1080}})");

    // Refused without an answer: the next event main receives is the one with "fav", and the tray
    // inbox stays empty.
    send("tray-menu", R"({"emit":"ctx-app-action","payload":1})", tray);
    send("main", R"({"emit":"ctx-app-action","payload":{"action":"fav"}})", main);
    EXPECT_EQ(m_face.main.next(), R"({"event":"ctx-app-action","payload":{"action":"fav"}})");
    // An event from the program itself goes through the same filter and reaches main alone.
    m_app->emit("fs-changed", R"({"path":"/x"})");
    EXPECT_EQ(m_face.main.next(), R"({"event":"fs-changed","payload":{"path":"/x"}})");
    EXPECT_EQ(m_face.tray.pending(), 0u);
    EXPECT_EQ(m_face.main.pending(), 0u);
    EXPECT_EQ(tray.pending(), 0u);
}

TEST_F(ShellCore, ClosingMainEndsWithZeroAfterTheProgramSawIt) {
    std::promise<std::vector<WindowEvent::Kind>> seen;
    // Filled on the loop thread only and handed over by the promise, so it needs no lock.
    std::vector<WindowEvent::Kind> kinds;
    start({.on_window_event = [&](App&, const WindowEvent& e) {
        if (e.window == "main") {
            kinds.push_back(e.kind);
            if (e.kind == WindowEvent::Kind::Destroyed) {
                seen.set_value(kinds);
            }
        }
    }});
    Inbox main;
    send("main", R"({"id":1,"window":"close"})", main);
    // The answer is sent before the window closes, so the page still gets it.
    EXPECT_EQ(main.next(), R"({"id":1,"ok":true,"result":null})");
    EXPECT_EQ(seen.get_future().get(),
              (std::vector{WindowEvent::Kind::CloseRequested, WindowEvent::Kind::Destroyed}));
    // The test has not called exit; the end of "main" queued exit(0) behind the Destroyed event.
    EXPECT_EQ(m_app->finish(), 0);
    EXPECT_EQ(m_app->window("main"), nullptr);
    // Once exiting, the app refuses new jobs.
    EXPECT_FALSE(m_app->post_to_loop([] {}));
}

TEST_F(ShellCore, ExitWaitsForTheCurrentJobAndDropsTheRest) {
    start({});
    std::atomic<bool> finished{false};
    std::atomic<bool> dropped_ran{false};
    std::promise<void> started;
    ASSERT_TRUE(m_app->post_to_loop([&] {
        // Tells the test that this job is running, so that exit(3) falls into its sleep while the
        // second job is still queued.
        started.set_value();
        std::this_thread::sleep_for(100ms);
        finished = true;
    }));
    // Accepted and yet never run, which shows that true from post_to_loop promises no execution.
    ASSERT_TRUE(m_app->post_to_loop([&] { dropped_ran = true; }));
    started.get_future().wait();
    m_app->exit(3);
    // finish waits out the sleeping job, so both flags are final when they are checked.
    EXPECT_EQ(m_app->finish(), 3);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(dropped_ran);
}

} // namespace
} // namespace corvane::shell
