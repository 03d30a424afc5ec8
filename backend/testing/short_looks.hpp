#pragma once

// While a ShortLooks lives, every look at a user's path waits `limit` at most (and long work
// that long without a step), so that a test meets mounts that stop answering quickly. Header
// only: the tests that use it link the platform layer.

#include "core/command_row.hpp"
#include "platform/command_bound.hpp"

namespace corvane::testing {

class ShortLooks {
public:
    explicit ShortLooks(platform::SlowCalls::Clock::duration limit) {
        platform::set_look_limit(limit);
    }
    ShortLooks(const ShortLooks&) = delete;
    ShortLooks& operator=(const ShortLooks&) = delete;
    ~ShortLooks() { platform::set_look_limit(command::look_limit); }
};

} // namespace corvane::testing
