#pragma once

// Structured diagnostic log. Any thread may log at any time; until the log file is opened
// (app/logging) events are dropped. The caller formats its line and queues it without waiting.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::log {

/// Severity of an event; only Info and above reach the file.
enum class Level { Trace, Debug, Info, Warn, Error };

/// One named value of an event, in the order given at the log site.
struct Field {
    std::string_view name;
    std::string value;
    /// Text fields are written in double quotes with escapes; display fields plainly.
    bool quoted = false;
};

/// A field recorded as text: written quoted and escaped (name="value").
[[nodiscard]] inline Field text(std::string_view name, std::string_view value) {
    return Field{name, std::string(value), true};
}

/// A field recorded by its display form: written as is (name=value).
[[nodiscard]] inline Field display(std::string_view name, std::string_view value) {
    return Field{name, std::string(value), false};
}
[[nodiscard]] inline Field display(std::string_view name, const char* value) {
    return Field{name, std::string(value), false};
}
template <std::integral T> [[nodiscard]] Field display(std::string_view name, T value) {
    if constexpr (std::same_as<T, bool>) {
        return Field{name, value ? "true" : "false", false};
    } else {
        return Field{name, std::to_string(value), false};
    }
}

/// Logs one event. `target` is the module path, e.g. "corvane::commands". A field named
/// "message" is written as its bare value.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Error, target, message, fields);
}

/// Logs an internal fault at ERROR under "corvane::logging" as "panic: <report>" and writes it,
/// with every line still waiting, before returning: the process is about to end.
void panic(std::string_view report);

/// Writes every waiting line before returning (bounded wait). Nothing to do before logging starts.
void flush();

using TimePoint = std::chrono::system_clock::time_point;

/// One finished line (ending in a newline) and the moment it was stamped with.
struct Line {
    std::string text;
    TimePoint at;
};

/// Where finished lines go once logging has started; app/logging provides the file writer.
class Sink {
public:
    virtual ~Sink() = default;
    /// The time stamped on a new line.
    [[nodiscard]] virtual TimePoint now() const = 0;
    /// Takes one line without waiting; a sink that is full drops it.
    virtual void push(Line line) = 0;
    /// Writes every waiting line and then `last`, when given, before returning.
    virtual void flush(std::optional<Line> last) = 0;
};

/// Makes `sink` the process-wide destination of events. Refused (false) when one is already
/// installed. The sink must outlive every thread that may log, so in practice the process.
[[nodiscard]] bool install(Sink& sink);

/// True when an event of this level and target is written: targets of the program ("corvane"
/// and below) at INFO, WARN or ERROR.
[[nodiscard]] bool enabled(Level level, std::string_view target);

/// Filters, formats and hands one event to `sink`; `event` does this with the installed sink.
void event_to(Sink& sink, Level level, std::string_view target, std::string_view message,
              std::initializer_list<Field> fields = {});

/// The text of one event: "<UTC time> <level> <target>: <message>[ <field>]...\n", the time as
/// 2025-01-31T08:09:10.123456Z and the level as five characters (" INFO", " WARN", "ERROR",
/// "DEBUG", "TRACE").
[[nodiscard]] std::string format_line(Level level, std::string_view target,
                                      std::string_view message, std::span<const Field> fields,
                                      TimePoint at);

} // namespace corvane::log
