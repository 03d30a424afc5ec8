/*
 * Exercises the shelf against real files in temporary folders, first the probe alone, then the
 * commands on top of the store. The command tests look at a call from several sides: the state it
 * returns, the saved file, the recorded changes and the warnings logged. Failing calls are checked
 * for what they leave untouched as much as for their error. The cap tests seed a state directly,
 * as the held paths need not exist on disk.
 */
#include "state/shelf.hpp"

#include "testing/collections_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::state {
namespace {

using fixture::CollectionTest;
using fixture::Entry;
using testing::TempDir;

TEST(ShelfProbe, TrimsNamesAndReadsTheKind) {
    const TempDir dir;
    dir.write("docs/a.txt", "x");
    std::filesystem::create_directory_symlink(dir / "docs", dir / "link");
    const std::string docs = (dir / "docs").string();
    struct Case {
        std::string path;
        std::string stored;
        std::string name;
        bool is_dir;
    };
    // The stored path loses outer blanks but keeps a trailing slash, while the name drops it:
    // "docs/" is stored as sent and named "docs". The root has no last part to show and is named
    // "/".
    for (const Case& c : std::vector<Case>{
             {"  " + docs + "/a.txt \t", docs + "/a.txt", "a.txt", false},
             {docs + "/", docs + "/", "docs", true},
             {(dir / "link").string(), (dir / "link").string(), "link", true}, // link followed
             {"/", "/", "/", true},
         }) {
        auto item = probe_shelf_item(c.path);
        ASSERT_TRUE(item.has_value()) << c.path << ": " << item.error().text();
        EXPECT_EQ(item->path, c.stored);
        EXPECT_EQ(item->name, c.name);
        EXPECT_EQ(item->is_dir, c.is_dir) << c.path;
        EXPECT_GT(item->added_at, 0);
    }
}

TEST(ShelfProbe, RefusesWhatCannotBeShelved) {
    const TempDir dir;
    struct Case {
        std::string path;
        ShelfError error;
    };
    // U+3000 is a wide space and is trimmed like the ASCII ones, which leaves an empty path. The
    // remote message quotes the trimmed text. The NUL text is built with its length, 2, because a
    // plain literal would end at the NUL and add nothing.
    for (const Case& c : std::vector<Case>{
             {"", {"empty shelf path", "invalidPath"}},
             {" \u3000\n", {"empty shelf path", "invalidPath"}},
             {" sftp://box/srv ",
              {"remote path not supported in shelf (v1): sftp://box/srv", "unsupported"}},
             {"webdavs://h/x",
              {"remote path not supported in shelf (v1): webdavs://h/x", "unsupported"}},
             {(dir / "missing").string(), {"path not found", "notFound"}},
             // The system would stop at the NUL and probe the folder instead.
             {dir.path().string() + std::string("\0x", 2), {"invalid path syntax", "invalidPath"}},
         }) {
        auto item = probe_shelf_item(c.path);
        ASSERT_FALSE(item.has_value()) << c.path;
        EXPECT_EQ(item.error(), c.error) << c.path;
    }
}

// Gives each test one file, `a.txt`, and one folder, `b`, which exists because `c.txt` is written
// into it.
class Shelf : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        files.write("a.txt", "a");
        files.write("b/c.txt", "c");
    }
};

TEST_F(Shelf, AddKeepsOneItemPerKeyAndAlwaysSaves) {
    // Four paths make two items: `b` has the key of `b/`, and the last path equals the first once
    // the probe has trimmed it.
    auto s = shelf::shelf_add_cmd(app, {at("a.txt"), at("b") + "/", at("b"), " " + at("a.txt")});
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->shelf.size(), 2u);
    EXPECT_EQ(s->shelf[0].path, at("a.txt"));
    EXPECT_EQ(s->shelf[1].path, at("b") + "/"); // the first spelling stays
    EXPECT_TRUE(s->shelf[1].is_dir);
    EXPECT_EQ(write_state(*s), file());

    // Nothing new still saves and records the count.
    ASSERT_TRUE(shelf::shelf_add_cmd(app, {}).has_value());
    ASSERT_TRUE(shelf::shelf_add_cmd(app, {at("b")}).has_value());
    EXPECT_EQ(log(), (std::vector<Entry>{
                         {"shelf", "add", "2"}, {"shelf", "add", "2"}, {"shelf", "add", "2"}}));
    // `s` comes from the first call, so this shows that the two later adds changed neither order
    // nor spelling.
    EXPECT_EQ(saved().shelf, s->shelf);
    EXPECT_TRUE(logged().empty());
}

TEST_F(Shelf, LocalPathsDifferingInCaseAreTwoItems) {
    // Needs a file system that tells case apart; on another this write would replace the content
    // of `a.txt`.
    files.write("A.txt", "A");
    auto s = shelf::shelf_add_cmd(app, {at("a.txt"), at("A.txt")});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->shelf.size(), 2u);
}

TEST_F(Shelf, OneBadPathFailsTheWholeBatch) {
    // The probe stops at the missing second path, so the remote third one is not reached and the
    // code is "notFound", not "unsupported".
    auto missing = shelf::shelf_add_cmd(app, {at("a.txt"), at("gone"), "sftp://x/y"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "notFound");
    EXPECT_EQ(missing.error().message, "path not found");

    auto remote = shelf::shelf_add_cmd(app, {at("a.txt"), "ftp://host/dir"});
    ASSERT_FALSE(remote.has_value());
    EXPECT_EQ(remote.error().code, "unsupported");

    // `a.txt` passed its probe in both calls, yet nothing is saved: the store is opened after the
    // whole batch has been probed.
    EXPECT_EQ(file(), "");
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "WARN corvane::shelf: shelf command error code=\"notFound\" "
                            "path not found",
                            "WARN corvane::shelf: shelf command error code=\"unsupported\" "
                            "remote path not supported in shelf (v1): ftp://host/dir"}));
}

TEST_F(Shelf, CapStopsNewItemsOnly) {
    AppState s;
    for (int i = 0; i < 499; ++i) {
        s.shelf.push_back({"/held/" + std::to_string(i), std::to_string(i), false, 1});
    }
    // The 500th item, and the one among them that exists on disk and can pass a probe.
    s.shelf.push_back({at("a.txt"), "a.txt", false, 1});
    seed(s);
    const std::string before = file();

    // 500 held: a path already there is skipped, a new one fails the call.
    ASSERT_TRUE(shelf::shelf_add_cmd(app, {at("a.txt")}).has_value());
    auto full = shelf::shelf_add_cmd(app, {at("a.txt"), at("b")});
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().code, "shelfFull");
    EXPECT_EQ(full.error().message, "shelf cap 500 reached");
    // Holds after both calls: the first was saved with an unchanged list, the second was not
    // saved.
    EXPECT_EQ(file(), before);

    // 499 held and three new: the call fails as a whole.
    s.shelf.pop_back();
    seed(s);
    files.write("d.txt", "d");
    // `a.txt` becomes the 500th item and `b` then meets the cap. The count of 499 below shows that
    // `a.txt` was dropped again with the failed call.
    ASSERT_FALSE(shelf::shelf_add_cmd(app, {at("a.txt"), at("b"), at("d.txt")}).has_value());
    EXPECT_EQ(saved().shelf.size(), 499u);

    // A hand-edited shelf beyond the cap still takes what it holds.
    s.shelf.push_back({at("a.txt"), "a.txt", false, 1});
    s.shelf.push_back({at("b"), "b", true, 1});
    seed(s);
    // The shelf now holds 501. `b/` has the key of the held `b` and is skipped before the cap is
    // tested; `d.txt` is new and is refused.
    EXPECT_TRUE(shelf::shelf_add_cmd(app, {at("b/")}).has_value());
    EXPECT_FALSE(shelf::shelf_add_cmd(app, {at("d.txt")}).has_value());
}

TEST_F(Shelf, RemoveMatchesKeysOfThePathsAsSent) {
    ASSERT_TRUE(shelf::shelf_add_cmd(app, {at("a.txt"), at("b")}).has_value());
    // Remove does not trim as the add's probe does, so the path with a leading blank matches
    // nothing and both items stay.
    auto kept = shelf::shelf_remove_cmd(app, {" " + at("b"), at("nothing")});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->shelf.size(), 2u);
    // Trailing slashes do not count in a key, so "b//" finds the item stored as "b".
    auto removed = shelf::shelf_remove_cmd(app, {at("b") + "//"});
    ASSERT_TRUE(removed.has_value());
    ASSERT_EQ(removed->shelf.size(), 1u);
    EXPECT_EQ(removed->shelf[0].path, at("a.txt"));
    auto cleared = shelf::shelf_clear_cmd(app);
    ASSERT_TRUE(cleared.has_value());
    EXPECT_TRUE(cleared->shelf.empty());
    ASSERT_TRUE(shelf::shelf_clear_cmd(app).has_value());
    // Each count is what remains afterwards. The remove that matched nothing and the clear of an
    // empty shelf are recorded too.
    EXPECT_EQ(log(), (std::vector<Entry>{{"shelf", "add", "2"},
                                         {"shelf", "remove", "2"},
                                         {"shelf", "remove", "1"},
                                         {"shelf", "clear", ""},
                                         {"shelf", "clear", ""}}));
}

TEST_F(Shelf, FailedSaveIsAnIoErrorAndChangesNothing) {
    ASSERT_TRUE(shelf::shelf_add_cmd(app, {at("a.txt")}).has_value());
    const std::string before = file();
    break_saves();
    // Drops earlier lines so that the comparison at the end sees those of the two failing calls
    // alone.
    corvane::testing::clear_logged();

    auto cleared = shelf::shelf_clear_cmd(app);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().code, "io");
    // Error 21 is EISDIR on Linux: the save met a directory where it needed a file.
    EXPECT_EQ(cleared.error().message, "Is a directory (os error 21)");
    auto added = shelf::shelf_add_cmd(app, {at("b")});
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().code, "io");

    EXPECT_EQ(file(), before);
    // The one entry is the add made before saves were broken.
    EXPECT_EQ(log().size(), 1u);
    // The save error of clear and remove is logged without a code; that of add with one.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "WARN corvane::shelf: shelf command error Is a directory (os error 21)",
                            "WARN corvane::shelf: shelf command error code=\"io\" "
                            "Is a directory (os error 21)"}));
}

} // namespace
} // namespace corvane::state
