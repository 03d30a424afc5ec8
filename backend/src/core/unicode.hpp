#pragma once

// Text helpers over UTF-8 strings: white space, case mapping, lengths, decoding.

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::unicode {

/// The replacement character that stands for bytes that are not UTF-8.
inline constexpr char32_t replacement_character = U'\uFFFD';

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
/// U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

/// Decodes the scalar value that starts at byte `i` and moves `i` behind it. An ill-formed
/// sequence (its maximal subpart) decodes as U+FFFD. Requires i < text.size().
[[nodiscard]] char32_t decode_next(std::string_view text, std::size_t& i);

/// Decodes the scalar value that starts at byte `i` as `decode_next` does, and moves `i` behind
/// it; none for an ill-formed sequence (`i` then stands behind its maximal subpart).
[[nodiscard]] std::optional<char32_t> decode_well_formed(std::string_view text, std::size_t& i);

/// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

/// The text with every ill-formed sequence replaced by U+FFFD; names read from the file
/// system go through this before they reach JSON.
[[nodiscard]] std::string decode_lossy(std::string_view bytes);

/// True when `text` holds U+FFFD, so the page may have been shown it for bytes that are not
/// UTF-8.
[[nodiscard]] bool has_replacement(std::string_view text);

/// Finds, among the names of one folder, the one the page was shown as `shown` (a name whose
/// lossy decoding is `shown`), so an action reaches that entry's real bytes.
class ShownName {
public:
    explicit ShownName(std::string_view shown) : m_shown(shown) {}

    /// Looks at one name of the folder, as the system has it.
    void offer(std::string_view name);
    /// Two or more names show as `shown`: acting on either could reach the wrong one.
    [[nodiscard]] bool ambiguous() const { return m_matches > 1; }
    /// The real bytes of the one name that shows so; none when no name or several do.
    [[nodiscard]] std::optional<std::string> found() const;
    /// The refusal when `ambiguous`: ambiguous name: more than one entry is shown as "{shown}".
    [[nodiscard]] std::string ambiguous_text() const;

private:
    std::string m_shown;
    std::string m_found;
    std::size_t m_matches = 0;
};

/// The value of a hexadecimal digit in either letter case; -1 for any other character.
[[nodiscard]] constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/// The bytes of a text with "%XX" escapes (either letter case) decoded; a "%" that starts no
/// complete escape stays as it is. The result need not be UTF-8.
[[nodiscard]] std::string percent_decode_bytes(std::string_view text);

/// The number of Unicode scalar values (each ill-formed sequence counts as one).
[[nodiscard]] std::size_t length(std::string_view text);

/// The most characters of an outside text (an argument, a server's reply, a feed's value) that
/// a message repeats: such a text may be of any length.
inline constexpr std::size_t echo_chars = 200;

/// The first `echo_chars` scalar values of `text`, as a message repeats it.
[[nodiscard]] std::string_view echo(std::string_view text);

/// True for the 25 code points with the White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

/// True for the format characters (general category Cf, Unicode 15: the soft hyphen, the
/// zero-width characters, the bidirectional marks, embeddings and isolates, the byte order
/// mark, the tags...): invisible, yet able to change how the text around them reads.
[[nodiscard]] bool is_format_character(char32_t c);

/// The text without White_Space at its start and end.
[[nodiscard]] std::string_view trim(std::string_view text);

/// Full Unicode case mapping with the root locale (one character may become several, e.g.
/// "ß" upper-cases to "SS"; a final sigma lower-cases to "ς"). Ill-formed input is first
/// decoded lossily.
[[nodiscard]] std::string to_lower(std::string_view text);
[[nodiscard]] std::string to_upper(std::string_view text);

/// True when every byte of `text` is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view text);

/// A-Z mapped to a-z; every other byte unchanged.
[[nodiscard]] constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string to_ascii_lower(std::string_view text);

/// Equal when the lengths match and the bytes match after mapping A-Z to a-z; all other
/// characters, non-ASCII letters included, must match exactly.
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

/// Byte order after mapping A-Z to a-z.
[[nodiscard]] std::weak_ordering compare_ignoring_ascii_case(std::string_view a,
                                                             std::string_view b);

} // namespace corvane::unicode
