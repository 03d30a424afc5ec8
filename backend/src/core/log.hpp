#pragma once

// Structured diagnostic log. Any thread may log at any time; until the log file is opened
// (app/logging) events are dropped. The caller formats its line and queues it without waiting.

#include <concepts>
#include <cstdint>
#include <initializer_list>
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
template <std::integral T>
[[nodiscard]] Field display(std::string_view name, T value) {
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

} // namespace corvane::log
