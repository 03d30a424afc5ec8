#pragma once

// Text helpers over UTF-8 strings.

#include <string_view>

namespace corvane::unicode {

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
/// U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

} // namespace corvane::unicode
