#pragma once

// Sets of words on the wire. Each set is an `enum class` with one word table, its json_enum
// description (core/json/codec.hpp); these functions read and write words through that table.
//
// Where a command keeps a word free (an unknown sort word sorts by name, preferences are stored
// as given, a check answers its own refusal), the value travels as a Word<E>: the text as it
// came, read from any string, while the contract still lists E's words as the ones the page
// uses ({"enum": [...], "free": true}, core/json/shape.hpp).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json/codec.hpp"

namespace corvane::json {

/// E's words in the order of its table.
template <class E> [[nodiscard]] constexpr auto words() {
    const auto& table = json_enum(tag<E>{}).words;
    std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(table)>>> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = table[i].first;
    }
    return out;
}

/// The value whose word `text` is exactly, or none.
template <class E> [[nodiscard]] constexpr std::optional<E> word_of(std::string_view text) {
    for (const auto& [word, value] : json_enum(tag<E>{}).words) {
        if (word == text) {
            return value;
        }
    }
    return std::nullopt;
}

/// The word of `value`; empty for a value the table does not hold.
template <class E> [[nodiscard]] constexpr std::string_view word_for(E value) {
    for (const auto& [word, v] : json_enum(tag<E>{}).words) {
        if (v == value) {
            return word;
        }
    }
    return {};
}

/// E's words joined by `separator`, as a refusal lists them: "asc|desc".
template <class E> [[nodiscard]] std::string joined_words(std::string_view separator) {
    std::string out;
    for (const std::string_view word : words<E>()) {
        if (!out.empty()) {
            out += separator;
        }
        out += word;
    }
    return out;
}

/// A text that stands for one of E's words, kept as it came.
template <class E> struct Word {
    std::string text;

    Word() = default;
    Word(std::string given) : text(std::move(given)) {} // NOLINT(google-explicit-constructor)
    Word(const char* given) : text(given) {}            // NOLINT(google-explicit-constructor)
    /// The word of `value`.
    Word(E value) : text(word_for(value)) {} // NOLINT(google-explicit-constructor)

    /// The value the text is the word of, or none for another text.
    [[nodiscard]] std::optional<E> known() const { return word_of<E>(text); }

    friend bool operator==(const Word&, const Word&) = default;
};

/// Any string, as it came.
template <class E> struct Codec<Word<E>> {
    static Result<Word<E>, Error> read(const Value& v, Mode mode = Mode::value) {
        return Codec<std::string>::read(v, mode).transform(
            [](std::string text) { return Word<E>(std::move(text)); });
    }
    static void write(Writer& w, const Word<E>& word) { w.string(word.text); }
};

} // namespace corvane::json
