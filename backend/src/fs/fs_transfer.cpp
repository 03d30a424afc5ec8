#include "fs/fs_transfer.hpp"

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "fs/fscore.hpp"
#include "platform/command_bound.hpp"
#include "platform/files.hpp"
#include "platform/volumes.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane::fscore {

namespace {

constexpr std::string_view log_target = "corvane::fscore";

using platform::FileInfo;
using platform::FileType;
using platform::Overwrite;
using platform::TreeDir;

// The folder part and last component of a canonical path ("/a/b" gives "/a" and "b"; "/" has
// no last component).
std::pair<std::string, std::string> split_last(const std::string& path) {
    const auto cut = path.rfind('/');
    if (cut == std::string::npos) {
        return {std::string(), path};
    }
    return {cut == 0 ? std::string("/") : path.substr(0, cut), path.substr(cut + 1)};
}

// Does `path` lie at or below `folder`, component by component?
bool at_or_below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) {
        return false;
    }
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// Is the folder `dest` the folder `source` or below it, or is `source` the entry `name` of it
// (none: `dest` itself)? Three looks, since no one of them sees every way to reach a folder:
// the paths as given; the identity (device and inode) of `dest` and each of its parents, which
// sees `dest` reached through a bind mount of `source`; and both paths inside the file system
// that holds them, which sees a bind mount of a folder below `source` (whose parents are not
// `source`'s).
bool reaches(const std::string& source, const FileInfo& source_info, const std::string& dest,
             const std::string& name) {
    const auto entry = [&](const std::string& folder) {
        return name.empty() ? folder : join_display(folder, name);
    };
    if (at_or_below(entry(dest), source)) {
        return true;
    }
    for (std::string at = dest;; at = split_last(at).first) {
        if (!platform::reach(at)) {
            return false;
        }
        if (auto info = platform::file_info(at, platform::Links::Follow)) {
            if (info->device == source_info.device && info->inode == source_info.inode) {
                return true;
            }
        }
        if (at == "/") {
            break;
        }
    }
    const auto from = platform::place_in_file_system(source);
    const auto into = platform::place_in_file_system(dest);
    return from && into && from->device == into->device &&
           at_or_below(entry(into->path), from->path);
}

// reaches(), or the same of a folder that writes into `dest` land in: a copy into an overlay
// whose upper folder lies in the source would copy into itself.
bool into_self(const std::string& source, const FileInfo& source_info, const std::string& dest,
               const std::string& name) {
    if (reaches(source, source_info, dest, name)) {
        return true;
    }
    const auto into = platform::place_in_file_system(dest);
    return into && std::any_of(into->write_dirs.begin(), into->write_dirs.end(),
                               [&](const std::string& written) {
                                   // A relative folder was the mounter's: not ours to place.
                                   return written.starts_with('/') &&
                                          reaches(source, source_info, written, {});
                               });
}

// A folder of a tree copy, held open while its files copy on helper threads. The last one out
// (the walk, or the last file) gives the copy the folder's attributes.
struct OpenFolder {
    OpenFolder(TreeDir f, TreeDir t) : from(std::move(f)), to(std::move(t)) {}
    TreeDir from;
    TreeDir to;
    std::atomic<int> busy{1}; ///< the walk, and each file not yet copied
};

// The file copies of one tree copy, run a few at a time on helper threads borrowed from the
// runtime, and by the walk itself. Every entry the walk meets has a number, in the order the
// sequential copy would reach it; the copy answers the error of the lowest-numbered entry that
// failed, as the sequential copy would. Entries after a failed one are not started.
class FileCopies {
public:
    explicit FileCopies(Overwrite overwrite)
        : m_overwrite(overwrite), m_stops_with(platform::SlowCalls::current()) {}
    FileCopies(const FileCopies&) = delete;
    FileCopies& operator=(const FileCopies&) = delete;
    ~FileCopies() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        // A helper the busy pool never began is taken back here and returns at once.
        m_helpers.finish();
    }

    // Copies the file `name` of `folder`, entry number `seq`, now or on a helper thread.
    void add(std::uint64_t seq, const std::shared_ptr<OpenFolder>& folder, std::string name) {
        folder->busy.fetch_add(1, std::memory_order_relaxed);
        Job job{seq, folder, std::move(name)};
        {
            std::unique_lock lock(m_mutex);
            start_helpers();
            if (m_queue.size() < queue_bound) {
                m_queue.push_back(std::move(job));
                lock.unlock();
                m_work.notify_one();
                return;
            }
        }
        // The helpers are busy enough (or there are none): the walk copies this one itself.
        run(job);
    }

    // The walk of `folder` has added everything it holds.
    void walked(const std::shared_ptr<OpenFolder>& folder) { release(*folder); }

    // Entry `seq` failed with `error`.
    void failed(std::uint64_t seq, OsError error) {
        const std::lock_guard lock(m_mutex);
        if (seq < m_first_failed.load(std::memory_order_relaxed)) {
            m_first_failed.store(seq, std::memory_order_relaxed);
            m_error = error;
        }
    }

    [[nodiscard]] bool any_failed() const {
        return m_first_failed.load(std::memory_order_relaxed) != none;
    }

    // Copies what is still queued, then waits for every file added so far; answers the error of
    // the first entry that failed. The walk helps, so the copy ends even when no helper began.
    [[nodiscard]] std::optional<OsError> finish() {
        std::unique_lock lock(m_mutex);
        while (!m_queue.empty()) {
            Job job = take(lock);
            run(job);
            job.folder.reset();
            done(lock);
        }
        m_idle.wait(lock, [&] { return m_queue.empty() && m_running == 0; });
        if (any_failed()) {
            return m_error;
        }
        return std::nullopt;
    }

private:
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    // Two helpers beside the walk were the fastest on two cores in the copy bench (one and
    // three were slower): more mostly wait for the same disk.
    static constexpr std::size_t helper_count = 2;
    // Each queued file holds its folder's two descriptors open; 64 keeps that far below the
    // descriptor limit and still keeps the helpers fed. A full queue makes the walk copy itself.
    static constexpr std::size_t queue_bound = 64;

    struct Job {
        std::uint64_t seq = 0;
        std::shared_ptr<OpenFolder> folder;
        std::string name;
    };

    // Called with the lock held. Helpers the pool cannot begin leave the work to the walk.
    void start_helpers() {
        if (m_started) {
            return;
        }
        m_started = true;
        for (std::size_t i = 0; i < helper_count; ++i) {
            if (!m_helpers.add([this] { serve(); })) {
                break;
            }
        }
    }

    void serve() {
        // A copy whose caller stopped waiting stops at its next file on the helpers too.
        const platform::SlowCalls::Helping helping(m_stops_with);
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty()) {
                return;
            }
            Job job = take(lock);
            run(job);
            job.folder.reset();
            done(lock);
        }
    }

    // Takes the next queued file to copy; returns with the lock released.
    Job take(std::unique_lock<std::mutex>& lock) {
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        lock.unlock();
        return job;
    }

    // Counts a taken file as copied; returns with the lock held.
    void done(std::unique_lock<std::mutex>& lock) {
        lock.lock();
        --m_running;
        if (m_queue.empty() && m_running == 0) {
            m_idle.notify_all();
        }
    }

    void run(const Job& job) {
        if (!platform::going_on()) {
            failed(job.seq, OsError{ECANCELED});
        } else if (job.seq < m_first_failed.load(std::memory_order_relaxed)) {
            const OpenFolder& f = *job.folder;
            if (auto copied =
                    f.from.copy_file(job.name, f.to, job.name, m_overwrite, platform::Times::Keep);
                !copied) {
                failed(job.seq, copied.error());
            }
        }
        release(*job.folder);
    }

    void release(OpenFolder& folder) {
        // Last, so that adding the children neither changes the times nor meets a read-only
        // mode; a copy that failed stops where it is.
        if (folder.busy.fetch_sub(1, std::memory_order_acq_rel) == 1 && !any_failed()) {
            folder.to.take_attributes_of(folder.from);
        }
    }

    Overwrite m_overwrite;
    platform::SlowRun* m_stops_with;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    std::size_t m_running = 0;
    bool m_started = false;
    bool m_stop = false;
    std::atomic<std::uint64_t> m_first_failed{none};
    OsError m_error{0};
    // Last, so that the helpers end before the queue and the lock they use are gone.
    runtime::HelperJobs m_helpers{runtime::global(), helper_count};
};

struct TreeCopy {
    Overwrite overwrite;
    FileCopies& copies;
    FileInfo made; ///< the folder the copy made at its target: never walked into
    /// The mount points below the source, from the mount table: left behind unasked.
    platform::MountPointsBelow& mount_points;
    std::uint64_t entries = 0; ///< entries met so far, in the sequential copy's order
    std::uint64_t left_behind = 0;
    bool met_own_copy = false;
};

// Whether the mount table has a mount point at `path`: a walk leaves it behind without asking
// it, since a mount whose server went away would hold its status call for ever.
bool mount_point_at(const std::vector<std::string>& points, const std::string& path) {
    return !points.empty() && std::binary_search(points.begin(), points.end(), path);
}

// Walks the folder `from` (its path, and as shown), adding its files to the copies and
// recreating its folders and links; false once an entry failed (its error is the copies' to
// answer).
bool copy_tree(const std::shared_ptr<OpenFolder>& folder, const std::string& from,
               const std::string& from_display, TreeCopy& run) {
    const auto stop = [&](const OsError& error) {
        run.copies.failed(++run.entries, error);
        return false;
    };
    // Mount points, FIFOs, sockets and devices: never followed, never opened. Logged only once
    // every file before it is copied, as the sequential copy would reach it.
    const auto leave_behind = [&](std::string_view name) {
        if (run.copies.finish()) {
            return false;
        }
        ++run.entries;
        log::warn(log_target, "copy 跳过 reparse/junction 项",
                  {log::text("path", join_display(from_display, name_text(name)))});
        ++run.left_behind;
        return true;
    };
    auto self = folder->from.self_info();
    if (!self) {
        return stop(self.error());
    }
    for (;;) {
        if (run.copies.any_failed()) {
            return false;
        }
        if (!platform::going_on()) {
            return stop(OsError{ECANCELED}); // answered already: no more of it
        }
        auto next = folder->from.next_item();
        if (!next) {
            return stop(next.error());
        }
        if (!*next) {
            break;
        }
        const std::string name((*next)->name);
        const std::string path = join_display(from, name);
        // A folder may be a mount made since the walk began: the table is read again for it.
        const auto type = (*next)->type;
        if (run.mount_points.at(path, type == FileType::Directory || type == FileType::Unknown)) {
            if (!leave_behind(name)) {
                return false;
            }
            continue;
        }
        auto info = folder->from.info(name);
        if (!info) {
            return stop(info.error());
        }
        const bool own_folder =
            info->type == FileType::Directory && !info->mount_root && info->device == self->device;
        if (own_folder && info->device == run.made.device && info->inode == run.made.inode) {
            // The copy itself, reached through a mount made since the check: copying it
            // would copy the copy, level after level.
            run.met_own_copy = true;
            return stop(OsError{ELOOP});
        }
        if (own_folder) {
            auto child = folder->from.open_child(name);
            if (!child) {
                return stop(child.error());
            }
            auto made = folder->to.make_child(name, run.overwrite);
            if (!made) {
                return stop(made.error());
            }
            ++run.entries;
            auto below = std::make_shared<OpenFolder>(std::move(*child), std::move(*made));
            if (!copy_tree(below, path, join_display(from_display, name_text(name)), run)) {
                return false;
            }
        } else if (info->type == FileType::Regular) {
            run.copies.add(++run.entries, folder, name);
        } else if (info->type == FileType::Symlink) {
            // Recreated with the same target text, never followed.
            if (auto made = folder->from.copy_link(name, folder->to, name, run.overwrite); !made) {
                return stop(made.error());
            }
            ++run.entries;
        } else if (!leave_behind(name)) {
            return false;
        }
    }
    run.copies.walked(folder);
    return true;
}

// Removes the entry `name` of `folder`, unless the move was answered meanwhile: a source is
// never removed after its move answered.
Result<void, OsError> remove_entry(const TreeDir& folder, std::string_view name, bool is_dir) {
    const platform::Step step;
    if (!step) {
        return fail(OsError{ECANCELED});
    }
    return folder.remove(name, is_dir);
}

// Removes the folder at `path` with everything below it, never leaving its file system; a
// mount point the table has below it (`mount_points`) is never asked.
Result<void, OsError> remove_below(TreeDir& folder, const std::string& path,
                                   const std::vector<std::string>& mount_points) {
    auto self = folder.self_info();
    if (!self) {
        return fail(self.error());
    }
    for (;;) {
        auto next = folder.next();
        if (!next) {
            return fail(next.error());
        }
        if (!*next) {
            return {};
        }
        const std::string& name = **next;
        const std::string below = join_display(path, name);
        if (mount_point_at(mount_points, below)) {
            return fail(OsError{EXDEV}); // mounted since the copy: not ours to empty
        }
        auto info = folder.info(name);
        if (!info) {
            return fail(info.error());
        }
        const bool is_dir = info->type == FileType::Directory;
        if (is_dir) {
            if (info->mount_root || info->device != self->device) {
                return fail(OsError{EXDEV}); // mounted since the copy: not ours to empty
            }
            auto child = folder.open_child(name);
            if (!child) {
                return fail(child.error());
            }
            if (auto emptied = remove_below(*child, below, mount_points); !emptied) {
                return emptied;
            }
        }
        if (auto gone = remove_entry(folder, name, is_dir); !gone) {
            return gone;
        }
    }
}

Result<void, OsError> remove_tree(const std::string& path) {
    const auto [parent, name] = split_last(path);
    auto up = TreeDir::open(parent);
    if (!up) {
        return fail(up.error());
    }
    auto folder = up->open_child(name);
    if (!folder) {
        return fail(folder.error());
    }
    if (auto emptied = remove_below(*folder, path, platform::mount_points_below(path)); !emptied) {
        return emptied;
    }
    return remove_entry(*up, name, true);
}

Result<void, OsError> remove_file(const std::string& path) {
    const auto [parent, name] = split_last(path);
    auto up = TreeDir::open(parent);
    if (!up) {
        return fail(up.error());
    }
    return remove_entry(*up, name, false);
}

// A move deletes its source only once the copy is on the target's device, not just cached.
Result<void, OsError> flush_target(const std::string& target) {
    auto up = TreeDir::open(split_last(target).first);
    if (!up) {
        return fail(up.error());
    }
    return up->flush_file_system();
}

// Recreates the link `t.source` as `t.target`, with the same target text.
Result<void, OsError> copy_one_link(const CheckedTransfer& t, Overwrite overwrite) {
    const auto [from_dir, from_name] = split_last(t.source);
    const auto [to_dir, to_name] = split_last(t.target);
    auto from = TreeDir::open(from_dir);
    if (!from) {
        return fail(from.error());
    }
    auto to = TreeDir::open(to_dir);
    if (!to) {
        return fail(to.error());
    }
    return from->copy_link(from_name, *to, to_name, overwrite);
}

// The file copy of a transfer; a FIFO, socket or device given as the source is refused unread.
Result<void, FsError> copy_one_file(const CheckedTransfer& t, Overwrite overwrite) {
    if (t.source_is_link) {
        if (auto made = copy_one_link(t, overwrite); !made) {
            return fail(classify(made.error()));
        }
        return {};
    }
    auto copied = copy_file(t.source, t.target, overwrite);
    if (!copied) {
        if (copied.error().code == EOPNOTSUPP) {
            return fail(FsError::io("not a regular file"));
        }
        return fail(classify(copied.error()));
    }
    return {};
}

// A move's copy of a file is whole when it holds the bytes the source had before the copy; a
// short one (a source cut while read, a file system that ends its data early) is removed, and
// the source kept.
Result<void, FsError> proven_whole(const CheckedTransfer& t) {
    if (t.source_is_link) {
        return {};
    }
    auto placed = platform::file_info(t.target, platform::Links::NoFollow);
    if (!placed) {
        return fail(classify(placed.error()));
    }
    if (placed->size >= t.source_size) {
        return {};
    }
    (void)remove_file(t.target);
    return fail(FsError::io("the copy of " + t.source + " holds " + std::to_string(placed->size) +
                            " bytes of " + std::to_string(t.source_size) + "; the source is kept"));
}

void log_transfer(std::string_view message, const CheckedTransfer& t) {
    log::info(log_target, message,
              {log::text("src", t.source), log::text("dest", t.target_display)});
}

} // namespace

// ---- The copy engine -----------------------------------------------------------------------

Result<void, OsError> copy_file(const std::string& from, const std::string& to,
                                Overwrite overwrite) {
    return platform::copy_file(from, to, overwrite, platform::Times::Keep);
}

namespace {

// A folder copy, and whether it stopped at the folder it made itself.
struct FolderCopy {
    Result<std::uint64_t, OsError> left;
    bool into_itself = false;
};

FolderCopy copy_folder(const std::string& from, const std::string& to, Overwrite overwrite) {
    auto source = TreeDir::open(from);
    if (!source) {
        return {fail(source.error())};
    }
    auto target = TreeDir::make(to, overwrite);
    if (!target) {
        return {fail(target.error())};
    }
    auto made = target->self_info();
    if (!made) {
        return {fail(made.error())};
    }
    // The mount points below the source, from the table: the walk never asks them.
    platform::MountPointsBelow mount_points(from);
    FileCopies copies(overwrite);
    TreeCopy run{overwrite, copies, *made, mount_points};
    auto root = std::make_shared<OpenFolder>(std::move(*source), std::move(*target));
    (void)copy_tree(root, from, strip_prefix_magic(from), run);
    if (auto error = copies.finish()) {
        return {fail(*error), run.met_own_copy};
    }
    return {run.left_behind};
}

// The folder copy of a checked transfer, its error as the page sees it.
Result<std::uint64_t, FsError> copy_checked_folder(const CheckedTransfer& t, Overwrite overwrite) {
    auto copied = copy_folder(t.source, t.target, overwrite);
    if (copied.into_itself) {
        return fail(FsError(FsError::Kind::IntoSelf));
    }
    if (!copied.left) {
        return fail(classify(copied.left.error()));
    }
    return *copied.left;
}

} // namespace

Result<std::uint64_t, OsError> copy_dir_recursive(const std::string& from, const std::string& to,
                                                  Overwrite overwrite) {
    return copy_folder(from, to, overwrite).left;
}

// ---- Transfers -----------------------------------------------------------------------------

Result<CheckedTransfer, FsError> transfer_check(std::string_view src, std::string_view dest_dir,
                                                Overwrite overwrite) {
    if (unicode::trim(src).empty() || unicode::trim(dest_dir).empty()) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    // The checks are one run of looks: one read of the mount table serves them all.
    const platform::OneTable table;
    // The entry itself: a link is transferred as a link, under its own name, never its target.
    auto source = canonicalize_entry(src);
    if (!source) {
        return fail(source.error());
    }
    auto dest = normalize_dir(dest_dir);
    if (!dest) {
        return fail(dest.error());
    }
    const std::string name = split_last(*source).second;
    if (name.empty()) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    if (!platform::reach(*source)) {
        return fail(FsError(FsError::Kind::Timeout));
    }
    auto info = platform::file_info(*source, platform::Links::NoFollow);
    if (!info) {
        return fail(classify(info.error()));
    }
    CheckedTransfer out;
    out.source = std::move(*source);
    out.target = join_display(dest->canonical, name);
    out.target_display = join_display(dest->display, name_text(name));
    out.source_is_dir = info->type == FileType::Directory;
    out.source_is_link = info->type == FileType::Symlink;
    out.source_size = info->size;
    if (out.source_is_dir && into_self(out.source, *info, dest->canonical, name)) {
        return fail(FsError(FsError::Kind::IntoSelf));
    }
    if (!platform::reach(out.target)) {
        return fail(FsError(FsError::Kind::Timeout));
    }
    if (overwrite == Overwrite::Refuse &&
        platform::file_info(out.target, platform::Links::NoFollow)) {
        return fail(FsError(FsError::Kind::DestExists));
    }
    return out;
}

namespace {

Result<FsTransferResult, FsError> copy_checked(const CheckedTransfer& t, Overwrite overwrite) {
    if (t.source_is_dir) {
        auto left = copy_checked_folder(t, overwrite);
        if (!left) {
            return fail(left.error());
        }
        if (*left > 0) {
            log::info(log_target, "copy 含 reparse/junction 项(未跟随)",
                      {log::display("skipped", *left)});
        }
    } else if (auto copied = copy_one_file(t, overwrite); !copied) {
        return fail(copied.error());
    }
    log_transfer("fs copy", t);
    return FsTransferResult{t.target_display};
}

Result<FsTransferResult, FsError> move_checked(const CheckedTransfer& t, Overwrite overwrite) {
    auto renamed = platform::rename_path(t.source, t.target, overwrite);
    if (!renamed) {
        // Only another file system calls for a copy: a refused or failed rename would fail the
        // same way on the source's removal, after a needless whole copy.
        if (renamed.error().code != EXDEV) {
            return fail(classify(renamed.error()));
        }
        if (t.source_is_dir) {
            auto left = copy_checked_folder(t, overwrite);
            if (!left) {
                return fail(left.error());
            }
            if (*left > 0) {
                log::info(log_target, "move 含 reparse/junction 项(未跟随)",
                          {log::display("skipped", *left)});
                return FsTransferResult{t.target_display};
            }
        } else if (auto copied = copy_one_file(t, overwrite); !copied) {
            return fail(copied.error());
        } else if (auto whole = proven_whole(t); !whole) {
            return fail(whole.error());
        }
        if (auto flushed = flush_target(t.target); !flushed) {
            return fail(classify(flushed.error()));
        }
        // A move whose caller stopped waiting (a mount stopped answering midway) keeps its
        // source: the copy may have ended only after the answer was sent. Each removal is a
        // step the answer waits for, so none follows it.
        if (!platform::going_on() || !platform::reach(t.source)) {
            return fail(FsError(FsError::Kind::Timeout));
        }
        auto removed = t.source_is_dir ? remove_tree(t.source) : remove_file(t.source);
        if (!removed) {
            return fail(classify(removed.error()));
        }
    }
    log_transfer("fs move", t);
    return FsTransferResult{t.target_display};
}

} // namespace

Result<FsTransferResult, FsError> copy_path(std::string_view src, std::string_view dest_dir,
                                            Overwrite overwrite) {
    auto checked = transfer_check(src, dest_dir, overwrite);
    if (!checked) {
        return fail(checked.error());
    }
    return copy_checked(*checked, overwrite);
}

Result<FsTransferResult, FsError> move_path(std::string_view src, std::string_view dest_dir,
                                            Overwrite overwrite) {
    auto checked = transfer_check(src, dest_dir, overwrite);
    if (!checked) {
        return fail(checked.error());
    }
    return move_checked(*checked, overwrite);
}

} // namespace corvane::fscore

namespace corvane::fs_transfer {

Result<fscore::FsTransferResult, CmdError> fs_transfer(const fscore::FsTransferArgs& args) {
    const auto action = args.action.known();
    if (!action) {
        log::warn("corvane::fs_transfer", "fs_transfer unknown action",
                  {log::text("action", args.action.text)});
        return fail(CmdError{"invalidPath", "unknown action: " + args.action.text});
    }
    const auto overwrite =
        args.overwrite ? platform::Overwrite::Allow : platform::Overwrite::Refuse;
    if (args.src.size() >= platform::path_limit || args.dest_dir.size() >= platform::path_limit) {
        return fail(to_cmd_error(FsError(FsError::Kind::NameTooLong)));
    }
    const bool copy = *action == fscore::TransferAction::Copy;
    const auto transfer = [copy, overwrite](const fscore::CheckedTransfer& t) {
        return copy ? fscore::copy_checked(t, overwrite) : fscore::move_checked(t, overwrite);
    };
    // The checks and the copy or move run for as long as they take while they make steps:
    // work that made none for the limit (a mount that stopped answering, before or midway)
    // ends with "timeout" naming the mount it waits on, and stops at its next step.
    auto done =
        platform::look_while_answering({args.src, args.dest_dir},
                                       [src = args.src, dest = args.dest_dir, overwrite,
                                        transfer]() -> Result<fscore::FsTransferResult, FsError> {
                                           auto checked =
                                               fscore::transfer_check(src, dest, overwrite);
                                           if (!checked) {
                                               return fail(checked.error());
                                           }
                                           return transfer(*checked);
                                       });
    if (!done) {
        return fail(to_cmd_error(done.error()));
    }
    return std::move(*done);
}

} // namespace corvane::fs_transfer
