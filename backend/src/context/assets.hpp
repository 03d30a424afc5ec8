#pragma once

// The table of embedded page files and how a request path finds its file.

#include "context/embedded.hpp"
#include "shell/shell.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::context {

/// Read-only map from URL path to a compressed page file, sorted by key.
class AssetTable {
public:
    explicit AssetTable(std::span<const EmbeddedAsset> entries) : m_entries(entries) {}

    /// The file stored under exactly `key` (case-sensitive, with its leading "/").
    [[nodiscard]] const EmbeddedAsset* find(std::string_view key) const;
    /// Resolves a request path with the fallbacks: the path itself, the path + ".html", the
    /// path + "/index.html", then "index.html"; empty when even that is missing.
    [[nodiscard]] std::optional<shell::Asset> resolve(std::string_view request_path) const;

    [[nodiscard]] std::span<const EmbeddedAsset> entries() const { return m_entries; }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }

private:
    std::span<const EmbeddedAsset> m_entries;
};

/// Percent-decodes a URL path; invalid UTF-8 in the result is replaced by U+FFFD, and a "%"
/// not followed by two hex digits is kept as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

/// Turns a request path into the table's relative form: one trailing "/" removed, decoded,
/// one leading "/" removed; empty becomes "index.html".
[[nodiscard]] std::string normalize_request_path(std::string_view request_path);

} // namespace corvane::context
