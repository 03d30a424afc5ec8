#include "fs/fscore.hpp"

#include "core/log.hpp"
#include "core/path_part.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "platform/copy.hpp"
#include "platform/files.hpp"
#include "platform/mount_calls.hpp"
#include "platform/trash.hpp"
#include "platform/volumes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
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

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A name as the page sees it: UTF-8, with the system's bytes kept when they already are.
std::string name_text(std::string_view raw) {
    return is_ascii(raw) ? std::string(raw) : unicode::decode_lossy(raw);
}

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

constexpr std::uint64_t search_clock_every = 256;

std::uint64_t elapsed_ms(const Bounds& b, std::chrono::steady_clock::time_point start) {
    const auto d = b.now() - start;
    return d.count() < 0 ? 0
                         : static_cast<std::uint64_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

int compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T> int compare_numbers(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Does the lower-cased `name` hold `lowered_query`? ASCII names are folded in place.
bool name_matches(std::string_view name, std::string_view lowered_query) {
    if (is_ascii(name)) {
        if (lowered_query.size() > name.size()) {
            return false;
        }
        const auto hit =
            std::search(name.begin(), name.end(), lowered_query.begin(), lowered_query.end(),
                        [](char n, char q) { return ascii_lower(n) == q; });
        return hit != name.end() || lowered_query.empty();
    }
    return unicode::to_lower(unicode::decode_lossy(name)).find(lowered_query) != std::string::npos;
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
    // hold the listing for ever. They and the targets of links are asked after the walk, each
    // for a short wait on a helper thread.
    const auto mounts = platform::mount_points_in(resolved->canonical);
    const auto mount_point = [&](std::string_view name) {
        return !mounts.empty() && std::any_of(mounts.begin(), mounts.end(),
                                              [&](const auto& m) { return m.first == name; });
    };
    struct Asked {
        std::size_t entry;
        bool mount;
    };
    std::vector<Asked> asked; // entries whose status comes from `statuses`
    std::vector<std::string> asked_paths;

    Listing out;
    out.path = resolved->display;
    out.entries.reserve(512);
    const std::string base = resolved->canonical == "/" ? std::string() : resolved->canonical;
    while (auto item = folder->next()) {
        Result<FileInfo, OsError> info = fail(OsError{ENOENT});
        const bool mount = mount_point(item->name);
        if (mount) {
            // A folder until its own status says otherwise; its size and times then.
            FileInfo shown;
            shown.type = item->type == FileType::Unknown ? FileType::Directory : item->type;
            info = shown;
        } else {
            // An entry whose metadata cannot be read counts as an enumeration error.
            info = folder->info(item->name, Links::NoFollow);
        }
        if (info) {
            if (out.entries.size() >= bounds.entries) {
                ++out.total;
                out.truncated = true;
                break;
            }
            const bool is_hidden = item->name.front() == '.';
            if (!is_hidden || hidden == Hidden::Show) {
                if (mount || info->type == FileType::Symlink) {
                    asked.push_back({out.entries.size(), mount});
                    asked_paths.push_back(base + "/" + std::string(item->name));
                }
                Entry& e = out.entries.emplace_back();
                e.name = name_text(item->name);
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
    }
    if (!asked.empty()) {
        const auto left =
            std::max<std::chrono::steady_clock::duration>(deadline - bounds.now(), entry_wait);
        const auto targets =
            platform::statuses(asked_paths, entry_wait, std::chrono::steady_clock::now() + left);
        for (std::size_t k = 0; k < asked.size(); ++k) {
            Entry& e = out.entries[asked[k].entry];
            const auto& target = targets[k];
            if (!target || (!asked[k].mount && target->type != FileType::Directory)) {
                // A link to a file, a dangling one, or one whose target does not answer is
                // listed as the link itself; a mount point that does not answer as a folder.
                continue;
            }
            // A link to a folder is listed as that folder; a mount point as what it shows.
            e.is_dir = target->type == FileType::Directory;
            e.readonly = !target->owner_writable;
            e.created_ms = target->created_ms;
            e.size = target->type == FileType::Regular ? target->size : 0;
            e.mtime_ms = target->mtime_ms;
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
    if (path.substr(0, 8) == R"(\\?\UNC\)") {
        return R"(\\)" + std::string(path.substr(8));
    }
    if (path.substr(0, 4) == R"(\\?\)") {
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

// ---- Name search ---------------------------------------------------------------------------

namespace {

// Folders down to this depth are opened relative to their parent, which stays open until its
// last child is; deeper ones by their path, so a deep tree cannot use up the descriptors.
constexpr std::size_t search_held_depth = 64;

// One folder of a search as read: how many entries it yielded, and which of them are hits.
struct SearchFolder {
    struct Found {
        std::uint32_t index = 0; // among the folder's entries
        std::string name;        // as the file system spells it
        FileInfo info;
    };
    std::string display; // kept only when something was found
    std::uint32_t entries = 0;
    std::vector<Found> found;
};

// A folder waiting to be read.
struct SearchPending {
    std::shared_ptr<const platform::TreeDir> parent; // none for the root and deep folders
    std::string path;                                // as the file system spells it
    std::string display;
    std::optional<std::uint64_t> parent_device; // none for the root
    std::size_t depth = 0;
    std::size_t name_at = 0; // where the last name begins in `path`
    /// The root's file system keeps one device per mount, so a folder opened on its parent's
    /// mount needs no look at its device.
    bool one_device = false;
};

// What the search looks for; reading a folder with it touches nothing shared.
struct SearchFor {
    std::string_view needle;
    Hidden hidden;

    // Reads the folder `at` into `out`, its subfolders into `children` in the order met. False
    // when it is not searched: it cannot be opened or, below the root, it is a link now or holds
    // another file system (a mount point is listed, never entered).
    bool read(SearchPending& at, SearchFolder& out, std::vector<SearchPending>& children) const {
        const bool relative = at.parent != nullptr;
        auto opened = relative ? at.parent->open_child(std::string_view(at.path).substr(at.name_at),
                                                       platform::Mounts::Stay)
                               : platform::TreeDir::open(at.path, at.parent_device ? Links::NoFollow
                                                                                   : Links::Follow);
        at.parent.reset();
        if (!opened) {
            return false; // unreadable folders, and mount points, are skipped without a word
        }
        std::uint64_t device = 0;
        if (relative && at.one_device) {
            device = *at.parent_device; // on the parent's mount, so on its device
        } else {
            // Told by the opened folder itself, so an entry costs no status call of its own.
            const auto self = opened->self_info();
            if (at.parent_device &&
                (!self || self->mount_root || self->device != *at.parent_device)) {
                return false;
            }
            device = self ? self->device : 0;
        }
        const bool one_device = at.parent_device ? at.one_device : opened->mount_keeps_one_device();
        auto dir = std::make_shared<platform::TreeDir>(std::move(*opened));
        const bool hold = at.depth + 1 < search_held_depth;
        // A failing read ends the folder, as the end of its entries does.
        for (auto item = dir->next_item(); item && *item; item = dir->next_item()) {
            const std::string_view name = (*item)->name;
            FileType type = (*item)->type;
            std::optional<FileInfo> info;
            if (type == FileType::Unknown) {
                auto got = dir->info(name, Links::NoFollow);
                if (!got) {
                    continue; // unreadable entries are skipped and not counted
                }
                info = *got;
                type = got->type;
            }
            const std::uint32_t index = out.entries++;
            const bool is_hidden = name.front() == '.';
            if ((!is_hidden || hidden == Hidden::Show) && name_matches(name, needle)) {
                if (!info) {
                    if (auto got = dir->info(name, Links::NoFollow)) {
                        info = *got;
                    }
                }
                if (info && info->type == FileType::Symlink) {
                    if (auto target = dir->info(name, Links::Follow);
                        target && target->type == FileType::Directory) {
                        info = *target; // reported as a folder, never entered
                    }
                }
                if (info) {
                    out.found.push_back({index, std::string(name), *info});
                }
            }
            if (type == FileType::Directory) {
                SearchPending child{hold ? dir : nullptr,
                                    at.path,
                                    join_display(at.display, name_text(name)),
                                    device,
                                    at.depth + 1,
                                    0,
                                    one_device};
                if (child.path.back() != '/') {
                    child.path += '/';
                }
                child.name_at = child.path.size();
                child.path += name;
                children.push_back(std::move(child));
            }
        }
        if (!out.found.empty()) {
            out.display = std::move(at.display);
        }
        return true;
    }
};

// The folders of a search in the order the sequential walk visits them: depth first, the
// folder found last first.
//
// Helper threads (help()) take folders from the bottom of the stack, the ones the walk reaches
// last, and read the whole tree below each in the walk's order, up to a bound of entries read
// ahead. Only the caller of next() takes folders off the stack and puts folders on it, so the
// order is the sequential one whoever did the reading. next() never waits for a helper: it
// reads the top of the stack itself, which helpers leave alone, and when it reaches a folder a
// helper is still reading below, it takes what the helper has read so far and puts the rest
// back on the stack, the folder the helper is in included, which it then reads again itself.
class SearchWalk {
public:
    SearchWalk(const ResolvedDir& root, SearchFor what, std::size_t ahead_bound)
        : m_for(what), m_ahead_bound(std::max<std::size_t>(ahead_bound, 2)) {
        push({nullptr, root.canonical, root.display, std::nullopt, 0, 0, false});
    }
    SearchWalk(const SearchWalk&) = delete;
    SearchWalk& operator=(const SearchWalk&) = delete;

    // The next folder searched, into `out`; false when the walk is done.
    bool next(SearchFolder& out) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_current) {
                if (m_replayed < m_current->folders.size()) {
                    out = std::move(m_current->folders[m_replayed++]);
                    return true;
                }
                if (m_current->error) {
                    std::rethrow_exception(m_current->error);
                }
                m_ahead -= m_current->entries;
                for (auto& rest : m_current->rest) {
                    push(std::move(rest));
                }
                m_current.reset();
                if (m_helpers_waiting > 0 && helper_may_go()) {
                    m_for_helpers.notify_all();
                }
            }
            if (m_stack.empty()) {
                return false;
            }
            const std::shared_ptr<Node> node = m_stack.back();
            if (node->state == State::Unread) {
                node->state = State::Reading;
                --m_unread;
                lock.unlock();
                SearchFolder folder;
                std::vector<SearchPending> children;
                const bool searched = m_for.read(node->at, folder, children);
                lock.lock();
                if (searched) {
                    node->entries = folder.entries;
                    m_ahead += folder.entries;
                    node->folders.push_back(std::move(folder));
                }
                node->rest = std::move(children);
                node->state = State::Read;
            } else if (node->state == State::Reading) {
                // A helper is still below it: the walk takes what it has read, and the rest
                // back, the folder it is reading too, rather than wait on a thread that may not
                // even be running.
                node->taken = true;
                if (node->in_flight) {
                    node->rest.push_back(std::move(*node->in_flight));
                    node->in_flight.reset();
                }
                node->state = State::Read;
            }
            m_stack.pop_back();
            m_steal_from = std::min(m_steal_from, m_stack.size());
            m_current = node;
            m_replayed = 0;
        }
    }

    // Reads folders ahead until stop(). Run by helper threads.
    void help() {
        std::unique_lock lock(m_mutex);
        while (!m_stopped) {
            if (!helper_may_go() || !read_ahead(lock)) {
                ++m_helpers_waiting;
                m_for_helpers.wait(lock);
                --m_helpers_waiting;
            }
        }
    }

    // Ends the helpers' work: they finish the folder they are reading, and read no other.
    void stop() {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_for_helpers.notify_all();
    }

private:
    enum class State : std::uint8_t { Unread, Reading, Read };
    struct Node {
        SearchPending at;
        State state = State::Unread;
        std::vector<SearchFolder> folders;      // read, in the walk's order
        std::vector<SearchPending> rest;        // still to read below it, the next one last
        std::optional<SearchPending> in_flight; // the folder a helper is reading for it
        bool taken = false;                     // by the walk, while a helper was reading
        std::size_t entries = 0;                // in `folders`
        std::exception_ptr error;               // what reading ahead threw
    };

    void push(SearchPending at) {
        auto node = std::make_shared<Node>();
        node->at = std::move(at);
        m_stack.push_back(std::move(node));
        ++m_unread;
    }

    // Called with the lock held: is there a folder below the top to read, and room to read it?
    [[nodiscard]] bool helper_may_go() const {
        // Once at the bound, a helper waits until half of what it read ahead is taken.
        const std::size_t room = m_at_bound ? m_ahead_bound / 2 : m_ahead_bound;
        return m_ahead < room && (m_unread >= 2 || (m_unread == 1 && !m_stack.empty() &&
                                                    m_stack.back()->state != State::Unread));
    }

    // Takes the lowest unread folder of the stack and reads the tree below it in the walk's
    // order, the lock released during each read, until done, taken, stopped or at the bound.
    // False when there was none to take.
    bool read_ahead(std::unique_lock<std::mutex>& lock) {
        std::shared_ptr<Node> node;
        for (std::size_t i = m_steal_from; i + 1 < m_stack.size(); ++i) {
            if (m_stack[i]->state == State::Unread) {
                node = m_stack[i];
                m_steal_from = i + 1;
                break;
            }
        }
        if (!node) {
            return false;
        }
        node->state = State::Reading;
        --m_unread;
        node->rest.push_back(std::move(node->at));
        m_at_bound = false;
        while (!node->rest.empty() && !m_stopped) {
            if (m_ahead >= m_ahead_bound) {
                m_at_bound = true;
                break;
            }
            node->in_flight = std::move(node->rest.back());
            node->rest.pop_back();
            SearchPending at = *node->in_flight; // the walk may take the original back
            lock.unlock();
            SearchFolder folder;
            std::vector<SearchPending> children;
            bool searched = false;
            std::exception_ptr error;
            try {
                searched = m_for.read(at, folder, children);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (node->taken) {
                return true; // the walk reads this folder itself
            }
            node->in_flight.reset();
            if (error) {
                // Thrown to the walk once it has taken what was read before, where reading
                // alone would have met it.
                node->error = error;
                break;
            }
            if (searched) {
                node->entries += folder.entries;
                m_ahead += folder.entries;
                node->folders.push_back(std::move(folder));
            }
            for (auto& child : children) {
                node->rest.push_back(std::move(child));
            }
        }
        node->state = State::Read;
        return true;
    }

    const SearchFor m_for;
    const std::size_t m_ahead_bound;
    std::mutex m_mutex;
    std::condition_variable m_for_helpers;
    std::vector<std::shared_ptr<Node>> m_stack;
    std::size_t m_unread = 0;     // unread folders on the stack
    std::size_t m_steal_from = 0; // no unread folder lies below this place
    std::size_t m_ahead = 0;      // entries read and not yet taken by next()
    bool m_at_bound = false;
    std::size_t m_helpers_waiting = 0;
    bool m_stopped = false;
    // The folders next() is handing out.
    std::shared_ptr<Node> m_current;
    std::size_t m_replayed = 0;
};

// The helpers of one search, on threads the runtime lends; ended before the walk they read
// for goes.
class SearchHelpers {
public:
    SearchHelpers(SearchWalk& walk, std::size_t count) : m_walk(walk) {
        if (count == 0) {
            return;
        }
        m_jobs.emplace(runtime::global(), count);
        for (std::size_t i = 0; i < count; ++i) {
            (void)m_jobs->add([&walk] { walk.help(); });
        }
    }
    SearchHelpers(const SearchHelpers&) = delete;
    SearchHelpers& operator=(const SearchHelpers&) = delete;
    ~SearchHelpers() { end(); }

    void end() {
        if (m_jobs) {
            m_walk.stop();
            m_jobs->finish(); // a helper no pool thread began is taken back and returns at once
        }
    }

private:
    SearchWalk& m_walk;
    std::optional<runtime::HelperJobs> m_jobs;
};

} // namespace

Result<SearchResult, FsError> search_dir(std::string_view root, std::string_view query,
                                         std::size_t limit, Hidden hidden) {
    return search_dir(root, query, limit, hidden, Bounds{search_entry_cap});
}

Result<SearchResult, FsError> search_dir(std::string_view root, std::string_view query,
                                         std::size_t limit, Hidden hidden, const Bounds& bounds) {
    const std::string needle = unicode::to_lower(unicode::trim(query));
    if (needle.empty()) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    const auto start = bounds.now();
    auto resolved = normalize_dir(root);
    if (!resolved) {
        return fail(resolved.error());
    }
    const auto deadline = start + bounds.time;
    const std::size_t max_hits = std::max<std::size_t>(limit, 1);

    SearchResult out;
    out.root = resolved->display;
    // More than the walk may count is never read ahead.
    SearchWalk folders(*resolved, SearchFor{needle, hidden}, bounds.entries + 1);
    SearchHelpers helpers(folders, bounds.helpers);

    const auto walk = [&] {
        SearchFolder folder;
        while (folders.next(folder)) {
            auto found = folder.found.begin();
            for (std::uint32_t i = 0; i < folder.entries; ++i) {
                if (out.scanned + 1 > bounds.entries) {
                    out.scanned = bounds.entries + 1;
                    out.truncated = true;
                    return;
                }
                if (out.hits.size() >= max_hits) {
                    ++out.scanned;
                    out.truncated = true;
                    return;
                }
                ++out.scanned;
                // The clock is read every few hundred entries: reading it costs more than
                // looking at a name.
                if (out.scanned % search_clock_every == 0 && bounds.now() > deadline) {
                    out.truncated = true;
                    return;
                }
                if (found == folder.found.end() || found->index != i) {
                    continue;
                }
                const FileInfo& info = found->info;
                SearchHit hit;
                hit.name = name_text(found->name);
                hit.path = join_display(folder.display, hit.name);
                hit.is_dir = info.type == FileType::Directory;
                hit.readonly = !info.owner_writable;
                const bool has_size =
                    info.type == FileType::Regular || info.type == FileType::Symlink;
                hit.size = has_size ? info.size : 0;
                hit.mtime_ms = info.mtime_ms;
                out.hits.push_back(std::move(hit));
                ++found;
            }
        }
    };
    walk();
    helpers.end();

    std::vector<std::string> lower(out.hits.size());
    for (std::size_t i = 0; i < out.hits.size(); ++i) {
        lower[i] = unicode::to_lower(out.hits[i].name);
    }
    std::vector<std::size_t> order(out.hits.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (out.hits[a].is_dir != out.hits[b].is_dir) {
            return out.hits[a].is_dir;
        }
        return lower[a] < lower[b];
    });
    std::vector<SearchHit> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) {
        sorted.push_back(std::move(out.hits[i]));
    }
    out.hits = std::move(sorted);
    out.read_ms = elapsed_ms(bounds, start);
    return out;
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
    auto local = platform::local_path(path);
    if (!local) {
        return fail(local.error());
    }
    auto raw = resolve_shown(*local);
    if (!raw) {
        return fail(raw.error());
    }
    if (!platform::file_info(*raw, Links::NoFollow)) {
        return fail(FsError(FsError::Kind::NotFound));
    }
    if (auto moved = platform::move_to_trash(*raw); !moved) {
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
        if (trimmed.size() > prefix.size() && trimmed.substr(0, prefix.size()) == prefix) {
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
    const std::string display = strip_prefix_magic(*canonical);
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
