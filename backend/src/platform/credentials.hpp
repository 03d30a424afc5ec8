#pragma once

// Secrets the desktop keeps for the program, one per (service, account) pair. On Linux this is
// the Secret Service (gnome-keyring, KWallet) over D-Bus; there is no file fallback, so a
// session without one fails every call.

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

/// A failed credential-store call.
struct CredentialError {
    enum class Stage {
        /// The (service, account) pair cannot address a credential (e.g. it holds a NUL).
        Entry,
        /// The store was asked and failed, or could not be reached.
        Access,
    };
    Stage stage = Stage::Access;
    /// The store's own description of the failure. Never holds the secret.
    std::string text;

    friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

/// One secret per (service, account). Every call is one independent request: nothing is cached,
/// and the last write wins. Calls may block (a D-Bus round trip, an unlock prompt), so callers on
/// worker threads run them on the blocking pool. Safe from any thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    /// The secret exactly as stored, or none when no such credential exists.
    [[nodiscard]] virtual Result<std::optional<std::string>, CredentialError>
    get(std::string_view service, std::string_view account) = 0;

    /// Creates the credential or replaces its secret. The secret is kept byte for byte.
    [[nodiscard]] virtual Result<void, CredentialError>
    set(std::string_view service, std::string_view account, std::string_view secret) = 0;

    /// Deletes the credential; one that does not exist counts as deleted.
    [[nodiscard]] virtual Result<void, CredentialError> remove(std::string_view service,
                                                               std::string_view account) = 0;
};

/// The desktop session's store. It lives until the process ends.
[[nodiscard]] CredentialStore& system_credentials();

} // namespace corvane::platform
