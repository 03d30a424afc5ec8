/*
 * Pins the exact results of the JSON codec and its shape writer, using the fixture's records,
 * enums and tagged rules. Input takes one of two routes: read_text reads a type straight from the
 * text and reports failures with a line and column, while from_value parses first and reads the
 * type from the parsed value, so its errors carry no position. Tables of refused inputs are
 * compared with whole message strings, so any change of wording or column shows up here. The later
 * tests turn to writing, to round trips back through the readers, and to the ShapeBook that
 * gathers record descriptions across write_shape calls.
 */
#include "core/json/codec.hpp"
#include "core/json/shape.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "testing/codec_records.hpp"

namespace corvane::json {
namespace {

using namespace codec_fixture;

// The input is a view and the expected message is owned, so whatever json points at must outlive
// the case. A concatenated string may stand in a braced list passed directly to a helper, because
// the temporary lives until that call ends; in a named array it would dangle once the declaration
// finished.
struct Refused {
    std::string_view json;
    std::string error;
};

// Reads in value mode from a parsed text, the way command arguments arrive.
template <class T> Result<T, Error> from_value(std::string_view text) {
    // The text must be well-formed JSON, since the parse result is dereferenced below even after a
    // failed expectation. Tables of syntax errors therefore belong to the text-mode helper.
    // Repeated keys survive this step, which is how value mode can still report a duplicate field.
    auto v = parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return read<T>(*v);
}

// The return type must stay void because the ASSERT macros return from the function they stand in.
// A failed assertion ends this table early, but the calling test carries on with its next
// statement.
template <class T> void expect_value_errors(std::initializer_list<Refused> cases) {
    for (const auto& c : cases) {
        auto r = from_value<T>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().message, c.error) << c.json;
        // Value mode has no source text to point into, so the position is absent and text() must
        // come out the same as the bare message.
        EXPECT_FALSE(r.error().position.has_value()) << c.json;
        EXPECT_EQ(r.error().text(), c.error);
    }
}

// Compares text() rather than message, because text() is the form that ends in the line and
// column.
template <class T> void expect_text_errors(std::initializer_list<Refused> cases) {
    for (const auto& c : cases) {
        auto r = read_text<T>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
}

TEST(JsonCodec, TextModeErrorsCarryThePositionsOfTheReadersRules) {
    // An unknown key holds arrays nested 600 deep, and the real error comes after it. The reader
    // has to skip all that nesting and still count columns correctly: the text has 1216
    // characters, the last is the closing brace, so the offending 1 sits at column 1215, which is
    // size minus one.
    const std::string deep =
        "{\"x\":" + std::string(600, '[') + std::string(600, ']') + ",\"prefs\":1}";
    // Columns count from 1 and restart on each line. A wrong scalar is reported at its last
    // character: in {"prefs":null} the null fills columns 10 to 13, giving 13. A wrong array is
    // reported at its opening bracket, a repeated key at its closing quote, and a surplus array
    // element at its first character. The integer 9223372036854775808 still fits 64 unsigned bits,
    // so it is an invalid value for i64, whereas one below the i64 minimum has already become a
    // floating point number and is an invalid type.
    const Refused cases[] = {
        {"{\"prefs\":null}", "invalid type: null, expected struct ViewPrefs at line 1 column 13"},
        {R"({"prefs":{},"prefs":{}})", "duplicate field `prefs` at line 1 column 19"},
        {R"({"prefs":{"showHidden":"true"}})",
         "invalid type: string \"true\", expected a boolean at line 1 column 29"},
        {"{\"favorites\":null}", "invalid type: null, expected a sequence at line 1 column 17"},
        {"{\"favorites\":[5]}",
         "invalid type: integer `5`, expected struct FavItem at line 1 column 15"},
        {R"({"favorites":[{"path":[1]}]})",
         "invalid type: sequence, expected a string at line 1 column 23"},
        {R"({"favorites":[{"addedAt":1.7e12}]})",
         "invalid type: floating point `1.7e12`, expected i64 at line 1 column 31"},
        {R"({"favorites":[{"addedAt":9223372036854775808}]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
        {R"({"favorites":[{"addedAt":-9223372036854775809}]})",
         "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 45"},
        {R"({"favorites":[["/p","n",5,"x"]]})", "trailing characters at line 1 column 27"},
        {R"({"shortcuts":{"a":null}})",
         "invalid type: null, expected a string at line 1 column 22"},
        {"{\"shortcuts\":[]}", "invalid type: sequence, expected a map at line 1 column 14"},
        {R"({"folderViews":{"k":{"sortBy":"a","sortBy":"b"}}})",
         "duplicate field `sortBy` at line 1 column 42"},
        {R"({"folderViews":{"k":7}})",
         "invalid type: integer `7`, expected struct FolderView at line 1 column 21"},
        {"{\n  \"prefs\": {\n    \"sortBy\": false\n  }\n}",
         "invalid type: boolean `false`, expected a string at line 3 column 19"},
        {"null", "invalid type: null, expected struct AppState at line 1 column 4"},
        {"{\"prefs\":{}", "EOF while parsing an object at line 1 column 11"},
        {"{}x", "trailing characters at line 1 column 3"},
        {deep, "invalid type: integer `1`, expected struct ViewPrefs at line 1 column " +
                   std::to_string(deep.size() - 1)},
    };
    for (const auto& c : cases) {
        auto r = read_text<Doc>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().text(), c.error) << c.json;
    }

    // A record is known to be incomplete when it closes, so both errors point at the closing brace
    // or bracket. With destDir and action both absent, the message names the first one missing.
    expect_text_errors<Transfer>({
        {R"({"src":"a"})", "missing field `destDir` at line 1 column 11"},
        {"[\"a\"]",
         "invalid length 1, expected struct FsTransferArgs with 4 elements at line 1 column 5"},
    });
}

TEST(JsonCodec, RecordsReadBothFormsWithDefaultsAndIgnoreUnknownKeys) {
    // Keys match by case, so "Prefs" with its null is skipped as unknown instead of failing as a
    // null record. The favourites mix an object, a full array and an empty array in one list.
    const std::string deep_unknown =
        R"({"Prefs":null,"x":)" + std::string(500, '[') + std::string(500, ']') +
        R"(,"prefs":{"showHidden":true},"favorites":[{"path":"/a"},["/b","b",-5],[]]})";
    auto doc = read_text<Doc>(deep_unknown);
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    // Giving showHidden alone leaves the sort key and the columns at their defaults.
    EXPECT_EQ(doc->prefs, (Prefs{"name", true, {"size", "mtime", "type"}}));
    EXPECT_EQ(doc->favorites, (std::vector<Fav>{{"/a", "", 0}, {"/b", "b", -5}, {}}));

    // An empty array is as good as an empty object when every field has a default, and whitespace
    // around or inside it changes nothing.
    for (const std::string_view empty : {"{}", "[]", " [ ] \n"}) {
        auto d = read_text<Doc>(empty);
        ASSERT_TRUE(d.has_value()) << empty;
        EXPECT_EQ(d->prefs, Prefs{});
        EXPECT_TRUE(d->favorites.empty());
    }

    // Repeated keys in a map are data, not record fields, so the last one wins without an error.
    // For optional strings null and "" stay distinct: viewMode becomes empty while sortBy holds an
    // empty string.
    auto maps =
        read_text<Doc>(R"({"shortcuts":{"a":"x","a":"y"},)"
                       R"("folderViews":{"k":{"viewMode":null,"sortBy":""},"k2":[null,"s"]}})");
    ASSERT_TRUE(maps.has_value()) << maps.error().text();
    EXPECT_EQ(maps->shortcuts, (std::map<std::string, std::string>{{"a", "y"}}));
    EXPECT_EQ(maps->folder_views.at("k"), (View{std::nullopt, std::string()}));
    EXPECT_EQ(maps->folder_views.at("k2"), (View{std::nullopt, std::string("s")}));

    auto t = from_value<Transfer>(R"({"action":"move","x":[1],"src":"a","destDir":"b"})");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->action, "move");
    EXPECT_FALSE(t->overwrite);
    auto arr = from_value<Transfer>(R"(["a","b","copy",true])");
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(arr->dest_dir, "b");
    EXPECT_TRUE(arr->overwrite);
    // The array form may stop early where the rest have defaults: three elements leave out
    // overwrite, while two would leave out the required action.
    EXPECT_TRUE(from_value<Transfer>(R"(["a","b","copy"])").has_value());
}

TEST(JsonCodec, ValueModeErrorsAreBareAndSurplusIsALengthError) {
    // Too few elements name the record and its full count of 4, although 3 would have been enough.
    // Too many give a different message carrying the real length, here 5. Text mode reports the
    // same surplus as trailing characters instead.
    expect_value_errors<Transfer>({
        {R"(["a","b"])", "invalid length 2, expected struct FsTransferArgs with 4 elements"},
        {R"([])", "invalid length 0, expected struct FsTransferArgs with 4 elements"},
        {R"(["a","b","copy",true,1])", "invalid length 5, expected fewer elements in array"},
        {R"({"src":"a","destDir":"b"})", "missing field `action`"},
        {R"({"src":"a","src":"b","destDir":"b","action":"c"})", "duplicate field `src`"},
        {R"({"src":null,"destDir":"b","action":"c"})", "invalid type: null, expected a string"},
        {R"({"src":"a","destDir":"b","action":"c","overwrite":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"("x")", "invalid type: string \"x\", expected struct FsTransferArgs"},
        {R"(1.5)", "invalid type: floating point `1.5`, expected struct FsTransferArgs"},
        {R"({"src":"a\"\n","destDir":1,"action":"c"})",
         "invalid type: integer `1`, expected a string"},
        {R"({"src":["a"],"destDir":"b","action":"c"})",
         "invalid type: sequence, expected a string"},
    });
}

// A page or a server may send a text of any length where a flag, a word or a record belongs:
// the message repeats its first 200 characters, whole characters, and no more.
TEST(JsonCodec, MessagesRepeatAtMost200CharactersOfAText) {
    const std::string huge(8 << 20, 'x');
    // This has 202 characters, so the cut must fall after the first Japanese one. A limit counted
    // in UTF-8 bytes would stop at byte 200, inside that three-byte character, and leave broken
    // text in the message.
    const std::string wide = std::string(199, 'a') + "日本語";
    const std::string cut = std::string(199, 'a') + "日";
    expect_value_errors<Transfer>({
        {R"({"src":"a","destDir":"b","action":"c","overwrite":")" + huge + "\"}",
         "invalid type: string \"" + std::string(200, 'x') + "\", expected a boolean"},
        {"\"" + wide + "\"",
         "invalid type: string \"" + cut + "\", expected struct FsTransferArgs"},
    });
    // Unknown enum words are quoted by a different message from type errors, so the limit is
    // checked on that path too.
    expect_value_errors<Rule>({
        {R"({"kind":"insert","position":")" + huge + "\"}",
         "unknown variant `" + std::string(200, 'x') + "`, expected `prefix` or `suffix`"},
    });
}

TEST(JsonCodec, LastWinsRecordsReadOnlyTheLastOccurrence) {
    // The first color is a number and would be refused if it were read. Success shows that earlier
    // occurrences are passed over unread, unlike in Transfer, where a repeated key is itself an
    // error.
    auto c = from_value<ColorIn>(R"({"id":"1","kind":"ext","value":"x","color":5,"color":"blue"})");
    ASSERT_TRUE(c.has_value()) << c.error().message;
    EXPECT_EQ(c->color, "blue");
    // The last occurrence also decides failure: a final null is refused even though a valid "red"
    // came before it.
    expect_value_errors<ColorIn>({
        {R"(["1","ext","x"])", "invalid length 3, expected struct ColorRuleIn with 4 elements"},
        {R"(["1","ext","x","red","y"])", "invalid length 5, expected fewer elements in array"},
        {R"({"id":"1","kind":"ext","value":"x"})", "missing field `color`"},
        {R"({"id":"1","kind":"ext","value":"x","color":"red","color":null})",
         "invalid type: null, expected a string"},
    });
}

TEST(JsonCodec, IntegersAndDoublesAtTheirLimits) {
    EXPECT_EQ(*from_value<std::uint16_t>("65535"), 65535);
    EXPECT_EQ(*from_value<std::int32_t>("-2147483648"), -2147483648);
    EXPECT_EQ(*from_value<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(*from_value<std::int64_t>("-9223372036854775808"), INT64_MIN);
    // Usize is a wrapper struct, yet it reads from a bare number and not from an object.
    EXPECT_EQ(from_value<Usize>("7")->value, 7u);
    // Whole numbers of either sign are accepted for a double; the reverse does not hold, as the
    // integer tables below show.
    EXPECT_EQ(*from_value<double>("1"), 1.0);
    EXPECT_EQ(*from_value<double>("-1"), -1.0);
    EXPECT_EQ(*from_value<double>("1e300"), 1e300);

    // An integer out of range is an invalid value, while anything that is not an integer is an
    // invalid type. 1.0 falls in the second group because its spelling makes it floating point,
    // whatever its numeric value.
    expect_value_errors<std::uint16_t>({
        {"65536", "invalid value: integer `65536`, expected u16"},
        {"-1", "invalid value: integer `-1`, expected u16"},
        {"1.0", "invalid type: floating point `1.0`, expected u16"},
        {"\"1\"", "invalid type: string \"1\", expected u16"},
    });
    expect_value_errors<std::uint32_t>({
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
    });
    expect_value_errors<std::int32_t>({
        {"2147483648", "invalid value: integer `2147483648`, expected i32"},
        {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
        {"true", "invalid type: boolean `true`, expected i32"},
    });
    // 18446744073709551616 is one past the largest unsigned 64-bit integer, so it is held as
    // floating point and fails by type. The i64 minimum is still held as an integer and fails by
    // range.
    expect_value_errors<std::uint64_t>({
        {"18446744073709551616",
         "invalid type: floating point `18446744073709551616.0`, expected u64"},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64"},
    });
    // Minus zero counts as floating point, which keeps its sign, and so does any number with an
    // exponent: 1e3 is repeated in the message as 1000.0.
    expect_value_errors<std::int64_t>({
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"-0", "invalid type: floating point `-0.0`, expected i64"},
        {"1e3", "invalid type: floating point `1000.0`, expected i64"},
    });
    expect_value_errors<Usize>({
        {"-1", "invalid value: integer `-1`, expected usize"},
        {"null", "invalid type: null, expected usize"},
    });
    expect_value_errors<double>({
        {"\"x\"", "invalid type: string \"x\", expected f64"},
        {"{}", "invalid type: map, expected f64"},
    });
}

TEST(JsonCodec, EnumsAreExactWords) {
    EXPECT_EQ(*from_value<RulePosition>("\"suffix\""), RulePosition::suffix);
    EXPECT_EQ(*from_value<Only>("\"only\""), Only::only);
    expect_value_errors<RulePosition>({
        {"\"Suffix\"", "unknown variant `Suffix`, expected `prefix` or `suffix`"},
        {"5", "invalid type: integer `5`, expected enum RulePosition"},
    });
    // The wording depends on how many words the enum has: one stands alone, two are joined by
    // "or", and three or more follow "one of".
    expect_value_errors<CaseMode>({
        {"\"title\"", "unknown variant `title`, expected one of `lower`, `upper`, `capitalize`"},
    });
    expect_value_errors<Only>({
        {"\"\"", "unknown variant ``, expected `only`"},
    });
    EXPECT_EQ(write_text(Scope::ext), "\"ext\"");
}

TEST(JsonCodec, TaggedRulesReadTheKindAnywhereAndInArrayForm) {
    // The kind comes last here, so the reader has to find it before it can tell which alternative
    // the earlier keys belong to.
    auto replace = from_value<Rule>(R"({"find":"a","replacement":"b","kind":"replace"})");
    ASSERT_TRUE(replace.has_value()) << replace.error().message;
    const auto& r = std::get<Replace>(*replace);
    EXPECT_EQ(r.find, "a");
    EXPECT_EQ(r.scope, Scope::stem);
    EXPECT_FALSE(r.case_sensitive);

    // In array form the kind is the first element and the alternative's fields follow in order.
    // Suffix and 5 fill position and start, and the absent step falls back to 1.
    auto number = from_value<Rule>(R"(["number","suffix",5])");
    ASSERT_TRUE(number.has_value()) << number.error().message;
    EXPECT_EQ(std::get<Number>(*number).position, RulePosition::suffix);
    EXPECT_EQ(std::get<Number>(*number).start, 5u);
    EXPECT_EQ(std::get<Number>(*number).step, 1u);

    // "find" belongs to another alternative, so for an insert it is an unknown key and its wrong
    // type goes unnoticed.
    auto insert = from_value<Rule>(R"({"kind":"insert","find":1})");
    ASSERT_TRUE(insert.has_value()) << insert.error().message;
    EXPECT_TRUE(std::holds_alternative<Insert>(*insert));

    // Lengths in these messages leave out the kind: ["replace","a"] counts as 1 element of 5, and
    // the case rule with three elements after its kind counts as 3 against 2. An empty array has
    // no kind at all, so it reports the missing kind instead of a length.
    expect_value_errors<Rule>({
        {R"({"kind":"case"})", "missing field `mode`"},
        {R"({"find":"a"})", "missing field `kind`"},
        {R"([])", "missing field `kind`"},
        {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"([null])", "invalid type: null, expected variant identifier"},
        {R"({"kind":"rename"})",
         "unknown variant `rename`, expected one of `replace`, `insert`, `number`, `case`"},
        {R"({"kind":"insert","kind":"case"})", "duplicate field `kind`"},
        {R"({"kind":"replace","find":"a","find":"b","replacement":""})", "duplicate field `find`"},
        {R"({"kind":"number","pad":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"kind":"number","pad":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"kind":"number","step":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"kind":"insert","position":"middle"})",
         "unknown variant `middle`, expected `prefix` or `suffix`"},
        {R"({"kind":"case","mode":1})", "invalid type: integer `1`, expected enum CaseMode"},
        {R"(["replace","a"])",
         "invalid length 1, expected struct variant RenameRule::Replace with 5 elements"},
        {R"(["case","lower","all","x"])", "invalid length 3, expected 2 elements in sequence"},
        {R"("replace")",
         "invalid type: string \"replace\", expected internally tagged enum RenameRule"},
    });

    // The kind is written first, and fields left at their defaults are written out too.
    EXPECT_EQ(
        write_text(Rule(Replace{"a", "b"})),
        R"({"kind":"replace","find":"a","replacement":"b","regex":false,"caseSensitive":false,"scope":"stem"})");
    EXPECT_EQ(write_text(Rule(Case{CaseMode::upper, Scope::all})),
              R"({"kind":"case","mode":"upper","scope":"all"})");
    // Feeds the writer's output back through the reader, so the two must agree on tag, keys and
    // enum words.
    auto back = from_value<Rule>(write_text(Rule(Number{RulePosition::suffix, 3, 2, 4, "-"})));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::get<Number>(*back).sep, "-");
    EXPECT_EQ(std::get<Number>(*back).pad, 4u);
}

TEST(JsonCodec, WritingPutsEveryKeyInDeclarationOrderAndMapsInByteOrder) {
    Doc d;
    d.favorites.push_back({"/a", "a", -5});
    // The keys are inserted out of order on purpose. Byte order puts "B" before the lower-case
    // letters and "a" before "ab", so the output does not depend on insertion or locale.
    d.shortcuts = {{"b", "1"}, {"B", "2"}, {"ab", "3"}, {"a", "4"}};
    d.folder_views["/x"] = View{std::string("icons"), std::nullopt};
    const std::string text = write_text(d);
    EXPECT_EQ(text,
              R"({"favorites":[{"path":"/a","name":"a","addedAt":-5}],)"
              R"("prefs":{"sortBy":"name","showHidden":false,"columns":["size","mtime","type"]},)"
              R"("shortcuts":{"B":"2","a":"4","ab":"3","b":"1"},)"
              R"("folderViews":{"/x":{"viewMode":"icons","sortBy":null}}})");
    // Comparing the rewritten text checks the whole document at once, including the null written
    // for the absent sortBy.
    auto back = read_text<Doc>(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(write_text(*back), text);

    EXPECT_EQ(write_text(std::vector<std::optional<std::uint32_t>>{1, std::nullopt}), "[1,null]");
    EXPECT_EQ(write_text(Usize{3}), "3");
}

// A record holding itself, and a second record under a name the fixture's favourite has.
struct Tree {
    // The element type is still incomplete at this point, which std::vector allows as long as the
    // type is complete before the vector's members are used.
    std::vector<Tree> kids;
};
constexpr auto json_record(tag<Tree>) {
    return record<Tree>("Tree", field("kids", &Tree::kids));
}
struct OtherFav {
    std::string path;
};
// Takes the record name "FavItem" while declaring a single field, so it describes something
// different from the fixture's record of that name.
constexpr auto json_record(tag<OtherFav>) {
    return record<OtherFav>("FavItem", field("path", &OtherFav::path));
}

TEST(JsonShape, NamesEachRecordOnceInTheBookAndEveryKindOfValue) {
    // One book is shared by all the calls below, while the writer receives just the short
    // references. The outer array is there to hold several shapes in one JSON text.
    ShapeBook book;
    Writer w;
    w.begin_array();
    write_shape<Doc>(w, book);
    write_shape<std::vector<Rule>>(w, book);
    write_shape<std::optional<Usize>>(w, book);
    write_shape<Tree>(w, book);
    // Writing Doc a second time repeats the reference but must add neither a second entry nor a
    // clash.
    write_shape<Doc>(w, book);
    w.end_array();
    EXPECT_EQ(std::move(w).str(),
              R"([{"record":"AppState"},{"array":{"tagged":"RenameRule"}},)"
              R"({"nullable":"number"},{"record":"Tree"},{"record":"AppState"}])");
    std::map<std::string, std::string> entries;
    for (const auto& [name, entry] : book.entries) {
        entries[name] = entry.json;
    }
    // FavItem, ViewPrefs and FolderView were not asked for; they are entered because Doc's fields
    // reach them. Tree refers to itself by name, which is what ends the recursion. Enums are
    // spelled out in place with their words and name and get no entry, and the nullable number
    // needs none either. A tagged type lists its required fields per alternative.
    EXPECT_EQ(
        entries,
        (std::map<std::string, std::string>{
            {"AppState", R"({"fields":{"favorites":{"array":{"record":"FavItem"}},)"
                         R"("prefs":{"record":"ViewPrefs"},"shortcuts":{"map":"string"},)"
                         R"("folderViews":{"map":{"record":"FolderView"}}},"required":[],)"
                         R"("default":{"favorites":[],"prefs":{"sortBy":"name","showHidden":false,)"
                         R"("columns":["size","mtime","type"]},"shortcuts":{},"folderViews":{}}})"},
            {"FavItem", R"({"fields":{"path":"string","name":"string","addedAt":"number"},)"
                        R"("required":[],"default":{"path":"","name":"","addedAt":0}})"},
            {"FolderView",
             R"({"fields":{"viewMode":{"nullable":"string"},"sortBy":{"nullable":"string"}},)"
             R"("required":[],"default":{"viewMode":null,"sortBy":null}})"},
            {"RenameRule",
             R"({"tag":"kind","alternatives":{"replace":{"find":"string","replacement":"string",)"
             R"("regex":"boolean","caseSensitive":"boolean","scope":{"enum":["stem","ext","all"],"name":"RuleScope"}},)"
             R"("insert":{"position":{"enum":["prefix","suffix"],"name":"RulePosition"},)"
             R"("text":"string"},)"
             R"("number":{"position":{"enum":["prefix","suffix"],"name":"RulePosition"},)"
             R"("start":"number",)"
             R"("step":"number","pad":"number","sep":"string"},)"
             R"("case":{"mode":{"enum":["lower","upper","capitalize"],"name":"CaseMode"},)"
             R"("scope":{"enum":["stem","ext","all"],"name":"RuleScope"}}},)"
             R"("required":{"replace":["find","replacement"],"insert":[],"number":[],"case":["mode"]}})"},
            {"Tree", R"({"fields":{"kids":{"array":{"record":"Tree"}}},"required":[],)"
                     R"("default":{"kids":[]}})"},
            {"ViewPrefs", R"({"fields":{"sortBy":"string","showHidden":"boolean",)"
                          R"("columns":{"array":"string"}},"required":[],)"
                          R"("default":{"sortBy":"name","showHidden":false,)"
                          R"("columns":["size","mtime","type"]}})"},
        }));
    EXPECT_EQ(book.clashes, std::vector<std::string>{});

    // Two records of one name could not be told apart by the page.
    Writer other;
    // The first writer was moved from when its text was taken, so a new one is used, but the book
    // must be the same: the clash exists only against the FavItem entered through Doc.
    write_shape<OtherFav>(other, book);
    EXPECT_EQ(book.clashes, std::vector<std::string>{"FavItem"});
}

} // namespace
} // namespace corvane::json
