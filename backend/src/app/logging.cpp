#include "app/logging.hpp"

#include "core/time.hpp"
#include "platform/file_io.hpp"
#include "platform/private_dir.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane::logging {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view target = "corvane::logging";
// The program's version is part of the start line.
constexpr std::string_view start_message = "app start version=0.1.0";
constexpr std::int64_t stale_after_days = 15;
constexpr std::string_view file_prefix = "corvane.log.";
// A writer busy for longer than this (a stalled disk) is not waited for by a flush.
constexpr std::chrono::seconds flush_wait{2};

std::int64_t utc_day(log::TimePoint at) {
    return std::chrono::floor<std::chrono::days>(at).time_since_epoch().count();
}

std::string file_name_for_day(std::int64_t day) {
    return std::string(file_prefix) +
           time::utc_text(std::chrono::sys_days{std::chrono::days{day}}, time::UtcForm::Date);
}

// Private, since lines name folders, hosts and server file names; close-on-exec keeps the
// descriptor out of programs the file manager launches.
Result<std::FILE*, OsError> open_for_append(const fs::path& path) {
    return platform::open_private_append(path.string());
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned lo = 0x80;
        unsigned hi = 0xbf;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            len = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 2;
            lo = c == 0xe0 ? 0xa0 : 0x80; // no overlong forms
            hi = c == 0xed ? 0x9f : 0xbf; // no surrogates
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 3;
            lo = c == 0xf0 ? 0x90 : 0x80;
            hi = c == 0xf4 ? 0x8f : 0xbf; // nothing above U+10FFFF
        } else {
            return false;
        }
        if (i + len >= s.size()) {
            return false; // cut short
        }
        for (std::size_t k = 1; k <= len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            const unsigned min = k == 1 ? lo : 0x80;
            const unsigned max = k == 1 ? hi : 0xbf;
            if (cc < min || cc > max) {
                return false;
            }
        }
        i += len + 1;
    }
    return true;
}

// An optional "+" and one or more decimal digits that fit T.
template <class T> std::optional<T> parse_unsigned_piece(std::string_view s) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
    }
    if (s.empty() ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// The day number of the date that ends a dated file name, if it ends in one.
std::optional<std::int64_t> name_date(std::string_view name) {
    const auto dot = name.rfind('.');
    const std::string_view part = dot == std::string_view::npos ? name : name.substr(dot + 1);
    const auto first = part.find('-');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second = part.find('-', first + 1);
    if (second == std::string_view::npos || part.find('-', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto year = parse_unsigned_piece<std::int64_t>(part.substr(0, first));
    const auto month =
        parse_unsigned_piece<std::uint32_t>(part.substr(first + 1, second - first - 1));
    const auto day = parse_unsigned_piece<std::uint32_t>(part.substr(second + 1));
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
        return std::nullopt;
    }
    return time::days_from_civil(*year, *month, *day);
}

std::mutex g_init_mutex;
bool g_started = false;
std::terminate_handler g_previous_terminate = nullptr;

std::string describe_current_fault() {
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return "terminate called without an active exception";
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return std::string("uncaught exception: ") + e.what();
    } catch (...) {
        return "uncaught exception of a type not derived from std::exception";
    }
}

[[noreturn]] void on_terminate() noexcept {
    // A fault while reporting a fault goes straight to the previous handler.
    static std::atomic_flag entered;
    if (!entered.test_and_set()) {
        try {
            log::panic(describe_current_fault());
        } catch (...) {
        }
    }
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    std::abort();
}

} // namespace

// ---- LineQueue ----

bool LineQueue::try_push(log::Line line) {
    bool was_empty = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_lines.size() >= m_capacity) {
            return false;
        }
        was_empty = m_lines.empty();
        m_lines.push_back(std::move(line));
    }
    // The writer sleeps only on an empty queue, so only the first line needs to wake it.
    if (was_empty) {
        m_ready.notify_one();
    }
    return true;
}

bool LineQueue::wait() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_closed || !m_lines.empty(); });
    return !m_lines.empty();
}

std::deque<log::Line> LineQueue::take() {
    std::deque<log::Line> lines;
    std::lock_guard lock(m_mutex);
    lines.swap(m_lines);
    return lines;
}

std::optional<std::deque<log::Line>>
LineQueue::try_take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex, std::try_to_lock);
    while (!lock.owns_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (void)lock.try_lock();
    }
    std::deque<log::Line> lines;
    lines.swap(m_lines);
    return lines;
}

void LineQueue::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_all();
}

// ---- Writer ----

Result<std::unique_ptr<Writer>, std::string> Writer::open(const fs::path& dir, Options options) {
    const std::int64_t day = utc_day(options.clock());
    const fs::path path = dir / file_name_for_day(day);
    auto file = open_for_append(path);
    if (!file) {
        const std::error_code ec(file.error().code, std::generic_category());
        return fail("cannot open log file " + path.string() + ": " + ec.message());
    }
    return std::unique_ptr<Writer>(new Writer(dir, std::move(options), *file, day));
}

Writer::Writer(fs::path dir, Options options, std::FILE* file, std::int64_t day)
    : m_dir(std::move(dir)), m_clock(std::move(options.clock)), m_queue(options.capacity),
      m_file(file), m_day(day) {
    m_thread = std::thread([this] { run(); });
}

Writer::~Writer() {
    m_queue.close();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::fclose(m_file);
}

void Writer::push(log::Line line) {
    // A full queue drops the line: logging must never hold up the caller.
    (void)m_queue.try_push(std::move(line));
}

void Writer::run() {
    while (m_queue.wait()) {
        try {
            // Taking and writing under one lock keeps the lines in order against flush().
            std::lock_guard lock(m_file_mutex);
            for (const log::Line& line : m_queue.take()) {
                write_line(line);
            }
            std::fflush(m_file);
        } catch (...) {
            // Out of memory while naming the next file: that batch is lost, the writer goes on.
        }
    }
}

void Writer::flush(std::optional<log::Line> last) {
    // Bounded, so a fault inside the writer itself (which holds the lock) cannot hang the
    // process on its way out.
    std::unique_lock lock(m_file_mutex, std::try_to_lock);
    const auto deadline = std::chrono::steady_clock::now() + flush_wait;
    while (!lock.owns_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (void)lock.try_lock();
    }
    // The queue's lock is bounded too: a thread that ends the process from inside a push (out
    // of memory with no handler) still holds it. The waiting lines are then lost, not `last`.
    if (auto waiting = m_queue.try_take(deadline)) {
        for (const log::Line& line : *waiting) {
            write_line(line);
        }
    }
    if (last) {
        write_line(*last);
    }
    std::fflush(m_file);
}

void Writer::write_line(const log::Line& line) {
    const std::int64_t day = utc_day(line.at);
    // Only forward: a line stamped just before midnight but queued after a later one stays in
    // the newer file rather than reopening the old one.
    if (day > m_day) {
        if (auto next = open_for_append(m_dir / file_name_for_day(day))) {
            std::fclose(m_file);
            m_file = *next;
            m_day = day;
        }
        // NOTE: when the new file cannot be opened the line goes to the current one; the next
        // line tries again.
    }
    // A failed write is not reported anywhere: there is nowhere left to report it.
    (void)std::fwrite(line.text.data(), 1, line.text.size(), m_file);
}

// ---- Files ----

std::string file_name_for(log::TimePoint at) {
    return file_name_for_day(utc_day(at));
}

void remove_stale_files(const fs::path& dir, log::TimePoint now) {
    const std::int64_t today = std::max<std::int64_t>(0, utc_day(now));
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name)) {
            continue;
        }
        const auto dated = name_date(name);
        std::int64_t age = 0;
        if (!dated || __builtin_sub_overflow(today, *dated, &age) || age < stale_after_days) {
            continue;
        }
        std::error_code entry_ec;
        if (it->symlink_status(entry_ec).type() == fs::file_type::directory || entry_ec) {
            continue; // folders stay, even empty ones
        }
        fs::remove(it->path(), entry_ec);
    }
}

namespace {

// Logs name folders, hosts and server file names: the folder and the log files an earlier
// version left open to others are closed to them.
void close_to_others(const fs::path& dir) {
    (void)platform::close_to_others(dir);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(file_prefix)) {
            (void)platform::close_to_others(it->path());
        }
    }
}

} // namespace

// ---- Start ----

Result<void, std::string> init(const fs::path& dir) {
    return init(dir, Options{});
}

Result<void, std::string> init(const fs::path& dir, Options options) {
    std::lock_guard lock(g_init_mutex);
    if (g_started) {
        return fail(std::string("logging has already started"));
    }
    // A failure shows when the file cannot be opened.
    (void)platform::make_private_dirs(dir);
    remove_stale_files(dir, options.clock());
    close_to_others(dir);

    auto writer = Writer::open(dir, std::move(options));
    if (!writer) {
        return fail(std::move(writer.error()));
    }
    if (!log::install(**writer)) {
        return fail(std::string("a process-wide logger is already installed"));
    }
    // Installed sinks live until the process ends; nothing is flushed at exit.
    (void)writer->release();
    g_started = true;
    g_previous_terminate = std::set_terminate(on_terminate);
    log::info(target, start_message);
    return {};
}

} // namespace corvane::logging
