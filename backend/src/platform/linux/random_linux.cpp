/*
 * Fills the whole span from the kernel's random source, asking again after an interruption or a
 * short answer.
 */
#ifndef __linux__
#error "random_linux.cpp is the Linux implementation"
#endif

#include "platform/random.hpp"

#include <cerrno>
#include <sys/random.h>

namespace corvane::platform {

Result<void, OsError> random_bytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(OsError{errno});
        }
        // With 300 bytes wanted and 256 given, the next round asks for 44.
        out = out.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace corvane::platform
