/*
 * Exercises the log writer, its queue, the clean-up of old files and the process-wide start
 * against real files in temporary folders. Time comes from a fake or fixed clock, so day changes
 * and file ages are exact. The writer tests push lines, flush, and only then read the files, since
 * a background thread does the writing. The start-up test depends on order: a forked child starts
 * and dies first, then this process fails to start once, starts for real, and is refused a second
 * start.
 */
#include "app/logging.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace corvane::logging {
namespace {

using namespace std::chrono;
using corvane::testing::read_file;
using corvane::testing::TempDir;
namespace fs = std::filesystem;

// The hour defaults to noon, so a call that gives only a date lands in the middle of that UTC day,
// away from either midnight.
log::TimePoint utc(year_month_day date, hours h = 12h, minutes m = 0min, seconds s = 0s,
                   microseconds us = 0us) {
    return sys_days{date} + h + m + s + us;
}

// A clock the test moves by hand; only the thread that logs reads it.
struct FakeClock {
    // Shared rather than held by value, so a later set() is seen through the Clock already handed
    // to a Writer.
    std::shared_ptr<log::TimePoint> now = std::make_shared<log::TimePoint>();
    void set(log::TimePoint t) const { *now = t; }
    [[nodiscard]] Clock clock() const {
        // The lambda holds its own reference to the time point, so it stays valid even after this
        // FakeClock is gone. There is no lock: the writer thread picks its file from the stamp in
        // the line and does not call the clock.
        return [now = now] { return *now; };
    }
};

TEST(LogWriter, AppendsToTheFileOfEachLinesUtcDateAndMovesOnAtMidnight) {
    TempDir dir;
    dir.write("corvane.log.2025-01-31", "earlier line\n");
    FakeClock clock;
    // The last microsecond of the day. The second stamp below is only 2 microseconds later, yet it
    // must go to another file.
    clock.set(utc(2025y / 1 / 31, 23h, 59min, 59s, 999999us));
    auto writer = Writer::open(dir.path(), {.clock = clock.clock()});
    ASSERT_TRUE(writer.has_value()) << writer.error();
    Writer& w = **writer;

    log::event_to(w, log::Level::Warn, "corvane::commands", "fs command error",
                  {log::text("code", "notFound"), log::display("e", "path not found")});
    // None of the next three lines may reach a file: two are below Info, and the third is an Error
    // but its target is outside corvane. The writer writes whatever is pushed, so they have to be
    // dropped before push().
    log::event_to(w, log::Level::Debug, "corvane::commands", "debug");
    log::event_to(w, log::Level::Trace, "corvane::commands", "trace");
    log::event_to(w, log::Level::Error, "hyper::proto", "another library");
    clock.set(utc(2025y / 2 / 1, 0h, 0min, 0s, 1us));
    log::event_to(w, log::Level::Info, "corvane::tray_menu", "tray menu action",
                  {log::display("action", "quit")});
    // Whichever of the two threads empties the queue, both do it under the file mutex, so the
    // order holds. Moving to the new day closed the old file, which writes out its buffer, so both
    // files can be read now.
    w.flush(std::nullopt);

    EXPECT_EQ(read_file(dir / "corvane.log.2025-01-31"),
              "earlier line\n"
              "2025-01-31T23:59:59.999999Z  WARN corvane::commands: fs command error "
              "code=\"notFound\" e=path not found\n");
    EXPECT_EQ(read_file(dir / "corvane.log.2025-02-01"),
              "2025-02-01T00:00:00.000001Z  INFO corvane::tray_menu: tray menu action "
              "action=quit\n");
    // Exactly the two daily files: the dropped lines and the day change created nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

fs::perms mode_of(const fs::path& p) {
    // symlink_status reports on the entry itself, so a link would not pass with the mode of its
    // target.
    return fs::symlink_status(p).permissions();
}

TEST(LogWriter, EveryFileIsTheOwnersAlone) {
    TempDir dir;
    // With this mask an ordinary new file would come out as 0644, so a 0600 result must come from
    // the code under test and not from the environment.
    const mode_t umask_before = ::umask(022);
    // Today's file as an earlier version left it, open to everyone.
    dir.write("corvane.log.2025-01-31", "");
    fs::permissions(dir / "corvane.log.2025-01-31", fs::perms(0644));
    FakeClock clock;
    clock.set(utc(2025y / 1 / 31, 23h));
    auto writer = Writer::open(dir.path(), {.clock = clock.clock()});
    ASSERT_TRUE(writer.has_value()) << writer.error();
    // Opening a file that already exists must tighten its mode too, not just set it on creation.
    EXPECT_EQ(mode_of(dir / "corvane.log.2025-01-31"), fs::perms(0600));

    clock.set(utc(2025y / 2 / 1, 0h, 0min, 1s));
    log::event_to(**writer, log::Level::Info, "corvane::x", "next day");
    (*writer)->flush(std::nullopt);
    // This file was created by the day change inside write_line(), a different path from
    // Writer::open().
    EXPECT_EQ(mode_of(dir / "corvane.log.2025-02-01"), fs::perms(0600));
    ::umask(umask_before);
}

TEST(LogWriter, FileNamesFollowTheUtcDate) {
    EXPECT_EQ(file_name_for(utc(2025y / 1 / 31, 23h, 59min, 59s, 999999us)),
              "corvane.log.2025-01-31");
    EXPECT_EQ(file_name_for(utc(2025y / 2 / 1, 0h)), "corvane.log.2025-02-01");
    // Day numbers round down, not towards zero: one hour before the epoch is day -1, while
    // truncation would give day 0 and the name 1970-01-01.
    EXPECT_EQ(file_name_for(utc(1969y / 12 / 31, 23h)), "corvane.log.1969-12-31");
}

TEST(LogWriter, OpeningFailsWhenTodaysFileIsAFolder) {
    TempDir dir;
    // A folder under today's name makes opening for append fail for any user, even root, which a
    // permission bit would not.
    fs::create_directories(dir / "corvane.log.2025-01-31");
    FakeClock clock;
    clock.set(utc(2025y / 1 / 31));
    auto writer = Writer::open(dir.path(), {.clock = clock.clock()});
    ASSERT_FALSE(writer.has_value());
    EXPECT_NE(writer.error().find((dir / "corvane.log.2025-01-31").string()), std::string::npos)
        << writer.error();
}

TEST(LogQueue, AFullQueueDropsTheNewLine) {
    LineQueue queue(3);
    for (const char* text : {"a", "b", "c"}) {
        EXPECT_TRUE(queue.try_push({text, {}}));
    }
    EXPECT_FALSE(queue.try_push({"d", {}}));
    // Returns at once because lines are waiting. On an empty open queue it would block forever
    // here, as no other thread pushes.
    ASSERT_TRUE(queue.wait());
    std::vector<std::string> taken;
    for (auto& line : queue.take()) {
        taken.push_back(line.text);
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(queue.try_push({"e", {}}));
    const auto taken_late = queue.try_take(std::chrono::steady_clock::now() - 1s);
    ASSERT_TRUE(taken_late.has_value()) << "a free lock is taken even past the deadline";
    EXPECT_EQ(taken_late->size(), 1U);
    EXPECT_TRUE(queue.try_push({"e", {}}));
    // The writer's destructor relies on this order: after close(), wait() stays true while lines
    // remain, so the thread writes them, and turns false only once the queue is empty, which ends
    // the thread.
    queue.close();
    EXPECT_TRUE(queue.wait()) << "lines queued before close are still taken";
    EXPECT_EQ(queue.take().size(), 1U);
    EXPECT_FALSE(queue.wait());
}

TEST(LogCleanup, RemovesDatedFilesFifteenDaysOld) {
    enum Kind { File, Folder };
    struct Case {
        std::string name;
        log::TimePoint now;
        bool removed;
        Kind kind = File;
    };
    // Age is a difference of UTC day numbers, not elapsed hours: 16 January minus 1 January is 15,
    // so the file goes, while one second before midnight on the 15th it is still 14.
    const auto jan16 = utc(2024y / 1 / 16, 0h, 0min, 1s);
    // Years after the dates in the malformed names, so a name that stays was rejected as a date
    // and not merely too young.
    const auto later = utc(2030y / 1 / 1);
    // Some rows worked through: 31 February counts as 2 March, so it reaches 15 days on 17 March.
    // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits. 17 December 1969 is day -15, which is
    // 15 days before day 0, and the 18th is only 14. A trailing dot leaves an empty last part, so
    // no date is found.
    const std::vector<Case> cases = {
        {"corvane.log.2024-01-01", jan16, true},
        {"corvane.log.2024-01-01", utc(2024y / 1 / 15, 23h, 59min, 59s), false},
        {"corvane.log", later, false},
        {"notes.txt", later, false},
        {"x.2024-1-1", jan16, true},
        {"x.+2024-+1-+1", jan16, true},
        {"x.0002024-001-001", jan16, true},
        {"2020-01-01", jan16, true},
        {"日志.2020-01-01", jan16, true},
        // Day 31 of February counts on to 2 March.
        {"x.2024-02-31", utc(2024y / 3 / 16), false},
        {"x.2024-02-31", utc(2024y / 3 / 17), true},
        {"x.2024-13-01", later, false},
        {"x.2024-00-10", later, false},
        {"x.2024-01-32", later, false},
        {"x.2024-01-00", later, false},
        {"x.2024-01", later, false},
        {"x.2024-01-01-2", later, false},
        {"x.-2024-01-01", later, false},
        {"x.2024--01", later, false},
        {"x.++2024-01-01", later, false},
        {"x.2024-01-+", later, false},
        {"x.2024-01-1a", later, false},
        {"x.2024-01- 1", later, false},
        {"x.2020-01-01.", later, false},
        // Too large for its piece: must not wrap round to a small, old date.
        {"x.2024-4294967297-01", later, false},
        {"x.2024-01-4294967297", later, false},
        {"x.9223372036854775808-01-01", later, false},
        // Fits the year, but its day number does not fit 64 bits.
        {"x.9223372036854775807-12-31", later, false},
        {"x.2099-01-01", jan16, false},
        {"\xff.2020-01-01", jan16, false},
        {"old.2020-01-01", jan16, false, Folder},
        // A clock before 1970 counts as day 0.
        {"x.1969-12-17", utc(1960y / 6 / 1), true},
        {"x.1969-12-18", utc(1960y / 6 / 1), false},
    };
    for (const Case& c : cases) {
        // A fresh folder for each row, so one row's entry cannot affect the next.
        TempDir dir;
        if (c.kind == Folder) {
            fs::create_directories(dir / c.name);
        } else {
            dir.write(c.name, "x");
        }
        remove_stale_files(dir.path(), c.now);
        EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
    }
}

TEST(LogCleanup, MissingDirectoryIsNotAnError) {
    TempDir dir;
    remove_stale_files(dir / "missing", utc(2024y / 1 / 16));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The number of threads in this process.
std::size_t live_threads() {
    // Linux lists one entry per thread of the process in this folder.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The process-wide logger can start only once, so its whole life is one test. The child that
// dies is forked first, while this process has no other thread: a writer thread alive at the
// fork could hold a lock the child's panic then waits on forever. The child starts its own
// logger in a folder of its own.
TEST(LogInit, StartsOnceAndLogsFaultsBeforeTheProcessEnds) {
    TempDir root;
    const auto when = utc(2025y / 1 / 31, 8h, 9min, 10s, 123456us);
    // A fixed time gives all lines the same stamp, so whole files can be compared. init() takes
    // its options by value, so this one object serves several calls.
    const Options options{.clock = [when] { return when; }};
    const std::string stamp = "2025-01-31T08:09:10.123456Z";
    const std::string start_line = stamp + "  INFO corvane::logging: app start version=0.1.0\n";

    // None of these nested folders exist yet, so init() has to create them.
    const fs::path dying = root / "dying/com.corvane.app/logs";
    const fs::path dying_file = dying / "corvane.log.2025-01-31";
    const std::string before_exception =
        start_line + stamp +
        "  WARN corvane::commands: fs command error code=\"notFound\" e=path not found\n" + stamp +
        " ERROR corvane::logging: panic: thread 'main' failed at src/x.cpp:7: boom\n";
    ASSERT_EQ(live_threads(), 1U) << "run this test in a process of its own, as ctest does";
    // The statement runs in the forked child, so the logger it installs does not count as started
    // here. The check passes only if the child dies and its stderr matches the text given last.
    EXPECT_DEATH(
        {
            if (!init(dying, options)) {
                std::fputs("logging did not start\n", stderr);
                // This exit also counts as a death, but the message printed before it does not
                // match the expected text, so the test still fails.
                std::_Exit(3);
            }
            log::warn("corvane::commands", "fs command error",
                      {log::text("code", "notFound"), log::display("e", "path not found")});
            log::event(log::Level::Debug, "corvane::commands", "not written");
            log::error("tokio::runtime", "not written");
            // No flush here: a panic writes everything waiting, and its own line, before it
            // returns.
            panic("thread 'main' failed at src/x.cpp:7: boom");
            if (read_file(dying_file) != before_exception) {
                std::fputs("the panic returned before its lines were written\n", stderr);
                std::_Exit(3);
            }
            // An exception nobody catches ends the process through the installed handler.
            try {
                throw std::runtime_error("disk on fire");
            } catch (...) {
                // Called inside the catch block so that the exception is still current and the
                // handler can report its text. Left to escape, it would be caught by the test
                // framework instead.
                std::terminate();
            }
        },
        "disk on fire");
    EXPECT_EQ(read_file(dying_file),
              before_exception + stamp +
                  " ERROR corvane::logging: panic: uncaught exception: disk on fire\n");

    const mode_t umask_before = ::umask(022);
    const fs::path blocked = root / "blocked";
    // Makes opening today's file fail, which is the last step that can touch this folder. The
    // clean-up and the mode changes before it have already happened, and nothing is installed, so
    // a later init() can still succeed.
    fs::create_directories(blocked / "corvane.log.2025-01-31");
    root.write("blocked/corvane.log.2025-01-01", "stale");
    root.write("blocked/corvane.log.2025-01-30", "yesterday");
    root.write("blocked/notes.txt", "not a log");
    auto refused = init(blocked, options);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("corvane.log.2025-01-31"), std::string::npos);
    EXPECT_FALSE(fs::exists(blocked / "corvane.log.2025-01-01")) << "clean-up runs first";
    // A log folder and log files an earlier version left open are closed to others.
    EXPECT_EQ(mode_of(blocked), fs::perms(0700));
    EXPECT_EQ(mode_of(blocked / "corvane.log.2025-01-30"), fs::perms(0600));
    // Only names with the log prefix are tightened; other files in the folder keep their mode.
    EXPECT_EQ(mode_of(blocked / "notes.txt"), fs::perms(0644));

    const fs::path dir = root / "state/com.corvane.app/logs";
    auto started = init(dir, options);
    ASSERT_TRUE(started.has_value()) << started.error();
    ::umask(umask_before);
    // Logs name folders, hosts and server file names: the user's alone.
    EXPECT_EQ(mode_of(dir), fs::perms(0700));
    // The parent was missing as well, so it must be created private too, not just the last folder.
    EXPECT_EQ(mode_of(dir.parent_path()), fs::perms(0700));
    EXPECT_EQ(mode_of(dir / "corvane.log.2025-01-31"), fs::perms(0600));
    auto again = init(root / "other", options);
    ASSERT_FALSE(again.has_value());
    // The repeated start is refused before any folder is created or cleaned.
    EXPECT_FALSE(fs::exists(root / "other"));
    log::warn("corvane::commands", "fs command error",
              {log::text("code", "notFound"), log::display("e", "path not found")});
    // Needed before reading: the installed writer is never destroyed, so no destructor will write
    // out the queue.
    log::flush();
    EXPECT_EQ(read_file(dir / "corvane.log.2025-01-31"),
              start_line + stamp +
                  "  WARN corvane::commands: fs command error code=\"notFound\" e=path not "
                  "found\n");
}

} // namespace
} // namespace corvane::logging
