#pragma once

// Text helpers the file operations need: White_Space trimming, lossy UTF-8 decoding of
// names and full Unicode lower case.
// FIXME: move callers to core/unicode once it lands and delete this file.

#include <string>
#include <string_view>

namespace corvane::fscore::text {

/// `s` without the Unicode White_Space characters at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view s);

/// `bytes` as UTF-8, each ill-formed sequence (maximal subpart) replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

/// The full Unicode lower-case mapping of valid UTF-8 text.
[[nodiscard]] std::string to_lower(std::string_view s);

} // namespace corvane::fscore::text
