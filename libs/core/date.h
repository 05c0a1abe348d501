#pragma once
// Date serials in the 1900 and 1904 date systems.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace quarn_core::date {

enum class DateSystem : uint8_t { D1900, D1904 };

std::string_view name(DateSystem ds);  // "D1900" / "D1904"

struct DateTime {
  int32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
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

// Years 0..1899 have 1900 added; months and days carry.
std::optional<double> serial_from_ymd(DateSystem ds, int64_t year, int64_t month, int64_t day);
std::optional<DateTime> datetime_from_serial(DateSystem ds, double serial);
// The proleptic Gregorian date `days` after 1970-01-01 (any 64-bit count).
Civil civil_from_days(int64_t days);
// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day);
uint32_t days_in_month(int32_t year, uint32_t month);
uint32_t days_in_month_in(DateSystem ds, int32_t year, uint32_t month);
bool is_leap(int32_t year);
// Current UTC time in whole milliseconds since the Unix epoch.
std::optional<double> unix_now_ms();

}  // namespace quarn_core::date

namespace quarn_core {
using date::DateSystem;
}
