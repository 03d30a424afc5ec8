#pragma once

// A file system of the test's own, served over /dev/fuse by a thread of the test: a folder,
// empty or holding one file "data" of zeros, that answers until `stall()` (or until the file has
// been read a number of times), and from then on leaves every request of the kernel
// unanswered, as a network mount does whose server stopped answering. A stat or statvfs of it
// then sleeps in the kernel until the server comes back (`resume`) or the file system goes (the
// destructor unmounts it and closes the device, which fails every request still waiting). A
// slow one answers every request, each a while after it came.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    /// Mounts as `mount_with_file` does, answering every request `delay` after it arrived and
    /// never stalling of itself, as a mount over a slow network does.
    static std::unique_ptr<StallingFuse> mount_slow(const std::filesystem::path& at,
                                                    std::uint64_t bytes,
                                                    std::chrono::milliseconds delay,
                                                    std::string& why);
    /// Mounts as `mount_with_file` does, "data" holding the bytes of the file `backing` (read
    /// as they are asked for), never stalling of itself: a disk image on a share.
    static std::unique_ptr<StallingFuse> mount_over_file(const std::filesystem::path& at,
                                                         const std::filesystem::path& backing,
                                                         std::string& why);
    /// From now on no request is answered.
    void stall() { m_stalled = true; }
    /// The server is back: the requests held since the stall are answered, and every later one.
    void resume() {
        m_hold_reads = false;
        m_hold_writes = false;
        m_stalled = false;
    }
    /// Answers until the first listing of a folder is asked for, then stops answering: the
    /// status of the mount and of its root answer, a walk that starts in it does not.
    void stall_at_listing() { m_stall_at_listing = true; }
    /// From now on the status of every entry is answered, and reads of data and of folders are
    /// held, as a share answering from its attribute cache whose data path broke; `resume`
    /// answers them.
    void hold_reads() { m_hold_reads = true; }
    /// From now on lookups and statuses are answered, and every request that would make,
    /// change or remove an entry is held (a name asked for that does not exist is absent).
    void hold_writes() { m_hold_writes = true; }
    /// From now on reads of "data" end `bytes` into the file although its status still says
    /// its whole size, as a file system whose data ends early does.
    void end_data_at(std::uint64_t bytes) { m_data_end = bytes; }
    /// Requests of this process's threads that arrived since the stall and wait for an answer.
    [[nodiscard]] int waiting() const { return m_waiting; }
    /// Files opened and not yet released (closed by every holder).
    [[nodiscard]] int open_files() const { return m_open; }
    /// Whether "data" was removed.
    [[nodiscard]] bool removed() const { return m_removed; }
    /// The file's name now ("data" until a rename moves it).
    [[nodiscard]] std::string file_name() const {
        const std::lock_guard lock(m_name_mutex);
        return m_name;
    }
    /// Requests answered so far.
    [[nodiscard]] int answered() const { return m_answered; }

private:
    StallingFuse(std::filesystem::path at, int fd, int stop, std::uint64_t file_bytes, int reads,
                 std::chrono::milliseconds delay);
    void serve();
    void answer(const std::vector<char>& request);

    std::filesystem::path m_at;
    int m_fd = -1;
    int m_stop = -1;                ///< an eventfd that ends the serving thread
    std::atomic<int> m_backing{-1}; ///< the file "data" reads from; -1: zeros
    std::uint64_t m_file_bytes = 0; ///< 0: no file
    int m_reads_left = -1;          ///< reads answered before the stall; -1: no limit
    std::chrono::milliseconds m_delay{0};
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_stall_at_listing{false};
    std::atomic<bool> m_hold_reads{false};
    std::atomic<bool> m_hold_writes{false};
    std::atomic<std::uint64_t> m_data_end{~std::uint64_t{0}};
    std::atomic<int> m_waiting{0};
    std::atomic<int> m_open{0};
    std::atomic<bool> m_removed{false};
    mutable std::mutex m_name_mutex;
    std::string m_name = "data";
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

} // namespace corvane::testing
