#pragma once

// An in-memory credential store for command tests, with a switch that makes every call fail
// the way a missing keyring service does.

#include "platform/credentials.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvane::platform {

class FakeCredentials final : public CredentialStore {
public:
    Result<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                            std::string_view account) override {
        std::lock_guard lock(m_mutex);
        if (m_failure) {
            return fail(*m_failure);
        }
        auto it = m_secrets.find({std::string(service), std::string(account)});
        if (it == m_secrets.end()) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(it->second);
    }

    Result<void, CredentialError> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
        std::lock_guard lock(m_mutex);
        if (m_failure) {
            return fail(*m_failure);
        }
        m_secrets[{std::string(service), std::string(account)}] = std::string(secret);
        return {};
    }

    Result<void, CredentialError> remove(std::string_view service,
                                         std::string_view account) override {
        std::lock_guard lock(m_mutex);
        if (m_failure) {
            return fail(*m_failure);
        }
        m_secrets.erase({std::string(service), std::string(account)});
        return {};
    }

    /// From now on every call fails with `error`; nullopt restores normal service.
    void fail_with(std::optional<CredentialError> error) {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(error);
    }

    /// How many credentials are stored.
    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_secrets.size();
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_secrets;
    std::optional<CredentialError> m_failure;
};

} // namespace corvane::platform
