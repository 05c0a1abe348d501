/*
 * Turns worksheet date arguments into day counts, year fractions and coupon dates. The argument
 * readers truncate and range-check first, so the arithmetic below them works on whole serials,
 * which ymd splits into calendar dates where a rule needs day, month or year. Each COUP function
 * passes through coup_result, which has coup_args read the arguments, lets coupons step back from
 * maturity to the dates around settlement, and hands both to a small formula. Nothing keeps state
 * between calls, and the first failure is returned unchanged.
 */
#include "functions/financial/day_count.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/date.h"

namespace quarn_functions::financial::day_count {

namespace cdate = quarn_core::date;

namespace {

using Err = std::unexpected<CellError>;

// The >= also accepts a day number above the month's stated length, so a 29 February reported for
// a year whose February has 28 days still counts as the end of the month.
bool last_of_february(const Ymd& d) { return d.month == 2 && d.day >= cdate::days_in_month(d.year, 2); }

// 1 January of the year after 9999 has no serial; the year fraction counts
// the end of the range in its place.
double serial_after_9999(DateSystem ds) {
  return static_cast<double>(cdate::max_serial(ds) + 1);
}

// The actual/actual year length of a span from s to e (s <= e).
std::expected<double, CellError> actual_year(DateSystem ds, const Ymd& s, const Ymd& e) {
  // Spans inside one calendar year take that year's own length, whether or not 29 February falls
  // between the two dates.
  if (e.year == s.year) return cdate::is_leap(s.year) ? 366.0 : 365.0;
  // True when e lies in the next calendar year but no later than the anniversary of s. From 15
  // March 2023, 15 March 2024 still qualifies and 16 March 2024 does not.
  const bool within_year =
      e.year == s.year + 1 && (e.month < s.month || (e.month == s.month && e.day <= s.day));
  if (within_year) {
    // Looks for a 29 February from s to e, ends included: it lies in the year of s when s is in
    // January or February, or in the year of e when e has reached it. 15 March 2023 to 1 February
    // 2024 gives 365, to 1 March 2024 gives 366.
    const bool feb29 = (cdate::is_leap(s.year) && s.month <= 2) ||
                       (cdate::is_leap(e.year) && (e.month > 2 || (e.month == 2 && e.day == 29)));
    return feb29 ? 366.0 : 365.0;
  }
  const std::optional<double> first = cdate::serial_from_ymd(ds, s.year, 1, 1);
  if (!first) return Err(CellError::Num);
  const std::optional<double> after = cdate::serial_from_ymd(ds, int64_t{e.year} + 1, 1, 1);
  const double end = after ? *after : serial_after_9999(ds);
  // Longer spans use the mean length of all calendar years touched. For 2020 to 2022 that is 1
  // January 2020 to 1 January 2023, 1096 days over 3 years, about 365.33.
  return (end - *first) / static_cast<double>(e.year - s.year + 1);
}

}  // namespace

Num freq_arg(Args args, std::size_t i) {
  const Num n = util::num(args, i);
  if (!n) return n;
  const double f = std::trunc(*n);
  // The check follows truncation, so 2.9 passes as 2, while NaN differs from all three values and
  // fails.
  if (f != 1 && f != 2 && f != 4) return Err(CellError::Num);
  return f;
}

std::expected<unsigned, CellError> basis_arg(Args args, std::size_t i) {
  const Num n = util::opt_num(args, i, 0);
  if (!n) return Err(n.error());
  const double b = std::trunc(*n);
  // Written as a negated range so that NaN, for which both comparisons are false, is rejected
  // before the cast to unsigned.
  if (!(b >= 0 && b <= 4)) return Err(CellError::Num);
  return static_cast<unsigned>(b);
}

Num date(Args args, std::size_t i) {
  const Num n = util::num(args, i);
  if (!n) return n;
  const double d = std::trunc(*n);
  if (!(d >= 0 && d <= kMaxDateArg)) return Err(CellError::Num);
  return d + 0.0;  // -0.5 truncates to -0
}

std::expected<Ymd, CellError> ymd(DateSystem ds, double serial) {
  const std::optional<cdate::DateTime> dt = cdate::datetime_from_serial(ds, std::trunc(serial));
  if (!dt) return Err(CellError::Num);
  return Ymd{dt->year, dt->month, dt->day == 0 ? 1u : dt->day};
}

Num days360(DateSystem ds, double start, double end, bool us) {
  const auto a = ymd(ds, start);
  if (!a) return Err(a.error());
  const auto b = ymd(ds, end);
  if (!b) return Err(b.error());
  int64_t d1 = a->day;
  int64_t d2 = b->day;
  // The European rule caps both days at 30 independently: 31 January to 31 March is 60 days.
  if (!us) {
    d1 = std::min<int64_t>(d1, 30);
    d2 = std::min<int64_t>(d2, 30);
  } else if (last_of_february(*a) && last_of_february(*b)) {
    d1 = 30;
    d2 = 30;
  } else if (last_of_february(*a)) {
    d1 = 30;
    if (d2 == 31) d2 = 30;
  } else {
    // A closing 31st is cut to 30 only when the start day is 30 or 31. 30 January to 31 March is
    // 60 days, but 29 January to 31 March keeps the 31 and gives 62.
    if (d2 == 31 && a->day >= 30) d2 = 30;
    if (d1 == 31) d1 = 30;
  }
  // The months are unsigned, so they are widened to int64_t before subtracting; otherwise an end
  // month before the start month would wrap around.
  const int64_t days = (int64_t{b->year} - a->year) * 360 + (int64_t{b->month} - int64_t{a->month}) * 30 + (d2 - d1);
  return static_cast<double>(days);
}

Num day_count(DateSystem ds, double start, double end, unsigned basis) {
  if (basis == 0) return days360(ds, start, end, true);
  if (basis == 4) return days360(ds, start, end, false);
  // Bases 1, 2 and 3 all count actual days here and differ in the year length they are divided by.
  return end - start;
}

Num year_basis(DateSystem ds, unsigned basis, double serial) {
  switch (basis) {
    case 1: {
      const auto d = ymd(ds, serial);
      if (!d) return Err(d.error());
      return cdate::is_leap(d->year) ? 366.0 : 365.0;
    }
    case 3:
      return 365.0;
    default:
      return 360.0;
  }
}

Num year_frac(DateSystem ds, double a, double b, unsigned basis) {
  // Sorting the dates makes the fraction non-negative and also matters to the US 30/360 rule,
  // which treats start and end differently.
  const double s = std::min(a, b);
  const double e = std::max(a, b);
  switch (basis) {
    case 0:
    case 4: {
      const Num d = days360(ds, s, e, basis == 0);
      if (!d) return d;
      return *d / 360;
    }
    case 2:
      return (e - s) / 360;
    case 3:
      return (e - s) / 365;
    default: {
      const auto ys = ymd(ds, s);
      if (!ys) return Err(ys.error());
      const auto ye = ymd(ds, e);
      if (!ye) return Err(ye.error());
      const auto year = actual_year(ds, *ys, *ye);
      if (!year) return Err(year.error());
      return (e - s) / *year;
    }
  }
}

Num shift_months(DateSystem ds, const Ymd& from, int64_t months, bool end_of_month) {
  const int64_t t = int64_t{from.year} * 12 + (int64_t{from.month} - 1) + months;
  int64_t year = t / 12;
  int64_t month0 = t % 12;
  // Integer division rounds toward zero, so a negative month total leaves a negative remainder;
  // borrowing a year brings the month back to 0..11.
  if (month0 < 0) {
    month0 += 12;
    --year;
  }
  if (year < 1900 || year > 9999) return Err(CellError::Num);
  const auto y = static_cast<int32_t>(year);
  const auto m = static_cast<uint32_t>(month0 + 1);
  const uint32_t length = cdate::days_in_month(y, m);
  // With the end-of-month rule, 30 April moved by three months lands on 31 July; without it, on 30
  // July.
  const uint32_t day = end_of_month ? length : std::min(from.day, length);
  const std::optional<double> s = cdate::serial_from_ymd(ds, y, m, day);
  if (!s) return Err(CellError::Num);
  return *s;
}

std::expected<Coupons, CellError> coupons(DateSystem ds, double settlement, double maturity, double frequency) {
  if (!(settlement < maturity)) return Err(CellError::Num);
  const auto mat = ymd(ds, maturity);
  if (!mat) return Err(mat.error());
  const bool eom = mat->day == cdate::days_in_month(mat->year, mat->month);
  const auto period = static_cast<int64_t>(12 / frequency);
  // Every date is counted from maturity itself, not from its neighbour, so a day clipped in a
  // short month does not carry over: a 30 August maturity steps back to the end of February and
  // then to 30 August again.
  const auto before = [&](int64_t i) -> Num {
    if (i == 0) return maturity;
    return shift_months(ds, *mat, -i * period, eom);
  };
  // Estimates the number of periods so that a long schedule need not be walked from maturity. The
  // loop below lowers the estimate until the date one period nearer maturity is after settlement,
  // so the final walk cannot start too far back.
  const double est = std::floor((maturity - settlement) / 365.25 * frequency);
  int64_t k = 1;
  for (auto c = static_cast<int64_t>(est); c >= 2; --c) {
    const Num d = before(c - 1);
    if (!d) return Err(d.error());
    if (*d > settlement) {
      k = c;
      break;
    }
  }
  // The walk back ends at the latest when a date would leave the year 1900.
  for (int64_t n = k;; ++n) {
    const Num d = before(n);
    if (!d) return Err(d.error());
    // A coupon falling on settlement is the previous one. For settlement 15 February 2024,
    // maturity 15 November 2025 and two coupons a year, the estimate is 3, 15 May 2024 is still
    // too late, and n = 4 stops at 15 November 2023.
    if (*d <= settlement) {
      const Num next = before(n - 1);
      if (!next) return Err(next.error());
      return Coupons{*d, *next, static_cast<double>(n)};
    }
  }
}

std::expected<CouponTerms, CellError> coup_args(Args args, DateSystem ds) {
  const Num settlement = date(args, 0);
  if (!settlement) return Err(settlement.error());
  const Num maturity = date(args, 1);
  if (!maturity) return Err(maturity.error());
  const Num frequency = freq_arg(args, 2);
  if (!frequency) return Err(frequency.error());
  const auto basis = basis_arg(args, 3);
  if (!basis) return Err(basis.error());
  const auto c = coupons(ds, *settlement, *maturity, *frequency);
  if (!c) return Err(c.error());
  return CouponTerms{*settlement, *maturity, *frequency, *basis, *c};
}

Num coup_daybs(DateSystem ds, const Coupons& c, double settlement, unsigned basis) {
  return day_count(ds, c.pcd, settlement, basis);
}

Num coup_daysnc(DateSystem ds, const Coupons& c, double settlement, double frequency, unsigned basis) {
  if (basis == 0 || basis == 4) {
    const Num run = day_count(ds, c.pcd, settlement, basis);
    if (!run) return run;
    // Subtracting the days run, rather than counting to the next coupon, makes the two parts add
    // up to 360 / frequency.
    return 360 / frequency - *run;
  }
  return c.ncd - settlement;
}

double coup_days(const Coupons& c, double frequency, unsigned basis) {
  // Basis 1 alone measures the real period; with two coupons a year basis 3 gives 182.5 and the
  // others 180.
  if (basis == 1) return c.ncd - c.pcd;
  if (basis == 3) return 365 / frequency;
  return 360 / frequency;
}

namespace {

// A COUP result: a non-finite one is #NUM!.
template <class F>
Num coup_result(Args args, CallContext& ctx, F f) {
  const DateSystem ds = ctx.date_system();
  // All six functions validate all four arguments, so a basis of 7 is #NUM! even for COUPNCD,
  // whose result does not depend on it.
  const auto t = coup_args(args, ds);
  if (!t) return Err(t.error());
  const Num r = f(ds, *t);
  if (r && !std::isfinite(*r)) return Err(CellError::Num);
  return r;
}

}  // namespace

Num coupncd(Args args, CallContext& ctx) {
  return coup_result(args, ctx, [](DateSystem, const CouponTerms& t) -> Num { return t.dates.ncd; });
}

Num couppcd(Args args, CallContext& ctx) {
  return coup_result(args, ctx, [](DateSystem, const CouponTerms& t) -> Num { return t.dates.pcd; });
}

Num coupnum(Args args, CallContext& ctx) {
  return coup_result(args, ctx, [](DateSystem, const CouponTerms& t) -> Num { return t.dates.n; });
}

Num coupdays(Args args, CallContext& ctx) {
  return coup_result(args, ctx,
                     [](DateSystem, const CouponTerms& t) -> Num { return coup_days(t.dates, t.frequency, t.basis); });
}

Num coupdaybs(Args args, CallContext& ctx) {
  return coup_result(args, ctx, [](DateSystem ds, const CouponTerms& t) {
    return coup_daybs(ds, t.dates, t.settlement, t.basis);
  });
}

Num coupdaysnc(Args args, CallContext& ctx) {
  return coup_result(args, ctx, [](DateSystem ds, const CouponTerms& t) {
    return coup_daysnc(ds, t.dates, t.settlement, t.frequency, t.basis);
  });
}

}  // namespace quarn_functions::financial::day_count
