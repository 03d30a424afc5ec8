#pragma once

#include "testing/process.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace corvane::testing {

/// Why tests against a real Secret Service cannot run in this process, or empty when they can.
/// They run only inside scripts/keyring-session (which sets CORVANE_TEST_KEYRING) with the
/// service on the session bus, so a developer's own keyring is never written or unlocked.
[[nodiscard]] std::string private_keyring_missing();

/// A Secret Service of the test's own: a D-Bus session bus and a gnome-keyring in `dir`, its
/// login collection locked, and a stand-in for the desktop's prompter on that bus that holds
/// every unlock prompt open until `dismiss()`, as a user who has not answered it yet. The
/// shared test keyring is never touched. Point this process's session bus at `address()`
/// before its first use of the bus (a test run alone, as ctest runs each).
class LockedKeyring {
public:
    /// None, with the reason in `why`, when the programs are missing or the keyring does not
    /// come up.
    static std::unique_ptr<LockedKeyring> start(const std::filesystem::path& dir, std::string& why);
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;
    ~LockedKeyring();

    /// The address of the bus `start(dir)` makes, for DBUS_SESSION_BUS_ADDRESS: known before it
    /// starts, so the variable is set while this process has no other threads.
    [[nodiscard]] static std::string address_for(const std::filesystem::path& dir);
    [[nodiscard]] const std::string& address() const { return m_address; }
    /// Waits until the keyring asked the prompter to show an unlock prompt; false when `limit`
    /// passed first.
    [[nodiscard]] bool wait_prompt(std::chrono::milliseconds limit);
    /// Answers the open prompt as dismissed: the keyring call that waited on it returns.
    void dismiss();

    struct Prompter;

private:
    LockedKeyring() = default;
    std::unique_ptr<Child> m_bus;
    std::unique_ptr<Child> m_keyring;
    std::string m_address;
    std::unique_ptr<Prompter> m_prompter;
};

} // namespace corvane::testing
