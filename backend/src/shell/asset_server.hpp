#pragma once

// Answers a page's request for one of its own files, for both faces.

#include "core/result.hpp"
#include "shell/shell.hpp"

#include <string>
#include <string_view>

namespace corvane::shell {

struct AssetResponse {
    int status = 200; ///< 200, 404 when no file answers the path, 500 for a damaged file
    std::string content_type;
    std::string body;
};

/// Resolves `path` (as requested, without query) through the configuration and decompresses
/// the file found. With no file at all it answers a page saying the page is not built.
[[nodiscard]] AssetResponse serve_asset(const ShellConfig& config, std::string_view path);

/// Decompresses a whole Brotli stream.
[[nodiscard]] Result<std::string, std::string> brotli_decompress(std::string_view packed);

} // namespace corvane::shell
