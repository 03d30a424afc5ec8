#include "fs/fscore.hpp"

#include "core/log.hpp"
#include "core/path_part.hpp"
#include "core/unicode.hpp"
#include "platform/command_bound.hpp"
#include "platform/copy.hpp"
#include "platform/files.hpp"
#include "platform/trash.hpp"
#include "platform/volumes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <numeric>

namespace corvane::fscore {

namespace {

constexpr std::string_view log_target = "corvane::fscore";

using platform::FileInfo;
using platform::FileType;
using platform::Links;

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

using unicode::ascii_lower;
using unicode::is_ascii;

constexpr std::string_view replacement_char = "\xEF\xBF\xBD";

// The tidy form of an absolute text ("//" and "." dropped, no trailing "/"); none for a
// relative text or one with "..", whose meaning depends on the links on the way.
std::optional<std::string> tidy_absolute(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, end - i);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        i = end + 1;
    }
    return out.empty() ? std::string("/") : out;
}

int compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T> int compare_numbers(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::string_view kind_text(platform::VolumeKind k) {
    switch (k) {
    case platform::VolumeKind::Removable:
        return "removable";
    case platform::VolumeKind::Network:
        return "network";
    case platform::VolumeKind::Cdrom:
        return "cdrom";
    case platform::VolumeKind::Ramdisk:
        return "ramdisk";
    case platform::VolumeKind::Fixed:
        break;
    }
    return "fixed";
}

DriveInfo to_drive(const platform::Volume& v) {
    return DriveInfo{v.root,       v.root,       v.label, std::string(kind_text(v.kind)),
                     v.free_bytes, v.total_bytes};
}

} // namespace

// ---- Names and time ------------------------------------------------------------------------

std::string name_text(std::string_view raw) {
    return is_ascii(raw) ? std::string(raw) : unicode::decode_lossy(raw);
}

std::uint64_t elapsed_ms(const Bounds& b, std::chrono::steady_clock::time_point start) {
    const auto d = b.now() - start;
    return d.count() < 0 ? 0
                         : static_cast<std::uint64_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// ---- Listing and path forms ----------------------------------------------------------------

Result<Listing, FsError> list_dir(std::string_view path, Hidden hidden, SortKey key, SortDir dir,
                                  std::optional<std::size_t> limit) {
    return list_dir(path, hidden, key, dir, Bounds{limit.value_or(list_entry_limit)});
}

Result<Listing, FsError> list_dir(std::string_view path, Hidden hidden, SortKey key, SortDir dir,
                                  const Bounds& bounds) {
    const auto start = bounds.now();
    auto resolved = normalize_dir(path);
    if (!resolved) {
        return fail(resolved.error());
    }
    auto folder = platform::Dir::open(resolved->canonical);
    if (!folder) {
        return fail(classify(folder.error()));
    }
    const auto deadline = start + bounds.time;
    // Mount points are known from the table, never asked: a mount that does not answer would
    // hold the listing for ever. They and the targets of links are asked on helper threads,
    // each for a short wait.
    const auto mounts = platform::mount_points_in(resolved->canonical);
    const auto mount_point = [&](std::string_view name) {
        return !mounts.empty() && std::any_of(mounts.begin(), mounts.end(),
                                              [&](const auto& m) { return m.first == name; });
    };
    struct Asked {
        std::size_t entry;
        bool mount;
    };
    std::vector<Asked> asked; // entries whose status comes from `statuses` after the walk
    std::vector<std::string> asked_paths;
    // The links the enumeration names as such are followed on a helper thread while the walk
    // reads on, a batch at a time: one batch in flight, so a target that does not answer holds
    // one thread, as a single look would. Each link has a slot; its entry, once shown.
    constexpr std::size_t no_entry = std::numeric_limits<std::size_t>::max();
    std::vector<std::string> held; // the paths of the slots not yet asked about
    std::vector<std::size_t> slot_entry;
    struct Ahead {
        platform::StatusesAhead statuses;
        std::size_t first_slot;
    };
    std::vector<Ahead> ahead;
    const auto send_held = [&] {
        const std::size_t first = slot_entry.size() - held.size();
        ahead.push_back({platform::StatusesAhead(std::move(held), entry_wait), first});
        held.clear();
    };
    // Held links go once no batch is in flight.
    const auto send_if_free = [&] {
        if (!held.empty() && (ahead.empty() || ahead.back().statuses.ready())) {
            send_held();
        }
    };
    struct Read {
        std::string name;
        FileType type;
        bool mount;
    };
    std::vector<Read> batch;
    // Each batch twice the last: the first links are followed at once, with few hand-offs.
    std::size_t batch_size = 64;

    Listing out;
    out.path = resolved->display;
    out.entries.reserve(512);
    const std::string base = resolved->canonical == "/" ? std::string() : resolved->canonical;
    const auto path_of = [&base](std::string_view name) {
        std::string p;
        p.reserve(base.size() + 1 + name.size());
        p.append(base).append("/").append(name);
        return p;
    };
    bool more = true;
    bool done = false;
    while (more && !done) {
        batch.clear();
        while (batch.size() < batch_size) {
            auto item = folder->next();
            if (!item) {
                more = false;
                break;
            }
            batch.push_back({std::string(item->name), item->type, mount_point(item->name)});
        }
        batch_size = std::min<std::size_t>(batch_size * 2, 4096);
        // The batch's links that would be shown get slots.
        std::vector<std::size_t> slot_of(batch.size(), no_entry);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            const Read& r = batch[k];
            if (!r.mount && r.type == FileType::Symlink &&
                (r.name.front() != '.' || hidden == Hidden::Show)) {
                slot_of[k] = slot_entry.size();
                slot_entry.push_back(no_entry);
                held.push_back(path_of(r.name));
            }
        }
        send_if_free();
        for (std::size_t k = 0; k < batch.size(); ++k) {
            const Read& r = batch[k];
            Result<FileInfo, OsError> info = fail(OsError{ENOENT});
            if (r.mount) {
                // A folder until its own status says otherwise; its size and times then.
                FileInfo shown;
                shown.type = r.type == FileType::Unknown ? FileType::Directory : r.type;
                info = shown;
            } else {
                // An entry whose metadata cannot be read counts as an enumeration error.
                info = folder->info(r.name, Links::NoFollow);
            }
            if (info) {
                if (out.entries.size() >= bounds.entries) {
                    ++out.total;
                    out.truncated = true;
                    done = true;
                    break;
                }
                const bool is_hidden = r.name.front() == '.';
                if (!is_hidden || hidden == Hidden::Show) {
                    if (info->type == FileType::Symlink && slot_of[k] != no_entry) {
                        slot_entry[slot_of[k]] = out.entries.size();
                    } else if (r.mount || info->type == FileType::Symlink) {
                        asked.push_back({out.entries.size(), r.mount});
                        asked_paths.push_back(path_of(r.name));
                    }
                    Entry& e = out.entries.emplace_back();
                    e.name = name_text(r.name);
                    e.path = join_display(out.path, e.name);
                    e.is_dir = info->type == FileType::Directory;
                    e.is_hidden = is_hidden;
                    e.readonly = !info->owner_writable;
                    e.created_ms = info->created_ms;
                    const bool has_size =
                        info->type == FileType::Regular || info->type == FileType::Symlink;
                    e.size = has_size ? info->size : 0;
                    e.mtime_ms = info->mtime_ms;
                }
            }
            ++out.total;
            if (out.total % 1024 == 0 && bounds.now() > deadline) {
                return fail(FsError(FsError::Kind::Timeout));
            }
            if (k % 64 == 63) {
                send_if_free();
            }
        }
    }
    // A link to a folder is listed as that folder; a mount point as what it shows. A link to a
    // file, a dangling one, or one whose target does not answer is listed as the link itself;
    // a mount point that does not answer as a folder.
    const auto show_target = [&out](std::size_t entry, bool mount,
                                    const std::optional<platform::FileInfo>& target) {
        if (!target || (!mount && target->type != FileType::Directory)) {
            return;
        }
        Entry& e = out.entries[entry];
        e.is_dir = target->type == FileType::Directory;
        e.readonly = !target->owner_writable;
        e.created_ms = target->created_ms;
        e.size = target->type == FileType::Regular ? target->size : 0;
        e.mtime_ms = target->mtime_ms;
    };
    // One wait for all of them: the batches' calls began while the walk read on.
    const auto left =
        std::max<std::chrono::steady_clock::duration>(deadline - bounds.now(), entry_wait);
    const auto until = std::chrono::steady_clock::now() + left;
    // Links read past the entry budget are shown by no entry: they need no look.
    while (!held.empty() && slot_entry.back() == no_entry) {
        held.pop_back();
        slot_entry.pop_back();
    }
    if (!held.empty()) {
        send_held();
    }
    for (auto& a : ahead) {
        const auto targets = a.statuses.take(until);
        for (std::size_t k = 0; k < targets.size(); ++k) {
            if (const std::size_t entry = slot_entry[a.first_slot + k]; entry != no_entry) {
                show_target(entry, false, targets[k]);
            }
        }
    }
    if (!asked.empty()) {
        const auto targets = platform::statuses(asked_paths, entry_wait, until);
        for (std::size_t k = 0; k < asked.size(); ++k) {
            show_target(asked[k].entry, asked[k].mount, targets[k]);
        }
    }
    sort_entries(out.entries, key, dir);
    out.read_ms = elapsed_ms(bounds, start);
    return out;
}

void sort_entries(std::vector<Entry>& entries, SortKey key, SortDir dir) {
    // The lower-case forms (and type keys) of all names, made once per entry into one buffer:
    // ASCII names are folded in place, only the others go through the full mapping.
    const bool by_type = key == SortKey::Type;
    std::size_t bytes = 0;
    for (const Entry& e : entries) {
        bytes += e.name.size();
    }
    std::string arena;
    arena.reserve(by_type ? bytes + bytes / 4 : bytes);
    struct Span {
        std::size_t at = 0;
        std::size_t len = 0;
    };
    std::vector<Span> lower(entries.size());
    std::vector<Span> types(by_type ? entries.size() : 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        const std::size_t at = arena.size();
        if (is_ascii(name)) {
            arena.append(name);
            std::transform(arena.begin() + static_cast<std::ptrdiff_t>(at), arena.end(),
                           arena.begin() + static_cast<std::ptrdiff_t>(at), ascii_lower);
            lower[i] = {at, name.size()};
            if (by_type) {
                // The folded extension is the tail of the folded name.
                const auto dot = name.rfind('.');
                if (dot != std::string::npos && dot + 1 < name.size()) {
                    types[i] = {at + dot + 1, name.size() - dot - 1};
                }
            }
            continue;
        }
        arena += unicode::to_lower(name);
        lower[i] = {at, arena.size() - at};
        if (by_type) {
            const std::size_t type_at = arena.size();
            arena += type_key(name);
            types[i] = {type_at, arena.size() - type_at};
        }
    }
    const auto view = [&arena](Span s) { return std::string_view(arena).substr(s.at, s.len); };
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Entry& ea = entries[a];
        const Entry& eb = entries[b];
        if (ea.is_dir != eb.is_dir) {
            return ea.is_dir;
        }
        int c = 0;
        switch (key) {
        case SortKey::Name:
            break;
        case SortKey::Size:
            c = compare_numbers(ea.size, eb.size);
            break;
        case SortKey::Mtime:
            c = compare_numbers(ea.mtime_ms, eb.mtime_ms);
            break;
        case SortKey::Type:
            c = compare_bytes(view(types[a]), view(types[b]));
            break;
        }
        if (c == 0) {
            c = compare_bytes(view(lower[a]), view(lower[b]));
        }
        return dir == SortDir::Desc ? c > 0 : c < 0;
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (std::size_t i : order) {
        sorted.push_back(std::move(entries[i]));
    }
    entries = std::move(sorted);
}

std::string type_key(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return {};
    }
    return unicode::to_lower(name.substr(dot + 1));
}

namespace {

// canonicalize of a text local_path has already read.
Result<std::string, FsError> canonicalize_local(const std::string& local) {
    auto raw = resolve_shown(local);
    if (!raw) {
        return fail(raw.error());
    }
    auto canonical = canonicalize_fallback(*raw);
    if (!canonical) {
        // The resolution met a mount that does not answer, and did not ask it.
        if (canonical.error().code == ETIMEDOUT) {
            return fail(FsError(FsError::Kind::Timeout));
        }
        return fail(classify(canonical.error()));
    }
    return std::move(*canonical);
}

} // namespace

Result<ResolvedDir, FsError> normalize_dir(std::string_view path) {
    auto local = platform::local_path(path);
    if (!local) {
        return fail(local.error());
    }
    auto canonical = canonicalize_local(*local);
    if (!canonical) {
        return fail(canonical.error());
    }
    if (!platform::reach(*canonical)) {
        return fail(FsError(FsError::Kind::Timeout));
    }
    auto info = platform::file_info(*canonical, Links::Follow);
    if (!info) {
        return fail(FsError(FsError::Kind::NotFound));
    }
    if (info->type != FileType::Directory) {
        return fail(FsError(FsError::Kind::NotADir));
    }
    std::string display = tidy_absolute(*local).value_or(strip_prefix_magic(*canonical));
    return ResolvedDir{std::move(*canonical), std::move(display)};
}

Result<void, FsError> path_answers(std::string_view path) {
    if (path.size() >= platform::path_limit) {
        return fail(FsError(FsError::Kind::NameTooLong));
    }
    auto looked = platform::look(path, [own = std::string(path)] { return canonicalize(own); });
    if (!looked && (looked.error().kind() == FsError::Kind::Timeout ||
                    looked.error().kind() == FsError::Kind::NameTooLong)) {
        return fail(std::move(looked.error()));
    }
    return {};
}

Result<std::string, OsError> canonicalize_fallback(std::string_view path) {
    if (has_nul(path)) {
        return fail(OsError{EINVAL});
    }
    // No long-path form exists here, so there is nothing to retry with.
    return platform::real_path(std::string(path));
}

Result<std::string, FsError> canonicalize(std::string_view path) {
    auto local = platform::local_path(path);
    if (!local) {
        return fail(local.error());
    }
    return canonicalize_local(*local);
}

Result<std::string, FsError> canonicalize_entry(std::string_view text) {
    auto local = platform::local_path(text);
    if (!local) {
        return fail(local.error());
    }
    const std::string_view path = *local;
    const auto last = path.find_last_not_of('/');
    if (last == std::string_view::npos) {
        return canonicalize(path);
    }
    const std::string_view trimmed = path.substr(0, last + 1);
    const auto cut = trimmed.rfind('/');
    const std::string_view name = cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1);
    if (cut == std::string_view::npos || name == "." || name == "..") {
        return canonicalize(path);
    }
    auto folder = canonicalize(cut == 0 ? std::string_view("/") : trimmed.substr(0, cut));
    if (!folder) {
        return fail(folder.error());
    }
    auto own = has_nul(name)
                   ? Result<std::string, FsError>(fail(FsError(FsError::Kind::InvalidPath)))
               : name.find(replacement_char) == std::string_view::npos
                   ? Result<std::string, FsError>(std::string(name))
                   : platform::resolve_shown_in(*folder, name);
    if (!own) {
        return fail(own.error());
    }
    std::string out = join_display(*folder, *own);
    if (!platform::reach(out)) {
        return fail(FsError(FsError::Kind::Timeout));
    }
    if (auto info = platform::file_info(out, Links::NoFollow); !info) {
        return fail(classify(info.error()));
    }
    return out;
}

std::string strip_prefix_magic(std::string_view path) {
    if (path.starts_with(R"(\\?\UNC\)")) {
        return R"(\\)" + std::string(path.substr(8));
    }
    if (path.starts_with(R"(\\?\)")) {
        return std::string(path.substr(4));
    }
    return std::string(path);
}

std::string join_display(std::string_view base, std::string_view name) {
    const char sep = !base.empty() && base.front() == '/' ? '/' : '\\';
    std::string out(base);
    if (out.empty() || out.back() != sep) {
        out += sep;
    }
    out += name;
    return out;
}

std::optional<std::string> parent_of(std::string_view path) {
    if (!path.empty() && path.front() == '/') {
        const auto last = path.find_last_not_of('/');
        if (last == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view rest = path.substr(0, last + 1);
        const auto cut = rest.rfind('/');
        if (cut == 0) {
            return std::string("/");
        }
        return std::string(rest.substr(0, cut));
    }
    const auto last = path.find_last_not_of('\\');
    if (last == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = path.substr(0, last + 1);
    const auto cut = rest.rfind('\\');
    if (rest.size() < 3 || cut == std::string_view::npos) {
        return std::nullopt;
    }
    std::string parent(rest.substr(0, cut));
    if (parent.size() < 3) {
        parent += '\\';
    }
    return parent;
}

std::vector<DriveInfo> list_drives() {
    std::vector<DriveInfo> out;
    for (const auto& v : platform::list_volumes()) {
        out.push_back(to_drive(v));
    }
    return out;
}

std::optional<DriveInfo> drive_info(std::string_view root) {
    if (auto v = platform::volume_at(std::string(root))) {
        return to_drive(*v);
    }
    return std::nullopt;
}

// ---- Single entries ------------------------------------------------------------------------

Result<std::string, FsError> rename_entry(std::string_view parent_dir, std::string_view old_name,
                                          std::string_view new_name) {
    const std::string target(unicode::trim(new_name));
    if (!path_part::is_one_part(target, path_part::Form::Plain)) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    if (target.size() > path_part::max_bytes) {
        return fail(FsError(FsError::Kind::NameTooLong));
    }
    // The old name must also stay inside the folder: "..", "a/b" or "" would reach elsewhere.
    const std::string source(old_name);
    if (!path_part::is_one_part(source, path_part::Form::Plain)) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    auto resolved = normalize_dir(parent_dir);
    if (!resolved) {
        return fail(resolved.error());
    }
    auto folder = platform::Dir::open(resolved->canonical);
    if (!folder) {
        return fail(classify(folder.error()));
    }
    const auto own = source.find(replacement_char) == std::string::npos
                         ? Result<std::string, FsError>(source)
                         : platform::resolve_shown_in(resolved->canonical, source);
    if (!own) {
        return fail(own.error());
    }
    // The entry itself, not a link's target: a dangling link can be renamed too. A mount
    // point among the names waits on its own mount.
    if (!platform::reach(join_display(resolved->canonical, *own))) {
        return fail(FsError(FsError::Kind::Timeout));
    }
    auto src = folder->info(*own, Links::NoFollow);
    if (!src) {
        return fail(FsError(FsError::Kind::NotFound));
    }
    if (source != target) {
        auto overwrite = platform::Overwrite::Refuse;
        if (!platform::reach(join_display(resolved->canonical, target))) {
            return fail(FsError(FsError::Kind::Timeout));
        }
        if (auto existing = folder->info(target, Links::NoFollow)) {
            // On a case-insensitive volume a change of letter case finds the entry itself.
            const bool same_entry = existing->device == src->device &&
                                    existing->inode == src->inode &&
                                    unicode::to_lower(source) == unicode::to_lower(target);
            if (!same_entry) {
                return fail(FsError(FsError::Kind::DestExists));
            }
            overwrite = platform::Overwrite::Allow;
        }
        if (auto moved = folder->rename(*own, target, overwrite); !moved) {
            return fail(classify(moved.error()));
        }
    }
    log::info(log_target, "rename entry",
              {log::text("parent", resolved->display), log::text("from", old_name),
               log::text("to", target)});
    return join_display(resolved->display, target);
}

Result<void, FsError> trash_delete(std::string_view path) {
    // The entry is looked at where its folder's links lead, each mount on the way asked only
    // if it answers; the entry found is the one moved.
    auto entry = canonicalize_entry(path);
    if (!entry) {
        // An entry that cannot be looked at is not there to be trashed.
        const auto kind = entry.error().kind();
        return fail(kind == FsError::Kind::Permission || kind == FsError::Kind::NotADir
                        ? FsError(FsError::Kind::NotFound)
                        : std::move(entry.error()));
    }
    // Nothing is moved once the caller stopped waiting for an answer.
    if (!platform::reach(*entry)) {
        return fail(FsError(FsError::Kind::Timeout));
    }
    if (auto moved = platform::move_to_trash(*entry); !moved) {
        return fail(FsError::io(moved.error()));
    }
    return {};
}

Result<void, FsError> validate_url(std::string_view url) {
    const std::string_view trimmed = unicode::trim(url);
    if (has_nul(trimmed)) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    for (std::string_view prefix : {"https://", "http://", "mailto:"}) {
        if (trimmed.size() > prefix.size() && trimmed.starts_with(prefix)) {
            return {};
        }
    }
    return fail(FsError(FsError::Kind::InvalidPath));
}

Result<void, FsError> open_url(platform::Launcher& launcher, std::string_view url) {
    if (auto ok = validate_url(url); !ok) {
        return ok;
    }
    const std::string trimmed(unicode::trim(url));
    if (auto opened = launcher.open_url(trimmed); !opened) {
        return fail(FsError::io("open url failed: " + opened.error()));
    }
    log::info(log_target, "open external url", {log::text("url", trimmed)});
    return {};
}

Result<OpenResult, FsError> open_path(platform::Launcher& launcher, std::string_view path,
                                      OpenMode mode) {
    auto canonical = canonicalize(path);
    if (!canonical) {
        return fail(canonical.error());
    }
    return open_canonical(launcher, *canonical, mode);
}

Result<OpenResult, FsError> open_canonical(platform::Launcher& launcher, std::string_view canonical,
                                           OpenMode mode) {
    const std::string display = strip_prefix_magic(canonical);
    if (mode == OpenMode::Reveal) {
        if (auto shown = launcher.reveal(display); !shown) {
            return fail(FsError::io("reveal failed: " + shown.error()));
        }
        return OpenResult{"reveal"};
    }
    if (auto opened = launcher.open_path(display); !opened) {
        return fail(FsError::io("open failed: " + opened.error()));
    }
    log::info(log_target, "open via shell", {log::text("path", display)});
    return OpenResult{"shell"};
}

Result<TextHead, FsError> read_text_head(std::string_view path) {
    auto local = platform::local_path(path);
    if (!local) {
        return fail(local.error());
    }
    // Resolved first, so each mount on the way is asked only if it answers.
    auto canonical = canonicalize_local(*local);
    if (!canonical) {
        return fail(canonical.error());
    }
    if (!platform::reach(*canonical)) {
        return fail(FsError(FsError::Kind::Timeout));
    }
    auto bytes = platform::read_head(*canonical, preview_bytes, preview_chunk);
    if (!bytes) {
        return fail(bytes.error());
    }
    TextHead head;
    head.truncated = bytes->size() == preview_bytes;
    head.binary = bytes->find('\0') != std::string::npos;
    head.text = unicode::decode_lossy(*bytes);
    return head;
}

} // namespace corvane::fscore
