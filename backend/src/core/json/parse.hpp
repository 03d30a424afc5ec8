#pragma once

// Strict JSON parsing into a Value, with the reader's messages and positions.

#include <cstddef>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace corvane::json {

/// How deeply arrays and objects may nest. Parsing is iterative, so this only bounds the work
/// of recursive walks over the result (copying, comparing, writing); it is far beyond any
/// document the program writes.
inline constexpr std::size_t max_depth = 4096;

/// Parses one JSON text: a value surrounded by nothing but space, tab, line feed and carriage
/// return. Strings must be valid UTF-8. Every error carries " at line L column C"-style
/// position; the values of the result carry their spans in the text.
[[nodiscard]] Result<Value, Error> parse(std::string_view text);

} // namespace corvane::json
