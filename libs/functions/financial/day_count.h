#pragma once
// Calendar arithmetic of the financial functions: the frequency, basis and
// date arguments, 30/360 and actual day counts, year fractions, month
// shifts with the end-of-month rule, and the coupon schedule of a periodic
// security found backwards from its maturity. Pure functions; failures are
// CellError values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "core/try.h"
#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::financial::day_count {

using Args = std::span<const Arg>;
using util::Num;

// The last whole serial a date argument may hold (31 December 9999 in the
// 1900 system), in either date system.
inline constexpr double kMaxDateArg = 2'958'465.0;

// A calendar date; the 1900 system's day 0 of January is read as day 1.
struct Ymd {
  int32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
};

// The coupon dates around a settlement date.
struct Coupons {
  double pcd = 0;  // latest coupon date on or before settlement
  double ncd = 0;  // earliest coupon date after settlement
  double n = 0;    // coupons after settlement up to and including maturity
};

// The checked arguments of a COUP function and its coupon dates.
struct CouponTerms {
  double settlement = 0;
  double maturity = 0;
  double frequency = 0;
  unsigned basis = 0;
  Coupons dates;
};

// Frequency argument i: truncated, 1, 2 or 4, else #NUM!.
Num freq_arg(Args args, std::size_t i);
// Optional basis argument i (default 0): truncated, 0 to 4, else #NUM!.
std::expected<unsigned, CellError> basis_arg(Args args, std::size_t i);
// Date argument i: truncated, 0 to kMaxDateArg, else #NUM!.
Num date(Args args, std::size_t i);

// Date arguments first .. first + N - 1, each checked as it is read.
template <std::size_t N>
std::expected<std::array<double, N>, CellError> dates(Args args, std::size_t first) {
  std::array<double, N> out{};
  for (std::size_t k = 0; k < N; ++k) {
    const Num d = date(args, first + k);
    QUARN_TRY(d);
    out[k] = *d;
  }
  return out;
}

// The calendar date of the truncated serial; #NUM! when it has none.
std::expected<Ymd, CellError> ymd(DateSystem ds, double serial);
// 30/360 days from start to end, US method or European.
Num days360(DateSystem ds, double start, double end, bool us);
// Days from start to end under a basis (negative when end comes first).
Num day_count(DateSystem ds, double start, double end, unsigned basis);
// Days per year under a basis; for basis 1 the length of the serial's year.
Num year_basis(DateSystem ds, unsigned basis, double serial);
// The fraction of a year between two dates, in either order.
Num year_frac(DateSystem ds, double a, double b, unsigned basis);
// The serial of `from` moved by `months`; the day becomes the target
// month's last when `end_of_month`, else is cut back to its length.
// #NUM! outside the years 1900 to 9999 or the date system.
Num shift_months(DateSystem ds, const Ymd& from, int64_t months, bool end_of_month);
// The coupon dates around settlement of a security maturing on `maturity`
// with `frequency` coupons a year; #NUM! unless settlement < maturity.
std::expected<Coupons, CellError> coupons(DateSystem ds, double settlement, double maturity, double frequency);
// Reads settlement, maturity, frequency and [basis] and finds the coupons.
std::expected<CouponTerms, CellError> coup_args(Args args, DateSystem ds);

// Days from the previous coupon date to settlement.
Num coup_daybs(DateSystem ds, const Coupons& c, double settlement, unsigned basis);
// Days from settlement to the next coupon date (30/360 bases: the period
// length less the days already run).
Num coup_daysnc(DateSystem ds, const Coupons& c, double settlement, double frequency, unsigned basis);
// Days of the coupon period holding settlement.
double coup_days(const Coupons& c, double frequency, unsigned basis);

// The six COUP functions.
Num coupncd(Args args, CallContext& ctx);
Num couppcd(Args args, CallContext& ctx);
Num coupnum(Args args, CallContext& ctx);
Num coupdays(Args args, CallContext& ctx);
Num coupdaybs(Args args, CallContext& ctx);
Num coupdaysnc(Args args, CallContext& ctx);

}  // namespace quarn_functions::financial::day_count
