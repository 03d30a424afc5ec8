/*
 * Exercises the state store against real files in temporary folders, from pure text helpers up to
 * killed and competing processes. The early tests check path keys, validators and the JSON text
 * without a store; the later ones go through a store and then read "state.json" and
 * "state-log.ndjson" straight from disk, so the store's own reader cannot hide a fault in its
 * writer. Expected error texts are compared word for word, including line and column. Tests that
 * fork must keep the child from returning into the test runner, and they reap it before looking at
 * the files.
 */
#include "state/state.hpp"

#include "core/json/parse.hpp"
#include "testing/stalling_fuse.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::state {
namespace {

using testing::read_file;
using testing::TempDir;

// One log line without its timestamp, which differs from run to run. The defaulted equality lets a
// test compare a whole log with a literal vector in one statement.
struct Entry {
    std::string section;
    std::string action;
    std::string detail;
    bool operator==(const Entry&) const = default;
};

// Lets a failed comparison print entries as readable text, for example "shelf/add/1", instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << e.section << "/" << e.action << "/" << e.detail;
}

/// The activity log as written, oldest first.
std::vector<Entry> log_entries(const TempDir& dir) {
    std::vector<Entry> out;
    const std::string text = read_file(dir / "state-log.ndjson");
    std::size_t start = 0;
    while (start < text.size()) {
        // On a last line without a newline, lf is npos and lf - start is a huge count; substr cuts
        // that down to the end of the text, so the line is still parsed whole.
        const auto lf = text.find('\n', start);
        auto line = json::parse(std::string_view(text).substr(start, lf - start));
        // EXPECT is needed here because the ASSERT macros return without a value, which a function
        // returning a vector cannot do. The check below then skips the bad line and the failure
        // stays recorded.
        EXPECT_TRUE(line.has_value());
        if (line.has_value()) {
            out.push_back({line->find("section")->as_string(), line->find("action")->as_string(),
                           line->find("detail")->as_string()});
        }
        // After a final newline this equals text.size(), so the loop ends without trying to parse
        // an empty line.
        start = lf == std::string::npos ? text.size() : lf + 1;
    }
    return out;
}

// Returns the permission bits with the file type masked off, so a plain file made with 0600
// compares equal to 0600. If stat fails, the zeroed struct yields 0 and the failure is already
// recorded.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A state with content in every part, used for the round trip and as the starting point of the
// crash test. Many lists also hold a default-built item, so that empty strings and default numbers
// are written and read back too.
AppState full_state() {
    AppState s;
    s.favorites = {{"/home/ann/Work", "Work", 1700000000000},
                   {"sftp://box/srv", "sftp://box/srv", -5}};
    s.recents = {{"/tmp", "tmp", 42}};
    s.prefs = {"size", "desc", true, "dark", "zh", "icons", "dualpane", "ext", {"attrs", "ext"}};
    s.workspace = {"grid", {{"/a"}, {""}, {"ftp://x/y"}, {"/b"}}};
    s.remote_conns = {{"c18c0a1b20000", "box", "sftp", "10.0.0.2", 2222, "ann", "key",
                       "/home/ann/.ssh/id_ed25519", "SHA256:abc"},
                      {}};
    s.shelf = {{"/home/ann/a.txt", "a.txt", false, 1}, {"/home/ann/dir", "dir", true, 2}};
    s.quick_launch = {{"builtin-code", "c-1"},
                      {{"c-1", "Vim", "vim", {"{path}", "-n"}, "file"}, {}}};
    s.color_rules = {{"cr-1", "path", "/home", "teal"}, {}};
    // Given out of order on purpose: the text must list "copy" before "rename", since shortcuts
    // are written sorted by key.
    s.shortcuts = {{"rename", "F2"}, {"copy", "Ctrl+C"}};
    s.side_groups = {{"sg-1", "Projekte", {{"/p/one", "one"}, {"/p/two", "two"}}},
                     {"sg-2", "Empty", {}}};
    // Covers the difference between an unset option, written as null, and an empty string, written
    // as "". "/Home" must come out before "/home/ann", because keys sort by byte and capitals come
    // first.
    s.folder_views = {{"/home/ann", {"icons", std::nullopt, std::nullopt, ""}},
                      {"/Home", {}},
                      {"sftp://box/srv", {"details", "size", "desc", "kind"}}};
    s.view_presets = {{"vp-1", "Photos", "icons", "mtime", "desc", "date", {"size"}}, {}};
    // Texts that need every kind of escape, and some that need none.
    s.favorites.push_back({"line\nfeed\ttab \"quote\" back\\slash \x1f 文件 /slash \x7f", "n", 0});
    return s;
}

// ---- Paths and checks ----

TEST(StatePaths, KeyKeepsLocalCaseAndFoldsOtherTexts) {
    struct Case {
        std::string_view path;
        std::string_view key;
    };
    // A text starting with "/" loses its trailing slashes but keeps its case and its backslashes,
    // and a lone root stays "/". Other texts are lower-cased and lose trailing backslashes but not
    // trailing forward slashes, so "D:/Work" and "D:\WORK" remain two different keys.
    const Case cases[] = {
        {"/home/Ann/", "/home/Ann"},
        {"/home/Ann", "/home/Ann"},
        {"/home/ann", "/home/ann"},
        {"/", "/"},
        {"///", "/"},
        {"/a//", "/a"},
        {"/a\\", "/a\\"},
        {"sftp://Box/Srv/", "sftp://box/srv/"},
        {R"(D:\Work\\)", "d:\\work"},
        {"D:\\WORK", "d:\\work"},
        {"D:/Work", "d:/work"},
        {"C:\\", "c:"},
        {"\xC4\xB0", "i\xCC\x87"}, // U+0130 lower-cases to two code points
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key(c.path), c.key) << c.path;
    }
}

TEST(StatePaths, DisplayNameIsTheLastPart) {
    struct Case {
        std::string_view path;
        std::string_view name;
    };
    // Roots have no last part, so they fall back to themselves: "//" gives "/" and "C:\" gives
    // "C:". A backslash inside a local path is an ordinary character, hence "a\b" stays one name.
    const Case cases[] = {
        {"/home/ann/Work/", "Work"},
        {"/home/ann/Work", "Work"},
        {"/", "/"},
        {"//", "/"},
        {"/a\\b", "a\\b"},
        {"sftp://box/srv/data", "sftp://box/srv/data"},
        {R"(C:\Users\Ann\)", "Ann"},
        {R"(\\server\share\)", "share"},
        {"C:\\", "C:"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_name(c.path), c.name) << c.path;
    }
}

TEST(StateChecks, ValidatorsAcceptTheirSetsExactly) {
    EXPECT_TRUE(validate_view_mode("columns").has_value());
    EXPECT_TRUE(validate_sort_by("mtime").has_value());
    EXPECT_TRUE(validate_sort_dir("desc").has_value());
    EXPECT_TRUE(validate_group_by("ext").has_value());
    // Repeated columns are accepted; the check looks at whether a name is known, not whether it is
    // unique.
    EXPECT_TRUE(validate_columns({"attrs", "size", "size"}).has_value());

    struct Case {
        Result<void, ShelfError> result;
        std::string_view message;
    };
    // Matching is exact, so a different case or a leading space is refused and echoed back
    // unchanged. For columns the first unknown name is the one reported: "size" passes, "name" is
    // named, and "bad" does not appear in the message.
    const Case cases[] = {
        {validate_view_mode("list"), "view mode must be details|icons|columns, got: list"},
        {validate_sort_by("Name"), "sort key must be name|size|mtime|type, got: Name"},
        {validate_sort_dir("DESC"), "sort dir must be asc|desc, got: DESC"},
        {validate_sort_dir(" asc"), "sort dir must be asc|desc, got:  asc"},
        {validate_group_by("Kind"), R"(group by must be one of ["none", "kind", "date", "ext"])"},
        {validate_columns({}), "columns must not be empty"},
        {validate_columns({"size", "name", "bad"}),
         "unknown column: name (one of [\"size\", \"mtime\", \"created\", \"type\", \"ext\", "
         "\"attrs\"])"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.message;
        EXPECT_EQ(c.result.error(), (ShelfError{std::string(c.message), "invalidEntry"}));
    }
    // text() puts the code in front of the message, separated by a colon and a space.
    EXPECT_EQ((ShelfError{"shelf cap 500 reached", "shelfFull"}).text(),
              "shelfFull: shelf cap 500 reached");
}

// ---- Text form ----

TEST(StateText, DefaultsHaveTheirExactText) {
    // The literal fixes key order and spacing as well as values, so reordering fields in the
    // writer fails here even though a JSON reader would not notice.
    const std::string prefs =
        R"({"sortBy":"name","sortDir":"asc","showHidden":false,"theme":"system","lang":"en",)"
        R"("viewMode":"details","keymap":"explorer","groupBy":"none","columns":["size","mtime","type"]})";
    EXPECT_EQ(write_prefs(ViewPrefs{}), prefs);
    // Measures the literal, not the writer: changing both together still fails if the length
    // moves, which makes a change of the stored form a deliberate step.
    EXPECT_EQ(prefs.size(), 173u);
    const std::string state = R"({"favorites":[],"recents":[],"prefs":)" + prefs +
                              R"(,"workspace":{"layout":"two","panes":[]},"remoteConns":[],)"
                              R"("shelf":[],"quickLaunch":{"disabled":[],"custom":[]},)"
                              R"("colorRules":[],"shortcuts":{},"sideGroups":[],"folderViews":{},)"
                              R"("viewPresets":[]})";
    EXPECT_EQ(write_state(AppState{}), state);
    EXPECT_EQ(state.size(), 402u);
}

// Checks the round trip twice over. Equal values show that no field is dropped or swapped between
// writer and reader, and equal text shows that writing is stable, so saving an unchanged state
// gives the same bytes.
TEST(StateText, FullStateRoundTripsByteForByte) {
    const AppState s = full_state();
    const std::string text = write_state(s);
    auto back = read_state(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, s);
    EXPECT_EQ(write_state(*back), text);

    // Pieces whose form the page and the file rely on.
    for (
        std::string_view piece : {
            R"("remoteConns":[{"id":"c18c0a1b20000","name":"box","kind":"sftp","host":"10.0.0.2",)"
            R"("port":2222,"username":"ann","auth":"key","keyPath":"/home/ann/.ssh/id_ed25519",)"
            R"("knownHostKey":"SHA256:abc"},{"id":"","name":"","kind":"sftp","host":"","port":22,)"
            R"("username":"","auth":"password","keyPath":"","knownHostKey":""}])",
            R"("shortcuts":{"copy":"Ctrl+C","rename":"F2"})",
            R"("folderViews":{"/Home":{"viewMode":null,"sortBy":null,"sortDir":null,"groupBy":null},)"
            R"("/home/ann":{"viewMode":"icons","sortBy":null,"sortDir":null,"groupBy":""},)",
            R"({"path":"sftp://box/srv","name":"sftp://box/srv","addedAt":-5})",
            R"("shelf":[{"path":"/home/ann/a.txt","name":"a.txt","isDir":false,"addedAt":1},)",
            R"("quickLaunch":{"disabled":["builtin-code","c-1"],"custom":[{"id":"c-1","name":"Vim",)"
            R"("program":"vim","args":["{path}","-n"],"scope":"file"},)",
            R"("sideGroups":[{"id":"sg-1","name":"Projekte","items":[{"path":"/p/one","name":"one"},)",
            R"("viewPresets":[{"id":"vp-1","name":"Photos","viewMode":"icons","sortBy":"mtime",)"
            R"("sortDir":"desc","groupBy":"date","columns":["size"]},)",
            "\"line\\nfeed\\ttab \\\"quote\\\" back\\\\slash \\u001f 文件 /slash \x7f\"",
        }) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
}

// An older or partial file must still load: an absent key takes the default of its own struct, not
// of the whole state, and an unknown key is skipped whatever its value holds.
TEST(StateText, ReaderTakesMissingKeysFromDefaultsAndSkipsUnknownOnes) {
    struct Case {
        std::string_view text;
        AppState expected;
    };
    AppState dark;
    dark.prefs.theme = "dark";
    AppState grid;
    grid.workspace.layout = "grid";
    AppState partial;
    partial.favorites = {{"/only/path", "", 0}};
    partial.recents = {{"/r", "", 0}, {"/s", "s", 7}};
    partial.color_rules = {{}};
    partial.view_presets = {{"", "Mine"}};
    partial.side_groups = {{"sg-1", "", {}}};
    partial.quick_launch.custom = {{"c-1"}};
    partial.workspace.panes = {{""}};
    // Only the port is given, so 21 must stand next to the default kind "sftp"; the reader does
    // not adjust one field to fit another.
    partial.remote_conns = {{"", "", "sftp", "", 21}};
    AppState maps;
    maps.shortcuts = {{"copy", "Ctrl+Shift+C"}};
    // The text for these has "/a" twice. The later value replaces the earlier one whole rather
    // than merging, so viewMode "icons" is gone and just sortDir "desc" is left.
    maps.folder_views = {{"/A", {}}, {"/a", {std::nullopt, std::nullopt, "desc"}}};
    AppState times;
    // The second value is the largest signed 64-bit integer, the last one the reader accepts; one
    // more is refused in the damaged-file cases.
    times.favorites = {{"", "", -5}, {"", "", 9223372036854775807}};

    // A struct may also be written as an array, read by position: ["/s","s",7] gives path, name
    // and time, ["grid"] sets the layout, and "[]" is an all-default state. Key names are
    // case-sensitive, so "Prefs" and "Path" count as unknown and are skipped.
    const Case cases[] = {
        {"{}", {}},
        {"[]", {}},
        {" \r\n\t{ \"favorites\" : [ ] }\n\n", {}},
        {R"({"prefs":{"theme":"dark"}})", dark},
        {R"({"Prefs":{"theme":"dark"},"unknown":[[[{"deep":[1,2.5,null,true]}]]]})", {}},
        {R"({"workspace":["grid"]})", grid},
        {R"({"favorites":[{"path":"/only/path"}],"recents":[{"Path":"x","path":"/r"},["/s","s",7]],)"
         R"("colorRules":[{}],"viewPresets":[{"name":"Mine"}],"sideGroups":[{"id":"sg-1"}],)"
         R"("quickLaunch":{"custom":[{"id":"c-1"}]},"workspace":{"panes":[{}]},)"
         R"("remoteConns":[{"port":21}]})",
         partial},
        {R"({"shortcuts":{"copy":"Ctrl+C","copy":"Ctrl+Shift+C"},)"
         R"("folderViews":{"/a":{"viewMode":"icons"},"/A":{},"/a":{"sortDir":"desc","groupBy":null}}})",
         maps},
        {R"({"favorites":[{"addedAt":-5},{"addedAt":9223372036854775807}]})", times},
    };
    for (const auto& c : cases) {
        auto got = read_state(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.text;
    }

    // Six hundred nested arrays under an unknown key: skipping a value must not run into a nesting
    // limit at this depth.
    const std::string deep = R"({"x":)" + std::string(600, '[') + std::string(600, ']') + "}";
    EXPECT_TRUE(read_state(deep).has_value());
}

// ---- The store ----

class StateStoreTest : public ::testing::Test {
protected:
    // Declared before the store because members are built in order and destroyed in reverse: the
    // folder exists before the store takes its path and outlives it.
    TempDir dir;
    StateStore store{dir.path()};

    [[nodiscard]] std::string state_text() const { return read_file(dir / "state.json"); }
};

TEST_F(StateStoreTest, EmptyFolderLoadsDefaultsAndFirstSaveCreatesPrivateFiles) {
    // A separate parent with three missing levels below it, since the fixture's own folder already
    // exists and would not show whether the constructor creates one.
    const TempDir parent;
    const auto nested = parent / "a/b/com.corvane.app";
    StateStore fresh(nested);
    EXPECT_EQ(mode_of(nested), 0700u);
    EXPECT_EQ(fresh.load(), AppState{});
    // Loading from an empty folder is not a failure: it writes no defaults to disk and leaves no
    // log entry.
    EXPECT_TRUE(std::filesystem::is_empty(nested));

    AppState s;
    s.prefs.theme = "dark";
    ASSERT_TRUE(fresh.save(s, "prefs", "set", "x").has_value());
    EXPECT_EQ(read_file(nested / "state.json"), write_state(s));
    EXPECT_EQ(mode_of(nested / "state.json"), 0600u);
    EXPECT_EQ(mode_of(nested / "state-log.ndjson"), 0600u);
    // The new text goes to this temporary name first and is then renamed over "state.json", so
    // after a successful save nothing of it may remain.
    EXPECT_FALSE(std::filesystem::exists(nested / "state.json.tmp"));
    EXPECT_EQ(fresh.load(), s);
}

// A file that is valid UTF-8 but not a valid state gives the defaults plus one "corrupt-reset"
// entry holding the parser's message, which is all a user has to find the damage with.
TEST_F(StateStoreTest, DamagedFileLoadsDefaultsAndRecordsTheReadingError) {
    struct Case {
        std::string text;
        std::string detail;
    };
    // Columns count bytes from 1 and point at the last byte read. In {"prefs":null} the value
    // fills columns 10 to 13, so 13 is reported; for the repeated "prefs" key it is 19, the
    // closing quote of the second key. A surplus array element is reported at its first byte, as
    // with 25 for "x".
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"prefs":null})", "invalid type: null, expected struct ViewPrefs at line 1 column 13"},
        {R"({"favorites":5})",
         "invalid type: integer `5`, expected a sequence at line 1 column 14"},
        {R"({"prefs":{},"prefs":{}})", "duplicate field `prefs` at line 1 column 19"},
        {R"({"sideGroups":[{"name":"a","name":"b"}]})",
         "duplicate field `name` at line 1 column 33"},
        {R"({"prefs":{"showHidden":"true"}})",
         "invalid type: string \"true\", expected a boolean at line 1 column 29"},
        {R"({"workspace":{"layout":2}})",
         "invalid type: integer `2`, expected a string at line 1 column 24"},
        {R"({"workspace":["grid",[],"x"]})", "trailing characters at line 1 column 25"},
        {R"({"recents":[["/a","a",1,2]]})", "trailing characters at line 1 column 25"},
        {R"({"shelf":[{"name":null}]})",
         "invalid type: null, expected a string at line 1 column 22"},
        {R"({"sideGroups":[{"items":null}]})",
         "invalid type: null, expected a sequence at line 1 column 28"},
        {R"({"shortcuts":{"copy":1}})",
         "invalid type: integer `1`, expected a string at line 1 column 22"},
        {R"({"folderViews":[]})", "invalid type: sequence, expected a map at line 1 column 16"},
        {R"({"favorites":[{"addedAt":1.7e12}]})",
         "invalid type: floating point `1.7e12`, expected i64 at line 1 column 31"},
        {R"({"favorites":[{"addedAt":9223372036854775808}]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
        {R"({"remoteConns":[{"port":65536}]})",
         "invalid value: integer `65536`, expected u16 at line 1 column 29"},
        {R"({"favorites":[5]})",
         "invalid type: integer `5`, expected struct FavItem at line 1 column 15"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{\"x\":[1,]}", "trailing comma at line 1 column 9"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    };
    // A fresh folder for every case keeps the log down to the single entry under test.
    for (const auto& c : cases) {
        const TempDir d;
        StateStore s(d.path());
        d.write("state.json", c.text);
        EXPECT_EQ(s.load(), AppState{}) << c.text;
        EXPECT_EQ(log_entries(d), (std::vector<Entry>{{"state", "corrupt-reset", c.detail}}))
            << c.text;
        // Loading must leave the damaged bytes alone; they are set aside later, when a save is
        // about to replace them.
        EXPECT_EQ(read_file(d / "state.json"), c.text);
    }
}

// Two failures that come before parsing: bytes that are not UTF-8, and a name that cannot be read
// as a file. Neither has a parser message to record, so the defaults come back and no log file is
// created.
TEST_F(StateStoreTest, FileThatIsNotUtf8OrNotAFileLoadsDefaultsSilently) {
    dir.write("state.json", "{\"favorites\":[{\"path\":\"\xFF\"}]}");
    EXPECT_EQ(store.load(), AppState{});
    std::filesystem::remove(dir / "state.json");
    std::filesystem::create_directory(dir / "state.json");
    EXPECT_EQ(store.load(), AppState{});
    EXPECT_FALSE(std::filesystem::exists(dir / "state-log.ndjson"));
}

TEST_F(StateStoreTest, UnreadableFileIsKeptAsideOnceBeforeItIsReplaced) {
    // The first text is good JSON with a wrong type, the second has a broken UTF-8 pair: C3 opens
    // a two-byte sequence and 28 cannot continue it. Both must be kept aside, although just the
    // first is logged.
    for (const std::string& bad :
         {std::string(R"({"favorites":[{"path":1}]})"), std::string("{\"x\":\"\xC3\x28\"}")}) {
        dir.write("state.json", bad);
        EXPECT_EQ(store.load(), AppState{});
        EXPECT_EQ(store.load(), AppState{}); // every load before the save records it again
        EXPECT_EQ(read_file(dir / "state.json"), bad);

        ASSERT_TRUE(store.add_favorite("/a").has_value());
        EXPECT_EQ(read_file(dir / "state.json.corrupt"), bad);
        // By now "state.json" is readable again, so this second save has nothing to set aside and
        // must not touch the kept copy.
        ASSERT_TRUE(store.add_favorite("/b").has_value());
        EXPECT_EQ(read_file(dir / "state.json.corrupt"), bad);
        EXPECT_EQ(store.load().favorites.size(), 2u);

        // A store that saves without loading first keeps the bad file as well.
        dir.write("state.json", bad);
        // Frees the plain name. With a copy already there, the next one would be stored under a
        // name with a time suffix and the check below would look at the old file.
        std::filesystem::remove(dir / "state.json.corrupt");
        StateStore blind(dir.path());
        ASSERT_TRUE(blind.save(AppState{}, "t", "t", "").has_value());
        EXPECT_EQ(read_file(dir / "state.json.corrupt"), bad);
        std::filesystem::remove(dir / "state.json.corrupt");
    }
    const auto entries = log_entries(dir);
    // Three entries come from the first text: the two explicit loads and the one add_favorite does
    // before its edit. The save without a load adds none.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const Entry& e) { return e.action == "corrupt-reset"; }),
              3); // the second file is not UTF-8: no entry
}

// The oldest kept copy is the one most likely to hold the user's real data, so later damage goes
// to new names beside it instead of over it.
TEST_F(StateStoreTest, LaterUnreadableFilesNeverReplaceTheCopyKeptBefore) {
    const std::vector<std::string> bad = {"{\"favorites\":1}", "[", R"({"favorites":"x"})"};
    for (const std::string& text : bad) {
        dir.write("state.json", text);
        EXPECT_EQ(store.load(), AppState{});
        ASSERT_TRUE(store.add_favorite("/a").has_value());
    }
    EXPECT_EQ(read_file(dir / "state.json.corrupt"), bad[0]);
    // The later ones carry the UTC time they were set aside: "state.json.corrupt-" then
    // yyyymmddThhmmssZ, with "-2" when two fall in the same second.
    std::vector<std::string> later;
    for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = item.path().filename().string();
        if (name.starts_with("state.json.corrupt-")) {
            EXPECT_TRUE(
                std::regex_match(name, std::regex(R"(state\.json\.corrupt-\d{8}T\d{6}Z(-\d+)?)")))
                << name;
            later.push_back(read_file(item.path()));
        }
    }
    // Directory order is unspecified, so both sides are sorted before they are compared; what
    // matters is that both texts survive, not which name each has.
    std::sort(later.begin(), later.end());
    std::vector<std::string> expected = {bad[1], bad[2]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(later, expected);
    // Every round began from defaults because the file was unreadable, so the result holds one
    // favourite, not three.
    EXPECT_EQ(store.load().favorites.size(), 1u);
}

// Provokes failures at different steps of a save and checks that neither the state nor the log
// moves. Errors carry the operating system's text and number, as callers show them directly.
TEST_F(StateStoreTest, FailedSaveReportsTheSystemTextAndChangesNothing) {
    ASSERT_TRUE(store.add_favorite("/kept").has_value());
    const std::string before = state_text();
    const auto entries = log_entries(dir).size();

    // A folder under the temporary name makes opening that file for writing fail, which stops the
    // save before "state.json" is touched.
    std::filesystem::create_directory(dir / "state.json.tmp");
    auto r = store.add_favorite("/lost");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
    std::filesystem::remove(dir / "state.json.tmp");

    // The rename fails when "state.json" turns out to be a folder holding something.
    std::filesystem::rename(dir / "state.json", dir / "moved");
    // The folder must hold something, and the good file is moved away first so that it can be put
    // back for the comparison at the end.
    std::filesystem::create_directories(dir / "state.json/inside");
    auto saved = store.save(AppState{}, "t", "t", "");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    // Shows that the failure came from the rename and not earlier: the temporary file had already
    // been written.
    EXPECT_TRUE(std::filesystem::exists(dir / "state.json.tmp"));
    std::filesystem::remove_all(dir / "state.json");
    std::filesystem::rename(dir / "moved", dir / "state.json");

    EXPECT_EQ(state_text(), before);
    // The log is appended to just for saves that succeed, so it never reports a change that is not
    // on disk.
    EXPECT_EQ(log_entries(dir).size(), entries);

    // A state folder that is a file cannot be made, and its saves fail.
    dir.write("plain", "x");
    // Constructing the store does not report the problem; it surfaces as the error of the first
    // operation that writes.
    StateStore on_file(dir / "plain");
    auto f = on_file.push_recent("/x");
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error(), "Not a directory (os error 20)");
}

// Runs through the ways an edit can end: an error drops the edited copy, an empty Outcome returns
// it unsaved, and a Change saves it and logs the three texts given.
TEST_F(StateStoreTest, TransactSavesOnlyWhatTheEditAsksFor) {
    auto refused = store.transact([](AppState& s) -> Result<Outcome, ShelfError> {
        s.shelf.push_back({"/x"});
        return fail(ShelfError{"no", "invalidEntry"});
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalidEntry");

    auto unchanged = store.transact([](AppState& s) -> Result<Outcome, ShelfError> {
        s.shelf.push_back({"/y"});
        return Outcome{};
    });
    ASSERT_TRUE(unchanged.has_value());
    // The size is 1, not 2, because the refused edit's "/x" was thrown away with its copy. The
    // caller still sees "/y" although nothing was written.
    EXPECT_EQ(unchanged->shelf.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "state.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "state-log.ndjson"));

    auto saved = store.transact([](AppState& s) -> Result<Outcome, ShelfError> {
        s.shelf.push_back({"/z"});
        return Change{"shelf", "add", "1"};
    });
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(store.load(), *saved);
    EXPECT_EQ(log_entries(dir), (std::vector<Entry>{{"shelf", "add", "1"}}));

    // Blocks the save after an edit that succeeded, to show that a disk error reaches the caller
    // in the same error type as a refusal, told apart by the code "io".
    std::filesystem::create_directory(dir / "state.json.tmp");
    auto io = store.transact([](AppState&) -> Result<Outcome, ShelfError> {
        return Change{"shelf", "clear", ""};
    });
    ASSERT_FALSE(io.has_value());
    EXPECT_EQ(io.error(), (ShelfError{"Is a directory (os error 21)", "io"}));
}

// ---- Activity log ----

TEST_F(StateStoreTest, LogLinesHaveTheirFixedForm) {
    store.append_log("recents", "visit", R"(/home/"ann"\)");
    const std::string text = read_file(dir / "state-log.ndjson");
    // Keys come in alphabetical order, with quotes and backslashes escaped. The text stops right
    // before the timestamp, the one part that cannot be predicted.
    const std::string head =
        R"({"action":"visit","detail":"/home/\"ann\"\\","section":"recents","ts":)";
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    // stoll reads the digits and stops at the closing brace. The value is in milliseconds, so the
    // next check allows a minute of difference.
    const auto ts = std::stoll(text.substr(head.size()));
    EXPECT_LE(std::abs(ts - now_ms()), 60000);
    EXPECT_EQ(mode_of(dir / "state-log.ndjson"), 0600u);
}

TEST_F(StateStoreTest, ReadLogTakesValidLinesNewestFirst) {
    // Mixes good lines with an empty one, a cut-off object, text after a value, a bad byte,
    // Windows line ends and a last line without a newline. Any JSON value counts as valid, so 7
    // and "last" are returned as well.
    dir.write("state-log.ndjson",
              "{\"n\":1}\n{\"n\":2}\r\n\n{\"n\":3\n[\"x\"] 1\n7\r\n{\"n\":\"\xFF\"}\n"
              "{\"n\":4}\n\"last\"");
    auto values = [&](std::size_t limit) {
        std::vector<std::string> out;
        for (const auto& v : store.read_log(limit)) {
            out.push_back(json::to_string(v));
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(values(0), V{});
    EXPECT_EQ(values(2), (V{"\"last\"", "{\"n\":4}"}));
    // The limit counts values returned, not lines looked at. To find a fourth, the reader goes
    // back from 7 over two broken lines and an empty one to {"n":2}.
    EXPECT_EQ(values(4), (V{"\"last\"", "{\"n\":4}", "7", "{\"n\":2}"}));
    EXPECT_EQ(values(100), (V{"\"last\"", "{\"n\":4}", "7", "{\"n\":2}", "{\"n\":1}"}));

    EXPECT_EQ(StateStore(dir / "none").read_log(5).size(), 0u);
}

TEST_F(StateStoreTest, ReadLogFindsLinesAcrossReadBlocks) {
    // Lines of growing length, so that they straddle the blocks the reader takes from the end.
    std::string text;
    std::vector<std::string> lines;
    // The filler runs from 0 to 96 characters and then starts again, and every fifth line ends in
    // \r\n, so block edges fall at many different places, possibly between the two end bytes.
    for (int i = 0; i < 3000; ++i) {
        lines.push_back("[" + std::to_string(i) + ",\"" +
                        std::string(static_cast<std::size_t>(i % 97), 'x') + "\"]");
        text += lines.back() + (i % 5 == 0 ? "\r\n" : "\n");
    }
    dir.write("state-log.ndjson", text);
    const auto got = store.read_log(2500);
    ASSERT_EQ(got.size(), 2500u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(json::to_string(got[i]), lines[lines.size() - 1 - i]);
    }
}

// ---- Recents, favourites, workspace, preferences ----

TEST_F(StateStoreTest, PushRecentMovesTheKeyToTheFrontAndKeepsThirty) {
    // Thirty-one different paths, one more than the list keeps. The following push of "/d/30/" has
    // the key of the newest entry, so it replaces that entry, taking over the new spelling,
    // instead of pushing another one out.
    for (int i = 0; i < 31; ++i) {
        ASSERT_TRUE(store.push_recent("/d/" + std::to_string(i)).has_value());
    }
    auto s = store.push_recent("/d/30/");
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->recents.size(), 30u);
    EXPECT_EQ(s->recents[0].path, "/d/30/");
    EXPECT_EQ(s->recents[0].name, "30");
    EXPECT_EQ(s->recents[1].path, "/d/29");
    EXPECT_EQ(s->recents[29].path, "/d/1"); // "/d/0" fell off the end
    EXPECT_LE(std::abs(s->recents[0].visited_at - now_ms()), 60000);

    // Re-visits an entry from the middle of the list: it must move to the front, not appear a
    // second time.
    s = store.push_recent("/d/5");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(std::count_if(s->recents.begin(), s->recents.end(),
                            [](const RecentItem& r) { return r.path == "/d/5"; }),
              1);
    s = store.push_recent("sftp://Box/srv/");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->recents[0].name, "sftp://Box/srv/");
    EXPECT_EQ(log_entries(dir).back(), (Entry{"recents", "visit", "sftp://Box/srv/"}));
}

TEST_F(StateStoreTest, FavouritesAreMatchedByKey) {
    ASSERT_TRUE(store.add_favorite("/data").has_value());
    // Same key as "/data", so the call succeeds without adding, saving or logging anything; the
    // log still holds one entry.
    auto again = store.add_favorite("/data//");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->favorites.size(), 1u);
    EXPECT_EQ(log_entries(dir).size(), 1u);

    // Local paths differ by case, so this is a second favourite and not a repeat.
    auto other_case = store.add_favorite("/Data");
    ASSERT_TRUE(other_case.has_value());
    ASSERT_EQ(other_case->favorites.size(), 2u);
    EXPECT_EQ(other_case->favorites[1].name, "Data");

    auto removed = store.remove_favorite("/data/");
    ASSERT_TRUE(removed.has_value());
    ASSERT_EQ(removed->favorites.size(), 1u);
    EXPECT_EQ(removed->favorites[0].path, "/Data");
    // Unlike a repeated add, removing something that is not there is still saved and logged, with
    // the path as it was sent.
    ASSERT_TRUE(store.remove_favorite("/never").has_value());
    EXPECT_EQ(log_entries(dir), (std::vector<Entry>{{"favorites", "add", "/data"},
                                                    {"favorites", "add", "/Data"},
                                                    {"favorites", "remove", "/data/"},
                                                    {"favorites", "remove", "/never"}}));
}

TEST_F(StateStoreTest, WorkspaceIsStoredAsSent) {
    // Pane texts are kept verbatim, including the empty one and the remote address, and are
    // neither checked nor tidied. The log gets just the layout name.
    auto s = store.save_workspace("four", {"/a", "", "sftp://box/x", "/b"});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->workspace, (Workspace{"four", {{"/a"}, {""}, {"sftp://box/x"}, {"/b"}}}));
    EXPECT_EQ(store.load().workspace, s->workspace);
    EXPECT_EQ(log_entries(dir), (std::vector<Entry>{{"workspace", "save", "four"}}));
}

// A patch is applied whole or not at all: one bad field also holds back the good ones sent with
// it, and neither file is created.
TEST_F(StateStoreTest, SetPrefsChecksGroupingAndColumnsBeforeSaving) {
    struct Case {
        PrefsPatch patch;
        std::string error;
    };
    const std::string group_error = R"(group by must be one of ["none", "kind", "date", "ext"])";
    // Grouping is checked before columns, so the second patch, wrong in both, reports the
    // grouping. In the third, the theme "dark" is fine but must not be saved either.
    const Case refused[] = {
        {{.theme = "sepia", .group_by = "Kind"}, group_error},
        {{.group_by = "Kind", .columns = std::vector<std::string>{}}, group_error},
        {{.theme = "dark", .columns = std::vector<std::string>{}}, "columns must not be empty"},
        {{.columns = std::vector<std::string>{"size", "name"}},
         "unknown column: name (one of [\"size\", \"mtime\", \"created\", \"type\", \"ext\", "
         "\"attrs\"])"},
    };
    for (const auto& c : refused) {
        auto r = store.set_prefs(c.patch);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "state.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "state-log.ndjson"));

    // A theme is taken as it comes, with no list of allowed names. The fields absent from the
    // patch keep their values, here the defaults.
    auto themed = store.set_prefs({.theme = "sepia"});
    ASSERT_TRUE(themed.has_value());
    ViewPrefs expected;
    expected.theme = "sepia";
    EXPECT_EQ(themed->prefs, expected);

    // The fourth field is left unset, so "sepia" from the call before must survive. The empty view
    // mode and the repeated column are stored as given.
    auto all = store.set_prefs({"size", "desc", true, std::nullopt, "zh", "", "dualpane", "date",
                                std::vector<std::string>{"ext", "ext"}});
    ASSERT_TRUE(all.has_value());
    expected = {"size", "desc", true, "sepia", "zh", "", "dualpane", "date", {"ext", "ext"}};
    EXPECT_EQ(all->prefs, expected);
    EXPECT_EQ(store.load().prefs, expected);

    // An empty patch changes nothing yet is still saved and logged, which makes three entries for
    // three accepted calls. The logged detail is the complete resulting preferences, not the
    // patch.
    ASSERT_TRUE(store.set_prefs({}).has_value());
    const auto entries = log_entries(dir);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2], (Entry{"prefs", "set", write_prefs(expected)}));
}

// ---- Crashes and concurrency ----

TEST_F(StateStoreTest, KilledSaverNeverLeavesABrokenStateFile) {
    AppState s = full_state();
    // Puts a good file in place first, so that a child killed before its first save still leaves
    // something readable.
    ASSERT_TRUE(store.save(s, "t", "seed", "").has_value());
    // NOLINTNEXTLINE(bugprone-random-generator-seed): a fixed seed, so a failure repeats.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    // A fixed number of rounds, each killing the saver at a random point of its writes.
    for (int rounds = 0; rounds < 60; ++rounds) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            StateStore saver(dir.path());
            for (std::int64_t n = 0;; ++n) {
                // The child loops until it is killed and so never returns into the test runner.
                // The shelf grows from 0 to 199 items and starts over, so successive files differ
                // in length and a partly written one would not parse.
                s.recents = {{"/n/" + std::to_string(n), "n", n}};
                s.shelf.resize(static_cast<std::size_t>(n % 200), ShelfItem{"/shelf/item", "item"});
                (void)saver.save(s, "t", "crash", "");
            }
        }
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure that no writer is still running when the file is read.
        int status = 0;
        ::waitpid(child, &status, 0);
        // Parses the raw text instead of calling load(), which would turn a broken file into
        // defaults and let the test pass.
        auto read = read_state(state_text());
        ASSERT_TRUE(read.has_value()) << "round " << rounds << ": " << read.error();
    }
}

// Two writer threads and a reader share one folder through separate store objects, so whatever
// guards a load-edit-save cycle cannot live in a single store.
TEST_F(StateStoreTest, ConcurrentTransactionsLoseNoUpdate) {
    constexpr int per_thread = 100;
    std::atomic<bool> done{false};
    std::atomic<int> regressions{0};
    std::thread reader([&] {
        StateStore r(dir.path());
        std::size_t seen = 0;
        while (!done) {
            const std::size_t now = r.load().favorites.size();
            // Favourites are only added, so a smaller count than before means the reader got an
            // older state or a half-written file, which loads as an empty list.
            if (now < seen) {
                ++regressions;
            }
            seen = now;
        }
    });
    // The tag keeps the two threads' paths apart, "/a/0" to "/a/99" and "/b/0" to "/b/99". No two
    // share a key, so exactly 200 must remain.
    auto writer = [&](char tag) {
        for (int i = 0; i < per_thread; ++i) {
            StateStore w(dir.path()); // one store per command, as the commands make them
            (void)w.add_favorite(std::string("/") + tag + "/" + std::to_string(i));
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    // Set after both writers have joined, so the reader covers the whole time they run.
    done = true;
    reader.join();
    EXPECT_EQ(store.load().favorites.size(), 2u * per_thread);
    EXPECT_EQ(regressions, 0);
    // One entry per add: appends from both threads must not overwrite or split each other's lines.
    EXPECT_EQ(log_entries(dir).size(), 2u * per_thread);
}

// The same promise across processes, where a mutex in memory would not help: each side must see
// the other's last save before it makes its own, or some of the 80 favourites go missing.
TEST_F(StateStoreTest, TwoProcessesLoseNoUpdate) {
    constexpr int per_process = 40;
    auto work = [&](const std::string& tag) {
        for (int i = 0; i < per_process; ++i) {
            StateStore w(dir.path());
            (void)w.add_favorite("/" + tag + "/" + std::to_string(i));
        }
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit, which skips exit handlers and the test runner's reporting; the
    // parent alone judges the result.
    if (child == 0) {
        work("child");
        ::_exit(0);
    }
    work("parent");
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tells a normal end from death by signal. Without it, a crashed child would show up merely as
    // a wrong count.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(store.load().favorites.size(), 2u * per_process);
}

// The state folder on a share that stopped answering: the file's reads and saves wait on their
// own thread, so every caller answers within its bound ("does not answer", naming the folder;
// at once once the folder is known not to answer), a visit is handed over without waiting, and
// a store of another folder keeps answering meanwhile.
TEST(StateFolderThread, AFolderThatStoppedAnsweringHoldsNoCaller) {
    TempDir dir;
    std::filesystem::create_directories(dir / "share");
    std::string why;
    // Returns null with a reason where the file system cannot be mounted, and the test is then
    // skipped instead of failed.
    auto share = testing::StallingFuse::mount(dir / "share", why);
    if (!share) {
        GTEST_SKIP() << why;
    }
    share->stall();
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    // Built after the stall, inside the measured time, so the constructor too must not hang on the
    // silent folder.
    StateStore held(dir / "share");
    auto added = held.add_favorite("/x");
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(),
              "timeout: the state folder " + (dir / "share").string() + " does not answer");
    // Splits the timing in two: up to here the folder's silence had to be discovered by waiting,
    // and from here on it is known.
    const auto known = Clock::now();
    held.push_recent_later("/visited");
    EXPECT_EQ(held.load(), AppState{});
    EXPECT_TRUE(held.read_log(10).empty());
    EXPECT_FALSE(held.save(AppState{}, "t", "t", "").has_value());
    // The first wait is the bound; every later one knows the folder does not answer.
    EXPECT_LT(known - began, 2 * StateStore::answer_wait + std::chrono::milliseconds(500));
    // Half a second covers all four calls since then together, so none of them can have waited out
    // the bound again.
    EXPECT_LT(Clock::now() - known, std::chrono::milliseconds(500));

    // A store on a healthy folder must work while the stalled one is still waiting, so the two
    // cannot be queued behind one shared thread or lock.
    TempDir elsewhere;
    StateStore other(elsewhere.path());
    ASSERT_TRUE(other.add_favorite("/kept").has_value());
    EXPECT_EQ(other.load().favorites.size(), 1U);
}

// A visit handed over without waiting is saved before a clean exit ends the process.
TEST(StateFolderThread, AVisitHandedOverIsSavedByACleanExit) {
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The store is a temporary, gone at the end of this statement, so the pending visit must
        // not depend on the object staying alive.
        StateStore(dir.path()).push_recent_later("/seen");
        // This has to be exit and not _exit, because the visit may still be waiting and needs the
        // exit handlers to run. exit does not unwind the stack, so the child's copy of dir is not
        // destroyed and the folder stays for the parent to read.
        std::exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const AppState saved = StateStore(dir.path()).load();
    ASSERT_EQ(saved.recents.size(), 1U);
    EXPECT_EQ(saved.recents[0].path, "/seen");
}

} // namespace
} // namespace corvane::state
