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

// Quoted text: the quote and backslash escaped, control characters (C0, DEL and C1) made
// visible, everything else byte for byte.
void append_quoted(std::string& out, std::string_view value) {
    out += '"';
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\0':
            out += "\\0";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7f) {
            append_code_point_escape(out, c);
        } else if (c == 0xc2 && i + 1 < value.size() &&
                   static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
            // U+0080..U+009F, whose UTF-8 form is C2 80..C2 9F.
            append_code_point_escape(out, static_cast<unsigned char>(value[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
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
    out += message;
    for (const Field& field : fields) {
        out += ' ';
        if (field.name == "message") {
            out += field.value;
            continue;
        }
        out += field.name;
        out += '=';
        if (field.quoted) {
            append_quoted(out, field.value);
        } else {
            out += field.value;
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
