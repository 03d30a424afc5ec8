/*
 * Checks the calendar arithmetic of days_from_civil against std::chrono over a wide span of years,
 * then against the ends of std::int64_t, where the result has to be either exact or empty. A last
 * test compares utc_text and append_utc_text with fixed texts. The limit cases derive their years
 * and days from the length of a 400-year era, so the expected values follow from the integer
 * limits.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvane::time {
namespace {

using namespace std::chrono;

TEST(Calendar, DaysFromCivilMatchesTheStandardCalendar) {
    // 7 shares no factor with 400, so the 715 years visited reach every position of the 400-year
    // leap cycle, century years included.
    for (int y = -2000; y <= 3000; y += 7) {
        for (unsigned m = 1; m <= 12; ++m) {
            const year_month_day first{year{y}, month{m}, day{1}};
            // The conversion resolves the last day for the given year, so February ends on 28 or
            // 29 as the year requires.
            const year_month_day last{year_month_day_last{year{y}, month_day_last{month{m}}}};
            for (const year_month_day& date : {first, last}) {
                const auto days = days_from_civil(y, m, static_cast<unsigned>(date.day()));
                ASSERT_TRUE(days.has_value()) << y << "-" << m;
                EXPECT_EQ(*days, sys_days{date}.time_since_epoch().count()) << y << "-" << m;
            }
        }
    }
    // A day past the end of its month counts on into the next.
    EXPECT_EQ(days_from_civil(2023, 2, 30), days_from_civil(2023, 3, 2));
    EXPECT_EQ(days_from_civil(2024, 12, 32), days_from_civil(2025, 1, 1));
}

TEST(Calendar, DaysFromCivilIsEmptyWhereTheDayNumberWouldOverflow) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Every 400 years hold 146097 days, so these land on the last eras that fit.
    constexpr std::int64_t eras = max / 146097;
    EXPECT_EQ(days_from_civil(1970 + 400 * eras, 1, 1), 146097 * eras);
    // The year still fits here; only the day number, 146097 * (eras + 1), passes max, because eras
    // was rounded down.
    EXPECT_EQ(days_from_civil(1970 + 400 * (eras + 1), 1, 1), std::nullopt);
    EXPECT_EQ(days_from_civil(1970 - 400 * eras, 1, 1), -146097 * eras);
    EXPECT_EQ(days_from_civil(1970 - 400 * (eras + 1), 1, 1), std::nullopt);
    for (const std::uint32_t m : {1U, 2U, 3U, 12U}) {
        EXPECT_EQ(days_from_civil(max, m, 31), std::nullopt) << m;
        EXPECT_EQ(days_from_civil(min, m, 1), std::nullopt) << m;
    }
}

TEST(Calendar, DaysFromCivilIsExactToBothEndsAndEmptyPastThem) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    constexpr std::uint32_t no_month = std::numeric_limits<std::uint32_t>::max();
    // The last whole era before each end, and the days left over to reach it.
    constexpr std::int64_t eras = max / 146097;
    // A remainder of a division by 146097, so the narrowing loses nothing.
    constexpr auto left = static_cast<std::uint32_t>(max - 146097 * eras);
    struct Case {
        std::int64_t year;
        std::uint32_t month;
        std::uint32_t day;
        std::optional<std::int64_t> days;
    };
    // At the upper end, day 1 + left gives 146097 * eras + left, which is max. At the lower end
    // the era starts below min, yet day 146097 - left brings the sum to -max - 1, which is min:
    // the result fits although the first day of that year does not. Months outside 1 to 12 give
    // nothing, while a large day simply counts on.
    const Case cases[] = {
        {2024, 0, 1, std::nullopt},
        {2024, 13, 1, std::nullopt},
        {2024, no_month, 1, std::nullopt},
        {1970, 1, std::numeric_limits<std::uint32_t>::max(), 4294967294},
        {1970 + 400 * eras, 1, 1 + left, max},
        {1970 + 400 * eras, 1, 2 + left, std::nullopt},
        {1970 - 400 * (eras + 1), 1, 146097 - left, min},
        {1970 - 400 * (eras + 1), 1, 146096 - left, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(Calendar, UtcTextInEachForm) {
    struct Case {
        system_clock::time_point at;
        UtcForm form;
        std::string_view text;
    };
    const auto at = [](year_month_day date, hours h, minutes m, seconds s, nanoseconds frac) {
        return system_clock::time_point{sys_days{date} + h + m + s + frac};
    };
    // The 1969 times lie before the epoch, so their counts are negative: 500us past 23:59:59 is
    // -0.9995 s, which rounding toward zero would show as 1970.
    const Case cases[] = {
        {at(2026y / 12 / 15, 20h, 30min, 0s, 0ns), UtcForm::Stamp, "20261215T203000Z"},
        {at(2026y / 12 / 15, 20h, 30min, 0s, 0ns), UtcForm::Date, "2026-12-15"},
        {at(2025y / 1 / 31, 8h, 9min, 10s, 123456789ns), UtcForm::Micros,
         "2025-01-31T08:09:10.123456Z"},
        // Finer parts are cut off, so a time never reads as a later second or day.
        {at(1999y / 12 / 31, 23h, 59min, 59s, 999999999ns), UtcForm::Stamp, "19991231T235959Z"},
        {at(1999y / 12 / 31, 23h, 59min, 59s, 999999999ns), UtcForm::Date, "1999-12-31"},
        {at(1969y / 12 / 31, 23h, 59min, 59s, 500us), UtcForm::Micros,
         "1969-12-31T23:59:59.000500Z"},
        {at(1969y / 12 / 31, 23h, 59min, 59s, 500us), UtcForm::Stamp, "19691231T235959Z"},
        {at(2024y / 2 / 29, 1h, 2min, 3s, 0ns), UtcForm::Date, "2024-02-29"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utc_text(c.at, c.form), c.text);
    }
    std::string out = "at ";
    append_utc_text(out, cases[0].at, UtcForm::Stamp);
    EXPECT_EQ(out, "at 20261215T203000Z");
}

} // namespace
} // namespace corvane::time
