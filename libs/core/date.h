#pragma once
// Date serials in the 1900 and 1904 date systems.
//
// A serial counts days from the system's day 0; its fraction is the time of
// day. All calendar arithmetic runs on 64-bit day counts split into whole
// 400-year cycles, so any serial or year maps without overflow and in
// constant time.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace quarn_core::date {

enum class DateSystem : uint8_t { D1900, D1904 };

std::string_view name(DateSystem ds);  // "D1900" / "D1904"

// Last valid serial (9999-12-31) of each system.
inline constexpr int64_t kMaxSerial1900 = 2'958'465;
inline constexpr int64_t kMaxSerial1904 = 2'957'003;
constexpr int64_t max_serial(DateSystem ds) { return ds == DateSystem::D1904 ? kMaxSerial1904 : kMaxSerial1900; }

struct DateTime {
  int32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;  // 0 only for serial 0 of the 1900 system
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t millisecond = 0;
  uint32_t weekday = 0;  // 0 = Sunday
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct Civil {
  int32_t year;
  uint32_t month;
  uint32_t day;
  friend bool operator==(const Civil&, const Civil&) = default;
};

// The serial of a calendar date. Years 0..1899 have 1900 added; months carry
// into years (13 is January of the next year, 0 December of the one before)
// and the day is an offset from the first of the month (0 is the last day of
// the month before). None outside the system's valid serials.
std::optional<double> serial_from_ymd(DateSystem ds, int64_t year, int64_t month, int64_t day);
// The serial of a date that exists as written: month 1..12, day within the
// month (February 1900 has 29 days in the 1900 system), year 1900..9999 and
// within the system. None otherwise; nothing carries.
std::optional<double> valid_date(DateSystem ds, int64_t year, int64_t month, int64_t day);
// The calendar form of a serial, time rounded to the nearest millisecond.
// None for serials that are not finite or lie outside the valid range.
std::optional<DateTime> datetime_from_serial(DateSystem ds, double serial);
// The proleptic Gregorian date `days` after 1970-01-01 (any 64-bit count;
// the year is clamped to the 32-bit range).
Civil civil_from_days(int64_t days);
// Days from 1970-01-01 to the given proleptic Gregorian date. Months outside
// 1..12 carry into years, the day is an offset from the first of the month;
// years beyond +-2^50 are clamped to that bound.
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day);
// 28..31; 0 when the month is not 1..12.
uint32_t days_in_month(int32_t year, uint32_t month);
// As days_in_month, but February 1900 has 29 days in the 1900 system.
uint32_t days_in_month_in(DateSystem ds, int32_t year, uint32_t month);
bool is_leap(int32_t year);
// Current UTC time in whole milliseconds since the Unix epoch (finer parts
// cut off towards the past). None when the clock cannot be read.
std::optional<double> unix_now_ms();

}  // namespace quarn_core::date

namespace quarn_core {
using date::DateSystem;
}
