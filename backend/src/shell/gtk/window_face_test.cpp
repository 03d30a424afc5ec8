// The window face end to end: a real GTK window with its WebKit view under an Xvfb display of
// the test's own. Skips when Xvfb is not installed.
#include "shell/gtk/window_face.hpp"

#include "testing/temp_dir.hpp"
#include "testing/test_assets.hpp"
#include "testing/xvfb.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace corvane::shell {
namespace {

using namespace std::chrono_literals;

using corvane::testing::Xvfb;

// Runs as the body of the module /app.js, after its import of post. The synchronous XMLHttpRequest
// blocks the page's thread, so no answer can be received while the loop runs. "ready" is posted
// last and has id 1, and its answer makes receive post "answered". The "navigate" event then tries
// to leave the page and to open a second window, and 300 ms later the page reports where it still
// is.
constexpr std::string_view page_script = R"(
window.__corvaneHost = {
  receive(text) {
    const m = JSON.parse(text);
    if (m.id === 1) post({ id: 2, cmd: "answered", args: { result: m.result } });
    if (m.event === "navigate") {
      location.href = "file:///";
      window.open("https://example.invalid/");
      setTimeout(() => post({ id: 3, cmd: "still_here", args: { href: location.href } }), 300);
    }
  },
};
// Many calls with big answers, then busy, reading nothing, until the program has made every
// answer or has made none for a second.
const made = () => {
  const x = new XMLHttpRequest();
  x.open("GET", "/made", false);
  x.send();
  return Number(x.responseText);
};
for (let i = 0; i < 60; i++) post({ id: 100 + i, cmd: "big" });
let last = made();
let since = Date.now();
while (last < 60 && Date.now() - since < 1000) {
  const now = made();
  if (now !== last) {
    last = now;
    since = Date.now();
  }
}
post({ id: 99, cmd: "report", args: { made: last } });
post({ id: 1, cmd: "ready", args: { href: location.href } });
)";

/// Size of the answer of the page's "big" calls.
constexpr std::size_t big_answer = 256 * 1024;

// An empty variable counts as unset, so the result is never an empty path.
std::filesystem::path artifacts_dir() {
    if (const char* dir = std::getenv("CORVANE_ARTIFACTS"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return corvane::testing::test_home() / "artifacts";
}

// Saves what the display shows; on the GTK thread.
bool save_screen(const std::filesystem::path& file) {
    // The root window covers the whole display, so the picture shows what really reached the
    // screen, not just one widget.
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    // GDK returns null when the pixels cannot be read; otherwise the caller owns the pixbuf and
    // must unref it.
    if (shot == nullptr) {
        return false;
    }
    const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(shot);
    return saved;
}

// run_window_face holds this thread in the GTK loop while the page drives the steps through the
// dispatcher: big calls, report, ready, answered, still_here, and then the close that ends the
// loop. The dispatcher and hooks only record into locals, and nearly all checks come after the
// loop has returned. The dispatcher must run off the GTK thread, because it waits for work done
// there.
TEST(WindowFace, OpensTheMainWindowOnThePageAndCarriesTheBridge) {
    Xvfb xvfb;
    if (!xvfb.start()) {
        GTEST_SKIP() << "Xvfb is not available";
    }
    testing::TestPages pages;
    pages.add("/index.html", "text/html; charset=utf-8",
              "<!doctype html><html><head><title>Corvane</title><script type=\"module\" "
              "crossorigin src=\"/app.js\"></script><link rel=\"modulepreload\" crossorigin "
              "href=\"/shared.js\"></head><body style=\"background:#1f2a44;color:#fff\">"
              "<h1>Corvane</h1></body></html>");
    // Loaded the way the built page loads its chunks: module scripts in CORS mode.
    pages.add("/app.js", "text/javascript; charset=utf-8",
              "import { post } from \"/shared.js\";\n" + std::string(page_script));
    pages.add("/shared.js", "text/javascript; charset=utf-8",
              "export const post = (o) => "
              "window.webkit.messageHandlers.cv.postMessage(JSON.stringify(o));");

    // "/made" tells the page how many of its big answers the program has made so far.
    std::atomic<int> big{0};
    // Lives outside the resolver, so the bytes outlast the call that fills them.
    std::string made_body;
    ShellConfig config;
    config.windows = {WindowConfig{.label = "main", .url = "index.html", .title = "Corvane"}};
    config.assets = [&big, &made_body,
                     files = pages.resolver()](std::string_view path) -> std::optional<Asset> {
        if (path == "/made") {
            made_body = testing::brotli(std::to_string(big.load()));
            return Asset{"text/plain; charset=utf-8", made_body};
        }
        return files(path);
    };
    config.content_security_policy = "default-src 'self'; script-src 'self'";

    // The starting values fail the checks below, so a step that never ran cannot pass unnoticed.
    struct Seen {
        std::string ready_href;
        std::string answered;
        std::string still_href;
        PhysicalSize size;
        PhysicalSize shrunk;
        bool maximized_before = true;
        bool screenshot = false;
        double made_while_busy = -1;
    } seen;
    // A missing or non-string argument gives "?", which matches no expected value.
    const auto text_arg = [](const PageCall& call, std::string_view key) {
        const json::Value* v = call.args ? call.args->find(key) : nullptr;
        return v != nullptr && v->is_string() ? v->as_string() : std::string("?");
    };
    const std::filesystem::path shot = artifacts_dir() / "window-face.png";
    std::filesystem::create_directories(shot.parent_path());

    Hooks hooks;
    hooks.dispatcher = [&](App& app, const PageCall& call) {
        if (call.command == "big") {
            ++big;
            // Answers are JSON text, so the two quotes count: 262142 letters plus 2 make exactly
            // 262144 bytes, the size the bound below is worked out with.
            call.reply(true, "\"" + std::string(big_answer - 2, 'x') + "\"");
        } else if (call.command == "report") {
            const json::Value* v = call.args ? call.args->find("made") : nullptr;
            // -2 means a report without a number and -1 no report at all; both fail the lower
            // limit of 1.
            seen.made_while_busy = v != nullptr && v->is_number() ? v->as_number() : -2;
            call.reply(true, "null");
        } else if (call.command == "ready") {
            seen.ready_href = text_arg(call, "href");
            call.reply(true, "\"hello\"");
        } else if (call.command == "answered") {
            seen.answered = text_arg(call, "result");
            call.reply(true, "null");
            // Sent only once the first answer has made the full round trip, so the event tests a
            // bridge known to work.
            app.emit("navigate", "null");
        } else if (call.command == "still_here") {
            seen.still_href = text_arg(call, "href");
            call.reply(true, "null");
            auto main = app.window("main");
            // A failed query falls back to 0 by 0 here and to true below, values the checks
            // reject.
            seen.size = main->outer_size().value_or(PhysicalSize{});
            seen.maximized_before = main->is_maximized().value_or(true);
            std::promise<bool> saved;
            // GTK may only be used on its own thread, so the capture is queued there. Idle
            // priority lets pending redraws go first. The pair holds pointers to this frame's
            // promise and the path, which stay valid because get() below waits for the capture.
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) -> gboolean {
                    auto* args =
                        static_cast<std::pair<std::promise<bool>*, const std::filesystem::path*>*>(
                            data);
                    args->first->set_value(save_screen(*args->second));
                    // Runs once; removing the source also calls the destroy function that frees
                    // the pair.
                    return G_SOURCE_REMOVE;
                },
                new std::pair<std::promise<bool>*, const std::filesystem::path*>(&saved, &shot),
                [](gpointer data) {
                    delete static_cast<
                        std::pair<std::promise<bool>*, const std::filesystem::path*>*>(data);
                });
            seen.screenshot = saved.get_future().get();
            // Deliberately below the smallest size the window accepts: the checks expect 640 by
            // 420 instead.
            EXPECT_TRUE(main->set_size(LogicalSize{100, 100}).has_value());
            // The resize takes effect asynchronously, so the size is read only after a pause.
            std::this_thread::sleep_for(300ms);
            seen.shrunk = main->outer_size().value_or(PhysicalSize{});
            // Closing the main window ends the program with code 0.
            EXPECT_TRUE(main->close().has_value());
        } else {
            return false;
        }
        return true;
    };
    std::vector<WindowEvent::Kind> main_events;
    hooks.on_window_event = [&](App&, const WindowEvent& e) {
        if (e.window == "main") {
            main_events.push_back(e.kind);
        }
    };
    // Without the automation opt-in, WebKit must not open an inspector of the page on a port.
    ::unsetenv("CORVANE_AUTOMATION");
    ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:1", 1);
    ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:1", 1);
    ShellApp app(config, std::move(hooks));
    app.register_objects();
    // A page that never reports must fail the test, not hang it.
    std::atomic<bool> done{false};
    // Gives the page 600 waits of 50 ms, about 30 seconds, and then ends the program with code 1,
    // which the check for 0 reports.
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        if (!done) {
            app.exit(1);
        }
    });
    const auto code = run_window_face(app);
    // Must come before the join, or the join would wait out the watchdog's full time.
    done = true;
    watchdog.join();

    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << "the page did not report in time";
    // A page that takes no answers gets no more made than the bridge's bound allows.
    const FlowLimits flow;
    // Answers held at the loop, plus the whole answers that fit in the unsent bytes, plus one for
    // the rounded-down division. With 1 MiB unsent, for example, the middle term would be 4.
    const std::size_t bound = flow.at_loop + flow.unsent_bytes / big_answer + 1;
    EXPECT_GE(seen.made_while_busy, 1);
    EXPECT_LE(seen.made_while_busy, static_cast<double>(bound));
    // All 60 are made in the end: the bound delays answers but loses none.
    EXPECT_EQ(big.load(), 60);
    EXPECT_EQ(seen.ready_href, "cv-app://app/index.html");
    EXPECT_EQ(seen.answered, "hello");
    EXPECT_EQ(seen.still_href, "cv-app://app/index.html"); // navigation away was refused
    // The config names no size, so this is the default one.
    EXPECT_EQ(seen.size.width, 960u);
    EXPECT_EQ(seen.size.height, 640u);
    EXPECT_FALSE(seen.maximized_before);
    EXPECT_EQ(seen.shrunk.width, 640u);
    EXPECT_EQ(seen.shrunk.height, 420u);
    EXPECT_TRUE(seen.screenshot);
    // Both variables were set above, so the face must have removed them.
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
    // Stops the test before size() - 2 could wrap around. Only the last two events are fixed;
    // others may come earlier.
    ASSERT_GE(main_events.size(), 2u);
    EXPECT_EQ(main_events[main_events.size() - 2], WindowEvent::Kind::CloseRequested);
    EXPECT_EQ(main_events.back(), WindowEvent::Kind::Destroyed);
    std::printf("window screenshot: %s\n", shot.c_str());
}

} // namespace
} // namespace corvane::shell
