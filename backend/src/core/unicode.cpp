/*
 * Reads UTF-8 one sequence at a time and builds validation, lossy decoding, counting, trimming and
 * case mapping on that. read_sequence is the single judge of what is well formed, so the functions
 * that decode agree on where an ill-formed part ends. Full case mapping goes through ICU with a
 * per-thread case map, and pure ASCII text is lower-cased without it. The ASCII comparisons and
 * the percent decoder work on bare bytes and do not check for UTF-8.
 */
#include "core/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

namespace corvane::unicode {
namespace {

// The length is at least 1 even for ill-formed input, which is what lets the loops that advance by
// it end.
struct Sequence {
    std::size_t length; // bytes taken: the whole sequence, or its maximal ill-formed subpart
    char32_t value;     // U+FFFD when ill-formed
    bool well_formed;
};

// Reads the sequence at the start of `s` (non-empty).
Sequence read_sequence(std::string_view s) {
    // char may be signed, and a byte such as 0xE4 would then be negative and pass for ASCII in the
    // next test.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        return {1, b0, true};
    }
    std::size_t len = 0;
    // These bounds apply to the second byte only. Narrowing them for four lead bytes rules out
    // overlong forms, surrogates and values that are too large, so the finished value needs no
    // check.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t value = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) {
            lo = 0xA0; // no overlong forms
        } else if (b0 == 0xED) {
            hi = 0x9F; // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F; // nothing past U+10FFFF
        }
    } else {
        // Covers stray continuation bytes, 0xC0 and 0xC1, which could only start overlong forms,
        // and 0xF5 upwards.
        return {1, replacement_character, false};
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (k >= s.size()) {
            // The text ends inside the sequence: the k bytes read so far form one ill-formed part.
            return {k, replacement_character, false};
        }
        const auto b = static_cast<unsigned char>(s[k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // The offending byte is not consumed, as it may start a sequence of its own: E4 B8
            // followed by "x" returns 2 and leaves the "x" to be read next.
            return {k, replacement_character, false};
        }
        // Each continuation byte adds six bits: E4 B8 AD goes from 4 to 0x138 to 0x4E2D.
        value = (value << 6) | (b & 0x3F);
    }
    return {len, value, true};
}

constexpr std::array<char32_t, 25> white_space = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// General category Cf in Unicode 15, as ranges of code points in order.
constexpr std::pair<char32_t, char32_t> format_characters[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

using CaseMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// One root-locale case map per thread: opening one per call costs more than the mapping.
const UCaseMap* case_map() {
    // The map is closed when its thread ends, so the returned pointer must not be handed to
    // another thread or kept. A failed open is stored too: this thread then gets null on each
    // later call.
    thread_local const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &status);
        return std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>(U_SUCCESS(status) ? m : nullptr,
                                                                    &ucasemap_close);
    }();
    return map.get();
}

// Shared body of to_lower and to_upper. It does not report failure: when ICU cannot map the text,
// the caller gets it back unmapped but as valid UTF-8.
std::string map_case(std::string_view text, CaseMapFn fn) {
    std::string valid = is_valid_utf8(text) ? std::string(text) : decode_lossy(text);
    const UCaseMap* map = case_map();
    // ICU counts in int32_t; texts past a few hundred MB are never names or paths.
    if (valid.empty() || map == nullptr || valid.size() > INT32_MAX / 4) {
        return valid;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<int32_t>(valid.size());
    // Room for moderate growth, so one call is usually enough. The size limit above keeps this
    // sum, at most 805306382, within int32_t.
    std::string out(valid.size() + valid.size() / 2 + 16, '\0');
    int32_t needed =
        fn(map, out.data(), static_cast<int32_t>(out.size()), valid.data(), length, &status);
    // On overflow ICU still returns the full length needed, so the second call has an exact
    // buffer. The status must be reset first, because ICU functions do nothing when handed a
    // failure code.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(needed), '\0');
        needed =
            fn(map, out.data(), static_cast<int32_t>(out.size()), valid.data(), length, &status);
    }
    // An exactly filled buffer leaves no room for a terminating NUL, which ICU reports as a
    // warning; U_FAILURE does not count warnings, so that result is kept.
    if (U_FAILURE(status)) {
        return valid;
    }
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Skip ASCII eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word = 0;
            // memcpy reads the eight bytes at any alignment. The mask tests the top bit of each
            // byte, so byte order does not matter.
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 8;
        }
        // The skip may have consumed the rest of the text, and read_sequence needs at least one
        // byte.
        if (i >= text.size()) {
            break;
        }
        const Sequence seq = read_sequence(text.substr(i));
        if (!seq.well_formed) {
            return false;
        }
        i += seq.length;
    }
    return true;
}

char32_t decode_next(std::string_view text, std::size_t& i) {
    const Sequence seq = read_sequence(text.substr(i));
    i += seq.length;
    return seq.value;
}

// The value alone cannot tell the two cases apart, since a real U+FFFD in the text decodes to the
// same code point; the flag can.
std::optional<char32_t> decode_well_formed(std::string_view text, std::size_t& i) {
    const Sequence seq = read_sequence(text.substr(i));
    i += seq.length;
    if (!seq.well_formed) {
        return std::nullopt;
    }
    return seq.value;
}

// Expects a scalar value: a surrogate would come out as bytes that read_sequence rejects. U+00E9
// takes two bytes, 0xC0 | 3 and 0x80 | 0x29, giving C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    // Enough for well-formed text, which is copied byte for byte. A single bad byte grows to the
    // three bytes of U+FFFD, so the string may still reallocate.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII copy straight through: searches decode every name they look at.
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) {
            ++run;
        }
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i >= bytes.size()) {
            break;
        }
        const Sequence seq = read_sequence(bytes.substr(i));
        if (seq.well_formed) {
            out.append(bytes.data() + i, seq.length);
        } else {
            append_utf8(out, replacement_character);
        }
        i += seq.length;
    }
    return out;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool has_replacement(std::string_view text) {
    return text.find("\xEF\xBF\xBD") != std::string_view::npos;
}

void ShownName::offer(std::string_view name) {
    // An ASCII name shows as itself: no decoding for the common case.
    if (is_ascii(name) ? name != m_shown : decode_lossy(name) != m_shown) {
        return;
    }
    // Only the first match is stored; later ones just raise the count, which makes found() empty.
    // The same name offered twice counts twice, so each entry should be offered once.
    if (++m_matches == 1) {
        m_found = std::string(name);
    }
}

std::optional<std::string> ShownName::found() const {
    if (m_matches != 1) {
        return std::nullopt;
    }
    return m_found;
}

std::string ShownName::ambiguous_text() const {
    return "ambiguous name: more than one entry is shown as \"" + m_shown + "\"";
}

std::size_t length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        (void)decode_next(text, i);
    }
    return n;
}

// The result is a view into `text` and must not outlive it. It ends between sequences, and
// ill-formed bytes are passed on as they are, not replaced.
std::string_view echo(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < echo_chars && end < text.size(); ++n) {
        (void)decode_next(text, end);
    }
    return text.substr(0, end);
}

bool is_format_character(char32_t c) {
    if (c < 0xAD) {
        return false;
    }
    // Finds the first range that starts after c, so only the one before it can hold c. For 0x603
    // that is 0x600 to 0x605, a match; 0x606 reaches the same range but lies past its end. This
    // needs the table sorted and free of overlaps.
    const auto at =
        std::upper_bound(std::begin(format_characters), std::end(format_characters), c,
                         [](char32_t value, const std::pair<char32_t, char32_t>& range) {
                             return value < range.first;
                         });
    return at != std::begin(format_characters) && c <= std::prev(at)->second;
}

bool is_white_space(char32_t c) {
    return std::find(std::begin(white_space), std::end(white_space), c) != std::end(white_space);
}

// Scans forward only, because a byte such as 0x85 can be judged only from the start of its
// sequence. For " a b " begin stays at 1 and end finishes at 4; with nothing but blanks begin
// stays at the size and end at 0, which gives an empty view.
std::string_view trim(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (!is_white_space(decode_next(text, i))) {
            begin = std::min(begin, start);
            end = i;
        }
    }
    return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
    // Most names are ASCII, and sorting and searching lower-case every one of them.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return to_ascii_lower(text);
    }
    return map_case(text, &ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view text) {
    return map_case(text, &ucasemap_utf8ToUpper);
}

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

// The size test must come first: std::equal reads as many bytes from b as a has.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::weak_ordering compare_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so non-ASCII bytes sort after ASCII whether or not char is signed.
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
        if (x != y) {
            return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
        }
    }
    // One text is a prefix of the other here, so the shorter sorts first.
    return a.size() <=> b.size();
}

std::string percent_decode_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the end is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]);
            const int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // The loop's own increment passes the third character. Decoded bytes are not read
                // again: "%2541" becomes "%41".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace corvane::unicode
