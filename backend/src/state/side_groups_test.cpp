/*
 * Checks the numbering of new ids, the rule for names, and the side group commands from call to
 * saved file. The tables at the top call plain functions; the SideGroups tests go through `app`
 * and compare the returned state, the activity log, the warnings and, for calls that must save
 * nothing, the file's text before and after. States the add command would not build, such as two
 * groups sharing an id, are seeded.
 */
#include "state/side_groups.hpp"

#include "testing/collections_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::state {
namespace {

using fixture::CollectionTest;
using fixture::Entry;

TEST(NextSeq, CountsOnlyIdsOfThePrefixAndAThirtyTwoBitNumber) {
    struct Case {
        std::vector<std::string_view> ids;
        std::string_view prefix;
        std::uint32_t next;
    };
    // In the second row only "sg-1", "sg-5" and "sg-+7" count, so the answer is 7 + 1 = 8; "vp-20"
    // has another prefix and "SG-9" another case. 4294967296 is one past the 32-bit maximum and is
    // ignored, where 4294967295 counts and forces the search for a free number: with 1, 2 and 4
    // used, that is 3.
    for (const Case& c : std::vector<Case>{
             {{}, "sg-", 1},
             {{"sg-1", "sg-5", "sg-x", "sg-", "sg-+7", "SG-9", "vp-20"}, "sg-", 8},
             {{"sg-007"}, "sg-", 8},
             {{"sg-3", "sg-1"}, "sg-", 4}, // the largest, not the last
             {{"sg--2", "sg-1.5", "sg-x1", "sg- 3", "sg-+", "sg-++4", "sg-4294967296"}, "sg-", 1},
             {{"sg-0"}, "sg-", 1},
             {{"vp-1", "vp-2", "sg-9"}, "vp-", 3},
             // The largest number leaves no successor: the smallest free one is taken.
             {{"sg-4294967295", "sg-2", "sg-1", "sg-04"}, "sg-", 3},
             {{"sg-4294967295"}, "sg-", 1},
         }) {
        EXPECT_EQ(next_seq(c.ids, c.prefix), c.next) << ::testing::PrintToString(c.ids);
    }
}

TEST(GroupName, OneToFortyCharactersAfterTrimming) {
    const std::string forty_han = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) {
            // Three bytes in UTF-8, so a limit of 40 counted in bytes would refuse this name.
            s += "字";
        }
        return s;
    }();
    EXPECT_EQ(validate_group_name("  Work \t"), "Work");
    EXPECT_EQ(validate_group_name(forty_han), forty_han); // 120 bytes
    const ShelfError refused{"group name required (≤40 chars)", "invalidEntry"};
    // The second is white space only, since U+00A0 is trimmed as well; the third has 41
    // characters, one too many.
    for (const std::string& bad : {std::string(), std::string(" \u00a0 "), forty_han + "x"}) {
        auto r = validate_group_name(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error(), refused);
    }
}

class SideGroups : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        files.write("a.txt", "a");
        // Also makes the folder b, which a later test adds as an item: an add looks at the disk,
        // so its path must exist.
        files.write("b/c", "c");
    }
};

TEST_F(SideGroups, IdsFollowTheLargestNumber) {
    using side_groups::side_group_add_cmd;
    ASSERT_TRUE(side_group_add_cmd(app, " Photos ").has_value());
    auto two = side_group_add_cmd(app, "Photos"); // names may repeat
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->side_groups.size(), 2u);
    EXPECT_EQ(two->side_groups[0], (SideGroup{"sg-1", "Photos", {}}));
    EXPECT_EQ(two->side_groups[1].id, "sg-2");

    ASSERT_TRUE(side_groups::side_group_remove_cmd(app, "sg-2").has_value());
    auto again = side_group_add_cmd(app, "Again");
    ASSERT_TRUE(again.has_value());
    // The number comes from the ids still present, not from a counter, so removing the largest
    // frees it for the next group.
    EXPECT_EQ(again->side_groups.back().id, "sg-2");

    AppState hand;
    hand.side_groups = {{"sg-7", "x", {}}, {"sg-1", "y", {}}};
    seed(hand);
    auto next = side_group_add_cmd(app, "z");
    ASSERT_TRUE(next.has_value());
    // 7 is the largest though it stands first, so the next is 8.
    EXPECT_EQ(next->side_groups.back().id, "sg-8");
    // The detail of an add is the group count after it: 2 comes back after the removal, and 3
    // follows from the two seeded groups. Seeding itself adds no entry.
    EXPECT_EQ(log(), (std::vector<Entry>{{"sideGroup", "add", "1"},
                                         {"sideGroup", "add", "2"},
                                         {"sideGroup", "remove", "sg-2"},
                                         {"sideGroup", "add", "2"},
                                         {"sideGroup", "add", "3"}}));
}

TEST_F(SideGroups, EditsActOnTheFirstGroupWithTheIdAndRemoveDropsAll) {
    AppState hand;
    hand.side_groups = {{"sg-1", "first", {}}, {"sg-1", "second", {}}, {"sg-2", "other", {}}};
    seed(hand);
    auto renamed = side_groups::side_group_rename_cmd(app, "sg-1", " New ");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->side_groups[0].name, "New");
    EXPECT_EQ(renamed->side_groups[1].name, "second");
    auto added = side_groups::side_group_item_add_cmd(app, "sg-1", at("a.txt"));
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->side_groups[0].items, (std::vector<SideGroupItem>{{at("a.txt"), "a.txt"}}));
    EXPECT_TRUE(added->side_groups[1].items.empty());

    auto removed = side_groups::side_group_remove_cmd(app, "sg-1");
    ASSERT_TRUE(removed.has_value());
    ASSERT_EQ(removed->side_groups.size(), 1u);
    EXPECT_EQ(removed->side_groups[0].id, "sg-2");
    // An unknown id is no error: the removal succeeds and is logged.
    ASSERT_TRUE(side_groups::side_group_remove_cmd(app, "sg-404").has_value());
    EXPECT_EQ(log().back(), (Entry{"sideGroup", "remove", "sg-404"}));
}

TEST_F(SideGroups, RefusalsCarryTheirCodesAndSaveNothing) {
    ASSERT_TRUE(side_groups::side_group_add_cmd(app, "G").has_value());
    const std::string before = file();
    // Drops the warnings so far, so that each line counted below belongs to a case.
    corvane::testing::clear_logged();
    struct Case {
        Result<AppState, CmdError> result;
        std::string code;
        std::string message;
    };
    // The commands run while this list is built, in the order written, as braced initialisers are
    // evaluated left to right. The warnings therefore line up with the cases, and `lines[2]`
    // belongs to the third one.
    const std::vector<Case> cases = {
        {side_groups::side_group_add_cmd(app, "   "), "invalidEntry",
         "group name required (≤40 chars)"},
        // The name is judged before the group is looked up.
        {side_groups::side_group_rename_cmd(app, "sg-9", ""), "invalidEntry",
         "group name required (≤40 chars)"},
        {side_groups::side_group_rename_cmd(app, "sg-9", "ok"), "notFound",
         "group not found: sg-9"},
        {side_groups::side_group_rename_cmd(app, "SG-1", "ok"), "notFound",
         "group not found: SG-1"},
        {side_groups::side_group_item_remove_cmd(app, "sg-9", at("a.txt")), "notFound",
         "group not found: sg-9"},
        {side_groups::side_group_item_add_cmd(app, "sg-1", "  "), "invalidPath",
         "bad group item path: "},
        {side_groups::side_group_item_add_cmd(app, "sg-1", " sftp://box/x "), "invalidPath",
         "bad group item path: sftp://box/x"},
        // The path is judged before the group, with the system's own text.
        {side_groups::side_group_item_add_cmd(app, "sg-9", at("gone")), "notFound",
         "No such file or directory (os error 2)"},
        {side_groups::side_group_item_add_cmd(app, "sg-1", at("a.txt") + "/x"), "notADir",
         "Not a directory (os error 20)"},
        {side_groups::side_group_item_add_cmd(app, "sg-9", at("a.txt")), "notFound",
         "group not found: sg-9"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.message;
        EXPECT_EQ(c.result.error().code, c.code);
        EXPECT_EQ(c.result.error().message, c.message);
    }
    EXPECT_EQ(file(), before);
    // The one entry is from the add that made the group.
    EXPECT_EQ(log().size(), 1u);
    const auto lines = logged();
    ASSERT_EQ(lines.size(), cases.size());
    EXPECT_EQ(lines[2], "WARN corvane::side_groups: side group command error code=\"notFound\" "
                        "group not found: sg-9");
}

TEST_F(SideGroups, ItemsAreUniquePerGroupAndCapped) {
    AppState hand;
    hand.side_groups = {{"sg-1", "full", {}}, {"sg-2", "other", {}}};
    // These paths need not exist, since only the path being added is looked at. With the folder b
    // after them the group holds exactly 200.
    for (int i = 0; i < 199; ++i) {
        hand.side_groups[0].items.push_back({"/p/" + std::to_string(i), std::to_string(i)});
    }
    hand.side_groups[0].items.push_back({at("b"), "b"});
    seed(hand);
    const std::string before = file();

    // Already there (another spelling of the key): answered unsaved, even when full.
    auto same = side_groups::side_group_item_add_cmd(app, "sg-1", " " + at("b") + "/ ");
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(file(), before);
    EXPECT_TRUE(log().empty());

    auto full = side_groups::side_group_item_add_cmd(app, "sg-1", at("a.txt"));
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().code, "groupFull");
    EXPECT_EQ(full.error().message, "group cap 200 reached");

    auto other = side_groups::side_group_item_add_cmd(app, "sg-2", " " + at("a.txt"));
    // The cap counts one group's items, so a full sg-1 does not block sg-2.
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->side_groups[1].items, (std::vector<SideGroupItem>{{at("a.txt"), "a.txt"}}));

    // Removal keys the path as sent; a miss still saves.
    auto kept = side_groups::side_group_item_remove_cmd(app, "sg-2", " " + at("a.txt"));
    ASSERT_TRUE(kept.has_value());
    // With its leading space the text does not start with "/", so its key differs from the item's
    // and nothing is taken out.
    EXPECT_EQ(kept->side_groups[1].items.size(), 1u);
    auto gone = side_groups::side_group_item_remove_cmd(app, "sg-2", at("a.txt") + "/");
    ASSERT_TRUE(gone.has_value());
    // Here the key drops the trailing slash and so matches the item.
    EXPECT_TRUE(gone->side_groups[1].items.empty());
    // The repeated item and the refusal left no entry, while the removal that missed did.
    EXPECT_EQ(log(), (std::vector<Entry>{{"sideGroup", "itemAdd", "sg-2"},
                                         {"sideGroup", "itemRemove", "sg-2"},
                                         {"sideGroup", "itemRemove", "sg-2"}}));
}

} // namespace
} // namespace corvane::state
