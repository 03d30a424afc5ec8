/*
 * Checks how a folder view patch is read from JSON, and how the set and clear commands merge,
 * remove, limit and refuse overrides. The reading test stands alone; the others use
 * FolderViewEdits, whose helpers build patches with one field and send them through the real
 * command on the fixture's app. Results are compared in the returned state, the saved state and
 * the change entries, and calls in one test build on each other.
 */
#include "state/folder_views.hpp"

#include "testing/collections_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::state {
namespace {

using fixture::CollectionTest;
using fixture::Entry;
using fixture::read_arg;
using folder_views::FolderViewPatchIn;

// A missing key and an explicit null must read the same, because the store takes an absent field
// to mean "leave the stored one".
TEST(FolderViewPatchArgument, NullAndAbsentAreNotGiven) {
    const FolderViewPatchIn none;
    EXPECT_EQ(read_arg<FolderViewPatchIn>("{}"), none);
    EXPECT_EQ(read_arg<FolderViewPatchIn>(
                  R"({"viewMode":null,"sortBy":null,"sortDir":null,"groupBy":null})"),
              none);
    EXPECT_EQ(read_arg<FolderViewPatchIn>(R"({"viewmode":"icons"})"), none); // keys match exactly
    EXPECT_EQ(read_arg<FolderViewPatchIn>(R"({"viewMode":"icons"})"),
              (FolderViewPatchIn{"icons", std::nullopt, std::nullopt, std::nullopt}));
    // An array may stop early: two elements fill the view mode and sort key, and the remaining
    // fields count as not given.
    EXPECT_EQ(read_arg<FolderViewPatchIn>(R"([null,"size"])"),
              (FolderViewPatchIn{std::nullopt, "size", std::nullopt, std::nullopt}));
    struct Case {
        std::string json;
        std::string error;
    };
    // Five elements are refused even though all are null: the length is judged apart from the
    // values.
    for (const Case& c : std::vector<Case>{
             {R"({"sortBy":1})", "invalid type: integer `1`, expected a string"},
             {R"([null,null,null,null,null])",
              "invalid length 5, expected fewer elements in array"},
             {"true", "invalid type: boolean `true`, expected struct FolderViewPatchIn"},
         }) {
        auto r = read_arg<FolderViewPatchIn>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.error);
    }
}

class FolderViewEdits : public CollectionTest {
protected:
    // Takes the patch by value and moves it on, as the command takes it by value as well.
    Result<AppState, CmdError> set(const std::string& path, FolderViewPatchIn patch) {
        return folder_views::folder_view_set_cmd(app, path, std::move(patch));
    }
    // The empty braces stand for fields not given; the positions follow the declaration order of
    // FolderViewPatchIn.
    static FolderViewPatchIn view_mode(std::string v) { return {std::move(v), {}, {}, {}}; }
    static FolderViewPatchIn sort_by(std::string v) { return {{}, std::move(v), {}, {}}; }
};

TEST_F(FolderViewEdits, PatchesMergeUnderThePathKey) {
    // The trailing slash is dropped from the key, so the next call finds this override and adds
    // the sort key to it.
    ASSERT_TRUE(set("/home/ann/Work/", view_mode("icons")).has_value());
    auto merged = set("/home/ann/Work", sort_by("size"));
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->folder_views,
              (FolderViews{{"/home/ann/Work", {"icons", "size", std::nullopt, std::nullopt}}}));
    // A null field keeps the stored one.
    merged = set("/home/ann/Work", {std::nullopt, "name", "desc", std::nullopt});
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->folder_views.at("/home/ann/Work"),
              (FolderView{"icons", "name", "desc", std::nullopt}));

    // A new folder without a view mode, and another that differs only in case.
    auto other = set("/home/ann/work", sort_by("mtime"));
    ASSERT_TRUE(other.has_value());
    // Keys keep their case: "Work" and "work" are two folders with separate overrides.
    EXPECT_EQ(other->folder_views.size(), 2u);
    // The root is nothing but a slash, yet it keeps "/" as its key and is not taken for an empty
    // path.
    ASSERT_TRUE(set("/", view_mode("columns")).has_value());
    EXPECT_EQ(saved().folder_views.count("/"), 1u);
    // The path is recorded as sent, trailing slash included. The second entry says "icons"
    // although that patch held a sort key alone, because the merged view is named; the fourth has
    // no mode to name.
    EXPECT_EQ(log(), (std::vector<Entry>{{"folderView", "set icons", "/home/ann/Work/"},
                                         {"folderView", "set icons", "/home/ann/Work"},
                                         {"folderView", "set icons", "/home/ann/Work"},
                                         {"folderView", "set ", "/home/ann/work"},
                                         {"folderView", "set columns", "/"}}));
}

TEST_F(FolderViewEdits, AnEmptyPatchOrClearRemovesTheOverride) {
    ASSERT_TRUE(set("/w", view_mode("icons")).has_value());
    // The empty patch reaches the override stored as "/w" through the path "/w/", and removes it
    // entirely instead of leaving an empty one.
    auto cleared = set("/w/", {});
    ASSERT_TRUE(cleared.has_value());
    EXPECT_TRUE(cleared->folder_views.empty());
    // Clearing a folder that never had an override succeeds. Clears are recorded with the key, so
    // "/nothing//" appears as "/nothing".
    ASSERT_TRUE(folder_views::folder_view_clear_cmd(app, "/nothing//").has_value());
    EXPECT_EQ(log(), (std::vector<Entry>{{"folderView", "set icons", "/w"},
                                         {"folderView", "clear", "/w"},
                                         {"folderView", "clear", "/nothing"}}));
}

TEST_F(FolderViewEdits, CapStopsNewFoldersOnly) {
    AppState hand;
    // Fills the state to the cap with "/f/0" to "/f/499", seeded directly so that no command has
    // to run 500 times.
    for (int i = 0; i < 500; ++i) {
        hand.folder_views["/f/" + std::to_string(i)] = FolderView{"icons", {}, {}, {}};
    }
    seed(hand);
    auto full = set("/new", view_mode("icons"));
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().code, "folderViewFull");
    EXPECT_EQ(full.error().message, "folder view cap 500 reached");
    // "/f/7/" leads to the stored key "/f/7", so the change goes through although the map is full.
    auto changed = set("/f/7/", sort_by("size"));
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->folder_views.at("/f/7").sort_by, "size");
    // Taking one out leaves 499, which makes room for the same "/new" that was refused above.
    auto cleared = folder_views::folder_view_clear_cmd(app, "/f/8");
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(cleared->folder_views.size(), 499u);
    EXPECT_TRUE(set("/new", view_mode("icons")).has_value());
}

TEST_F(FolderViewEdits, RefusalsComeBeforeLoadingAndSaveNothing) {
    struct Case {
        std::string path;
        FolderViewPatchIn patch;
        std::string code;
        std::string message;
    };
    // Two backslashes also leave an empty key, and the empty patch beside them shows that the path
    // is checked before a clear is considered. The "sideways" row has two good words before the
    // bad one, and "kind " shows that words are not trimmed.
    for (const Case& c : std::vector<Case>{
             {"", view_mode("icons"), "invalidPath", "empty folder path"},
             {"\\\\", {}, "invalidPath", "empty folder path"},
             {"/w", view_mode(""), "invalidEntry",
              "view mode must be details|icons|columns, got: "},
             {"/w", view_mode("list"), "invalidEntry",
              "view mode must be details|icons|columns, got: list"},
             {"/w",
              {"icons", "size", "sideways"},
              "invalidEntry",
              "sort dir must be asc|desc, got: sideways"},
             {"/w",
              {{}, {}, {}, "kind "},
              "invalidEntry",
              R"(group by must be one of ["none", "kind", "date", "ext"])"},
         }) {
        auto r = set(c.path, c.patch);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
    }
    // The state file is still empty after all the refusals, since none of them got as far as a
    // transaction.
    EXPECT_EQ(file(), "");
    // The first line belongs to the first row, the empty path, and carries the same code and
    // message the caller gets.
    EXPECT_EQ(logged().front(), "WARN corvane::folder_views: folder view command error "
                                "code=\"invalidPath\" empty folder path");
}

} // namespace
} // namespace corvane::state
