/*
 * Checks the popup menu's action list, the arithmetic that keeps its bottom edge in place, and the
 * window operations behind resizing, choosing an action and hiding. The pure functions are tested
 * directly; the rest runs against fake windows that record each operation as text and can be told
 * to fail one by name. The log capture is shared by the tests, so the fixture clears it before
 * each of its own. The background update check is the one result that has to be waited for.
 */
#include "app/tray_menu.hpp"

#include "testing/fake_window.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace corvane::tray_menu {
namespace {

using corvane::testing::FakeWindow;
using corvane::testing::logged;
using Ops = std::vector<std::string>;

// Compares the whole JSON text, so the order of the items, the key names and the order of the keys
// are all pinned.
TEST(TrayMenu, ListsTheThreeActionsInOrderOnlyQuitDangerous) {
    EXPECT_EQ(dispatch::detail::to_json(tray_menu_items()),
              R"([{"action":"settings","i18nKey":"tray.settings","danger":false},)"
              R"({"action":"check-updates","i18nKey":"tray.checkUpdates","danger":false},)"
              R"({"action":"quit","i18nKey":"tray.quit","danger":true}])");
}

TEST(TrayMenu, KeepsTheBottomEdgeWhenTheHeightChanges) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
    // One resize: the old height and y are physical pixels, the new height is logical. An empty
    // new_y means that no move is expected.
    struct Case {
        const char* name;
        std::uint32_t old_height;
        std::int32_t old_y;
        double scale;
        double height;
        std::optional<std::int32_t> new_y;
    };
    // The half-pixel rows sit exactly on the limit, which must not move: 200 - 199.5 is 0.5, not
    // more. At scale 1.5 a height of 200.3 is 300.45 pixels, 0.45 away from 300. A height of 200.6
    // gives 500 - 0.6 = 499.4, cut to 499.
    const Case cases[] = {
        {"same height", 200, 500, 1.0, 200, std::nullopt},
        {"half a pixel shorter", 200, 500, 1.0, 199.5, std::nullopt},
        {"half a pixel taller", 200, 500, 1.0, 200.5, std::nullopt},
        {"within half a pixel at scale 1.5", 300, 500, 1.5, 200.3, std::nullopt},
        {"10 taller at scale 1.5 moves 15 up", 300, 500, 1.5, 210, 485},
        {"taller by 0.6 truncates toward zero", 200, 500, 1.0, 200.6, 499},
        {"shorter moves down", 200, 500, 2.0, 80, 540},
        {"far above the screen clamps", 200, -2147483000, 1.0, 1e9, i32_min},
        {"far below the screen clamps", 4000000000u, 2147483000, 1.0, 1, i32_max},
        {"an endless height clamps", 200, 0, 1.0, inf, i32_min},
        {"no number at all does not move", 200, 500, 1.0, std::nan(""), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto moved = moved_position({292, c.old_height}, {40, c.old_y}, c.scale, c.height);
        // An assertion that ends the test, so the dereference of new_y below is reached only when
        // both sides hold a value.
        ASSERT_EQ(moved.has_value(), c.new_y.has_value()) << c.name;
        if (moved) {
            EXPECT_EQ(moved->x, 40) << c.name;
            EXPECT_EQ(moved->y, *c.new_y) << c.name;
        }
    }
}

class TrayMenuWindow : public ::testing::Test {
protected:
    void SetUp() override { corvane::testing::clear_logged(); }

    corvane::testing::WindowedApp app;
    // 300 physical pixels high at scale 1.5, so 200 logical; the bottom edge is at 600 + 300 =
    // 900.
    std::shared_ptr<FakeWindow> popup = app.add(std::make_shared<FakeWindow>(
        "tray-menu", shell::PhysicalSize{438, 300}, shell::PhysicalPosition{900, 600}, 1.5));
    std::shared_ptr<FakeWindow> main = app.add(std::make_shared<FakeWindow>("main"));
    dispatch::CallingWindow caller{"tray-menu"};
};

TEST_F(TrayMenuWindow, ResizesTheCallingWindowAndMovesItUp) {
    ASSERT_TRUE(resize_tray_menu(app, caller, 292, 210).has_value());
    // 210 logical pixels are 315 physical ones, 15 more than before, so y goes from 600 to 585.
    // The size is passed on in logical pixels, the position in physical ones.
    EXPECT_EQ(popup->operations(), (Ops{"set_size 292x210", "set_position 900,585"}));

    // A refused move still answers success: the size was set.
    popup->fail_on("set_position", "cannot move");
    ASSERT_TRUE(resize_tray_menu(app, caller, 292, 200).has_value());
    // The fake has to report its new height of 315 here: 315 - 200 * 1.5 = 15, so a second move is
    // tried, and it is recorded although it fails. Measured from the first height of 300 the
    // difference would be 0 and only three operations would be listed.
    EXPECT_EQ(popup->operations().size(), 4u);
}

TEST_F(TrayMenuWindow, AFailedWindowOperationIsTheAnswerAndChangesNothing) {
    // Listed in the order in which resize_tray_menu calls them.
    for (const char* op : {"outer_size", "outer_position", "scale_factor", "set_size"}) {
        auto w = std::make_shared<FakeWindow>("tray-menu");
        // A fresh window under the popup's label in each round, so that neither the failure nor
        // the operations of the round before carry over.
        app.add(w);
        w->fail_on(op, std::string(op) + " failed");
        auto resized = resize_tray_menu(app, caller, 292, 80);
        ASSERT_FALSE(resized.has_value()) << op;
        EXPECT_EQ(resized.error(), std::string(op) + " failed");
        // The three reads leave no record. A failing set_size is recorded as tried, and no
        // set_position may follow it.
        EXPECT_EQ(w->operations(), std::string(op) == "set_size" ? Ops{"set_size 292x80"} : Ops{})
            << op;
    }
    EXPECT_EQ(resize_tray_menu(app, {"gone"}, 292, 80).error(), "window gone not found");
}

TEST_F(TrayMenuWindow, ActionsHideThePopupFirst) {
    // Minimized beforehand, so that the check after the action proves the window was really
    // restored.
    main->set_minimized(true);
    tray_menu_action(app, caller, "settings");
    EXPECT_EQ(popup->operations(), Ops{"hide"});
    EXPECT_EQ(main->operations(), (Ops{"show", "unminimize", "set_focus"}));
    EXPECT_FALSE(*main->is_minimized());

    tray_menu_action(app, caller, "hide");
    tray_menu_action(app, caller, "paint-it-red");
    EXPECT_EQ(popup->operations(), (Ops{"hide", "hide", "hide"}));
    // Still the three operations from "settings": neither "hide" nor an unknown action touches the
    // main window.
    EXPECT_EQ(main->operations().size(), 3u);
    EXPECT_FALSE(app.exit_code().has_value());
    // An unknown action is logged twice, first as information like the others and then as a
    // warning; "hide" must not cause the warning.
    EXPECT_EQ(logged(),
              (Ops{R"(INFO corvane::tray_menu: tray menu action action="settings")",
                   R"(INFO corvane::tray_menu: tray menu action action="hide")",
                   R"(INFO corvane::tray_menu: tray menu action action="paint-it-red")",
                   R"(WARN corvane::tray_menu: unknown tray menu action action="paint-it-red")"}));
}

TEST_F(TrayMenuWindow, QuitEndsWithCodeZeroEvenWhenHidingFails) {
    popup->fail_on("hide", "gone");
    tray_menu_action(app, caller, "quit");
    EXPECT_EQ(app.exit_code(), 0);
    // Exactly one line: the failed hide is not logged.
    EXPECT_EQ(logged(), Ops{R"(INFO corvane::tray_menu: tray menu action action="quit")"});
}

TEST_F(TrayMenuWindow, CheckUpdatesStartsABackgroundCheck) {
    tray_menu_action(app, caller, "check-updates");
    EXPECT_EQ(popup->operations(), Ops{"hide"});
    // No updater is set up here, so the check ends at once with its logged failure.
    const std::string done = "WARN corvane::updater: update background check failed";
    // The check runs on the runtime, not in this call, so the log is polled up to 200 times, 25 ms
    // apart: about five seconds before the test fails.
    for (int i = 0; i < 200; ++i) {
        const auto lines = logged();
        // Only the start of the line is compared, which leaves the details of the failure open.
        if (std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(done); })) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "the background check never ran";
}

TEST(TrayMenuHide, HidesThePopupWhenThereIsOne) {
    corvane::testing::WindowedApp app;
    auto main = app.add(std::make_shared<FakeWindow>("main"));
    hide(app); // no popup: nothing happens
    EXPECT_TRUE(main->operations().empty());
    auto popup = app.add(std::make_shared<FakeWindow>("tray-menu"));
    hide(app);
    // A second call hides again: the function does not ask whether the window is already hidden.
    hide(app);
    EXPECT_EQ(popup->operations(), (Ops{"hide", "hide"}));
}

} // namespace
} // namespace corvane::tray_menu
