#pragma once

// How a folder listing is ordered: by which key and which way, each with the words the page
// names it by.

#include "core/json/codec.hpp"

namespace corvane {

/// What a listing is sorted by.
enum class SortKey { Name, Size, Mtime, Type };
/// Which way a listing is sorted.
enum class SortDir { Asc, Desc };

inline constexpr auto json_enum(json::tag<SortKey>) {
    return json::enumeration<SortKey>("SortKey", {{"name", SortKey::Name},
                                                  {"size", SortKey::Size},
                                                  {"mtime", SortKey::Mtime},
                                                  {"type", SortKey::Type}});
}
inline constexpr auto json_enum(json::tag<SortDir>) {
    return json::enumeration<SortDir>("SortDir", {{"asc", SortDir::Asc}, {"desc", SortDir::Desc}});
}

} // namespace corvane
