/*
 * Pins down how a shortcut override is checked, stored, refused and listed. The Combo tables feed
 * raw text straight to `validate_combo`, with no store behind it; the ShortcutOverrides tests send
 * commands through `app` and compare the returned state, the saved file's text, the activity log
 * and the warnings. Where a test needs a state the commands themselves refuse to build, such as an
 * override for an unknown action, it seeds one first.
 */
#include "state/shortcuts.hpp"

#include "testing/collections_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::state {
namespace {

using fixture::CollectionTest;
using fixture::Entry;

TEST(Combo, NormalFormPutsModifiersInOrderAndKeepsTheKey) {
    struct Case {
        std::string combo;
        std::string normal;
    };
    // Parts are split at "+", trimmed, and empty ones dropped, so "++Ctrl++Up+" leaves Ctrl and
    // Up, and the last part is the key. Only the modifiers are rearranged, into the order Ctrl,
    // Alt, Shift, Meta; the key keeps its letter case and even its leading zero, as F05 shows.
    for (const Case& c : std::vector<Case>{
             {"Shift + Ctrl + K", "Ctrl+Shift+K"},
             {"Meta+Shift+Alt+Ctrl+Delete", "Ctrl+Alt+Shift+Meta+Delete"},
             {"Ctrl+K", "Ctrl+K"},
             {"Alt+7", "Alt+7"},
             {"Meta+z", "Meta+z"},
             {"F2", "F2"},
             {"F24", "F24"},
             {"F05", "F05"},
             {"Shift+F10", "Shift+F10"},
             {"Delete", "Delete"},
             {" PageDown ", "PageDown"},
             {"++Ctrl++Up+", "Ctrl+Up"},
         }) {
        auto r = validate_combo(c.combo);
        ASSERT_TRUE(r.has_value()) << c.combo << ": " << r.error().message;
        EXPECT_EQ(*r, c.normal);
    }
}

TEST(Combo, RefusalsNameTheFirstOffendingPart) {
    struct Case {
        std::string combo;
        std::string message;
    };
    // The last part is read as the key and those before it as modifiers, so a lone Ctrl is a bad
    // key while the F of "F+5" is a bad modifier. A letter or digit needs a modifier in front: K
    // is refused here, yet Ctrl+K passes above. A repeated modifier is refused with the same
    // message as an unknown one.
    for (const Case& c : std::vector<Case>{
             {"", "empty combo"},
             {"+", "empty combo"},
             {"  ", "empty combo"},
             {"shift + ctrl + k", "bad modifier: shift"},
             {"Ctrl+Ctrl+K", "bad modifier: Ctrl"},
             {"Ctrl+Win+K", "bad modifier: Win"},
             {"F+5", "bad modifier: F"}, // "+" splits before the key is read
             {"Ctrl", "bad key: Ctrl"},
             {"Ctrl+", "bad key: Ctrl"},
             {"K", "bad key: K"},
             {"7", "bad key: 7"},
             {"Ctrl+/", "bad key: /"},
             {"Ctrl+Space", "bad key: Space"},
             {"Ctrl+KK", "bad key: KK"},
             {"F0", "bad key: F0"},
             {"F25", "bad key: F25"},
             {"F256", "bad key: F256"},
             {"f5", "bad key: f5"},
             {"F", "bad key: F"},
             {"delete", "bad key: delete"},
             {"Ctrl+é", "bad key: é"},
         }) {
        auto r = validate_combo(c.combo);
        ASSERT_FALSE(r.has_value()) << c.combo;
        EXPECT_EQ(r.error(), (ShelfError{c.message, "invalidEntry"})) << c.combo;
    }
}

class ShortcutOverrides : public CollectionTest {};

TEST_F(ShortcutOverrides, SetStoresTheNormalFormAndNullRemovesIt) {
    auto s = shortcuts::shortcuts_set_cmd(app, "copy", "shift+F2");
    ASSERT_FALSE(s.has_value()); // modifiers are case-sensitive
    s = shortcuts::shortcuts_set_cmd(app, "copy", "Shift + F2");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->shortcuts, (Shortcuts{{"copy", "Shift+F2"}}));
    s = shortcuts::shortcuts_set_cmd(app, "copy", std::nullopt);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->shortcuts.empty());
    s = shortcuts::shortcuts_set_cmd(app, "paste", std::nullopt); // no override: still saved
    ASSERT_TRUE(s.has_value());
    // Four calls, three entries: the refused one leaves no trace, and a removal is logged as "set"
    // just like a change.
    EXPECT_EQ(log(), (std::vector<Entry>{{"shortcut", "set", "copy"},
                                         {"shortcut", "set", "copy"},
                                         {"shortcut", "set", "paste"}}));
}

TEST_F(ShortcutOverrides, AnotherActionsOverrideConflicts) {
    AppState hand;
    hand.shortcuts = {{"copy", "F2"}, {"legacy", "F3"}};
    seed(hand);
    // Taken after seeding, so the later comparison shows that neither refusal rewrote the file.
    const std::string before = file();

    auto taken = shortcuts::shortcuts_set_cmd(app, "rename", "F2");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().code, "duplicate");
    EXPECT_EQ(taken.error().message, "combo F2 already bound to copy");
    // A key of no action (a hand-edited file) still holds its combo.
    auto legacy = shortcuts::shortcuts_set_cmd(app, "cut", "F3");
    ASSERT_FALSE(legacy.has_value());
    EXPECT_EQ(legacy.error().message, "combo F3 already bound to legacy");
    EXPECT_EQ(file(), before);

    EXPECT_TRUE(shortcuts::shortcuts_set_cmd(app, "copy", "F2").has_value()); // its own
    // Combos are compared with case, so Ctrl+a for cut leaves Ctrl+A free for paste.
    auto cased = shortcuts::shortcuts_set_cmd(app, "cut", "Ctrl+a");
    ASSERT_TRUE(cased.has_value());
    EXPECT_TRUE(shortcuts::shortcuts_set_cmd(app, "paste", "Ctrl+A").has_value());
    // The last warning is still the one for legacy, since the three calls after it succeed and
    // warn of nothing.
    EXPECT_EQ(logged().back(), "WARN corvane::shortcuts: shortcut command error "
                               "code=\"duplicate\" combo F3 already bound to legacy");
}

TEST_F(ShortcutOverrides, TheCombinationIsJudgedBeforeTheAction) {
    auto both = shortcuts::shortcuts_set_cmd(app, "Rename", "K");
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message, "bad key: K");
    // With a good combo the action is reached, and its name is matched with case: Rename is not
    // rename.
    auto action = shortcuts::shortcuts_set_cmd(app, "Rename", "F2");
    ASSERT_FALSE(action.has_value());
    EXPECT_EQ(action.error().code, "invalidEntry");
    EXPECT_EQ(action.error().message,
              "unknown shortcut action: Rename (one of [\"rename\", \"refresh\", \"goUp\", "
              "\"copy\", \"cut\", \"paste\", \"selectAll\"])");
    EXPECT_EQ(file(), "");
}

TEST_F(ShortcutOverrides, ListShowsTheSevenActionsInOrder) {
    using shortcuts::ShortcutEntry;
    const auto fresh = shortcuts::shortcuts_list_cmd(app);
    ASSERT_EQ(fresh.size(), 7u);
    // Compared by index, so the list must follow the order of `shortcut_actions`, with no gaps for
    // actions that have no override.
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(fresh[i], (ShortcutEntry{std::string(shortcut_actions[i]), std::nullopt}));
    }
    AppState hand;
    hand.shortcuts = {{"goUp", "Backspace"}, {"legacy", "F3"}};
    seed(hand);
    const auto listed = shortcuts::shortcuts_list_cmd(app);
    EXPECT_EQ(listed[2], (ShortcutEntry{"goUp", "Backspace"}));
    // An action without an override is written with an explicit null rather than left out.
    EXPECT_EQ(json::write_text(std::vector<ShortcutEntry>(listed.begin(), listed.begin() + 3)),
              R"([{"action":"rename","overrideCombo":null},)"
              R"({"action":"refresh","overrideCombo":null},)"
              R"({"action":"goUp","overrideCombo":"Backspace"}])");
}

} // namespace
} // namespace corvane::state
