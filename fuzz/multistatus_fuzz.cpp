// libFuzzer entry: a WebDAV server's multistatus answer, and the dates it carries.
#include "remote/webdav.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)webdav::parse_multistatus(text);
    if (size < 64) {
        (void)webdav::parse_http_date(text);
    }
    return 0;
}
