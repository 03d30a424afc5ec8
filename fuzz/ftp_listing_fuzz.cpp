// libFuzzer entry: a LIST reply from a server.
#include "remote/ftp_listing.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const ftp::ListedChild& child : ftp::parse_listing(text)) {
        // A child with either name would lead back to the folder itself or its parent.
        if (child.name == "." || child.name == "..") {
            std::abort();
        }
    }
    // Without a newline end is npos, and substr then takes the whole text.
    const auto end = text.find('\n');
    (void)ftp::parse_list_line(text.substr(0, end));
    return 0;
}
