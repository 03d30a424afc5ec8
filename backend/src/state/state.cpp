#include "state/state.hpp"

#include "core/log.hpp"
#include "core/time.hpp"
#include "core/unicode.hpp"
#include "platform/command_bound.hpp"
#include "platform/file_io.hpp"
#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "platform/private_dir.hpp"
#include "platform/process.hpp"
#include "state/shelf.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view state_file = "state.json";
constexpr std::string_view corrupt_file = "state.json.corrupt";
constexpr std::string_view log_file = "state-log.ndjson";
// Names tried for one unreadable file kept aside before the save gives up.
constexpr int max_kept_names = 100;

/// "No such file or directory (os error 2)": the system's text and its number.
std::string os_error_text(const OsError& e) {
    return fscore::os_error_text(e);
}

bool one_of(std::string_view value, std::span<const std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

ShelfError invalid_entry(std::string message) {
    return ShelfError{std::move(message), "invalidEntry"};
}

constexpr std::array<std::string_view, 6> column_values = {"size", "mtime", "created",
                                                           "type", "ext",   "attrs"};

std::string_view trim_trailing(std::string_view text, char c) {
    while (!text.empty() && text.back() == c) {
        text.remove_suffix(1);
    }
    return text;
}

/// Moves an unreadable "state.json" aside without ever replacing a copy kept before: the first
/// becomes "state.json.corrupt", later ones "state.json.corrupt-<UTC time>" (with "-2", "-3"
/// ... should that name be taken as well). Answers the name it got, none when there was no
/// file, or the system's text.
Result<std::optional<std::string>, std::string> keep_aside(const fs::path& dir) {
    auto folder = platform::Dir::open(dir.string());
    if (!folder) {
        return fail(os_error_text(folder.error()));
    }
    const std::string from(state_file);
    const std::string stamped =
        std::string(corrupt_file) + "-" +
        time::utc_text(std::chrono::system_clock::now(), time::UtcForm::Stamp);
    std::string name(corrupt_file);
    for (int attempt = 0;; ++attempt) {
        auto moved = folder->rename(from, name, platform::Overwrite::Refuse);
        if (moved) {
            return std::optional<std::string>(std::move(name));
        }
        if (moved.error().code == ENOENT) {
            return std::optional<std::string>();
        }
        if (moved.error().code != EEXIST || attempt >= max_kept_names) {
            return fail(os_error_text(moved.error()));
        }
        name = attempt == 0 ? stamped : stamped + "-" + std::to_string(attempt + 1);
    }
}

std::mutex& process_lock() {
    static std::mutex m;
    return m;
}

/// Calls `take(line)` on each line of the file from the last to the first until it returns
/// false. A CR before the LF is dropped; the final LF does not start an empty line. Reads
/// backwards in blocks, so the cost follows the lines taken rather than the file size.
template <class Take> void lines_backwards(const fs::path& path, Take&& take) {
    auto file = platform::FileStream::open_read(path.string());
    if (!file) {
        return;
    }
    auto size = file->size();
    if (!size) {
        return;
    }
    std::uint64_t pos = *size;
    std::string pending; // the bytes after `pos` not yet handed out, never holding a LF
    bool first_block = true;
    constexpr std::uint64_t block = 64 * 1024;
    auto emit = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return take(line);
    };
    while (pos > 0) {
        const std::uint64_t len = std::min(pos, block);
        pos -= len;
        std::string chunk(static_cast<std::size_t>(len), '\0');
        // A short read means the file shrank or failed under us: stop, as at its start.
        if (auto got = file->read_full_at(chunk, pos); !got || *got < chunk.size()) {
            return;
        }
        chunk += pending;
        if (first_block) {
            first_block = false;
            if (!chunk.empty() && chunk.back() == '\n') {
                chunk.pop_back();
            }
        }
        std::string_view rest = chunk;
        for (auto lf = rest.rfind('\n'); lf != std::string_view::npos; lf = rest.rfind('\n')) {
            if (!emit(rest.substr(lf + 1))) {
                return;
            }
            rest = rest.substr(0, lf);
        }
        pending.assign(rest);
    }
    if (!first_block) {
        emit(pending);
    }
}

/// One line of the activity log; its keys are in byte order, as the log has always had them.
struct LedgerEntry {
    std::string action;
    std::string detail;
    std::string section;
    std::int64_t ts = 0;
};

constexpr auto json_record(json::tag<LedgerEntry>) {
    return json::record<LedgerEntry>("LedgerEntry", json::field("action", &LedgerEntry::action),
                                     json::field("detail", &LedgerEntry::detail),
                                     json::field("section", &LedgerEntry::section),
                                     json::field("ts", &LedgerEntry::ts));
}

} // namespace

std::string quoted_list(std::span<const std::string_view> values) {
    std::string out = "[";
    for (std::string_view v : values) {
        if (out.size() > 1) {
            out += ", ";
        }
        out += '"';
        out += v;
        out += '"';
    }
    out += ']';
    return out;
}

// ---- Text form ----

std::string write_state(const AppState& state) {
    return json::write_text(state);
}

std::string write_prefs(const ViewPrefs& prefs) {
    return json::write_text(prefs);
}

Result<AppState, std::string> read_state(std::string_view text) {
    auto state = json::read_text<AppState>(text);
    if (!state.has_value()) {
        return fail(state.error().text());
    }
    return std::move(*state);
}

// ---- Defaults, paths, checks ----

std::vector<std::string> default_columns() {
    return {"size", "mtime", "type"};
}

std::string key(std::string_view path) {
    if (path.starts_with('/')) {
        std::string_view trimmed = trim_trailing(path, '/');
        return trimmed.empty() ? std::string("/") : std::string(trimmed);
    }
    return unicode::to_lower(trim_trailing(path, '\\'));
}

std::string display_name(std::string_view path) {
    if (path.starts_with('/')) {
        std::string_view trimmed = trim_trailing(path, '/');
        if (trimmed.empty()) {
            return "/";
        }
        return std::string(trimmed.substr(trimmed.rfind('/') + 1));
    }
    std::string_view trimmed = trim_trailing(path, '\\');
    const auto cut = trimmed.rfind('\\');
    return std::string(cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1));
}

std::int64_t now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string ShelfError::text() const {
    return code + ": " + message;
}

Result<void, ShelfError> validate_view_mode(std::string_view value) {
    if (json::word_of<ViewMode>(value)) {
        return {};
    }
    return fail(invalid_entry("view mode must be " + json::joined_words<ViewMode>("|") +
                              ", got: " + std::string(value)));
}

Result<void, ShelfError> validate_sort_by(std::string_view value) {
    if (json::word_of<SortKey>(value)) {
        return {};
    }
    return fail(invalid_entry("sort key must be " + json::joined_words<SortKey>("|") +
                              ", got: " + std::string(value)));
}

Result<void, ShelfError> validate_sort_dir(std::string_view value) {
    if (json::word_of<SortDir>(value)) {
        return {};
    }
    return fail(invalid_entry("sort dir must be " + json::joined_words<SortDir>("|") +
                              ", got: " + std::string(value)));
}

Result<void, ShelfError> validate_group_by(std::string_view value) {
    if (json::word_of<GroupBy>(value)) {
        return {};
    }
    return fail(invalid_entry("group by must be one of " + quoted_list(json::words<GroupBy>())));
}

Result<void, ShelfError> validate_columns(const std::vector<std::string>& columns) {
    if (columns.empty()) {
        return fail(invalid_entry("columns must not be empty"));
    }
    for (const std::string& c : columns) {
        if (!one_of(c, column_values)) {
            return fail(invalid_entry("unknown column: " + c + " (one of " +
                                      quoted_list(column_values) + ")"));
        }
    }
    return {};
}

// ---- The store ----

fs::path StateStore::state_path() const {
    return m_dir / state_file;
}
fs::path StateStore::log_path() const {
    return m_dir / log_file;
}
fs::path StateStore::templates_dir() const {
    return m_dir / "templates";
}

StateStore::Lock::Lock(const fs::path& dir) {
    process_lock().lock();
    // NOTE: a second instance of the program shares the folder and the one temporary name;
    // the advisory lock keeps its saves from interleaving with ours. Where the file system
    // offers no locks we go on with the process lock alone.
    if (auto held = platform::lock_folder(dir.string())) {
        m_dir_lock = std::move(*held);
    }
}

StateStore::Lock::~Lock() {
    (void)m_dir_lock.close();
    process_lock().unlock();
}

namespace {

/// What reading "state.json" found.
struct FileRead {
    AppState state;
    /// A regular file is there but cannot be used (unreadable, not UTF-8, or unparsable).
    bool unreadable = false;
    /// The reader's error text when the file did not parse.
    std::optional<std::string> error;
};

FileRead read_state_file(const fs::path& path) {
    if (auto info = platform::file_info(path.string(), platform::Links::Follow);
        !info || info->type != platform::FileType::Regular) {
        return {};
    }
    auto text = platform::read_file(path.string());
    if (!text.has_value() || !unicode::is_valid_utf8(*text)) {
        return FileRead{{}, true, std::nullopt};
    }
    auto state = read_state(*text);
    if (!state.has_value()) {
        return FileRead{{}, true, std::move(state.error())};
    }
    return FileRead{std::move(*state), false, std::nullopt};
}

} // namespace

namespace {

/// Replaces "state.json" by `state` in one step, keeping an unreadable file aside first.
Result<void, std::string> write_state_file(const fs::path& dir, const AppState& state,
                                           bool unreadable) {
    const std::string text = write_state(state);
    const fs::path target = dir / state_file;
    // The new content is on the disk before anything is moved.
    auto staged = platform::StagedFile::write(target.string(), text);
    if (!staged) {
        return fail(os_error_text(staged.error()));
    }
    if (unreadable) {
        // The user's unreadable state is kept beside the new one, never silently lost.
        auto kept = keep_aside(dir);
        if (!kept) {
            return fail(std::move(kept.error()));
        }
        if (kept->has_value()) {
            log::warn("corvane::state", "unreadable state file kept aside",
                      {log::text("path", (dir / **kept).string())});
        }
    }
    if (auto done = staged->commit(); !done) {
        return fail(os_error_text(done.error()));
    }
    return {};
}

/// Appends one activity-log line; failures are ignored.
void append_line(const fs::path& dir, const Change& c) {
    std::string line = json::write_text(LedgerEntry{c.action, c.detail, c.section, now_ms()});
    line += '\n';
    // One write per line, so concurrent appenders never interleave within a line.
    (void)platform::append_file((dir / log_file).string(), line);
}

} // namespace

struct LaneJob {
    std::mutex mutex;
    std::condition_variable ended;
    /// Its change of the state, if any.
    LaneStep step;
    /// Its step puts a state of its own in place of the file's: the file is read only to tell
    /// whether it is kept aside.
    bool replaces = false;
    /// Its step only reads the state, and takes it: it needs no lock, and leaves none behind.
    bool only_reads = false;
    /// A line of the activity log of its own.
    std::optional<Change> entry;
    /// Reads the activity log, once what came before it is written.
    std::function<void()> log_reader;
    /// Nobody waits for it: a failure is logged.
    bool nobody_waits = false;
    bool given_up = false; ///< its caller stopped waiting: the step is never called
    bool done = false;
    LaneAnswer answer;
};

namespace {

// The thread of one state folder: batches of jobs, one after another in the order they came.
// A thread runs while jobs wait, and ends when none is left.
class Lane : public std::enable_shared_from_this<Lane> {
public:
    explicit Lane(fs::path dir) : m_dir(std::move(dir)) {}

    // Queues `job`; false, and nothing queued, when the batch out has been held past the wait
    // (the folder does not answer).
    bool queue(const std::shared_ptr<LaneJob>& job) {
        std::lock_guard lock(m_mutex);
        if (m_batch_began &&
            std::chrono::steady_clock::now() - *m_batch_began > StateStore::answer_wait) {
            return false;
        }
        m_queue.push_back(job);
        if (m_running) {
            m_arrived.notify_one();
            return true;
        }
        try {
            std::thread([lane = shared_from_this()] { lane->serve(); }).detach();
        } catch (const std::system_error&) {
            m_queue.pop_back();
            return false;
        }
        m_running = true;
        return true;
    }

    // Waits until no job is left, `limit` at most; true when none is.
    bool drained(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_idle.wait_for(lock, limit, [this] { return m_queue.empty() && !m_batch_began; });
    }

    [[nodiscard]] const fs::path& dir() const { return m_dir; }

    // Whether a batch has made the folder.
    [[nodiscard]] bool made() const { return m_made.load(std::memory_order_acquire); }

private:
    void serve() {
        for (;;) {
            std::vector<std::shared_ptr<LaneJob>> batch;
            {
                std::unique_lock lock(m_mutex);
                m_batch_began.reset();
                m_idle.notify_all();
                // Kept a while for the next command's jobs, then let go.
                if (!m_arrived.wait_for(lock, std::chrono::seconds(5),
                                        [this] { return !m_queue.empty(); })) {
                    m_running = false;
                    m_idle.notify_all();
                    return;
                }
                batch.swap(m_queue);
                m_batch_began = std::chrono::steady_clock::now();
            }
            run_batch(batch);
        }
    }

    // One read, the batch's steps in order, and one save where they changed the state: a save
    // comes earlier only before a job that reads the log. Each entry follows its save. The file
    // is read only once a step needs it.
    void run_batch(const std::vector<std::shared_ptr<LaneJob>>& batch) {
        run_locked(batch);
        // Told only once the locks are let go: a caller that forks next leaves none held.
        for (const auto& job : batch) {
            std::lock_guard lock(job->mutex);
            job->done = true;
            job->ended.notify_all();
        }
    }

    void run_locked(const std::vector<std::shared_ptr<LaneJob>>& batch) {
        // A failure here is reported by the save.
        if (platform::make_private_dirs(m_dir)) {
            m_made.store(true, std::memory_order_release);
        }
        // Reads alone take no lock: the file is only ever replaced whole.
        std::optional<StateStore::Lock> held;
        if (std::any_of(batch.begin(), batch.end(),
                        [](const auto& job) { return job->step && !job->only_reads; })) {
            held.emplace(m_dir);
        }
        std::optional<AppState> current;
        bool unreadable = false;
        const auto read = [&](bool record) {
            FileRead got = read_state_file(m_dir / state_file);
            if (record && got.error) {
                append_line(m_dir, Change{"state", "corrupt-reset", *got.error});
            }
            unreadable = got.unreadable;
            m_readable = got.unreadable ? std::nullopt : identity();
            current = std::move(got.state);
        };
        std::vector<std::shared_ptr<LaneJob>> changed; // since the last save
        std::vector<std::pair<Change, bool>> entries;  // each with whether a change made it
        const auto flush = [&] {
            Result<void, std::string> saved;
            if (!changed.empty()) {
                saved = write_state_file(m_dir, *current, unreadable);
                m_readable = saved ? identity() : std::nullopt;
                if (saved) {
                    unreadable = false;
                } else {
                    // What failed is not built on by the jobs after it.
                    current.reset();
                    for (const auto& job : changed) {
                        std::lock_guard lock(job->mutex);
                        job->answer = LaneAnswer{LaneAnswer::Kind::unsaved, saved.error()};
                        if (job->nobody_waits) {
                            log::warn("corvane::state", "state save failed",
                                      {log::display("err", saved.error())});
                        }
                    }
                }
            }
            for (const auto& [entry, of_change] : entries) {
                if (saved || !of_change) {
                    append_line(m_dir, entry);
                }
            }
            changed.clear();
            entries.clear();
        };
        for (const auto& job : batch) {
            std::lock_guard lock(job->mutex);
            if (job->given_up) {
                continue;
            }
            if (job->log_reader) {
                flush();
                job->log_reader();
            }
            if (job->entry) {
                entries.emplace_back(*job->entry, false);
            }
            if (!job->step) {
                continue;
            }
            if (!current && job->replaces && m_readable && m_readable == identity()) {
                // What it replaces is the file this thread saw last, readable.
                current.emplace();
            } else if (!current) {
                read(!job->replaces);
            }
            if (job->only_reads && !changed.empty()) {
                // Changes not saved yet stay for their save.
                AppState copy = *current;
                (void)job->step(copy);
                continue;
            }
            if (auto change = job->step(*current)) {
                entries.emplace_back(std::move(*change), true);
                changed.push_back(job);
            }
            if (job->only_reads) {
                current.reset();
            }
        }
        flush();
    }

    fs::path m_dir;
    std::atomic<bool> m_made{false};
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::condition_variable m_arrived;
    std::vector<std::shared_ptr<LaneJob>> m_queue;
    bool m_running = false;
    // Which file "state.json" is now: its inode, size and time of change.
    [[nodiscard]] std::optional<std::array<std::uint64_t, 3>> identity() const {
        auto info = platform::file_info((m_dir / state_file).string(), platform::Links::Follow);
        if (!info) {
            return std::nullopt;
        }
        return std::array<std::uint64_t, 3>{info->inode, info->size,
                                            static_cast<std::uint64_t>(info->mtime_ms)};
    }

    /// The file this thread last read or saved, when it was readable: a save in its place needs
    /// no read to tell whether it is kept aside.
    std::optional<std::array<std::uint64_t, 3>> m_readable;
    std::optional<std::chrono::steady_clock::time_point> m_batch_began;
};

// The lanes of this process, one a folder. A process made by fork starts with none of its
// parent's: their threads did not come along.
class Lanes {
public:
    Lanes() {
        // Made first, so the lock outlives the lanes' last saves at exit.
        (void)process_lock();
    }
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;
    // A clean exit saves what is queued; a folder that does not answer is not waited for long.
    ~Lanes() {
        std::vector<std::shared_ptr<Lane>> lanes;
        {
            std::lock_guard lock(m_mutex);
            for (auto& [dir, lane] : m_lanes) {
                lanes.push_back(lane);
            }
        }
        for (const auto& lane : lanes) {
            if (!lane->drained(std::chrono::seconds(2))) {
                log::warn("corvane::state", "the state folder did not answer before exit",
                          {log::text("dir", lane->dir().string())});
            }
        }
    }

    std::shared_ptr<Lane> of(const fs::path& dir) {
        std::lock_guard lock(m_mutex);
        if (m_pid != platform::process_id()) {
            // The parent's lanes are left as they are: their locks may be held by its threads.
            new std::map<std::string, std::shared_ptr<Lane>>(std::move(m_lanes));
            m_lanes.clear();
            m_pid = platform::process_id();
        }
        auto& lane = m_lanes[dir.string()];
        if (!lane) {
            lane = std::make_shared<Lane>(dir);
        }
        return lane;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Lane>> m_lanes;
    long m_pid = platform::process_id();
};

Lanes& lanes() {
    static Lanes all;
    return all;
}

std::string not_answering(const fs::path& dir) {
    return "timeout: the state folder " + dir.string() + " does not answer";
}

std::optional<Change> visit(AppState& s, const std::string& path) {
    const std::string k = key(path);
    std::erase_if(s.recents, [&](const RecentItem& r) { return key(r.path) == k; });
    s.recents.insert(s.recents.begin(), RecentItem{path, display_name(path), now_ms()});
    if (s.recents.size() > recents_cap) {
        s.recents.resize(recents_cap);
    }
    return Change{"recents", "visit", path};
}

} // namespace

StateStore::StateStore(fs::path dir) : m_dir(std::move(dir)) {
    // Made on the folder's thread, as every batch makes it; waited for within the bound the
    // first time only, so that a command's store costs no round trip to that thread.
    if (!lanes().of(m_dir)->made()) {
        (void)wait_for(std::make_shared<LaneJob>());
    }
}

LaneAnswer StateStore::run(const LaneStep& step) const {
    auto job = std::make_shared<LaneJob>();
    job->step = step;
    return wait_for(job);
}

LaneAnswer StateStore::wait_for(const std::shared_ptr<LaneJob>& job) const {
    if (!lanes().of(m_dir)->queue(job)) {
        return LaneAnswer{LaneAnswer::Kind::timed_out, not_answering(m_dir)};
    }
    std::unique_lock lock(job->mutex);
    if (job->ended.wait_for(lock, answer_wait, [&] { return job->done; })) {
        return job->answer;
    }
    // Taken under the job's lock: a step under way ends first, and none begins after.
    job->given_up = true;
    job->step = nullptr;
    job->log_reader = nullptr;
    job->entry.reset();
    return LaneAnswer{LaneAnswer::Kind::timed_out, not_answering(m_dir)};
}

AppState StateStore::load() {
    AppState out;
    auto job = std::make_shared<LaneJob>();
    job->only_reads = true;
    job->step = [&](AppState& current) -> std::optional<Change> {
        out = std::move(current);
        return std::nullopt;
    };
    (void)wait_for(job);
    return out;
}

Result<void, std::string> StateStore::save(const AppState& state, std::string_view section,
                                           std::string_view action, std::string_view detail) {
    auto job = std::make_shared<LaneJob>();
    job->replaces = true;
    job->step = [&](AppState& current) -> std::optional<Change> {
        current = state;
        return Change{std::string(section), std::string(action), std::string(detail)};
    };
    const LaneAnswer ran = wait_for(job);
    if (ran.kind != LaneAnswer::Kind::done) {
        return fail(ran.text);
    }
    return {};
}

void StateStore::append_log(std::string_view section, std::string_view action,
                            std::string_view detail) const {
    auto job = std::make_shared<LaneJob>();
    job->entry = Change{std::string(section), std::string(action), std::string(detail)};
    (void)wait_for(job);
}

std::vector<json::Value> StateStore::read_log(std::size_t limit) const {
    std::vector<json::Value> values;
    if (limit == 0) {
        return values;
    }
    auto job = std::make_shared<LaneJob>();
    job->log_reader = [&] {
        lines_backwards(log_path(), [&](std::string_view line) {
            // A line torn by a crash (or not UTF-8) is skipped like any other broken line.
            if (auto v = json::parse(line); v.has_value()) {
                values.push_back(std::move(*v));
            }
            return values.size() < limit;
        });
    };
    if (wait_for(job).kind != LaneAnswer::Kind::done) {
        return {};
    }
    return values;
}

// ---- Recent folders, favourites, workspace, preferences ----

Result<AppState, std::string> StateStore::push_recent(std::string_view path) {
    return transact(
        [&](AppState& s) -> Result<Outcome, std::string> { return visit(s, std::string(path)); });
}

void StateStore::push_recent_later(std::string_view path) {
    auto job = std::make_shared<LaneJob>();
    // Owns what it uses: nobody waits for it.
    job->step = [path = std::string(path)](AppState& s) { return visit(s, path); };
    job->nobody_waits = true;
    if (!lanes().of(m_dir)->queue(job)) {
        log::warn("corvane::state", "push_recent failed",
                  {log::display("err", not_answering(m_dir))});
    }
}

Result<AppState, std::string> StateStore::add_favorite(std::string_view path) {
    if (!is_remote(path) && !platform::is_absolute(path)) {
        return fail("invalidPath: path is not absolute: " + std::string(path));
    }
    // Kept as shown, like the shelf's items; a name several entries show alike is refused.
    if (!is_remote(path)) {
        // Reading the text looks at the disk only for a name that may end in a space or one
        // shown with U+FFFD; only that look waits on its mount, so a favourite on a mount that
        // does not answer is still kept.
        auto real = platform::read_local(path);
        if (!real) {
            return fail(std::string(real.error().code()) + ": " + real.error().message());
        }
    }
    return add_read_favorite(path);
}

Result<AppState, std::string> StateStore::add_read_favorite(std::string_view path) {
    if (!is_remote(path) && !platform::is_absolute(path)) {
        return fail("invalidPath: path is not absolute: " + std::string(path));
    }
    return transact([&](AppState& s) -> Result<Outcome, std::string> {
        const std::string k = key(path);
        if (std::any_of(s.favorites.begin(), s.favorites.end(),
                        [&](const FavItem& f) { return key(f.path) == k; })) {
            return Outcome{};
        }
        s.favorites.push_back(FavItem{std::string(path), display_name(path), now_ms()});
        return Change{"favorites", "add", std::string(path)};
    });
}

Result<AppState, std::string> StateStore::remove_favorite(std::string_view path) {
    return transact([&](AppState& s) -> Result<Outcome, std::string> {
        const std::string k = key(path);
        std::erase_if(s.favorites, [&](const FavItem& f) { return key(f.path) == k; });
        return Change{"favorites", "remove", std::string(path)};
    });
}

Result<AppState, std::string> StateStore::save_workspace(std::string_view layout,
                                                         const std::vector<std::string>& panes) {
    return transact([&](AppState& s) -> Result<Outcome, std::string> {
        s.workspace.layout = std::string(layout);
        s.workspace.panes.clear();
        for (const std::string& p : panes) {
            s.workspace.panes.push_back(WorkspacePane{p});
        }
        return Change{"workspace", "save", std::string(layout)};
    });
}

Result<AppState, std::string> StateStore::set_prefs(const PrefsPatch& patch) {
    return transact([&](AppState& s) -> Result<Outcome, std::string> {
        ViewPrefs& p = s.prefs;
        auto put = [](auto& field, const auto& given) {
            if (given.has_value()) {
                field = *given;
            }
        };
        put(p.sort_by, patch.sort_by);
        put(p.sort_dir, patch.sort_dir);
        put(p.show_hidden, patch.show_hidden);
        put(p.theme, patch.theme);
        put(p.lang, patch.lang);
        put(p.view_mode, patch.view_mode);
        put(p.keymap, patch.keymap);
        if (patch.group_by.has_value()) {
            if (auto ok = validate_group_by(patch.group_by->text); !ok.has_value()) {
                return fail(std::move(ok.error().message));
            }
            p.group_by = *patch.group_by;
        }
        if (patch.columns.has_value()) {
            if (auto ok = validate_columns(*patch.columns); !ok.has_value()) {
                return fail(std::move(ok.error().message));
            }
            p.columns = *patch.columns;
        }
        return Change{"prefs", "set", write_prefs(p)};
    });
}

} // namespace corvane::state
