#include "core/json/write.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace corvane::json {

void Writer::separate() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_need_comma) {
        m_out += ',';
    }
}

Writer& Writer::begin_object() {
    separate();
    m_out += '{';
    m_need_comma = false;
    return *this;
}

Writer& Writer::end_object() {
    m_out += '}';
    m_need_comma = true;
    return *this;
}

Writer& Writer::begin_array() {
    separate();
    m_out += '[';
    m_need_comma = false;
    return *this;
}

Writer& Writer::end_array() {
    m_out += ']';
    m_need_comma = true;
    return *this;
}

Writer& Writer::key(std::string_view k) {
    separate();
    append_quoted(m_out, k);
    m_out += ':';
    m_after_key = true;
    return *this;
}

Writer& Writer::null() {
    return raw("null");
}

Writer& Writer::boolean(bool b) {
    return raw(b ? "true" : "false");
}

namespace {

// Appends the decimal text of an integer without a temporary.
template <class T> void append_integer(std::string& out, T n) {
    const std::size_t at = out.size();
    out.resize(at + 24);
    auto [end, ec] = std::to_chars(out.data() + at, out.data() + out.size(), n);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// Appends the shortest round-trip text of a finite double, with ".0" added to whole numbers
// and the exponent without "+" or leading zeros.
void append_double(std::string& out, double d) {
    std::array<char, 32> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    const std::string_view raw(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const auto e = raw.find('e');
    if (e == std::string_view::npos) {
        out += raw;
        if (std::isfinite(d) && raw.find('.') == std::string_view::npos) {
            out += ".0";
        }
        return;
    }
    // "1e+21" and "1e-07" become "1e21" and "1e-7".
    out += raw.substr(0, e + 1);
    std::string_view exp = raw.substr(e + 1);
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
        if (exp[0] == '-') {
            out += '-';
        }
        exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp[0] == '0') {
        exp.remove_prefix(1);
    }
    out += exp;
}

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// True when one of the eight bytes of `w` is below 0x20, a quotation mark, a backslash or
// from 0x80 up (the start or part of a sequence that must be checked).
constexpr bool needs_look(std::uint64_t w) {
    const std::uint64_t below_space = (w - ones * 0x20) & ~w;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t backslash = w ^ (ones * '\\');
    return ((below_space | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | w) &
            highs) != 0;
}

constexpr bool looked_at(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

// The index of the first byte of s at or after i that must be escaped or checked, or s.size().
// Plain ASCII is tested eight bytes at a time.
std::size_t next_look(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    for (;;) {
        while (i + 8 <= n) {
            std::uint64_t w = 0;
            std::memcpy(&w, s.data() + i, sizeof w);
            if (needs_look(w)) {
                break;
            }
            i += 8;
        }
        const std::size_t stop = std::min(n, i + 8);
        for (; i < stop; ++i) {
            if (looked_at(static_cast<unsigned char>(s[i]))) {
                return i;
            }
        }
        if (i >= n) {
            return n;
        }
    }
}

} // namespace

Writer& Writer::signed_number(std::int64_t n) {
    separate();
    append_integer(m_out, n);
    m_need_comma = true;
    return *this;
}

Writer& Writer::unsigned_number(std::uint64_t n) {
    separate();
    append_integer(m_out, n);
    m_need_comma = true;
    return *this;
}

Writer& Writer::number(double d) {
    if (!std::isfinite(d)) {
        return null();
    }
    separate();
    append_double(m_out, d);
    m_need_comma = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    separate();
    append_quoted(m_out, s);
    m_need_comma = true;
    return *this;
}

Writer& Writer::raw(std::string_view json_text) {
    separate();
    m_out += json_text;
    m_need_comma = true;
    return *this;
}

Writer& Writer::value(const Value& v) {
    switch (v.kind()) {
    case Kind::Null:
        return null();
    case Kind::Bool:
        return boolean(v.as_bool());
    case Kind::U64:
        return number(v.as_u64());
    case Kind::I64:
        return number(v.as_i64());
    case Kind::F64:
        return number(v.as_f64());
    case Kind::String:
        return string(v.as_string());
    case Kind::Array:
        begin_array();
        for (const Value& e : v.as_array()) {
            value(e);
        }
        return end_array();
    case Kind::Object:
        begin_object();
        for (const Member& m : v.as_object()) {
            key(m.key);
            value(m.value);
        }
        return end_object();
    }
    return *this;
}

std::string to_string(const Value& v) {
    Writer w;
    w.value(v);
    return std::move(w).str();
}

void append_quoted(std::string& out, std::string_view s) {
    constexpr std::string_view hex = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    // Bytes are copied in runs, up to the next one that must be written otherwise.
    std::size_t run = 0;
    for (std::size_t i = next_look(s, 0); i < s.size(); i = next_look(s, i)) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Text that is not UTF-8 (a name, a server's or a feed's bytes) would make the
            // whole JSON text unreadable to the page: each ill-formed sequence becomes U+FFFD.
            const std::size_t start = i;
            if (unicode::decode_well_formed(s, i)) {
                continue;
            }
            out.append(s.data() + run, start - run);
            unicode::append_utf8(out, unicode::replacement_character);
            run = i;
            continue;
        }
        out.append(s.data() + run, i - run);
        run = ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            const std::array<char, 6> esc{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(esc.data(), esc.size());
        }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::string format_double(double d) {
    std::string out;
    append_double(out, d);
    return out;
}

} // namespace corvane::json
