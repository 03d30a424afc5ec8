#pragma once

// Typed reading and writing of JSON values.
//
// `Codec<T>` reads a T from a Value and writes a T to a Writer. It is provided for strings,
// booleans, integers, doubles, vectors, maps keyed by text, optionals and Value itself, and
// for every record, enumeration and internally tagged enumeration described next to its type
// (in the type's own namespace, found by argument-dependent lookup):
//
//     struct FavItem { std::string path; std::string name; std::int64_t added_at = 0; };
//     inline constexpr auto json_record(json::tag<FavItem>) {
//         return json::record<FavItem>("FavItem",
//             json::field("path", &FavItem::path),       // missing: keeps the default
//             json::required("name", &FavItem::name),    // missing: "missing field `name`"
//             json::field("addedAt", &FavItem::added_at));
//     }
//     enum class Dir { asc, desc };
//     inline constexpr auto json_enum(json::tag<Dir>) {
//         return json::enumeration<Dir>("Dir", {{"asc", Dir::asc}, {"desc", Dir::desc}});
//     }
//
// Reading has two modes with the same messages. Mode::text is for documents parsed from a
// text the user's files hold: errors carry the position the reader's rules give, and surplus
// array elements of a record are "trailing characters". Mode::value is for values handed over
// already parsed (command arguments): errors carry no position, and surplus elements give
// "invalid length n, expected fewer elements in array".

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/result.hpp"

namespace corvane::json {

/// Which reading rules apply; see the top of this file.
enum class Mode { value, text };

/// Selects a type in the description functions json_record / json_enum / json_tagged.
template <class T> struct tag {};

/// Reads and writes one type: `static Result<T, Error> read(const Value&, Mode)` and
/// `static void write(Writer&, const T&)`.
template <class T> struct Codec;

/// Reads a T from a parsed value (value mode unless told otherwise).
template <class T> [[nodiscard]] Result<T, Error> read(const Value& v, Mode mode = Mode::value) {
    return Codec<T>::read(v, mode);
}

/// Parses a whole text and reads a T from it in text mode.
template <class T> [[nodiscard]] Result<T, Error> read_text(std::string_view text) {
    auto v = parse(text);
    if (!v) {
        return fail(std::move(v.error()));
    }
    return Codec<T>::read(*v, Mode::text);
}

/// Writes a T to a Writer (as one value).
template <class T> void write(Writer& w, const T& t) {
    Codec<T>::write(w, t);
}

/// The compact JSON text of a T.
template <class T> [[nodiscard]] std::string write_text(const T& t) {
    Writer w;
    Codec<T>::write(w, t);
    return std::move(w).str();
}

// ---- the reader's messages --------------------------------------------------------------

/// How the messages show a value found: "null", "boolean `true`", "integer `-1`",
/// "floating point `1.5`", "string \"abc\"", "sequence", "map".
/// Every text the messages repeat (a string, a key, a variant) is cut as `unicode::echo` cuts.
[[nodiscard]] std::string describe(const Value& v);
/// "invalid type: {found}, expected {expected}"; in text mode at the value's last character,
/// or at the "[" / "{" of an array or object.
[[nodiscard]] Error invalid_type(const Value& v, std::string_view expected, Mode mode);
/// "invalid value: {found}, expected {expected}", at the value's last character.
[[nodiscard]] Error invalid_value(const Value& v, std::string_view expected, Mode mode);
/// "missing field `{key}`", at the object's closing brace.
[[nodiscard]] Error missing_field(std::string_view key, const Value& object, Mode mode);
/// "duplicate field `{key}`", at the closing quote of the repeated key.
[[nodiscard]] Error duplicate_field(const Member& repeated, Mode mode);
/// "invalid length {n}, expected {expected}", at the array's closing bracket.
[[nodiscard]] Error invalid_length(std::size_t n, std::string_view expected, const Value& array,
                                   Mode mode);
/// "unknown variant `{given}`, expected ..." listing the words: "`a`", "`a` or `b`",
/// "one of `a`, `b`, `c`"; at the string's closing quote.
[[nodiscard]] Error unknown_variant(const Value& given, std::span<const std::string_view> words,
                                    Mode mode);

// ---- scalars --------------------------------------------------------------------------------

template <> struct Codec<std::string> {
    static Result<std::string, Error> read(const Value& v, Mode mode = Mode::value) {
        if (const std::string* s = v.if_string()) {
            return *s;
        }
        return fail(invalid_type(v, "a string", mode));
    }
    static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <> struct Codec<bool> {
    static Result<bool, Error> read(const Value& v, Mode mode = Mode::value) {
        if (v.is_bool()) {
            return v.as_bool();
        }
        return fail(invalid_type(v, "a boolean", mode));
    }
    static void write(Writer& w, bool b) { w.boolean(b); }
};

template <> struct Codec<double> {
    static Result<double, Error> read(const Value& v, Mode mode = Mode::value) {
        if (v.is_number()) {
            return v.as_number();
        }
        return fail(invalid_type(v, "f64", mode));
    }
    static void write(Writer& w, double d) { w.number(d); }
};

template <> struct Codec<Value> {
    static Result<Value, Error> read(const Value& v, Mode = Mode::value) { return v; }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

/// Reads an integer of type T, naming it `name` ("u16", "i64", "usize", ...) in messages:
/// integers out of T's range are invalid values; doubles and non-numbers invalid types.
template <class T>
[[nodiscard]] Result<T, Error> read_integer(const Value& v, std::string_view name, Mode mode) {
    if (v.is_u64()) {
        if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return fail(invalid_value(v, name, mode));
        }
        return static_cast<T>(v.as_u64());
    }
    if (v.is_i64()) {
        if constexpr (std::is_unsigned_v<T>) {
            return fail(invalid_value(v, name, mode));
        } else {
            if (v.as_i64() < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                return fail(invalid_value(v, name, mode));
            }
            return static_cast<T>(v.as_i64());
        }
    }
    return fail(invalid_type(v, name, mode));
}

namespace detail {
template <class T> struct IntegerCodec {
    static Result<T, Error> read(const Value& v, Mode mode = Mode::value);
    static void write(Writer& w, T n) { w.number(n); }
};
} // namespace detail

template <> struct Codec<std::uint16_t> : detail::IntegerCodec<std::uint16_t> {};
template <> struct Codec<std::uint32_t> : detail::IntegerCodec<std::uint32_t> {};
template <> struct Codec<std::uint64_t> : detail::IntegerCodec<std::uint64_t> {};
template <> struct Codec<std::int32_t> : detail::IntegerCodec<std::int32_t> {};
template <> struct Codec<std::int64_t> : detail::IntegerCodec<std::int64_t> {};

namespace detail {
template <class T> Result<T, Error> IntegerCodec<T>::read(const Value& v, Mode mode) {
    constexpr std::string_view name = std::is_same_v<T, std::uint16_t>   ? "u16"
                                      : std::is_same_v<T, std::uint32_t> ? "u32"
                                      : std::is_same_v<T, std::uint64_t> ? "u64"
                                      : std::is_same_v<T, std::int32_t>  ? "i32"
                                                                         : "i64";
    return read_integer<T>(v, name, mode);
}
} // namespace detail

/// A count: a non-negative integer named "usize" in messages (std::size_t is the same type
/// as std::uint64_t here, which reads as "u64").
struct Usize {
    std::size_t value = 0;
    friend bool operator==(const Usize&, const Usize&) = default;
};

template <> struct Codec<Usize> {
    static Result<Usize, Error> read(const Value& v, Mode mode = Mode::value) {
        return read_integer<std::size_t>(v, "usize", mode).transform([](std::size_t n) {
            return Usize{n};
        });
    }
    static void write(Writer& w, Usize n) { w.number(n.value); }
};

// ---- containers -------------------------------------------------------------------------

template <class T> struct Codec<std::vector<T>> {
    static Result<std::vector<T>, Error> read(const Value& v, Mode mode = Mode::value) {
        const Value::Array* items = v.if_array();
        if (items == nullptr) {
            return fail(invalid_type(v, "a sequence", mode));
        }
        std::vector<T> out;
        out.reserve(items->size());
        for (const Value& item : *items) {
            auto r = Codec<T>::read(item, mode);
            if (!r) {
                return fail(std::move(r.error()));
            }
            out.push_back(std::move(*r));
        }
        return out;
    }
    static void write(Writer& w, const std::vector<T>& items) {
        w.begin_array();
        for (const T& item : items) {
            Codec<T>::write(w, item);
        }
        w.end_array();
    }
};

/// Maps keyed by text: a repeated key is no error, the later value wins; written in the
/// map's order, which is the keys' UTF-8 byte order.
template <class T> struct Codec<std::map<std::string, T>> {
    static Result<std::map<std::string, T>, Error> read(const Value& v, Mode mode = Mode::value) {
        const Value::Object* members = v.if_object();
        if (members == nullptr) {
            return fail(invalid_type(v, "a map", mode));
        }
        std::map<std::string, T> out;
        for (const Member& m : *members) {
            auto r = Codec<T>::read(m.value, mode);
            if (!r) {
                return fail(std::move(r.error()));
            }
            out.insert_or_assign(m.key, std::move(*r));
        }
        return out;
    }
    static void write(Writer& w, const std::map<std::string, T>& map) {
        w.begin_object();
        for (const auto& [key, value] : map) {
            w.key(key);
            Codec<T>::write(w, value);
        }
        w.end_object();
    }
};

/// null reads as absent; absent is written as null.
template <class T> struct Codec<std::optional<T>> {
    static Result<std::optional<T>, Error> read(const Value& v, Mode mode = Mode::value) {
        if (v.is_null()) {
            return std::optional<T>();
        }
        return Codec<T>::read(v, mode).transform(
            [](T t) { return std::optional<T>(std::move(t)); });
    }
    static void write(Writer& w, const std::optional<T>& o) {
        if (o) {
            Codec<T>::write(w, *o);
        } else {
            w.null();
        }
    }
};

// ---- records ----------------------------------------------------------------------------

/// Whether a record's key must be present.
enum class Presence { defaulted, required };

/// What a record does with a field key given twice in one object.
enum class Duplicates {
    refuse,   ///< "duplicate field `x`" (at the repeated key in text mode)
    last_wins ///< only the last occurrence is read
};

/// One field of a record: its key and the member it fills.
template <class Rec, class M> struct Field {
    using record_type = Rec;
    using member_type = M;
    std::string_view key;
    M Rec::*member;
    Presence presence;
};

/// A field that keeps the record's default value when its key is missing. An std::optional
/// member also reads null as absent.
template <class Rec, class M> constexpr Field<Rec, M> field(std::string_view key, M Rec::*member) {
    return {key, member, Presence::defaulted};
}

/// A field whose key must be present.
template <class Rec, class M>
constexpr Field<Rec, M> required(std::string_view key, M Rec::*member) {
    return {key, member, Presence::required};
}

/// A record: its name ("struct {name}" in messages) and its fields in declaration order,
/// which is the order of the array form and of writing. Unknown keys are ignored.
template <class Rec, class... Fs> struct RecordDesc {
    using record_type = Rec;
    std::string_view name;
    std::tuple<Fs...> fields;
    Duplicates duplicates = Duplicates::refuse;

    /// The same record with a repeated key taking its last value instead of failing.
    [[nodiscard]] constexpr RecordDesc last_wins() const {
        RecordDesc copy = *this;
        copy.duplicates = Duplicates::last_wins;
        return copy;
    }
};

/// Describes a record: record<Rec>("Name", field(...), required(...), ...).
template <class Rec, class... Fs>
constexpr RecordDesc<Rec, Fs...> record(std::string_view name, Fs... fields) {
    static_assert((std::is_same_v<typename Fs::record_type, Rec> && ...),
                  "every field must be a member of the record");
    return {name, std::tuple<Fs...>(fields...), Duplicates::refuse};
}

/// An enumeration read from and written as its exact words.
template <class E, std::size_t N> struct EnumDesc {
    std::string_view name;
    std::array<std::pair<std::string_view, E>, N> words;
};

/// Describes an enumeration: enumeration<E>("Name", {{"word", E::value}, ...}).
template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(std::string_view name,
                                     const std::pair<std::string_view, E> (&words)[N]) {
    EnumDesc<E, N> desc{name, {}};
    for (std::size_t i = 0; i < N; ++i) {
        desc.words[i] = words[i];
    }
    return desc;
}

/// One alternative of an internally tagged enumeration: the tag word and the record of its
/// fields (named like "RenameRule::Replace", shown as "struct variant RenameRule::Replace").
template <class Desc> struct Alternative {
    using record_type = typename Desc::record_type;
    std::string_view word;
    Desc desc;
};

/// Describes one alternative: alternative("word", record<Alt>("Enum::Alt", ...)).
template <class Desc> constexpr Alternative<Desc> alternative(std::string_view word, Desc desc) {
    return {word, desc};
}

/// An internally tagged enumeration over a std::variant of records: an object whose key
/// `tag_key` names the alternative, found anywhere among its members, beside that
/// alternative's fields; or an array whose first element is the word, then the fields.
template <class T, class... Alts> struct TaggedDesc {
    std::string_view name;
    std::string_view tag_key;
    std::tuple<Alts...> alternatives;
};

/// Describes a tagged enumeration: tagged<Variant>("Name", "kind", alternative(...), ...).
template <class T, class... Alts>
constexpr TaggedDesc<T, Alts...> tagged(std::string_view name, std::string_view tag_key,
                                        Alts... alternatives) {
    return {name, tag_key, std::tuple<Alts...>(alternatives...)};
}

namespace detail {

template <class T>
concept described_record = requires {
    json_record(tag<T>{});
};
template <class T>
concept described_enum = requires {
    json_enum(tag<T>{});
};
template <class T>
concept described_tagged = requires {
    json_tagged(tag<T>{});
};

/// Where the array form's elements beyond the last field are reported.
enum class Surplus { record, tagged };

[[nodiscard]] Error surplus_elements(std::span<const Value> items, std::size_t fields, Surplus kind,
                                     Mode mode);

template <class Tuple, class F> constexpr void for_each_indexed(const Tuple& t, F&& f) {
    std::apply(
        [&](const auto&... item) {
            std::size_t i = 0;
            (f(item, i++), ...);
        },
        t);
}

template <class Desc> constexpr std::size_t field_count = std::tuple_size_v<decltype(Desc::fields)>;

template <class Desc> constexpr std::size_t index_of(const Desc& desc, std::string_view key) {
    std::size_t found = field_count<Desc>;
    for_each_indexed(desc.fields, [&](const auto& f, std::size_t i) {
        if (found == field_count<Desc> && f.key == key) {
            found = i;
        }
    });
    return found;
}

template <class Desc>
Result<void, Error> read_field(const Desc& desc, std::size_t index, typename Desc::record_type& out,
                               const Value& v, Mode mode) {
    Result<void, Error> result;
    for_each_indexed(desc.fields, [&](const auto& f, std::size_t i) {
        if (i != index) {
            return;
        }
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        auto r = Codec<M>::read(v, mode);
        if (r) {
            out.*(f.member) = std::move(*r);
        } else {
            result = fail(std::move(r.error()));
        }
    });
    return result;
}

template <class Desc> bool is_required(const Desc& desc, std::size_t index) {
    bool req = false;
    for_each_indexed(desc.fields, [&](const auto& f, std::size_t i) {
        if (i == index) {
            req = f.presence == Presence::required;
        }
    });
    return req;
}

template <class Desc> std::string_view key_at(const Desc& desc, std::size_t index) {
    std::string_view key;
    for_each_indexed(desc.fields, [&](const auto& f, std::size_t i) {
        if (i == index) {
            key = f.key;
        }
    });
    return key;
}

// The object form. Members named `skip` (the tag of a tagged enumeration) are not fields.
template <class Desc>
Result<typename Desc::record_type, Error> read_object(const Desc& desc, const Value& v, Mode mode,
                                                      std::string_view skip = {}) {
    constexpr std::size_t n = field_count<Desc>;
    typename Desc::record_type out{};
    std::array<bool, n> seen{};
    std::array<const Member*, n> last{};
    const Value::Object& members = v.as_object();
    if (desc.duplicates == Duplicates::last_wins) {
        for (const Member& m : members) {
            if (const std::size_t i = index_of(desc, m.key);
                i < n && (skip.empty() || m.key != skip)) {
                last[i] = &m;
            }
        }
    }
    for (const Member& m : members) {
        const std::size_t i = index_of(desc, m.key);
        if (i == n || (!skip.empty() && m.key == skip)) {
            continue;
        }
        if (desc.duplicates == Duplicates::last_wins && last[i] != &m) {
            continue;
        }
        if (seen[i]) {
            return fail(duplicate_field(m, mode));
        }
        seen[i] = true;
        if (auto r = read_field(desc, i, out, m.value, mode); !r) {
            return fail(std::move(r.error()));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!seen[i] && is_required(desc, i)) {
            return fail(missing_field(key_at(desc, i), v, mode));
        }
    }
    return out;
}

// The array form over `items` (all of `array`'s elements, or those after a tag).
template <class Desc>
Result<typename Desc::record_type, Error>
read_elements(const Desc& desc, std::span<const Value> items, const Value& array,
              std::string_view prefix, Surplus surplus, Mode mode) {
    constexpr std::size_t n = field_count<Desc>;
    typename Desc::record_type out{};
    for (std::size_t i = 0; i < n; ++i) {
        if (i < items.size()) {
            if (auto r = read_field(desc, i, out, items[i], mode); !r) {
                return fail(std::move(r.error()));
            }
        } else if (is_required(desc, i)) {
            return fail(invalid_length(i,
                                       std::string(prefix) + std::string(desc.name) + " with " +
                                           std::to_string(n) + " elements",
                                       array, mode));
        }
    }
    if (items.size() > n) {
        return fail(surplus_elements(items, n, surplus, mode));
    }
    return out;
}

template <class Desc>
void write_fields(Writer& w, const Desc& desc, const typename Desc::record_type& rec) {
    for_each_indexed(desc.fields, [&](const auto& f, std::size_t) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        w.key(f.key);
        Codec<M>::write(w, rec.*(f.member));
    });
}

} // namespace detail

/// Reads a record by its description (what `Codec` does for described records).
template <class Desc>
[[nodiscard]] Result<typename Desc::record_type, Error> read_record(const Desc& desc,
                                                                    const Value& v, Mode mode) {
    if (v.is_object()) {
        return detail::read_object(desc, v, mode);
    }
    if (const Value::Array* items = v.if_array()) {
        return detail::read_elements(desc, *items, v, "struct ", detail::Surplus::record, mode);
    }
    return fail(invalid_type(v, "struct " + std::string(desc.name), mode));
}

/// Writes a record as an object with every key in declaration order.
template <class Desc>
void write_record(Writer& w, const Desc& desc, const typename Desc::record_type& rec) {
    w.begin_object();
    detail::write_fields(w, desc, rec);
    w.end_object();
}

template <class T>
requires detail::described_record<T>
struct Codec<T> {
    static const auto& description() {
        static const auto s = json_record(tag<T>{});
        return s;
    }
    static Result<T, Error> read(const Value& v, Mode mode = Mode::value) {
        return read_record(description(), v, mode);
    }
    static void write(Writer& w, const T& t) { write_record(w, description(), t); }
};

template <class T>
requires detail::described_enum<T>
struct Codec<T> {
    static const auto& description() {
        static const auto s = json_enum(tag<T>{});
        return s;
    }
    static Result<T, Error> read(const Value& v, Mode mode = Mode::value) {
        const auto& s = description();
        const std::string* word = v.if_string();
        if (word == nullptr) {
            return fail(invalid_type(v, "enum " + std::string(s.name), mode));
        }
        for (const auto& [w, e] : s.words) {
            if (w == *word) {
                return e;
            }
        }
        std::array<std::string_view, std::tuple_size_v<decltype(s.words)>> words{};
        for (std::size_t i = 0; i < words.size(); ++i) {
            words[i] = s.words[i].first;
        }
        return fail(unknown_variant(v, words, mode));
    }
    static void write(Writer& w, T t) {
        for (const auto& [word, e] : description().words) {
            if (e == t) {
                w.string(word);
                return;
            }
        }
        w.null(); // not one of the described values
    }
};

template <class T>
requires detail::described_tagged<T>
struct Codec<T> {
    static const auto& description() {
        static const auto s = json_tagged(tag<T>{});
        return s;
    }

    static Result<T, Error> read(const Value& v, Mode mode = Mode::value) {
        const auto& s = description();
        if (v.is_object()) {
            const Member* tag_member = nullptr;
            for (const Member& m : v.as_object()) {
                if (m.key != s.tag_key) {
                    continue;
                }
                if (tag_member != nullptr) {
                    return fail(duplicate_field(m, mode));
                }
                tag_member = &m;
            }
            if (tag_member == nullptr) {
                return fail(missing_field(s.tag_key, v, mode));
            }
            return with_alternative(tag_member->value, mode, [&](const auto& alt) {
                return detail::read_object(alt.desc, v, mode, s.tag_key);
            });
        }
        if (const Value::Array* items = v.if_array()) {
            if (items->empty()) {
                return fail(missing_field(s.tag_key, v, mode));
            }
            const std::span<const Value> rest(items->data() + 1, items->size() - 1);
            return with_alternative(items->front(), mode, [&](const auto& alt) {
                return detail::read_elements(alt.desc, rest, v, "struct variant ",
                                             detail::Surplus::tagged, mode);
            });
        }
        return fail(invalid_type(v, "internally tagged enum " + std::string(s.name), mode));
    }

    static void write(Writer& w, const T& t) {
        const auto& s = description();
        std::apply(
            [&](const auto&... alt) {
                (write_if<typename std::remove_cvref_t<decltype(alt)>::record_type>(w, s.tag_key,
                                                                                    alt, t) ||
                 ...);
            },
            s.alternatives);
    }

private:
    // Finds the alternative named by `word` and reads it with `read_alt`.
    template <class F>
    static Result<T, Error> with_alternative(const Value& word, Mode mode, F&& read_alt) {
        const auto& s = description();
        const std::string* name = word.if_string();
        if (name == nullptr) {
            return fail(invalid_type(word, "variant identifier", mode));
        }
        std::optional<Result<T, Error>> result;
        std::apply(
            [&](const auto&... alt) {
                ((!result && alt.word == *name
                      ? (void)(result = read_alt(alt).transform(
                                   [](auto rec) { return T(std::move(rec)); }))
                      : void()),
                 ...);
            },
            s.alternatives);
        if (result) {
            return std::move(*result);
        }
        std::array<std::string_view, std::tuple_size_v<decltype(s.alternatives)>> words{};
        detail::for_each_indexed(s.alternatives,
                                 [&](const auto& alt, std::size_t i) { words[i] = alt.word; });
        return fail(unknown_variant(word, words, mode));
    }

    template <class Alt, class A>
    static bool write_if(Writer& w, std::string_view tag_key, const A& alt, const T& t) {
        const Alt* held = std::get_if<Alt>(&t);
        if (held == nullptr) {
            return false;
        }
        w.begin_object();
        w.key(tag_key).string(alt.word);
        detail::write_fields(w, alt.desc, *held);
        w.end_object();
        return true;
    }
};

} // namespace corvane::json
