/*
 * Turns raw bytes into code points with one strict UTF-8 decoder, and builds trimming and lossy
 * repair on it. Trimming returns a view into the caller's buffer, so that buffer must outlive the
 * result; the other two functions return new strings. Lower-casing does not use the decoder: pure
 * ASCII is folded by hand and other text goes to ICU, with the input returned unchanged if ICU
 * fails.
 */
#include "fs/text.hpp"

#include <unicode/ucasemap.h>

#include <cstdint>
#include <memory>

namespace corvane::fscore::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the well-formed sequence at s[i], 0 when ill-formed; `bad` is the length of its
// maximal ill-formed subpart then (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad, char32_t& cp) {
    // On a return of 0, `cp` may hold a half-built value, so callers must test the length before
    // they use it.
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = b(i);
    bad = 1;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0F;
        // These limits apply to the second byte only. After E0 a byte below A0, or after F0 one
        // below 90, would be an overlong form; after F4 a byte above 8F would pass U+10FFFF.
        if (lead == 0xE0)
            lo = 0xA0;
        // Keeps surrogates out: in ED A0 80 the A0 exceeds 9F, so `bad` is 1, and A0 and 80 then
        // fail as leads, giving three replacements.
        if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // `bad` counts the bytes accepted so far: E2 82 at the end of the text stops at k = 2, so both
    // bytes become one replacement.
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const std::uint8_t c = b(i + k);
        const std::uint8_t min = k == 1 ? lo : 0x80;
        const std::uint8_t max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            bad = k;
            return 0;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

} // namespace

std::string_view trim_white_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t bad = 0;
        char32_t cp = 0;
        const std::size_t len = sequence_at(s, start, bad, cp);
        if (len == 0 || !is_white_space(cp)) {
            break;
        }
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back over continuation bytes to the start of the last sequence.
        std::size_t begin = end - 1;
        while (begin > start && end - begin < 4 &&
               (static_cast<std::uint8_t>(s[begin]) & 0xC0) == 0x80) {
            --begin;
        }
        std::size_t bad = 0;
        char32_t cp = 0;
        const std::size_t len = sequence_at(s, begin, bad, cp);
        // The sequence must end exactly at `end`; a stray byte such as a lone 85 decodes to length
        // 0 and stays in the text.
        if (len != end - begin || !is_white_space(cp)) {
            break;
        }
        end = begin;
    }
    return s.substr(start, end - start);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // Only a first guess: one bad byte grows to the three of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII copy straight through.
        std::size_t run = i;
        while (run < bytes.size() && static_cast<std::uint8_t>(bytes[run]) < 0x80) {
            ++run;
        }
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i >= bytes.size()) {
            break;
        }
        std::size_t bad = 0;
        char32_t cp = 0;
        const std::size_t len = sequence_at(bytes, i, bad, cp);
        if (len > 0) {
            out.append(bytes.data() + i, len);
            i += len;
        } else {
            out.append(replacement);
            i += bad;
        }
    }
    return out;
}

std::string to_lower(std::string_view s) {
    bool ascii = true;
    for (char c : s) {
        if (static_cast<std::uint8_t>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    // One case map per thread: opening it costs more than mapping a name.
    thread_local std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map = [] {
        UErrorCode open_status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &open_status);
        return std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>(
            U_SUCCESS(open_status) ? m : nullptr, &ucasemap_close);
    }();
    // A failed open is remembered for the thread's life, so its non-ASCII names keep their case.
    if (!map) {
        return std::string(s);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Lower case can be longer than its source: U+0130 takes two bytes, its mapping three.
    std::string out(s.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t n =
            ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                 static_cast<int32_t>(s.size()), &status);
        // On overflow ICU still reports the full length needed, so the second attempt has a buffer
        // that fits.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) {
            return std::string(s);
        }
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(s);
}

} // namespace corvane::fscore::text
