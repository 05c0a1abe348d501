#pragma once
// Descriptive statistics: counts, means, spread, shape, order statistics,
// ranks, frequency bins, the paired statistics, and the arithmetic of
// SUBTOTAL and AGGREGATE. Pure functions of their inputs; failures are
// CellError values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::lookups {
class Memo;
}

namespace quarn_functions::stat::descriptive {

using util::Num;
using util::Outcome;
using NumList = std::expected<std::vector<double>, CellError>;

// --- Counting --------------------------------------------------------------
// COUNT: numbers anywhere, direct logicals and direct number texts.
double count_impl(std::span<const Arg> args);
// COUNTA: non-empty array elements, direct empty arguments, everything else.
double counta_impl(std::span<const Arg> args);
// COUNTBLANK of the one argument; #VALUE! without one.
Num countblank(std::span<const Arg> args);

// --- Means, middle, modes ------------------------------------------------------
// Plain left-to-right sum from -0 (so the sum of nothing finishes as 0).
double sum(std::span<const double> xs);
Num mean(std::span<const double> xs);  // #DIV/0! when empty
Num median(std::span<const double> xs);  // #NUM! when empty
Num geomean(std::span<const double> xs);
Num harmean(std::span<const double> xs);
// MODE's gathering: logicals and texts from cells skipped, a text given
// directly and empty arguments #VALUE!.
NumList mode_numbers(std::span<const Arg> args);
// Values of the greatest count above 1, in order of first appearance.
std::vector<double> modes(std::span<const double> xs);
Num mode_sngl(std::span<const double> xs);  // #N/A without a mode
Outcome mode_mult(std::span<const Arg> args);  // a column of the modes

// --- Spread and shape ----------------------------------------------------------
Num var_s(std::span<const double> xs);
Num var_p(std::span<const double> xs);
double devsq(std::span<const double> xs);  // 0 when empty
Num avedev(std::span<const double> xs);     // #NUM! when empty
Num skew(std::span<const double> xs);
Num skew_p(std::span<const double> xs);
Num kurt(std::span<const double> xs);
double max_of(std::span<const double> xs);  // 0 when empty
double min_of(std::span<const double> xs);  // 0 when empty

// --- Order statistics ----------------------------------------------------------
// The ceil(k)-th largest or smallest value.
Num kth(std::span<const double> xs, double k, bool largest);
Num large(std::span<const Arg> args);
Num small(std::span<const Arg> args);
Num percentile_inc(std::span<const double> xs, double p);
Num percentile_exc(std::span<const double> xs, double p);
Num quartile_inc(std::span<const double> xs, double quart);
Num quartile_exc(std::span<const double> xs, double quart);
// RANK and RANK.EQ (average false), RANK.AVG (average true).
// With a memo, a list ranked against again in the calculation (RANK over a
// whole column of numbers) is searched in its sorted numbers.
Num rank_impl(std::span<const Arg> args, bool average, lookups::Memo* memo = nullptr);
// PERCENTRANK and .INC (exclusive false), PERCENTRANK.EXC (exclusive true).
Num percentrank_impl(std::span<const Arg> args, bool exclusive);
Num trimmean(std::span<const Arg> args);
Outcome frequency(std::span<const Arg> args);
Num prob(std::span<const Arg> args);
Num standardize(std::span<const Arg> args);

// --- Pairs -------------------------------------------------------------------------
// util::array_numbers of argument i; #VALUE! when there is none.
NumList arg_nums(std::span<const Arg> args, std::size_t i);

struct Pairs {
  std::vector<double> first;
  std::vector<double> second;
};
// The positions (row-major) where arguments i and j both hold numbers; #N/A
// when their element counts differ, the first error element otherwise.
std::expected<Pairs, CellError> arg_pairs(std::span<const Arg> args, std::size_t i, std::size_t j);

struct Moments {
  double sxy;
  double syy;
  double sxx;
  double my;
  double mx;
  // What each mean holds below its rounding (quarn_core::sums::centred).
  double my_rest;
  double mx_rest;
};
// Means over each whole list, sums of the centred deviations over the
// positions both lists have; #DIV/0! when either list is empty.
std::expected<Moments, CellError> moments(std::span<const double> ys, std::span<const double> xs);
// The fitted line through the means with this slope, at x.
double line_at(const Moments& m, double slope, double x);
Num correl(std::span<const double> first, std::span<const double> second);
Num slope(std::span<const double> ys, std::span<const double> xs);
Num intercept(std::span<const double> ys, std::span<const double> xs);

// --- SUBTOTAL and AGGREGATE ---------------------------------------------------------
// Function number 1-19 (101-111 as 1-11) over the values the caller chose;
// any error value among them is the result. k is read only by 14-19; null
// means the call had none. Finished as by util::finish.
Value aggregate_impl(uint32_t function, std::span<const Value> values, const Value* k);
// The same arithmetic over values taken one at a time as they are met, so
// that a call over a long column holds its numbers alone.
class AggregateInputs {
 public:
  // False once an error value is met: the result is that error, and what
  // follows does not count.
  bool take(const Value& v);
  Value finish(uint32_t function, const Value* k) const;

 private:
  std::vector<double> xs_;
  double non_empty_ = 0;
  std::optional<CellError> error_;
};
Value aggregate_values(uint32_t function, std::span<const Value> values);
Value aggregate_values_k(uint32_t function, std::span<const Value> values, const Value& k);

}  // namespace quarn_functions::stat::descriptive
