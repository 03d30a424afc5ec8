#pragma once

#include <string>

namespace corvane::testing {

/// Why tests against a real Secret Service cannot run in this process, or empty when they can.
/// They run only inside scripts/keyring-session (which sets CORVANE_TEST_KEYRING) with the
/// service on the session bus, so a developer's own keyring is never written or unlocked.
[[nodiscard]] std::string private_keyring_missing();

} // namespace corvane::testing
