/*
 * Measures the distance between two dates in whole units, days, 30/360 days or fractions of a
 * year. Each handler floors both dates to whole serials; those that need months split the serials
 * with calendar, while DAYS subtracts them directly. Reversed dates are treated differently:
 * DATEDIF refuses them, DAYS and DAYS360 let the result go negative, and YEARFRAC sorts them
 * first. days360 holds the 30/360 arithmetic, and its callers adjust the two day numbers by their
 * own rule beforehand.
 */
#include "functions/date/differences.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/date.h"
#include "core/unicode.h"
#include "functions/date/date.h"
#include "functions/util.h"

namespace quarn_functions::date {

namespace cdate = quarn_core::date;

namespace {

using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;

// Signed fields, so months and days can be subtracted and go negative.
struct Ymd {
  int64_t serial;
  int64_t y;
  int64_t m;
  int64_t d;
};

// The floored serial of a date argument.
std::expected<int64_t, CellError> whole_arg(Args args, std::size_t i, DateSystem ds) {
  const auto x = serial_arg(args, i, ds);
  if (!x) return Err(x.error());
  return static_cast<int64_t>(std::floor(*x));
}

std::expected<Ymd, CellError> calendar(int64_t serial, DateSystem ds) {
  const std::optional<cdate::DateTime> dt = cdate::datetime_from_serial(ds, static_cast<double>(serial));
  if (!dt) return Err(CellError::Num);
  return Ymd{serial, dt->year, dt->month, dt->day};
}

int64_t month_length(int64_t y, int64_t m) {
  return cdate::days_in_month(static_cast<int32_t>(y), static_cast<uint32_t>(m));
}

bool last_of_february(const Ymd& a) { return a.m == 2 && a.d == month_length(a.y, 2); }

// Only year and month are read from a and b. 15 January to 20 March of one year gives 2 * 30 + 5 =
// 65.
double days360(const Ymd& a, int64_t d1, const Ymd& b, int64_t d2) {
  return static_cast<double>((b.y - a.y) * 360 + (b.m - a.m) * 30 + (d2 - d1));
}

// The European 30/360 count.
double days360_eu(const Ymd& a, const Ymd& b) { return days360(a, std::min<int64_t>(a.d, 30), b, std::min<int64_t>(b.d, 30)); }

}  // namespace

// Both ends count as inside. The years passed in must cover lo to hi, since only their leap days
// are tried.
bool feb29_between(DateSystem ds, int64_t lo, int64_t hi, int64_t first_year, int64_t last_year) {
  for (int64_t y = first_year; y <= last_year; ++y) {
    if (!cdate::is_leap(static_cast<int32_t>(y))) continue;
    const std::optional<double> s = cdate::serial_from_ymd(ds, y, 2, 29);
    if (s && *s >= static_cast<double>(lo) && *s <= static_cast<double>(hi)) return true;
  }
  return false;
}

Value h_datedif(Args args, CallContext& ctx) {
  const DateSystem ds = ctx.date_system();
  const auto s = whole_arg(args, 0, ds);
  if (!s) return util::finish(s.error());
  const auto e = whole_arg(args, 1, ds);
  if (!e) return util::finish(e.error());
  const auto unit_text = util::text(args, 2);
  if (!unit_text) return util::finish(unit_text.error());
  if (*e < *s) return util::finish(CellError::Num);
  const auto a = calendar(*s, ds);
  if (!a) return util::finish(a.error());
  const auto b = calendar(*e, ds);
  if (!b) return util::finish(b.error());
  int64_t months = 12 * (b->y - a->y) + (b->m - a->m);
  // The last month counts only once the start day is reached: 31 January to 29 February 2024 gives
  // 1 - 1 = 0.
  if (b->d < a->d) --months;
  const std::string unit = quarn_core::unicode::ascii_upper(*unit_text);
  if (unit == "Y") return util::finish(static_cast<double>(months / 12));
  if (unit == "M") return util::finish(static_cast<double>(months));
  if (unit == "D") return util::finish(static_cast<double>(*e - *s));
  if (unit == "YM") return util::finish(static_cast<double>(months % 12));
  if (unit == "MD") {
    if (b->d >= a->d) return util::finish(static_cast<double>(b->d - a->d));
    // Borrows the length of the month before the end month: 20 January to 10 March 2024 gives 10 -
    // 20 + 29 = 19.
    const int64_t prev_y = b->m == 1 ? b->y - 1 : b->y;
    const int64_t prev_m = b->m == 1 ? 12 : b->m - 1;
    return util::finish(static_cast<double>(b->d - a->d + month_length(prev_y, prev_m)));
  }
  if (unit == "YD") {
    // Steps back a year when the end comes before the start's month and day. From 15 June 2020 to
    // 10 March 2024 the count runs from 15 June 2023 and gives 269.
    const bool before = b->m < a->m || (b->m == a->m && b->d < a->d);
    const int64_t y = before ? b->y - 1 : b->y;
    // serial_from_ymd would read a year below 1900 as a two-digit one.
    if (y < 1900) return util::finish(CellError::Num);
    // A start on 29 February uses the 28th in a common year.
    const int64_t day = std::min(a->d, month_length(y, a->m));
    const std::optional<double> anniversary = cdate::serial_from_ymd(ds, y, a->m, day);
    if (!anniversary) return util::finish(CellError::Num);
    return util::finish(static_cast<double>(*e) - *anniversary);
  }
  return util::finish(CellError::Num);
}

Value h_days(Args args, CallContext& ctx) {
  const DateSystem ds = ctx.date_system();
  const auto end = whole_arg(args, 0, ds);
  if (!end) return util::finish(end.error());
  const auto start = whole_arg(args, 1, ds);
  if (!start) return util::finish(start.error());
  return util::finish(static_cast<double>(*end - *start));
}

Value h_days360(Args args, CallContext& ctx) {
  const DateSystem ds = ctx.date_system();
  const auto s = whole_arg(args, 0, ds);
  if (!s) return util::finish(s.error());
  const auto a = calendar(*s, ds);
  if (!a) return util::finish(a.error());
  const auto e = whole_arg(args, 1, ds);
  if (!e) return util::finish(e.error());
  const auto b = calendar(*e, ds);
  if (!b) return util::finish(b.error());
  const auto european = util::opt_bool(args, 2, false);
  if (!european) return util::finish(european.error());
  if (*european) return util::finish(days360_eu(*a, *b));
  int64_t d1 = a->d;
  int64_t d2 = b->d;
  // The start is adjusted first because the end rule tests the new d1. 29 February to 31 March
  // 2024 makes both days 30 and gives 30; 15 January to 31 March keeps 31 and gives 76.
  if (d1 == 31 || last_of_february(*a)) d1 = 30;
  if (d2 == 31 && d1 >= 30) d2 = 30;
  return util::finish(days360(*a, d1, *b, d2));
}

Value h_yearfrac(Args args, CallContext& ctx) {
  const DateSystem ds = ctx.date_system();
  const auto s = whole_arg(args, 0, ds);
  if (!s) return util::finish(s.error());
  const auto e = whole_arg(args, 1, ds);
  if (!e) return util::finish(e.error());
  int64_t basis = 0;
  if (util::given(args, 2)) {
    const util::Num n = util::num(args, 2);
    if (!n) return util::finish(n.error());
    if (!std::isfinite(*n) || std::fabs(*n) > util::kTwo53) return util::finish(CellError::Num);
    basis = static_cast<int64_t>(std::trunc(*n));
  }
  // Sorting makes the order of the two dates irrelevant to the fraction.
  const int64_t lo = std::min(*s, *e);
  const int64_t hi = std::max(*s, *e);
  const auto a = calendar(lo, ds);
  if (!a) return util::finish(a.error());
  const auto b = calendar(hi, ds);
  if (!b) return util::finish(b.error());
  const auto days = static_cast<double>(hi - lo);
  switch (basis) {
    case 0: {
      int64_t d1 = a->d;
      int64_t d2 = b->d;
      if (last_of_february(*a) && last_of_february(*b)) d2 = 30;
      if (d1 == 31 || last_of_february(*a)) d1 = 30;
      // Tests the unadjusted start day, unlike DAYS360, so 29 February to 31 March 2024 keeps d2
      // at 31 and counts 31 days.
      if (d2 == 31 && a->d >= 30) d2 = 30;
      return util::finish(days360(*a, d1, *b, d2) / 360);
    }
    case 1: {
      const auto february_rule = [&] {
        return feb29_between(ds, lo, hi, a->y, b->y) || (b->m == 2 && b->d == 29) ? 366.0 : 365.0;
      };
      double year = 0;
      if (a->y == b->y) {
        year = cdate::is_leap(static_cast<int32_t>(a->y)) ? 366 : february_rule();
      } else if (b->y == a->y + 1 && (b->m < a->m || (b->m == a->m && b->d <= a->d))) {
        // The end is at most one year after the start, so a single year length serves. 1 July 2023
        // to 1 March 2024 spans 29 February, giving 244 / 366.
        year = february_rule();
      } else {
        const std::optional<double> first = cdate::serial_from_ymd(ds, a->y, 1, 1);
        const std::optional<double> after = cdate::serial_from_ymd(ds, b->y + 1, 1, 1);
        // Where serial_from_ymd yields no serial for a 1 January, the span's own edge stands in
        // for it.
        const double start = first ? *first : static_cast<double>(lo);
        const double end = after ? *after : static_cast<double>(hi + 1);
        // Averages the calendar years touched: 2020 to 2023 gives 1461 / 4 = 365.25.
        year = (end - start) / static_cast<double>(b->y - a->y + 1);
      }
      return util::finish(days / year);
    }
    case 2:
      return util::finish(days / 360);
    case 3:
      return util::finish(days / 365);
    case 4:
      return util::finish(days360_eu(*a, *b) / 360);
    default:
      return util::finish(CellError::Num);
  }
}

}  // namespace quarn_functions::date
