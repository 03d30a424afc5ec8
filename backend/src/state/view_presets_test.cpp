/*
 * Tests the preset commands from argument decoding through to the stored state. The fixture lets a
 * test seed a state, call a command, and then compare the returned state, the change log, the
 * state file and the logged warnings. Seeded states hold ids that the add command would not
 * produce, such as repeated or upper-case ones, to pin down how matching and numbering treat them.
 */
#include "state/view_presets.hpp"

#include "testing/collections_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::state {
namespace {

using fixture::CollectionTest;
using fixture::Entry;
using fixture::read_arg;
using view_presets::ViewPresetIn;

TEST(ViewPresetArgument, AbsentKeysTakeDefaultsAndNullIsRefused) {
    EXPECT_EQ(read_arg<ViewPresetIn>("{}"), ViewPresetIn{});
    // A repeated key takes its last value, so "columns" beats "icons", and the unknown key "other"
    // is ignored.
    EXPECT_EQ(read_arg<ViewPresetIn>(R"({"viewMode":"icons","other":1,"viewMode":"columns"})"),
              (ViewPresetIn{"columns", "name", "asc", "none", default_columns()}));
    // An array fills the fields in declaration order, and the missing tail keeps its defaults.
    EXPECT_EQ(read_arg<ViewPresetIn>(R"(["icons","size"])"),
              (ViewPresetIn{"icons", "size", "asc", "none", default_columns()}));
    struct Case {
        std::string json;
        std::string error;
    };
    // The six-element array has one more than the record's five fields. It fails on length, and
    // its made-up words are not what is reported.
    for (const Case& c : std::vector<Case>{
             {R"({"columns":null})", "invalid type: null, expected a sequence"},
             {R"({"viewMode":null})", "invalid type: null, expected a string"},
             {R"(["a","b","c","d",[],6])", "invalid length 6, expected fewer elements in array"},
             {R"("icons")", "invalid type: string \"icons\", expected struct ViewPresetIn"},
         }) {
        auto r = read_arg<ViewPresetIn>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.error);
    }
}

class ViewPresets : public CollectionTest {
protected:
    // Goes through the command rather than the store, so errors arrive as CmdError and are logged.
    Result<AppState, CmdError> add(const std::string& name, ViewPresetIn in = {}) {
        return view_presets::preset_add_cmd(app, name, std::move(in));
    }
};

TEST_F(ViewPresets, IdsFollowTheLargestPresetNumberOnly) {
    auto first = add("  Work  ", {"icons"});
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->view_presets.size(), 1u);
    EXPECT_EQ(first->view_presets[0],
              (ViewPreset{"vp-1", "Work", "icons", "name", "asc", "none", default_columns()}));

    AppState hand;
    // Only vp-1 and vp-3 count towards the next number: "VP-9" has the wrong case, "vp-x7" has no
    // plain number, and sg-40 belongs to another list. The largest is 3, so the next id is vp-4.
    hand.view_presets = {{"vp-1", "a"}, {"vp-3", "b"}, {"VP-9", "c"}, {"vp-x7", "d"}};
    hand.side_groups = {{"sg-40", "g", {}}};
    seed(hand);
    auto next = add("e");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->view_presets.back().id, "vp-4");
    ASSERT_TRUE(view_presets::preset_remove_cmd(app, "vp-4").has_value());
    EXPECT_EQ(add("f")->view_presets.back().id, "vp-4");
    // An add logs the list length after the append: 1 in the empty store, then 4 seeded presets
    // plus 1, twice.
    EXPECT_EQ(log(), (std::vector<Entry>{{"preset", "add", "1"},
                                         {"preset", "add", "5"},
                                         {"preset", "remove", "vp-4"},
                                         {"preset", "add", "5"}}));
}

TEST_F(ViewPresets, NamesAreUniqueIgnoringAsciiCaseOnAdd) {
    ASSERT_TRUE(add("  Work  ").has_value());
    ASSERT_TRUE(add("Äpfel").has_value());
    // Ä and ä lie outside ASCII, so they count as different letters.
    EXPECT_TRUE(add("äpfel").has_value());
    // Compared again after the refused adds, to show that a duplicate leaves the stored state
    // untouched.
    const std::string before = file();
    for (const auto& [taken, trimmed] : std::vector<std::pair<std::string, std::string>>{
             {"WORK", "WORK"}, {" work ", "work"}, {"wOrK", "wOrK"}}) {
        auto r = add(taken);
        ASSERT_FALSE(r.has_value()) << taken;
        EXPECT_EQ(r.error().code, "duplicate");
        EXPECT_EQ(r.error().message, "preset name exists: " + trimmed);
    }
    EXPECT_EQ(file(), before);
    // The last name tried was "wOrK", and the message shows that spelling, not the stored "Work".
    EXPECT_EQ(logged().back(), "WARN corvane::view_presets: view preset command error "
                               "code=\"duplicate\" preset name exists: wOrK");
}

TEST_F(ViewPresets, SettingsAreCheckedInOrderBeforeLoading) {
    struct Case {
        std::string name;
        ViewPresetIn in;
        std::string message;
    };
    // Several rows also carry a later bad value, or get one field further than the row before,
    // which fixes the order of the checks. "Kind" fails because the words are case-sensitive, and
    // the final {} is an explicitly empty column list, not the default one.
    for (const Case& c : std::vector<Case>{
             {"", {}, "group name required (≤40 chars)"},
             {std::string(41, 'n'), {}, "group name required (≤40 chars)"},
             {"p", {"list", "bogus"}, "view mode must be details|icons|columns, got: list"},
             {"p", {"icons", "bogus"}, "sort key must be name|size|mtime|type, got: bogus"},
             {"p", {"icons", "size", "up"}, "sort dir must be asc|desc, got: up"},
             {"p",
              {"icons", "size", "desc", "Kind"},
              R"(group by must be one of ["none", "kind", "date", "ext"])"},
             {"p", {"icons", "size", "desc", "kind", {}}, "columns must not be empty"},
         }) {
        auto r = add(c.name, c.in);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().code, "invalidEntry");
        EXPECT_EQ(r.error().message, c.message);
    }
    // Forty characters is the longest name allowed. The single log entry that follows shows the
    // failed adds recorded nothing.
    EXPECT_TRUE(add(std::string(40, 'n')).has_value());
    EXPECT_EQ(log().size(), 1u);
}

TEST_F(ViewPresets, RenameAndRemoveMatchIdsExactly) {
    AppState hand;
    // The repeated vp-1 tells the two commands apart: rename changes only the first match, while
    // remove takes both.
    hand.view_presets = {{"vp-1", "a"}, {"VP-1", "b"}, {"vp-1", "c"}, {"vp-2", "d"}};
    seed(hand);
    auto renamed = view_presets::preset_rename_cmd(app, "vp-1", " d ");
    ASSERT_TRUE(renamed.has_value()); // another preset's name is allowed here
    EXPECT_EQ(renamed->view_presets[0].name, "d");
    EXPECT_EQ(renamed->view_presets[1].name, "b");
    EXPECT_EQ(renamed->view_presets[2].name, "c");

    auto missing = view_presets::preset_rename_cmd(app, "vp-9", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "notFound");
    EXPECT_EQ(missing.error().message, "preset not found: vp-9");
    // The id is unknown too, yet the error is about the name, because that is checked first.
    auto blank = view_presets::preset_rename_cmd(app, "vp-9", "  ");
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().code, "invalidEntry");

    auto removed = view_presets::preset_remove_cmd(app, "vp-1");
    ASSERT_TRUE(removed.has_value());
    // Both vp-1 entries are gone; VP-1 and vp-2 remain.
    ASSERT_EQ(removed->view_presets.size(), 2u);
    EXPECT_EQ(removed->view_presets[0].id, "VP-1");
    // Removing an unknown id succeeds and is logged, unlike the failed renames, which are missing
    // from the log below.
    ASSERT_TRUE(view_presets::preset_remove_cmd(app, "vp-404").has_value());
    EXPECT_EQ(log(), (std::vector<Entry>{{"preset", "rename", "vp-1"},
                                         {"preset", "remove", "vp-1"},
                                         {"preset", "remove", "vp-404"}}));
}

} // namespace
} // namespace corvane::state
