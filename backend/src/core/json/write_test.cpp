#include "core/json/write.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

#include "core/json/parse.hpp"
#include "core/unicode.hpp"

namespace corvane::json {
namespace {

TEST(JsonWrite, StringsEscapeOnlyQuoteBackslashAndControlCharacters) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
        {"\x7f/中é😀", "\"\x7f/中é😀\""},
        {"line\nfeed\ttab \"q\" back\\slash \x1f 中",
         R"("line\nfeed\ttab \"q\" back\\slash \u001f 中")"},
    };
    for (const auto& c : cases) {
        Writer w;
        w.string(c.in);
        EXPECT_EQ(w.str(), c.out);
        auto back = parse(w.str());
        ASSERT_TRUE(back.has_value()) << w.str();
        EXPECT_EQ(back->as_string(), c.in);
    }
}

// A text from outside (a file name, a server, the feed) may hold bytes that are not UTF-8: the
// page could read no JSON text holding them, so each ill-formed sequence is written as U+FFFD.
TEST(JsonWrite, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    using namespace std::string_literals;
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"1.0.0-\x9b\xff", "\"1.0.0-" + fffd + fffd + "\""},
        {"\x9b", "\"" + fffd + "\""},
        // A cut sequence is one replacement, then what follows it.
        {"a\xE2\x82\"b", "\"a" + fffd + R"(\"b")"},
        {"\xE2\x82", "\"" + fffd + "\""},
        // Overlong forms, surrogates and values past U+10FFFF.
        {"\xC0\xAF\n", "\"" + fffd + fffd + "\\n\""},
        {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
        {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
        // Well-formed text around them stays as it is, a real U+FFFD included.
        {"中\x80é" + fffd + "😀\x01", "\"中" + fffd + "é" + fffd + "😀\\u0001\""},
        {"plain ascii text past eight bytes\xfe",
         "\"plain ascii text past eight bytes" + fffd + "\""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(to_string(Value(in)), out);
        auto back = parse(out);
        ASSERT_TRUE(back.has_value()) << out;
    }
}

// Every byte that needs an escape, at every place of a text that spans a few eight-byte words
// and has plain ASCII, multi-byte UTF-8 and the neighbours of the special bytes around it.
TEST(JsonWrite, EscapesAreFoundAtEveryPlaceOfALongText) {
    const auto reference = [](std::string_view s) {
        std::string out = "\"";
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += ch;
            } else if (c < 0x20) {
                static const std::map<unsigned char, std::string> named = {
                    {'\b', "\\b"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\f', "\\f"}, {'\r', "\\r"}};
                if (auto it = named.find(c); it != named.end()) {
                    out += it->second;
                } else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                }
            } else {
                out += ch;
            }
        }
        return out + "\"";
    };
    const std::string base = "ab!#[]~\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80xyz0123456789";
    for (const char special : {'"', '\\', '\0', '\x01', '\n', '\x1f'}) {
        for (std::size_t at = 0; at <= base.size(); ++at) {
            std::string text = base;
            text.insert(at, 1, special);
            text += special; // and one at the very end
            // Inside a multi-byte character the special byte cuts it: what is left of it is
            // no UTF-8 and is written as U+FFFD.
            EXPECT_EQ(to_string(Value(text)), reference(unicode::decode_lossy(text))) << at;
        }
    }
    EXPECT_EQ(to_string(Value(base)), reference(base));
}

TEST(JsonWrite, NumbersAreDecimalAndDoublesShortest) {
    const auto text = [](auto n) {
        Writer w;
        w.number(n);
        return std::move(w).str();
    };
    EXPECT_EQ(text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(text(-5), "-5");
    EXPECT_EQ(text(std::uint16_t{65535}), "65535");
    EXPECT_EQ(text(1.0), "1.0");
    EXPECT_EQ(text(-0.0), "-0.0");
    EXPECT_EQ(text(0.1), "0.1");
    EXPECT_EQ(text(1.5e300), "1.5e300");
    EXPECT_EQ(text(1e21), "1e21");
    EXPECT_EQ(text(1e-7), "1e-7");
    EXPECT_EQ(text(123456.0), "123456.0");
    EXPECT_EQ(text(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(text(std::nan("")), "null");
    for (const double d : {0.1, 1e300, 5e-324, 1.7976931348623157e308, -2.5e-10, 1e21, 1.0}) {
        auto back = parse(text(d));
        ASSERT_TRUE(back.has_value()) << text(d);
        EXPECT_TRUE(back->is_f64()) << text(d);
        EXPECT_EQ(back->as_f64(), d) << text(d);
    }
}

TEST(JsonWrite, StructureIsCompactWithKeysInTheOrderGiven) {
    Writer w;
    w.begin_object()
        .key("z")
        .number(1)
        .key("a")
        .begin_array()
        .number(1)
        .string("x")
        .begin_object()
        .end_object()
        .end_array()
        .key("m")
        .begin_array()
        .end_array()
        .key("n")
        .null()
        .key("b")
        .boolean(false)
        .key("r")
        .raw(R"({"k":[true]})")
        .end_object();
    EXPECT_EQ(w.str(), R"({"z":1,"a":[1,"x",{}],"m":[],"n":null,"b":false,"r":{"k":[true]}})");

    Writer top;
    top.begin_array().begin_array().end_array().begin_array().number(2).end_array().end_array();
    EXPECT_EQ(top.str(), "[[],[2]]");
}

TEST(JsonWrite, ValuesRoundTripThroughTheWriter) {
    const std::string_view docs[] = {
        R"({"favorites":[{"path":"/home/u","name":"u","addedAt":-5}],"dup":1,"dup":2})",
        R"([null,true,false,0,-1,18446744073709551615,1.5,-0.0,"\u0001\"",[],{},[[{}]]])",
        R"("中文 \ud83d\ude00")",
        "  {\n \"spaced\" : [ 1 , 2 ]\n}  ",
    };
    for (const auto doc : docs) {
        auto v = parse(doc);
        ASSERT_TRUE(v.has_value()) << doc;
        const std::string out = to_string(*v);
        auto again = parse(out);
        ASSERT_TRUE(again.has_value()) << out;
        EXPECT_EQ(*again, *v) << out;
        EXPECT_EQ(to_string(*again), out);
        // Another reader sees the same document in our output (its objects drop duplicates,
        // the same way on both sides).
        EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json::parse(doc)) << out;
    }
}

TEST(JsonValue, BuildersFollowTheParsedKinds) {
    Value v = Value::object();
    v.add("a", 1).add("b", -1).add("c", 1.0).add("d", "x").add("a", true);
    v.set("b", Value::array().push_back(nullptr).push_back(std::string("s")));
    EXPECT_EQ(to_string(v), R"({"a":1,"b":[null,"s"],"c":1.0,"d":"x","a":true})");
    EXPECT_EQ(*parse(to_string(v)), v);
    EXPECT_TRUE(Value(7).is_u64());
    EXPECT_TRUE(Value(-7).is_i64());
    EXPECT_TRUE(Value(std::int64_t{0}).is_u64());
    EXPECT_TRUE(v.find("a")->is_bool());
}

} // namespace
} // namespace corvane::json
