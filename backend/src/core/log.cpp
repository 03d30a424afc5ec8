#include "core/log.hpp"

#include "core/time.hpp"

#include <array>
#include <atomic>
#include <cstdio>

namespace corvane::log {

namespace {

std::atomic<Sink*> g_sink{nullptr};

constexpr std::string_view level_word(Level level) {
    switch (level) {
    case Level::Trace:
        return "TRACE";
    case Level::Debug:
        return "DEBUG";
    case Level::Info:
        return " INFO";
    case Level::Warn:
        return " WARN";
    case Level::Error:
        return "ERROR";
    }
    return "ERROR";
}

void append_code_point_escape(std::string& out, unsigned code_point) {
    std::array<char, 16> buf{};
    const int n = std::snprintf(buf.data(), buf.size(), "\\u{%x}", code_point);
    out.append(buf.data(), static_cast<std::size_t>(n));
}

// The line and paragraph separators U+2028 and U+2029 and the bidirectional embeddings,
// overrides and isolates (U+202A..U+202E, U+2066..U+2069): a viewer may break a line at them
// or show the text around them in another order. Yields the code point, or 0 for none.
unsigned layout_control_at(std::string_view value, std::size_t i) {
    if (i + 2 >= value.size() || static_cast<unsigned char>(value[i]) != 0xe2) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(value[i + 1]);
    const auto third = static_cast<unsigned char>(value[i + 2]);
    if ((second == 0x80 && third >= 0xa8 && third <= 0xae) ||
        (second == 0x81 && third >= 0xa6 && third <= 0xa9)) {
        return 0x2000U | ((second & 0x3fU) << 6U) | (third & 0x3fU);
    }
    return 0;
}

// Control characters (C0, DEL and C1) and the layout controls above made visible, so that no
// value can break, forge or reorder a line; a quoted value also escapes its quote and
// backslash. Everything else is kept byte for byte.
void append_escaped(std::string& out, std::string_view value, bool quoted) {
    const auto byte = [value](std::size_t i) { return static_cast<unsigned char>(value[i]); };
    // Unescaped runs are appended whole: most values have nothing to escape.
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = byte(i);
        // U+0080..U+009F, whose UTF-8 form is C2 80..C2 9F.
        const bool c1 =
            c == 0xc2 && i + 1 < value.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f;
        const unsigned layout = layout_control_at(value, i);
        if (!(c < 0x20 || c == 0x7f || c1 || layout != 0 || (quoted && (c == '"' || c == '\\')))) {
            continue;
        }
        out.append(value, run, i - run);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c1) {
                append_code_point_escape(out, byte(++i));
            } else if (layout != 0) {
                append_code_point_escape(out, layout);
                i += 2;
            } else {
                append_code_point_escape(out, c);
            }
        }
        run = i + 1;
    }
    out.append(value, run);
}

void append_quoted(std::string& out, std::string_view value) {
    out += '"';
    append_escaped(out, value, true);
    out += '"';
}

} // namespace

bool enabled(Level level, std::string_view target) {
    return level >= Level::Info && target.starts_with("corvane");
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::span<const Field> fields, TimePoint at) {
    std::string out;
    out.reserve(64 + target.size() + message.size());
    time::append_utc_text(out, at, time::UtcForm::Micros);
    out += ' ';
    out += level_word(level);
    out += ' ';
    out += target;
    out += ": ";
    append_escaped(out, message, false);
    for (const Field& field : fields) {
        out += ' ';
        if (field.name == "message") {
            append_escaped(out, field.value, false);
            continue;
        }
        out += field.name;
        out += '=';
        if (field.quoted) {
            append_quoted(out, field.value);
        } else {
            append_escaped(out, field.value, false);
        }
    }
    out += '\n';
    return out;
}

void event_to(Sink& sink, Level level, std::string_view target, std::string_view message,
              std::initializer_list<Field> fields) {
    if (!enabled(level, target)) {
        return;
    }
    const TimePoint at = sink.now();
    sink.push(Line{format_line(level, target, message, {fields.begin(), fields.size()}, at), at});
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    if (Sink* sink = g_sink.load(std::memory_order_acquire)) {
        event_to(*sink, level, target, message, fields);
    }
}

bool install(Sink& sink) {
    Sink* expected = nullptr;
    return g_sink.compare_exchange_strong(expected, &sink, std::memory_order_acq_rel);
}

void panic(std::string_view report) {
    Sink* sink = g_sink.load(std::memory_order_acquire);
    if (sink == nullptr) {
        return;
    }
    std::string message = "panic: ";
    message += report;
    const TimePoint at = sink->now();
    sink->flush(Line{format_line(Level::Error, "corvane::logging", message, {}, at), at});
}

void flush() {
    if (Sink* sink = g_sink.load(std::memory_order_acquire)) {
        sink->flush(std::nullopt);
    }
}

} // namespace corvane::log
