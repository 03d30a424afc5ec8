#pragma once

// Name search: every entry below a local folder whose name holds a text, ignoring case. The
// walk is depth first and may read folders ahead on helper threads, yet answers exactly as
// reading one folder after another would. Links and mount points are never entered.

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "fs/fscore.hpp"
#include "platform/fs_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::search {

using fscore::Bounds;
using fscore::Hidden;

// ---- Records -------------------------------------------------------------------------------

/// One hit of a name search.
struct SearchHit {
    std::string path;
    std::string name;
    bool is_dir = false;
    bool readonly = false;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
};

/// The answer of a name search.
struct SearchResult {
    std::string root;            ///< display path of the searched folder
    std::vector<SearchHit> hits; ///< folders first, then by lower-cased name
    bool truncated = false;      ///< stopped at the entry cap, the hit limit or the time budget
    std::uint64_t scanned = 0;   ///< entries looked at; cap + 1 when the cap was reached
    std::uint64_t read_ms = 0;
};

/// The JSON forms the page reads, written by hand for speed; a test holds each writer to its
/// description.
inline constexpr auto json_record(json::tag<SearchHit>) {
    return json::record<SearchHit>(
        "SearchHit", json::field("path", &SearchHit::path), json::field("name", &SearchHit::name),
        json::field("isDir", &SearchHit::is_dir), json::field("readonly", &SearchHit::readonly),
        json::field("size", &SearchHit::size), json::field("mtimeMs", &SearchHit::mtime_ms));
}
inline constexpr auto json_record(json::tag<SearchResult>) {
    return json::record<SearchResult>("SearchResult", json::field("root", &SearchResult::root),
                                      json::field("hits", &SearchResult::hits),
                                      json::field("truncated", &SearchResult::truncated),
                                      json::field("scanned", &SearchResult::scanned),
                                      json::field("readMs", &SearchResult::read_ms));
}

void write_json(json::Writer& w, const SearchHit& h);
void write_json(json::Writer& w, const SearchResult& r);

// ---- Limits --------------------------------------------------------------------------------

constexpr std::size_t search_entry_cap = 200000;
/// The hits one search from the page answers with at most ("search_cmd").
constexpr std::size_t command_hit_limit = 500;

// ---- Operations ----------------------------------------------------------------------------

/// Finds below `root` every entry whose name holds `query`, ignoring case: at most `limit`
/// hits (at least 1), 200000 entries and 5 s. Links and mount points are never entered; a link
/// to a folder is reported as a folder.
[[nodiscard]] Result<SearchResult, FsError>
search_dir(std::string_view root, std::string_view query, std::size_t limit, Hidden hidden);
[[nodiscard]] Result<SearchResult, FsError> search_dir(std::string_view root,
                                                       std::string_view query, std::size_t limit,
                                                       Hidden hidden, const Bounds& bounds);

} // namespace corvane::search
