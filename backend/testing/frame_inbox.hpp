#pragma once

// Helpers for the shell's own tests: a mailbox that collects frames sent to a page.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell::testing {

class Inbox {
public:
    void put(std::string frame) {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(std::move(frame));
        m_cv.notify_all();
    }
    /// The next frame, waiting up to `deadline`; empty when none came.
    std::optional<std::string> next(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, deadline, [&] { return m_read < m_frames.size(); })) {
            return std::nullopt;
        }
        return m_frames[m_read++];
    }
    /// Frames not read yet.
    std::size_t pending() {
        std::lock_guard lock(m_mutex);
        return m_frames.size() - m_read;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_frames;
    std::size_t m_read = 0;
};

} // namespace corvane::shell::testing
