/*
 * Mounts a small FUSE file system, a root folder with at most one file, whose answers can be
 * stalled, held or delayed. The mount functions open /dev/fuse, mount it and build the object,
 * whose constructor starts a thread in serve. That thread reads each request from the kernel and
 * either passes it to answer at once, keeps it in held while a stall or hold lasts, or queues it
 * in due until its delay has passed. A file size of 0 means there is no file. The destructor
 * detaches the mount, wakes the thread through an eventfd and joins it before closing the
 * descriptors.
 */
#include "testing/stalling_fuse.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/fuse.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane::testing {

namespace {

// Sends header and body in a single write, because the kernel takes each write to the device as
// one whole reply. It finds the waiting caller by unique and expects the error negated, so ENOENT
// goes out as -ENOENT.
void reply(int fd, const fuse_in_header& in, int error, const void* body, std::size_t size) {
    std::vector<char> out(sizeof(fuse_out_header) + size);
    fuse_out_header head{};
    head.len = static_cast<std::uint32_t>(out.size());
    head.error = -error;
    head.unique = in.unique;
    std::memcpy(out.data(), &head, sizeof head);
    if (size > 0) {
        std::memcpy(out.data() + sizeof head, body, size);
    }
    (void)::write(fd, out.data(), out.size());
}

template <class T> void reply_with(int fd, const fuse_in_header& in, const T& body) {
    reply(fd, in, 0, &body, sizeof body);
}

fuse_attr root_attr() {
    fuse_attr a{};
    a.ino = FUSE_ROOT_ID;
    a.mode = S_IFDIR | 0755;
    a.nlink = 2;
    a.blksize = 4096;
    return a;
}

// Must differ from FUSE_ROOT_ID, which is 1, since answer tells file and folder apart by node id.
constexpr std::uint64_t file_id = 2;

fuse_attr file_attr(std::uint64_t bytes) {
    fuse_attr a{};
    a.ino = file_id;
    a.mode = S_IFREG | 0644;
    a.nlink = 1;
    a.size = bytes;
    // Counted in units of 512 bytes, rounded up: 1000 bytes give (1000 + 511) / 512 = 2 blocks.
    a.blocks = (bytes + 511) / 512;
    a.blksize = 4096;
    return a;
}

} // namespace

// The common path of all the mount functions. The value of reads is how many file reads are
// answered before the mount stalls, with -1 for no limit. On failure it answers null, puts the
// reason in why and leaves no descriptor open.
std::unique_ptr<StallingFuse> StallingFuse::mount_with_file(const std::filesystem::path& at,
                                                            std::uint64_t bytes, int reads,
                                                            std::string& why) {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
        return nullptr;
    }
    // The rootmode is octal, and 40000 is the folder type that root_attr also reports. Without
    // allow_other only the mounting user could enter the mount.
    const std::string options =
        "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("corvane-test", at.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        // The text is built before the close, which could overwrite errno.
        why = std::string("cannot mount a FUSE file system: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    return std::unique_ptr<StallingFuse>(
        new StallingFuse(at, fd, stop, bytes, reads, std::chrono::milliseconds(0)));
}

std::unique_ptr<StallingFuse> StallingFuse::mount_over_file(const std::filesystem::path& at,
                                                            const std::filesystem::path& backing,
                                                            std::string& why) {
    const int fd = ::open(backing.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot open the backing file: ") + std::strerror(errno);
        return nullptr;
    }
    // The size is taken once, here, so the mount goes on reporting it even if the backing file
    // changes later.
    auto fuse = mount_with_file(at, std::filesystem::file_size(backing), -1, why);
    if (!fuse) {
        ::close(fd);
        return nullptr;
    }
    // From here on the object owns the descriptor, and its destructor closes it.
    fuse->m_backing = fd;
    return fuse;
}

std::unique_ptr<StallingFuse> StallingFuse::mount(const std::filesystem::path& at,
                                                  std::string& why) {
    return mount_with_file(at, 0, -1, why);
}

std::unique_ptr<StallingFuse> StallingFuse::mount_slow(const std::filesystem::path& at,
                                                       std::uint64_t bytes,
                                                       std::chrono::milliseconds delay,
                                                       std::string& why) {
    auto fuse = mount_with_file(at, bytes, -1, why);
    if (fuse) {
        fuse->m_delay = delay;
    }
    return fuse;
}

// The thread begins serve while the object is still being constructed, so the members serve uses
// must be declared before m_thread, as members are initialised in the order of declaration.
StallingFuse::StallingFuse(std::filesystem::path at, int fd, int stop, std::uint64_t file_bytes,
                           int reads, std::chrono::milliseconds delay)
    : m_at(std::move(at)), m_fd(fd), m_stop(stop), m_file_bytes(file_bytes), m_reads_left(reads),
      m_delay(delay), m_thread([this] { serve(); }) {}

StallingFuse::~StallingFuse() {
    ::umount2(m_at.c_str(), MNT_DETACH);
    // An eventfd takes an 8-byte integer. The write makes m_stop readable, which ends the poll in
    // serve even when it waits without a timeout.
    const std::uint64_t one = 1;
    (void)::write(m_stop, &one, sizeof one);
    // Joined before the descriptors are closed, so that serve cannot use a closed or reused
    // number.
    m_thread.join();
    // The last descriptor of the connection: the kernel fails every request left waiting.
    ::close(m_fd);
    ::close(m_stop);
    if (m_backing >= 0) {
        ::close(m_backing);
    }
}

void StallingFuse::serve() {
    using Clock = std::chrono::steady_clock;
    // Has to hold the largest request: a write of the 65536 bytes granted as max_write in answer,
    // plus its headers.
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 65536);
    std::deque<std::vector<char>> held;                              // arrived while stalled
    std::deque<std::pair<Clock::time_point, std::vector<char>>> due; // a slow server's
    for (;;) {
        // Held requests go out together, in order of arrival, and only once all three flags are
        // off. A read kept by m_hold_reads therefore waits on while m_hold_writes is set.
        if (!m_stalled && !m_hold_reads && !m_hold_writes) {
            for (; !held.empty(); held.pop_front()) {
                answer(held.front());
            }
        }
        // Requests are appended in order of arrival with the same delay, so the front one is the
        // first to fall due.
        for (; !due.empty() && due.front().first <= Clock::now(); due.pop_front()) {
            answer(due.front().second);
        }
        int timeout = -1;
        if (!due.empty()) {
            // The cast drops the fraction of a millisecond and the added 1 makes up for it: 2.7 ms
            // left becomes 3, so poll does not wake early and spin. A time already past gives 0.
            timeout = static_cast<int>(
                std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              due.front().first - Clock::now())
                                                  .count() +
                                              1));
        } else if (!held.empty()) {
            timeout = 10; // looks for a resume
        }
        std::array<pollfd, 2> fds{pollfd{m_fd, POLLIN, 0}, pollfd{m_stop, POLLIN, 0}};
        const int polled = ::poll(fds.data(), fds.size(), timeout);
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the device, so a stop wins over requests that are still coming in.
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        // ENOENT means the request was withdrawn before it could be read, so the loop just goes on
        // to the next.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) {
            continue;
        }
        // The comparison respects the sign, so a failed read with n = -1 counts as too short
        // instead of turning into a huge unsigned number.
        if (std::cmp_less(n, sizeof(fuse_in_header))) {
            return; // unmounted
        }
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof in);
        if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET ||
            in.opcode == FUSE_INTERRUPT) {
            continue; // never answered
        }
        // With a limit of 2, two reads take the count from 2 to 0 and the third starts the stall,
        // being held itself. The count is then -1, so reads after a resume are no longer limited.
        if (in.opcode == FUSE_READ && m_reads_left >= 0) {
            if (m_reads_left == 0) {
                m_stalled = true;
            }
            --m_reads_left;
        }
        if (in.opcode == FUSE_READDIR && m_stall_at_listing) {
            m_stalled = true;
        }
        // Copied because the buffer is overwritten by the next read, while a held or due request
        // outlives this round.
        std::vector<char> request(buffer.begin(), buffer.begin() + n);
        const bool reads =
            in.opcode == FUSE_READ || in.opcode == FUSE_READDIR || in.opcode == FUSE_READDIRPLUS;
        const bool writes =
            in.opcode == FUSE_CREATE || in.opcode == FUSE_MKNOD || in.opcode == FUSE_MKDIR ||
            in.opcode == FUSE_WRITE || in.opcode == FUSE_RENAME || in.opcode == FUSE_RENAME2 ||
            in.opcode == FUSE_UNLINK || in.opcode == FUSE_RMDIR || in.opcode == FUSE_SETATTR ||
            in.opcode == FUSE_SYMLINK || in.opcode == FUSE_LINK || in.opcode == FUSE_FSYNC ||
            in.opcode == FUSE_FALLOCATE;
        // FUSE_INIT passes even a stall, as the kernel holds back other requests until that
        // handshake is answered.
        if ((m_stalled && in.opcode != FUSE_INIT) || (m_hold_reads && reads) ||
            (m_hold_writes && writes)) {
            // Other programs on the machine (tests running beside this one) may look at every
            // mount too; only this process's calls are counted.
            if (std::filesystem::exists("/proc/self/task/" + std::to_string(in.pid))) {
                // The header carries the id of the calling thread, hence the search among this
                // process's tasks. Answering the request later does not lower the count.
                ++m_waiting;
            }
            held.push_back(std::move(request));
            continue;
        }
        if (m_delay.count() > 0 && in.opcode != FUSE_INIT) {
            due.emplace_back(Clock::now() + m_delay, std::move(request));
            continue;
        }
        answer(request);
    }
}

// Answers one request, at once or after its wait. The argument struct or name follows directly
// behind the header, and the opcode decides how it is read.
void StallingFuse::answer(const std::vector<char>& request) {
    ++m_answered;
    fuse_in_header in{};
    std::memcpy(&in, request.data(), sizeof in);
    const char* arg = request.data() + sizeof in;
    switch (in.opcode) {
    case FUSE_INIT: {
        fuse_init_in init{};
        std::memcpy(&init, arg, sizeof init);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        // Both sides must speak the same minor version, so the lower of the two is chosen.
        out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = 65536;
        out.time_gran = 1;
        reply_with(m_fd, in, out);
        break;
    }
    case FUSE_GETATTR: {
        // With a size of 0 the file's node is unknown too, and asking for it gives ENOENT.
        const bool file = in.nodeid == file_id && m_file_bytes > 0;
        if (in.nodeid != FUSE_ROOT_ID && !file) {
            reply(m_fd, in, ENOENT, nullptr, 0);
            break;
        }
        fuse_attr_out out{}; // valid for no time: every stat asks again
        out.attr = file ? file_attr(m_file_bytes) : root_attr();
        reply_with(m_fd, in, out);
        break;
    }
    case FUSE_OPEN: {
        // Counts open file handles, which FUSE_RELEASE lowers again. Folders opened by
        // FUSE_OPENDIR are not counted.
        ++m_open;
        fuse_open_out out{};
        out.fh = 2;
        reply_with(m_fd, in, out);
        break;
    }
    case FUSE_READ: {
        fuse_read_in read{};
        std::memcpy(&read, arg, sizeof read);
        // The read ends at the file size, at m_data_end or after at most 128 KiB, whichever comes
        // first. With 200000 bytes, no lower m_data_end and a read of 131072 at offset 131072, the
        // end is 200000 and 68928 bytes are sent. A lower m_data_end cuts reads short while the
        // reported size stays.
        const auto end = std::min<std::uint64_t>(
            {m_file_bytes, m_data_end.load(),
             read.offset + std::min<std::uint32_t>(read.size, 128U << 10U)});
        // An offset at or past the end gives an empty reply, which also keeps the unsigned
        // subtraction from wrapping. Without a backing file the content is zeros.
        std::vector<char> data(end > read.offset ? end - read.offset : 0, '\0');
        if (m_backing >= 0 && !data.empty()) {
            const ssize_t got =
                ::pread(m_backing, data.data(), data.size(), static_cast<off_t>(read.offset));
            data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        }
        reply(m_fd, in, 0, data.data(), data.size());
        break;
    }
    case FUSE_STATFS: {
        fuse_statfs_out out{};
        // Together with the 4096-byte block size this reports 4096000 bytes in all, 1638400 of
        // them free.
        out.st.blocks = 1000;
        out.st.bfree = 400;
        out.st.bavail = 400;
        out.st.bsize = 4096;
        out.st.frsize = 4096;
        out.st.namelen = 255;
        reply_with(m_fd, in, out);
        break;
    }
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.fh = 1;
        reply_with(m_fd, in, out);
        break;
    }
    case FUSE_RELEASE:
        --m_open;
        reply(m_fd, in, 0, nullptr, 0);
        break;
    case FUSE_UNLINK:
        if (m_file_bytes == 0 || in.nodeid != FUSE_ROOT_ID || arg != file_name() || m_removed) {
            reply(m_fd, in, ENOENT, nullptr, 0);
            break;
        }
        // Lookups and listings no longer find the file, but FUSE_GETATTR and FUSE_READ go by node
        // id and still answer for a handle that is open.
        m_removed = true;
        reply(m_fd, in, 0, nullptr, 0);
        break;
    case FUSE_READDIR: {
        // The file, if any, is the one entry; a read past it is the end of the folder.
        fuse_read_in read{};
        std::memcpy(&read, arg, sizeof read);
        if (m_file_bytes == 0 || m_removed || read.offset > 0) {
            reply(m_fd, in, 0, nullptr, 0);
            break;
        }
        const std::string name = file_name();
        // Each entry is padded to a multiple of 8: the name begins at 24, so a 5-letter name ends
        // at 29 and the entry takes 32 bytes.
        std::vector<char> entry(FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size()), '\0');
        fuse_dirent head{};
        head.ino = file_id;
        // The kernel passes this back as the offset of its next read, which the test above then
        // takes as the end.
        head.off = 1;
        head.namelen = static_cast<std::uint32_t>(name.size());
        head.type = DT_REG;
        std::memcpy(entry.data(), &head, FUSE_NAME_OFFSET);
        std::memcpy(entry.data() + FUSE_NAME_OFFSET, name.data(), name.size());
        reply(m_fd, in, 0, entry.data(), entry.size());
        break;
    }
    case FUSE_RELEASEDIR:
    case FUSE_FLUSH:
    case FUSE_ACCESS:
    case FUSE_DESTROY:
        reply(m_fd, in, 0, nullptr, 0);
        break;
    case FUSE_RENAME:
    case FUSE_RENAME2: {
        // The one file moves to a new name within the root; nothing else can be renamed.
        const std::size_t head =
            in.opcode == FUSE_RENAME ? sizeof(fuse_rename_in) : sizeof(fuse_rename2_in);
        const char* from = arg + head;
        const char* to = from + std::strlen(from) + 1;
        if (m_file_bytes == 0 || in.nodeid != FUSE_ROOT_ID || from != file_name() || m_removed) {
            reply(m_fd, in, ENOENT, nullptr, 0);
            break;
        }
        {
            const std::lock_guard lock(m_name_mutex);
            m_name = to;
        }
        // Sent after the name has changed, so a caller whose rename returned finds the file under
        // its new name.
        reply(m_fd, in, 0, nullptr, 0);
        break;
    }
    case FUSE_LOOKUP: {
        if (m_file_bytes == 0 || in.nodeid != FUSE_ROOT_ID || arg != file_name() || m_removed) {
            reply(m_fd, in, ENOENT, nullptr, 0);
            break;
        }
        fuse_entry_out out{}; // valid for no time, as the attributes
        out.nodeid = file_id;
        out.attr = file_attr(m_file_bytes);
        reply_with(m_fd, in, out);
        break;
    }
    default:
        // Creates and writes end here too: m_hold_writes can keep them waiting, but once released
        // they are answered with ENOSYS.
        reply(m_fd, in, ENOSYS, nullptr, 0);
        break;
    }
}

} // namespace corvane::testing
