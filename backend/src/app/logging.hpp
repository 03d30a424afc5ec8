#pragma once

// Start of the diagnostic log: one file per UTC day, "corvane.log.YYYY-MM-DD", in the log
// directory, written by one background thread from a bounded queue that drops new lines when
// full, so a caller never waits for the disk. Dated files 15 or more days old are removed at start.

#include "core/log.hpp"
#include "core/result.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace corvane::logging {

/// Lines that may wait for the writer before new ones are dropped.
inline constexpr std::size_t default_capacity = 128'000;

/// Source of the current time; tests pass a fake one.
using Clock = std::function<log::TimePoint()>;

/// How a writer is set up; the defaults are the product's.
struct Options {
    Clock clock = [] { return std::chrono::system_clock::now(); };
    std::size_t capacity = default_capacity;
};

/// Bounded queue of finished lines between the threads that log and the writer thread.
class LineQueue {
public:
    explicit LineQueue(std::size_t capacity) : m_capacity(capacity) {}

    /// Queues a line without waiting; false, and the line is dropped, when the queue is full.
    bool try_push(log::Line line);
    /// Waits until a line is queued or the queue is closed; false once closed and empty.
    bool wait();
    /// Moves out every queued line, oldest first; does not wait.
    [[nodiscard]] std::deque<log::Line> take();
    /// The same, but gives up (empty) when the queue stays locked until `deadline`.
    [[nodiscard]] std::optional<std::deque<log::Line>>
    try_take(std::chrono::steady_clock::time_point deadline);
    /// Wakes the waiter for good; lines already queued can still be taken.
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<log::Line> m_lines;
    std::size_t m_capacity;
    bool m_closed = false;
};

/// The daily file writer: lines go to the file of the UTC date they were stamped with, and the
/// writer moves on to the next day's file with the first line stamped after midnight.
class Writer final : public log::Sink {
public:
    /// Opens (creating it when missing) today's file in `dir` for appending and starts the
    /// writer thread. Fails with a message naming the file when it cannot be opened.
    [[nodiscard]] static Result<std::unique_ptr<Writer>, std::string>
    open(const std::filesystem::path& dir, Options options = {});

    /// Writes what is still queued, then stops the thread.
    ~Writer() override;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    [[nodiscard]] log::TimePoint now() const override { return m_clock(); }
    void push(log::Line line) override;
    void flush(std::optional<log::Line> last) override;

private:
    Writer(std::filesystem::path dir, Options options, std::FILE* file, std::int64_t day);
    void run();
    // Caller holds m_file_mutex.
    void write_line(const log::Line& line);

    std::filesystem::path m_dir;
    Clock m_clock;
    LineQueue m_queue;
    std::mutex m_file_mutex;
    std::FILE* m_file;
    std::int64_t m_day;
    std::thread m_thread;
};

/// The name of the log file for a UTC day: "corvane.log.YYYY-MM-DD".
[[nodiscard]] std::string file_name_for(log::TimePoint at);

/// Removes every file in `dir` whose last dot-separated name part is a date (year-month-day,
/// each an optional "+" and decimal digits) 15 or more days before `now`'s UTC day. Folders,
/// other names and entries that cannot be read or removed are left alone.
void remove_stale_files(const std::filesystem::path& dir, log::TimePoint now);

/// Starts logging once per process: creates `dir` (new folders 0700), removes stale dated
/// files, closes the folder and its log files to others, opens today's
/// file, installs the process-wide sink and the fault handler, and logs the start line. Fails
/// when the file cannot be opened or logging has already started; the caller ends the process.
[[nodiscard]] Result<void, std::string> init(const std::filesystem::path& dir);
/// The same with a chosen clock and queue size.
[[nodiscard]] Result<void, std::string> init(const std::filesystem::path& dir, Options options);

/// Logs an internal fault ("panic: <report>") and writes it out before returning.
inline void panic(std::string_view report) {
    log::panic(report);
}

} // namespace corvane::logging
