/*
 * Checks colour rules at three depths: reading one from a JSON argument, validating one on its
 * own, and running the add, update, move and remove commands on stored rules. The first two need
 * no fixture. The command tests share ColorRules, which seeds a state by hand, runs commands on
 * the fixture's app and compares the returned rules with the change entries kept. Commands inside
 * a test build on what the previous one stored, so the order of calls is part of what is expected.
 */
#include "state/color_rule.hpp"

#include "testing/collections_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::state {
namespace {

using color_rule::ColorRuleIn;
using fixture::CollectionTest;
using fixture::Entry;
using fixture::read_arg;

// The array form fills the fields by position, id first and color last, and must have exactly four
// elements.
TEST(ColorRuleArgument, EveryKeyIsRequired) {
    EXPECT_EQ(read_arg<ColorRuleIn>(R"(["cr-1","ext","txt","red"])"),
              (ColorRuleIn{"cr-1", "ext", "txt", "red"}));
    // The colour is given twice and the later value, "teal", is kept; the key "more" names no
    // field and is passed over.
    EXPECT_EQ(read_arg<ColorRuleIn>(
                  R"({"id":"a","kind":"ext","value":"x","color":"red","color":"teal","more":0})"),
              (ColorRuleIn{"a", "ext", "x", "teal"}));
    struct Case {
        std::string json;
        std::string error;
    };
    // Null is refused both for a field and for the whole argument, so it does not count as an
    // empty string here.
    for (const Case& c : std::vector<Case>{
             {R"({"id":"a","kind":"ext","value":"x"})", "missing field `color`"},
             {R"({"id":"a","kind":"ext","value":null,"color":"red"})",
              "invalid type: null, expected a string"},
             {R"(["a","ext","x"])",
              "invalid length 3, expected struct ColorRuleIn with 4 elements"},
             {R"(["a","ext","x","red","more"])",
              "invalid length 5, expected fewer elements in array"},
             {"null", "invalid type: null, expected struct ColorRuleIn"},
         }) {
        auto r = read_arg<ColorRuleIn>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(ColorRuleCheck, KindColourIdThenValue) {
    // An ext value needs something besides dots and spaces: "..tar.gz" passes while "..." below
    // does not. The hidden and readonly kinds are accepted with or without a value, and an id may
    // hold a space inside.
    for (const ColorRule& ok : std::vector<ColorRule>{
             {"cr-1", "ext", ".TXT", "red"},
             {"any id", "ext", "..tar.gz", "pink"},
             {"x", "hidden", "", "teal"},
             {"x", "readonly", "abc", "amber"},
             {"x", "path", " /src ", "purple"},
         }) {
        EXPECT_TRUE(validate_color_rule(ok).has_value()) << ok.id << " " << ok.value;
    }
    struct Case {
        ColorRule rule;
        std::string message;
    };
    // The first row has two faults, "Ext" and "Blue", and the kind is the one reported. With the
    // kind put right, the second row shows that "Blue" is refused although "blue" is listed.
    for (const Case& c : std::vector<Case>{
             {{"cr-1", "Ext", "txt", "Blue"}, "kind must be ext|hidden|readonly|path, got: Ext"},
             {{"cr-1", "ext", "txt", "Blue"},
              "color must be one of [\"red\", \"orange\", \"amber\", \"green\", \"blue\", "
              "\"purple\", \"teal\", \"pink\"]"},
             {{"", "ext", "txt", "blue"}, "rule id required (no surrounding spaces)"},
             {{" cr-1", "ext", "txt", "blue"}, "rule id required (no surrounding spaces)"},
             {{"cr-1\n", "ext", "txt", "blue"}, "rule id required (no surrounding spaces)"},
             {{"cr-1", "path", " \t ", "blue"}, "path rule requires a value"},
             {{"cr-1", "ext", "...", "blue"}, "ext rule requires a value"},
             {{"cr-1", "ext", " . ", "blue"}, "ext rule requires a value"},
         }) {
        auto r = validate_color_rule(c.rule);
        // Stops the test here, since the next line reads an error that exists only on failure.
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error(), (ShelfError{c.message, "invalidEntry"}));
    }
}

class ColorRules : public CollectionTest {
protected:
    // Writes the rules straight into a state instead of adding them, so a list may repeat an id,
    // which the add command refuses. The rules differ in nothing but the id, so order and identity
    // can be read from the ids alone.
    void seed_rules(std::vector<std::string> ids) {
        AppState hand;
        for (auto& id : ids) {
            hand.color_rules.push_back({std::move(id), "ext", "txt", "blue"});
        }
        seed(hand);
    }
    // A failed command marks the test as failed and gives an empty list, so a caller can compare
    // the result directly without reading the rules of an error.
    [[nodiscard]] std::vector<std::string> ids(const Result<AppState, CmdError>& s) const {
        EXPECT_TRUE(s.has_value());
        std::vector<std::string> out;
        if (s.has_value()) {
            for (const ColorRule& r : s->color_rules) {
                out.push_back(r.id);
            }
        }
        return out;
    }
};

// The value " .TXT" comes back with its space, dot and capitals: validation looks past them but
// does not rewrite what is stored.
TEST_F(ColorRules, AddKeepsValuesAsSentAndRefusesATakenId) {
    auto s = color_rule::color_add_cmd(app, {"cr-1", "ext", " .TXT", "red"});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->color_rules, (std::vector<ColorRule>{{"cr-1", "ext", " .TXT", "red"}}));
    // The same id is refused even though kind, value and colour all differ.
    auto taken = color_rule::color_add_cmd(app, {"cr-1", "hidden", "", "teal"});
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().code, "duplicate");
    EXPECT_EQ(taken.error().message, "color rule id exists: cr-1");
    auto bad = color_rule::color_add_cmd(app, {"cr-2", "size", "", "teal"});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, "invalidEntry");
    // One entry for three calls: the two refusals leave none. An add is recorded with "1" and not
    // with the rule's id.
    EXPECT_EQ(log(), (std::vector<Entry>{{"colorRule", "add", "1"}}));
    EXPECT_EQ(logged().front(), "WARN corvane::color_rule: color rule command error "
                                "code=\"duplicate\" color rule id exists: cr-1");
}

// The id inside the sent rule, "zzz", gives way to the id argument, so an update can neither
// rename a rule nor move it in the list.
TEST_F(ColorRules, UpdateReplacesInPlaceUnderTheGivenId) {
    seed_rules({"a", "b", "c"});
    auto s = color_rule::color_update_cmd(app, "b", {"zzz", "path", "/src", "green"});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->color_rules[1], (ColorRule{"b", "path", "/src", "green"}));
    EXPECT_EQ(ids(s), (std::vector<std::string>{"a", "b", "c"}));
    // Ids are compared by exact case, so "B" does not find the stored "b".
    auto missing = color_rule::color_update_cmd(app, "B", {"B", "ext", "x", "red"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "notFound");
    EXPECT_EQ(missing.error().message, "color rule id not found: B");
    // The id argument is what gets checked.
    auto blank = color_rule::color_update_cmd(app, " b", {"b", "ext", "x", "red"});
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().code, "invalidEntry");
    EXPECT_EQ(log(), (std::vector<Entry>{{"colorRule", "update", "b"}}));
}

TEST_F(ColorRules, MovesSwapNeighboursAndStopAtTheEnds) {
    using color_rule::color_move_cmd;
    // Each move below starts from the order the one before it left, so these lines cannot be
    // reordered on their own.
    seed_rules({"a", "b", "c"});
    // Moving the first rule up or the last one down succeeds and changes nothing; it is not an
    // error.
    EXPECT_EQ(ids(color_move_cmd(app, "a", true)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ids(color_move_cmd(app, "c", false)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ids(color_move_cmd(app, "b", true)), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(ids(color_move_cmd(app, "b", false)), (std::vector<std::string>{"a", "b", "c"}));
    // From a, b, c, moving "a" down gives b, a, c; moving "c" up from there gives b, c, a.
    EXPECT_EQ(ids(color_move_cmd(app, "a", false)), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(ids(color_move_cmd(app, "c", true)), (std::vector<std::string>{"b", "c", "a"}));
    auto missing = color_move_cmd(app, "x", true);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "color rule id not found: x");
    // The two moves that changed nothing are recorded like the others, while the refused move of
    // "x" is not.
    EXPECT_EQ(log(), (std::vector<Entry>{{"colorRule", "moveUp", "a"},
                                         {"colorRule", "moveDown", "c"},
                                         {"colorRule", "moveUp", "b"},
                                         {"colorRule", "moveDown", "b"},
                                         {"colorRule", "moveDown", "a"},
                                         {"colorRule", "moveUp", "c"}}));

    // Seeding again replaces the earlier rules. A single rule is both first and last, so both
    // directions leave it alone.
    seed_rules({"only"});
    EXPECT_EQ(ids(color_move_cmd(app, "only", true)), (std::vector<std::string>{"only"}));
    EXPECT_EQ(ids(color_move_cmd(app, "only", false)), (std::vector<std::string>{"only"}));
}

TEST_F(ColorRules, RemoveDropsEveryRuleWithTheId) {
    // Two rules share the id "a", and a single remove takes both.
    seed_rules({"a", "b", "a"});
    EXPECT_EQ(ids(color_rule::color_remove_cmd(app, "a")), (std::vector<std::string>{"b"}));
    // Removing an id that no rule has is a success, and it is recorded too.
    EXPECT_EQ(ids(color_rule::color_remove_cmd(app, "nope")), (std::vector<std::string>{"b"}));
    EXPECT_EQ(log(),
              (std::vector<Entry>{{"colorRule", "remove", "a"}, {"colorRule", "remove", "nope"}}));
}

} // namespace
} // namespace corvane::state
