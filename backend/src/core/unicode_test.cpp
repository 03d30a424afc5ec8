/*
 * Checks the UTF-8 helpers mostly through tables of inputs and expected outputs: trimming, case
 * mapping, lossy decoding, counting, echoing, ASCII comparison and percent decoding. Several tests
 * also tie functions to one another, so that validity, length and lossy decoding must agree on the
 * same bytes. Where the domain is small, as with white space and hexadecimal digits, the tests run
 * through the whole of it.
 */
#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace corvane::unicode {
namespace {

struct Case {
    std::string_view in;
    std::string_view out;
};

TEST(Unicode, TrimRemovesWhiteSpaceOnly) {
    const Case cases[] = {
        {" \t\n a b \r\v\f", "a b"},
        {"\u3000x\u00A0", "x"},
        {"\u2028\u2029\u202F\u205F\u1680\u0085\u2000\u200A", ""},
        {"", ""},
        {"   ", ""},
        {"\u200Bx\u200B", "\u200Bx\u200B"}, // zero-width space is not White_Space
        {"\uFEFFx", "\uFEFFx"},
        {"\u180Ex", "\u180Ex"},
        {" \xFF ", "\xFF"},
        {" \x85 ", "\x85"}, // a stray byte is no blank, though U+0085 is
        {" \u0085 ", ""},
        {" 中 文 ", "中 文"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.out) << c.in;
    }
    int count = 0;
    // Runs over the whole code point range, so an extra blank raises the count and a duplicate in
    // the table lowers it.
    for (char32_t c = 0; c < 0x110000; ++c) {
        count += is_white_space(c) ? 1 : 0;
    }
    EXPECT_EQ(count, 25);
}

TEST(Unicode, CaseMappingIsFullAndUsesTheRootLocale) {
    // "ReadMe.TXT" and "I" are pure ASCII and take the shortcut in to_lower; the non-ASCII entries
    // go through ICU. "İ" grows from two bytes to three.
    const Case lower[] = {
        {"ÄÖÜ ABC", "äöü abc"},
        {"ReadMe.TXT", "readme.txt"},
        {"ΟΔΟΣ", "οδος"}, // final sigma
        {"İ", "i\u0307"},
        {"I", "i"}, // no Turkish dotless i in the root locale
        {"Ǆ", "ǆ"},
        {"", ""},
        {"A\xFF", "a\uFFFD"},
    };
    for (const auto& c : lower) {
        EXPECT_EQ(to_lower(c.in), c.out) << c.in;
    }
    const Case upper[] = {
        {"straße", "STRASSE"},        {"ﬁx", "FIX"}, {"ǆ", "Ǆ"}, {"äöü", "ÄÖÜ"},
        {"中文 1.txt", "中文 1.TXT"},
    };
    for (const auto& c : upper) {
        EXPECT_EQ(to_upper(c.in), c.out) << c.in;
    }
    // The first buffer is 10000 + 5000 + 16 bytes, so the result must be cut back to the 10000
    // really written.
    const std::string long_text(10000, 'a');
    EXPECT_EQ(to_upper(long_text), std::string(10000, 'A'));
}

TEST(Unicode, IllFormedSequencesBecomeOneReplacementEach) {
    // The literal with \xFF is split before the "b", which would otherwise be read as a further
    // digit of the escape.
    const Case cases[] = {
        {"ok", "ok"},
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // overlong lead bytes are never valid
        {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},           // overlong three-byte form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xE4\xB8", "\uFFFD"},                           // truncated: one maximal subpart
        {"\xE4\xB8x", "\uFFFDx"},
        {"cut\xE2\x82", "cut\uFFFD"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "😀"},
        {"\xEF\xBF\xBD", "\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_lossy(c.in), c.out) << c.in;
        // A text is valid exactly when lossy decoding leaves it unchanged. This holds for a real
        // U+FFFD as well, which is copied through.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
        // An ill-formed part counts as one, just like the U+FFFD that replaces it, so both lengths
        // agree.
        EXPECT_EQ(length(c.in), length(c.out)) << c.in;
        EXPECT_TRUE(is_valid_utf8(decode_lossy(c.in)));
    }
}

TEST(Unicode, LengthCountsScalarValues) {
    // Counts code points, not visible characters: "e" with a combining accent is two. The cut-off
    // emoji is a single ill-formed part, while FF and FE are one each.
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"", 0},        {"abc", 3},      {"中文", 2},         {"😀", 1},
        {"e\u0301", 2}, {"\xFF\xFE", 2}, {"\xF0\x9F\x98", 1},
    };
    for (const auto& [text, n] : cases) {
        EXPECT_EQ(length(text), n) << text;
    }
    std::string s;
    append_utf8(s, U'\U0001F600');
    append_utf8(s, U'é');
    EXPECT_EQ(s, "😀é");
    std::size_t i = 0;
    EXPECT_EQ(decode_next(s, i), U'\U0001F600');
    EXPECT_EQ(i, 4u);
    // Told apart from a real U+FFFD: an ill-formed sequence decodes as nothing.
    const std::string mixed = "\xEF\xBF\xBD\xE2\x82!";
    i = 0;
    EXPECT_EQ(decode_well_formed(mixed, i), U'\uFFFD');
    EXPECT_EQ(i, 3u);
    EXPECT_EQ(decode_well_formed(mixed, i), std::nullopt);
    EXPECT_EQ(i, 5u);
    EXPECT_EQ(decode_well_formed(mixed, i), U'!');
}

// Each range of general category Cf, at both of its ends, and the code points around them.
TEST(Unicode, FormatCharactersAreCategoryCf) {
    // Written out again here rather than shared with the code, so a changed table entry fails the
    // test.
    const std::pair<char32_t, char32_t> ranges[] = {
        {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
        {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& [first, last] : ranges) {
        EXPECT_TRUE(is_format_character(first)) << std::hex << static_cast<unsigned>(first);
        EXPECT_TRUE(is_format_character(last)) << std::hex << static_cast<unsigned>(last);
        // The code points next to a range must lie outside its neighbours too, which needs a gap
        // between ranges: 0x2065 separates 0x2064 from 0x2066.
        EXPECT_FALSE(is_format_character(first - 1))
            << std::hex << static_cast<unsigned>(first - 1);
        EXPECT_FALSE(is_format_character(last + 1)) << std::hex << static_cast<unsigned>(last + 1);
    }
    // The line and paragraph separators, U+2028 and U+2029, sit just below a listed range but
    // belong to other categories.
    for (const char32_t other : {U'\0', U'a', U'\u2028', U'\u2029', U'\uFFFD', U'\U0010FFFF'}) {
        EXPECT_FALSE(is_format_character(other)) << std::hex << static_cast<unsigned>(other);
    }
}

TEST(Unicode, AnEchoIsTheFirst200Characters) {
    // 201 characters in 205 bytes: the echo must stop after the first wide one, at byte 202, and
    // not at byte 200.
    const std::string wide = std::string(199, 'a') + "日本";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"short", "short"},
        {std::string(200, 'x'), std::string(200, 'x')},
        {std::string(60 << 20, 'x'), std::string(200, 'x')},
        // Whole characters, an ill-formed byte counting as one.
        {wide, std::string(199, 'a') + "日"},
        {std::string(199, 'a') + "\xFF\xFE", std::string(199, 'a') + "\xFF"},
    };
    for (const auto& [text, shown] : cases) {
        // Prints the size rather than the text, as one case is 60 MiB long.
        EXPECT_EQ(echo(text), shown) << text.size();
    }
}

TEST(Unicode, AsciiCaseInsensitiveComparison) {
    EXPECT_TRUE(equal_ignoring_ascii_case("Preset One", "preset ONE"));
    EXPECT_TRUE(equal_ignoring_ascii_case("straße", "STRAßE"));
    EXPECT_FALSE(equal_ignoring_ascii_case("Ä", "ä"));
    EXPECT_FALSE(equal_ignoring_ascii_case("abc", "abcd"));
    // "[" and "{" differ by 0x20, just as "A" and "a" do, so folding case by setting that bit
    // would wrongly make them equal.
    EXPECT_FALSE(equal_ignoring_ascii_case("[", "{"));
    EXPECT_EQ(compare_ignoring_ascii_case("abc", "ABC"), std::weak_ordering::equivalent);
    // As raw bytes "B" comes before "a"; the order here shows that letter case is mapped before
    // comparing.
    EXPECT_EQ(compare_ignoring_ascii_case("a", "B"), std::weak_ordering::less);
    EXPECT_EQ(compare_ignoring_ascii_case("B", "a"), std::weak_ordering::greater);
    EXPECT_EQ(compare_ignoring_ascii_case("ab", "AB1"), std::weak_ordering::less);
    EXPECT_EQ(to_ascii_lower("ÄBc-Z"), "Äbc-z");
}

TEST(Unicode, HexDigitsAndPercentEscapes) {
    // Every byte: the digits and both letter cases have their value, nothing else has one.
    const std::string_view digits = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // The position in `digits` is the digit's value: "C" is lowered to "c", found at 12. For
        // other bytes the position is not used, since -1 is expected.
        const auto at = digits.find(static_cast<char>(std::tolower(b)));
        const int expected = std::isxdigit(b) != 0 ? static_cast<int>(at) : -1;
        EXPECT_EQ(hex_digit_value(c), expected) << b;
    }
    EXPECT_EQ(percent_decode_bytes("a%2Fb%2fc"), "a/b/c");
    // The decoded byte 0xFF is not valid UTF-8 and is still returned, and the "%" at the end has
    // no digits, so it stays.
    EXPECT_EQ(percent_decode_bytes("%ff%"), "\xff%");
    // "g" is no hexadecimal digit and "%4" is one digit short, so both are copied unchanged.
    EXPECT_EQ(percent_decode_bytes("%g1%4"), "%g1%4");
}

} // namespace
} // namespace corvane::unicode
