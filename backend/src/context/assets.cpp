/*
 * Turns a request path into an entry of a sorted table of compressed page files. The path is
 * trimmed and percent-decoded, and bytes that are not well-formed UTF-8 are replaced; keys built
 * from the result are then looked up in turn by binary search, and the first hit wins. Since
 * /index.html is the last key tried, an unknown route still gets that page, and the result is
 * empty only when the table lacks it.
 */
#include "context/assets.hpp"

#include "core/unicode.hpp"

#include <algorithm>

namespace corvane::context {

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // The bounds check lives here, not in b, so b(1) may be read only after cont(1) has succeeded.
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) {
            return 0;
        }
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) {
            return 0; // overlong, or a surrogate
        }
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) {
            return 0;
        }
        // After 0xF0 a low second byte is overlong; after 0xF4 a high one would pass U+10FFFF.
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Skips a single byte, so a valid sequence right after a bad byte is still found.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace

std::string percent_decode(std::string_view text) {
    return replace_invalid_utf8(unicode::percent_decode_bytes(text));
}

std::string normalize_request_path(std::string_view request_path) {
    // Trimmed before decoding, so an encoded slash at the end ("%2F") survives, while the leading
    // slash goes after decoding and may be encoded.
    if (!request_path.empty() && request_path.back() == '/') {
        request_path.remove_suffix(1);
    }
    std::string path = percent_decode(request_path);
    if (!path.empty() && path.front() == '/') {
        path.erase(0, 1);
    }
    if (path.empty()) {
        path = "index.html";
    }
    return path;
}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
    auto it =
        std::lower_bound(m_entries.begin(), m_entries.end(), key,
                         [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
    // lower_bound gives the first key not less than the wanted one, which may be a different key
    // or the end. The pointer refers into the table's own storage.
    return it != m_entries.end() && it->key == key ? &*it : nullptr;
}

std::optional<shell::Asset> AssetTable::resolve(std::string_view request_path) const {
    const std::string path = normalize_request_path(request_path);
    for (const std::string& candidate : {"/" + path, "/" + path + ".html",
                                         "/" + path + "/index.html", std::string("/index.html")}) {
        if (const EmbeddedAsset* a = find(candidate)) {
            return shell::Asset{a->mime, a->brotli};
        }
    }
    return std::nullopt;
}

} // namespace corvane::context
