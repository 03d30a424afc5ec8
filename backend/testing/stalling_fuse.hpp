#pragma once

// A file system of the test's own, served over /dev/fuse by a thread of the test: an empty
// folder that answers until `stall()`, and from then on leaves every request of the kernel
// unanswered, as a network mount does whose server stopped answering. A stat or statvfs of it
// then sleeps in the kernel until the file system goes (the destructor unmounts it and closes
// the device, which fails every request still waiting).

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace corvane::testing {

class StallingFuse {
public:
    /// Mounts at the existing empty folder `at`; none, with the reason in `why`, when this
    /// process may not (no /dev/fuse, not root).
    static std::unique_ptr<StallingFuse> mount(const std::filesystem::path& at, std::string& why);
    StallingFuse(const StallingFuse&) = delete;
    StallingFuse& operator=(const StallingFuse&) = delete;
    ~StallingFuse();

    /// From now on no request is answered.
    void stall() { m_stalled = true; }
    /// Requests of this process's threads that arrived since the stall and wait for an answer.
    [[nodiscard]] int waiting() const { return m_waiting; }

private:
    StallingFuse(std::filesystem::path at, int fd, int stop);
    void serve();

    std::filesystem::path m_at;
    int m_fd = -1;
    int m_stop = -1; ///< an eventfd that ends the serving thread
    std::atomic<bool> m_stalled{false};
    std::atomic<int> m_waiting{0};
    std::thread m_thread;
};

} // namespace corvane::testing
