// libFuzzer entry: a state file as found on disk. What loads must write a text that loads back
// to the same text.
#include "state/state.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto loaded = state::read_state(text);
    if (!loaded) {
        return 0;
    }
    const std::string written = state::write_state(*loaded);
    auto again = state::read_state(written);
    if (!again || state::write_state(*again) != written) {
        std::abort();
    }
    return 0;
}
