#include "fs/search.hpp"

#include "core/json/write.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "platform/copy.hpp"
#include "platform/files.hpp"
#include "platform/mount_calls.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>

namespace corvane::search {

namespace {

using fscore::elapsed_ms;
using fscore::join_display;
using fscore::name_text;
using fscore::ResolvedDir;
using platform::FileInfo;
using platform::FileType;
using platform::Links;

constexpr std::uint64_t search_clock_every = 256;

// Does the lower-cased `name` hold `lowered_query`? ASCII names are folded in place.
bool name_matches(std::string_view name, std::string_view lowered_query) {
    if (unicode::is_ascii(name)) {
        if (lowered_query.size() > name.size()) {
            return false;
        }
        const auto hit =
            std::search(name.begin(), name.end(), lowered_query.begin(), lowered_query.end(),
                        [](char n, char q) { return unicode::ascii_lower(n) == q; });
        return hit != name.end() || lowered_query.empty();
    }
    return unicode::to_lower(unicode::decode_lossy(name)).find(lowered_query) != std::string::npos;
}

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

// `name` in the folder at `folder`, both as the file system spells them.
std::string entry_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

// What the search looks for; reading a folder with it touches nothing shared.
struct SearchFor {
    std::string_view needle;
    Hidden hidden;
    /// The mount points below the root, sorted: never asked, never entered.
    const std::vector<std::string>* mount_points;
    /// Until when statuses that may wait on another file system are waited for.
    std::chrono::steady_clock::time_point deadline;

    [[nodiscard]] bool is_mount_point(std::string_view folder, std::string_view name) const {
        return !mount_points->empty() &&
               std::binary_search(mount_points->begin(), mount_points->end(),
                                  entry_path(folder, name));
    }

    // Reads the folder `at` into `out`, its subfolders into `children` in the order met. False
    // when it is not searched: it cannot be opened or, below the root, it is a link now or holds
    // another file system (a mount point is listed, never entered).
    bool read(SearchPending& at, SearchFolder& out, std::vector<SearchPending>& children) const {
        const bool relative = at.parent != nullptr;
        // By its path, the root and deep folders are reached through no link at all: the path
        // was made of folders, and one swapped for a link since leads elsewhere.
        auto opened = relative ? at.parent->open_child(std::string_view(at.path).substr(at.name_at),
                                                       platform::Mounts::Stay)
                               : platform::TreeDir::open_without_links(at.path);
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
        // Hits whose status may wait on another file system (a mount point, a link's target):
        // asked on helper threads, for a short while, once the folder is read.
        std::vector<std::size_t> ask_found;
        std::vector<std::string> ask_paths;
        // A failing read ends the folder, as the end of its entries does.
        for (auto item = dir->next_item(); item && *item; item = dir->next_item()) {
            const std::string_view name = (*item)->name;
            FileType type = (*item)->type;
            std::optional<FileInfo> info;
            // Known from the mount table: its own status may never come.
            const bool mount_point = is_mount_point(at.path, name);
            if (mount_point) {
                type = FileType::Directory;
                info = FileInfo{};
                info->type = FileType::Directory;
            } else if (type == FileType::Unknown) {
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
                if (info && (mount_point || info->type == FileType::Symlink)) {
                    ask_found.push_back(out.found.size());
                    ask_paths.push_back(entry_path(at.path, name));
                }
                if (info) {
                    out.found.push_back({index, std::string(name), *info});
                }
            }
            if (type == FileType::Directory && !mount_point) {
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
        if (!ask_paths.empty()) {
            const auto got = platform::statuses(ask_paths, fscore::entry_wait, deadline);
            for (std::size_t k = 0; k < got.size(); ++k) {
                FileInfo& info = out.found[ask_found[k]].info;
                // A link to a folder is reported as a folder, never entered; a mount point that
                // did not answer stays a folder of unknown size and time.
                if (got[k] &&
                    (info.type == FileType::Directory || got[k]->type == FileType::Directory)) {
                    info = *got[k];
                    info.type = FileType::Directory;
                }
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
    auto resolved = fscore::normalize_dir(root);
    if (!resolved) {
        return fail(resolved.error());
    }
    const auto deadline = start + bounds.time;
    const std::size_t max_hits = std::max<std::size_t>(limit, 1);

    SearchResult out;
    out.root = resolved->display;
    // More than the walk may count is never read ahead.
    const auto mount_points = platform::mount_points_below(resolved->canonical);
    const SearchFor what{needle, hidden, &mount_points,
                         std::chrono::steady_clock::now() + bounds.time};
    SearchWalk folders(*resolved, what, bounds.entries + 1);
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

void write_json(json::Writer& w, const SearchHit& h) {
    w.begin_object()
        .key("path")
        .string(h.path)
        .key("name")
        .string(h.name)
        .key("isDir")
        .boolean(h.is_dir)
        .key("readonly")
        .boolean(h.readonly)
        .key("size")
        .number(h.size)
        .key("mtimeMs")
        .number(h.mtime_ms)
        .end_object();
}

void write_json(json::Writer& w, const SearchResult& r) {
    std::size_t bytes = w.str().size() + r.root.size() + 96;
    for (const auto& h : r.hits) {
        bytes += h.name.size() + h.path.size() + 120;
    }
    w.reserve(bytes);
    w.begin_object().key("root").string(r.root).key("hits").begin_array();
    for (const auto& h : r.hits) {
        write_json(w, h);
    }
    w.end_array()
        .key("truncated")
        .boolean(r.truncated)
        .key("scanned")
        .number(r.scanned)
        .key("readMs")
        .number(r.read_ms)
        .end_object();
}

} // namespace corvane::search
