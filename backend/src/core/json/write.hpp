#pragma once

// Compact JSON writing: no white space, keys in the order given, strings escaped only where
// JSON requires it (quotation mark, backslash, U+0000 to U+001F), and always valid UTF-8.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace corvane::json {

/// Streams one JSON text into a string. The caller keeps the structure balanced; commas and
/// colons are placed by the writer.
class Writer {
public:
    Writer() = default;
    /// Continues `head`, text that ends where a value is expected (behind a key): the first
    /// value follows it directly.
    explicit Writer(std::string head) : m_out(std::move(head)), m_after_key(true) {}

    /// Makes room for `bytes` bytes of output in all.
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    /// The key of the next object member.
    Writer& key(std::string_view k);

    Writer& null();
    Writer& boolean(bool b);
    template <std::integral T>
    requires(!std::same_as<T, bool>) Writer& number(T n) {
        if constexpr (std::is_signed_v<T>) {
            return signed_number(n);
        } else {
            return unsigned_number(n);
        }
    }
    /// Shortest text that reads back as the same double; whole numbers get ".0" so they stay
    /// floating point. Infinities and NaN, which JSON cannot hold, are written as null.
    Writer& number(double d);
    /// A string; each sequence of `s` that is not UTF-8 is written as U+FFFD.
    Writer& string(std::string_view s);
    /// An already written JSON text, inserted as one value.
    Writer& raw(std::string_view json_text);
    /// A whole document model value.
    Writer& value(const Value& v);

    [[nodiscard]] const std::string& str() const& { return m_out; }
    [[nodiscard]] std::string str() && { return std::move(m_out); }

private:
    void separate();
    Writer& signed_number(std::int64_t n);
    Writer& unsigned_number(std::uint64_t n);

    std::string m_out;
    bool m_need_comma = false;
    bool m_after_key = false;
};

/// The compact JSON text of a value.
[[nodiscard]] std::string to_string(const Value& v);

/// Appends `s` as a JSON string literal, quotes included, with U+FFFD for each sequence that
/// is not UTF-8.
void append_quoted(std::string& out, std::string_view s);

/// The shortest round-trip text of a double, with ".0" added to whole numbers ("1.0", "1e300",
/// "0.1"), as the writer and the reader's messages show it.
[[nodiscard]] std::string format_double(double d);

} // namespace corvane::json
