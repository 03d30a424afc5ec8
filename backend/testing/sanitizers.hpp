#pragma once

// CORVANE_UNDER_ASAN is defined when this build runs under AddressSanitizer: GCC says so by a
// macro of its own, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_UNDER_ASAN 1
#endif
#endif
