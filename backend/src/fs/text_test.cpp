#include "fs/text.hpp"

#include <gtest/gtest.h>

namespace corvane::fscore::text {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  a b \t\n", "a b"},
        {"\u3000\u00A0name\u2029", "name"},
        {"\u200Bzero-width\u200B", "\u200Bzero-width\u200B"}, // U+200B is no White_Space
        {" \x85 ", "\x85"},                                   // a stray byte is no blank
        {"", ""},
        {" \u0085 ", ""},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(trim_white_space(in), out) << in;
    }
}

TEST(Text, LossyDecodingReplacesEachMaximalSubpart) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"cut\xE2\x82", "cut\uFFFD"},             // a sequence cut short is one replacement
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},   // an encoded surrogate is three
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // four-byte sequences pass
        {"\xC0\xAF", "\uFFFD\uFFFD"},             // overlong forms are refused
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(lossy_utf8(in), out);
    }
}

TEST(Text, LowerCaseUsesTheFullMapping) {
    EXPECT_EQ(to_lower("ReadMe.TXT"), "readme.txt");
    EXPECT_EQ(to_lower("ÄRGER"), "ärger");
    EXPECT_EQ(to_lower("\u0130"), "i\u0307"); // İ lower-cases to two code points
}

} // namespace
} // namespace corvane::fscore::text
