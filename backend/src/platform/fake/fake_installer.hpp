#pragma once

// An installer hand-over that records what it was asked to start and starts nothing.

#include "platform/installer.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace corvane::platform {

class FakeInstaller final : public Installer {
public:
    struct Start {
        /// What the program's file held when it was to start.
        std::vector<std::uint8_t> program;
        std::filesystem::path path;
        std::filesystem::path working_dir;
        std::vector<std::string> args;
    };

    Result<void, std::string> start(const PrivateProgram& program,
                                    const std::vector<std::string>& args) override {
        auto bytes = program.read();
        std::lock_guard lock(m_mutex);
        m_starts.push_back({bytes ? std::move(*bytes) : std::vector<std::uint8_t>{}, program.path(),
                            program.folder(), args});
        if (m_failure) {
            return fail(*m_failure);
        }
        return {};
    }

    /// Makes every later start fail with `text`, or succeed again with nothing.
    void fail_with(std::optional<std::string> text) {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(text);
    }

    [[nodiscard]] std::vector<Start> starts() const {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Start> m_starts;
    std::optional<std::string> m_failure;
};

} // namespace corvane::platform
