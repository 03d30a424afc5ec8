/*
 * Turns a JSON text into a Value in one forward pass, without recursion. The run loop reads one
 * value per turn: brackets go through open and close, all else through scalar, and place hands the
 * finished value to the innermost open container or makes it the root. Object keys are read just
 * before their values, so the loop treats members and array elements alike. The methods share one
 * cursor and one line counter; an error position is computed from them when a failure is built,
 * and the first failure ends the parse.
 */
#include "core/json/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/unicode.hpp"

namespace corvane::json {
namespace {

namespace msg {
// These texts are visible behaviour: the tests compare them character for character. This one also
// covers literals and numbers cut short, and the end of text after a comma, even inside an object.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";
} // namespace msg

std::uint32_t clamp32(std::size_t n) {
    // Saturates instead of wrapping, so a column beyond 32 bits reads as the maximum rather than
    // as a small, misleading number.
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A pull parser over the whole text. Open containers live on an explicit stack, so nesting
// costs heap, not call depth; their finished elements wait in two scratch stacks and move
// into an exactly sized array or object when it closes.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    Result<Value, Error> run();

private:
    struct Frame {
        bool object;
        std::size_t first; // where its elements begin in m_values / m_members
        Position start;
    };

    using Step = Result<void, Error>;

    // Newlines only ever pass through here, so the line bookkeeping stays exact.
    bool skip_ws() {
        // Returns true with the cursor on a character that is not white space, false at the end of
        // the text. Only `\n` starts a line, so `\r\n` counts once.
        while (m_i < m_text.size()) {
            const char c = m_text[m_i];
            if (c == '\n') {
                ++m_line;
                m_line_start = m_i + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return true;
            }
            ++m_i;
        }
        return false;
    }

    // Does no bounds check: call it only after skip_ws returned true or at_end returned false.
    [[nodiscard]] char peek() const { return m_text[m_i]; }
    [[nodiscard]] bool at_end() const { return m_i >= m_text.size(); }

    // The position of the character at index k.
    [[nodiscard]] Position char_pos(std::size_t k) const {
        // Holds only for a k on the current line. With the line starting at index 15, index 16
        // gives 16 - 15 + 1 = column 2.
        return {m_line, clamp32(k - m_line_start + 1)};
    }

    // The position after the first k bytes: the column counts the bytes of the line so far.
    // Only a character just consumed or peeked in an error path can be a newline.
    [[nodiscard]] Position pos_after(std::size_t k) const {
        if (k > m_line_start && m_text[k - 1] == '\n') {
            return {m_line + 1, 0};
        }
        return {m_line, clamp32(k - m_line_start)};
    }

    // Failure after what has been consumed.
    [[nodiscard]] tl::unexpected<Error> fail(std::string_view message) const {
        return fail_at(m_i, message);
    }
    // Failure at the next character, which counts as read (or at the end).
    [[nodiscard]] tl::unexpected<Error> fail_peek(std::string_view message) const {
        // Capped because at the end of the text there is no next character to count: an empty text
        // gives column 0.
        return fail_at(std::min(m_text.size(), m_i + 1), message);
    }
    [[nodiscard]] tl::unexpected<Error> fail_at(std::size_t k, std::string_view message) const {
        return tl::make_unexpected(Error{std::string(message), pos_after(k)});
    }

    Result<bool, Error> open(char bracket);
    Step key();
    void place(Value v);
    Result<Value, Error> scalar();
    Result<Value, Error> ident(std::string_view word, Value v);
    Result<Value, Error> number();
    Result<void, Error> string_body(std::string& out);
    Result<std::uint16_t, Error> hex4();
    Value close();

    std::string_view m_text;
    std::size_t m_i = 0;
    std::uint32_t m_line = 1;
    std::size_t m_line_start = 0;
    std::vector<Frame> m_stack;
    // Elements of all open arrays, outermost first. In `[1,[2,3]]` the inner frame begins at 1, so
    // closing it takes indices 1 and 2 and puts the finished array back at 1.
    std::vector<Value> m_values;
    std::vector<Member> m_members;
    Value m_root;
};

// Alternates between two states: the outer loop needs a value at the cursor, the inner one follows
// a finished value and decides between closing, a comma or the end of the text.
Result<Value, Error> Parser::run() {
    for (;;) {
        // A value starts here.
        if (!skip_ws()) {
            return fail_peek(msg::eof_value);
        }
        const char c = peek();
        if (c == '[' || c == '{') {
            auto empty = open(c);
            if (!empty) {
                return tl::make_unexpected(std::move(empty.error()));
            }
            if (!*empty) {
                continue;
            }
            place(close());
        } else {
            auto v = scalar();
            if (!v) {
                return v;
            }
            place(std::move(*v));
        }

        // Close containers until one is left open for its next element.
        for (;;) {
            if (m_stack.empty()) {
                if (skip_ws()) {
                    return fail_peek(msg::trailing_characters);
                }
                // m_root is a member, which a plain return would copy; the move hands over the
                // whole tree.
                return std::move(m_root);
            }
            const bool object = m_stack.back().object;
            if (!skip_ws()) {
                return fail_peek(object ? msg::eof_object : msg::eof_list);
            }
            if (peek() == (object ? '}' : ']')) {
                // The closed container is itself a finished element of its parent, so a run of
                // closing brackets unwinds by staying in this loop.
                place(close());
                continue;
            }
            if (peek() != ',') {
                return fail_peek(object ? msg::expected_object_comma : msg::expected_list_comma);
            }
            ++m_i;
            if (!skip_ws()) {
                return fail_peek(msg::eof_value);
            }
            // Checked here because the outer loop would report a closing bracket as a missing
            // value, and key would report it as a bad key.
            if (peek() == (object ? '}' : ']')) {
                return fail_peek(msg::trailing_comma);
            }
            if (object) {
                if (auto r = key(); !r) {
                    return tl::make_unexpected(std::move(r.error()));
                }
            }
            break;
        }
    }
}

// Enters an array or object. True when it is empty (the cursor on its closing bracket);
// otherwise the cursor stands at its first value.
Result<bool, Error> Parser::open(char bracket) {
    // Tested before the push, so max_depth containers may be open and the next bracket fails at
    // its own position.
    if (m_stack.size() >= max_depth) {
        return fail_peek(msg::recursion_limit);
    }
    const bool object = bracket == '{';
    m_stack.push_back(Frame{object, object ? m_members.size() : m_values.size(), char_pos(m_i)});
    ++m_i;
    if (!skip_ws()) {
        return fail_peek(object ? msg::eof_object : msg::eof_list);
    }
    if (peek() == (object ? '}' : ']')) {
        return true;
    }
    if (object) {
        if (auto r = key(); !r) {
            return tl::make_unexpected(std::move(r.error()));
        }
    }
    return false;
}

// Reads `"key" :` as a new member of the innermost object, leaving the cursor at its value.
Parser::Step Parser::key() {
    if (peek() != '"') {
        return fail_peek(msg::key_must_be_string);
    }
    ++m_i;
    std::string key;
    if (auto r = string_body(key); !r) {
        return r;
    }
    // The member is added with a null value for place to fill in. The cursor is behind the closing
    // quote, so m_i - 1 makes key_end name the quote itself.
    m_members.push_back(Member{std::move(key), Value(), char_pos(m_i - 1)});
    if (!skip_ws()) {
        return fail_peek(msg::eof_object);
    }
    if (peek() != ':') {
        return fail_peek(msg::expected_colon);
    }
    ++m_i;
    return {};
}

// Puts a finished value where the innermost open container expects it.
void Parser::place(Value v) {
    if (m_stack.empty()) {
        m_root = std::move(v);
    } else if (m_stack.back().object) {
        // The last member is the one awaiting this value: members of nested objects were erased
        // when those closed.
        m_members.back().value = std::move(v);
    } else {
        m_values.push_back(std::move(v));
    }
}

// Builds the innermost container from its waiting elements; the cursor is on its closing
// bracket and moves behind it.
Value Parser::close() {
    const Frame frame = m_stack.back();
    m_stack.pop_back();
    Value v;
    if (frame.object) {
        const auto first = m_members.begin() + static_cast<std::ptrdiff_t>(frame.first);
        // The range constructor sizes the container to its elements; the moved-from leftovers are
        // then erased, which keeps the scratch capacity for later siblings.
        v = Value(Value::Object(std::make_move_iterator(first),
                                std::make_move_iterator(m_members.end())));
        m_members.erase(first, m_members.end());
    } else {
        const auto first = m_values.begin() + static_cast<std::ptrdiff_t>(frame.first);
        v = Value(
            Value::Array(std::make_move_iterator(first), std::make_move_iterator(m_values.end())));
        m_values.erase(first, m_values.end());
    }
    // Must come before the increment, while m_i is still on the closing bracket.
    v.set_span(frame.start, char_pos(m_i));
    ++m_i;
    return v;
}

// Dispatches on the first character and stamps the span. A scalar cannot cross a line, as
// string_body rejects raw newlines, so both ends can be computed from the current line.
Result<Value, Error> Parser::scalar() {
    const std::size_t begin = m_i;
    Result<Value, Error> v;
    switch (peek()) {
    case 'n':
        v = ident("null", Value());
        break;
    case 't':
        v = ident("true", Value(true));
        break;
    case 'f':
        v = ident("false", Value(false));
        break;
    case '"': {
        ++m_i;
        std::string s;
        if (auto r = string_body(s); !r) {
            return tl::make_unexpected(std::move(r.error()));
        }
        v = Value(std::move(s));
        break;
    }
    default:
        if (peek() == '-' || is_digit(peek())) {
            v = number();
            break;
        }
        return fail_peek(msg::expected_value);
    }
    if (v) {
        v->set_span(char_pos(begin), char_pos(m_i - 1));
    }
    return v;
}

// The caller has matched the first letter, so comparison starts at the second. It stops at the
// word's end: `nullx` yields null here and fails later at the `x`.
Result<Value, Error> Parser::ident(std::string_view word, Value v) {
    ++m_i;
    for (const char expected : word.substr(1)) {
        if (at_end()) {
            return fail(msg::eof_value);
        }
        if (m_text[m_i++] != expected) {
            return fail(msg::expected_ident);
        }
    }
    return v;
}

// Checks the grammar by hand before converting, because from_chars alone would accept forms such
// as `01` or `1.`. Integers become U64 or, if negative, I64 when they fit; the rest becomes a
// double.
Result<Value, Error> Parser::number() {
    const std::size_t begin = m_i;
    const bool negative = peek() == '-';
    if (negative) {
        ++m_i;
    }
    if (at_end()) {
        return fail(msg::eof_value);
    }
    const char first = m_text[m_i++];
    if (first == '0') {
        if (!at_end() && is_digit(peek())) {
            return fail_peek(msg::invalid_number);
        }
    } else if (first >= '1' && first <= '9') {
        while (!at_end() && is_digit(peek())) {
            ++m_i;
        }
    } else {
        return fail(msg::invalid_number);
    }
    const std::size_t int_end = m_i;
    bool floating = false;
    if (!at_end() && peek() == '.') {
        ++m_i;
        floating = true;
        if (at_end()) {
            return fail_peek(msg::eof_value);
        }
        if (!is_digit(peek())) {
            return fail_peek(msg::invalid_number);
        }
        while (!at_end() && is_digit(peek())) {
            ++m_i;
        }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        ++m_i;
        floating = true;
        if (!at_end() && (peek() == '+' || peek() == '-')) {
            ++m_i;
        }
        if (at_end()) {
            return fail(msg::eof_value);
        }
        if (!is_digit(m_text[m_i++])) {
            return fail(msg::invalid_number);
        }
        while (!at_end() && is_digit(peek())) {
            ++m_i;
        }
    }

    if (!floating) {
        // The sign is skipped because from_chars reads no minus into an unsigned type. More than
        // 64 bits gives an error code and falls through to the double path.
        const char* digits = m_text.data() + begin + (negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        auto [ptr, ec] = std::from_chars(digits, m_text.data() + int_end, magnitude);
        if (ec == std::errc() && ptr == m_text.data() + int_end) {
            constexpr std::uint64_t i64_magnitude = std::uint64_t{1} << 63;
            if (!negative) {
                return Value(magnitude);
            }
            // "-0" stays a double so its sign survives; integers below i64 become doubles.
            if (magnitude != 0 && magnitude <= i64_magnitude) {
                // Negates in unsigned arithmetic, where wrapping is defined: for 2^63 the result
                // is again 2^63, which converts to the lowest int64 without overflow.
                return Value(static_cast<std::int64_t>(0 - magnitude));
            }
        }
    }

    const std::string_view text = m_text.substr(begin, m_i - begin);
    double d = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
        // Both overflow and underflow land here; strtod tells them apart.
        const std::string copy(text);
        // from_chars leaves d untouched in this case. strtod returns infinity for `1e400` and zero
        // for `1e-400`, so only the first is rejected below; it needs the copy for its terminating
        // NUL.
        d = std::strtod(copy.c_str(), nullptr);
    }
    if (std::isinf(d)) {
        return fail(msg::number_out_of_range);
    }
    return Value(d);
}

Result<std::uint16_t, Error> Parser::hex4() {
    if (m_text.size() - m_i < 4) {
        // Moves to the end so that the error names the end of the text, not the start of the
        // digits.
        m_i = m_text.size();
        return fail(msg::eof_string);
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = unicode::hex_digit_value(m_text[m_i++]);
        if (digit < 0) {
            return fail(msg::invalid_escape);
        }
        n = static_cast<std::uint16_t>((n << 4) | digit);
    }
    return n;
}

// The cursor stands behind the opening quote; on success it stands behind the closing one.
Result<void, Error> Parser::string_body(std::string& out) {
    // Collects the bits of all unescaped bytes; its top bit tells whether any was outside ASCII.
    unsigned char seen = 0;
    for (;;) {
        const std::size_t run = m_i;
        while (m_i < m_text.size()) {
            const auto b = static_cast<unsigned char>(m_text[m_i]);
            if (b == '"' || b == '\\' || b < 0x20) {
                break;
            }
            seen |= b;
            ++m_i;
        }
        out.append(m_text.data() + run, m_i - run);
        if (at_end()) {
            return fail(msg::eof_string);
        }
        const char c = m_text[m_i++];
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            return fail(msg::control_character);
        }
        if (at_end()) {
            return fail(msg::eof_string);
        }
        switch (m_text[m_i++]) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            auto hi = hex4();
            if (!hi) {
                return tl::make_unexpected(std::move(hi.error()));
            }
            std::uint32_t cp = *hi;
            // A low surrogate is no character on its own; letting it through would put invalid
            // UTF-8 in the output.
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return fail(msg::lone_surrogate);
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                for (const char expected : {'\\', 'u'}) {
                    if (at_end()) {
                        return fail(msg::eof_string);
                    }
                    if (peek() != expected) {
                        return fail(msg::end_of_hex_escape);
                    }
                    ++m_i;
                }
                auto lo = hex4();
                if (!lo) {
                    return tl::make_unexpected(std::move(lo.error()));
                }
                if (*lo < 0xDC00 || *lo > 0xDFFF) {
                    return fail(msg::lone_surrogate);
                }
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            unicode::append_utf8(out, cp);
            break;
        }
        default:
            return fail(msg::invalid_escape);
        }
    }
    // Pure ASCII needs no validation, and neither do escapes, which append whole code points, so
    // one pass at the end suffices, and only when a high byte was seen.
    if ((seen & 0x80) != 0 && !unicode::is_valid_utf8(out)) {
        return fail(msg::invalid_code_point);
    }
    return {};
}

} // namespace

Result<Value, Error> parse(std::string_view text) {
    return Parser(text).run();
}

} // namespace corvane::json
