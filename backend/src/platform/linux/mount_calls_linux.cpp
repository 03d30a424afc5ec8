#ifndef __linux__
#error "mount_calls_linux.cpp is the Linux implementation"
#endif

#include "platform/mount_calls.hpp"

#include "platform/files.hpp"
#include "platform/linux/mount_table.hpp"
#include "platform/linux/statx_info.hpp"
#include "platform/slow_calls.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <unistd.h>

namespace corvane::platform {

namespace {

using Table = std::shared_ptr<const std::vector<mounts::MountRecord>>;

// The table the looks on this thread use while a OneTable lives.
thread_local const std::vector<mounts::MountRecord>* t_table = nullptr;
// The OneTable's own hold on it.
thread_local const Table* t_held = nullptr;

// Whether `path` has no "//", "." or trailing "/" to tidy.
bool is_tidy(std::string_view path) {
    // One pass: this runs at every look.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] == '/' && (path[i + 1] == '/' || path[i + 1] == '.')) {
            return false;
        }
    }
    return path.size() <= 1 || path.back() != '/';
}

// "/a//b/./c" as "/a/b/c".
std::string tidy(std::string_view path) {
    if (is_tidy(path)) {
        return std::string(path);
    }
    std::string out = std::filesystem::path(path).lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

MountRef ref_of(const mounts::MountRecord* m) {
    return m == nullptr ? MountRef{0, "/"} : MountRef{m->id, m->mount_point};
}

// A folder resolved by one run of looks, and a descriptor of it (O_PATH: it reads nothing)
// that its entries are reached through, as cheaply as find reaches them.
struct Folder {
    std::string real;
    int fd = -1;
};

// Folders already resolved by one run of looks.
struct Folders {
    explicit Folders(const std::vector<mounts::MountRecord>& table)
        : any_may_stop(std::any_of(table.begin(), table.end(), mounts::may_stop_answering)) {}
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;
    ~Folders() {
        for (const auto& [text, folder] : known) {
            if (folder.fd >= 0) {
                ::close(folder.fd);
            }
        }
    }
    /// Whether the table the looks read has a mount that may stop answering: without one,
    /// no walk of the kernel can wait for ever, and a link is followed in one call.
    const bool any_may_stop;
    std::mutex mutex;
    std::map<std::string, Folder, std::less<>> known;
};

// The folder `folder`, resolved once for all the paths of `folders`.
Result<Folder, OsError> real_folder(std::string_view folder, Folders& folders) {
    {
        const std::lock_guard lock(folders.mutex);
        if (auto it = folders.known.find(folder); it != folders.known.end()) {
            return it->second;
        }
    }
    auto resolved = real_path(std::string(folder));
    if (!resolved) {
        return fail(resolved.error());
    }
    Folder made{*resolved, -1};
    if (reach(made.real)) {
        made.fd = ::open(made.real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    const std::lock_guard lock(folders.mutex);
    auto [it, fresh] = folders.known.emplace(std::string(folder), made);
    if (!fresh && made.fd >= 0) {
        ::close(made.fd); // another thread resolved it meanwhile
    }
    return it->second;
}

// Where the absolute `path` splits into a folder and a last name; npos for the root and a
// path ending in "/".
std::size_t last_cut(const std::string& path) {
    const auto cut = path.rfind('/');
    return cut == std::string::npos || cut == 0 || cut + 1 == path.size() ? std::string::npos : cut;
}

// real_path of the absolute `path`, its folder resolved once for all the paths of `folders`.
Result<std::string, OsError> real_path_cached(const std::string& path, Folders& folders) {
    const auto cut = last_cut(path);
    if (cut == std::string::npos) {
        return real_path(path);
    }
    auto folder = real_folder(std::string_view(path).substr(0, cut), folders);
    if (!folder) {
        return fail(folder.error());
    }
    return real_path_in(folder->real, std::string_view(path).substr(cut + 1));
}

std::string joined(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (!out.ends_with('/')) {
        out += '/';
    }
    out += name;
    return out;
}

// A glance at what the entry `path` shows, links followed. A link is read, and the status of
// its target taken in one call that waits on the mount its text lies on: the kernel walks the
// text as fast as a plain stat does. A link whose text climbs with ".." (which may leave the
// mounts its text names), and anything else, is resolved step by step.
std::optional<FileInfo> glance_status(const std::string& path, Folders& folders) {
    if (const auto cut = last_cut(path); cut != std::string::npos) {
        auto folder = real_folder(std::string_view(path).substr(0, cut), folders);
        if (!folder) {
            return std::nullopt;
        }
        const std::string name(std::string_view(path).substr(cut + 1));
        const std::string entry = joined(folder->real, name);
        if (folder->fd < 0 || !reach(entry)) {
            return std::nullopt;
        }
        if (!folders.any_may_stop) {
            auto got = detail::statx_at(folder->fd, name.c_str(), 0);
            return got ? std::optional<FileInfo>(*got) : std::nullopt;
        }
        std::array<char, path_limit> text{};
        const ssize_t n = ::readlinkat(folder->fd, name.c_str(), text.data(), text.size());
        if (n > 0 && static_cast<std::size_t>(n) < text.size()) {
            const std::string_view target(text.data(), static_cast<std::size_t>(n));
            const std::string whole =
                target.starts_with('/') ? std::string(target) : joined(folder->real, target);
            const auto at = last_cut(whole);
            if (whole.find("/..") == std::string::npos && whole.size() < path_limit &&
                at != std::string::npos) {
                // The target's folder, resolved once too (the links of a folder of shortcuts
                // often lead into one folder): the status is one short walk from it.
                auto into = real_folder(std::string_view(whole).substr(0, at), folders);
                if (!into || into->fd < 0) {
                    return std::nullopt;
                }
                const std::string last = whole.substr(at + 1);
                if (!reach(joined(into->real, last))) {
                    return std::nullopt;
                }
                auto got = detail::statx_at(into->fd, last.c_str(), 0);
                return got ? std::optional<FileInfo>(*got) : std::nullopt;
            }
        }
    }
    auto real = real_path_cached(path, folders);
    if (!real || !reach(*real)) {
        return std::nullopt;
    }
    auto got = file_info(*real, Links::Follow);
    return got ? std::optional<FileInfo>(*got) : std::nullopt;
}

} // namespace

SlowCalls& slow_calls() {
    // Never destroyed: a call stuck in the kernel may outlive every static.
    static SlowCalls& calls = *new SlowCalls();
    return calls;
}

std::string mount_key(std::uint64_t id) {
    return "mount " + std::to_string(id);
}

OneTable::OneTable() : OneTable(nullptr) {}

OneTable::OneTable(std::shared_ptr<const std::vector<mounts::MountRecord>> table) {
    if (t_table != nullptr) {
        return;
    }
    m_table = table ? std::move(table) : mounts::current();
    t_table = m_table.get();
    t_held = &m_table;
}

OneTable::~OneTable() {
    if (m_table) {
        t_table = nullptr;
        t_held = nullptr;
    }
}

namespace {

MountRef holding_in(const std::vector<mounts::MountRecord>& table, std::string_view path) {
    // No path that long is taken: no need to tidy a huge text.
    if (path.size() >= path_limit) {
        return ref_of(mounts::holding(table, "/"));
    }
    return ref_of(is_tidy(path) ? mounts::holding(table, path)
                                : mounts::holding(table, tidy(path)));
}

// The mounts of the folder last asked about on this thread, by one table: its own, and its
// entries' that are mount points.
struct FolderMounts {
    Table table; ///< kept, so that no other table takes its address
    std::string folder;
    MountRef mount;
    std::vector<std::pair<std::string, MountRef>> points;
};

// holding_in for `table`; the looks of a listing share their folder, so the table is searched
// once a folder, not at every look.
MountRef holding_by_folder(const Table& table, std::string_view path) {
    thread_local FolderMounts last;
    const auto cut = path.rfind('/');
    if (cut == std::string_view::npos || cut == 0 || cut + 1 == path.size() ||
        path.size() >= path_limit || !is_tidy(path)) {
        return holding_in(*table, path);
    }
    const std::string_view folder = path.substr(0, cut);
    if (last.table != table || last.folder != folder) {
        last.table = table;
        last.folder.assign(folder);
        last.mount = ref_of(mounts::holding(*table, folder));
        last.points.clear();
        for (const auto& m : *table) {
            const std::string_view point = m.mount_point;
            if (point.size() > cut + 1 && point[cut] == '/' && point.starts_with(folder) &&
                point.find('/', cut + 1) == std::string_view::npos) {
                last.points.emplace_back(point.substr(cut + 1), ref_of(&m));
            }
        }
    }
    // A later line at the same point was mounted over the earlier one.
    const std::string_view name = path.substr(cut + 1);
    const MountRef* found = &last.mount;
    for (const auto& [point_name, ref] : last.points) {
        if (point_name == name) {
            found = &ref;
        }
    }
    return *found;
}

} // namespace

MountRef mount_holding(std::string_view path) {
    if (t_held != nullptr) {
        return holding_by_folder(*t_held, path);
    }
    return holding_by_folder(mounts::current(), path);
}

std::vector<std::pair<std::string, MountRef>> mount_points_in(std::string_view folder) {
    const auto table = mounts::current();
    const std::string base = tidy(folder);
    const std::string prefix = base == "/" ? base : base + "/";
    std::vector<std::pair<std::string, MountRef>> out;
    for (const auto& m : *table) {
        const std::string_view point = m.mount_point;
        if (point.size() <= prefix.size() || !point.starts_with(prefix) ||
            point.find('/', prefix.size()) != std::string_view::npos) {
            continue;
        }
        const std::string name(point.substr(prefix.size()));
        // A later line at the same point was mounted over the earlier one.
        auto same =
            std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
        if (same != out.end()) {
            same->second = ref_of(&m);
        } else {
            out.emplace_back(name, ref_of(&m));
        }
    }
    return out;
}

std::vector<std::string> mount_points_below(std::string_view folder) {
    const auto table = mounts::current();
    const std::string base = tidy(folder);
    const std::string prefix = base == "/" ? base : base + "/";
    std::vector<std::string> out;
    for (const auto& m : *table) {
        if (m.mount_point.size() > prefix.size() && m.mount_point.starts_with(prefix)) {
            out.push_back(m.mount_point);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

MountPointsBelow::MountPointsBelow(std::string folder) : m_folder(std::move(folder)) {
    (void)at(m_folder, true);
}

bool MountPointsBelow::at(const std::string& path, bool fresh) {
    if (fresh) {
        auto table = mounts::current();
        if (table != m_table) {
            m_points = mount_points_below(m_folder);
            m_table = std::move(table);
        }
    }
    return !m_points.empty() && std::binary_search(m_points.begin(), m_points.end(), path);
}

bool any_may_stop_answering() {
    // The answer for the table last asked about, which is kept so that its address stays its.
    thread_local Table last;
    thread_local bool last_any = true;
    Table now;
    const Table& table = t_held != nullptr ? *t_held : (now = mounts::current());
    if (table != last) {
        last_any = std::any_of(table->begin(), table->end(), mounts::may_stop_answering);
        last = table;
    }
    return last_any;
}

bool stalled(std::string_view path) {
    return slow_calls().stuck(mount_key(mount_holding(path).id));
}

bool reach(std::string_view path) {
    const auto mount = mount_holding(path);
    // The key of the mount the last look on this thread reached, made once.
    thread_local std::uint64_t last_id = ~std::uint64_t{0};
    thread_local std::string key;
    if (mount.id != last_id) {
        key = mount_key(mount.id);
        last_id = mount.id;
    }
    if (!SlowCalls::touch(key)) {
        return false;
    }
    // Inside a call touch refused a stuck mount already.
    return SlowCalls::in_call() || !slow_calls().stuck(key);
}

bool going_on() {
    return SlowCalls::going_on();
}

namespace detail {

// The rounds of ask_by_mount, the first begun apart from the waits, so that its calls run
// while the caller goes on.
class AskRounds {
public:
    AskRounds(std::shared_ptr<const std::vector<std::string>> paths,
              SlowCalls::Clock::duration per_call, SlowCalls::Need need,
              std::function<bool(std::size_t)> ask);
    AskRounds(const AskRounds&) = delete;
    AskRounds& operator=(const AskRounds&) = delete;
    ~AskRounds();
    /// Begins a round of the calls not done; false when none could begin.
    bool begin();
    /// Whether the round begun has ended (or none runs).
    [[nodiscard]] bool ended() const {
        return !m_group || m_group->ended_by(SlowCalls::Clock::now());
    }
    /// Waits for the round begun, then asks again in rounds until every call is done or
    /// `deadline` passed.
    void finish(SlowCalls::Clock::time_point deadline);

private:
    struct Asked {
        std::mutex mutex;
        std::vector<bool> done;
    };
    std::shared_ptr<const std::vector<std::string>> m_paths;
    SlowCalls::Clock::duration m_per_call;
    SlowCalls::Need m_need;
    std::shared_ptr<Asked> m_asked;
    std::shared_ptr<const std::function<bool(std::size_t)>> m_ask;
    Table m_table;
    std::vector<std::size_t> m_left;
    std::unique_ptr<SlowCalls::Group> m_group;
};

AskRounds::AskRounds(std::shared_ptr<const std::vector<std::string>> paths,
                     SlowCalls::Clock::duration per_call, SlowCalls::Need need,
                     std::function<bool(std::size_t)> ask)
    : m_paths(std::move(paths)), m_per_call(per_call), m_need(need),
      m_asked(std::make_shared<Asked>()),
      m_ask(std::make_shared<const std::function<bool(std::size_t)>>(std::move(ask))),
      m_table(mounts::current()) {
    m_asked->done.resize(m_paths->size());
    m_left.resize(m_paths->size());
    std::iota(m_left.begin(), m_left.end(), std::size_t{0});
}

AskRounds::~AskRounds() = default;

bool AskRounds::begin() {
    // Each round asks the paths of each mount on a thread of their own, and ends once every
    // call answered or hung; a hung call's mount is stuck (or busy) then: the next round asks
    // the calls it kept from beginning, and refuses that mount's at once.
    std::map<std::string, std::vector<std::size_t>> by_mount;
    // The paths of a folder share their mount: its key and state are taken once a run.
    std::uint64_t last_id = ~std::uint64_t{0};
    std::vector<std::size_t>* last_asked = nullptr;
    for (const std::size_t i : m_left) {
        const std::uint64_t id = holding_by_folder(m_table, (*m_paths)[i]).id;
        if (id != last_id) {
            std::string key = mount_key(id);
            const bool answers = m_need == SlowCalls::Need::glance ? !slow_calls().busy(key)
                                                                   : !slow_calls().stuck(key);
            last_asked = answers ? &by_mount[std::move(key)] : nullptr;
            last_id = id;
        }
        if (last_asked != nullptr) {
            last_asked->push_back(i);
        }
    }
    if (by_mount.empty()) {
        return false;
    }
    m_group = std::make_unique<SlowCalls::Group>(m_need);
    bool started = false;
    for (auto& [key, group_paths] : by_mount) {
        auto mine = std::make_shared<const std::vector<std::size_t>>(std::move(group_paths));
        std::vector<std::string> keys(mine->size(), key);
        started |= slow_calls().start(
            *m_group, std::move(keys),
            [asked = m_asked, ask = m_ask, mine, table = m_table](std::size_t k) {
                const OneTable one(table);
                const std::size_t i = (*mine)[k];
                if ((*ask)(i)) {
                    const std::lock_guard lock(asked->mutex);
                    asked->done[i] = true;
                }
            });
    }
    if (!started) {
        m_group.reset();
    }
    return started;
}

void AskRounds::finish(SlowCalls::Clock::time_point deadline) {
    for (;;) {
        if (m_group) {
            m_group->wait_until(deadline, m_per_call);
            m_group.reset();
            const std::lock_guard lock(m_asked->mutex);
            std::erase_if(m_left, [&](std::size_t i) { return m_asked->done[i]; });
        }
        if (m_left.empty() || SlowCalls::Clock::now() >= deadline || !begin()) {
            return;
        }
    }
}

void ask_by_mount(const std::vector<std::string>& paths, SlowCalls::Clock::duration per_call,
                  SlowCalls::Clock::time_point deadline, SlowCalls::Need need,
                  const std::function<bool(std::size_t)>& ask) {
    AskRounds rounds(std::make_shared<const std::vector<std::string>>(paths), per_call, need, ask);
    if (SlowCalls::Clock::now() < deadline && rounds.begin()) {
        rounds.finish(deadline);
    }
}

} // namespace detail

struct StatusesAhead::State {
    struct Answers {
        std::mutex mutex;
        std::vector<std::optional<FileInfo>> infos;
    };
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    std::optional<detail::AskRounds> rounds;
    bool begun = false;
};

StatusesAhead::StatusesAhead(std::vector<std::string> paths, SlowCalls::Clock::duration per_call,
                             SlowCalls::Need need)
    : m_state(std::make_unique<State>()) {
    m_state->answers->infos.resize(paths.size());
    // One list of the paths, shared by the rounds and their calls.
    auto asked_paths = std::make_shared<const std::vector<std::string>>(std::move(paths));
    // The folders of the paths are resolved once: a listing's links share theirs.
    auto folders = std::make_shared<Folders>(*mounts::current());
    m_state->rounds.emplace(
        asked_paths, per_call, need,
        [answers = m_state->answers, asked_paths, folders, need](std::size_t i) {
            const std::string& path = (*asked_paths)[i];
            std::optional<FileInfo> info;
            if (need == SlowCalls::Need::glance) {
                info = glance_status(path, *folders);
            } else if (auto real = real_path_cached(path, *folders); real && reach(*real)) {
                if (auto got = file_info(*real, Links::Follow)) {
                    info = *got;
                }
            }
            const std::lock_guard lock(answers->mutex);
            answers->infos[i] = info;
            return true;
        });
    m_state->begun = m_state->rounds->begin();
}

StatusesAhead::StatusesAhead(StatusesAhead&&) noexcept = default;
StatusesAhead& StatusesAhead::operator=(StatusesAhead&&) noexcept = default;
StatusesAhead::~StatusesAhead() = default;

bool StatusesAhead::ready() const {
    return !m_state || !m_state->begun || m_state->rounds->ended();
}

std::vector<std::optional<FileInfo>> StatusesAhead::take(SlowCalls::Clock::time_point deadline) {
    if (!m_state) {
        return {};
    }
    if (m_state->begun) {
        m_state->rounds->finish(deadline);
        m_state->begun = false;
    }
    const std::lock_guard lock(m_state->answers->mutex);
    return m_state->answers->infos;
}

std::vector<std::optional<FileInfo>> statuses(const std::vector<std::string>& paths,
                                              SlowCalls::Clock::duration per_call,
                                              SlowCalls::Clock::time_point deadline,
                                              SlowCalls::Need need) {
    if (SlowCalls::Clock::now() >= deadline) {
        return std::vector<std::optional<FileInfo>>(paths.size());
    }
    return StatusesAhead(paths, per_call, need).take(deadline);
}

FsError stalled_error(std::string_view point) {
    return FsError::timeout(std::string(point) + " does not answer");
}

namespace detail {

namespace {

// The mount point of the mount with `key`; `fallback` when the table has it no longer.
std::string point_of_key(const std::string& key, const std::string& fallback) {
    const auto table = mounts::current();
    auto it = std::find_if(table->begin(), table->end(),
                           [&](const auto& m) { return mount_key(m.id) == key; });
    return it != table->end() ? it->mount_point : fallback;
}

} // namespace

std::string point_of_key(const std::string& key) {
    return key.starts_with("mount ") ? point_of_key(key, std::string()) : std::string();
}

std::string run_within(std::string_view path, SlowCalls::Clock::duration limit,
                       std::function<void()> work) {
    const auto mount = mount_holding(path);
    const std::string key = mount_key(mount.id);
    if (slow_calls().stuck(key)) {
        return mount.point;
    }
    SlowCalls::Group group;
    if (!slow_calls().start(group, {key}, [work = std::move(work)](std::size_t) { work(); })) {
        return mount.point;
    }
    const bool answered = group.wait_until(SlowCalls::Clock::now() + limit);
    const std::string& blamed = group.stalled_key();
    if (blamed.empty()) {
        return answered ? std::string() : mount.point;
    }
    return point_of_key(blamed, mount.point);
}

std::string run_while_answering(const std::vector<std::string>& paths,
                                SlowCalls::Clock::duration limit, std::function<void()> work) {
    std::string first;
    {
        const OneTable table;
        for (const auto& path : paths) {
            auto point = mount_holding(path).point;
            if (stalled(point)) {
                return point;
            }
            if (first.empty()) {
                first = std::move(point);
            }
        }
    }
    if (first.empty()) {
        first = "/";
    }
    if (SlowCalls::in_call()) {
        // Path work of a command (or another helper call): its own bound judges it.
        const bool refused_before = !SlowCalls::refused_key().empty();
        work();
        const std::string refused = SlowCalls::refused_key();
        return refused_before || refused.empty() ? std::string() : point_of_key(refused, first);
    }
    static std::atomic<std::uint64_t> runs{0};
    SlowCalls::Group group;
    if (!slow_calls().start(group, {"long work " + std::to_string(++runs)},
                            [work = std::move(work)](std::size_t) { work(); })) {
        return first;
    }
    // Most transfers are small: the caller looks for the end a while before it sleeps.
    auto look_first = std::chrono::microseconds(300);
    for (;;) {
        const auto last = group.last_step();
        if (!last) {
            (void)group.ended_by(SlowCalls::Clock::now());
            const std::string& refused = group.stalled_key();
            return refused.empty() ? std::string() : point_of_key(refused, first);
        }
        if (SlowCalls::Clock::now() - *last >= limit) {
            const std::string& blamed = group.stop_waiting(limit);
            return blamed.empty() ? first : point_of_key(blamed, first);
        }
        (void)group.ended_by(*last + limit, look_first);
        look_first = std::chrono::microseconds(0);
    }
}

} // namespace detail

} // namespace corvane::platform
