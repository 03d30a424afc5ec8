/*
 * Builds the errors that the typed JSON readers return. The builders put a message together, with
 * describe wording the value found where one is shown, and choose the place in the text to blame;
 * at then drops that place in value mode or when the value carries none. Nothing here decides
 * whether input is wrong: the codecs do, and pass in what they found.
 */
#include "core/json/codec.hpp"

#include "core/unicode.hpp"

namespace corvane::json {
namespace {

// Values handed over already parsed have no text to point into, so value mode gives no position
// even if one is recorded.
std::optional<Position> at(Position p, Mode mode) {
    if (mode != Mode::text || !p.known()) {
        return std::nullopt;
    }
    return p;
}

} // namespace

std::string describe(const Value& v) {
    switch (v.kind()) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::U64:
        return "integer `" + std::to_string(v.as_u64()) + "`";
    case Kind::I64:
        return "integer `" + std::to_string(v.as_i64()) + "`";
    case Kind::F64:
        return "floating point `" + format_double(v.as_f64()) + "`";
    case Kind::String: {
        // A page or a server may send a text of any length where another kind belongs.
        std::string out = "string ";
        // Echo bounds the length first, so the quoting works on the shortened text only.
        append_quoted(out, unicode::echo(v.as_string()));
        return out;
    }
    case Kind::Array:
        return "sequence";
    case Kind::Object:
        return "map";
    }
    return {};
}

Error invalid_type(const Value& v, std::string_view expected, Mode mode) {
    // A container is recognised by its opening bracket; a scalar once it has been read whole.
    const bool container = v.is_array() || v.is_object();
    return Error{"invalid type: " + describe(v) + ", expected " + std::string(expected),
                 at(container ? v.start() : v.end(), mode)};
}

// For a value of the right kind but out of range: 70000 read as u16 gives "invalid value: integer
// `70000`, expected u16".
Error invalid_value(const Value& v, std::string_view expected, Mode mode) {
    return Error{"invalid value: " + describe(v) + ", expected " + std::string(expected),
                 at(v.end(), mode)};
}

// Blames the end of the object, since only there is it certain that the key will not come.
Error missing_field(std::string_view key, const Value& object, Mode mode) {
    return Error{"missing field `" + std::string(key) + "`", at(object.end(), mode)};
}

Error duplicate_field(const Member& repeated, Mode mode) {
    return Error{"duplicate field `" + repeated.key + "`", at(repeated.key_end, mode)};
}

// The record reader passes as n the index of the first required field without an element, which
// can exceed the array's size when defaulted fields come before it.
Error invalid_length(std::size_t n, std::string_view expected, const Value& array, Mode mode) {
    return Error{"invalid length " + std::to_string(n) + ", expected " + std::string(expected),
                 at(array.end(), mode)};
}

Error unknown_variant(const Value& given, std::span<const std::string_view> words, Mode mode) {
    // The value must be a string; the codecs check this before they compare it with the words.
    std::string text = "unknown variant `" + std::string(unicode::echo(given.as_string())) + "`, ";
    const auto quoted = [](std::string_view w) { return "`" + std::string(w) + "`"; };
    if (words.empty()) {
        text += "there are no variants";
    } else if (words.size() == 1) {
        text += "expected " + quoted(words[0]);
    } else if (words.size() == 2) {
        text += "expected " + quoted(words[0]) + " or " + quoted(words[1]);
    } else {
        text += "expected one of ";
        for (std::size_t i = 0; i < words.size(); ++i) {
            text += (i == 0 ? "" : ", ") + quoted(words[i]);
        }
    }
    return Error{std::move(text), at(given.end(), mode)};
}

namespace detail {

// Requires more items than fields, because items[fields], the first surplus element, is read for
// its position.
Error surplus_elements(std::span<const Value> items, std::size_t fields, Surplus kind, Mode mode) {
    if (kind == Surplus::tagged) {
        // The fields after a tag are counted as a sequence of their own.
        const std::string expected = fields == 1 ? "1 element in sequence"
                                                 : std::to_string(fields) + " elements in sequence";
        // The items exclude the tag: ["word",1,2,3] for an alternative with two fields reports
        // length 3, expected 2 elements.
        return Error{"invalid length " + std::to_string(items.size()) + ", expected " + expected,
                     at(items[fields].start(), mode)};
    }
    if (mode == Mode::text) {
        return Error{"trailing characters", at(items[fields].start(), mode)};
    }
    // Here the length counts the whole array, and the position is left out as this branch serves
    // value mode only.
    return Error{"invalid length " + std::to_string(items.size()) +
                     ", expected fewer elements in array",
                 std::nullopt};
}

} // namespace detail
} // namespace corvane::json
