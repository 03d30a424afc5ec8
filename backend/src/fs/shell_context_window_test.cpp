// The context menu in the real window face: a GTK window with its page under an Xvfb display
// of the test's own. The program's entry is chosen through GTK and its event reaches the page.
// Skips when no display can be started.
#include "fs/shell_context.hpp"

#include "core/json/write.hpp"
#include "shell/core.hpp"
#include "shell/gtk/window_face.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_assets.hpp"
#include "testing/xvfb.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <thread>

namespace corvane::shell_context {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view page_script = R"(
const post = (o) => window.webkit.messageHandlers.cv.postMessage(JSON.stringify(o));
window.__corvaneHost = {
  receive(text) {
    const m = JSON.parse(text);
    if (m.event === "ctx-app-action") post({ id: 2, cmd: "got", args: { payload: m.payload } });
  },
};
post({ id: 1, cmd: "ready", args: {} });
)";

struct Seen {
    std::vector<std::string> rows; // labels of the top menu, "-" for a separator
    std::string payload;
    std::string answer;
};

// The shown popup menu, if one is up.
GtkMenuShell* shown_menu() {
    GList* windows = gtk_window_list_toplevels();
    GtkMenuShell* found = nullptr;
    for (GList* it = windows; it != nullptr && found == nullptr; it = it->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) {
            found = GTK_MENU_SHELL(child);
        }
    }
    g_list_free(windows);
    return found;
}

std::vector<GtkWidget*> rows_of(GtkMenuShell* shell) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* it = children; it != nullptr; it = it->next) {
        out.push_back(GTK_WIDGET(it->data));
    }
    g_list_free(children);
    return out;
}

// Waits on the GTK thread for the menu, notes its rows and clicks the second action, the way a
// click does: the menu is deactivated, then the item activated.
gboolean choose_second_action(gpointer seen_ptr) {
    auto* seen = static_cast<Seen*>(seen_ptr);
    GtkMenuShell* menu = shown_menu();
    if (menu == nullptr) {
        return G_SOURCE_CONTINUE;
    }
    const auto rows = rows_of(menu);
    for (GtkWidget* row : rows) {
        seen->rows.emplace_back(
            GTK_IS_SEPARATOR_MENU_ITEM(row) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(row)));
    }
    GtkWidget* own = gtk_menu_item_get_submenu(GTK_MENU_ITEM(rows.front()));
    if (own != nullptr) {
        const auto actions = rows_of(GTK_MENU_SHELL(own));
        if (actions.size() == 3) {
            gtk_menu_shell_activate_item(menu, actions[1], TRUE);
        }
    }
    return G_SOURCE_REMOVE;
}

TEST(ShellContextWindow, TheProgramsEntryChosenInTheRealMenuReachesThePage) {
    corvane::testing::Xvfb xvfb;
    if (!xvfb.start()) {
        GTEST_SKIP() << "no X display could be started (is Xvfb installed?)";
    }
    corvane::testing::TempDir dir;
    dir.write("notes.txt", "hello\n");
    const std::string path = (dir / "notes.txt").string();

    shell::testing::TestPages pages;
    pages.add("/index.html", "text/html; charset=utf-8",
              "<!doctype html><html><head><script type=\"module\" src=\"/app.js\"></script>"
              "</head><body><h1>Corvane</h1></body></html>");
    pages.add("/app.js", "text/javascript; charset=utf-8", page_script);
    shell::ShellConfig config;
    config.windows = {
        shell::WindowConfig{.label = "main", .url = "index.html", .title = "Corvane"}};
    config.assets = pages.resolver();

    Seen seen;
    shell::Hooks hooks;
    hooks.dispatcher = [&](shell::App& app, const shell::PageCall& call) {
        if (call.command == "ready") {
            const std::vector<AppAction> actions = {
                {"a", "First"}, {"b", "Second"}, {"c", "Third"}};
            auto queued = shell_context_cmd(app, path, "Corvane", actions, 7, false);
            seen.answer = queued ? "null" : queued.error().code;
            call.reply(true, "null");
            g_timeout_add(50, choose_second_action, &seen);
        } else if (call.command == "got") {
            const json::Value* payload = call.args ? call.args->find("payload") : nullptr;
            seen.payload = payload != nullptr ? json::to_string(*payload) : "?";
            call.reply(true, "null");
            (void)app.window("main")->close();
        } else {
            return false;
        }
        return true;
    };
    shell::ShellApp app(config, std::move(hooks));
    app.register_objects();
    // A menu that never shows must fail the test, not hang it.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        if (!done) {
            app.exit(1);
        }
    });
    const auto code = shell::run_window_face(app);
    done = true;
    watchdog.join();

    ASSERT_TRUE(code.has_value()) << "GTK could not open the display";
    EXPECT_EQ(*code, 0) << "the event did not reach the page in time";
    EXPECT_EQ(seen.answer, "null");
    ASSERT_GE(seen.rows.size(), 2u);
    EXPECT_EQ(seen.rows.front(), "Corvane");
    EXPECT_EQ(seen.rows.back(), "-");
    EXPECT_EQ(seen.payload, R"({"action":"b","paneId":7,"path":")" + path + R"("})");
}

} // namespace
} // namespace corvane::shell_context
