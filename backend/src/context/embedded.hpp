#pragma once

// What the build embeds into the binary: the built page (compressed) and the window icon.
// Both functions are defined by a source generated at build time.

#include <span>
#include <string_view>

namespace corvane::context {

/// One file of the built page, keyed by its URL path ("/index.html", "/assets/...").
struct EmbeddedAsset {
    std::string_view key;
    std::string_view mime;
    std::string_view brotli; ///< the file's bytes, Brotli-compressed
};

/// Every embedded page file, sorted by key; empty when the page was not built.
[[nodiscard]] std::span<const EmbeddedAsset> embedded_assets();

/// The 32 x 32 window icon as raw RGBA pixels (4096 bytes).
[[nodiscard]] std::span<const unsigned char> window_icon_rgba();

} // namespace corvane::context
