/*
 * Exercises quick launch from the reading of a launcher sent by the page up to a started program
 * that reports its arguments and working folder. The plain tests call the pure helpers with an
 * environment held in a map, so their results do not depend on this machine. The fixture tests
 * share one app and one temporary folder: they seed a stored state, run a command or a store
 * function, then compare the returned state, the change log and the log lines. Tests that start
 * programs place recording programs in that folder and wait for their report. Where a test changes
 * the process's current folder, it puts it back before checking results.
 */
#include "state/quick_launch.hpp"

#include "testing/collections_fixture.hpp"
#include "testing/fake_program.hpp"
#include "testing/process.hpp"
#include "testing/stalling_fuse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>

namespace corvane::state {
namespace {

using fixture::CollectionTest;
using fixture::Entry;
using fixture::read_arg;
using quick_launch::BuiltinDef;
using quick_launch::Machine;
using quick_launch::QlEntryIn;
using quick_launch::QlItem;
using testing::FakeProgram;
using testing::TempDir;

// The map moves into the returned lambda, so the lookup stays usable after this call's argument is
// gone. A name not in the map gives none while a name mapped to "" gives an empty string, a
// difference that expansion depends on.
quick_launch::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
}

// The array form is read by position, in the order the fields are declared in the record. In the
// object form the first missing key in that order is the one named: "{}" reports `id`, and an
// object lacking just its last key reports `scope`.
TEST(QuickLaunchArgument, EveryKeyIsRequiredInOrder) {
    EXPECT_EQ(read_arg<QlEntryIn>(R"(["c-1","Vim","vim",["{path}"],"file"])"),
              (QlEntryIn{"c-1", "Vim", "vim", {"{path}"}, "file"}));
    struct Case {
        std::string json;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"{}", "missing field `id`"},
             {R"({"id":"c-1","name":"n","program":"p","args":[]})", "missing field `scope`"},
             {R"({"id":"c-1","name":"n","program":"p","args":"x","scope":"dir"})",
              "invalid type: string \"x\", expected a sequence"},
             {R"(["c-1","n","p",[]])",
              "invalid length 4, expected struct QlEntryIn with 5 elements"},
             {"7", "invalid type: integer `7`, expected struct QlEntryIn"},
         }) {
        auto r = read_arg<QlEntryIn>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.error);
    }
}

// Each refused entry differs from an accepted one in a single field, so one rule alone can explain
// each message.
TEST(QuickLaunchEntryCheck, IdNameScopeThenTemplates) {
    // Also pins what is let through: blanks around a name, a closing brace with no opening one,
    // and an empty argument.
    const QuickLaunchEntry good{"c-1", " Vim ", "vim", {"{path}", "x}", "-n", ""}, "both"};
    EXPECT_TRUE(validate_ql_entry(good).has_value());
    const std::string id_message =
        "custom quick launch id must start with 'c-' (no surrounding spaces, len>=3)";
    struct Case {
        QuickLaunchEntry entry;
        std::string message;
    };
    // Works on a copy of `good`, so no change carries over into the next case.
    auto with = [&](auto change) {
        QuickLaunchEntry e = good;
        change(e);
        return e;
    };
    // A placeholder runs from an opening brace to the next closing one and is quoted whole in the
    // message. That is why "a{}b" reports {} and "{{dir}" reports {{dir} instead of finding the
    // valid {dir} inside it. {dir_ps} is known to built-in launchers but refused here.
    for (const Case& c : std::vector<Case>{
             {with([](auto& e) { e.id = "c-"; }), id_message},
             {with([](auto& e) { e.id = "C-x"; }), id_message},
             {with([](auto& e) { e.id = "c-x "; }), id_message},
             {with([](auto& e) { e.id = "builtin-x"; }), id_message},
             {with([](auto& e) { e.name = " \t"; }), "name and program are required"},
             {with([](auto& e) { e.program = ""; }), "name and program are required"},
             {with([](auto& e) { e.scope = "Dir"; }), "scope must be dir|file|both, got: Dir"},
             {with([](auto& e) { e.args = {"{dir_ps}"}; }),
              "unknown placeholder {dir_ps} (only {dir}/{path})"},
             {with([](auto& e) { e.args = {"a{}b"}; }),
              "unknown placeholder {} (only {dir}/{path})"},
             {with([](auto& e) {
                  // The first template is valid, so the refusal shows that checking goes on to the
                  // later ones.
                  e.args = {"{path}", "{dir"};
              }),
              "unbalanced '{' in args"},
             {with([](auto& e) { e.args = {"{{dir}"}; }),
              "unknown placeholder {{dir} (only {dir}/{path})"},
         }) {
        // The whole error is compared, so the code "invalidEntry" is checked along with the text
        // in each case.
        auto r = validate_ql_entry(c.entry);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error(), (ShelfError{c.message, "invalidEntry"}));
    }
}

TEST(QuickLaunchDetection, ExpandsSetReferencesOnly) {
    // LOOP holds reference text to show that insertion is not repeated, EMPTY is set but blank,
    // and BAD is the single byte FF, which is not valid UTF-8.
    const auto env = env_of({{"HOME", "/home/ann"},
                             {"LOOP", "%HOME%"},
                             {"EMPTY", ""},
                             {"BAD", std::string("\xff", 1)}});
    struct Case {
        std::string text;
        std::string expanded;
    };
    // A set but empty variable vanishes from the text, while an unset one keeps its percent signs.
    // In the last case %UNSET% is passed over as a whole and scanning resumes at "HOME%", whose
    // lone sign stays; had the closing sign been used again, the result would be
    // "%UNSET/home/ann".
    for (const Case& c : std::vector<Case>{
             {"%HOME%/bin/code", "/home/ann/bin/code"},
             {"a%HOME%b%HOME%", "a/home/annb/home/ann"},
             {"%%", "%%"},
             {"100%", "100%"},
             {"%UNSET%/x", "%UNSET%/x"},
             {"%LOOP%", "%HOME%"}, // an inserted value is not scanned again
             {"%EMPTY%x", "x"},
             {"%BAD%", "%BAD%"},
             {"%home%", "%home%"},             // names are case-sensitive here
             {"%UNSET%HOME%", "%UNSET%HOME%"}, // the closing % opens nothing
         }) {
        EXPECT_EQ(quick_launch::expand_env(c.text, env), c.expanded) << c.text;
    }
}

// One PATH holds each kind of entry to be passed over ahead of the good one, so a wrongly accepted
// entry would win and change the result.
TEST(QuickLaunchDetection, PathSearchSkipsEmptyRelativeAndNonProgramEntries) {
    const TempDir root;
    // Traps: the program in the current folder and below it, a folder of its name, a file of
    // its name that cannot be run. Only the last entry holds a real program.
    FakeProgram here(root.path(), "prog");
    std::filesystem::create_directory(root / "rel");
    FakeProgram relative(root / "rel", "prog");
    std::filesystem::create_directories(root / "folder/prog");
    root.write("plain/prog", "#!/bin/sh\n");
    std::filesystem::create_directory(root / "bin");
    FakeProgram real(root / "bin", "prog");
    // Split at the colons this gives: empty, "rel", the folder with a directory named prog, empty,
    // the folder with the file that cannot be run, and last "bin/". The trailing slash there must
    // not show in the joined path, which has to equal the program's own.
    const std::string path = ":rel:" + (root / "folder").string() +
                             "::" + (root / "plain").string() + ":" + (root / "bin").string() + "/";

    // Empty and relative entries could only find the two decoy programs from inside the root, so
    // the search runs there. The current folder belongs to the whole process, hence the restore
    // straight after the call.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    const auto hit = quick_launch::find_in_path("prog", env_of({{"PATH", path}}));
    std::filesystem::current_path(before);
    EXPECT_EQ(hit, real.path());
    // An unset PATH and an empty one both end in no hit; neither falls back to a default list of
    // folders.
    EXPECT_EQ(quick_launch::find_in_path("prog", env_of({})), std::nullopt);
    EXPECT_EQ(quick_launch::find_in_path("prog", env_of({{"PATH", ""}})), std::nullopt);
}

// A PATH folder on a mount that stopped answering holds no program we could start: the look-up
// skips it within the look limit, and at once once the mount is known not to answer, and finds
// the program in the next folder.
TEST(QuickLaunchDetection, APathFolderOnAStalledMountIsSkipped) {
    // The test needs mounts of its own and a file system it can stall. Where the machine does not
    // permit that it is skipped with the reason left in `why`, not failed.
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    const TempDir root;
    const auto base = std::filesystem::canonical(root.path());
    std::filesystem::create_directories(base / "nfs");
    std::filesystem::create_directories(base / "bin");
    FakeProgram real(base / "bin", "prog");
    auto disk = testing::StallingFuse::mount(base / "nfs", why);
    if (!disk) {
        GTEST_SKIP() << why;
    }
    // Stalling begins only once the mount is in place. The folder nfs/bin named first in PATH lies
    // below it, so looking there gets no answer.
    disk->stall();
    const auto env =
        env_of({{"PATH", (base / "nfs/bin").string() + ":" + (base / "bin").string()}});
    using Clock = std::chrono::steady_clock;
    // The first pass may use up the look limit plus two seconds of slack. The second must finish
    // within one second, which is possible only if the result of the first was remembered.
    for (const bool first : {true, false}) {
        const auto began = Clock::now();
        // The search runs on its own thread so that this one can stop waiting for it. A direct
        // call that got stuck would hang the whole test run.
        auto hit = std::async(std::launch::async,
                              [&env] { return quick_launch::find_in_path("prog", env); });
        const bool in_time = hit.wait_for(command::look_limit + std::chrono::seconds(2)) ==
                             std::future_status::ready;
        if (!in_time) {
            // The future from std::async waits for its thread when destroyed, so leaving through
            // the failed ASSERT below would block while the look is still stuck. That same ASSERT
            // ends the test, so the emptied `disk` is not used further down.
            disk.reset(); // lets the stuck look fail, so the test ends
        }
        ASSERT_TRUE(in_time) << (first ? "first" : "again");
        EXPECT_EQ(hit.get(), real.path());
        EXPECT_LT(Clock::now() - began,
                  first ? command::look_limit + std::chrono::seconds(2) : std::chrono::seconds(1));
    }
    // Two passes leave one waiting request, so the second did not put another question to the
    // stalled mount.
    EXPECT_EQ(disk->waiting(), 1);
}

// Adds a "bin" folder to the shared fixture; the tests use it as the sole PATH folder, apart from
// the programs they place directly in `files`.
class QuickLaunch : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        std::filesystem::create_directory(files / "bin");
    }
};

// Covers the three ways a built-in row can turn out, then custom rows that are listed without a
// look at the disk.
TEST_F(QuickLaunch, DetectionListsBuiltInRowsThenCustomOnes) {
    FakeProgram a(files.path(), "a");
    FakeProgram b(files / "bin", "b");
    // A is found through its expanded candidate. B's first candidate keeps its unset reference and
    // its second, "b", is not absolute, so the PATH name finds it. C is found nowhere and shows
    // its first candidate unexpanded.
    const std::vector<BuiltinDef> table = {
        {"builtin-a", "A", {"%TOOLS%/a"}, {"{dir}"}, QlScope::dir, {}},
        {"builtin-b", "B", {"%UNSET%/b", "b"}, {}, QlScope::file, {"b"}},
        {"builtin-c", "C", {"%UNSET%/c", "/nonexistent/c"}, {"{path}"}, QlScope::both, {"c"}},
    };
    // Machine keeps only a span over the table, so `table` has to outlive it.
    const Machine machine{
        table, env_of({{"TOOLS", files.path().string()}, {"PATH", (files / "bin").string()}})};
    AppState hand;
    // "ghost" belongs to no launcher and must not produce a row.
    hand.quick_launch.disabled = {"builtin-b", "c-x", "ghost"};
    // The stored scope "whatever" is no known word, and "nosuch" is no program. Both come through
    // detection as they are, and both rows count as available.
    hand.quick_launch.custom = {{"c-x", "X", "nosuch", {"{path}"}, "file"},
                                {"c-y", "Y", "/abs/y", {}, "whatever"}};
    seed(hand);
    const std::string before = file();

    StateStore store = store_for(app);
    const auto rows = quick_launch::detect_all(store, machine);
    // The three flags closing each row are builtin, available and enabled, in that order. B is
    // thus available but switched off, and C is switched on but not available.
    EXPECT_EQ(rows, (std::vector<QlItem>{
                        {"builtin-a", "A", a.path(), {"{dir}"}, "dir", true, true, true},
                        {"builtin-b", "B", b.path(), {}, "file", true, true, false},
                        {"builtin-c", "C", "%UNSET%/c", {"{path}"}, "both", true, false, true},
                        {"c-x", "X", "nosuch", {"{path}"}, "file", false, true, false},
                        {"c-y", "Y", "/abs/y", {}, "whatever", false, true, true},
                    }));
    // Pins the key order and the scope written as a plain string. The program path is pasted in
    // without escaping, so the temporary folder's path must hold nothing that JSON would escape.
    EXPECT_EQ(json::write_text(rows[0]),
              R"({"id":"builtin-a","name":"A","program":")" + a.path() +
                  R"(","args":["{dir}"],"scope":"dir","builtin":true,"available":true,)"
                  R"("enabled":true})");
    // The stored text is compared with the copy taken before detection: odd scopes and unknown
    // disabled ids are not tidied away by listing.
    EXPECT_EQ(file(), before);
    EXPECT_TRUE(log().empty());
}

// Runs against the real table and environment, so it must pass whatever is installed. A program
// found is absolute, and one not found shows its first candidate, so the slash check also requires
// those candidates to begin with "/".
TEST_F(QuickLaunch, TheCommandListsThisMachinesFiveLaunchers) {
    const auto rows = quick_launch::quick_launch_detect_cmd(app);
    std::vector<std::string> ids;
    for (const QlItem& r : rows) {
        ids.push_back(r.id);
        EXPECT_TRUE(r.builtin);
        EXPECT_TRUE(r.enabled);
        EXPECT_TRUE(r.program.starts_with('/')) << r.program;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"builtin-terminal", "builtin-gnome-terminal",
                                             "builtin-konsole", "builtin-code", "builtin-editor"}));
}

// Follows one launcher through its life, with refused calls in between, and then checks that only
// the accepted calls reached the change log.
TEST_F(QuickLaunch, CustomLaunchersAreAddedUpdatedAndRemoved) {
    using namespace quick_launch;
    // The name keeps its surrounding blanks, both in validation and in the stored entry.
    auto added = quick_launch_add_cmd(app, {"c-1", " Vim ", "vim", {"{path}"}, "file"});
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->quick_launch.custom,
              (std::vector<QuickLaunchEntry>{{"c-1", " Vim ", "vim", {"{path}"}, "file"}}));
    auto again = quick_launch_add_cmd(app, {"c-1", "Other", "x", {}, "dir"});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, "duplicate");
    EXPECT_EQ(again.error().message, "quick launch id exists: c-1");

    // The entry carries the id "c-other", yet the stored launcher stays "c-1".
    auto updated = quick_launch_update_cmd(app, "c-1", {"c-other", "Nano", "nano", {}, "both"});
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->quick_launch.custom,
              (std::vector<QuickLaunchEntry>{{"c-1", "Nano", "nano", {}, "both"}}));
    // Here the entry's own id does exist, but the lookup goes by the argument "c-9" and fails.
    auto missing = quick_launch_update_cmd(app, "c-9", {"c-1", "N", "n", {}, "both"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "notFound");
    EXPECT_EQ(missing.error().message, "quick launch id not found: c-9");
    // The id argument is the one checked.
    auto bad = quick_launch_update_cmd(app, "x", {"c-1", "N", "n", {}, "both"});
    // "x" breaks the id rule, so this is "invalidEntry" and not "notFound": validation comes
    // before the lookup.
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, "invalidEntry");

    ASSERT_TRUE(quick_launch_remove_cmd(app, "c-1").has_value());
    // Removing an id that is already gone succeeds, and it is recorded again, which is why
    // "remove" appears twice below.
    auto none = quick_launch_remove_cmd(app, "c-1");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->quick_launch.custom.empty());
    EXPECT_EQ(log(), (std::vector<Entry>{{"quickLaunch", "add", "1"},
                                         {"quickLaunch", "update", "c-1"},
                                         {"quickLaunch", "remove", "c-1"},
                                         {"quickLaunch", "remove", "c-1"}}));
    // The first log line is the duplicate's warning, so the successful add before it wrote none.
    EXPECT_EQ(logged().front(), "WARN corvane::quick_launch: quick launch command error "
                                "code=\"duplicate\" quick launch id exists: c-1");
}

// Ids are compared exactly as sent, without trimming, and each is stored at most once.
TEST_F(QuickLaunch, SwitchingStoresIdsAsSentOnce) {
    using namespace quick_launch;
    ASSERT_TRUE(quick_launch_set_enabled_cmd(app, "builtin-terminal", false).has_value());
    // Repeating the call leaves one stored id, although the change log gets a second "disable"
    // entry.
    ASSERT_TRUE(quick_launch_set_enabled_cmd(app, "builtin-terminal", false).has_value());
    // With its leading space this id matches no built-in launcher, but it is stored all the same
    // as a value of its own.
    auto odd = quick_launch_set_enabled_cmd(app, " builtin-code", false);
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->quick_launch.disabled,
              (std::vector<std::string>{"builtin-terminal", " builtin-code"}));
    // An id of blanks alone is refused and leaves no entry in the change log.
    auto blank = quick_launch_set_enabled_cmd(app, " ", false);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().code, "invalidEntry");
    EXPECT_EQ(blank.error().message, "empty quick launch id");

    // Removing a built-in id switches it back on; the built-in stays listed.
    auto removed = quick_launch_remove_cmd(app, "builtin-terminal");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->quick_launch.disabled, (std::vector<std::string>{" builtin-code"}));
    EXPECT_EQ(quick_launch_detect_cmd(app).size(), 5u);
    // Switching on takes out the stored id only when spelled the same, leading space included.
    auto on = quick_launch_set_enabled_cmd(app, " builtin-code", true);
    ASSERT_TRUE(on.has_value());
    EXPECT_TRUE(on->quick_launch.disabled.empty());
    EXPECT_EQ(log(), (std::vector<Entry>{{"quickLaunch", "disable", "builtin-terminal"},
                                         {"quickLaunch", "disable", "builtin-terminal"},
                                         {"quickLaunch", "disable", " builtin-code"},
                                         {"quickLaunch", "remove", "builtin-terminal"},
                                         {"quickLaunch", "enable", " builtin-code"}}));
}

// Each template yields exactly one argument, so an empty template stays as an empty argument and
// none is split at spaces.
TEST(QuickLaunchArgs, PlaceholdersAreFilledInOnePass) {
    struct Case {
        std::string dir;
        std::string path;
        std::vector<std::string> templates;
        std::vector<std::string> args;
    };
    // Unknown names such as {x} and stray braces stay as text. For {dir_cmd}, "C:\Work\" loses its
    // last separator and gains quotes, and "/srv/x/" becomes "/srv/x" in quotes. "C:\" keeps its
    // separator and gets no quotes, while "\/", made of separators alone, shrinks to an empty pair
    // of quotes.
    for (const Case& c : std::vector<Case>{
             {"/a b",
              "/a b/f",
              {"{dir}", "{path}", "--at={dir}", "", "{x}", "}{"},
              {"/a b", "/a b/f", "--at=/a b", "", "{x}", "}{"}},
             {"/it's",
              "/it's",
              {"Set-Location -LiteralPath '{dir_ps}'"},
              {"Set-Location -LiteralPath '/it''s'"}},
             {"C:\\", "C:\\f", {"cd /d {dir_cmd}"}, {"cd /d C:\\"}},
             {"C:\\Work\\", "C:\\Work\\", {"cd /d {dir_cmd}"}, {R"(cd /d "C:\Work")"}},
             {"/srv/x/", "/srv/x/", {"{dir_cmd}"}, {"\"/srv/x\""}},
             {"\\/", "\\/", {"{dir_cmd}"}, {"\"\""}},
             // A name holding placeholder text is passed on as it is.
             {"/x{path}", "/x{path}/f{dir}", {"{dir}", "{path}"}, {"/x{path}", "/x{path}/f{dir}"}},
         }) {
        EXPECT_EQ(quick_launch::resolve_args(c.templates, c.dir, c.path), c.args) << c.dir;
    }
}

// Adds a file to open and a machine whose one built-in launcher cannot be found, so these tests do
// not depend on installed programs.
class QuickLaunchOpen : public QuickLaunch {
protected:
    void SetUp() override {
        QuickLaunch::SetUp();
        files.write("docs/a.txt", "a");
    }
    // Takes the test's own machine in place of the real one. The store is made anew for each call,
    // so a state seeded between two calls is the one used.
    Result<void, CmdError> open(const std::string& path, const std::string& id) {
        StateStore store = store_for(app);
        return quick_launch::open_with_st(store, path, id, machine);
    }

    std::vector<BuiltinDef> table = {
        {"builtin-none", "None", {"/nonexistent/none"}, {}, QlScope::dir, {"none"}},
    };
    // Must stay declared after `table`: members are initialised in declaration order, and the span
    // is taken from the table here.
    Machine machine{table, env_of({{"PATH", (files / "bin").string()}})};
};

// Each case would also fail a later check, or comes last in line, so the code it gets shows the
// order: switched off, unknown id, relative path, then a path that cannot be examined.
TEST_F(QuickLaunchOpen, RefusalsComeInOrderAndAreNotLogged) {
    AppState hand;
    // "c-off" is switched off but has no launcher behind it. It still answers "disabled", since
    // that list is consulted before the launchers.
    hand.quick_launch.disabled = {"builtin-none", "c-off"};
    // The program does not exist, yet the cases below report the path, so the path is checked
    // before any attempt to start.
    hand.quick_launch.custom = {{"c-on", "On", "/nonexistent/prog", {}, "both"}};
    seed(hand);
    const std::string docs = (files / "docs").string();
    struct Case {
        std::string path;
        std::string id;
        std::string code;
        std::string message;
    };
    // "/nowhere" accompanies the id refusals to show that the path has not been looked at by then.
    // A remote address counts as relative because it does not begin with "/".
    for (const Case& c : std::vector<Case>{
             {"/nowhere", "builtin-none", "disabled", "entry disabled: builtin-none"},
             {"/nowhere", "c-off", "disabled", "entry disabled: c-off"},
             {"/nowhere", "c-gone", "notFound", "entry not found: c-gone"},
             {"docs", "c-on", "invalidPath", "path is not absolute: docs"},
             {"-rf", "c-on", "invalidPath", "path is not absolute: -rf"},
             {"sftp://box/srv", "c-on", "invalidPath", "path is not absolute: sftp://box/srv"},
             {docs + "/missing", "c-on", "notFound", "No such file or directory (os error 2)"},
             {docs + "/a.txt/x", "c-on", "notADir", "Not a directory (os error 20)"},
         }) {
        auto r = open(c.path, c.id);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
    }
    // A built-in launcher whose program this machine lacks.
    seed(AppState{});
    auto lacking = open(docs, "builtin-none");
    ASSERT_FALSE(lacking.has_value());
    EXPECT_EQ(lacking.error().code, "notFound");
    EXPECT_EQ(lacking.error().message, "program not found: builtin-none");
    EXPECT_TRUE(logged().empty());
}

// Unlike the refusals, these launches get as far as the start attempt, so each leaves an INFO line
// and then a WARN line.
TEST_F(QuickLaunchOpen, AProgramThatCannotBeFoundIsLoggedAndAnIoError) {
    std::filesystem::create_directories(files / "rel");
    // This program really exists below `files`, so only the rule against relative program paths
    // can make its launch fail.
    FakeProgram relative(files / "rel", "prog");
    AppState hand;
    hand.quick_launch.custom = {{"c-bare", "Bare", "nosuch-prog", {}, "both"},
                                {"c-rel", "Rel", "rel/prog", {}, "both"}};
    seed(hand);
    const std::string docs = (files / "docs").string();
    auto bare = open(docs, "c-bare");
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error().code, "io");
    EXPECT_EQ(bare.error().message, "spawn nosuch-prog failed: program not found");

    // A relative program path has no sound base, even where it happens to exist.
    const auto before = std::filesystem::current_path();
    // From this folder "rel/prog" would resolve, which makes the refusal below meaningful.
    std::filesystem::current_path(files.path());
    auto rel = open(docs, "c-rel");
    std::filesystem::current_path(before);
    ASSERT_FALSE(rel.has_value());
    EXPECT_EQ(rel.error().message, "spawn rel/prog failed: program not found");
    // Absence can only be checked by waiting a little: within 50 ms the program must not have
    // reported a run.
    EXPECT_FALSE(relative.wait(std::chrono::milliseconds(50)).has_value());

    // The INFO line is written before the attempt, so a failed launch is on record too. These
    // warnings carry text without a code, unlike the one for a duplicate id.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "INFO corvane::quick_launch: quick launch open program=nosuch-prog "
                            "entry=c-bare",
                            "WARN corvane::quick_launch: quick launch command error "
                            "spawn nosuch-prog failed: program not found",
                            "INFO corvane::quick_launch: quick launch open program=rel/prog "
                            "entry=c-rel",
                            "WARN corvane::quick_launch: quick launch command error "
                            "spawn rel/prog failed: program not found"}));
}

// The program must receive the names byte for byte, which holds only if no shell reads the command
// and no inserted value is expanded again.
TEST_F(QuickLaunchOpen, HostileNamesReachTheProgramAsPlainArguments) {
    FakeProgram program(files.path(), "rec");
    // Combines a leading dash, both kinds of quotes, a non-ASCII character, command substitutions,
    // separators, a newline, a placeholder and an environment reference. It has no slash, so it is
    // the name of a single folder.
    const std::string hostile = "-it's \"q\" \u2019 $(touch PWNED) `touch PWNED2`; touch PWNED3 "
                                "&& x | y\nline2 {path} %HOME%";
    const std::filesystem::path folder = files / hostile;
    std::filesystem::create_directory(folder);
    const std::string file = (folder / "f;$(id).txt").string();
    { std::ofstream(file) << "x"; }
    AppState hand;
    hand.quick_launch.custom = {
        {"c-rec", "Rec", program.path(), {"{dir}", "{path}", "--at={dir}", ""}, "both"}};
    seed(hand);

    // A file: its folder is the working folder.
    ASSERT_TRUE(quick_launch::quick_launch_open_cmd(app, file, "c-rec").has_value());
    auto run = program.wait();
    ASSERT_TRUE(run.has_value());
    // The working folder is compared in resolved form, since a process sees its current folder
    // with symbolic links resolved. The arguments below keep the spelling that was sent.
    EXPECT_EQ(run->cwd, std::filesystem::canonical(folder).string());
    EXPECT_EQ(run->args,
              (std::vector<std::string>{folder.string(), file, "--at=" + folder.string(), ""}));

    // A folder as sent, trailing slash and all, is itself the working folder.
    const std::string sent = folder.string() + "/";
    ASSERT_TRUE(quick_launch::quick_launch_open_cmd(app, sent, "c-rec").has_value());
    run = program.wait();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->cwd, std::filesystem::canonical(folder).string());
    EXPECT_EQ(run->args, (std::vector<std::string>{sent, sent, "--at=" + sent, ""}));

    // Had a shell run one of the touch commands, its file would be in the launched program's
    // folder or in a current folder, so all three places are searched.
    for (const auto& where : {files.path(), folder, std::filesystem::current_path()}) {
        for (const char* trap : {"PWNED", "PWNED2", "PWNED3"}) {
            EXPECT_FALSE(std::filesystem::exists(where / trap)) << where / trap;
        }
    }
    EXPECT_EQ(logged().front(), "INFO corvane::quick_launch: quick launch open program=" +
                                    program.path() + " entry=c-rec");
}

// A listing shows a name that is no UTF-8 with U+FFFD; the program gets the entry's own bytes.
TEST_F(QuickLaunchOpen, ANameShownWithAReplacementCharacterReachesTheProgramByItsBytes) {
    FakeProgram program(files.path(), "rec");
    // Both the folder and the file name hold a byte that is not UTF-8, so the true name has to be
    // found at two levels of the path.
    files.write("in\xFF/f\xFE.txt", "x");
    const std::filesystem::path folder = files / "in\xFF";
    AppState hand;
    hand.quick_launch.custom = {{"c-rec", "Rec", program.path(), {"{dir}", "{path}"}, "both"}};
    seed(hand);

    // The path is sent with replacement characters, and no entry of that literal name exists. The
    // command must match it to the entries on disk before launching.
    ASSERT_TRUE(quick_launch::quick_launch_open_cmd(
                    app, files.path().string() + "/in\uFFFD/f\uFFFD.txt", "c-rec")
                    .has_value());
    auto run = program.wait();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->cwd, std::filesystem::canonical(folder).string());
    EXPECT_EQ(run->args,
              (std::vector<std::string>{folder.string(), (folder / "f\xFE.txt").string()}));
}

// A built-in launcher gets to PATH through its list of PATH names, a custom one through its bare
// program name; both have to start the same program.
TEST_F(QuickLaunchOpen, ABuiltInAndABareNameStartFromPath) {
    FakeProgram program(files / "bin", "rec");
    table = {{"builtin-rec",
              "Rec",
              {"%NOPE%/rec"},
              {"--working-directory={dir}"},
              QlScope::dir,
              {"rec"}}};
    // The span still describes the table's former contents, and assigning the vector may have
    // moved its storage, so it has to be taken again.
    machine.table = table;
    AppState hand;
    hand.quick_launch.custom = {{"c-bare", "Bare", "rec", {"{path}"}, "file"}};
    seed(hand);
    const std::string docs = (files / "docs").string();

    ASSERT_TRUE(open(docs, "builtin-rec").has_value());
    auto run = program.wait();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->args, (std::vector<std::string>{"--working-directory=" + docs}));
    EXPECT_EQ(run->cwd, std::filesystem::canonical(docs).string());

    // For a file, {path} is the file itself while the working folder is the one that holds it.
    ASSERT_TRUE(open(docs + "/a.txt", "c-bare").has_value());
    run = program.wait();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->args, (std::vector<std::string>{docs + "/a.txt"}));
    EXPECT_EQ(run->cwd, std::filesystem::canonical(docs).string());
}

} // namespace
} // namespace corvane::state
