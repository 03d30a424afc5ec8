/*
 * Three kinds of request, two for paths and one for URLs, end in one helper that notes the verb
 * and target under a mutex, then answers success or the failure a test has set. The test reads the
 * requests back in the order they took the lock.
 */
#pragma once

// A launcher that records what it was asked to open and starts nothing.

#include "platform/launcher.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

class FakeLauncher final : public Launcher {
public:
    struct Call {
        std::string verb; ///< "open_path", "open_url" or "reveal"
        std::string target;
        friend bool operator==(const Call&, const Call&) = default;
    };

    Result<void, std::string> open_path(const std::string& path) override {
        return record("open_path", path);
    }
    Result<void, std::string> open_url(const std::string& url) override {
        return record("open_url", url);
    }
    Result<void, std::string> reveal(const std::string& path) override {
        return record("reveal", path);
    }

    /// Makes every later call fail with `text`.
    void fail_with(std::string text) {
        std::lock_guard lock(m_mutex);
        // There is no way back to success: even an empty text leaves the optional holding a value,
        // which record() takes as failure.
        m_failure = std::move(text);
    }

    [[nodiscard]] std::vector<Call> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    Result<void, std::string> record(const char* verb, const std::string& target) {
        std::lock_guard lock(m_mutex);
        // Noted before the failure check, so calls() also lists the requests that failed.
        m_calls.push_back({verb, target});
        if (m_failure) {
            return fail(*m_failure);
        }
        return {};
    }

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::optional<std::string> m_failure;
};

} // namespace corvane::platform
