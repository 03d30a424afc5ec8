/*
 * Listing and invoking each note their arguments in a list of their own, then answer from what the
 * test set up: the entries given at construction, or one failure text shared by both. A mutex
 * guards the lists and the failure, so a test may read them while other threads call. The order
 * between a listing and an invocation is not kept.
 */
#pragma once

// A desktop menu with fixed entries that records what it was asked to open and starts nothing.

#include "platform/shell_menu.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::platform {

class FakeShellMenu final : public ShellMenu {
public:
    struct Invoked {
        ShellEntry entry;
        std::string path;
        friend bool operator==(const Invoked&, const Invoked&) = default;
    };

    explicit FakeShellMenu(std::vector<ShellEntry> entries) : m_entries(std::move(entries)) {}

    Result<std::vector<ShellEntry>, std::string> entries(const std::string& path,
                                                         MenuTarget target) override {
        std::lock_guard lock(m_mutex);
        m_asked.emplace_back(path, target);
        if (m_failure) {
            return fail(*m_failure);
        }
        // The same entries whatever the path and target; a test that cares which were passed
        // checks asked().
        return m_entries;
    }

    Result<void, std::string> invoke(const ShellEntry& entry, const std::string& path) override {
        std::lock_guard lock(m_mutex);
        // The entry is stored as given, without being looked up in m_entries, so one that was
        // never offered is recorded and succeeds too.
        m_invoked.push_back({entry, path});
        if (m_failure) {
            return fail(*m_failure);
        }
        return {};
    }

    /// Makes every later call fail with `text`.
    void fail_with(std::string text) {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(text);
    }

    [[nodiscard]] std::vector<std::pair<std::string, MenuTarget>> asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    [[nodiscard]] std::vector<Invoked> invoked() const {
        std::lock_guard lock(m_mutex);
        return m_invoked;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ShellEntry> m_entries;
    std::vector<std::pair<std::string, MenuTarget>> m_asked;
    std::vector<Invoked> m_invoked;
    std::optional<std::string> m_failure;
};

} // namespace corvane::platform
