// libFuzzer entry: a remote location as the page or a saved state names it.
#include "remote/remote.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto uri = remote::parse_uri(text);
    if (uri) {
        // The name is kept verbatim and the path runs from the first "/" after it.
        if (uri->conn.empty() || !uri->path.starts_with('/') ||
            text.find(uri->conn) == std::string_view::npos) {
            std::abort();
        }
    }
    return 0;
}
