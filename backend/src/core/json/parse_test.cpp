/*
 * Pins down what parse accepts, which number kind it picks, how it unescapes, and the exact
 * message and position of its rejections. Malformed inputs run through one table that compares
 * rendered errors; other tests look into the resulting Value by kind, member lookup and span. One
 * test builds a value by hand to check that destroying a very deep one does not recurse.
 */
#include "core/json/parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace corvane::json {
namespace {

// Folds success into a text no error has, so an input wrongly accepted shows up as a plain
// mismatch.
std::string error_text(std::string_view text) {
    auto r = parse(text);
    return r ? std::string("(parsed)") : r.error().text();
}

struct Malformed {
    std::string_view text;
    std::string_view error;
};

TEST(JsonParse, MalformedTextGivesTheReadersMessageAndPosition) {
    // Columns count bytes up to and including the character at fault: in `[1 2]` the `2` is the
    // fourth. At the end of input the column is the length of the last line, and a newline at
    // fault gives column 0 of the next line.
    const Malformed cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"nulx", "expected ident at line 1 column 4"},
        {"trUe", "expected ident at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n\n  x", "trailing characters at line 3 column 3"},
        {"{\"a\":1}\n}", "trailing characters at line 2 column 1"},
        {"{\n  \"a\": [1,\n  2,]\n}", "trailing comma at line 3 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"[1.\n]", "invalid number at line 2 column 0"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\u12x4")", "invalid escape at line 1 column 6"},
        {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\uD800")", "unexpected end of hex escape at line 1 column 7"},
        {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"[\"\xFF\"]", "invalid unicode code point at line 1 column 4"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(c.text), c.error) << "input: " << c.text;
    }
}

TEST(JsonParse, NestingIsIterativeUpToTheDepthLimit) {
    for (const std::size_t depth : {std::size_t{500}, max_depth}) {
        const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
        auto a = parse(arrays);
        ASSERT_TRUE(a.has_value()) << a.error().text();
        // All on one line of depth opening and depth closing brackets, so the last one is at
        // column 2 * depth, 8192 at the limit.
        EXPECT_EQ(a->end().column, depth * 2);
    }
    // Objects take another path than arrays, with a key read before each nested value.
    std::string objects;
    for (int i = 0; i < 500; ++i) {
        objects += "{\"a\":";
    }
    objects += "1" + std::string(500, '}');
    auto o = parse(objects);
    ASSERT_TRUE(o.has_value()) << o.error().text();
    const Value* inner = &*o;
    for (int i = 0; i < 500; ++i) {
        inner = inner->find("a");
        // ASSERT stops the test here, before the next step would dereference null.
        ASSERT_NE(inner, nullptr);
    }
    EXPECT_EQ(inner->as_u64(), 1u);

    // One bracket more than allowed: the error names that bracket, column 4097, before any closing
    // one is read.
    const std::string too_deep = std::string(max_depth + 1, '[') + std::string(max_depth + 1, ']');
    EXPECT_EQ(error_text(too_deep),
              "recursion limit exceeded at line 1 column " + std::to_string(max_depth + 1));
}

// A value far deeper than any parsed one (built by hand) is destroyed without exhausting the
// stack, an array inside an object inside an array and so on.
TEST(JsonValue, ADeepValueIsDestroyedWithoutDeepRecursion) {
    Value v = Value::array();
    for (int i = 0; i < 300'000; ++i) {
        // Even steps wrap in an object and odd ones in an array; the last i is 299999, so the
        // outermost value is an array.
        Value outer = i % 2 == 0 ? Value::object() : Value::array();
        if (outer.is_object()) {
            outer.add("a", std::move(v));
        } else {
            outer.push_back(std::move(v));
            // A sibling behind the nested value, so the deep child is not the array's last
            // element.
            outer.push_back(Value(i));
        }
        // Moving keeps each step cheap; a copy would walk the whole nesting built so far.
        v = std::move(outer);
    }
    EXPECT_TRUE(v.is_array());
    v = Value(); // destroyed here; a recursive destruction would overflow the stack
    EXPECT_TRUE(v.is_null());
}

TEST(JsonParse, NumbersKeepThreeKinds) {
    struct Case {
        std::string_view text;
        Kind kind;
    };
    // The cases sit on both sides of each border: 2^64 - 1 is the last U64 and 2^64 already a
    // double, -2^63 the last I64 and one below it a double. A fraction or exponent makes a double
    // even of a whole number such as `1E2`.
    const Case cases[] = {
        {"0", Kind::U64},
        {"18446744073709551615", Kind::U64},
        {"-1", Kind::I64},
        {"-9223372036854775808", Kind::I64},
        {"1.5", Kind::F64},
        {"1E2", Kind::F64},
        {"-0", Kind::F64},
        {"18446744073709551616", Kind::F64},
        {"-9223372036854775809", Kind::F64},
        {"1e-400", Kind::F64},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(v->kind(), c.kind) << c.text;
    }
    EXPECT_EQ(parse("18446744073709551615")->as_u64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parse("18446744073709551616")->as_f64(), 18446744073709551616.0);
    // -0.0 == 0.0 holds, so only the sign bit shows that the sign was kept.
    EXPECT_TRUE(std::signbit(parse("-0")->as_f64()));
    // Underflow is no error: it reads as zero, unlike overflow.
    EXPECT_EQ(parse("1e-400")->as_f64(), 0.0);
    EXPECT_EQ(parse("0.1")->as_f64(), 0.1);
    EXPECT_EQ(parse("2.2250738585072014e-308")->as_f64(), 2.2250738585072014e-308);
}

TEST(JsonParse, StringsAreUnescaped) {
    EXPECT_EQ(parse(R"("\"\\\/\b\f\n\r\t")")->as_string(), "\"\\/\b\f\n\r\t");
    // Covers two-, four- and three-byte results in turn; the middle one comes from a surrogate
    // pair.
    EXPECT_EQ(parse(R"("\u00e9\ud83d\ude00\u4E2D")")->as_string(), "é😀中");
    // The explicit length is needed, as a string built from the bare literal would end at the NUL.
    EXPECT_EQ(parse(R"("a\u0000b")")->as_string(), std::string("a\0b", 3));
    EXPECT_EQ(parse("\"\xC3\xA9 raw \xF0\x9F\x98\x80\"")->as_string(), "é raw 😀");
}

TEST(JsonParse, ObjectsKeepEveryMemberAndFindTakesTheLast) {
    auto v = parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->as_object().size(), 3u);
    EXPECT_EQ(v->as_object()[0].key, "a");
    EXPECT_EQ(v->as_object()[1].key, "b");
    // Lookup takes the last duplicate, while the member list still holds both.
    EXPECT_EQ(v->find("a")->as_u64(), 3u);
    EXPECT_EQ(v->find("c"), nullptr);
    // On a value that is no object, find gives null rather than failing.
    EXPECT_EQ(parse("[1]")->find("a"), nullptr);
}

TEST(JsonParse, ValuesRememberTheirSpans) {
    auto v = parse("{\"prefs\":null,\n \"list\": [1, \"ab\", {}]}");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->start(), (Position{1, 1}));
    EXPECT_EQ(v->end(), (Position{2, 23}));
    const Member* prefs = v->find_member("prefs");
    ASSERT_NE(prefs, nullptr);
    // Names the closing quote of the key: `"prefs"` fills columns 2 to 8.
    EXPECT_EQ(prefs->key_end, (Position{1, 8}));
    EXPECT_EQ(prefs->value.start(), (Position{1, 10}));
    EXPECT_EQ(prefs->value.end(), (Position{1, 13}));
    const Member* list = v->find_member("list");
    EXPECT_EQ(list->key_end, (Position{2, 7}));
    const auto& items = list->value.as_array();
    EXPECT_EQ(list->value.start(), (Position{2, 10}));
    EXPECT_EQ(items[0].start(), (Position{2, 11}));
    EXPECT_EQ(items[0].end(), (Position{2, 11}));
    EXPECT_EQ(items[1].start(), (Position{2, 14}));
    EXPECT_EQ(items[1].end(), (Position{2, 17}));
    EXPECT_EQ(items[2].start(), (Position{2, 20}));
    EXPECT_EQ(items[2].end(), (Position{2, 21}));
}

TEST(JsonParse, WhiteSpaceIsOnlySpaceTabLineFeedAndCarriageReturn) {
    EXPECT_TRUE(parse(" \t\r\n{ \"a\" :\t[ ] }\r\n ").has_value());
    // Form feed and vertical tab count as white space for isspace but not in JSON.
    EXPECT_EQ(error_text("\f{}"), "expected value at line 1 column 1");
    EXPECT_EQ(error_text("{}\v"), "trailing characters at line 1 column 3");
}

TEST(JsonError, TextAddsThePositionOnlyWhenKnown) {
    EXPECT_EQ((Error{"missing field `a`", std::nullopt}).text(), "missing field `a`");
    EXPECT_EQ((Error{"missing field `a`", Position{3, 7}}).text(),
              "missing field `a` at line 3 column 7");
}

} // namespace
} // namespace corvane::json
