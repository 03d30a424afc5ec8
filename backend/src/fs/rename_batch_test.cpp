/*
 * Tests batch renaming from single names up to real folders and its JSON forms. A name is split
 * into stem and extension, the compiled rules change the parts in order, and the composed result
 * is judged against the folder's names to give a plan. Applying a plan moves items to temporary
 * names first and to their new names second, and those tests pass in a move function to make a
 * chosen move fail. Error codes and messages are compared word for word, so changing a text in the
 * code means changing it here.
 */
#include "fs/rename_batch.hpp"

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <unistd.h>

namespace corvane::rename_batch {
namespace {

using testing::TempDir;

// Sets neither case_sensitive nor scope, so rules made here carry the defaults: case is ignored
// and only the stem is changed. Tests that need something else wrap the result in with().
ReplaceRule replace(std::string find, std::string replacement, bool regex = false) {
    ReplaceRule r;
    r.find = std::move(find);
    r.replacement = std::move(replacement);
    r.regex = regex;
    return r;
}

// Takes the rule by value and changes that copy, so it can wrap a replace() call directly inside a
// table row.
ReplaceRule with(ReplaceRule r, bool case_sensitive, RuleScope scope) {
    r.case_sensitive = case_sensitive;
    r.scope = scope;
    return r;
}

// Filled by position, so this depends on the order in which InsertRule declares its fields.
InsertRule insert(std::string text, RulePosition position) {
    return {position, std::move(text)};
}

NumberRule number(RulePosition position, std::uint64_t start, std::uint64_t step, std::uint32_t pad,
                  std::string sep) {
    // The values follow the field order of NumberRule. Start and step have the same type, so
    // swapping them would still compile and only show up as wrong numbers.
    return {position, start, step, pad, std::move(sep)};
}

// The new name the rules give one item at `index`.
std::string renamed(std::string_view name, bool is_dir, const std::vector<RenameRule>& rules,
                    std::size_t index = 0) {
    // The checks here are EXPECT and not ASSERT, because a fatal check can only be used in a
    // function returning void. Marker texts are returned instead, and they match no wanted name,
    // so the caller's comparison fails as well.
    auto compiled = compile_rules(rules);
    EXPECT_TRUE(compiled.has_value()) << compiled.error().message;
    if (!compiled) {
        return "<bad rule>";
    }
    // The rules get the two parts without the dot between them, which only compose_name puts back.
    // That is why replacing "." over both parts of "a.b.c" gives "a_b.c": the stem "a.b" holds one
    // dot and the extension "c" none.
    auto [stem, ext] = split_name(name, is_dir);
    auto out = apply_compiled(*compiled, std::move(stem), std::move(ext), index);
    EXPECT_TRUE(out.has_value());
    return out ? compose_name(out->first, out->second) : "<failed>";
}

TEST(RenameBatchNames, SplitAndComposeGiveTheNameBack) {
    struct Case {
        std::string name;
        bool is_dir;
        std::string stem, ext;
    };
    // The extension is what follows the last dot, but a folder has none, nor does a name whose
    // only dot comes first or whose last dot ends it. In "name." the dot has to stay in the stem:
    // an empty extension is composed without a dot, so it would otherwise be lost.
    const Case cases[] = {
        {"a.txt", false, "a", "txt"},
        {"archive.tar.gz", false, "archive.tar", "gz"},
        {".gitignore", false, ".gitignore", ""},
        {"name.", false, "name.", ""},
        {"README", false, "README", ""},
        {"build.2", true, "build.2", ""},
    };
    for (const auto& c : cases) {
        const auto [stem, ext] = split_name(c.name, c.is_dir);
        EXPECT_EQ(stem, c.stem) << c.name;
        EXPECT_EQ(ext, c.ext) << c.name;
        EXPECT_EQ(compose_name(stem, ext), c.name);
    }
}

TEST(RenameBatchRules, EachKindWithItsOptions) {
    using P = RulePosition;
    using S = RuleScope;
    // The index comes last and has a default, so only the numbering rows need to give one.
    struct Case {
        std::string name;
        bool is_dir;
        std::vector<RenameRule> rules;
        std::string want;
        std::size_t index = 0;
    };
    // In a template the longest possible group name is read: "$1a" means a group called "1a",
    // which does not exist and gives nothing, while "${1}1" gives group 1 and then a 1. For
    // "baaac" the pattern a* matches emptily before b, then "aaa", then emptily at the end, but
    // not again right after "aaa", hence "-b-c-". "^$" matches the empty extension of README, and
    // composing then adds the dot.
    const Case cases[] = {
        // replace: literal, stem only and ignoring case unless told otherwise
        {"Banana.ana", false, {replace("A", "o")}, "Bonono.ana"},
        {"Banana.ana", false, {with(replace("A", "o"), true, S::Stem)}, "Banana.ana"},
        {"Banana.ana", false, {with(replace("a", "o"), true, S::Ext)}, "Banana.ono"},
        {"xx.xx", false, {with(replace("x", "y"), false, S::All)}, "yy.yy"},
        {"a.b.c", false, {with(replace(".", "_"), false, S::All)}, "a_b.c"},
        {"a.b axb", true, {replace("a.b", "_")}, "_ axb"},
        {"a.b axb", true, {replace("a.b", "_", true)}, "_ _"},
        {"ab", true, {replace("a", "$1$$")}, "$1$$b"},
        {"a.txt", false, {replace("a", "")}, ".txt"},
        // replace: regular expressions and the template
        {"ab", true, {replace("(a)(b)", "$2$1", true)}, "ba"},
        {"ab", true, {replace("(a)", "${1}1", true)}, "a1b"},
        {"ab", true, {replace("(a)", "$1a|$9|$$|$|$-", true)}, "||$|$|$-b"},
        {"ab", true, {replace("(?P<first>a)", "<$first${first}>", true)}, "<aa>b"},
        {"baaac", true, {replace("a*", "-", true)}, "-b-c-"},
        {"xxa", true, {replace("^x", "", true)}, "xa"},
        {"README", false, {with(replace("^$", "md", true), false, S::Ext)}, "README.md"},
        {"日本語.txt", false, {replace("本", "-")}, "日-語.txt"},
        // insert
        {"a.txt", false, {insert("new_", P::Prefix)}, "new_a.txt"},
        {"a.txt", false, {insert("_x", P::Suffix)}, "a_x.txt"},
        {"build.2", true, {insert("_x", P::Suffix)}, "build.2_x"},
        {"a.txt", false, {InsertRule{}}, "a.txt"},
        // number: index from 0, start, step, padding, separator
        {"a.txt", false, {NumberRule{}}, "1a.txt", 0},
        {"a.txt", false, {NumberRule{}}, "3a.txt", 2},
        {"a.txt", false, {number(P::Suffix, 1, 1, 3, "-")}, "a-002.txt", 1},
        {"a.txt", false, {number(P::Suffix, 1234, 1, 3, "-")}, "a-1234.txt", 0},
        {"a.txt", false, {number(P::Prefix, 10, 5, 0, " ")}, "20 a.txt", 2},
        {"a.txt", false, {number(P::Prefix, 0, 1, 9, "")}, "000000000a.txt", 0},
        // case: full mappings, by scope
        {"ReadMe.TXT", false, {CaseRule{CaseMode::Lower, S::Stem}}, "readme.TXT"},
        {"straße.txt", false, {CaseRule{CaseMode::Upper, S::All}}, "STRASSE.TXT"},
        {"ΣΑΣ", true, {CaseRule{CaseMode::Lower, S::Stem}}, "σας"},
        {"hELLO wORLD.Md", false, {CaseRule{CaseMode::Capitalize, S::All}}, "Hello world.Md"},
        {"ßA", true, {CaseRule{CaseMode::Capitalize, S::Stem}}, "SSa"},
        // rules run in order, each on the result of the one before
        {"a", true, {insert("b", P::Suffix), replace("ab", "c"), NumberRule{}}, "1c"},
    };
    // A running number is start + index * step: start 10, step 5 and index 2 give 20. Padding only
    // widens, so 1234 with a pad of 3 stays whole. Case mappings may change the length, as ß
    // becomes SS, and capitalizing treats stem and extension each as a text of its own, which
    // keeps the M in "Md". In the last row "a" becomes "ab", then "c", then "1c".
    for (const auto& c : cases) {
        EXPECT_EQ(renamed(c.name, c.is_dir, c.rules, c.index), c.want) << c.name;
    }
}

TEST(RenameBatchRules, BadRulesAreRefusedByTheFirstOne) {
    struct Case {
        std::vector<RenameRule> rules;
        std::string message;
    };
    // Two orders are fixed here. Within a number rule the step is checked before the padding, so
    // step 0 with pad 10 reports the step. Across rules the earliest bad one is reported: in the
    // last row the insert passes, "[" fails, and the empty search text after it is not mentioned.
    const Case cases[] = {
        {{replace("", "x")}, "替换规则的查找内容不能为空"},
        {{replace("", "x", true)}, "替换规则的查找内容不能为空"},
        {{replace("(a", "x", true)}, "非法正则: missing ): (a"},
        {{number(RulePosition::Prefix, 1, 0, 10, "")}, "序号步长不能为 0"},
        {{number(RulePosition::Prefix, 1, 1, 10, "")}, "序号补零位数最多 9"},
        {{number(RulePosition::Prefix, 1, 0, 0, ""), replace("", "")}, "序号步长不能为 0"},
        {{insert("x", RulePosition::Prefix), replace("[", "", true), replace("", "")},
         "非法正则: missing ]: ["},
    };
    for (const auto& c : cases) {
        auto compiled = compile_rules(c.rules);
        ASSERT_FALSE(compiled.has_value()) << c.message;
        EXPECT_EQ(compiled.error(), (BatchError{"badRule", c.message}));
    }
    // A literal "(" is no pattern error, and the widest padding is allowed.
    EXPECT_TRUE(compile_rules(std::vector<RenameRule>{replace("(a", "x")}).has_value());
    // Nine is the last padding accepted; the table above has ten refused.
    EXPECT_TRUE(compile_rules(std::vector<RenameRule>{number(RulePosition::Prefix, 1, 1, 9, "")})
                    .has_value());
}

TEST(RenameBatchRules, RunningNumberOverflowFailsThePlan) {
    const std::vector<BatchItem> items = {
        {"/d/a", "a", false}, {"/d/b", "b", false}, {"/d/c", "c", false}};
    const std::uint64_t max = UINT64_MAX;
    // With a single item the index is 0, so the number is the start itself and the largest 64-bit
    // value still fits.
    auto at_max =
        plan_items(std::span(items).first(1),
                   std::vector<RenameRule>{number(RulePosition::Prefix, max, 1, 0, "")}, {});
    ASSERT_TRUE(at_max.has_value());
    EXPECT_EQ(at_max->entries[0].to, "18446744073709551615a");

    // The second item would need the maximum plus 1. The whole plan fails then, not just that
    // item, although the first name could have been formed.
    auto past =
        plan_items(items, std::vector<RenameRule>{number(RulePosition::Prefix, max, 1, 0, "")}, {});
    EXPECT_EQ(past.error(), (BatchError{"badRule", "序号溢出"}));

    // Here the product overflows before anything is added. Index 1 gives 2^63, which fits, but
    // index 2 gives 2^64, so it takes the third item to reach this error.
    auto step = plan_items(
        items, std::vector<RenameRule>{number(RulePosition::Prefix, 0, 1ULL << 63, 0, "")}, {});
    EXPECT_EQ(step.error(), (BatchError{"badRule", "序号步长溢出"}));
}

TEST(RenameBatchNames, OnlyWhatTheFileSystemRefusesIsInvalid) {
    // The limit counts bytes, not characters. This character takes three bytes in UTF-8, so 85 of
    // them make exactly 255, and one more makes 258.
    const std::string chinese_85 = [] {
        std::string s;
        for (int i = 0; i < 85; ++i) {
            s += "文";
        }
        return s;
    }();
    // The name with a NUL inside is built with an explicit length, since the string would
    // otherwise end at the NUL and be the valid name "a".
    for (const std::string& bad :
         {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("/"),
          std::string("a\0b", 3), std::string(256, 'x'), chinese_85 + "文"}) {
        EXPECT_FALSE(check_new_name(bad)) << bad;
    }
    // These include names that Windows reserves or refuses, such as "nul" or one ending in a space
    // or a dot. They must pass, as the check follows the limits of the file system in use here.
    for (const std::string& good :
         {std::string(255, 'x'), chinese_85, std::string("..."), std::string(".txt"),
          std::string("CON.txt"), std::string("nul"), std::string("a?*:|<>\"\\"), std::string("x "),
          std::string("x."), std::string("tab\there")}) {
        EXPECT_TRUE(check_new_name(good)) << good;
    }
}

// The "/d/" paths are made up. The apply tests use these items on a temporary folder elsewhere,
// which works because an item is found by its name in the given folder and not by its path. Items
// made here are files, so their names are split at the last dot.
std::vector<BatchItem> items_named(std::initializer_list<std::string> names) {
    std::vector<BatchItem> items;
    for (const auto& n : names) {
        items.push_back({"/d/" + n, n, false});
    }
    return items;
}

std::vector<std::string> statuses(const RenamePlan& plan) {
    std::vector<std::string> out;
    for (const auto& e : plan.entries) {
        // Indexed by the number of the status, so the words must stand in the order PlanStatus
        // declares its values. A value added to the enum needs a word here, or the lookup reads
        // past the array.
        static constexpr std::string_view words[] = {"ok", "unchanged", "conflict", "invalid"};
        out.push_back(e.to + ":" + std::string(words[static_cast<int>(e.status)]));
    }
    return out;
}

// Each row gives a batch, its rules and the other names in the folder, and wants one "name:status"
// per item in batch order. No disk is touched, since plan_items gets the folder's names as an
// argument.
TEST(RenameBatchPlan, StatusesAndCounts) {
    using V = std::vector<std::string>;
    const auto lower_ext = CaseRule{CaseMode::Lower, RuleScope::Ext};
    struct Case {
        std::string what;
        std::vector<BatchItem> items;
        std::vector<RenameRule> rules;
        std::vector<std::string> others; // folder entries outside the batch
        V want;
        bool can_apply;
    };
    // A plan can be applied when at least one entry is ok and none is in conflict or invalid;
    // unchanged entries do not prevent it, but a plan made only of them has nothing to do. An old
    // name counts as free when its own item moves away: "a" may become "a1" because "a1" becomes
    // "a12" in the same batch. If "b" keeps its name, "a" may not become "b". Two empty names also
    // collide, but are reported as invalid.
    const Case cases[] = {
        {"no rules", items_named({"a", "b"}), {}, {}, V{"a:unchanged", "b:unchanged"}, false},
        {"no items", {}, {insert("x", RulePosition::Prefix)}, {}, V{}, false},
        {"case-only changes",
         items_named({"readme.TXT", "notes.TXT"}),
         {lower_ext},
         {},
         V{"readme.txt:ok", "notes.txt:ok"},
         true},
        {"two items reach one name",
         items_named({"a.txt", "b.txt"}),
         {replace(".+", "c", true)},
         {},
         V{"c.txt:conflict", "c.txt:conflict"},
         false},
        {"names that differ in case are different names",
         items_named({"a.TXT", "A.txt"}),
         {lower_ext},
         {},
         V{"a.txt:ok", "A.txt:unchanged"},
         true},
        {"an entry outside the batch is in the way",
         items_named({"a.txt"}),
         {replace("a", "b")},
         {"b.txt"},
         V{"b.txt:conflict"},
         false},
        {"one in another case is not",
         items_named({"a.txt"}),
         {replace("a", "b")},
         {"B.txt"},
         V{"b.txt:ok"},
         true},
        {"an unchanged item is in the way",
         items_named({"a", "b"}),
         {replace("^a$", "b", true)},
         {},
         V{"b:conflict", "b:unchanged"},
         false},
        {"old names are freed first",
         items_named({"a", "a1"}),
         {number(RulePosition::Suffix, 1, 1, 0, "")},
         {},
         V{"a1:ok", "a12:ok"},
         true},
        {"invalid before conflict",
         items_named({"a", "b"}),
         {replace(".*", "", true)},
         {},
         V{":invalid", ":invalid"},
         false},
        {"a slash makes it invalid",
         items_named({"a"}),
         {insert("x/", RulePosition::Prefix)},
         {},
         V{"x/a:invalid"},
         false},
        {"an item missing from the folder is still planned",
         items_named({"gone"}),
         {insert("x", RulePosition::Prefix)},
         {},
         V{"xgone:ok"},
         true},
    };
    for (const auto& c : cases) {
        // A real listing contains the batch's own items next to the others, so they are added here
        // too. The planner must therefore tell an old name that will be freed from a name that is
        // in the way. "gone" is left out to stand for an item deleted since the page was loaded.
        std::vector<std::string> names = c.others;
        for (const auto& item : c.items) {
            if (item.name != "gone") {
                names.push_back(item.name);
            }
        }
        auto plan = plan_items(c.items, c.rules, names);
        ASSERT_TRUE(plan.has_value()) << c.what;
        EXPECT_EQ(statuses(*plan), c.want) << c.what;
        EXPECT_EQ(plan->can_apply, c.can_apply) << c.what;
        // Counted again from the entries, so a total that disagrees with the statuses is caught.
        // The slots use the same enum order as the words in statuses().
        std::size_t counts[4] = {};
        for (const auto& e : plan->entries) {
            ++counts[static_cast<int>(e.status)];
        }
        EXPECT_EQ(plan->ok_count, counts[0]) << c.what;
        EXPECT_EQ(plan->unchanged_count, counts[1]) << c.what;
        EXPECT_EQ(plan->conflict_count, counts[2]) << c.what;
        EXPECT_EQ(plan->invalid_count, counts[3]) << c.what;
    }
}

TEST(RenameBatchPlan, EntriesEchoThePageAndFolderErrorsComeFirst) {
    TempDir dir;
    dir.write("a.txt", "");
    const std::vector<BatchItem> items = {{"/shown/a.txt", "a.txt", false}};
    // The blanks around the folder are trimmed before it is opened. The item's path lies outside
    // that folder and is handed back as it came, so the page can match entries to its own rows.
    auto plan = plan_dir(" " + dir.path().string() + "\t", items,
                         std::vector<RenameRule>{insert("x", RulePosition::Prefix)});
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->entries[0].path, "/shown/a.txt");
    EXPECT_EQ(plan->entries[0].from, "a.txt");
    EXPECT_EQ(plan->entries[0].to, "xa.txt");

    // This bad rule goes along with each folder below. The first three calls still report the
    // folder, which shows that it is checked first; only the last one, with a good folder, gets as
    // far as the rules.
    const std::vector<RenameRule> bad = {replace("", "")};
    EXPECT_EQ(plan_dir((dir / "a.txt").string(), {}, bad).error(),
              (BatchError{"notADir", "target is not a directory"}));
    EXPECT_EQ(plan_dir((dir / "nope").string(), {}, bad).error(),
              (BatchError{"notFound", "path not found"}));
    EXPECT_EQ(plan_dir("  ", {}, bad).error(), (BatchError{"invalidPath", "invalid path syntax"}));
    EXPECT_EQ(plan_dir(dir.path().string(), {}, bad).error().message, "替换规则的查找内容不能为空");
}

TEST(RenameBatchPlan, ListNamesReadsEveryEntry) {
    TempDir dir;
    dir.write(".hidden", "");
    // The file inside is there to show that the listing does not descend: "sub" is wanted, "inner"
    // is not.
    dir.write("sub/inner", "");
    // The byte FF cannot occur in UTF-8. The listing gives U+FFFD in its place, which is the three
    // bytes EF BF BD in the expected set.
    dir.write("bad\xff", "");
    auto names = list_names(dir.path().string());
    ASSERT_TRUE(names.has_value());
    // Compared as sets because a directory is read in no particular order.
    EXPECT_EQ(std::set<std::string>(names->begin(), names->end()),
              (std::set<std::string>{".hidden", "sub", "bad\xEF\xBF\xBD"}));
    // The same missing folder gives "notFound" from plan_dir but plain "io" here, so the
    // friendlier code comes from the check made before listing.
    EXPECT_EQ(list_names((dir / "nope").string()).error().code, "io");
}

// --- apply ------------------------------------------------------------------------------------

std::set<std::string> folder_names(const std::filesystem::path& dir) {
    // Keeps the names as the raw bytes on disk, unlike list_names, so a test can tell "e\xFE" from
    // the same name shown with U+FFFD.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

// The move the apply makes: never onto an existing entry.
Result<void, OsError> refusing_move(const platform::Dir& folder, const std::string& from,
                                    const std::string& to) {
    // A plain POSIX rename replaces an existing target file without a word. Refuse turns that case
    // into an error, which the swap and the race tests below depend on.
    return folder.rename(from, to, platform::Overwrite::Refuse);
}

// Gives each test a new temporary folder, since googletest builds a fresh fixture object per test.
// Because a file's content is its first name, content("b.txt") == "a.txt" reads as "the file now
// called b.txt began as a.txt".
struct ApplyFixture : ::testing::Test {
    TempDir dir;
    // Each file holds its own first name, so a test can follow it.
    void files(std::initializer_list<std::string> names) {
        for (const auto& n : names) {
            dir.write(n, n);
        }
    }
    [[nodiscard]] std::string content(const std::string& name) const {
        return testing::read_file(dir / name);
    }
    // Tests that need a failing move pass their own function here. It is handed both the moves to
    // temporary names and those away from them, so it has to tell the stages apart by the names it
    // gets.
    [[nodiscard]] Result<ApplyReport, BatchError> apply(const std::vector<BatchItem>& items,
                                                        const std::vector<RenameRule>& rules,
                                                        const MoveFn& move = refusing_move) {
        return apply_batch(dir.path().string(), items, rules, move);
    }
};

TEST_F(ApplyFixture, SwapsTwoNamesThroughTemporaryNames) {
    files({"a.txt", "b.txt"});
    // The "#" keeps the rules from undoing each other. "a.txt" goes a, #, #, b and "b.txt" goes b,
    // b, a, a through the three rules. Without the detour, the second replacement would turn the
    // new b straight back into a.
    auto report = apply(items_named({"a.txt", "b.txt"}),
                        {replace("a", "#"), replace("b", "a"), replace("#", "b")});
    ASSERT_TRUE(report.has_value()) << report.error().message;
    EXPECT_EQ(report->done, 2U);
    EXPECT_EQ(report->failed, 0U);
    // Exactly two names also means that no temporary name was left behind. Neither file could have
    // moved directly, as the other still held its target and the move refuses to replace.
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(content("b.txt"), "a.txt");
    EXPECT_EQ(content("a.txt"), "b.txt");
}

TEST_F(ApplyFixture, NewNamesMayBeOldNamesAndCaseOnlyChangesWork) {
    files({"a", "a1", "readme.TXT", "keep"});
    // The numbers are 1 and 2, so "a" becomes "a1" while "a1" becomes "a12". The contents checked
    // below show that the first file did not overwrite the second.
    auto report = apply(items_named({"a", "a1"}), {number(RulePosition::Suffix, 1, 1, 0, "")});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->done, 2U);
    EXPECT_EQ(content("a1"), "a");
    EXPECT_EQ(content("a12"), "a1");

    // Old and new name differ only in the case of the extension. Such an item counts as a real
    // change and is moved, while "keep", which is not in the batch, stays as it was.
    report = apply(items_named({"readme.TXT"}), {CaseRule{CaseMode::Lower, RuleScope::Ext}});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->done, 1U);
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a1", "a12", "readme.txt", "keep"}));
}

TEST_F(ApplyFixture, RefusesAPlanThatCannotBeApplied) {
    files({"a", "b", "c", "taken"});
    // "a" becomes "xa" and then "taken", which exists outside the batch; "b" and "c" become "xb"
    // and "xc". That makes the 1 conflict, 0 invalid and 2 ok in the message. One conflict refuses
    // the whole batch, including the two items that could have moved.
    auto report = apply(items_named({"a", "b", "c"}),
                        {insert("x", RulePosition::Prefix), replace("^xa$", "taken", true)});
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(),
              (BatchError{"badPlan", "批量改名被拒绝：冲突 1 项、非法 0 项、可执行 2 项"}));

    // Without rules nothing is in conflict, but nothing changes either, so this plan is refused
    // too and all its counts are 0.
    report = apply(items_named({"a", "b"}), {});
    EXPECT_EQ(report.error(),
              (BatchError{"badPlan", "批量改名被拒绝：冲突 0 项、非法 0 项、可执行 0 项"}));
    // Checked after both refusals: a refused plan moves nothing, not even to temporary names.
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a", "b", "c", "taken"}));
}

TEST_F(ApplyFixture, FirstStageFailuresLeaveTheItemAndGoOn) {
    files({"a", "c"});
    dir.write("sub/b", "inner");
    // The new name has 251 bytes and passes the plan. The temporary name puts ".cv-rn-", the
    // process id, the index and two dashes before the old name, at least 11 bytes more, so it
    // exceeds 255 and the first move fails.
    const std::string long_name(250, 'n');
    files({long_name});
    // "sub/b" is a path, not a name of this folder: it must never be moved.
    std::vector<BatchItem> items = items_named({"a", "gone", "c", long_name});
    items.insert(items.begin() + 1, BatchItem{"/d/sub/b", "sub/b", false});
    // Removing "sub/" turns the new name into the valid "xb", so the plan lets the item through.
    // It is the old name that has to be refused when applying, which the invalidPath error shows.
    auto report = apply(items, {replace("sub/", ""), insert("x", RulePosition::Prefix)});
    ASSERT_TRUE(report.has_value()) << report.error().message;
    EXPECT_EQ(report->done, 2U);
    EXPECT_EQ(report->failed, 3U);
    // The errors come in batch order, and the two good items around them are still renamed: one
    // failure in the first stage does not stop the rest.
    ASSERT_EQ(report->errors.size(), 3U);
    EXPECT_EQ(report->errors[0].from, "sub/b");
    EXPECT_EQ(report->errors[0].code, "invalidPath");
    EXPECT_EQ(report->errors[1].from, "gone");
    EXPECT_EQ(report->errors[1].code, "notFound");
    EXPECT_EQ(report->errors[1].message, "path not found");
    EXPECT_EQ(report->errors[2].code, "nameTooLong");
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"xa", "xc", "sub", long_name}));
    EXPECT_EQ(testing::read_file(dir / "sub/b"), "inner");
}

TEST_F(ApplyFixture, SecondStageFailuresRollBack) {
    files({"a", "b", "c"});
    // Every move onto a new name fails; the moves back work.
    const MoveFn refuse_new_names = [](const platform::Dir& folder, const std::string& from,
                                       const std::string& to) -> Result<void, OsError> {
        // Temporary names begin with ".cv-rn-" and the old names are single letters, so this test
        // hits only the second-stage moves.
        if (to.starts_with("new-")) {
            return fail(OsError{EACCES});
        }
        return refusing_move(folder, from, to);
    };
    auto report = apply(items_named({"a", "b", "c"}), {insert("new-", RulePosition::Prefix)},
                        refuse_new_names);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->done, 0U);
    EXPECT_EQ(report->failed, 3U);
    for (const auto& e : report->errors) {
        EXPECT_EQ(e.code, "permission");
        EXPECT_EQ(e.message, "access denied");
    }
    // No temporary name remains, so each item was moved back to its old name. Such a batch still
    // returns a report and not an error, with its failures counted per item.
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(content("b"), "b");
}

// Names that are no UTF-8 come from the page with U+FFFD: each moves, and moves back, by the
// bytes of the one entry shown so.
TEST_F(ApplyFixture, ANameShownWithAReplacementCharacterMovesByItsOwnBytes) {
    // Neither name is valid UTF-8, and the two letters keep their shown forms apart, so each shown
    // name leads to a single entry.
    files({"d\xFF", "e\xFE"});
    const MoveFn refuse_one = [](const platform::Dir& folder, const std::string& from,
                                 const std::string& to) -> Result<void, OsError> {
        // Fails only the second item's move to its new name. Its move back must then restore the
        // byte FE; going back to the name the page sent would leave a different name on disk.
        if (to == "new-e\uFFFD") {
            return fail(OsError{EACCES});
        }
        return refusing_move(folder, from, to);
    };
    auto report = apply(items_named({"d\uFFFD", "e\uFFFD"}), {insert("new-", RulePosition::Prefix)},
                        refuse_one);
    ASSERT_TRUE(report.has_value()) << report.error().message;
    EXPECT_EQ(report->done, 1U);
    ASSERT_EQ(report->errors.size(), 1U);
    EXPECT_EQ(report->errors[0].from, "e\uFFFD");
    EXPECT_EQ(report->errors[0].code, "permission");
    // The renamed file really has U+FFFD in its name now, since the new name is built from the
    // shown one. The item that failed has its original bytes again.
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"new-d\uFFFD", "e\xFE"}));
    EXPECT_EQ(content("new-d\uFFFD"), "d\xFF");
}

TEST_F(ApplyFixture, AFailedMoveBackLeavesTheTemporaryNameAndSaysSo) {
    files({"a", "b"});
    // The second item's move onto its new name and its move back both fail.
    const MoveFn stuck = [](const platform::Dir& folder, const std::string& from,
                            const std::string& to) -> Result<void, OsError> {
        // First-stage moves start from "a" and "b" and so pass. From a temporary name only the
        // move to "xa" works, so for the second item both the move to "xb" and the one back to "b"
        // fail.
        if (from.starts_with(".cv-rn-") && to != "xa") {
            return fail(OsError{EIO});
        }
        return refusing_move(folder, from, to);
    };
    // The log is compared as a whole below, so lines from earlier tests have to go first.
    testing::clear_logged();
    auto report = apply(items_named({"a", "b"}), {insert("x", RulePosition::Prefix)}, stuck);
    ASSERT_TRUE(report.has_value());
    // One warning for the item, then one summary for the batch. rolled=false marks an item that
    // could not be moved back, and the same fact is added to the message in the report.
    EXPECT_EQ(testing::logged(),
              (std::vector<std::string>{
                  "WARN corvane::rename_batch: batch rename stage-2 failed from=\"b\" to=\"xb\" "
                  "code=\"io\" fe=io error: Input/output error (os error 5) rolled=false",
                  "INFO corvane::rename_batch: batch rename applied dir=\"" + dir.path().string() +
                      "\" done=1 failed=1"}));
    EXPECT_EQ(report->done, 1U);
    ASSERT_EQ(report->errors.size(), 1U);
    EXPECT_EQ(report->errors[0].from, "b");
    EXPECT_EQ(report->errors[0].message,
              "io error: Input/output error (os error 5)（回滚失败，条目留在临时名）");
    // Made of the process id, the item's place in the batch counted from 0, and the old name, so
    // someone who finds a stranded file can see what it was called. The test can foresee it
    // because the apply runs in its own process.
    const std::string temporary = ".cv-rn-" + std::to_string(::getpid()) + "-1-b";
    EXPECT_EQ(temporary_name(::getpid(), 1, "b"), temporary);
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"xa", temporary}));
    EXPECT_EQ(content(temporary), "b");
}

TEST_F(ApplyFixture, NeverReplacesAnEntryThatAppearedMeanwhile) {
    files({"a", "b"});
    // Another program creates "xb" after the folder was read, just before it is taken.
    const MoveFn racing = [this](const platform::Dir& folder, const std::string& from,
                                 const std::string& to) {
        // The plan was made while "xb" was free, so only the move itself can notice the new file.
        // It is refused, and the item goes back to "b"; with a replacing rename the other
        // program's content would be lost.
        if (to == "xb") {
            dir.write("xb", "someone else's");
        }
        return refusing_move(folder, from, to);
    };
    auto report = apply(items_named({"a", "b"}), {insert("x", RulePosition::Prefix)}, racing);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->done, 1U);
    ASSERT_EQ(report->errors.size(), 1U);
    EXPECT_EQ(report->errors[0].code, "destExists");
    EXPECT_EQ(report->errors[0].message, "destination already exists");
    EXPECT_EQ(content("xb"), "someone else's");
    EXPECT_EQ(content("b"), "b");
    EXPECT_EQ(content("xa"), "a");
}

} // namespace
} // namespace corvane::rename_batch

namespace corvane::rename_batch {
namespace {

// --- JSON forms -------------------------------------------------------------------------------

template <class T> Result<T, std::string> read_json(std::string_view text) {
    // A text can fail in two places, as JSON that does not parse or as a value of the wrong shape.
    // Both are reduced to their message, so the tables below can compare plain strings.
    auto value = json::parse(text);
    if (!value) {
        return fail(value.error().message);
    }
    auto out = json::read<T>(*value);
    if (!out) {
        return fail(out.error().message);
    }
    return std::move(*out);
}

TEST(RenameBatchJson, RulesAreReadWithTheirDefaults) {
    struct Case {
        std::string json;
        std::string want; // the new name of "Ab.txt", or the reader's message
    };
    // In the array form the fields follow the kind in declared order, for replace: find,
    // replacement, regex, case-sensitive, scope. The third row turns case sensitivity on, so "a"
    // no longer finds the "A" in "Ab.txt". The kind need not come first in an object, and the
    // unknown key "other" is ignored. The surplus row says length 3 because the kind itself is not
    // counted. A pad of 4294967296 is 2^32, one more than fits.
    const Case cases[] = {
        {R"({"kind":"replace","find":"a","replacement":"x"})", "xb.txt"},
        {R"(["replace","a","x"])", "xb.txt"},
        {R"(["replace","a","x",false,true,"all"])", "Ab.txt"},
        {R"({"scope":"ext","kind":"case","mode":"upper","other":[1]})", "Ab.TXT"},
        {R"({"kind":"number"})", "1Ab.txt"},
        {R"({"kind":"insert","text":"-","position":"suffix"})", "Ab-.txt"},
        {R"({"kind":"case"})", "missing field `mode`"},
        {R"({"kind":"replace","find":"a"})", "missing field `replacement`"},
        {R"({"find":"a"})", "missing field `kind`"},
        {R"({"kind":"Replace"})",
         "unknown variant `Replace`, expected one of `replace`, `insert`, `number`, `case`"},
        {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"("replace")",
         "invalid type: string \"replace\", expected internally tagged enum RenameRule"},
        {R"({"kind":"case","mode":"title"})",
         "unknown variant `title`, expected one of `lower`, `upper`, `capitalize`"},
        {R"({"kind":"insert","position":"middle"})",
         "unknown variant `middle`, expected `prefix` or `suffix`"},
        {R"({"kind":"case","mode":"lower","scope":2})",
         "invalid type: integer `2`, expected enum RuleScope"},
        {R"({"kind":"replace","find":"a","replacement":"x","regex":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"kind":"number","pad":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"kind":"number","pad":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"kind":"number","start":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"(["insert","prefix","x","surplus"])",
         "invalid length 3, expected 2 elements in sequence"},
    };
    for (const auto& c : cases) {
        auto rule = read_json<RenameRule>(c.json);
        // A rule that was read is applied to "Ab.txt" rather than compared by field, so the wanted
        // name also shows which defaults were filled in.
        const std::string got = rule ? renamed("Ab.txt", false, {*rule}) : rule.error();
        EXPECT_EQ(got, c.want) << c.json;
    }
}

TEST(RenameBatchJson, ArgumentRecords) {
    // The first item is an object and the second an array; both forms may be mixed in one list.
    // The adjacent literals join into a single JSON text.
    auto args = read_json<RenameBatchPreviewArgs>(
        R"({"dir":"/d","items":[{"path":"/d/a","name":"a","isDir":true},["/d/b","b",false]],)"
        R"("rules":[{"kind":"number","pad":2}]})");
    ASSERT_TRUE(args.has_value()) << args.error();
    EXPECT_EQ(args->dir, "/d");
    ASSERT_EQ(args->items.size(), 2U);
    EXPECT_TRUE(args->items[0].is_dir);
    EXPECT_EQ(args->items[1].name, "b");
    EXPECT_EQ(std::get<NumberRule>(args->rules[0]).pad, 2U);

    struct Case {
        std::string json;
        std::string message;
    };
    // Fields of a record must be complete and given once: an item array with two of its three
    // values is refused, and so is a repeated key. Errors inside an item surface with their own
    // text, without naming the item's position.
    const Case refused[] = {
        {R"({"items":[],"rules":[]})", "missing field `dir`"},
        {R"("x")", "invalid type: string \"x\", expected struct RenameBatchApplyArgs"},
        {R"({"dir":"/d","items":[["/d/a","a"]],"rules":[]})",
         "invalid length 2, expected struct BatchItem with 3 elements"},
        {R"({"dir":"/d","items":[1],"rules":[]})",
         "invalid type: integer `1`, expected struct BatchItem"},
        {R"({"dir":"/d","items":[{"path":"p","name":"n","isDir":false,"name":"m"}],"rules":[]})",
         "duplicate field `name`"},
        {R"({"dir":"/d","items":[],"rules":{}})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : refused) {
        auto r = read_json<RenameBatchApplyArgs>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.message) << c.json;
    }
    // A whole record may also be an array. Empty lists are no reading error; whether there is
    // anything to do is decided by the plan.
    EXPECT_TRUE(read_json<RenameBatchApplyArgs>(R"(["/d",[],[]])").has_value());
}

TEST(RenameBatchJson, PlanAndReportAreWrittenKeyByKey) {
    RenamePlan plan;
    plan.entries = {{"/p/a", "a", "xa", PlanStatus::Ok}, {"/p/b", "b", "b", PlanStatus::Unchanged}};
    // The counts are set by hand, because the writer prints the stored totals and the stored
    // can_apply.
    plan.ok_count = 1;
    plan.unchanged_count = 1;
    plan.can_apply = true;
    // The whole text is compared, so the key order, the camelCase keys and the absence of spaces
    // are all fixed here.
    EXPECT_EQ(json::write_text(plan),
              R"({"entries":[{"path":"/p/a","from":"a","to":"xa","status":"ok"},)"
              R"({"path":"/p/b","from":"b","to":"b","status":"unchanged"}],"okCount":1,)"
              R"("unchangedCount":1,"conflictCount":0,"invalidCount":0,"canApply":true})");

    // The three leading values are done, failed and the list of errors. An error carries the
    // item's old name, by which the page can find the row that failed.
    ApplyReport report{1, 1, {{"b", "notFound", "path not found"}}};
    EXPECT_EQ(json::write_text(report),
              R"({"done":1,"failed":1,"errors":[{"from":"b","code":"notFound",)"
              R"("message":"path not found"}]})");
}

} // namespace
} // namespace corvane::rename_batch
