/*
 * Checks the context menu at two levels: first the rows that build_menu lays out, then the whole
 * command, run against a fake window and a fake desktop menu. A command test sends a path, picks
 * an identifier with choose(), and then reads what the desktop was asked, what it started, which
 * events went to the pages and what was logged. The tests rely on the posted job having run by the
 * time the command returns, so the menu is there to choose from on the next line. The log capture
 * is shared by the apps within a test, so its lines come in the order of the calls.
 */
#include "fs/shell_context.hpp"

#include "core/json/write.hpp"
#include "platform/fake/fake_shell_menu.hpp"
#include "testing/fake_window.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvane::shell_context {
namespace {

using corvane::testing::logged;
using shell::MenuItem;

// Order matters: a row's identifier is its index plus 1, so Pad is 1, Notes is 2, and 3 is the
// first identifier past the end.
const std::vector<platform::ShellEntry> desktop_entries = {
    {"Open with Pad", "pad.desktop"},
    {"Open with Notes", "notes.desktop"},
};
// These take 0x7000 to 0x7002 in this order, which leaves 0x7003 as the first unused one.
const std::vector<AppAction> three_actions = {
    {"copyPath", "Copy path"}, {"addFav", "Add to favourites"}, {"openWith:code", "Open in Code"}};

TEST(ShellContextMenu, PutsTheProgramsSubmenuOnTopAndTheSeparatorAtTheEnd) {
    struct Case {
        const char* name;
        std::vector<platform::ShellEntry> entries;
        std::vector<AppAction> actions;
        std::vector<MenuItem> menu;
    };
    // The same label is passed in every case, so the first and last show that a label without
    // actions makes no submenu.
    const std::vector<Case> cases = {
        {"desktop entries only: no submenu, no separator",
         desktop_entries,
         {},
         {MenuItem::entry(1, "Open with Pad"), MenuItem::entry(2, "Open with Notes")}},
        {"three actions",
         desktop_entries,
         three_actions,
         {MenuItem::submenu("Corvane", {MenuItem::entry(0x7000, "Copy path"),
                                        MenuItem::entry(0x7001, "Add to favourites"),
                                        MenuItem::entry(0x7002, "Open in Code")}),
          MenuItem::entry(1, "Open with Pad"), MenuItem::entry(2, "Open with Notes"),
          MenuItem::separator()}},
        {"no program opens it",
         {},
         {three_actions[0]},
         {MenuItem::submenu("Corvane", {MenuItem::entry(0x7000, "Copy path")}),
          MenuItem::separator()}},
        {"nothing at all", {}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_menu(c.entries, "Corvane", c.actions), c.menu) << c.name;
    }

    // Desktop entries stop where the program's identifiers begin.
    std::vector<platform::ShellEntry> many(0x7005, {"Open with X", "x.desktop"});
    // There is room for 0x6FFF - 1 + 1 = 0x6FFF entries, so the last six of the 0x7005 are
    // dropped. Without the limit, the entry at index 0x6FFF would get 0x7000, and choosing it
    // would be taken for a program action.
    const auto menu = build_menu(many, "Corvane", {});
    ASSERT_EQ(menu.size(), 0x6FFFu);
    EXPECT_EQ(menu.back().id, 0x6FFFu);
}

// A main window that shows menus, and a desktop with two entries.
class ShellContextCmd : public ::testing::Test {
protected:
    // The members below are already built when this runs. Without allow_popup_menus() the command
    // would answer "unsupported", and lines left in the log by an earlier test would break the
    // exact comparisons.
    void SetUp() override {
        main->allow_popup_menus();
        app.manage<platform::ShellMenu>(desktop);
        corvane::testing::clear_logged();
    }

    // Must stay declared before `main`, whose initialiser calls app.add().
    corvane::testing::WindowedApp app;
    std::shared_ptr<corvane::testing::FakeWindow> main =
        app.add(std::make_shared<corvane::testing::FakeWindow>("main"));
    // Shared with the app through manage(), so the calls the command makes can be read back here.
    std::shared_ptr<platform::FakeShellMenu> desktop =
        std::make_shared<platform::FakeShellMenu>(desktop_entries);
};

TEST_F(ShellContextCmd, AChosenActionGoesToThePagesWithThePathAsSent) {
    // The blanks are deliberate: trimming serves only the checks, while the desktop and the page
    // both get the path as it was sent.
    const std::string path = " /data/a.txt ";
    ASSERT_TRUE(shell_context_cmd(app, path, "Corvane", three_actions, 3, false).has_value());
    EXPECT_EQ(desktop->asked(), (std::vector<std::pair<std::string, platform::MenuTarget>>{
                                    {path, platform::MenuTarget::item}}));
    EXPECT_EQ(main->shown_menu().front().label, "Corvane");

    // 0x7001 - 0x7000 = 1, the second action, "addFav".
    ASSERT_TRUE(main->choose(0x7001));
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].event, "ctx-app-action");
    EXPECT_EQ(app.events()[0].payload, R"({"action":"addFav","paneId":3,"path":" /data/a.txt "})");
    EXPECT_TRUE(desktop->invoked().empty());
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(ShellContextCmd, AChosenDesktopEntryOpensThePathWithItsProgram) {
    ASSERT_TRUE(shell_context_cmd(app, "/data", "Corvane", {}, 0, true).has_value());
    EXPECT_EQ(desktop->asked().at(0).second, platform::MenuTarget::background);
    // Identifier 2 is index 2 - 1 = 1, hence desktop_entries[1] below. The background flag changes
    // only the target the desktop is asked with.
    ASSERT_TRUE(main->choose(2));
    EXPECT_EQ(desktop->invoked(),
              (std::vector<platform::FakeShellMenu::Invoked>{{desktop_entries[1], "/data"}}));
    EXPECT_EQ(logged(),
              std::vector<std::string>{
                  R"(INFO corvane::shell_context: shell command invoked path="/data" cmd=2)"});
    EXPECT_TRUE(app.events().empty());
}

// A listing shows a name that is no UTF-8 with U+FFFD: the desktop opens the entry's own bytes,
// the page gets the path it sent.
TEST_F(ShellContextCmd, ANameShownWithAReplacementCharacterOpensTheEntryItStandsFor) {
    corvane::testing::TempDir dir;
    // The byte FE never occurs in valid UTF-8, so this name can't be shown as it is.
    dir.write("a\xFE.txt", "a");
    const std::string shown = dir.path().string() + "/a\uFFFD.txt";
    const std::string raw = (dir / "a\xFE.txt").string();
    // One choice for each branch of carry_out: 2 starts a program with the raw path, 0x7000 sends
    // an event with the shown one. The desktop is asked for its entries in both rounds but invoked
    // only in the first.
    for (const std::uint32_t id : {2u, 0x7000u}) {
        ASSERT_TRUE(shell_context_cmd(app, shown, "Corvane", three_actions, 3, false));
        ASSERT_TRUE(main->choose(id)) << id;
    }
    EXPECT_EQ(desktop->asked(),
              (std::vector<std::pair<std::string, platform::MenuTarget>>{
                  {raw, platform::MenuTarget::item}, {raw, platform::MenuTarget::item}}));
    EXPECT_EQ(desktop->invoked(),
              (std::vector<platform::FakeShellMenu::Invoked>{{desktop_entries[1], raw}}));
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].payload,
              R"({"action":"copyPath","paneId":3,"path":)" + json::write_text(shown) + "}");
}

TEST_F(ShellContextCmd, ClosingWithoutAChoiceOrWithAnUnknownIdDoesNothing) {
    // 0 is a menu closed without a choice. The others fall just past the two entries (index 2),
    // just past the three actions (index 3) and far beyond them (index 0x1000). carry_out counts
    // them all as success, so nothing is logged either.
    for (const std::uint32_t id : {0u, 3u, 0x7003u, 0x8000u}) {
        ASSERT_TRUE(shell_context_cmd(app, "/data/a.txt", "Corvane", three_actions, 1, false));
        ASSERT_TRUE(main->choose(id)) << id;
    }
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(desktop->invoked().empty());
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(ShellContextCmd, RefusesABlankPathAWindowWithoutMenusAndAnEndingLoopAtOnce) {
    // U+3000 is the ideographic space, so trimming has to know Unicode blanks and not just ASCII
    // ones.
    EXPECT_EQ(shell_context_cmd(app, " \t\u3000", "Corvane", {}, 0, false).error(),
              (CmdError{"invalidPath", "empty path"}));

    // This window never calls allow_popup_menus(), which is what makes the command refuse.
    corvane::testing::WindowedApp loopback;
    loopback.add(std::make_shared<corvane::testing::FakeWindow>("main"));
    EXPECT_EQ(shell_context_cmd(loopback, "/data", "Corvane", {}, 0, false).error().code,
              "unsupported");

    // A loop that takes no more work (the program is ending).
    struct Ending : corvane::testing::WindowedApp {
        bool post_to_loop(std::function<void()>) override { return false; }
    } ending;
    ending.add(std::make_shared<corvane::testing::FakeWindow>("main"))->allow_popup_menus();
    EXPECT_EQ(shell_context_cmd(ending, "/data", "Corvane", {}, 0, false).error(),
              (CmdError{"io", "the event loop takes no more work"}));
    // The blank path is refused before the desktop is asked, and the other two apps don't have
    // this fake registered.
    EXPECT_TRUE(desktop->asked().empty());
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(ShellContextCmd, FailuresAfterTheAnswerAreLoggedOnly) {
    // A missing path, through the desktop's own menu.
    corvane::testing::WindowedApp real;
    // No ShellMenu is registered here, so shell_menu_of falls back to the system's own.
    real.add(std::make_shared<corvane::testing::FakeWindow>("main"))->allow_popup_menus();
    corvane::testing::TempDir dir;
    const std::string gone = (dir / "gone.txt").string();
    EXPECT_TRUE(shell_context_cmd(real, gone, "Corvane", three_actions, 0, false).has_value());

    // No main window; a menu that cannot be shown; a program that does not start.
    corvane::testing::FakeApp headless;
    // With no main window the check for native menus is skipped. The failure comes from
    // pending_menu, travels inside the posted job and is logged there, so the command still
    // succeeds.
    EXPECT_TRUE(shell_context_cmd(headless, "/data", "Corvane", {}, 0, true).has_value());
    main->fail_on("popup_menu", "no pointer");
    EXPECT_TRUE(shell_context_cmd(app, "/data", "Corvane", {}, 0, false).has_value());
    corvane::testing::WindowedApp failing;
    auto shown = std::make_shared<corvane::testing::FakeWindow>("main");
    shown->allow_popup_menus();
    failing.add(shown);
    auto broken = std::make_shared<platform::FakeShellMenu>(desktop_entries);
    failing.manage<platform::ShellMenu>(broken);
    ASSERT_TRUE(shell_context_cmd(failing, "/data", "Corvane", {}, 0, false).has_value());
    // Set only once the menu is shown, so that the failure meets the start of the program and gets
    // the "launch: " prefix.
    broken->fail_with("exec failed");
    ASSERT_TRUE(shown->choose(1));

    const auto lines = logged();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("WARN corvane::shell_context: shell context menu failed "
                                     "err=path: "))
        << lines[0];
    // Start and end are compared separately because the text between them comes from the system's
    // menu.
    EXPECT_TRUE(lines[0].ends_with("path=\"" + gone + "\" background=false")) << lines[0];
    EXPECT_EQ(lines[1], R"(WARN corvane::shell_context: shell context menu failed )"
                        R"(err=main window not found path="/data" background=true)");
    EXPECT_EQ(lines[2], R"(WARN corvane::shell_context: shell context menu failed )"
                        R"(err=popup menu: no pointer path="/data" background=false)");
    EXPECT_EQ(lines[3], R"(WARN corvane::shell_context: shell context menu failed )"
                        R"(err=launch: exec failed path="/data" background=false)");
}

} // namespace
} // namespace corvane::shell_context
