#pragma once

// The local file system as the page sees it: directory entries, sorted folder listings,
// drives, path forms and the single-entry operations (rename, trash, open, preview). Every
// operation is synchronous and keeps no state between calls.

#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/sort_order.hpp"
#include "platform/files.hpp"
#include "platform/fs_error.hpp"
#include "platform/launcher.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::fscore {

// ---- Records -------------------------------------------------------------------------------

/// One entry of a folder, as a pane shows it.
struct Entry {
    std::string name;            ///< the file name, invalid UTF-8 replaced by U+FFFD
    std::string path;            ///< the folder's display path joined with the name
    bool is_dir = false;         ///< a folder, or a link to one
    bool is_hidden = false;      ///< the name begins with "."
    bool readonly = false;       ///< the owner may not write it
    std::int64_t created_ms = 0; ///< birth time where known, else 0
    std::uint64_t size = 0;      ///< 0 for folders, FIFOs, sockets and devices
    std::int64_t mtime_ms = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
};

/// The answer of one folder listing.
struct Listing {
    std::string path;           ///< display path of the listed folder
    std::vector<Entry> entries; ///< the kept entries, sorted
    bool truncated = false;     ///< the listing stopped at its entry limit
    std::uint64_t total = 0;    ///< items enumerated up to the stop, hidden and unreadable ones too
    std::uint64_t read_ms = 0;  ///< time from the start of the call to the end of the sort
};

/// One browsable volume.
struct DriveInfo {
    std::string letter; ///< the mount point (the same text as root)
    std::string root;   ///< the mount point
    std::optional<std::string> label;
    std::string kind; ///< "removable", "fixed", "network", "cdrom" or "ramdisk"
    std::uint64_t free_bytes = 0;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const DriveInfo&, const DriveInfo&) = default;
};

using corvane::SortDir;
using corvane::SortKey;
/// Whether entries whose names begin with "." are reported.
enum class Hidden { Skip, Show };

/// The head of a file, for the preview.
struct TextHead {
    std::string text;       ///< the bytes read as UTF-8, invalid sequences as U+FFFD
    bool truncated = false; ///< the read stopped at its byte limit
    bool binary = false;    ///< a 0x00 byte was among the bytes read
};

/// How a path was handed to the desktop: "shell" (its program) or "reveal" (file browser).
struct OpenResult {
    std::string via;
};

/// A folder resolved for work: its canonical path and the path the page sees.
struct ResolvedDir {
    std::string canonical;
    std::string display;
};

/// The JSON forms the page reads, written by hand for speed (fscore_json.cpp); the descriptions
/// give their keys in order, and a test holds each writer to its description.
inline constexpr auto json_record(json::tag<Entry>) {
    return json::record<Entry>(
        "Entry", json::field("name", &Entry::name), json::field("path", &Entry::path),
        json::field("isDir", &Entry::is_dir), json::field("isHidden", &Entry::is_hidden),
        json::field("readonly", &Entry::readonly), json::field("createdMs", &Entry::created_ms),
        json::field("size", &Entry::size), json::field("mtimeMs", &Entry::mtime_ms));
}
inline constexpr auto json_record(json::tag<Listing>) {
    return json::record<Listing>(
        "Listing", json::field("path", &Listing::path), json::field("entries", &Listing::entries),
        json::field("truncated", &Listing::truncated), json::field("total", &Listing::total),
        json::field("readMs", &Listing::read_ms));
}
inline constexpr auto json_record(json::tag<DriveInfo>) {
    return json::record<DriveInfo>(
        "DriveInfo", json::field("letter", &DriveInfo::letter),
        json::field("root", &DriveInfo::root), json::field("label", &DriveInfo::label),
        json::field("kind", &DriveInfo::kind), json::field("freeBytes", &DriveInfo::free_bytes),
        json::field("totalBytes", &DriveInfo::total_bytes));
}
inline constexpr auto json_record(json::tag<TextHead>) {
    return json::record<TextHead>("TextHead", json::field("text", &TextHead::text),
                                  json::field("truncated", &TextHead::truncated),
                                  json::field("binary", &TextHead::binary));
}
inline constexpr auto json_record(json::tag<OpenResult>) {
    return json::record<OpenResult>("OpenResult", json::field("via", &OpenResult::via));
}

void write_json(json::Writer& w, const Entry& e);
void write_json(json::Writer& w, const Listing& l);
void write_json(json::Writer& w, const DriveInfo& d);
void write_json(json::Writer& w, const TextHead& t);
void write_json(json::Writer& w, const OpenResult& o);

// ---- Limits --------------------------------------------------------------------------------

constexpr std::size_t list_entry_limit = 20000;
constexpr std::size_t preview_bytes = 16384;
constexpr std::size_t preview_chunk = 8192;
/// How long a listing waits for the status of a mount point or of a link's target, once asked.
constexpr std::chrono::milliseconds entry_wait{250};
/// Threads a search borrows from the runtime to read folders ahead: on two cores one helper
/// beside the search keeps both busy (two were slower).
constexpr std::size_t search_helpers = 1;

/// How far a listing or search may go. Tests shrink the counts or move the clock.
struct Bounds {
    /// Listing: entries kept. Search: entries looked at.
    std::size_t entries;
    std::chrono::steady_clock::duration time = command::look_limit;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    /// Search: helper threads reading folders ahead; with 0 the walk reads every folder itself.
    /// The answer is the same either way.
    std::size_t helpers = search_helpers;
};

/// A name as the file system spells it, as the page sees it: UTF-8, invalid sequences as
/// U+FFFD, ASCII names unchanged.
[[nodiscard]] std::string name_text(std::string_view raw);

/// Milliseconds on the bounds' clock since `start`; 0 when the clock went back.
[[nodiscard]] std::uint64_t elapsed_ms(const Bounds& b,
                                       std::chrono::steady_clock::time_point start);

// ---- Listing and path forms ----------------------------------------------------------------

/// Lists and sorts a folder: at most `limit` kept entries (20000 when none), timing out after
/// 5 s with no entries. Folders come first in either direction.
[[nodiscard]] Result<Listing, FsError> list_dir(std::string_view path, Hidden hidden, SortKey key,
                                                SortDir dir,
                                                std::optional<std::size_t> limit = std::nullopt);
[[nodiscard]] Result<Listing, FsError> list_dir(std::string_view path, Hidden hidden, SortKey key,
                                                SortDir dir, const Bounds& bounds);

/// Stable sort: folders first, then by the key (ties by lower-cased name); descending inverts
/// the key order but never folders-first.
void sort_entries(std::vector<Entry>& entries, SortKey key, SortDir dir);

/// The lower-cased text after the last "." of a name; empty without one or when it ends in ".".
[[nodiscard]] std::string type_key(std::string_view name);

/// Resolves a text from the page (read by platform::local_path) to an existing folder, links
/// followed. The display path is the text so read, tidied ("//" and "." dropped), so a folder
/// reached through a link keeps the link's path; a text with ".." displays as its canonical path.
[[nodiscard]] Result<ResolvedDir, FsError> normalize_dir(std::string_view path);

/// The canonical path of an existing item, or the system's error.
[[nodiscard]] Result<std::string, OsError> canonicalize_fallback(std::string_view path);

/// The canonical path of the existing item a text from the page names (read by
/// platform::local_path, so a relative or NUL-holding text is invalidPath), its failure
/// classified. Names shown with U+FFFD are matched as resolve_shown does.
[[nodiscard]] Result<std::string, FsError> canonicalize(std::string_view path);

/// Whether every file system on the way to `path` answers, looked at with canonicalize on a
/// helper thread within the listing's limit: fails only with Timeout (naming the mount that
/// does not answer) or NameTooLong. Every other failure is the command's own to report when it
/// looks at the path itself.
[[nodiscard]] Result<void, FsError> path_answers(std::string_view path);

/// The canonical path of the existing entry a text from the page names (read by
/// platform::local_path): its folder resolved, its own name kept, so a link names the link
/// rather than its target.
[[nodiscard]] Result<std::string, FsError> canonicalize_entry(std::string_view text);

/// Names shown with U+FFFD back to the bytes of the one entry shown so (platform/files.hpp).
using platform::resolve_shown;
using platform::resolve_shown_in;

/// The display form of a canonical path: without a long-path prefix ("\\?\", "\\?\UNC\");
/// "/" paths pass unchanged.
[[nodiscard]] std::string strip_prefix_magic(std::string_view path);

/// `base` and `name` joined with "/" when base begins with "/", else with "\"; no separator
/// is doubled.
[[nodiscard]] std::string join_display(std::string_view base, std::string_view name);

/// The textual parent of a display path; none at a root ("/", "C:\").
[[nodiscard]] std::optional<std::string> parent_of(std::string_view path);

/// The browsable volumes, "/" first. Never fails.
[[nodiscard]] std::vector<DriveInfo> list_drives();

/// The volume mounted at `root`, or none.
[[nodiscard]] std::optional<DriveInfo> drive_info(std::string_view root);

// ---- Single entries ------------------------------------------------------------------------

/// Renames `old_name` inside `parent_dir` to the trimmed `new_name`, never replacing another
/// entry. Answers the new display path.
[[nodiscard]] Result<std::string, FsError>
rename_entry(std::string_view parent_dir, std::string_view old_name, std::string_view new_name);

/// Moves the item at `path` (read by platform::local_path) to the trash, never deleting it for
/// good.
[[nodiscard]] Result<void, FsError> trash_delete(std::string_view path);

/// Accepts only "https://", "http://" and "mailto:" addresses with something after the prefix.
[[nodiscard]] Result<void, FsError> validate_url(std::string_view url);

/// Opens an accepted address with its registered program.
[[nodiscard]] Result<void, FsError> open_url(platform::Launcher& launcher, std::string_view url);

/// How open_path hands an item to the desktop.
enum class OpenMode { Open, Reveal };

/// Opens the item with its default program, or shows it selected in the file browser.
[[nodiscard]] Result<OpenResult, FsError> open_path(platform::Launcher& launcher,
                                                    std::string_view path, OpenMode mode);

/// open_path of a path canonicalize has answered.
[[nodiscard]] Result<OpenResult, FsError> open_canonical(platform::Launcher& launcher,
                                                         std::string_view canonical, OpenMode mode);

/// The first 16384 bytes of a regular file as text.
[[nodiscard]] Result<TextHead, FsError> read_text_head(std::string_view path);

} // namespace corvane::fscore
