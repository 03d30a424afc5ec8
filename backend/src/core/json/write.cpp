#include "core/json/write.hpp"

#include <array>
#include <charconv>
#include <cmath>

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

Writer& Writer::signed_number(std::int64_t n) {
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n);
    return raw(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data())));
}

Writer& Writer::unsigned_number(std::uint64_t n) {
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n);
    return raw(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data())));
}

Writer& Writer::number(double d) {
    if (!std::isfinite(d)) {
        return null();
    }
    return raw(format_double(d));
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
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(s.data() + run, i - run);
        run = i + 1;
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
    std::array<char, 32> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    std::string_view raw(buf.data(), static_cast<std::size_t>(end - buf.data()));
    std::string out;
    const auto e = raw.find('e');
    if (e == std::string_view::npos) {
        out = raw;
        if (std::isfinite(d) && out.find('.') == std::string::npos) {
            out += ".0";
        }
        return out;
    }
    // "1e+21" and "1e-07" become "1e21" and "1e-7".
    out = raw.substr(0, e + 1);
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
    return out;
}

} // namespace corvane::json
