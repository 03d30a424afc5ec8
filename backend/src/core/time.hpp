#pragma once

// Calendar arithmetic and UTC time text: the proleptic Gregorian calendar, no time zones.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::time {

/// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (negative before it); a
/// day past the end of its month counts on into the next. Empty for a month outside 1..12 and
/// when the result does not fit 64 bits.
[[nodiscard]] std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month,
                                                          std::uint32_t day);

/// How a UTC time is written.
enum class UtcForm {
    /// "2026-12-15"
    Date,
    /// "20261215T203000Z": sorts by age and is a valid file name anywhere.
    Stamp,
    /// "2026-12-15T20:30:00.123456Z"
    Micros,
};

/// Appends `at` as UTC text of the given form; finer parts than the form shows are cut off,
/// never rounded.
void append_utc_text(std::string& out, std::chrono::system_clock::time_point at, UtcForm form);

/// `at` as UTC text of the given form.
[[nodiscard]] std::string utc_text(std::chrono::system_clock::time_point at, UtcForm form);

} // namespace corvane::time
