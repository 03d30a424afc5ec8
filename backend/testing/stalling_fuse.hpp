#pragma once

// A file system of the test's own, served over /dev/fuse by a thread of the test: a folder,
// empty or holding one file "data" of zeros, that answers until `stall()` (or until the file has
// been read a number of times), and from then on leaves every request of the kernel
// unanswered, as a network mount does whose server stopped answering. A stat or statvfs of it
// then sleeps in the kernel until the file system goes (the destructor unmounts it and closes
// the device, which fails every request still waiting).

#include <atomic>
#include <cstdint>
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

    /// Mounts as `mount` does, holding the file "data" of `bytes` zeros, which stops answering
    /// once it has been read `reads` times (a read of up to 128 KiB each).
    static std::unique_ptr<StallingFuse> mount_with_file(const std::filesystem::path& at,
                                                         std::uint64_t bytes, int reads,
                                                         std::string& why);
    /// From now on no request is answered.
    void stall() { m_stalled = true; }
    /// Answers until the first listing of a folder is asked for, then stops answering: the
    /// status of the mount and of its root answer, a walk that starts in it does not.
    void stall_at_listing() { m_stall_at_listing = true; }
    /// Requests of this process's threads that arrived since the stall and wait for an answer.
    [[nodiscard]] int waiting() const { return m_waiting; }

private:
    StallingFuse(std::filesystem::path at, int fd, int stop, std::uint64_t file_bytes, int reads);
    void serve();

    std::filesystem::path m_at;
    int m_fd = -1;
    int m_stop = -1;                ///< an eventfd that ends the serving thread
    std::uint64_t m_file_bytes = 0; ///< 0: no file
    int m_reads_left = -1;          ///< reads answered before the stall; -1: no limit
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_stall_at_listing{false};
    std::atomic<int> m_waiting{0};
    std::thread m_thread;
};

} // namespace corvane::testing
