#pragma once

// A change watcher fed by the test: messages are pushed in, watch calls are recorded, and
// chosen folders refuse to be watched.

#include "platform/change_watcher.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace corvane::platform {

class FakeChangeWatcher final : public ChangeWatcher {
public:
    /// Shared between the test and the watcher it hands out.
    struct Script {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<ChangeMessage> messages;
        std::vector<std::string> log; ///< "watch DIR" / "unwatch DIR" in call order
        std::set<std::string> refuse; ///< folders whose watch fails
        bool woken = false;

        void push(ChangeMessage m) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(m));
            cv.notify_all();
        }
        [[nodiscard]] std::vector<std::string> calls() {
            std::lock_guard lock(mutex);
            return log;
        }
    };

    explicit FakeChangeWatcher(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    using ChangeWatcher::watch;

    Result<void, std::string> watch(const std::string& dir,
                                    std::chrono::steady_clock::time_point /*wait_until*/) override {
        std::lock_guard lock(m_script->mutex);
        m_script->log.push_back("watch " + dir);
        if (m_script->refuse.count(dir) != 0) {
            return fail(std::string("No such file or directory (os error 2)"));
        }
        return {};
    }

    Result<void, std::string> unwatch(const std::string& dir) override {
        std::lock_guard lock(m_script->mutex);
        m_script->log.push_back("unwatch " + dir);
        return {};
    }

    std::optional<ChangeMessage> next(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_script->mutex);
        const bool ready = m_script->cv.wait_for(
            lock, timeout, [&] { return m_script->woken || !m_script->messages.empty(); });
        if (!ready || m_script->woken) {
            m_script->woken = false;
            return std::nullopt;
        }
        ChangeMessage m = std::move(m_script->messages.front());
        m_script->messages.pop_front();
        return m;
    }

    void wake() override {
        std::lock_guard lock(m_script->mutex);
        m_script->woken = true;
        m_script->cv.notify_all();
    }

private:
    std::shared_ptr<Script> m_script;
};

} // namespace corvane::platform
