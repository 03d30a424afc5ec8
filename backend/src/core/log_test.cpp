/*
 * Checks how a log event becomes one line of text and which events reach a sink. The first two
 * tests call format_line directly with a chosen time, so they compare whole lines without a sink
 * or filter. The filter test passes events to event_to with a fresh recording sink per row. The
 * last test goes through the process-wide sink, whose state outlives it, so its steps depend on
 * their order: log and flush with nothing installed, install, then log and panic.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::log {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// Adds the time of day to midnight UTC of the date. The sum counts in nanoseconds and converts to
// TimePoint implicitly, which compiles only where the system clock's tick is at least that fine.
TimePoint utc(year_month_day date, hours h, minutes m, seconds s, nanoseconds frac) {
    return sys_days{date} + h + m + s + frac;
}

// Keeps what it is given instead of writing it, with pushes and flushes in separate lists so a
// test can tell which way a line came. Its clock stands still at `stamp`, which makes the text of
// a line predictable.
class RecordingSink final : public Sink {
public:
    TimePoint stamp = utc(2025y / 1 / 31, 8h, 9min, 10s, 0ns);
    std::vector<Line> pushed;
    // One entry per flush call: empty for a plain flush(), holding the line for a panic.
    std::vector<std::optional<Line>> flushed;

    [[nodiscard]] TimePoint now() const override { return stamp; }
    void push(Line line) override { pushed.push_back(std::move(line)); }
    void flush(std::optional<Line> last) override { flushed.push_back(std::move(last)); }
};

TEST(LogLine, LayoutOfEvents) {
    struct Case {
        Level level;
        std::string target;
        std::string message;
        // Field::name is only a view, so names in these rows must be literals or other text that
        // outlives the vector; values are owned copies.
        std::vector<Field> fields;
        TimePoint at;
        std::string line;
    };
    // The Debug and Trace rows still expect text, because format_line does not filter. The 1969
    // row lies 999,500 microseconds before the epoch: its negative count must be rounded down to
    // whole seconds to give 59.000500. The `s` suffix on the escapes row keeps the text behind its
    // embedded NUL, where a plain literal would end. Literals are split after some \x escapes
    // because a following letter such as "c" or "d" would be read as another hex digit.
    const std::vector<Case> cases = {
        {Level::Warn,
         "corvane::commands",
         "fs command error",
         {text("code", "notFound"), display("e", "path not found")},
         // Nanoseconds are cut, not rounded.
         utc(2025y / 1 / 31, 8h, 9min, 10s, 123456789ns),
         "2025-01-31T08:09:10.123456Z  WARN corvane::commands: fs command error code=\"notFound\" "
         "e=path not found\n"},
        {Level::Info,
         "corvane::logging",
         "app start version=0.1.0",
         {},
         utc(2025y / 2 / 1, 0h, 0min, 0s, 42us),
         "2025-02-01T00:00:00.000042Z  INFO corvane::logging: app start version=0.1.0\n"},
        {Level::Error,
         "corvane::shelf",
         "shelf command error",
         {text("message", "bad \"item\""), display("n", 3)},
         utc(1999y / 12 / 31, 23h, 59min, 59s, 999999us),
         "1999-12-31T23:59:59.999999Z ERROR corvane::shelf: shelf command error bad \"item\" "
         "n=3\n"},
        {Level::Debug,
         "corvane::x",
         "m",
         {display("ok", true), display("d", -7)},
         utc(1969y / 12 / 31, 23h, 59min, 59s, 500us),
         "1969-12-31T23:59:59.000500Z DEBUG corvane::x: m ok=true d=-7\n"},
        {Level::Trace,
         "corvane::x",
         "m",
         {text("empty", ""), display("blank", "")},
         utc(2024y / 2 / 29, 1h, 2min, 3s, 0ns),
         "2024-02-29T01:02:03.000000Z TRACE corvane::x: m empty=\"\" blank=\n"},
        {Level::Info,
         "corvane::x",
         "escapes",
         {text("t", "q\"b\\s\nn\rr\tt\0z\x01\x1b\x7f\xc2\x85\xc2\xa0é日本"s),
          display("raw", "a\"b\\c")},
         utc(2025y / 1 / 31, 8h, 9min, 10s, 0ns),
         "2025-01-31T08:09:10.000000Z  INFO corvane::x: escapes "
         "t=\"q\\\"b\\\\s\\nn\\rr\\tt\\0z\\u{1}\\u{1b}\\u{7f}\\u{85}\xc2\xa0é日本\" "
         "raw=a\"b\\c\n"},
        // Text from outside (a feed, a server, a file name) never starts a line of its own.
        {Level::Warn,
         "corvane::x",
         "forged\n2025-01-31T08:09:10.000000Z  INFO corvane::x: m",
         {display("err", "a\r\nb\xc2\x85"
                         "c\x7f\x1b"
                         "d\xc2"),
          text("message", "one\ntwo")},
         utc(2025y / 1 / 31, 8h, 9min, 10s, 0ns),
         "2025-01-31T08:09:10.000000Z  WARN corvane::x: forged\\n2025-01-31T08:09:10.000000Z  "
         "INFO corvane::x: m err=a\\r\\nb\\u{85}c\\u{7f}\\u{1b}d\\xc2 one\\ntwo\n"},
        // Nor breaks one where a viewer would, nor shows its text in another order: the line
        // and paragraph separators and the bidirectional controls, whole and cut short.
        {Level::Info,
         "corvane::x",
         "m\u2028n",
         {display("err", "a\u2029b\u202a\u202b\u202c\u202d\u202ec\u2066\u2067\u2068\u2069"
                         "d\u2027\u202f\u2065\u206a\u200f\xe2\x80"),
          text("t", "\u202e\"x")},
         utc(2025y / 1 / 31, 8h, 9min, 10s, 0ns),
         "2025-01-31T08:09:10.000000Z  INFO corvane::x: m\\u{2028}n "
         "err=a\\u{2029}b\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}c\\u{2066}\\u{2067}"
         "\\u{2068}\\u{2069}d\u2027\u202f\u2065\\u{206a}\\u{200f}\\xe2\\x80 "
         "t=\"\\u{202e}\\\"x\"\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_line(c.level, c.target, c.message, c.fields, c.at), c.line) << c.message;
    }
}

// Format characters hide text or reorder it, and bytes that are not UTF-8 would reach the file
// raw: each is written as an escape, in every kind of field; their neighbours stay as they are.
TEST(LogLine, FormatCharactersAndBytesThatAreNotUtf8AreEscaped) {
    // Each pair is the raw value and the text expected for it. No value may hold a quotation mark
    // or backslash: those are escaped in quoted fields only, and the loop below expects the same
    // text in quoted and unquoted places.
    const std::pair<std::string, std::string> cases[] = {
        {"\u200b", R"(\u{200b})"},
        {"\u200c", R"(\u{200c})"},
        {"\u200d", R"(\u{200d})"},
        {"\u200e", R"(\u{200e})"},
        {"\u200f", R"(\u{200f})"},
        {"\u061c", R"(\u{61c})"},
        {"\u2060", R"(\u{2060})"},
        {"\u2061", R"(\u{2061})"},
        {"\u2064", R"(\u{2064})"},
        {"\u206f", R"(\u{206f})"},
        {"\ufeff", R"(\u{feff})"},
        {"\u00ad", R"(\u{ad})"},
        {"\u0600", R"(\u{600})"},
        {"\ufffb", R"(\u{fffb})"},
        {"\U0001d173", R"(\u{1d173})"},
        {"\U000e0001", R"(\u{e0001})"},
        {"\U000e0041", R"(\u{e0041})"},
        {"\U000e007f", R"(\u{e007f})"},
        // Neighbours that are no format characters.
        {"\u200a\u2010\u2065\u00ac\u00ae\ufffc\ufffd\U000e0080",
         "\u200a\u2010\u2065\u00ac\u00ae\ufffc\ufffd\U000e0080"},
        // A lone byte, a byte that never starts a character, a cut sequence, an overlong form
        // and a surrogate: each byte of what cannot be read as UTF-8.
        {"a\x9b"
         "b",
         R"(a\x9bb)"},
        {"\xff", R"(\xff)"},
        {"\xe2\x80", R"(\xe2\x80)"},
        {"\xc0\xaf", R"(\xc0\xaf)"},
        {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
        {"\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
        {"\xe6\x97\xa5\x9b\xe6\x97\xa5", "\xe6\x97\xa5\\x9b\xe6\x97\xa5"},
    };
    const auto at = utc(2025y / 1 / 31, 8h, 9min, 10s, 0ns);
    // Must agree with `at` and Level::Info below; the second space belongs to the level, padded to
    // five characters.
    const std::string head = "2025-01-31T08:09:10.000000Z  INFO corvane::x: ";
    for (const auto& [value, shown] : cases) {
        std::string line = head;
        line.append("m").append(shown).append(" t=\"").append(shown).append("\" d=").append(shown);
        EXPECT_EQ(format_line(Level::Info, "corvane::x", "m" + value,
                              std::vector{text("t", value), display("d", value)}, at),
                  line + '\n')
            << shown;
    }
}

// The target test is a case-sensitive prefix match with no look at what follows, so
// "corvane_helper" passes while "Corvane::commands" and the shorter "corvan" do not.
TEST(LogFilter, OnlyTheProgramsTargetsAtInfoAndAbove) {
    struct Case {
        Level level;
        std::string_view target;
        bool written;
    };
    const Case cases[] = {
        {Level::Info, "corvane::commands", true},
        {Level::Warn, "corvane", true},
        {Level::Error, "corvane_helper", true},
        {Level::Debug, "corvane::commands", false},
        {Level::Trace, "corvane::commands", false},
        {Level::Error, "hyper::client", false},
        {Level::Error, "Corvane::commands", false},
        {Level::Error, "corvan", false},
        {Level::Error, "", false},
    };
    for (const Case& c : cases) {
        // A new sink for each row, so the count below is either 0 or 1 for that event alone.
        RecordingSink sink;
        event_to(sink, c.level, c.target, "m", {text("k", "v")});
        // Asserts rather than expects, since pushed[0] is read next.
        ASSERT_EQ(sink.pushed.size(), c.written ? 1U : 0U) << c.target;
        if (c.written) {
            EXPECT_EQ(sink.pushed[0].at, sink.stamp);
            EXPECT_EQ(sink.pushed[0].text,
                      format_line(c.level, c.target, "m", std::vector{text("k", "v")}, sink.stamp));
        }
    }
}

// Needs to be the first in its process to install a sink: install only replaces a null pointer, so
// a second run in the same process would be refused.
TEST(LogSink, InstalledOnceAndPanicFlushesItsLine) {
    // The process-wide sink is never removed, so it must outlive the test.
    static RecordingSink sink;
    log::warn("corvane::x", "before"); // dropped: nothing installed yet
    // Has no sink to reach; had it been recorded, the count of flushed entries after the panic
    // would be 2.
    flush();
    ASSERT_TRUE(install(sink));
    RecordingSink other;
    // A refused install leaves the first sink in place, which the empty lists of `other` confirm
    // at the end.
    EXPECT_FALSE(install(other));

    log::warn("corvane::x", "after", {text("k", "v")});
    // Passes the level test but not the target test, so the count stays at 1.
    log::info("other::lib", "ignored");
    ASSERT_EQ(sink.pushed.size(), 1U);
    EXPECT_EQ(sink.pushed[0].text, "2025-01-31T08:09:10.000000Z  WARN corvane::x: after k=\"v\"\n");

    // Hands its line to the sink's flush as the last one to write, stamped by the sink's own
    // clock.
    panic("worker failed at x.cpp:3");
    ASSERT_EQ(sink.flushed.size(), 1U);
    ASSERT_TRUE(sink.flushed[0].has_value());
    EXPECT_EQ(sink.flushed[0]->text, "2025-01-31T08:09:10.000000Z ERROR corvane::logging: panic: "
                                     "worker failed at x.cpp:3\n");
    EXPECT_EQ(sink.pushed.size(), 1U) << "the panic line bypasses the queue";
    EXPECT_TRUE(other.pushed.empty() && other.flushed.empty());
}

} // namespace
} // namespace corvane::log
