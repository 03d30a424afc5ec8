#pragma once

// Calls on local paths that a file system which stops answering (a network or FUSE mount whose
// server went away) cannot hold up. Which mount holds a path, and which entries of a folder are
// mount points, come from the mount table, never from asking the mount. Work on a path runs on
// a helper thread (`within`), keyed by the mount it waits on; a mount one of whose calls
// waited past its limit does not answer, and is remembered by its mount id until that call
// returns (the call itself is the probe that sees it answer again): meanwhile every call that
// needs it answers at once. However often it is asked, before and after, it holds no more
// than SlowCalls::threads_per_key threads. A mount that answers every call, however slowly, is
// never taken for one that does not.
//
// Inside such work, `reach(path)` comes before each system call on a path (the resolution of a
// path's links does it for each step, see real_path), so the mount blamed is the one the call
// waits on, a link followed into another mount included.
//
//   auto listed = platform::within(path, 5s, [path] { return list_folder(path); });
//   if (!listed && listed.error().kind() == FsError::Kind::Timeout) { /* not answering */ }

#include "core/result.hpp"
#include "platform/files.hpp"
#include "platform/fs_error.hpp"
#include "platform/slow_calls.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::platform {

namespace mounts {
struct MountRecord;
} // namespace mounts

/// The process-wide slow calls, keyed by `mount_key` (the drive list's size probes too).
[[nodiscard]] SlowCalls& slow_calls();

/// The key of the mount with table id `id`.
[[nodiscard]] std::string mount_key(std::uint64_t id);

/// A mount as the table knows it.
struct MountRef {
    std::uint64_t id = 0; ///< 0 when the table does not tell
    std::string point;    ///< its mount point
};

/// The mount that holds the absolute `path` by its text ("." and "//" tidied; links are not
/// resolved, so pass a canonical path where it matters).
[[nodiscard]] MountRef mount_holding(std::string_view path);

/// The entries of the folder at canonical `folder` that are mount points, by the table: each
/// name with its mount. A walk lists such an entry as a folder without asking it.
[[nodiscard]] std::vector<std::pair<std::string, MountRef>>
mount_points_in(std::string_view folder);

/// The mount points below the canonical `folder`, at any depth, by the table, sorted: a walk
/// of the tree takes them once and never asks them.
[[nodiscard]] std::vector<std::string> mount_points_below(std::string_view folder);

/// The mount points below a canonical folder, as `mount_points_below` gives them, taken again
/// from the table whenever it changed: a walk leaves a mount made while it runs behind, unasked,
/// as one made before it began.
class MountPointsBelow {
public:
    explicit MountPointsBelow(std::string folder);
    /// Whether a mount point is at `path`, by the table as this last read it; with `fresh`,
    /// the table is read again first where the kernel reports a change (a call, no wait).
    [[nodiscard]] bool at(const std::string& path, bool fresh);

private:
    std::string m_folder;
    std::shared_ptr<const void> m_table;
    std::vector<std::string> m_points;
};

/// While it lives, the looks at mounts on this thread (mount_holding, reach) read the mount
/// table once, as it was when it began (or `table`): one resolution of a path, or one run of
/// looks, polls the table once instead of once a step. An inner one changes nothing.
class OneTable {
public:
    OneTable();
    explicit OneTable(std::shared_ptr<const std::vector<mounts::MountRecord>> table);
    OneTable(const OneTable&) = delete;
    OneTable& operator=(const OneTable&) = delete;
    ~OneTable();

private:
    std::shared_ptr<const std::vector<mounts::MountRecord>> m_table;
};

/// Whether the mount table the looks on this thread read (see OneTable) holds a mount that may
/// stop answering (network, FUSE, automount). Without one no walk of the kernel can wait for
/// ever, so a look may follow a path's links in one call, still within its bound.
[[nodiscard]] bool any_may_stop_answering();

/// Whether the mount that holds `path` (by its text) does not answer.
[[nodiscard]] bool stalled(std::string_view path);

/// Before a system call on `path` (canonical: its links resolved): notes, inside `within` work,
/// that the work now waits on the mount holding it. False when that mount does not answer, or
/// when the caller of the work stopped waiting: make no call on it then. Outside `within` it
/// only tells whether the mount answers.
[[nodiscard]] bool reach(std::string_view path);

/// Inside work run by `within` or `while_answering` (or a thread helping it): false once its
/// caller stopped waiting (it answered), so long work stops at its next block or file.
/// Outside such work: true.
[[nodiscard]] bool going_on();

/// Inside work run by `within` or `while_answering` (or a thread helping it), a step that must
/// never follow the work's answer (a move removing a piece of its source): see SlowCalls::Step.
using Step = SlowCalls::Step;

/// The status of each canonical path of `paths` (links followed), asked on helper threads
/// keyed by the mounts they wait on: each call gets `per_call` once begun, and all end by
/// `deadline`. None for a path that did not answer in time, that lies on a mount which does not
/// answer, or that cannot be read. The rest keep answering when one mount does not. A glance
/// (a listing's look) leaves a mount whose call outlived `per_call` busy, skipped by later
/// glances; with Need::answer such a mount does not answer.
[[nodiscard]] std::vector<std::optional<FileInfo>>
statuses(const std::vector<std::string>& paths, SlowCalls::Clock::duration per_call,
         SlowCalls::Clock::time_point deadline, SlowCalls::Need need = SlowCalls::Need::glance);

/// `statuses` begun now and answered later: the calls run on helper threads while the caller
/// goes on (a listing follows the links it has read while it reads the rest). Left without
/// `take`, it gives up on them as a group left without waiting does.
class StatusesAhead {
public:
    StatusesAhead(std::vector<std::string> paths, SlowCalls::Clock::duration per_call,
                  SlowCalls::Need need = SlowCalls::Need::glance);
    StatusesAhead(StatusesAhead&&) noexcept;
    StatusesAhead& operator=(StatusesAhead&&) noexcept;
    ~StatusesAhead();
    /// Whether the calls begun have all returned (take would not wait for them).
    [[nodiscard]] bool ready() const;
    /// What `statuses` answers, its calls ending by `deadline`.
    [[nodiscard]] std::vector<std::optional<FileInfo>> take(SlowCalls::Clock::time_point deadline);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// The error of work that met a mount which does not answer: timeout, naming its mount point.
[[nodiscard]] FsError stalled_error(std::string_view point);

namespace detail {
/// Calls `ask(i)` for each index of `paths` on helper threads, the paths of each mount (by
/// their text) one after another on a thread of their own, in rounds until `deadline`: a round
/// ends once every call answered or outlived `per_call`, and the next asks again those not
/// done (`ask` false), or not begun, on mounts that still answer. Each call reads the table the
/// rounds began with (OneTable).
void ask_by_mount(const std::vector<std::string>& paths, SlowCalls::Clock::duration per_call,
                  SlowCalls::Clock::time_point deadline, SlowCalls::Need need,
                  const std::function<bool(std::size_t)>& ask);
/// Runs `work` on a helper thread keyed by the mount holding `path`, waits up to `limit`, and
/// answers the mount point of a mount it found not answering (empty when none).
[[nodiscard]] std::string run_within(std::string_view path, SlowCalls::Clock::duration limit,
                                     std::function<void()> work);
/// The mount point of the mount whose key is `key` (mount_key), empty for any other key.
[[nodiscard]] std::string point_of_key(const std::string& key);
/// Runs `work` for as long as it makes steps, and answers the mount point of the mount it
/// waited on once it made none for `limit` (empty when the work ended).
[[nodiscard]] std::string run_while_answering(const std::vector<std::string>& paths,
                                              SlowCalls::Clock::duration limit,
                                              std::function<void()> work);
} // namespace detail

/// Runs `work()` on a helper thread and answers its result, or `stalled_error` when the mount
/// holding `path` does not answer (at once, without a thread), when the work met one that does
/// not (through `reach`), or when `limit` passed first: the work is then left to its thread
/// (`going_on` false inside it), and its late result dropped. Its mount is remembered as not
/// answering where the call it was waiting in waited past `limit` (SlowCalls::wait_until). `work`
/// must own everything it uses (capture by value): it may run on after this answers. Its result is
/// a Result whose error `as_error(FsError)` makes. A `path` no system call takes is nameTooLong at
/// once.
template <class F, class AsError>
auto within(std::string_view path, SlowCalls::Clock::duration limit, F work, AsError as_error) {
    using R = std::invoke_result_t<F&>;
    if (path.size() >= path_limit) {
        return R(fail(as_error(FsError(FsError::Kind::NameTooLong))));
    }
    auto slot = std::make_shared<std::optional<R>>();
    const std::string point = detail::run_within(
        path, limit, [slot, work = std::move(work)]() mutable { slot->emplace(work()); });
    if (!point.empty() || !slot->has_value()) {
        return R(fail(as_error(stalled_error(point))));
    }
    return std::move(**slot);
}

/// Runs `work()` for as long as it takes while it makes steps (a block read or written, an entry
/// made, renamed or removed, a file done; every `reach`), judged by its own progress and never
/// by a status of its mounts. Answers the work's result, or `stalled_error` naming the mount it
/// waited on once it made no step for `limit` (at once when a mount holding `paths` is known
/// not to answer, also one the work's `reach` was refused by): the work is then left to its
/// thread, `reach` and `going_on` inside it false from then on, and its late result dropped; a
/// `Step` it is making ends first. Inside path work (or any helper call) it runs in place, the
/// bound being that work's. For long work (a copy): it has no total limit.
template <class F>
auto while_answering(const std::vector<std::string>& paths, SlowCalls::Clock::duration limit,
                     F work) {
    using R = std::invoke_result_t<F&>;
    auto slot = std::make_shared<std::optional<R>>();
    const std::string point = detail::run_while_answering(
        paths, limit, [slot, work = std::move(work)]() mutable { slot->emplace(work()); });
    if (!point.empty() || !slot->has_value()) {
        return R(fail(stalled_error(point)));
    }
    return std::move(**slot);
}

/// within for work whose result is a Result<T, FsError>.
template <class F> auto within(std::string_view path, SlowCalls::Clock::duration limit, F work) {
    return within(path, limit, std::move(work), [](FsError e) { return e; });
}

} // namespace corvane::platform
