#include "core/log.hpp"

#include "core/time.hpp"
#include "core/unicode.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <optional>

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

void append_byte_escape(std::string& out, unsigned char byte) {
    constexpr std::string_view hex = "0123456789abcdef";
    out += "\\x";
    out += hex[byte >> 4U];
    out += hex[byte & 0xfU];
}

// Characters past ASCII that are made visible: the C1 controls; the line and paragraph
// separators U+2028 and U+2029, at which a viewer may break a line; and the format characters
// (the bidirectional marks, embeddings, overrides and isolates, the zero-width characters, the
// byte order mark...), which may hide text or show the text around them in another order.
bool escaped_past_ascii(char32_t c) {
    return c <= 0x9f || c == 0x2028 || c == 0x2029 || unicode::is_format_character(c);
}

// Control characters (C0, DEL and C1), the characters above and bytes that are not UTF-8 made
// visible, so that no value can break, forge, hide or reorder a line; a quoted value also
// escapes its quote and backslash. Everything else is kept byte for byte.
void append_escaped(std::string& out, std::string_view value, bool quoted) {
    // Unescaped runs are appended whole: most values have nothing to escape.
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            const std::size_t start = i;
            const std::optional<char32_t> decoded = unicode::decode_well_formed(value, i);
            if (decoded && !escaped_past_ascii(*decoded)) {
                continue;
            }
            out.append(value, run, start - run);
            if (decoded) {
                append_code_point_escape(out, *decoded);
            } else {
                for (std::size_t k = start; k < i; ++k) {
                    append_byte_escape(out, static_cast<unsigned char>(value[k]));
                }
            }
            run = i;
            continue;
        }
        if (!(c < 0x20 || c == 0x7f || (quoted && (c == '"' || c == '\\')))) {
            ++i;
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
            append_code_point_escape(out, c);
        }
        run = ++i;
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
