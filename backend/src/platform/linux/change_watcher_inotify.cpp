#ifndef __linux__
#error "change_watcher_inotify.cpp is the Linux implementation"
#endif

#include "core/command_row.hpp"
#include "platform/change_watcher.hpp"
#include "platform/files.hpp"
#include "platform/fs_error.hpp"
#include "platform/mount_calls.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace corvane::platform {

namespace {

constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                     IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

constexpr int dead_wd = -1;
constexpr std::chrono::milliseconds gather{5};
// How often a folder whose mount did not answer is asked again.
constexpr std::chrono::seconds retry_every{1};

std::string child_path(const std::string& dir, const char* name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

std::string waiting_text() {
    return "its mount does not answer; watched once it does";
}

// The inotify descriptor, shared with the looks still out, so that it closes only once the last
// of them returned: a late inotify_add_watch never reaches a number reused meanwhile.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { ::close(m_fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

// What a look at a folder answered, as it reaches the watcher's user.
struct Answer {
    enum class Kind {
        watched, ///< `wd` watches it
        refused, ///< `error` says why
        out,     ///< its mount did not answer in time; `asking`: the look is still waiting
    };
    std::string dir;
    std::uint64_t ticket = 0;
    Kind kind = Kind::out;
    int wd = dead_wd;
    OsError error;
    bool asking = false;
};

// Where the looks leave their answers; an event counter beside it ends the user's poll.
class Mailbox {
public:
    explicit Mailbox(int fd) : m_fd(fd) {}
    ~Mailbox() { ::close(m_fd); }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    void post(Answer a) {
        {
            const std::lock_guard lock(m_mutex);
            m_answers.push_back(std::move(a));
        }
        m_cv.notify_all();
        const std::uint64_t one = 1;
        (void)::write(m_fd, &one, sizeof one);
    }

    // What came, waiting until `until` for a first answer.
    std::deque<Answer> take(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_until(lock, until, [this] { return !m_answers.empty(); });
        return std::exchange(m_answers, {});
    }

    [[nodiscard]] int fd() const { return m_fd; }

    void clear_counter() const {
        std::uint64_t count = 0;
        (void)::read(m_fd, &count, sizeof count);
    }

private:
    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Answer> m_answers;
};

Answer answer_of(std::string dir, std::uint64_t ticket, const Result<int, OsError>& added) {
    Answer a{std::move(dir), ticket};
    if (added) {
        a.kind = Answer::Kind::watched;
        a.wd = *added;
    } else {
        a.kind = Answer::Kind::refused;
        a.error = added.error();
    }
    return a;
}

// The look itself: the path resolved step by step, so the wait is blamed on the mount it waits
// on, a link into another mount included, then the watch added.
Result<int, OsError> add_watch(int fd, const std::string& dir) {
    const OneTable table;
    auto real = real_path(dir);
    if (!real) {
        return fail(real.error());
    }
    if (!reach(*real)) {
        return fail(OsError{ETIMEDOUT});
    }
    const int wd = ::inotify_add_watch(fd, real->c_str(), watch_mask);
    if (wd < 0) {
        return fail(OsError{errno});
    }
    return wd;
}

// One look, and what its caller knows of it.
struct Look {
    std::mutex mutex;
    bool started = false;
    bool given_up = false;
    std::optional<Result<int, OsError>> added;
};

// Runs on a thread of its own: looks at `dir` within the limit of any look, and posts the
// answer; a look that outlives the limit posts its own late answer once it returns.
void look_at(const std::shared_ptr<Descriptor>& descriptor, const std::shared_ptr<Mailbox>& mail,
             const std::string& dir, std::uint64_t ticket) {
    auto look = std::make_shared<Look>();
    auto work = [look, descriptor, mail, dir, ticket]() -> Result<int, FsError> {
        {
            const std::lock_guard lock(look->mutex);
            look->started = true;
        }
        auto added = add_watch(descriptor->fd(), dir);
        const std::lock_guard lock(look->mutex);
        if (look->given_up) {
            mail->post(answer_of(dir, ticket, added));
        } else {
            look->added = added;
        }
        return 0;
    };
    const auto bounded = within(dir, command::look_limit, std::move(work));
    const std::lock_guard lock(look->mutex);
    if (look->added) {
        mail->post(answer_of(dir, ticket, *look->added));
    } else if (!bounded && bounded.error().kind() == FsError::Kind::NameTooLong) {
        mail->post(answer_of(dir, ticket, fail(OsError{ENAMETOOLONG})));
    } else {
        // Posted under the look's lock: its late answer comes after this.
        look->given_up = true;
        Answer out{dir, ticket};
        out.asking = look->started;
        mail->post(std::move(out));
    }
}

// One read of the inotify descriptor becomes one message listing every path it named, so a
// burst the kernel has already gathered arrives as one. An event counter beside it ends a wait.
class InotifyWatcher final : public ChangeWatcher {
public:
    InotifyWatcher(int fd, int wake_fd, int mail_fd)
        : m_descriptor(std::make_shared<Descriptor>(fd)), m_wake(wake_fd),
          m_mail(std::make_shared<Mailbox>(mail_fd)) {}
    ~InotifyWatcher() override { ::close(m_wake); }
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    using ChangeWatcher::watch;

    Result<void, std::string> watch(const std::string& dir,
                                    std::chrono::steady_clock::time_point wait_until) override {
        if (auto it = m_pending.find(dir); it != m_pending.end()) {
            it->second.wanted = true;
            return fail(waiting_text());
        }
        const std::uint64_t ticket = ++m_tickets;
        m_pending[dir] = Pending{ticket};
        if (!start_look(dir, ticket)) {
            m_pending.erase(dir);
            return fail(std::string("failed to spawn thread"));
        }
        std::optional<Result<void, std::string>> mine;
        while (!mine) {
            auto answers = m_mail->take(wait_until);
            for (auto& a : answers) {
                const bool ours = a.ticket == ticket;
                auto outcome = apply(a);
                if (ours) {
                    mine = std::move(outcome);
                }
            }
            if (!mine && answers.empty() && std::chrono::steady_clock::now() >= wait_until) {
                mine = fail(waiting_text());
            }
        }
        if (auto it = m_pending.find(dir); it != m_pending.end()) {
            // The user has been told it waits: when it is watched, it hears so.
            it->second.announced = true;
        }
        return std::move(*mine);
    }

    Result<void, std::string> unwatch(const std::string& dir) override {
        if (auto pending = m_pending.find(dir); pending != m_pending.end()) {
            if (pending->second.asking) {
                pending->second.wanted = false;
            } else {
                m_pending.erase(pending);
            }
            return {};
        }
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
        if (::inotify_rm_watch(m_descriptor->fd(), wd) != 0) {
            return fail(fscore::os_error_text(OsError{errno}));
        }
        return {};
    }

    std::optional<ChangeMessage> next(std::chrono::milliseconds timeout) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + timeout;
        while (m_queue.empty()) {
            const auto now = Clock::now();
            if (now >= m_next_retry) {
                ask_again();
                m_next_retry = now + retry_every;
            }
            if (now > deadline) {
                return std::nullopt;
            }
            const auto until = any_waiting() ? std::min(deadline, m_next_retry) : deadline;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(until - now, Clock::duration{}));
            std::array<pollfd, 3> p{
                {{m_descriptor->fd(), POLLIN, 0}, {m_wake, POLLIN, 0}, {m_mail->fd(), POLLIN, 0}}};
            const int ready = ::poll(p.data(), p.size(), static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) {
                return std::nullopt;
            }
            if (ready <= 0) {
                continue;
            }
            if ((p[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                (void)::read(m_wake, &count, sizeof count);
                return std::nullopt;
            }
            if ((p[2].revents & POLLIN) != 0) {
                m_mail->clear_counter();
                for (const auto& a : m_mail->take(now)) {
                    (void)apply(a);
                }
            }
            if ((p[0].revents & POLLIN) != 0) {
                // Let a burst that has begun gather for a moment, so it arrives as one.
                std::this_thread::sleep_for(gather);
                read_messages();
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
    // A folder being looked at, or waiting for its mount to answer before it is looked at again.
    struct Pending {
        std::uint64_t ticket = 0;
        bool asking = true;     ///< a look is out, and will answer
        bool wanted = true;     ///< still to be watched (else undone when the look answers)
        bool announced = false; ///< the user was told it waits
    };

    bool start_look(const std::string& dir, std::uint64_t ticket) {
        try {
            std::thread([descriptor = m_descriptor, mail = m_mail, dir, ticket] {
                look_at(descriptor, mail, dir, ticket);
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    [[nodiscard]] bool any_waiting() const {
        return std::any_of(m_pending.begin(), m_pending.end(),
                           [](const auto& p) { return !p.second.asking; });
    }

    // Looks again at the folders waiting for mounts that answer now.
    void ask_again() {
        for (auto& [dir, p] : m_pending) {
            if (p.asking || stalled(dir)) {
                continue;
            }
            p.ticket = ++m_tickets;
            p.asking = start_look(dir, p.ticket);
        }
    }

    // Stops a watch that nothing wants any more.
    void drop(int wd) {
        if (wd != dead_wd && m_dirs.count(wd) == 0) {
            (void)::inotify_rm_watch(m_descriptor->fd(), wd);
        }
    }

    // Takes in what a look answered; for the `watch` that began it, what it answers.
    std::optional<Result<void, std::string>> apply(const Answer& a) {
        auto it = m_pending.find(a.dir);
        if (it == m_pending.end() || it->second.ticket != a.ticket) {
            if (a.kind == Answer::Kind::watched) {
                drop(a.wd);
            }
            return std::nullopt;
        }
        Pending& p = it->second;
        const bool tell = p.wanted && p.announced;
        switch (a.kind) {
        case Answer::Kind::out:
            p.asking = a.asking;
            if (!p.wanted && !p.asking) {
                m_pending.erase(it);
            }
            return fail(waiting_text());
        case Answer::Kind::refused:
            if (a.error.code == ETIMEDOUT && p.wanted) {
                // A mount on its way does not answer: asked again once it does.
                p.asking = false;
                return fail(waiting_text());
            }
            m_pending.erase(it);
            if (tell) {
                m_queue.push_back(ChangeMessage{ChangeMessage::Kind::Change, {a.dir}});
            }
            return fail(fscore::os_error_text(a.error));
        case Answer::Kind::watched:
            break;
        }
        const bool wanted = p.wanted;
        m_pending.erase(it);
        if (!wanted) {
            drop(a.wd);
            return std::nullopt;
        }
        // Two paths of one folder (a link and its target) share one descriptor.
        m_dirs[a.wd].push_back(a.dir);
        m_wd_of[a.dir] = a.wd;
        if (tell) {
            m_queue.push_back(ChangeMessage{ChangeMessage::Kind::Change, {a.dir}});
        }
        return Result<void, std::string>{};
    }

    // Reads everything queued now into one change message (and an overflow message when
    // the kernel dropped events).
    void read_messages() {
        alignas(struct inotify_event) char buf[64 * 1024];
        ChangeMessage change;
        bool overflow = false;
        // Bounded, so a stream that never pauses still yields messages.
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t n = ::read(m_descriptor->fd(), buf, sizeof buf);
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

    std::shared_ptr<Descriptor> m_descriptor;
    int m_wake;
    std::shared_ptr<Mailbox> m_mail;
    std::map<int, std::vector<std::string>> m_dirs;
    std::map<std::string, int> m_wd_of;
    std::map<std::string, Pending> m_pending;
    std::uint64_t m_tickets = 0;
    std::chrono::steady_clock::time_point m_next_retry;
    std::deque<ChangeMessage> m_queue;
};

} // namespace

Result<std::unique_ptr<ChangeWatcher>, std::string> create_change_watcher() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return fail(fscore::os_error_text(OsError{errno}));
    }
    const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int mail_fd = wake_fd < 0 ? -1 : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (mail_fd < 0) {
        const int err = errno;
        ::close(fd);
        if (wake_fd >= 0) {
            ::close(wake_fd);
        }
        return fail(fscore::os_error_text(OsError{err}));
    }
    return std::unique_ptr<ChangeWatcher>(std::make_unique<InotifyWatcher>(fd, wake_fd, mail_fd));
}

} // namespace corvane::platform
