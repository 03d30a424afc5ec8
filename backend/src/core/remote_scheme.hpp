#pragma once

// The URI schemes that mark a location as remote, and the kind of connection each one names.
// The state keeps remote locations out of its local collections and the remote layer parses
// them: both read this one table.

#include <array>
#include <string_view>

namespace corvane::remote_scheme {

/// A scheme prefix and the connection kind it names.
struct Scheme {
    std::string_view prefix;
    std::string_view kind;
};

/// Tried in this order; the "s" forms only pick the kind, they choose no transport security.
inline constexpr std::array<Scheme, 5> schemes = {{
    {"sftp://", "sftp"},
    {"ftp://", "ftp"},
    {"ftps://", "ftp"},
    {"webdav://", "webdav"},
    {"webdavs://", "webdav"},
}};

/// The scheme that starts `text`, letter case mattering; none for any other text.
[[nodiscard]] constexpr const Scheme* find(std::string_view text) {
    for (const Scheme& s : schemes) {
        if (text.starts_with(s.prefix)) {
            return &s;
        }
    }
    return nullptr;
}

} // namespace corvane::remote_scheme
