#include "testing/unnamed_files.hpp"

#include "platform/linux/unnamed_files.hpp"

#include <atomic>

namespace {

std::atomic<bool> g_allowed{true};

} // namespace

namespace corvane::platform::detail {

// Takes the place of the program's weak definition in every test program that links this
// file, which is each one that calls allow_unnamed_files.
bool unnamed_files_allowed() noexcept {
    return g_allowed.load(std::memory_order_relaxed);
}

} // namespace corvane::platform::detail

namespace corvane::testing {

void allow_unnamed_files(bool allowed) {
    g_allowed.store(allowed, std::memory_order_relaxed);
}

} // namespace corvane::testing
