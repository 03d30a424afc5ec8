#pragma once

// A small page table for the shell's tests, compressed at run time.

#include "shell/shell.hpp"

#include <brotli/encode.h>

#include <map>
#include <string>

namespace corvane::shell::testing {

inline std::string brotli(std::string_view raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                          reinterpret_cast<const uint8_t*>(raw.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

/// Files by exact path ("/index.html"); `index` answers every path no file matches.
struct TestPages {
    std::map<std::string, std::pair<std::string, std::string>, std::less<>>
        files; // path -> mime, packed

    void add(const std::string& path, const std::string& mime, std::string_view body) {
        files[path] = {mime, brotli(body)};
    }
    /// A resolver over these files, falling back to "/index.html" like the program's.
    [[nodiscard]] std::function<std::optional<Asset>(std::string_view)> resolver() const {
        return [this](std::string_view path) -> std::optional<Asset> {
            auto it = files.find(path);
            if (it == files.end()) {
                it = files.find(std::string_view("/index.html"));
            }
            if (it == files.end()) {
                return std::nullopt;
            }
            return Asset{it->second.first, it->second.second};
        };
    }
};

} // namespace corvane::shell::testing
