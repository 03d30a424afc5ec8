#include "core/time.hpp"

#include <array>
#include <cstdio>
#include <limits>

namespace corvane::time {

namespace {

// Every step fits 128 bits for any 64-bit year and 32-bit day, so only a result that does not
// fit 64 bits is refused.
__extension__ using Wide = __int128;

} // namespace

std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month,
                                            std::uint32_t day) {
    // Years counted from March put the leap day at the end of the year.
    const Wide y = Wide{year} - (month <= 2 ? 1 : 0);
    const Wide era = (y >= 0 ? y : y - 399) / 400;
    const Wide yoe = y - era * 400;
    const Wide mp = (month + 9) % 12;
    const Wide doe = 365 * yoe + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + day - 1;
    const Wide total = era * 146097 + doe - 719468;
    if (total < std::numeric_limits<std::int64_t>::min() ||
        total > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(total);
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
