// Whole-number arguments of the benchmark programs: a malformed one stops the run, naming it,
// rather than timing a run of zero.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvane::bench {

template <typename T = int> T number_arg(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || stop != end) {
        std::fprintf(stderr, "not a whole number: \"%.*s\"\n", static_cast<int>(text.size()),
                     text.data());
        std::exit(2);
    }
    return value;
}

} // namespace corvane::bench
