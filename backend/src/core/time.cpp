#include "core/time.hpp"

#include <array>
#include <cstdio>
#include <limits>

namespace corvane::time {

namespace {

constexpr std::int64_t days_per_era = 146097; // 400 years
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// `a * b + c` when it fits 64 bits, for 0 <= c < b. A negative `a` is mirrored to
// -((-a - 1) * b + (b - c - 1)) - 1, so neither side of the check overflows on the way.
std::optional<std::int64_t> mul_add(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (a >= 0) {
        if (a > (int64_max - c) / b) {
            return std::nullopt;
        }
        return a * b + c;
    }
    const std::int64_t m = -(a + 1);
    const std::int64_t d = b - c - 1;
    if (m > (int64_max - d) / b) {
        return std::nullopt;
    }
    return -(m * b + d) - 1;
}

} // namespace

std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month,
                                            std::uint32_t day) {
    if (month < 1 || month > 12) {
        return std::nullopt;
    }
    // Years counted from March put the leap day at the end of the year: January and February
    // belong to the year before. The era and the year in it come from `year` itself, so the
    // year before the smallest one needs no 64-bit value of its own.
    std::int64_t era = year / 400;
    std::int64_t yoe = year % 400;
    if (yoe < 0) {
        yoe += 400;
        --era;
    }
    if (month <= 2) {
        if (yoe == 0) {
            yoe = 399;
            --era;
        } else {
            --yoe;
        }
    }
    const std::int64_t mp = (month + 9) % 12;
    const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + day - 1;
    // Whole eras of the day count (a day up to 2^32 spans thousands) join the era, so what is
    // left lies in one era.
    const std::int64_t rest = doe - 719468; // from 0000-03-01 to 1970-01-01
    std::int64_t carry = rest / days_per_era;
    std::int64_t in_era = rest % days_per_era;
    if (in_era < 0) {
        in_era += days_per_era;
        --carry;
    }
    return mul_add(era + carry, days_per_era, in_era);
}

void append_utc_text(std::string& out, std::chrono::system_clock::time_point at, UtcForm form) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(at);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> time{micros - day};
    const int year = static_cast<int>(date.year());
    const auto month = static_cast<unsigned>(date.month());
    const auto mday = static_cast<unsigned>(date.day());
    const auto hour = static_cast<int>(time.hours().count());
    const auto minute = static_cast<int>(time.minutes().count());
    const auto second = static_cast<int>(time.seconds().count());
    std::array<char, 48> buf{};
    int n = 0;
    switch (form) {
    case UtcForm::Date:
        n = std::snprintf(buf.data(), buf.size(), "%04d-%02u-%02u", year, month, mday);
        break;
    case UtcForm::Stamp:
        n = std::snprintf(buf.data(), buf.size(), "%04d%02u%02uT%02d%02d%02dZ", year, month, mday,
                          hour, minute, second);
        break;
    case UtcForm::Micros:
        n = std::snprintf(buf.data(), buf.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", year,
                          month, mday, hour, minute, second,
                          static_cast<long long>(time.subseconds().count()));
        break;
    }
    out.append(buf.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

std::string utc_text(std::chrono::system_clock::time_point at, UtcForm form) {
    std::string out;
    append_utc_text(out, at, form);
    return out;
}

} // namespace corvane::time
