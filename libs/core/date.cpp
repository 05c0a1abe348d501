/*
 * Converts between date serials, calendar dates and day counts from 1970-01-01. The day count is
 * the common middle form: a serial is shifted by its system's epoch and then split into year,
 * month and day, and the other direction runs the same steps backwards. The 1900 system has a 29
 * February 1900 that the real calendar lacks, so its serials below 60 need a shift one day
 * different from the later ones.
 */
#include "core/date.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace quarn_core::date {

namespace {

// 400 * 365 days plus 97 leap days; the Gregorian calendar repeats after this span.
constexpr int64_t kDaysPer400Years = 146'097;
constexpr int64_t kMsPerDay = 86'400'000;
// Day counts from 1970-01-01 to each system's serial 0 (after the 1900
// system's phantom 29 February).
constexpr int64_t kEpoch1900 = 25'569;
constexpr int64_t kEpoch1904 = 24'107;
// 2^50 years are fewer than 2^59 days, which leaves ample room in 64 bits.
constexpr int64_t kYearBound = int64_t{1} << 50;

// Plain division rounds towards zero, which would put dates before a cycle's start in the wrong
// cycle. floor_div(-1, 400) is -1, not 0, and floor_mod(-1, 12) is 11.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr int64_t floor_mod(int64_t a, int64_t b) {
  int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Days from 1970-01-01 to year-month-day for a month already in 1..12 and a
// year within kYearBound (so nothing below can overflow).
constexpr int64_t days_from_civil_unchecked(int64_t y, int64_t m, int64_t d) {
  // January and February count as months 10 and 11 of the year before, so a leap day falls at the
  // very end of a year and never shifts a later month.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;                     // 0..399
  const int64_t mp = m > 2 ? m - 3 : m + 9;              // March = 0
  const int64_t doy = (153 * mp + 2) / 5;                // day of year of the 1st
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // 0..146096
  // The day is added last as a plain offset, so 0 or 40 simply runs into a neighbouring month. For
  // 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * kDaysPer400Years + doe - 719'468 + (d - 1);
}

}  // namespace

std::string_view name(DateSystem ds) { return ds == DateSystem::D1904 ? "D1904" : "D1900"; }

bool is_leap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t days_in_month(int32_t year, uint32_t month) {
  static constexpr uint32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap(year)) return 29;
  return kLengths[month - 1];
}

uint32_t days_in_month_in(DateSystem ds, int32_t year, uint32_t month) {
  if (ds == DateSystem::D1900 && year == 1900 && month == 2) return 29;
  return days_in_month(year, month);
}

Civil civil_from_days(int64_t days) {
  // The usual algorithm counts from 0000-03-01, 719468 days before the Unix
  // epoch; that shift is 4 whole cycles and 135080 days. Splitting the count
  // into cycles first keeps the shift from overflowing at the extremes.
  int64_t era = floor_div(days, kDaysPer400Years) + 4;
  // At most 146096 + 135080, less than two cycles, so a single subtraction below brings it back
  // into range.
  int64_t doe = floor_mod(days, kDaysPer400Years) + 135'080;
  if (doe >= kDaysPer400Years) {
    doe -= kDaysPer400Years;
    ++era;
  }
  // Takes out the leap days before dividing by 365. The last term matters only on the cycle's
  // final day: 146096 gives 145999 / 365 = 399, where it would otherwise reach 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146'096) / 365;  // 0..399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                  // 0..365
  // Inverse of the month formula above: day 30 gives 152 / 153 = 0, March, and day 31 gives 157 /
  // 153 = 1, April.
  const int64_t mp = (5 * doy + 2) / 153;                                       // March = 0
  const auto day = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // era is at most about 2^46, so era * 400 cannot overflow.
  int64_t year = era * 400 + yoe + (month <= 2 ? 1 : 0);
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  if (year < lo) year = lo;
  if (year > hi) year = hi;
  return {static_cast<int32_t>(year), month, day};
}

int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) {
  int64_t m = int64_t{month} - 1;
  int64_t y = year;
  // The year is bounded before the month carry is added, so that addition cannot overflow. Month 0
  // of 2024 gives m = -1, hence December 2023.
  if (y > kYearBound) y = kYearBound;
  if (y < -kYearBound) y = -kYearBound;
  y += floor_div(m, 12);  // month is at most 2^32, so this stays bounded
  m = floor_mod(m, 12) + 1;
  return days_from_civil_unchecked(y, m, int64_t{day});
}

std::optional<double> valid_date(DateSystem ds, int64_t year, int64_t month, int64_t day) {
  // These checks come first so that the narrowing casts below lose nothing. A year of at least
  // 1900 also keeps serial_from_ymd from adding 1900.
  if (month < 1 || month > 12 || day < 1 || year < 1900 || year > 9999) return std::nullopt;
  if (day > days_in_month_in(ds, static_cast<int32_t>(year), static_cast<uint32_t>(month))) return std::nullopt;
  return serial_from_ymd(ds, year, month, day);
}

std::optional<double> serial_from_ymd(DateSystem ds, int64_t year, int64_t month, int64_t day) {
  if (year >= 0 && year <= 1899) year += 1900;
  int64_t m1 = 0;
  if (__builtin_sub_overflow(month, int64_t{1}, &m1)) return std::nullopt;
  const int64_t m0 = floor_mod(m1, 12);
  int64_t y = 0;
  if (__builtin_add_overflow(year, floor_div(m1, 12), &y)) return std::nullopt;
  const int64_t first_year = ds == DateSystem::D1904 ? 1904 : 1900;
  // Tested after the month carry but before the day offset: month 0 of 1900 is refused even if a
  // large day would lead back into range. It also bounds the year for the unchecked call below.
  if (y < first_year || y > 9999) return std::nullopt;

  const int64_t first_of_month = days_from_civil_unchecked(y, m0 + 1, 1);
  int64_t k = kEpoch1904;
  // January and February 1900 lie before the phantom day and use 25568: 1 January gives -25567 +
  // 25568 - 1 + 1 = 1. From March the full 25569 applies, so 1 March is 61 and 60 stays free for
  // the 29th.
  if (ds == DateSystem::D1900) k = (y == 1900 && m0 <= 1) ? kEpoch1900 - 1 : kEpoch1900;
  int64_t serial = 0;
  if (__builtin_add_overflow(first_of_month + k - 1, day, &serial)) return std::nullopt;
  if (serial < 0 || serial > max_serial(ds)) return std::nullopt;
  return static_cast<double>(serial);
}

std::optional<DateTime> datetime_from_serial(DateSystem ds, double serial) {
  const int64_t max = max_serial(ds);
  // Comparing with max + 1 admits any time on the last day. The test must precede the cast to an
  // integer, which is undefined for NaN or huge values.
  if (!std::isfinite(serial) || serial < 0 || serial >= static_cast<double>(max + 1)) return std::nullopt;
  const double whole = std::floor(serial);
  auto d = static_cast<int64_t>(whole);
  auto ms = static_cast<int64_t>(std::round((serial - whole) * static_cast<double>(kMsPerDay)));
  // Rounding can reach a full day: 1.9999999999 becomes midnight of day 2. On the last valid day
  // this leaves the range, hence the second check.
  if (ms >= kMsPerDay) {
    ++d;
    ms -= kMsPerDay;
    if (d > max) return std::nullopt;
  }

  DateTime dt;
  if (ds == DateSystem::D1900) {
    // Serials 0 and 60 match no real date, so their fields are set by hand.
    if (d == 0) {
      dt.year = 1900;
      dt.month = 1;
      dt.day = 0;
    } else if (d == 60) {
      dt.year = 1900;
      dt.month = 2;
      dt.day = 29;
    } else {
      // Serials below 60 sit one day before the phantom 29 February.
      const Civil c = civil_from_days(d - kEpoch1900 + (d < 60 ? 1 : 0));
      dt.year = c.year;
      dt.month = c.month;
      dt.day = c.day;
    }
    // Counted from the serial, so the phantom day takes a weekday too: serial 1 is Sunday and 61
    // is Thursday. Before the phantom day this runs one weekday behind the real calendar.
    dt.weekday = static_cast<uint32_t>((d + 6) % 7);
  } else {
    const Civil c = civil_from_days(d - kEpoch1904);
    dt.year = c.year;
    dt.month = c.month;
    dt.day = c.day;
    // Serial 24103 is Sunday, 28 December 1969. Earlier serials make the difference negative, so
    // floor_mod is needed: serial 0 gives 5, Friday.
    dt.weekday = static_cast<uint32_t>(floor_mod(d - 24'103, 7));
  }
  dt.hour = static_cast<uint32_t>(ms / 3'600'000);
  dt.minute = static_cast<uint32_t>((ms / 60'000) % 60);
  dt.second = static_cast<uint32_t>((ms / 1'000) % 60);
  dt.millisecond = static_cast<uint32_t>(ms % 1'000);
  return dt;
}

std::optional<double> unix_now_ms() {
  using namespace std::chrono;
  const auto now = system_clock::now().time_since_epoch();
  // floor, not duration_cast: a reading before 1970 is cut towards the past
  // like every other one.
  const auto ms = floor<milliseconds>(now).count();
  // Whole milliseconds below 2^53 are exact in a double.
  return static_cast<double>(ms);
}

}  // namespace quarn_core::date
