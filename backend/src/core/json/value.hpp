#pragma once

// The JSON document model. Objects keep their members in text order, duplicates included;
// numbers keep the three kinds a reader tells apart (unsigned, negative, floating point).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/error.hpp"

namespace corvane::json {

struct Member;

/// The JSON type of a value; integers are U64 when non-negative and I64 when negative.
enum class Kind { Null, Bool, U64, I64, F64, String, Array, Object };

/// One JSON value. Values parsed from text remember where they stand in it.
class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    // Constructors are defined below Member, which must be complete where the variant is
    // built or destroyed.

    /// null.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    /// Integers keep the document's rule: non-negative ones are U64, negative ones I64.
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T n);
    Value(double d);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    /// An empty array or object, to fill with push_back / add.
    [[nodiscard]] static Value array();
    [[nodiscard]] static Value object();

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(m_data.index()); }
    [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
    [[nodiscard]] bool is_bool() const { return kind() == Kind::Bool; }
    [[nodiscard]] bool is_u64() const { return kind() == Kind::U64; }
    [[nodiscard]] bool is_i64() const { return kind() == Kind::I64; }
    [[nodiscard]] bool is_f64() const { return kind() == Kind::F64; }
    /// Any of the three number kinds.
    [[nodiscard]] bool is_number() const { return is_u64() || is_i64() || is_f64(); }
    [[nodiscard]] bool is_string() const { return kind() == Kind::String; }
    [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
    [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }

    // Checked access: each requires the matching kind.
    [[nodiscard]] bool as_bool() const { return std::get<bool>(m_data); }
    [[nodiscard]] std::uint64_t as_u64() const { return std::get<std::uint64_t>(m_data); }
    [[nodiscard]] std::int64_t as_i64() const { return std::get<std::int64_t>(m_data); }
    [[nodiscard]] double as_f64() const { return std::get<double>(m_data); }
    /// Any number as a double.
    [[nodiscard]] double as_number() const;
    [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(m_data); }
    [[nodiscard]] std::string& as_string() { return std::get<std::string>(m_data); }
    [[nodiscard]] const Array& as_array() const { return std::get<Array>(m_data); }
    [[nodiscard]] Array& as_array() { return std::get<Array>(m_data); }
    [[nodiscard]] const Object& as_object() const { return std::get<Object>(m_data); }
    [[nodiscard]] Object& as_object() { return std::get<Object>(m_data); }

    // Unchecked-kind access: nullptr when the value is of another kind.
    [[nodiscard]] const std::string* if_string() const { return std::get_if<std::string>(&m_data); }
    [[nodiscard]] const Array* if_array() const { return std::get_if<Array>(&m_data); }
    [[nodiscard]] const Object* if_object() const { return std::get_if<Object>(&m_data); }

    /// The value of the last member named `key`; nullptr when absent or not an object.
    [[nodiscard]] const Value* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);
    /// The last member named `key` (with its key position); nullptr when absent.
    [[nodiscard]] const Member* find_member(std::string_view key) const;

    /// Appends to an array.
    Value& push_back(Value v);
    /// Appends a member to an object (an existing member of that name stays).
    Value& add(std::string key, Value v);
    /// Replaces the value of the last member named `key`, or appends one.
    Value& set(std::string_view key, Value v);

    /// Where the value begins and ends in the parsed text (its first and last character);
    /// unknown for built values.
    [[nodiscard]] Position start() const { return m_start; }
    [[nodiscard]] Position end() const { return m_end; }
    void set_span(Position start, Position end) {
        m_start = start;
        m_end = end;
    }

    /// Same kind and content; members compared in order; positions ignored.
    friend bool operator==(const Value& a, const Value& b);

private:
    // Destroys the array or object this holds, its deepest levels without recursion.
    void drop_nested() noexcept;

    using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                              std::string, Array, Object>;
    // Destroys the array or object `data` holds, leaving it empty.
    static void empty_out(Data& data) noexcept;
    Data m_data;
    Position m_start;
    Position m_end;
};

/// One member of an object.
struct Member {
    std::string key;
    Value value;
    /// The closing quotation mark of the key in the parsed text.
    Position key_end;

    friend bool operator==(const Member& a, const Member& b) {
        return a.key == b.key && a.value == b.value;
    }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : m_data(b) {}
template <std::integral T>
requires(!std::same_as<T, bool>) Value::Value(T n) {
    if constexpr (std::is_signed_v<T>) {
        if (n < 0) {
            m_data = static_cast<std::int64_t>(n);
            return;
        }
    }
    m_data = static_cast<std::uint64_t>(n);
}
inline Value::Value(double d) : m_data(d) {}
inline Value::Value(std::string s) : m_data(std::move(s)) {}
inline Value::Value(std::string_view s) : m_data(std::string(s)) {}
inline Value::Value(const char* s) : m_data(std::string(s)) {}
inline Value::Value(Array a) : m_data(std::move(a)) {}
inline Value::Value(Object o) : m_data(std::move(o)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() {
    // A scalar costs one test; a nested document is taken apart without deep recursion.
    if (is_array() || is_object()) {
        drop_nested();
    }
}
inline Value Value::array() {
    return Array{};
}
inline Value Value::object() {
    return Object{};
}

} // namespace corvane::json
