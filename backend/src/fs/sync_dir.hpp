#pragma once

// Folder comparison and synchronisation: two local trees are scanned within one entry budget
// and one deadline, compared file by file into a plan of copies and deletions, and the plan is
// carried out with copies through the copy engine and deletions to the trash. Keys are the
// files' relative paths with "/" exactly as the file system spells them, so names that differ
// only in letter case, or only in bytes that are no UTF-8, are two files. The plan shows such
// bytes as U+FFFD and each operation keeps its path's own bytes, which the apply acts on.
// Links and mount points are never entered, and no deletion is planned where the source side
// could not be seen.

#include "core/json/codec.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::runtime {
class Runtime;
} // namespace corvane::runtime

namespace corvane::sync_dir {

// ---- Records -------------------------------------------------------------------------------

/// Which way a synchronisation goes.
enum class SyncDirection { Ltr, Rtl, Both };

/// What happens to files that only the target side of a one-way plan has.
enum class Extras { Keep, Delete };

/// What a scan keeps of one file.
struct FileMeta {
    std::uint64_t size = 0;
    /// Last modification in whole milliseconds since 1970 UTC; 0 for earlier times.
    std::int64_t mtime_ms = 0;
    friend bool operator==(const FileMeta&, const FileMeta&) = default;
};

/// The files of one tree by relative path ("docs/a.txt", the file system's bytes), in byte order
/// of the paths.
using ScanMap = std::map<std::string, FileMeta>;

/// One scanned tree.
struct ScanResult {
    ScanMap files;
    /// Entries counted against the budget (files, folders, links and skipped folders alike).
    std::uint64_t scanned = 0;
    /// The scan stopped at the entry budget or the deadline.
    bool truncated = false;
    /// Relative paths whose contents the scan could not see: folders that could not be read
    /// (wholly), folders not entered (links, mount points), entries whose metadata could not
    /// be read and entries that are no file (dangling links, FIFOs, sockets, devices). Nothing
    /// at or below them is deleted on the other side.
    std::set<std::string, std::less<>> unseen;
};

/// What one planned operation does.
enum class SyncAction { CopyLtr, CopyRtl, DeleteL, DeleteR };
/// Why it is planned: the source is newer, the target lacks the file, or only the target has it.
enum class SyncReason { Newer, Missing, Extra };

/// One planned operation: its action, the relative path as text (U+FFFD for bytes that are no
/// UTF-8) and its reason.
struct SyncOp {
    SyncAction action = SyncAction::CopyLtr;
    std::string rel;
    SyncReason reason = SyncReason::Newer;
    /// The path's own bytes where `rel` shows them with U+FFFD, else empty (`rel` is the path
    /// itself). Never written to the page.
    std::string raw_rel;
    /// The relative path as the file system spells it, which the apply acts on.
    [[nodiscard]] const std::string& path() const { return raw_rel.empty() ? rel : raw_rel; }
    friend bool operator==(const SyncOp&, const SyncOp&) = default;
};

/// The operations of a comparison and its counters.
struct Comparison {
    std::vector<SyncOp> ops; ///< in byte order of the relative paths
    std::uint32_t copy_ltr = 0;
    std::uint32_t copy_rtl = 0;
    std::uint32_t delete_l = 0;
    std::uint32_t delete_r = 0;
    std::uint32_t skip = 0;     ///< equal, target newer, or an extra file kept
    std::uint32_t conflict = 0; ///< changed on both sides with equal times ("both" only)
};

/// A whole plan, as "sync_preview_cmd" answers it.
struct SyncPlan {
    std::string left;  ///< display form of the canonical left folder
    std::string right; ///< display form of the canonical right folder
    SyncDirection direction = SyncDirection::Ltr;
    std::vector<SyncOp> ops;
    std::uint32_t copy_ltr = 0;
    std::uint32_t copy_rtl = 0;
    std::uint32_t delete_l = 0;
    std::uint32_t delete_r = 0;
    std::uint32_t skip = 0;
    std::uint32_t conflict = 0;
    bool truncated = false;    ///< a scan stopped at the budget or the deadline
    std::uint64_t scanned = 0; ///< entries scanned on both sides together
};

/// One failed operation of an apply.
struct SyncOpError {
    std::string rel;
    std::string code;    ///< an FsError code
    std::string message; ///< the FsError message
    friend bool operator==(const SyncOpError&, const SyncOpError&) = default;
};

/// The outcome of an apply.
struct SyncReport {
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::vector<SyncOpError> errors; ///< one per failed operation, in plan order
};

/// The error of planning and applying: a fixed camelCase code and a message.
struct SyncError {
    std::string code;
    std::string message;
    /// "{code}: {message}".
    [[nodiscard]] std::string text() const { return code + ": " + message; }
    friend bool operator==(const SyncError&, const SyncError&) = default;
};

// ---- JSON forms (written compact, keys in this order) --------------------------------------

inline constexpr auto json_enum(json::tag<SyncDirection>) {
    return json::enumeration<SyncDirection>(
        "SyncDirection",
        {{"ltr", SyncDirection::Ltr}, {"rtl", SyncDirection::Rtl}, {"both", SyncDirection::Both}});
}

inline constexpr auto json_enum(json::tag<SyncAction>) {
    return json::enumeration<SyncAction>("SyncAction", {{"copyLtr", SyncAction::CopyLtr},
                                                        {"copyRtl", SyncAction::CopyRtl},
                                                        {"deleteL", SyncAction::DeleteL},
                                                        {"deleteR", SyncAction::DeleteR}});
}

inline constexpr auto json_enum(json::tag<SyncReason>) {
    return json::enumeration<SyncReason>("SyncReason", {{"newer", SyncReason::Newer},
                                                        {"missing", SyncReason::Missing},
                                                        {"extra", SyncReason::Extra}});
}

inline constexpr auto json_record(json::tag<SyncOp>) {
    return json::record<SyncOp>("SyncOp", json::required("action", &SyncOp::action),
                                json::required("rel", &SyncOp::rel),
                                json::required("reason", &SyncOp::reason));
}

inline constexpr auto json_record(json::tag<SyncPlan>) {
    using P = SyncPlan;
    using json::required;
    return json::record<P>("SyncPlan", required("left", &P::left), required("right", &P::right),
                           required("direction", &P::direction), required("ops", &P::ops),
                           required("copyLtr", &P::copy_ltr), required("copyRtl", &P::copy_rtl),
                           required("deleteL", &P::delete_l), required("deleteR", &P::delete_r),
                           required("skip", &P::skip), required("conflict", &P::conflict),
                           required("truncated", &P::truncated), required("scanned", &P::scanned));
}

inline constexpr auto json_record(json::tag<SyncOpError>) {
    return json::record<SyncOpError>("SyncOpError", json::required("rel", &SyncOpError::rel),
                                     json::required("code", &SyncOpError::code),
                                     json::required("message", &SyncOpError::message));
}

inline constexpr auto json_record(json::tag<SyncReport>) {
    return json::record<SyncReport>("SyncReport", json::required("done", &SyncReport::done),
                                    json::required("failed", &SyncReport::failed),
                                    json::required("errors", &SyncReport::errors));
}

// ---- Limits --------------------------------------------------------------------------------

constexpr std::uint64_t entry_budget = 100000;
constexpr std::uint32_t time_limit_secs = 30;

using Clock = std::function<std::chrono::steady_clock::time_point()>;

/// The real monotonic clock; tests pass their own.
[[nodiscard]] std::chrono::steady_clock::time_point steady_now();

// ---- Planning ------------------------------------------------------------------------------

/// Scans the tree below the folder `root` depth first. Every entry counts against `budget`;
/// the scan stops, truncated, at the entry that exceeds it or at the first entry read after
/// `deadline`. A root that cannot be read fails with its FsError; a subfolder that cannot be
/// read is left out and noted in `unseen`.
[[nodiscard]] Result<ScanResult, SyncError>
scan_tree(const std::string& root, std::uint64_t budget,
          std::chrono::steady_clock::time_point deadline, const Clock& now = steady_now);

/// The two scans of a plan.
struct TreeScans {
    ScanResult left;
    ScanResult right;
};

/// Scans the left tree with the whole `budget`, then, unless that scan was truncated, the right
/// tree with the budget left over (at least 1), both before `deadline`; a truncated left leaves
/// the right empty. The answer, errors included, is that of the two scans one after the other,
/// but for where the deadline falls in the right scan; the right tree is read meanwhile on one
/// helper job of `runtime`'s blocking pool, which has ended when this returns.
[[nodiscard]] Result<TreeScans, SyncError>
scan_trees(const std::string& left, const std::string& right, std::uint64_t budget,
           std::chrono::steady_clock::time_point deadline, const Clock& now,
           runtime::Runtime& runtime);

/// Compares two scans: one ordered walk over the union of their paths. Deletions are planned
/// only by the one-way directions with Extras::Delete, and never at or below a path the
/// source side's scan could not see.
[[nodiscard]] Comparison compare(const ScanResult& left, const ScanResult& right,
                                 SyncDirection direction, Extras extras);

/// Checks both folders (trimmed, canonical, folders, not the same, neither inside the other)
/// and plans within `budget` entries and `limit_secs` seconds for both scans together. Nothing
/// on disk changes.
[[nodiscard]] Result<SyncPlan, SyncError>
plan_sync_with_limit(std::string_view left, std::string_view right, SyncDirection direction,
                     Extras extras, std::uint64_t budget, std::uint32_t limit_secs,
                     const Clock& now = steady_now);

/// plan_sync_with_limit with 100000 entries and 30 s.
[[nodiscard]] Result<SyncPlan, SyncError> plan_sync(std::string_view left, std::string_view right,
                                                    SyncDirection direction, Extras extras);

// ---- Applying ------------------------------------------------------------------------------

/// Carries a plan out in plan order: copies replace their target in one step, keep the
/// source's times and create missing parent folders (never through a link); deletions go to
/// the trash, never for good. A failed operation is reported and the run goes on. Folders
/// that deletions left empty are removed afterwards, the two roots never. A truncated plan is
/// refused before anything changes.
[[nodiscard]] Result<SyncReport, SyncError> apply_sync(const SyncPlan& plan);

} // namespace corvane::sync_dir
