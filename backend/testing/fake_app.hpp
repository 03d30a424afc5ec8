/*
 * Keeps events, the exit code and registered objects behind one mutex, so worker threads can emit
 * while a test waits or reads. Accessors hand out copies, which stay valid while more events
 * arrive.
 */
#pragma once

// An in-memory App for command tests: folders under the test HOME, events recorded, posted jobs
// run at once on the calling thread.

#include "shell/app.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

class FakeApp : public shell::App {
public:
    struct Emitted {
        std::string event;
        std::string payload;
    };

    [[nodiscard]] std::optional<std::filesystem::path> folder(shell::Folder which) const override;

    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), std::move(payload_json)});
        m_cv.notify_all();
    }

    // Runs the job before returning and without holding m_mutex, so the job may itself call emit
    // or exit without deadlocking.
    bool post_to_loop(std::function<void()> job) override {
        job();
        return true;
    }

    // Only records the code and lets the process go on; a later call replaces the earlier code.
    void exit(int code) override {
        std::lock_guard lock(m_mutex);
        m_exit_code = code;
    }

    /// Events emitted so far.
    [[nodiscard]] std::vector<Emitted> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    /// Waits until at least `count` events were emitted or the deadline passes.
    bool wait_for_events(std::size_t count, std::chrono::milliseconds deadline) {
        // The count covers the events since construction, not since this call: with two already
        // recorded, waiting for 2 returns at once and waiting for 3 needs one more.
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, deadline, [&] { return m_events.size() >= count; });
    }

    [[nodiscard]] std::optional<int> exit_code() const {
        std::lock_guard lock(m_mutex);
        return m_exit_code;
    }

protected:
    // emplace leaves an existing entry alone, so a second object of the same type is refused with
    // false and the first stays registered.
    bool register_object(std::type_index type, std::shared_ptr<void> object) override {
        std::lock_guard lock(m_mutex);
        return m_objects.emplace(type, std::move(object)).second;
    }
    [[nodiscard]] std::shared_ptr<void> find_object(std::type_index type) const override {
        std::lock_guard lock(m_mutex);
        auto it = m_objects.find(type);
        return it == m_objects.end() ? nullptr : it->second;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::type_index, std::shared_ptr<void>> m_objects;
    std::vector<Emitted> m_events;
    std::optional<int> m_exit_code;
};

} // namespace corvane::testing
