// libFuzzer entry: whatever parses must write back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = json::parse(text);
    if (v) {
        const std::string out = json::to_string(*v);
        auto again = json::parse(out);
        // The empty check comes first because the later tests dereference again. Comparing the
        // texts also catches output that differs although the values are equal.
        if (!again || !(*again == *v) || json::to_string(*again) != out) {
            std::abort();
        }
        (void)json::read<std::vector<std::map<std::string, std::optional<std::int64_t>>>>(*v);
    }
    const std::string lossy = unicode::decode_lossy(text);
    // Decoding must change the text exactly when it is not valid UTF-8: "a" gives true on both
    // sides, a lone 0xFF byte false on both.
    if (!unicode::is_valid_utf8(lossy) || unicode::is_valid_utf8(text) != (lossy == text)) {
        std::abort();
    }
    (void)unicode::to_upper(text);
    (void)unicode::trim(text);
    return 0;
}
