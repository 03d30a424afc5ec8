#ifndef __linux__
#error "change_watcher_inotify.cpp is the Linux implementation"
#endif

#include "platform/change_watcher.hpp"
#include "platform/fs_error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace corvane::platform {

namespace {

constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                     IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

constexpr int dead_wd = -1;
constexpr std::chrono::milliseconds gather{5};

std::string child_path(const std::string& dir, const char* name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

// One read of the inotify descriptor becomes one message listing every path it named, so a
// burst the kernel has already gathered arrives as one. An event counter beside it ends a wait.
class InotifyWatcher final : public ChangeWatcher {
public:
    InotifyWatcher(int fd, int wake_fd) : m_fd(fd), m_wake(wake_fd) {}
    ~InotifyWatcher() override {
        ::close(m_fd);
        ::close(m_wake);
    }
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    Result<void, std::string> watch(const std::string& dir) override {
        const int wd = ::inotify_add_watch(m_fd, dir.c_str(), watch_mask);
        if (wd < 0) {
            return fail(fscore::os_error_text(OsError{errno}));
        }
        // Two paths of one folder (a link and its target) share one descriptor.
        auto& dirs = m_dirs[wd];
        dirs.push_back(dir);
        m_wd_of[dir] = wd;
        return {};
    }

    Result<void, std::string> unwatch(const std::string& dir) override {
        auto it = m_wd_of.find(dir);
        if (it == m_wd_of.end()) {
            return fail(std::string("not watched"));
        }
        const int wd = it->second;
        m_wd_of.erase(it);
        if (wd == dead_wd) {
            return {};
        }
        auto& dirs = m_dirs[wd];
        dirs.erase(std::find(dirs.begin(), dirs.end(), dir));
        if (!dirs.empty()) {
            return {};
        }
        m_dirs.erase(wd);
        if (::inotify_rm_watch(m_fd, wd) != 0) {
            return fail(fscore::os_error_text(OsError{errno}));
        }
        return {};
    }

    std::optional<ChangeMessage> next(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_queue.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) {
                return std::nullopt;
            }
            std::array<pollfd, 2> p{{{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}}};
            const int ready = ::poll(p.data(), p.size(), static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) {
                return std::nullopt;
            }
            if (ready > 0 && (p[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                (void)::read(m_wake, &count, sizeof count);
                return std::nullopt;
            }
            if (ready > 0) {
                // Let a burst that has begun gather for a moment, so it arrives as one.
                std::this_thread::sleep_for(gather);
                read_messages();
            } else if (ready == 0) {
                return std::nullopt;
            }
        }
        ChangeMessage m = std::move(m_queue.front());
        m_queue.pop_front();
        return m;
    }

    void wake() override {
        const std::uint64_t one = 1;
        (void)::write(m_wake, &one, sizeof one);
    }

private:
    // Reads everything queued now into one change message (and an overflow message when
    // the kernel dropped events).
    void read_messages() {
        alignas(struct inotify_event) char buf[64 * 1024];
        ChangeMessage change;
        bool overflow = false;
        // Bounded, so a stream that never pauses still yields messages.
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            parse(buf, n, change, overflow);
        }
        if (!change.paths.empty()) {
            m_queue.push_back(std::move(change));
        }
        if (overflow) {
            m_queue.push_back(ChangeMessage{ChangeMessage::Kind::Overflow, {}});
        }
    }

    void parse(const char* buf, ssize_t n, ChangeMessage& change, bool& overflow) {
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            if ((ev->mask & IN_Q_OVERFLOW) != 0) {
                overflow = true;
                continue;
            }
            auto it = m_dirs.find(ev->wd);
            if (it == m_dirs.end()) {
                continue;
            }
            if ((ev->mask & IN_IGNORED) != 0) {
                // The kernel dropped the watch (the folder went away); its paths stay known
                // so a later unwatch of them succeeds without touching a stale descriptor.
                for (const auto& dir : it->second) {
                    m_wd_of[dir] = dead_wd;
                }
                m_dirs.erase(it);
                continue;
            }
            for (const auto& dir : it->second) {
                change.paths.push_back(ev->len > 0 ? child_path(dir, ev->name) : dir);
            }
        }
    }

    int m_fd;
    int m_wake;
    std::map<int, std::vector<std::string>> m_dirs;
    std::map<std::string, int> m_wd_of;
    std::deque<ChangeMessage> m_queue;
};

} // namespace

Result<std::unique_ptr<ChangeWatcher>, std::string> create_change_watcher() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return fail(fscore::os_error_text(OsError{errno}));
    }
    const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
        const int err = errno;
        ::close(fd);
        return fail(fscore::os_error_text(OsError{err}));
    }
    return std::unique_ptr<ChangeWatcher>(std::make_unique<InotifyWatcher>(fd, wake_fd));
}

} // namespace corvane::platform
