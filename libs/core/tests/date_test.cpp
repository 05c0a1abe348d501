/*
 * Checks the conversion between calendar dates and day serials under two date systems, the plain
 * calendar arithmetic on days since 1970, and the clock and name helpers. Most tests walk a table
 * of inputs with expected results and name the failing row through SCOPED_TRACE. Two loops instead
 * convert a day to a date and back, so each direction is tested against the other and not against
 * a list. The 1900 system has a 29 February 1900 that the plain calendar lacks, which is why
 * serial tests and calendar tests expect different answers for that month.
 */
#include "core/date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>

namespace date_test {

namespace {

using quarn_core::DateSystem;
using namespace quarn_core::date;

constexpr DateSystem k1900 = DateSystem::D1900;
constexpr DateSystem k1904 = DateSystem::D1904;

// One row for serial_from_ymd. The inputs are 64-bit so that rows can reach the integer limits,
// and an empty serial means that the conversion must give no result.
struct YmdCase {
  DateSystem ds;
  int64_t year, month, day;
  std::optional<double> serial;
};

// Month and day need not be in range. Days count on from the start of the month, so 1900-02-30 is
// 32 (1 February) plus 29, giving 61, the same serial as 1 March. 1900-01-00 is serial 0 and
// valid, but 1904-01-00 would be -1 and gives none, because 1904-01-01 is already 0.
TEST(DateSerial, FromCalendarDate) {
  const YmdCase cases[] = {
      {k1900, 1900, 1, 1, 1},
      {k1900, 1900, 1, 0, 0},
      {k1900, 1900, 2, 28, 59},
      {k1900, 1900, 2, 29, 60},  // the day the 1900 system invents
      {k1900, 1900, 3, 1, 61},
      {k1900, 1900, 3, 0, 60},
      {k1900, 1900, 2, 30, 61},
      {k1900, 1970, 1, 1, 25'569},
      {k1900, 2024, 1, 15, 45'306},
      {k1900, 2024, 13, 1, 45'658},  // months carry into the next year
      {k1900, 2025, 0, 1, 45'627},   // month 0 is December before
      {k1900, 2025, -1, 1, 45'597},  // month -1 is November before
      {k1900, 2024, 1, 32, 45'323},  // days run into the next month
      {k1900, 2024, 3, -1, 45'350},  // negative days count back
      {k1900, 9999, 12, 31, 2'958'465},
      {k1900, 9999, 12, 32, std::nullopt},
      {k1900, 10000, 1, 1, std::nullopt},
      {k1900, 1899, 12, 31, 693'962},  // years below 1900 have 1900 added: 3799-12-31
      {k1900, 24, 1, 1, 8'767},        // 1924-01-01
      {k1900, 0, 1, 1, 1},             // 1900
      {k1900, 1900, 0, 1, std::nullopt},  // December 1899
      {k1900, -1, 1, 1, std::nullopt},
      {k1900, 1900, 1, -1, std::nullopt},
      {k1904, 1904, 1, 1, 0},
      {k1904, 1904, 1, 0, std::nullopt},
      {k1904, 1900, 6, 1, std::nullopt},
      {k1904, 2024, 1, 15, 43'844},
      {k1904, 1970, 1, 1, 24'107},
      {k1904, 9999, 12, 31, 2'957'003},
      {k1904, 9999, 12, 32, std::nullopt},
      // Overflow in any step gives none, never wraps.
      {k1900, std::numeric_limits<int64_t>::max(), 1, 1, std::nullopt},
      {k1900, std::numeric_limits<int64_t>::min(), 1, 1, std::nullopt},
      {k1900, 2000, std::numeric_limits<int64_t>::min(), 1, std::nullopt},
      {k1900, 2000, std::numeric_limits<int64_t>::max(), 1, std::nullopt},
      {k1900, 2000, 1, std::numeric_limits<int64_t>::max(), std::nullopt},
      {k1900, 2000, 1, std::numeric_limits<int64_t>::min(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << name(c.ds) << " " << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(serial_from_ymd(c.ds, c.year, c.month, c.day), c.serial);
  }
}

// The 1462 is made up of 1460 days for the years 1900 to 1903, one for the invented 29 February
// 1900, and one because the 1900 system starts at 1 where the 1904 system starts at 0.
TEST(DateSerial, SystemsDifferBy1462FromMarch1900) {
  // The step is odd, so the years visited include both leap years, such as 1904, and common ones,
  // such as 2001.
  for (int64_t y = 1904; y <= 9999; y += 97) {
    const auto a = serial_from_ymd(k1900, y, 7, 4);
    const auto b = serial_from_ymd(k1904, y, 7, 4);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a - *b, 1462);
  }
}

// One row for datetime_from_serial. The weekday counts from Sunday as 0: serial 45'306 is Monday
// 2024-01-15 and expects 1.
struct SerialCase {
  DateSystem ds;
  double serial;
  DateTime dt;  // year, month, day, hour, minute, second, ms, weekday
};

TEST(DateSerial, ToCalendarForm) {
  const SerialCase cases[] = {
      {k1900, 0, {1900, 1, 0, 0, 0, 0, 0, 6}},
      {k1900, 1, {1900, 1, 1, 0, 0, 0, 0, 0}},
      {k1900, 59, {1900, 2, 28, 0, 0, 0, 0, 2}},
      {k1900, 60.5, {1900, 2, 29, 12, 0, 0, 0, 3}},
      {k1900, 61, {1900, 3, 1, 0, 0, 0, 0, 4}},
      {k1900, 45'306.75, {2024, 1, 15, 18, 0, 0, 0, 1}},
      {k1900, 2'958'465, {9999, 12, 31, 0, 0, 0, 0, 5}},
      {k1900, 0.0000000058, {1900, 1, 0, 0, 0, 0, 1, 6}},  // just over half a millisecond
      {k1900, 45'306.999999999, {2024, 1, 16, 0, 0, 0, 0, 2}},  // rounds up to midnight
      {k1900, 45'306 + (13 * 3600 + 14 * 60 + 15.25) / 86400.0, {2024, 1, 15, 13, 14, 15, 250, 1}},
      {k1904, 0, {1904, 1, 1, 0, 0, 0, 0, 5}},
      {k1904, 43'844.5, {2024, 1, 15, 12, 0, 0, 0, 1}},
      {k1904, 2'957'003, {9999, 12, 31, 0, 0, 0, 0, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << name(c.ds) << " " << c.serial);
    const auto dt = datetime_from_serial(c.ds, c.serial);
    ASSERT_TRUE(dt.has_value());
    EXPECT_EQ(*dt, c.dt);
  }
}

// Doubles near 2'958'466 are about 4.7e-10 apart, so the literal 2'958'465.9999999999 is stored as
// exactly 2'958'466, one past the last day. The matching 1904 row works the same way.
TEST(DateSerial, OutOfRangeSerialsHaveNoCalendarForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<DateSystem, double> cases[] = {
      {k1900, -0.5},         {k1900, nan},       {k1900, inf},           {k1900, -inf},
      {k1900, 2'958'466},    {k1904, 2'957'004}, {k1900, 2'958'465.9999999999},
      {k1904, 2'957'003.9999999999}, {k1900, 1e300}, {k1904, -1},
  };
  for (const auto& [ds, serial] : cases) {
    SCOPED_TRACE(testing::Message() << name(ds) << " " << serial);
    EXPECT_EQ(datetime_from_serial(ds, serial), std::nullopt);
  }
}

// Every valid day converts to a calendar date and back to the same serial,
// and the weekday advances by one each day.
TEST(DateSerial, EveryDayRoundTrips) {
  for (DateSystem ds : {k1900, k1904}) {
    const int64_t max = max_serial(ds);
    // Only the first weekday is taken from the code under test, 6 for the 1900 system and 5 for
    // 1904. From there the loop predicts it, so a slip at any later day shows. The invented day
    // takes part too: serials 59, 60 and 61 give 2, 3 and 4.
    uint32_t weekday = datetime_from_serial(ds, 0)->weekday;
    for (int64_t d = 0; d <= max; ++d) {
      const auto dt = datetime_from_serial(ds, static_cast<double>(d));
      ASSERT_TRUE(dt.has_value()) << d;
      ASSERT_EQ(dt->weekday, weekday) << d;
      weekday = (weekday + 1) % 7;
      // The odd dates of the 1900 system must survive as well: serial 0 reads as 1900-01-00 and
      // serial 60 as 1900-02-29, and both have to lead back to the same number.
      const auto back = serial_from_ymd(ds, dt->year, dt->month, dt->day);
      ASSERT_EQ(back, static_cast<double>(d)) << d;
    }
  }
}

// Days count from 1970-01-01 in the Gregorian calendar extended backwards, with a year 0 that is a
// leap year and negative years before it. Five cycles of 146'097 days are 2000 years, so that row
// lands on 1 January of year -30.
TEST(DateCalendar, CivilFromDays) {
  const std::pair<int64_t, Civil> cases[] = {
      {0, {1970, 1, 1}},          {-1, {1969, 12, 31}},        {-25'567, {1900, 1, 1}},
      {2'932'896, {9999, 12, 31}}, {11'016, {2000, 2, 29}},    {-719'468, {0, 3, 1}},
      {-719'469, {0, 2, 29}},      {-719'528, {0, 1, 1}},      {-719'529, {-1, 12, 31}},
      {-146'097 * 5, {-30, 1, 1}},  // whole 400-year cycles before 1970
  };
  for (const auto& [days, civil] : cases) {
    SCOPED_TRACE(days);
    EXPECT_EQ(civil_from_days(days), civil);
    EXPECT_EQ(days_from_civil(civil.year, civil.month, civil.day), days);
  }
}

// The largest 64-bit day count is about 2.5e16 years, far beyond a 32-bit year, so the year stops
// at the limit while month and day must still be in their normal ranges.
TEST(DateCalendar, ExtremeDayCountsClampTheYear) {
  const Civil hi = civil_from_days(std::numeric_limits<int64_t>::max());
  const Civil lo = civil_from_days(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(hi.year, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(lo.year, std::numeric_limits<int32_t>::min());
  EXPECT_GE(hi.month, 1u);
  EXPECT_LE(hi.month, 12u);
  EXPECT_GE(lo.day, 1u);
  EXPECT_LE(lo.day, 31u);
  // No overflow for extreme inputs; the year is clamped.
  (void)days_from_civil(std::numeric_limits<int64_t>::max(), 12, 31);
  (void)days_from_civil(std::numeric_limits<int64_t>::min(), 1, 1);
  EXPECT_EQ(days_from_civil(1970, 13, 1), days_from_civil(1971, 1, 1));
}

TEST(DateCalendar, RandomDayCountsRoundTrip) {
  // The fixed seed gives the same engine output on each run, so a failure can be repeated.
  std::mt19937_64 rng(20240115);
  // Years stay within the 32-bit range.
  std::uniform_int_distribution<int64_t> dist(-700'000'000'000LL, 700'000'000'000LL);
  for (int i = 0; i < 20'000; ++i) {
    const int64_t days = dist(rng);
    const Civil c = civil_from_days(days);
    ASSERT_GE(c.month, 1u);
    ASSERT_LE(c.month, 12u);
    ASSERT_GE(c.day, 1u);
    ASSERT_LE(c.day, days_in_month(c.year, c.month));
    ASSERT_EQ(days_from_civil(c.year, c.month, c.day), days);
  }
}

// A month outside 1 to 12 has length 0. Negative years follow the same leap rule: -4 divides by 4
// and is leap, while -100 divides by 100 but not by 400 and is not.
TEST(DateCalendar, MonthLengths) {
  struct Case {
    int32_t year;
    uint32_t month;
    uint32_t days;
  };
  const Case cases[] = {{2024, 2, 29}, {1900, 2, 28}, {2000, 2, 29}, {2023, 2, 28}, {2024, 1, 31}, {2024, 4, 30},
                        {2024, 12, 31}, {2024, 13, 0}, {2024, 0, 0}, {-4, 2, 29}, {-100, 2, 28}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month);
    EXPECT_EQ(days_in_month(c.year, c.month), c.days);
  }
  // The length depends on the date system just for February 1900: 29 days in the 1900 system,
  // matching serial 60, and 28 in the 1904 system.
  EXPECT_EQ(days_in_month_in(k1900, 1900, 2), 29u);
  EXPECT_EQ(days_in_month_in(k1904, 1900, 2), 28u);
  EXPECT_EQ(days_in_month_in(k1900, 1900, 3), 31u);
  EXPECT_EQ(days_in_month_in(k1900, 1900, 13), 0u);
  EXPECT_TRUE(is_leap(2000));
  EXPECT_TRUE(is_leap(2024));
  EXPECT_FALSE(is_leap(1900));
  EXPECT_FALSE(is_leap(2023));
  EXPECT_TRUE(is_leap(0));
}

TEST(DateClock, NowIsWholeMillisecondsAfter2020) {
  const auto now = unix_now_ms();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(*now, std::floor(*now));
  // The bound also fixes the unit: a count in seconds would be near 1.7e9 and fail.
  EXPECT_GT(*now, 1'577'836'800'000.0);  // 2020-01-01
}

TEST(DateSystemName, Names) {
  EXPECT_EQ(name(k1900), "D1900");
  EXPECT_EQ(name(k1904), "D1904");
}

}  // namespace
}  // namespace date_test
