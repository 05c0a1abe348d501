/*
 * Prices securities and works out their yields, discounts, accrued interest and durations for
 * spreadsheet calls. An entry point first turns its raw arguments into a small struct of checked
 * terms, with day counts already expressed as fractions of a year or coupon period, and then
 * applies a formula to those terms. The first error met on the way is handed back as the cell's
 * result. Where a yield has no closed form, the matching price formula is wrapped in a lambda and
 * searched by doubling and bisection, so price and yield stay inverses of each other. Nothing is
 * kept between calls; the date system is passed down because serial numbers mean nothing without
 * it.
 */
#include "functions/financial/securities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/date.h"
#include "functions/financial/day_count.h"
#include "functions/financial/financial.h"

namespace quarn_functions::financial::securities {

namespace cdate = quarn_core::date;

namespace {

using Err = std::unexpected<CellError>;

using day_count::dates;

// The arguments of the coupon functions: D dates, M numbers, the frequency
// and the basis, in this order.
template <std::size_t D, std::size_t M>
struct CouponArgs {
  std::array<double, D> dates;
  std::array<double, M> numbers;
  double frequency;
  unsigned basis;
};

// Positions follow from the template counts: PRICE uses D = 2 and M = 3, so dates are arguments 0
// and 1, numbers 2 to 4, frequency 5 and basis 6. The reading order also decides which error is
// reported when several arguments are bad.
template <std::size_t D, std::size_t M>
std::expected<CouponArgs<D, M>, CellError> coupon_args(Args args) {
  const auto d = dates<D>(args, 0);
  if (!d) return Err(d.error());
  const auto n = numbers<M>(args, D);
  if (!n) return Err(n.error());
  const Num frequency = day_count::freq_arg(args, D + M);
  if (!frequency) return Err(frequency.error());
  const auto basis = day_count::basis_arg(args, D + M + 1);
  if (!basis) return Err(basis.error());
  return CouponArgs<D, M>{*d, *n, *frequency, *basis};
}

// Par of ACCRINT and ACCRINTM: 1000 unless given (an empty cell counts as
// given, an empty place in the call does not).
Num par_arg(Args args, std::size_t i) {
  if (!util::given(args, i)) return 1000.0;
  return util::num(args, i);
}

// The length of a quasi-coupon period from start to end under a basis.
double period_length(double start, double end, double frequency, unsigned basis) {
  // Only basis 1 looks at the dates; the others use a nominal length. A half-year period is 182.5
  // days under basis 3 and 180 under bases such as 0, however long it really is.
  if (basis == 1) return end - start;
  if (basis == 3) return 365 / frequency;
  return 360 / frequency;
}

// Day count as a plain number; errors leave through `failed`.
struct Counter {
  DateSystem ds;
  unsigned basis;
  // Stays set once a count has failed, and the 0 returned then is only a placeholder. A caller may
  // make several counts in a row but must test this before it uses their sum.
  std::optional<CellError> failed;
  double operator()(double start, double end) {
    const Num d = day_count::day_count(ds, start, end, basis);
    if (!d) {
      failed = d.error();
      return 0;
    }
    return *d;
  }
};

// The yield search of YIELD and ODDFYIELD: hi doubled from 1 while the
// price there is still above pr (at most 60 times).
template <class P>
double upper_yield(const P& price_at, double pr) {
  double hi = 1;
  // If the price is still above pr at 1 but not at 2, the result is 2. The cap can end the loop
  // with the price still too high, so callers test the price at the returned end before they
  // bisect.
  for (int k = 0; k < 60 && price_at(hi) > pr; ++k) hi *= 2;
  return hi;
}

// 200 bisection steps on a bracket whose price falls from above pr at lo
// to at most pr at hi. Once the midpoint equals an end the remaining steps
// cannot move it, so the search stops there with the same answer.
template <class P>
double bisect_yield(const P& price_at, double pr, double lo, double hi) {
  for (int step = 0; step < 200; ++step) {
    const double m = (lo + hi) / 2;
    if (m == lo || m == hi) return m;
    // A price equal to pr moves hi, which keeps the rule that the price at hi is at most pr while
    // the price at lo is above it or lo is still the starting end.
    if (price_at(m) > pr) {
      lo = m;
    } else {
      hi = m;
    }
  }
  return (lo + hi) / 2;
}

}  // namespace

// --- Discounted securities, Treasury bills, interest at maturity -------------------

std::expected<DiscTerms, CellError> disc_args(Args args) {
  const auto d = dates<2>(args, 0);
  if (!d) return Err(d.error());
  const auto xy = numbers<2>(args, 2);
  if (!xy) return Err(xy.error());
  const auto basis = day_count::basis_arg(args, 4);
  if (!basis) return Err(basis.error());
  const DiscTerms t{(*d)[0], (*d)[1], (*xy)[0], (*xy)[1], *basis};
  // x and y are a price, rate or amount depending on the caller, yet both must be positive for all
  // of them. The formulas below rely on this where they divide by x or y.
  if (t.settlement >= t.maturity || t.x <= 0 || t.y <= 0) return Err(CellError::Num);
  return t;
}

namespace {

// DSM / B of a discounted security.
Num disc_years(DateSystem ds, const DiscTerms& t) {
  // The two counts must use the same basis: 90 days over a 360-day year gives 0.25.
  const Num dsm = day_count::day_count(ds, t.settlement, t.maturity, t.basis);
  if (!dsm) return dsm;
  const Num b = day_count::year_basis(ds, t.basis, t.settlement);
  if (!b) return b;
  return *dsm / *b;
}

// Calls f only when the terms and the year fraction are both good, so the lambdas below hold
// nothing but their formula and any limit of their own.
template <class F>
Num with_disc(Args args, DateSystem ds, F f) {
  const auto t = disc_args(args);
  if (!t) return Err(t.error());
  const Num years = disc_years(ds, *t);
  if (!years) return years;
  return f(*t, *years);
}

}  // namespace

Num disc(Args args, DateSystem ds) {
  return with_disc(args, ds, [](const DiscTerms& t, double years) -> Num { return (1 - t.x / t.y) / years; });
}

// Here x is the discount rate and y the redemption: 0.05 on 100 for half a year takes off 2.5 and
// leaves 97.5.
Num pricedisc(Args args, DateSystem ds) {
  return with_disc(args, ds, [](const DiscTerms& t, double years) -> Num { return t.y - t.x * t.y * years; });
}

// The gain is measured against the price x, not against the redemption y as in DISC: 80 growing to
// 100 in half a year gives 0.25 / 0.5 = 0.5.
Num yielddisc(Args args, DateSystem ds) {
  return with_disc(args, ds, [](const DiscTerms& t, double years) -> Num { return (t.y / t.x - 1) / years; });
}

// Here x is the amount invested and y the amount redeemed. The expression is algebraically the one
// in YIELDDISC: 1000 growing to 1050 in half a year gives 0.1.
Num intrate(Args args, DateSystem ds) {
  return with_disc(args, ds, [](const DiscTerms& t, double years) -> Num { return (t.y - t.x) / t.x / years; });
}

Num received(Args args, DateSystem ds) {
  return with_disc(args, ds, [](const DiscTerms& t, double years) -> Num {
    const double left = 1 - t.y * years;
    // left is the share of the redemption that is paid at the start. With 950 invested at a
    // discount of 0.1 for half a year it is 0.95, and the result is 1000. At zero or below no
    // positive redemption fits, so the call fails before the division.
    if (left <= 0) return Err(CellError::Num);
    return t.x / left;
  });
}

// Checks that the bill matures no later than one calendar year after settlement, and returns the
// days between the two dates with the remaining number, which is a discount rate or a price
// depending on the caller.
std::expected<TbillTerms, CellError> tbill_args(Args args, DateSystem ds) {
  const auto d = dates<2>(args, 0);
  if (!d) return Err(d.error());
  const Num x = util::num(args, 2);
  if (!x) return Err(x.error());
  const auto [settlement, maturity] = *d;
  // Written as a negated condition so that a NaN fails it too.
  if (!(settlement < maturity && *x > 0)) return Err(CellError::Num);
  const auto s = day_count::ymd(ds, settlement);
  if (!s) return Err(s.error());
  const int64_t year = int64_t{s->year} + 1;
  // Also guarantees that the narrowing cast of the year below loses nothing.
  if (year < 1900 || year > 9999) return Err(CellError::Num);
  // Settlement on 29 February has no same day a year later, so the day is cut to the month's
  // length: from 29 February 2024 the limit is 28 February 2025.
  const uint32_t day = std::min(s->day, cdate::days_in_month(static_cast<int32_t>(year), s->month));
  const std::optional<double> limit = cdate::serial_from_ymd(ds, year, s->month, day);
  if (!limit || maturity > *limit) return Err(CellError::Num);
  return TbillTerms{maturity - settlement, *x};
}

Num tbillprice(Args args, DateSystem ds) {
  const auto t = tbill_args(args, ds);
  if (!t) return Err(t.error());
  // A discount of 0.08 for 90 days takes off 2 and gives 98.
  const double p = 100 * (1 - t->x * t->days / 360);
  if (p <= 0) return Err(CellError::Num);
  return p;
}

Num tbillyield(Args args, DateSystem ds) {
  const auto t = tbill_args(args, ds);
  if (!t) return Err(t.error());
  // Simple interest on the price over a 360-day year: 98 with 90 days left gives 2 / 98 * 4, about
  // 0.0816.
  return (100 - t->x) / t->x * 360 / t->days;
}

Num tbilleq(Args args, DateSystem ds) {
  const auto t = tbill_args(args, ds);
  if (!t) return Err(t.error());
  const double d = t->x;
  // Up to half a year simple interest is enough, with the 360-day discount restated on 365 days:
  // 0.08 for 90 days gives 29.2 / 352.8, about 0.0828.
  if (t->days <= 182) return 365 * d / (360 - d * t->days);
  const double p = 100 * (1 - d * t->days / 360);
  if (p <= 0) return Err(CellError::Num);
  const double c = t->days / 365;
  // Beyond half a year the yield y solves p * (1 + y / 2) * (1 + y * (c - 0.5)) = 100, interest
  // being added once at the half-year. q is the reduced discriminant of that quadratic, and the
  // return takes its positive root. The divisor c - 0.5 is why short bills must leave earlier: at
  // 183 days it is only about 0.0014.
  const double q = c * c - (2 * c - 1) * (1 - 100 / p);
  if (q < 0) return Err(CellError::Num);
  return (std::sqrt(q) - c) / (c - 0.5);
}

std::expected<MatTerms, CellError> mat_terms(Args args, DateSystem ds) {
  const auto d = dates<3>(args, 0);
  if (!d) return Err(d.error());
  const auto rx = numbers<2>(args, 3);
  if (!rx) return Err(rx.error());
  const auto basis = day_count::basis_arg(args, 5);
  if (!basis) return Err(basis.error());
  const auto [settlement, maturity, issue] = *d;
  const auto [rate, x] = *rx;
  // Settlement must fall strictly between issue and maturity. x is a yield for PRICEMAT and a
  // price for YIELDMAT; zero passes here because a zero yield is valid, and YIELDMAT applies its
  // stricter test itself.
  if (settlement >= maturity || settlement <= issue || rate < 0 || x < 0) return Err(CellError::Num);
  const Num dim = day_count::year_frac(ds, issue, maturity, *basis);
  if (!dim) return Err(dim.error());
  const Num dsm = day_count::year_frac(ds, settlement, maturity, *basis);
  if (!dsm) return Err(dsm.error());
  const Num a = day_count::year_frac(ds, issue, settlement, *basis);
  if (!a) return Err(a.error());
  return MatTerms{*dim, *dsm, *a, rate, x};
}

Num pricemat(Args args, DateSystem ds) {
  const auto t = mat_terms(args, ds);
  if (!t) return Err(t.error());
  // All interest is paid at maturity, so par plus interest is discounted once at simple interest,
  // and the interest already earned is taken off. With dim 1, dsm and a 0.5, and both rates 0.06,
  // that is 106 / 1.03 - 3, about 99.91.
  return (100 + t->dim * t->rate * 100) / (1 + t->dsm * t->x) - t->a * t->rate * 100;
}

Num yieldmat(Args args, DateSystem ds) {
  const auto t = mat_terms(args, ds);
  if (!t) return Err(t.error());
  if (t->dsm == 0 || t->x <= 0) return Err(CellError::Num);
  // What the buyer really pays per unit of par: the price plus the interest accrued since issue.
  // The yield is the growth from e to the final payment, divided by the years left.
  const double e = t->a * t->rate + t->x / 100;
  return ((1 + t->dim * t->rate) - e) / e / t->dsm;
}

Num accrintm(Args args, DateSystem ds) {
  const auto d = dates<2>(args, 0);
  if (!d) return Err(d.error());
  const Num rate = util::num(args, 2);
  if (!rate) return rate;
  const Num par = par_arg(args, 3);
  if (!par) return par;
  const auto basis = day_count::basis_arg(args, 4);
  if (!basis) return Err(basis.error());
  const auto [issue, settlement] = *d;
  if (issue >= settlement || *rate <= 0 || *par <= 0) return Err(CellError::Num);
  const Num years = day_count::year_frac(ds, issue, settlement, *basis);
  if (!years) return years;
  // Simple interest with no coupon schedule: 0.1 on 1000 for half a year is 50.
  return *rate * *par * *years;
}

// --- Coupon bonds --------------------------------------------------------------------

std::expected<BondTerms, CellError> bond(DateSystem ds, double settlement, double maturity, double frequency,
                                         unsigned basis) {
  // The period length and both day counts below are taken from this one schedule, so they describe
  // the same coupon period around settlement.
  const auto c = day_count::coupons(ds, settlement, maturity, frequency);
  if (!c) return Err(c.error());
  const double e = day_count::coup_days(*c, frequency, basis);
  const Num a = day_count::coup_daybs(ds, *c, settlement, basis);
  if (!a) return Err(a.error());
  const Num dsc = day_count::coup_daysnc(ds, *c, settlement, frequency, basis);
  if (!dsc) return Err(dsc.error());
  // Callers divide dsc and a by e, so a period without length must be stopped here.
  if (e <= 0) return Err(CellError::Num);
  return BondTerms{c->n, e, *a, *dsc, frequency};
}

// Gives the price per 100 of par without accrued interest. w is the part of the current period
// still to run, so with w = 0.5 and n = 3 the coupons are discounted over 0.5, 1.5 and 2.5 periods
// and the redemption over 2.5. With a single coupon left, simple interest replaces compounding.
// The last line takes off the seller's share of the current coupon.
double bond_price(const BondTerms& t, double rate, double yld, double redemption) {
  const double c = 100 * rate / t.frequency;
  const double w = t.dsc / t.e;
  double value = 0;
  if (t.n != 1) {
    const double v = 1 + yld / t.frequency;
    value = redemption / std::pow(v, t.n - 1 + w);
    for (double k = 1; k <= t.n; ++k) value += c / std::pow(v, k - 1 + w);
  } else {
    value = (redemption + c) / (1 + yld * w / t.frequency);
  }
  return value - c * t.a / t.e;
}

namespace {

// PRICE's and YIELD's arguments: the bond terms, the rate, the yield or
// price, and the redemption.
struct BondArgs {
  BondTerms terms;
  double rate, x, redemption;
};

std::expected<BondArgs, CellError> bond_args(Args args, DateSystem ds, bool price_given) {
  const auto c = coupon_args<2, 3>(args);
  if (!c) return Err(c.error());
  const auto [rate, x, redemption] = c->numbers;
  // A price must be above zero, while a yield of zero is valid; price_given selects the test.
  if (rate < 0 || (price_given ? x <= 0 : x < 0) || redemption <= 0) return Err(CellError::Num);
  const auto t = bond(ds, c->dates[0], c->dates[1], c->frequency, c->basis);
  if (!t) return Err(t.error());
  return BondArgs{*t, rate, x, redemption};
}

}  // namespace

Num price(Args args, DateSystem ds) {
  const auto b = bond_args(args, ds, false);
  if (!b) return Err(b.error());
  return bond_price(b->terms, b->rate, b->x, b->redemption);
}

Num yield_(Args args, DateSystem ds) {
  const auto b = bond_args(args, ds, true);
  if (!b) return Err(b.error());
  const BondTerms& t = b->terms;
  const double rate = b->rate;
  const double pr = b->x;
  const double f = t.frequency;
  // Solves the single-coupon branch of bond_price for the yield, so no search is needed. x is the
  // price plus accrued interest per unit of par, and the growth from it to the final payment is
  // scaled from the rest of the period to a year.
  if (t.n == 1) {
    const double x = t.a / t.e * rate / f + pr / 100;
    return f * (((rate / f + b->redemption / 100) - x) / x) * t.e / t.dsc;
  }
  const double redemption = b->redemption;
  const auto price_at = [&t, rate, redemption](double y) { return bond_price(t, rate, y, redemption); };
  // At a yield of -f the discount base 1 + y / f would be zero. This end stays just above it, at
  // -1.999998 for two coupons a year, where the base is about 0.000001.
  const double lo = -0.999999 * f;
  const double hi = upper_yield(price_at, pr);
  // Bisection needs the target between the two end prices, and the doubling may have stopped at
  // its cap. The negated form also rejects a NaN price.
  if (!(price_at(lo) - pr >= 0 && price_at(hi) - pr <= 0)) return Err(CellError::Num);
  return bisect_yield(price_at, pr, lo, hi);
}

// Averages the times of the payments, weighted by their present values. Times are counted in
// coupon periods, so the result is divided by f to give years: with no coupon, n = 2, w = 1 and f
// = 2, the only payment is at 2 periods and the duration is 1 year.
std::expected<Duration, CellError> duration_calc(Args args, DateSystem ds) {
  const auto c = coupon_args<2, 2>(args);
  if (!c) return Err(c.error());
  const auto [coupon, yld] = c->numbers;
  if (coupon < 0 || yld < 0) return Err(CellError::Num);
  const auto t = bond(ds, c->dates[0], c->dates[1], c->frequency, c->basis);
  if (!t) return Err(t.error());
  if (t->n < 1) return Err(CellError::Num);
  const double f = c->frequency;
  const double w = t->dsc / t->e;
  const double v = 1 + yld / f;
  double s1 = 0;
  double s0 = 0;
  for (double k = 1; k <= t->n; ++k) {
    const double p = k - 1 + w;
    double flow = 100 * coupon / f;
    // Par comes back with the last coupon. k steps by ones from 1, so the test for equality
    // depends on n being a whole number.
    if (k == t->n) flow += 100;
    const double pv = flow / std::pow(v, p);
    s1 += p * pv;
    s0 += pv;
  }
  if (s0 == 0) return Err(CellError::Num);
  return Duration{s1 / s0 / f, yld, f};
}

Num duration(Args args, DateSystem ds) {
  const auto d = duration_calc(args, ds);
  if (!d) return Err(d.error());
  return d->years;
}

Num mduration(Args args, DateSystem ds) {
  const auto d = duration_calc(args, ds);
  if (!d) return Err(d.error());
  // Divides by one period's growth: 5 years at a yield of 0.08 paid twice a year becomes 5 / 1.04,
  // about 4.81.
  return d->years / (1 + d->yld / d->frequency);
}

namespace {

// ACCRINT's coupon calendar, anchored at the first interest date.
class Calendar {
 public:
  // A frequency of 1, 2 or 4 gives steps of 12, 6 or 3 months. An anchor on the last day of its
  // month keeps the dates on month ends, so half a year after 30 June comes 31 December.
  Calendar(DateSystem ds, day_count::Ymd anchor, double anchor_serial, double frequency)
      : ds_(ds),
        anchor_(anchor),
        serial_(anchor_serial),
        frequency_(frequency),
        months_(static_cast<int64_t>(12 / frequency)),
        end_of_month_(anchor.day == cdate::days_in_month(anchor.year, anchor.month)) {}

  // Shifts from the anchor and not from the neighbouring date, so a day shortened in one month
  // does not carry over to later ones. n may be negative.
  Num date(int64_t n) const { return day_count::shift_months(ds_, anchor_, n * months_, end_of_month_); }

  // The n with date(n) <= x < date(n + 1).
  std::expected<int64_t, CellError> index(double x) const {
    // A first guess from the average year length: 400 days after the anchor at two periods a year
    // gives 2.19, so 2. The clamp keeps the cast to an integer in range for distant dates.
    auto n = static_cast<int64_t>(std::clamp(std::floor((x - serial_) / 365.25 * frequency_), -200'000.0, 200'000.0));
    int steps = 0;
    for (;;) {
      const Num d = date(n);
      if (!d) return Err(d.error());
      if (*d <= x) break;
      --n;
      if (++steps > 400'001) return Err(CellError::Num);
    }
    // The loop above has brought date(n) down to x or earlier; this one moves up while the next
    // date is also not past x, which keeps that true. Both share one step limit.
    for (;;) {
      const Num d = date(n + 1);
      if (!d) return Err(d.error());
      if (*d > x) break;
      ++n;
      if (++steps > 400'001) return Err(CellError::Num);
    }
    return n;
  }

 private:
  DateSystem ds_;
  day_count::Ymd anchor_;
  double serial_;
  double frequency_;
  int64_t months_;
  bool end_of_month_;
};

}  // namespace

// Adds up the accrued time in coupon periods, walking the calendar from the period that holds
// start to settlement, and multiplies by one period's interest. A sum of 1.5 at a rate of 0.1 on
// 1000, paid twice a year, gives 50 * 1.5 = 75.
Num accrint(Args args, DateSystem ds) {
  const auto d = dates<3>(args, 0);
  if (!d) return Err(d.error());
  const Num rate = util::num(args, 3);
  if (!rate) return rate;
  const Num par = par_arg(args, 4);
  if (!par) return par;
  const Num frequency = day_count::freq_arg(args, 5);
  if (!frequency) return frequency;
  const auto basis = day_count::basis_arg(args, 6);
  if (!basis) return Err(basis.error());
  const auto from_issue = util::opt_bool(args, 7, true);
  if (!from_issue) return Err(from_issue.error());
  const auto [issue, first_interest, settlement] = *d;
  if (issue >= settlement || *rate <= 0 || *par <= 0) return Err(CellError::Num);
  const auto anchor = day_count::ymd(ds, first_interest);
  if (!anchor) return Err(anchor.error());
  const Calendar cal(ds, *anchor, first_interest, *frequency);
  double start = issue;
  // Only when the first interest date has passed and the caller asks for it does accrual restart
  // at the latest coupon date. If settlement is itself a coupon date, start equals settlement and
  // the result is 0.
  if (first_interest < settlement && !*from_issue) {
    const auto i = cal.index(settlement);
    if (!i) return Err(i.error());
    const Num s = cal.date(*i);
    if (!s) return s;
    start = *s;
  }
  const auto first = cal.index(start);
  if (!first) return Err(first.error());
  Counter count{ds, *basis, std::nullopt};
  double sum = 0;
  Num g = cal.date(*first);
  for (int64_t i = 0; i <= 100'000; ++i) {
    if (!g) return g;
    // The periods run in order, so the first one that begins at or after settlement adds nothing
    // and ends the sum.
    if (settlement <= *g) return *rate * *par / *frequency * sum;
    const Num h = cal.date(*first + i + 1);
    if (!h) return h;
    // The first and last periods may be partly covered, so each is cut to the accrual span, but
    // the division below still uses the full period's length.
    const double from = std::max(*g, start);
    const double to = std::min(*h, settlement);
    if (to > from) {
      const double days = count(from, to);
      if (count.failed) return Err(*count.failed);
      sum += days / period_length(*g, *h, *frequency, *basis);
    }
    g = h;
  }
  return Err(CellError::Num);
}

// --- Odd first and last periods ------------------------------------------------------

namespace {

// The quasi-coupon dates around an anchor: Q(n) is the anchor moved by n
// periods, kept on the month's last day when the anchor is.
class Quasi {
 public:
  Quasi(DateSystem ds, day_count::Ymd anchor, double frequency)
      : ds_(ds),
        anchor_(anchor),
        months_(static_cast<int64_t>(12 / frequency)),
        end_of_month_(anchor.day == cdate::days_in_month(anchor.year, anchor.month)) {}
  Num at(int64_t n) const { return day_count::shift_months(ds_, anchor_, n * months_, end_of_month_); }

 private:
  DateSystem ds_;
  day_count::Ymd anchor_;
  int64_t months_;
  bool end_of_month_;
};

// Limits the walks in odd_first and odd_last; at four periods a year it spans 10,000 years.
// Running out gives #NUM!.
constexpr int kMaxQuasiPeriods = 40'000;

}  // namespace

// Walks back from the first coupon to issue, one quasi-coupon period at a time, measuring each
// stretch as a fraction of its own period. Under basis 0 with two coupons a year, issue 1 October,
// settlement 1 February and first coupon 1 July give dc = 1 + 0.5 for the whole odd period, a = 30
// / 180 + 0.5 for the accrued part, nq = 0 and dsc_e = 150 / 180.
std::expected<OddFirst, CellError> odd_first(DateSystem ds, double settlement, double maturity, double issue,
                                             double first_coupon, double frequency, unsigned basis) {
  if (!(issue < settlement && settlement < first_coupon && first_coupon < maturity)) return Err(CellError::Num);
  const auto anchor = day_count::ymd(ds, first_coupon);
  if (!anchor) return Err(anchor.error());
  const Quasi q(ds, *anchor, frequency);
  Counter count{ds, basis, std::nullopt};
  OddFirst out;
  out.frequency = frequency;
  bool met = false;
  Num end = first_coupon;
  for (int j = 0;; ++j) {
    if (j >= kMaxQuasiPeriods) return Err(CellError::Num);
    const Num start = q.at(-(j + 1));
    if (!start) return Err(start.error());
    const double nl = period_length(*start, *end, frequency, basis);
    if (nl <= 0) return Err(CellError::Num);
    const double lo = std::max(*start, issue);
    if (*end > lo) out.dc += count(lo, *end) / nl;
    const double accrued_to = std::min(*end, settlement);
    if (accrued_to > lo) out.a += count(lo, accrued_to) / nl;
    // The range includes its start but not its end, so a settlement on a quasi-coupon date belongs
    // to the later period only. j is then the number of whole periods between this one and the
    // first coupon.
    if (*start <= settlement && settlement < *end) {
      met = true;
      out.nq = j;
      out.dsc_e = count(settlement, *end) / nl;
    }
    if (count.failed) return Err(*count.failed);
    if (issue >= *start) {
      if (!met) return Err(CellError::Num);
      break;
    }
    end = start;
  }
  // The regular coupons are counted from the first coupon date, so n leaves out the odd first
  // payment, which the price formula adds separately.
  const auto c = day_count::coupons(ds, first_coupon, maturity, frequency);
  if (!c) return Err(c.error());
  out.n = c->n;
  return out;
}

std::expected<OddFirstArgs, CellError> odd_first_args(Args args, DateSystem ds) {
  const auto c = coupon_args<4, 3>(args);
  if (!c) return Err(c.error());
  const auto [rate, x, redemption] = c->numbers;
  // x is not tested here because the callers differ: ODDFPRICE accepts a yield of zero, while
  // ODDFYIELD needs a price above zero.
  if (rate < 0 || redemption <= 0) return Err(CellError::Num);
  const auto [settlement, maturity, issue, first_coupon] = c->dates;
  const auto t = odd_first(ds, settlement, maturity, issue, first_coupon, c->frequency, c->basis);
  if (!t) return Err(t.error());
  return OddFirstArgs{*t, rate, x, redemption};
}

namespace {

// p is the time from settlement to the first coupon in periods. The odd coupon is scaled by dc and
// discounted over p, the regular ones over p + k, and the redemption over n + p. The interest
// accrued since issue, c * a, is then taken off.
double odd_first_price(const OddFirst& t, double rate, double yld, double redemption) {
  const double c = 100 * rate / t.frequency;
  const double b = 1 + yld / t.frequency;
  const double p = t.nq + t.dsc_e;
  double value = c * t.dc / std::pow(b, p) + redemption / std::pow(b, t.n + p);
  for (double k = 1; k <= t.n; ++k) value += c / std::pow(b, p + k);
  return value - c * t.a;
}

}  // namespace

Num oddfprice(Args args, DateSystem ds) {
  const auto a = odd_first_args(args, ds);
  if (!a) return Err(a.error());
  if (a->x < 0) return Err(CellError::Num);
  return odd_first_price(a->terms, a->rate, a->x, a->redemption);
}

Num oddfyield(Args args, DateSystem ds) {
  const auto a = odd_first_args(args, ds);
  if (!a) return Err(a.error());
  const double pr = a->x;
  if (pr <= 0) return Err(CellError::Num);
  const OddFirst& t = a->terms;
  const double rate = a->rate;
  const double redemption = a->redemption;
  const auto price_at = [&t, rate, redemption](double y) { return odd_first_price(t, rate, y, redemption); };
  const double hi = upper_yield(price_at, pr);
  // Just above the yield at which the discount base would be zero, as in yield_.
  const double lo = -0.999999 * t.frequency;
  if (price_at(lo) - pr < 0 || price_at(hi) - pr > 0) return Err(CellError::Num);
  return bisect_yield(price_at, pr, lo, hi);
}

// Walks forward from the last interest date until a quasi-coupon period reaches maturity,
// splitting each period at settlement. Under basis 0 with two coupons a year, last interest 1
// January, settlement 1 April and maturity 1 October give dc = 1 + 0.5, a = 0.5 before settlement
// and dsc = 0.5 + 0.5 after it.
std::expected<OddLast, CellError> odd_last(DateSystem ds, double settlement, double maturity, double last_interest,
                                           double frequency, unsigned basis) {
  if (!(settlement < maturity && last_interest < settlement)) return Err(CellError::Num);
  const auto anchor = day_count::ymd(ds, last_interest);
  if (!anchor) return Err(anchor.error());
  const Quasi q(ds, *anchor, frequency);
  Counter count{ds, basis, std::nullopt};
  OddLast out;
  double start = last_interest;
  for (int j = 1; j <= kMaxQuasiPeriods; ++j) {
    const Num end = q.at(j);
    if (!end) return Err(end.error());
    const double nl = period_length(start, *end, frequency, basis);
    if (nl <= 0) return Err(CellError::Num);
    const double e = std::min(*end, maturity);
    if (start < e) out.dc += count(start, e) / nl;
    const double accrued_to = std::min(e, settlement);
    if (start < accrued_to) out.a += count(start, accrued_to) / nl;
    const double from = std::max(start, settlement);
    if (from < e) out.dsc += count(from, e) / nl;
    if (count.failed) return Err(*count.failed);
    // The last period may run past maturity; e has already cut the counts to maturity, while the
    // divisor stayed the full period.
    if (*end >= maturity) return out;
    start = *end;
  }
  return Err(CellError::Num);
}

std::expected<OddLastArgs, CellError> odd_last_args(Args args, DateSystem ds) {
  const auto c = coupon_args<3, 3>(args);
  if (!c) return Err(c.error());
  const auto [rate, x, redemption] = c->numbers;
  if (rate < 0 || redemption <= 0) return Err(CellError::Num);
  const auto [settlement, maturity, last_interest] = c->dates;
  const auto t = odd_last(ds, settlement, maturity, last_interest, c->frequency, c->basis);
  if (!t) return Err(t.error());
  return OddLastArgs{*t, rate, x, redemption, c->frequency};
}

Num oddlprice(Args args, DateSystem ds) {
  const auto a = odd_last_args(args, ds);
  if (!a) return Err(a.error());
  if (a->x < 0) return Err(CellError::Num);
  const double c = 100 * a->rate / a->frequency;
  const OddLast& t = a->terms;
  // The final coupon and the redemption arrive together, so they are discounted once at simple
  // interest over dsc periods. With a rate and yield of 0.06, two coupons a year, dc 1.5, dsc 1, a
  // 0.5 and redemption 100, this is 104.5 / 1.03 - 1.5, about 99.96.
  return (t.dc * c + a->redemption) / (1 + t.dsc * a->x / a->frequency) - c * t.a;
}

Num oddlyield(Args args, DateSystem ds) {
  const auto a = odd_last_args(args, ds);
  if (!a) return Err(a.error());
  const OddLast& t = a->terms;
  if (a->x <= 0 || t.dsc <= 0) return Err(CellError::Num);
  const double c = 100 * a->rate / a->frequency;
  // The price plus accrued interest, which is the sum that grows into the final payment. The
  // return solves the ODDLPRICE formula for the yield: a growth of 0.03 over dsc = 1 at two
  // periods a year gives 0.06.
  const double e = a->x + t.a * c;
  if (e <= 0) return Err(CellError::Num);
  return a->frequency * ((c * t.dc + a->redemption - e) / e) / t.dsc;
}

}  // namespace quarn_functions::financial::securities
