#pragma once

// The error of JSON reading: malformed text, or a value of the wrong shape for its type.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::json {

/// A place in a JSON text. Lines count from 1; the column is the number of bytes of that line
/// up to and including the character it names.
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    /// False for values that were built rather than parsed.
    [[nodiscard]] bool known() const { return line != 0; }
    friend bool operator==(const Position&, const Position&) = default;
};

/// A reading failure: the reader's message and, when reading a text, where it was found.
struct Error {
    /// The message alone, e.g. "missing field `path`".
    std::string message;
    /// Set for failures found in a text (parsing, or typed reading of a parsed document).
    std::optional<Position> position;

    /// The message followed by " at line L column C" when positioned, else the bare message.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

} // namespace corvane::json
