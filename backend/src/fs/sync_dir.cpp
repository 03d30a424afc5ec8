#include "fs/sync_dir.hpp"

#include "core/json/word.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "fs/fs_transfer.hpp"
#include "fs/fscore.hpp"
#include "platform/copy.hpp"
#include "platform/files.hpp"
#include "platform/fs_error.hpp"
#include "platform/mount_calls.hpp"
#include "platform/trash.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>

namespace corvane::sync_dir {

namespace {

constexpr std::string_view log_target = "corvane::sync_dir";

using platform::FileInfo;
using platform::FileType;
using platform::Links;
using platform::Overwrite;
using platform::TreeDir;

SyncError from_fs(const FsError& e) {
    return SyncError{std::string(e.code()), e.message()};
}

SyncError from_os(OsError e) {
    return from_fs(fscore::classify(e));
}

std::string join_rel(std::string_view base, std::string_view name) {
    std::string out;
    out.reserve(base.size() + 1 + name.size());
    if (!base.empty()) {
        out.append(base).push_back('/');
    }
    out.append(name);
    return out;
}

// Does `path` lie at or below `folder`, component by component?
bool at_or_below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) {
        return false;
    }
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// ---- Scanning ------------------------------------------------------------------------------

// What a scan does at an entry it has just counted.
enum class Verdict {
    Go,
    Stop,    // truncated here: the budget or the deadline
    Abandon, // the scan's answer is no longer wanted as it stands
};

// Decides, at each entry a scan counts, whether the scan goes on.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    virtual ~Gate() = default;
    // `n` numbers the entries of one tree from 1.
    [[nodiscard]] virtual Verdict admit(std::uint64_t n) = 0;
};

// The plain rule: stop at the entry that exceeds the budget or, after that check, at the first
// entry read past the deadline. Without a clock only the budget counts.
class Limits final : public Gate {
public:
    Limits(std::uint64_t budget, std::chrono::steady_clock::time_point deadline, const Clock* now,
           std::atomic<std::uint64_t>* counted = nullptr)
        : m_budget(budget), m_deadline(deadline), m_now(now), m_counted(counted) {}

    Verdict admit(std::uint64_t n) override {
        // Now and then: a count the other thread reads late only makes it abandon later.
        if (m_counted != nullptr && n % 256 == 0) {
            m_counted->store(n, std::memory_order_relaxed);
        }
        if (n > m_budget || (m_now != nullptr && (*m_now)() > m_deadline)) {
            return Verdict::Stop;
        }
        return Verdict::Go;
    }

private:
    std::uint64_t m_budget;
    std::chrono::steady_clock::time_point m_deadline;
    const Clock* m_now;
    std::atomic<std::uint64_t>* m_counted;
};

// A folder waiting to be read. Its parent stays open until every child pushed from it has
// been popped, so the open folders are those on the path being walked, never all of them.
struct Pending {
    std::shared_ptr<const TreeDir> parent; // none for the root
    std::string name;                      // as the file system spells it
    std::string rel;                       // the relative path in the file system's bytes
    std::uint64_t device = 0;
};

enum class Walk { Go, Stop };

class Scan {
public:
    Scan(const std::string& root, Gate& gate) : m_root(root), m_gate(gate) {}

    Result<ScanResult, SyncError> run() {
        m_mount_points = platform::mount_points_below(m_root);
        // The walk now waits on the root's mount: one that stops answering midway is named.
        if (!platform::reach(m_root)) {
            return fail(from_os(OsError{ETIMEDOUT}));
        }
        auto root = TreeDir::open_without_links(m_root);
        if (!root) {
            return fail(from_os(root.error()));
        }
        auto self = root->self_info();
        if (!self) {
            return fail(from_os(self.error()));
        }
        const Pending top{nullptr, {}, {}, self->device};
        auto walked = read_folder(std::make_shared<TreeDir>(std::move(*root)), top);
        if (!walked) {
            return fail(from_os(walked.error()));
        }
        if (*walked == Walk::Stop) {
            return std::move(m_out);
        }
        while (!m_stack.empty()) {
            const Pending at = std::move(m_stack.back());
            m_stack.pop_back();
            auto dir = at.parent->open_child(at.name);
            if (!dir) {
                m_out.unseen.insert(at.rel);
                continue;
            }
            auto read = read_folder(std::make_shared<TreeDir>(std::move(*dir)), at);
            if (!read) {
                // What was read before the failure stays; nothing below it is deleted.
                m_out.unseen.insert(at.rel);
                continue;
            }
            if (*read == Walk::Stop) {
                break;
            }
        }
        return std::move(m_out);
    }

private:
    Result<Walk, OsError> read_folder(const std::shared_ptr<TreeDir>& dir, const Pending& at) {
        std::vector<std::string> links;
        auto walked = read_entries(dir, at, links);
        settle_links(links);
        return walked;
    }

    // The entries of one folder; links, whose targets may lie on another file system, are
    // left in `links` for settle_links().
    Result<Walk, OsError> read_entries(const std::shared_ptr<TreeDir>& dir, const Pending& at,
                                       std::vector<std::string>& links) {
        for (;;) {
            auto next = dir->next();
            if (!next) {
                return fail(next.error());
            }
            if (!*next) {
                return Walk::Go;
            }
            const std::string& name = **next;
            // Keyed by its own bytes: two names shown alike stay two files.
            std::string rel = join_rel(at.rel, name);
            // Known from the mount table, never asked: its server may not answer.
            const bool mount_point = is_mount_point(rel);
            auto info = mount_point ? Result<FileInfo, OsError>(FileInfo{}) : dir->info(name);
            if (!info) {
                m_out.unseen.insert(std::move(rel));
                continue;
            }
            switch (m_gate.admit(++m_out.scanned)) {
            case Verdict::Go:
                break;
            case Verdict::Stop:
                m_out.truncated = true;
                return Walk::Stop;
            case Verdict::Abandon:
                return Walk::Stop;
            }
            if (mount_point) {
                m_out.unseen.insert(std::move(rel));
                continue;
            }
            switch (info->type) {
            case FileType::Directory:
                if (info->mount_root || info->device != at.device) {
                    m_out.unseen.insert(std::move(rel));
                } else {
                    m_stack.push_back(Pending{dir, name, std::move(rel), info->device});
                }
                break;
            case FileType::Regular:
                record(std::move(rel), *info);
                break;
            case FileType::Symlink:
                links.push_back(std::move(rel));
                break;
            default:
                m_out.unseen.insert(std::move(rel));
                break;
            }
        }
    }

    [[nodiscard]] bool is_mount_point(std::string_view rel) const {
        return !m_mount_points.empty() &&
               std::binary_search(m_mount_points.begin(), m_mount_points.end(),
                                  fscore::join_display(m_root, rel));
    }

    // A link to a file stands for its target, whose data a copy carries; its status is asked
    // on helper threads for a short while each, and a target that did not answer is unseen.
    void settle_links(std::vector<std::string>& links) {
        if (links.empty()) {
            return;
        }
        std::vector<std::string> paths;
        paths.reserve(links.size());
        for (const auto& rel : links) {
            paths.push_back(fscore::join_display(m_root, rel));
        }
        const auto targets = platform::statuses(paths, fscore::entry_wait, m_status_until);
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (targets[i] && targets[i]->type == FileType::Regular) {
                record(std::move(links[i]), *targets[i]);
            } else {
                m_out.unseen.insert(std::move(links[i]));
            }
        }
    }

    void record(std::string rel, const FileInfo& info) {
        m_out.files.insert_or_assign(std::move(rel), FileMeta{info.size, info.mtime_ms});
    }

    const std::string& m_root;
    Gate& m_gate;
    ScanResult m_out;
    std::vector<Pending> m_stack;
    std::vector<std::string> m_mount_points; // below the root, sorted
    std::chrono::steady_clock::time_point m_status_until =
        std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_secs);
};

// The tree below `root` scanned until the entry numbered `stop`, which is counted and ends it,
// truncated; no clock is read.
Result<ScanResult, SyncError> scan_until(const std::string& root, std::uint64_t stop) {
    Limits limits(stop - 1, {}, nullptr);
    return Scan(root, limits).run();
}

// The right tree read ahead on a helper thread while the left one is read on the caller's.
// Its budget is what the left leaves over, unknown until the left has ended: until then the
// helper reads without the clock, abandoning once it holds more entries than the left could
// leave over (the two count into one budget); once the left hands over, it goes on as a plain
// scan with the budget and the clock. A read that went past the budget is read again, so the
// budget stops it where a scan after the left one would stop.
struct Handover {
    enum class Phase { Reading, LeftDone, Cancelled };
    std::atomic<Phase> phase{Phase::Reading};
    std::atomic<std::uint64_t> left_counted{0};
    // Written before `phase` becomes LeftDone.
    std::uint64_t right_budget = 0;
};

class ReadAhead final : public Gate {
public:
    ReadAhead(Handover& handover, std::uint64_t budget,
              std::chrono::steady_clock::time_point deadline, const Clock& now)
        : m_handover(handover), m_budget(budget), m_deadline(deadline), m_now(now) {}

    Verdict admit(std::uint64_t n) override {
        if (m_own) {
            return m_own->admit(n);
        }
        switch (m_handover.phase.load(std::memory_order_acquire)) {
        case Handover::Phase::Cancelled:
            return Verdict::Abandon;
        case Handover::Phase::Reading: {
            const std::uint64_t left =
                std::min(m_handover.left_counted.load(std::memory_order_relaxed), m_budget);
            // The right budget will be at most this; one entry more settles it.
            const std::uint64_t most = std::max<std::uint64_t>(m_budget - left, 1);
            return n > most + 1 ? Verdict::Abandon : Verdict::Go;
        }
        case Handover::Phase::LeftDone:
            break;
        }
        m_own.emplace(m_handover.right_budget, m_deadline, &m_now);
        return m_own->admit(n);
    }

private:
    Handover& m_handover;
    std::uint64_t m_budget;
    std::chrono::steady_clock::time_point m_deadline;
    const Clock& m_now;
    std::optional<Limits> m_own;
};

// What the helper job hands back.
struct RightRead {
    std::optional<Result<ScanResult, SyncError>> result;
    std::exception_ptr error;
};

// Did a scan stop where the budget `budget` stops a scan, or before it?
bool within_budget(const ScanResult& scan, std::uint64_t budget) {
    return scan.scanned <= budget || (scan.truncated && scan.scanned == budget + 1);
}

// ---- Comparing -----------------------------------------------------------------------------

// Is `rel` itself, or one of the folders it lies in, among the paths a scan could not see?
bool unseen_at(const ScanResult& scan, std::string_view rel) {
    if (scan.unseen.empty()) {
        return false;
    }
    for (;;) {
        if (scan.unseen.contains(rel)) {
            return true;
        }
        const auto cut = rel.rfind('/');
        if (cut == std::string_view::npos) {
            return false;
        }
        rel = rel.substr(0, cut);
    }
}

class Comparer {
public:
    Comparer(SyncDirection direction, Extras extras) : m_direction(direction), m_extras(extras) {}

    void both(const std::string& rel, const FileMeta& l, const FileMeta& r) {
        if (l == r) {
            ++m_out.skip;
            return;
        }
        if (l.mtime_ms > r.mtime_ms) {
            copy_or_skip(m_direction != SyncDirection::Rtl, SyncAction::CopyLtr, rel,
                         m_out.copy_ltr);
        } else if (l.mtime_ms < r.mtime_ms) {
            copy_or_skip(m_direction != SyncDirection::Ltr, SyncAction::CopyRtl, rel,
                         m_out.copy_rtl);
        } else if (m_direction == SyncDirection::Ltr) {
            // Equal times, different sizes: a one-way plan trusts its source.
            add(SyncAction::CopyLtr, rel, SyncReason::Newer, m_out.copy_ltr);
        } else if (m_direction == SyncDirection::Rtl) {
            add(SyncAction::CopyRtl, rel, SyncReason::Newer, m_out.copy_rtl);
        } else {
            ++m_out.conflict;
        }
    }

    // A file only one side has; `other` is the scan of the side that lacks it.
    void only(const std::string& rel, bool on_left, const ScanResult& other) {
        const bool copies =
            m_direction == SyncDirection::Both || (m_direction == SyncDirection::Ltr) == on_left;
        if (copies) {
            if (on_left) {
                add(SyncAction::CopyLtr, rel, SyncReason::Missing, m_out.copy_ltr);
            } else {
                add(SyncAction::CopyRtl, rel, SyncReason::Missing, m_out.copy_rtl);
            }
            return;
        }
        // The other side is the source: it lacks the file unless its scan missed it.
        if (m_extras == Extras::Delete && !unseen_at(other, rel)) {
            if (on_left) {
                add(SyncAction::DeleteL, rel, SyncReason::Extra, m_out.delete_l);
            } else {
                add(SyncAction::DeleteR, rel, SyncReason::Extra, m_out.delete_r);
            }
            return;
        }
        ++m_out.skip;
    }

    Comparison take() { return std::move(m_out); }

private:
    void copy_or_skip(bool copies, SyncAction action, const std::string& rel,
                      std::uint32_t& counter) {
        if (copies) {
            add(action, rel, SyncReason::Newer, counter);
        } else {
            ++m_out.skip;
        }
    }

    // `rel` is the file's own bytes; the operation shows them as text and keeps them where
    // the text differs.
    void add(SyncAction action, const std::string& rel, SyncReason reason, std::uint32_t& counter) {
        std::string shown = unicode::decode_lossy(rel);
        std::string raw = shown == rel ? std::string() : rel;
        m_out.ops.push_back(SyncOp{action, std::move(shown), reason, std::move(raw)});
        ++counter;
    }

    SyncDirection m_direction;
    Extras m_extras;
    Comparison m_out;
};

// ---- Applying ------------------------------------------------------------------------------

// The components of a relative path, or none when one of them could leave the tree.
std::optional<std::vector<std::string>> components(std::string_view rel) {
    std::vector<std::string> parts;
    for (;;) {
        const auto cut = rel.find('/');
        const std::string_view part = rel.substr(0, cut);
        if (part.empty() || part == "." || part == "..") {
            return std::nullopt;
        }
        parts.emplace_back(part);
        if (cut == std::string_view::npos) {
            return parts;
        }
        rel = rel.substr(cut + 1);
    }
}

// A relative path as the file system spells it, and its names. The apply works from the
// scan's own bytes, never from the text the plan shows, so a name is never matched again.
struct RealRel {
    std::string path;
    std::vector<std::string> parts;
};

Result<RealRel, FsError> real_rel(std::string_view rel) {
    auto parts = components(rel);
    if (!parts) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    return RealRel{std::string(rel), std::move(*parts)};
}

// Opens (with Overwrite::Allow, creating) every folder of `parts` but the last below `root`,
// never through a link: a link on the way fails with ENOTDIR.
Result<TreeDir, OsError> open_parents(const std::string& root,
                                      const std::vector<std::string>& parts, Overwrite create) {
    auto dir = TreeDir::open(root);
    for (std::size_t i = 0; dir && i + 1 < parts.size(); ++i) {
        dir = create == Overwrite::Allow ? dir->make_child(parts[i], Overwrite::Allow)
                                         : dir->open_child(parts[i]);
        if (!dir && dir.error().code == ELOOP) {
            return fail(OsError{ENOTDIR});
        }
    }
    return dir;
}

// The target takes the source's own bytes for every name.
Result<void, FsError> copy_one(const std::string& from_root, const std::string& to_root,
                               const std::string& rel) {
    auto real = real_rel(rel);
    if (!real) {
        return fail(std::move(real.error()));
    }
    const auto& parts = real->parts;
    auto to_dir = open_parents(to_root, parts, Overwrite::Allow);
    if (!to_dir) {
        return fail(fscore::classify(to_dir.error()));
    }
    // The copy replaces its target by a rename, which a read-only file would not stop.
    if (auto there = to_dir->info(parts.back())) {
        if (there->type == FileType::Directory) {
            return fail(fscore::classify(OsError{EISDIR}));
        }
        if (there->type == FileType::Regular && !there->owner_writable) {
            return fail(FsError(FsError::Kind::Permission));
        }
    }
    auto copied = fscore::copy_file(fscore::join_display(from_root, real->path),
                                    fscore::join_display(to_root, real->path), Overwrite::Allow);
    if (!copied) {
        if (copied.error().code == EOPNOTSUPP) {
            return fail(FsError::io("not a regular file"));
        }
        return fail(fscore::classify(copied.error()));
    }
    return {};
}

Result<void, FsError> trash_one(const std::string& root, const std::string& rel) {
    auto real = real_rel(rel);
    if (!real) {
        return fail(std::move(real.error()));
    }
    if (auto moved = platform::move_to_trash(fscore::join_display(root, real->path)); !moved) {
        return fail(FsError::io(moved.error()));
    }
    return {};
}

// Removes the folder `rel` below `base` if it is empty; false when it could not be removed.
bool remove_if_empty(const std::string& base, std::string_view rel) {
    auto real = real_rel(rel);
    if (!real) {
        return false;
    }
    auto dir = open_parents(base, real->parts, Overwrite::Refuse);
    return dir && dir->remove(real->parts.back(), true);
}

// The mount points below both roots, from the mount table, taken once for an apply: an
// operation on a path at or below one (mounted since the scan) is refused without asking it.
struct ApplyMounts {
    std::vector<std::string> points;

    [[nodiscard]] const std::string* holding(const std::string& root, std::string_view rel) const {
        if (points.empty()) {
            return nullptr;
        }
        const std::string path = fscore::join_display(root, rel);
        auto it = std::find_if(points.begin(), points.end(),
                               [&](const std::string& p) { return at_or_below(path, p); });
        return it == points.end() ? nullptr : &*it;
    }
};

Result<void, FsError> run_op(const SyncOp& op, const std::string& left, const std::string& right,
                             const ApplyMounts& mounts) {
    const std::string& rel = op.path();
    for (const std::string* root : {&left, &right}) {
        if (const std::string* point = mounts.holding(*root, rel)) {
            return fail(FsError::io(*point + " is another file system, mounted since the scan"));
        }
    }
    switch (op.action) {
    case SyncAction::CopyLtr:
        return copy_one(left, right, rel);
    case SyncAction::CopyRtl:
        return copy_one(right, left, rel);
    case SyncAction::DeleteL:
        return trash_one(left, rel);
    case SyncAction::DeleteR:
        return trash_one(right, rel);
    }
    log::warn(log_target, "unknown sync action (plan corrupt?)", {log::text("rel", op.rel)});
    return fail(FsError(FsError::Kind::InvalidPath));
}

} // namespace

std::chrono::steady_clock::time_point steady_now() {
    return std::chrono::steady_clock::now();
}

Result<ScanResult, SyncError> scan_tree(const std::string& root, std::uint64_t budget,
                                        std::chrono::steady_clock::time_point deadline,
                                        const Clock& now) {
    Limits limits(budget, deadline, &now);
    return Scan(root, limits).run();
}

Result<TreeScans, SyncError> scan_trees(const std::string& left, const std::string& right,
                                        std::uint64_t budget,
                                        std::chrono::steady_clock::time_point deadline,
                                        const Clock& now, runtime::Runtime& runtime) {
    Handover handover;
    RightRead read;
    runtime::HelperJobs helpers(runtime, 1);
    const bool ahead = helpers.add([&] {
        try {
            ReadAhead gate(handover, budget, deadline, now);
            read.result = Scan(right, gate).run();
        } catch (...) {
            read.error = std::current_exception();
        }
    });

    Limits left_limits(budget, deadline, &now, &handover.left_counted);
    auto left_scan = Scan(left, left_limits).run();
    if (!left_scan || left_scan->truncated) {
        handover.phase.store(Handover::Phase::Cancelled, std::memory_order_release);
        helpers.take_back();
        helpers.finish();
        if (!left_scan) {
            return fail(std::move(left_scan.error()));
        }
        return TreeScans{std::move(*left_scan), {}};
    }
    const std::uint64_t rest = std::max<std::uint64_t>(budget - left_scan->scanned, 1);
    if (!ahead) {
        auto right_scan = scan_tree(right, rest, deadline, now);
        if (!right_scan) {
            return fail(std::move(right_scan.error()));
        }
        return TreeScans{std::move(*left_scan), std::move(*right_scan)};
    }
    handover.right_budget = rest;
    // From here the clock is the helper's until it has ended.
    handover.phase.store(Handover::Phase::LeftDone, std::memory_order_release);
    helpers.finish();
    if (read.error) {
        std::rethrow_exception(read.error);
    }
    auto right_scan = std::move(*read.result);
    if (right_scan && !within_budget(*right_scan, rest)) {
        right_scan = scan_until(right, rest + 1);
    }
    if (!right_scan) {
        return fail(std::move(right_scan.error()));
    }
    return TreeScans{std::move(*left_scan), std::move(*right_scan)};
}

Comparison compare(const ScanResult& left, const ScanResult& right, SyncDirection direction,
                   Extras extras) {
    Comparer c(direction, extras);
    auto l = left.files.begin();
    auto r = right.files.begin();
    while (l != left.files.end() || r != right.files.end()) {
        if (r == right.files.end() || (l != left.files.end() && l->first < r->first)) {
            c.only(l->first, true, right);
            ++l;
        } else if (l == left.files.end() || r->first < l->first) {
            c.only(r->first, false, left);
            ++r;
        } else {
            c.both(l->first, l->second, r->second);
            ++l;
            ++r;
        }
    }
    return c.take();
}

Result<SyncPlan, SyncError> plan_sync_with_limit(std::string_view left, std::string_view right,
                                                 SyncDirection direction, Extras extras,
                                                 std::uint64_t budget, std::uint32_t limit_secs,
                                                 const Clock& now) {
    const std::string_view left_text = unicode::trim(left);
    const std::string_view right_text = unicode::trim(right);
    if (left_text.empty() || right_text.empty()) {
        return fail(SyncError{"invalidPath", "empty sync path"});
    }
    auto left_dir = fscore::canonicalize(left);
    if (!left_dir) {
        return fail(from_fs(left_dir.error()));
    }
    auto right_dir = fscore::canonicalize(right);
    if (!right_dir) {
        return fail(from_fs(right_dir.error()));
    }
    const auto is_dir = [](const std::string& path) {
        auto info = platform::file_info(path, Links::Follow);
        return info && info->type == FileType::Directory;
    };
    if (!is_dir(*left_dir)) {
        return fail(SyncError{"notADir", "not a directory: " + std::string(left_text)});
    }
    if (!is_dir(*right_dir)) {
        return fail(SyncError{"notADir", "not a directory: " + std::string(right_text)});
    }
    if (*left_dir == *right_dir) {
        return fail(SyncError{"sameDir", "left and right are the same directory"});
    }
    if (at_or_below(*left_dir, *right_dir) || at_or_below(*right_dir, *left_dir)) {
        return fail(SyncError{"overlap", "directories overlap (one contains the other)"});
    }

    const auto deadline = now() + std::chrono::seconds(limit_secs);
    auto scans = scan_trees(*left_dir, *right_dir, budget, deadline, now, runtime::global());
    if (!scans) {
        return fail(std::move(scans.error()));
    }
    const ScanResult& left_scan = scans->left;
    const ScanResult& right_scan = scans->right;

    Comparison c = compare(left_scan, right_scan, direction, extras);
    // Shown to the page, so names that are no UTF-8 take U+FFFD like every other path.
    return SyncPlan{unicode::decode_lossy(fscore::strip_prefix_magic(*left_dir)),
                    unicode::decode_lossy(fscore::strip_prefix_magic(*right_dir)),
                    direction,
                    std::move(c.ops),
                    c.copy_ltr,
                    c.copy_rtl,
                    c.delete_l,
                    c.delete_r,
                    c.skip,
                    c.conflict,
                    left_scan.truncated || right_scan.truncated,
                    left_scan.scanned + right_scan.scanned};
}

Result<SyncPlan, SyncError> plan_sync(std::string_view left, std::string_view right,
                                      SyncDirection direction, Extras extras) {
    return plan_sync_with_limit(left, right, direction, extras, entry_budget, time_limit_secs);
}

Result<SyncReport, SyncError> apply_sync(const SyncPlan& plan) {
    if (plan.truncated) {
        return fail(SyncError{
            "truncated", "plan is incomplete (scan limit hit) \u2014 rescan with narrower scope"});
    }
    auto left = fscore::canonicalize(plan.left);
    if (!left) {
        return fail(from_fs(left.error()));
    }
    auto right = fscore::canonicalize(plan.right);
    if (!right) {
        return fail(from_fs(right.error()));
    }

    ApplyMounts mounts{platform::mount_points_below(*left)};
    for (auto& point : platform::mount_points_below(*right)) {
        mounts.points.push_back(std::move(point));
    }
    SyncReport report;
    for (const SyncOp& op : plan.ops) {
        // An apply whose caller stopped waiting (a mount stopped answering) does no more.
        if (!platform::going_on()) {
            return fail(from_fs(FsError(FsError::Kind::Timeout)));
        }
        auto done = run_op(op, *left, *right, mounts);
        if (done) {
            ++report.done;
            continue;
        }
        const std::string code(done.error().code());
        log::warn(log_target, "sync op failed",
                  {log::text("code", code), log::text("rel", op.rel),
                   log::text("action", json::word_for(op.action))});
        ++report.failed;
        report.errors.push_back(SyncOpError{op.rel, code, done.error().message()});
    }

    if (plan.delete_l != 0 || plan.delete_r != 0) {
        const std::string& base = plan.direction == SyncDirection::Rtl ? *left : *right;
        for (const SyncOp& op : plan.ops) {
            if (op.action != SyncAction::DeleteL && op.action != SyncAction::DeleteR) {
                continue;
            }
            std::string_view folder = op.path();
            for (auto cut = folder.rfind('/'); cut != std::string_view::npos;
                 cut = folder.rfind('/')) {
                folder = folder.substr(0, cut);
                if (mounts.holding(base, folder) != nullptr || !platform::going_on() ||
                    !remove_if_empty(base, folder)) {
                    break;
                }
            }
        }
    }

    log::info(log_target, "sync apply finished",
              {log::text("left", plan.left), log::text("right", plan.right),
               log::display("done", report.done), log::display("failed", report.failed)});
    return report;
}

} // namespace corvane::sync_dir
