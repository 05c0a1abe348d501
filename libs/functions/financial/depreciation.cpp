/*
 * Computes depreciation amounts from worksheet arguments. Each function reads its arguments in
 * order, returns the first error, rejects values outside its domain and then applies its formula.
 * The straight-line, sum-of-years and DDB results are closed formulas, while DB, VDB and AMORDEGRC
 * replay earlier periods because each amount depends on the book value left before it. VDB does
 * this through VdbSchedule, which carries the book value from call to call; the two French methods
 * share amor_args and prorate the first period by year_frac.
 */
#include "functions/financial/depreciation.h"

#include <algorithm>
#include <cmath>

#include "functions/financial/day_count.h"
#include "functions/financial/financial.h"

namespace quarn_functions::financial::depreciation {

namespace {

using Err = std::unexpected<CellError>;

// The arguments AMORLINC and AMORDEGRC share.
struct Amor {
  // The period is already truncated when stored, so the loops and the test for period 0 work with
  // whole numbers.
  double cost, purchased, first_period, salvage, period, rate;
  unsigned basis;
};

std::expected<Amor, CellError> amor_args(Args args) {
  const Num cost = util::num(args, 0);
  if (!cost) return Err(cost.error());
  const Num purchased = day_count::date(args, 1);
  if (!purchased) return Err(purchased.error());
  const Num first = day_count::date(args, 2);
  if (!first) return Err(first.error());
  const Num salvage = util::num(args, 3);
  if (!salvage) return Err(salvage.error());
  const Num period = util::num(args, 4);
  if (!period) return Err(period.error());
  const Num rate = util::num(args, 5);
  if (!rate) return Err(rate.error());
  const auto basis = day_count::basis_arg(args, 6);
  if (!basis) return Err(basis.error());
  return Amor{*cost, *purchased, *first, *salvage, std::trunc(*period), *rate, *basis};
}

}  // namespace

// Nothing is checked here, and next() divides by the life, so the caller must rule out a zero life
// first, as vdb does.
VdbSchedule::VdbSchedule(double cost, double salvage, double life, double factor, bool no_switch)
    : salvage_(salvage), life_(life), factor_(factor), no_switch_(no_switch), book_(cost) {}

double VdbSchedule::next() {
  // What may still be written off. Each branch is capped by it, so the book value does not fall
  // below salvage, and a salvage above cost yields 0.
  const double remaining = std::max(book_ - salvage_, 0.0);
  double amount = 0;
  if (no_switch_) {
    amount = std::min(factor_ * book_ / life_, remaining);
  } else if (straight_) {
    amount = std::min(straight_amount_, remaining);
  } else {
    const double declining = std::min(factor_ * book_ / life_, remaining);
    const double left = life_ - period_;
    // Spreads the rest over the periods left, counting at least one: with a life of 2.5 the third
    // period has 0.5 left and must not divide by it.
    const double straight = left > 0 ? (book_ - salvage_) / std::max(left, 1.0) : 0;
    // Cost 1000, no salvage, life 5 and factor 2 give 400, 240 and 144; then 216 over two periods
    // is 108, more than the declining 86.4, so periods 4 and 5 take 108 each.
    if (straight > declining) {
      straight_ = true;
      straight_amount_ = straight;
      amount = std::min(straight, remaining);
    } else {
      amount = declining;
    }
  }
  book_ -= amount;
  ++period_;
  return amount;
}

Num sln(Args args) {
  const auto a = numbers<3>(args, 0);
  if (!a) return Err(a.error());
  const auto [cost, salvage, life] = *a;
  // Only a zero life is refused; a negative one goes through the division.
  if (life == 0) return Err(CellError::Div0);
  return (cost - salvage) / life;
}

Num syd(Args args) {
  const auto a = numbers<4>(args, 0);
  if (!a) return Err(a.error());
  const auto [cost, salvage, life, per] = *a;
  if (salvage < 0 || per > life || life <= 0 || per <= 0) return Err(CellError::Num);
  // For a life of 5 the first period takes 5 * 2 / (6 * 5), or 5/15 of the depreciable amount, and
  // the last takes 1/15.
  return (life - per + 1) * (cost - salvage) * 2 / ((life + 1) * life);
}

Num db(Args args) {
  const auto a = numbers<4>(args, 0);
  if (!a) return Err(a.error());
  const Num month_arg = util::opt_num(args, 4, 12);
  if (!month_arg) return month_arg;
  const auto [cost, salvage, life, period_arg] = *a;
  const double period = std::trunc(period_arg);
  const double month = std::trunc(*month_arg);
  if (cost < 0 || salvage < 0 || life <= 0 || period <= 0 || month < 1 || month > 12) return Err(CellError::Num);
  const double whole_life = std::trunc(life);
  // A first year of fewer than 12 months pushes the remainder into one extra period, so life + 1
  // is allowed then. The maximum with 1 keeps period 1 valid for a life below one year, and the
  // fixed cap bounds the loop.
  if (period > 10'000'000 || (month == 12 && period > std::max(whole_life, 1.0)) ||
      (month < 12 && period > std::max(whole_life + 1, 1.0)))
    return Err(CellError::Num);
  // Must come before the rate, which divides by cost.
  if (cost == 0) return 0.0;
  // The rate is rounded to three decimals before use: cost 1000, salvage 100 and life 5 give
  // 0.369, so full years take 369 and then 232.839.
  const double rate = util::round_half_away(1 - std::pow(salvage / cost, 1 / life), 3);
  double amount = cost * rate * month / 12;
  double sum = amount;
  for (double p = 2; p <= period; ++p) {
    amount = (cost - sum) * rate;
    // The extra period covers the months the first year left out: 5 of 12 when month is 7.
    if (p == whole_life + 1) amount *= (12 - month) / 12;
    sum += amount;
  }
  return amount;
}

Num ddb(Args args) {
  const auto a = numbers<4>(args, 0);
  if (!a) return Err(a.error());
  const Num factor = util::opt_num(args, 4, 2);
  if (!factor) return factor;
  const auto [cost, salvage, life, period] = *a;
  if (period > life || cost < 0 || salvage < 0 || life <= 0 || period <= 0 || *factor <= 0)
    return Err(CellError::Num);
  double h = *factor / life;
  double before = 0;
  // A rate of 1 or more writes everything off in period 1. Clamping it keeps the base of the later
  // pow from going negative.
  if (h >= 1) {
    before = period == 1 ? cost : 0;
    h = 1;
  } else {
    before = cost * std::pow(1 - h, period - 1);
  }
  const double after = cost * std::pow(1 - h, period);
  // Book value before the period less the book value after it, floored at salvage. Cost 1000,
  // salvage 300 and rate 0.4 give 360 - 300 = 60 in period 3 and 0 in period 4.
  return std::max(0.0, before - std::max(salvage, after));
}

Num vdb(Args args) {
  const auto a = numbers<5>(args, 0);
  if (!a) return Err(a.error());
  const Num factor = util::opt_num(args, 5, 2);
  if (!factor) return factor;
  const auto no_switch = util::opt_bool(args, 6, false);
  if (!no_switch) return Err(no_switch.error());
  const auto [cost, salvage, life, start, end] = *a;
  if (end > life || cost < 0 || salvage < 0 || life <= 0 || start < 0 || start > end || *factor <= 0)
    return Err(CellError::Num);
  const double n = std::ceil(end);
  if (n > 10'000'000) return Err(CellError::Num);
  VdbSchedule schedule(cost, salvage, life, *factor, *no_switch);
  double sum = 0;
  // Runs from period 1 even when start is later, because the schedule must pass through the
  // earlier periods to reach the right book value.
  for (double i = 0; i < n; ++i) {
    const double amount = schedule.next();
    // The share of period i..i+1 inside start..end: from 0.5 to 2.25 the weights are 0.5, 1 and
    // 0.25.
    const double part = std::max(0.0, std::min(i + 1, end) - std::max(start, i));
    sum += part * amount;
  }
  return sum;
}

Num amorlinc(Args args, DateSystem ds) {
  const auto a = amor_args(args);
  if (!a) return Err(a.error());
  if (a->purchased > a->first_period || a->cost < a->salvage || a->cost < 0 || a->salvage < 0 || a->period < 0)
    return Err(CellError::Num);
  if (a->rate <= 0) return Err(CellError::Num);
  const Num y = day_count::year_frac(ds, a->purchased, a->first_period, a->basis);
  if (!y) return y;
  const double annual = a->rate * a->cost;
  const double first = std::min(*y * annual, a->cost - a->salvage);
  if (a->period == 0) return first;
  // Full amounts until the rest runs out. Cost 1000, salvage 100, rate 0.3 and half a first year
  // give 150, 300, 300, 150 and then 0.
  return std::min(annual, std::max(0.0, a->cost - a->salvage - first - (a->period - 1) * annual));
}

Num amordegrc(Args args, DateSystem ds) {
  const auto a = amor_args(args);
  if (!a) return Err(a.error());
  if (a->period > 1'000'000 || a->purchased > a->first_period || a->salvage > a->cost || a->cost < 0 ||
      a->salvage < 0)
    return Err(CellError::Num);
  if (a->period < 0 || a->rate <= 0) return Err(CellError::Num);
  // The life in years follows from the rate and selects the coefficient: 0.25 means 4 years and
  // 1.5, while 0.15 means about 6.67 years and 2.5.
  const double life = 1 / a->rate;
  double coefficient = 2.5;
  if (life < 3) {
    coefficient = 1.0;
  } else if (life < 5) {
    coefficient = 1.5;
  } else if (life <= 6) {
    coefficient = 2.0;
  }
  const Num y = day_count::year_frac(ds, a->purchased, a->first_period, a->basis);
  if (!y) return y;
  const double degressive = a->rate * coefficient;
  const double first = std::round(*y * degressive * a->cost);
  if (a->period == 0) return first;
  double book = a->cost - first;
  double rest = book - a->salvage;
  double amount = 0;
  for (double k = 1; k <= a->period; ++k) {
    amount = std::round(degressive * book);
    rest -= amount;
    // Once an amount would cut into salvage, that period and the next each get half the book
    // value, and later ones 0. Cost 1000, salvage 200, rate 0.25 and a full first year give 375,
    // 234, 147, 122, 122, 0.
    if (rest < 0) return a->period - k <= 1 ? std::round(book * 0.5) : 0.0;
    book -= amount;
  }
  return amount;
}

}  // namespace quarn_functions::financial::depreciation
