#pragma once

// The one rule for a name that must stay exactly one part of a path: a name the page sends for
// an entry of a folder, a name a server lists, a name that becomes a local file.

#include <cstddef>
#include <string_view>

namespace corvane::path_part {

/// The most bytes one entry name may have on the file systems the program writes to.
inline constexpr std::size_t max_bytes = 255;

/// Which characters count as separators inside a name.
enum class Form {
    /// "/" and NUL: what separates the paths of this system and of every server.
    Plain,
    /// Also "\" and ":", which Windows reads as a separator and as a drive or stream. A name a
    /// server chose (a Unix server may hold either) is held to this form before it becomes a
    /// local file, so a download or an opened copy lands in the same place on every system.
    Local,
};

/// True when `name` holds a separator of `form`.
[[nodiscard]] bool has_separator(std::string_view name, Form form);

/// True when `name` is exactly one path part: not empty, not "." or "..", and without a
/// separator of `form`.
[[nodiscard]] bool is_one_part(std::string_view name, Form form);

} // namespace corvane::path_part
