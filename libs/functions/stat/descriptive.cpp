/*
 * Computes the descriptive statistics of the worksheet: counts, means, modes, spread, order
 * statistics, paired sums and the numbered functions of SUBTOTAL and AGGREGATE. Functions that
 * take arguments first read them into plain lists of numbers, passing on an error found there, and
 * then work on those lists. Results mostly leave through finite, which turns an overflow or NaN
 * into #NUM!. Spread and shape build on the mean and the deviations from it, while ranks and
 * percentiles pick from a total ordering of the values. AggregateInputs gathers values over one or
 * more calls of take, and finish then runs the chosen function over what was gathered.
 */
#include "functions/stat/descriptive.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/numtext.h"
#include "core/sums.h"
#include "functions/lookups/lookups.h"

namespace quarn_functions::stat::descriptive {

namespace {

using Kind = Value::Kind;

std::unexpected<CellError> fail(CellError e) { return std::unexpected(e); }

// IEEE total order as an integer key: negatives below positives, -0 below +0.
int64_t order_key(double x) {
  auto k = std::bit_cast<int64_t>(x);
  // The bits of negative doubles grow with magnitude, so flipping all but the sign bit reverses
  // them. For -0 the pattern is the smallest integer and becomes -1, just below the 0 of +0.
  return k < 0 ? k ^ std::numeric_limits<int64_t>::max() : k;
}

// Unlike a plain <, this stays a consistent ordering when a NaN is present, which the sorting
// algorithms require.
bool total_less(double a, double b) { return order_key(a) < order_key(b); }

// Works on a copy, so the caller's list keeps its order.
std::vector<double> sorted(std::span<const double> xs) {
  std::vector<double> s(xs.begin(), xs.end());
  std::stable_sort(s.begin(), s.end(), total_less);
  return s;
}

// The value at position i of the sorted list, and the next one (the same
// value when i is last), without sorting all of it: LARGE and the
// percentiles are lifted over arrays of k and may run once per element.
// Equal keys are equal bits, so this picks what a full sort would.
std::pair<double, double> sorted_at(std::span<const double> xs, std::size_t i) {
  // The position i must be below the size: an empty list has no element to return.
  std::vector<double> s(xs.begin(), xs.end());
  const auto at = s.begin() + static_cast<std::ptrdiff_t>(i);
  std::nth_element(s.begin(), at, s.end(), total_less);
  // After nth_element everything behind the position is no smaller than the value there, so the
  // next sorted value is the minimum of that tail. For {5, 1, 4, 2} and i = 1 the pair is 2 and 4.
  const double next = at + 1 == s.end() ? *at : *std::min_element(at + 1, s.end(), total_less);
  return {*at, next};
}

using quarn_core::sums::Sum;

// Sum of squared deviations from the mean m (the second of two passes).
double squared_deviations(std::span<const double> xs, double m) { return quarn_core::sums::devsq_about(xs, m); }

// An empty list would divide 0 by 0, so callers test the size first.
double plain_mean(std::span<const double> xs) { return sum(xs) / static_cast<double>(xs.size()); }

Num finite(double x) {
  if (!std::isfinite(x)) return fail(CellError::Num);
  // The comparison also holds for -0, which is returned as plain 0.
  return x == 0 ? 0.0 : x;
}

// A list index from a checked, whole, in-range double.
std::size_t idx(double x) { return static_cast<std::size_t>(x); }

// Interpolates the sorted list at the zero-based rank r (0 <= r <= n - 1).
double interpolate(std::span<const double> xs, double r) {
  const double fi = std::floor(r);
  const std::size_t i = idx(fi);
  const double f = r - fi;
  const auto [lo, hi] = sorted_at(xs, i);
  // A whole rank returns the element itself with no arithmetic to round it. For {10, 20, 40} and r
  // = 1.5 the pair is 20 and 40, giving 0.5 * 20 + 20 = 30.
  if (f > 0 && i + 1 < xs.size()) return f * (hi - lo) + lo;
  return lo;
}

// Tells an argument left empty in the call from a reference to an empty cell; prob reads the
// former as a missing upper limit.
bool direct_empty(const Arg& a) { return a.value.is_empty() && !a.from_ref; }

}  // namespace

// --- Counting --------------------------------------------------------------------

double count_impl(std::span<const Arg> args) {
  double n = 0;
  for (const Arg& a : args) {
    const Value& v = a.value;
    switch (v.kind()) {
      case Kind::Number:
        n += 1;
        break;
      case Kind::Array:
        // Inside an array just the numbers count, whether or not it came from a reference; texts
        // that look like numbers and logicals are passed over.
        for (const Value& e : v.as_array().data()) n += e.is_number() ? 1 : 0;
        break;
      case Kind::Bool:
        n += a.from_ref ? 0 : 1;
        break;
      case Kind::Text:
        // A text typed into the call counts if it converts to a number; a failed conversion is
        // ignored and does not become an error.
        if (!a.from_ref && util::value_num(v)) n += 1;
        break;
      // Errors and empty values add nothing, and an error does not make the count fail.
      default:
        break;
    }
  }
  return n;
}

double counta_impl(std::span<const Arg> args) {
  double n = 0;
  for (const Arg& a : args) {
    const Value& v = a.value;
    if (v.is_array()) {
      for (const Value& e : v.as_array().data()) n += e.is_empty() ? 0 : 1;
    } else if (v.is_empty()) {
      // An empty argument written in the call counts as one, while a reference to an empty cell
      // counts as none.
      n += a.from_ref ? 0 : 1;
    } else {
      // Errors and empty texts count too, since neither is an empty value.
      n += 1;
    }
  }
  return n;
}

Num countblank(std::span<const Arg> args) {
  if (args.empty()) return fail(CellError::Value);
  // A cell holding an empty text is blank here, although counta counts the same cell as filled.
  const auto blank = [](const Value& v) { return v.is_empty() || (v.is_text() && v.as_text().empty()); };
  const Value& v = args[0].value;
  if (!v.is_array()) return blank(v) ? 1.0 : 0.0;
  double n = 0;
  for (const Value& e : v.as_array().data()) n += blank(e) ? 1 : 0;
  return n;
}

// --- Means, middle, modes ------------------------------------------------------

double sum(std::span<const double> xs) { return quarn_core::sums::total(xs); }

Num mean(std::span<const double> xs) {
  if (xs.empty()) return fail(CellError::Div0);
  return finite(plain_mean(xs));
}

Num median(std::span<const double> xs) {
  if (xs.empty()) return fail(CellError::Num);
  const std::vector<double> s = sorted(xs);
  const std::size_t n = s.size();
  if (n % 2 == 1) return finite(s[n / 2]);
  // With an even count the two middle values are at n / 2 and n / 2 - 1: for {1, 2, 3, 10} these
  // are 3 and 2, giving 2.5.
  const double a = s[n / 2];
  const double b = s[n / 2 - 1];
  // Halve first where the sum could overflow.
  constexpr double kHalfMax = 8.988465674311579e307;
  // Adding first is preferred where it cannot overflow, because halving a subnormal value can
  // round away its last bit.
  if (std::fabs(a) <= kHalfMax && std::fabs(b) <= kHalfMax) return finite((a + b) * 0.5);
  return finite(a * 0.5 + b * 0.5);
}

Num geomean(std::span<const double> xs) {
  if (xs.empty()) return fail(CellError::Num);
  Sum s;
  for (double x : xs) {
    // Written as a negation so that NaN is refused along with zero and negative numbers.
    if (!(x > 0)) return fail(CellError::Num);
    s.add(std::log(x));
  }
  // Averaging logarithms avoids a product that could overflow. For {2, 8} the mean of the
  // logarithms is ln 4, so the result is 4.
  return finite(std::exp(s.value() / static_cast<double>(xs.size())));
}

Num harmean(std::span<const double> xs) {
  if (xs.empty()) return fail(CellError::NA);
  Sum s;
  for (double x : xs) {
    if (!(x > 0)) return fail(CellError::Num);
    s.add(1 / x);
  }
  // The count over the sum of reciprocals: {1, 3} gives 2 / (1 + 1/3) = 1.5.
  return finite(static_cast<double>(xs.size()) / s.value());
}

// Reads in argument order and stops at the first failure, so the leftmost bad argument decides
// which error is returned.
NumList mode_numbers(std::span<const Arg> args) {
  std::vector<double> out;
  for (const Arg& a : args) {
    const Value& v = a.value;
    switch (v.kind()) {
      case Kind::Number:
        out.push_back(v.as_number());
        break;
      case Kind::Error:
        return fail(v.as_error());
      case Kind::Empty:
        // An empty argument is refused even when it is a reference, whereas empties inside an
        // array are skipped.
        return fail(CellError::Value);
      case Kind::Text:
        // A text typed into the call is refused, numeric or not; one read
        // from a cell is skipped.
        if (!a.from_ref) return fail(CellError::Value);
        break;
      case Kind::Array:
        for (const Value& e : v.as_array().data()) {
          if (e.is_number()) out.push_back(e.as_number());
          if (e.is_error()) return fail(e.as_error());
        }
        break;
      default:
        break;
    }
  }
  return out;
}

std::vector<double> modes(std::span<const double> xs) {
  // Values in order of first appearance with their counts; the map below gives each value's
  // position in this list.
  std::vector<std::pair<double, std::size_t>> kept;
  // Keyed by the value with -0 folded into +0, since -0 == 0.
  std::unordered_map<double, std::size_t> where;
  where.reserve(xs.size());
  std::size_t best = 0;
  for (double x : xs) {
    const double key = x + 0.0;
    // The position offered is the current size of the list, which is where a fresh value is
    // appended next, so the two must stay in step.
    auto [it, fresh] = where.try_emplace(key, kept.size());
    if (fresh) kept.emplace_back(x, 0);
    best = std::max(best, ++kept[it->second].second);
  }
  std::vector<double> out;
  // When no value occurs twice there is no mode; the empty result becomes #N/A in the callers.
  if (best <= 1) return out;
  // Ties are kept in order of first appearance: {3, 1, 3, 1, 2} gives 3 and then 1. mode_sngl
  // relies on this when it takes the front.
  for (const auto& [x, c] : kept)
    if (c == best) out.push_back(x);
  return out;
}

Num mode_sngl(std::span<const double> xs) {
  const std::vector<double> m = modes(xs);
  if (m.empty()) return fail(CellError::NA);
  return finite(m.front());
}

Outcome mode_mult(std::span<const Arg> args) {
  NumList xs = mode_numbers(args);
  if (!xs) return fail(xs.error());
  const std::vector<double> m = modes(*xs);
  if (m.empty()) return fail(CellError::NA);
  std::vector<Value> cells;
  cells.reserve(m.size());
  for (double x : m) cells.push_back(Value::number(x));
  // The modes form a single column with one row for each.
  return util::array_val(m.size(), 1, std::move(cells));
}

// --- Spread and shape ----------------------------------------------------------

Num var_s(std::span<const double> xs) {
  // Two values are needed because the divisor is n - 1.
  if (xs.size() < 2) return fail(CellError::Div0);
  return finite(squared_deviations(xs, plain_mean(xs)) / static_cast<double>(xs.size() - 1));
}

Num var_p(std::span<const double> xs) {
  if (xs.empty()) return fail(CellError::Div0);
  return finite(squared_deviations(xs, plain_mean(xs)) / static_cast<double>(xs.size()));
}

double devsq(std::span<const double> xs) {
  // No values means no deviation, so the result is 0 where the variances report #DIV/0!.
  if (xs.empty()) return 0;
  return squared_deviations(xs, plain_mean(xs));
}

Num avedev(std::span<const double> xs) {
  if (xs.empty()) return fail(CellError::Num);
  Sum s;
  for (double e : quarn_core::sums::centred(xs).dev) s.add(std::fabs(e));
  return finite(s.value() / static_cast<double>(xs.size()));
}

// The deviations from the mean divided by the standard deviation, with n - 1
// or n below the sum of squares (the one VAR.S and VAR.P take); none when
// every value is the same.
static std::vector<double> standardized(std::span<const double> xs, bool sample) {
  const auto n = static_cast<double>(xs.size());
  // With sample set, n must be above 1; skew and kurt check for more than that before calling.
  const double v = squared_deviations(xs, plain_mean(xs)) / (sample ? n - 1 : n);
  // The empty list tells the callers that there is no spread to divide by, which they report as
  // #DIV/0!.
  if (v == 0) return {};
  const double sd = std::sqrt(v);
  std::vector<double> z = quarn_core::sums::centred(xs).dev;
  for (double& e : z) e /= sd;
  return z;
}

// The sum of the standardized deviations to the power 3 or 4.
static double sum_of_powers(std::span<const double> z, int power) {
  Sum g;
  // Any power other than 3 is taken as 4.
  for (double e : z) g.add(power == 3 ? e * e * e : (e * e) * (e * e));
  return g.value();
}

Num skew(std::span<const double> xs) {
  const auto n = static_cast<double>(xs.size());
  // The factor below divides by (n - 1)(n - 2), which is zero for one or two values.
  if (xs.size() < 3) return fail(CellError::Div0);
  const std::vector<double> z = standardized(xs, true);
  if (z.empty()) return fail(CellError::Div0);
  return finite((n / ((n - 2) * (n - 1))) * sum_of_powers(z, 3));
}

Num skew_p(std::span<const double> xs) {
  const auto n = static_cast<double>(xs.size());
  // A single value passes this test but has no spread, so it ends in #DIV/0! through the empty
  // list below.
  if (xs.empty()) return fail(CellError::Div0);
  const std::vector<double> z = standardized(xs, false);
  if (z.empty()) return fail(CellError::Div0);
  return finite(sum_of_powers(z, 3) / n);
}

Num kurt(std::span<const double> xs) {
  const auto n = static_cast<double>(xs.size());
  // Both factors below divide by n - 3, so three values or fewer cannot be used.
  if (xs.size() < 4) return fail(CellError::Div0);
  const std::vector<double> z = standardized(xs, true);
  if (z.empty()) return fail(CellError::Div0);
  const double g = sum_of_powers(z, 4);
  const double a = (n * (n + 1)) / ((n - 1) * (n - 2) * (n - 3));
  const double b = ((n - 1) * (n - 1) * 3) / ((n - 2) * (n - 3));
  // Subtracting b makes this the excess over a normal distribution. For {1, 2, 3, 4} the sum g is
  // 3.69, a is 20/6 and b is 13.5, giving 12.3 - 13.5 = -1.2.
  return finite(g * a - b);
}

double max_of(std::span<const double> xs) {
  if (xs.empty()) return 0;
  // Starting from the first value rather than 0 lets a list of negative numbers return its own
  // largest.
  double m = xs[0];
  for (double x : xs) m = std::max(m, x);
  return m;
}

double min_of(std::span<const double> xs) {
  if (xs.empty()) return 0;
  double m = xs[0];
  for (double x : xs) m = std::min(m, x);
  return m;
}

// --- Order statistics ----------------------------------------------------------

Num kth(std::span<const double> xs, double k, bool largest) {
  // A fractional k is rounded up, so 1.5 asks for the second value and 0.2 for the first.
  const double kc = std::ceil(k);
  if (!(kc >= 1)) return fail(CellError::Num);
  // Must come before the conversion to an index, since converting a double too large for the
  // integer type is undefined.
  if (kc > static_cast<double>(xs.size())) return fail(CellError::Num);
  const std::size_t ki = idx(kc);
  // With five values and k = 2 the second largest is at sorted position 3 and the second smallest
  // at position 1.
  return finite(sorted_at(xs, largest ? xs.size() - ki : ki - 1).first);
}

namespace {

Num kth_args(std::span<const Arg> args, bool largest) {
  NumList xs = arg_nums(args, 0);
  // An error in the data is reported ahead of one in k.
  if (!xs) return fail(xs.error());
  Num k = util::num(args, 1);
  if (!k) return k;
  return kth(*xs, *k, largest);
}

}  // namespace

Num large(std::span<const Arg> args) { return kth_args(args, true); }
Num small(std::span<const Arg> args) { return kth_args(args, false); }

Num percentile_inc(std::span<const double> xs, double p) {
  if (xs.empty() || !(p >= 0) || !(p <= 1)) return fail(CellError::Num);
  // The ranks run from 0 to n - 1, so p = 0 and p = 1 hit the ends exactly. With five values p =
  // 0.25 gives rank 1, the second smallest.
  return finite(interpolate(xs, p * static_cast<double>(xs.size() - 1)));
}

Num percentile_exc(std::span<const double> xs, double p) {
  if (xs.empty() || !(p > 0) || !(p < 1)) return fail(CellError::Num);
  const auto n = static_cast<double>(xs.size());
  const double r = p * (n + 1);
  // The one-based rank must fall inside the list, as there is nothing to interpolate with beyond
  // its ends. With three values p = 0.2 gives 0.8 and is refused, while p = 0.5 gives 2, the
  // middle one.
  if (r < 1 || r > n) return fail(CellError::Num);
  return finite(interpolate(xs, r - 1));
}

Num quartile_inc(std::span<const double> xs, double quart) {
  // The fraction is dropped before the range test, so 2.9 means the second quartile and 4.5 still
  // means the maximum.
  const double q = std::trunc(quart);
  if (!(q >= 0) || !(q <= 4)) return fail(CellError::Num);
  return percentile_inc(xs, q * 0.25);
}

Num quartile_exc(std::span<const double> xs, double quart) {
  const double q = std::trunc(quart);
  // Quartiles 0 and 4 would be the percentiles 0 and 1, which percentile_exc does not accept.
  if (!(q >= 1) || !(q <= 3)) return fail(CellError::Num);
  return percentile_exc(xs, q * 0.25);
}

Num rank_impl(std::span<const Arg> args, bool average, lookups::Memo* memo) {
  Num number = util::num(args, 0);
  if (!number) return number;
  if (args.size() < 2) return fail(CellError::Value);
  // With a memo the numbers may come already sorted, and the counting below can then use binary
  // searches; a null pointer means reading the argument here and scanning it.
  const NumList* sorted = memo ? memo->sorted_numbers(args[1].value) : nullptr;
  NumList read = sorted ? NumList() : util::array_numbers(args[1].value);
  const NumList& xs = sorted ? *sorted : read;
  if (!xs) return fail(xs.error());
  Num order = util::opt_num(args, 2, 0);
  if (!order) return order;
  if (xs->empty()) return fail(CellError::NA);
  const double v = *number;
  std::size_t equal = 0, greater = 0, less = 0;
  // The list must be in ascending order for these searches. A NaN skips both branches here and
  // leaves the counts at zero, the same outcome as a scan in which every comparison fails.
  if (sorted && !std::isnan(v)) {
    const auto lo = std::lower_bound(xs->begin(), xs->end(), v);
    const auto hi = std::upper_bound(lo, xs->end(), v);
    less = static_cast<std::size_t>(lo - xs->begin());
    equal = static_cast<std::size_t>(hi - lo);
    greater = static_cast<std::size_t>(xs->end() - hi);
  } else if (!sorted) {
    for (double x : *xs) {
      equal += x == v ? 1 : 0;
      greater += x > v ? 1 : 0;
      less += x < v ? 1 : 0;
    }
  }
  // The number has to occur in the list; a value lying between two others has no rank.
  if (equal == 0) return fail(CellError::NA);
  // An order of 0 ranks from the largest down, so the values above count; otherwise the values
  // below do.
  const double c = static_cast<double>(*order == 0 ? greater : less);
  double r = c + 1;
  // Ties share the mean of the ranks they occupy: 5 in {5, 5, 3} has rank 1 with two equal values,
  // giving 1.5.
  if (average) r += static_cast<double>(equal - 1) * 0.5;
  return finite(r);
}

Num percentrank_impl(std::span<const Arg> args, bool exclusive) {
  if (args.empty()) return fail(CellError::Value);
  NumList xs = util::array_numbers(args[0].value);
  if (!xs) return fail(xs.error());
  const std::vector<double> s = sorted(*xs);
  Num xn = util::num(args, 1);
  if (!xn) return xn;
  Num sig = util::opt_num(args, 2, 3);
  if (!sig) return sig;
  const double d = std::trunc(*sig);
  if (!(d >= 1)) return fail(CellError::Num);
  if (s.empty()) return fail(CellError::Num);
  // A power of ten this large no longer fits in a double.
  if (d >= 309) return fail(CellError::Div0);
  const double x = *xn;
  // Besides refusing values outside the list, this ensures that the search below finds an element,
  // and that one stands before it when x is not itself in the list.
  if (!(x >= s.front()) || !(x <= s.back())) return fail(CellError::NA);
  const auto n = static_cast<double>(s.size());
  const auto rank = [&](double v) {
    const auto c = static_cast<double>(std::lower_bound(s.begin(), s.end(), v) - s.begin());
    if (exclusive) return (c + 1) / (n + 1);
    // A single value would divide 0 by 0; x must then equal it, and its rank is 1.
    return s.size() == 1 ? 1.0 : c / (n - 1);
  };
  double r;
  const auto at = std::lower_bound(s.begin(), s.end(), x);
  if (*at == x) {
    r = rank(x);
  } else {
    const double hi = *at;
    const double lo = *(at - 1);
    // For x = 3 in {1, 2, 4, 8} the neighbours 2 and 4 have inclusive ranks 1/3 and 2/3, so the
    // result is halfway, 0.5.
    r = rank(lo) + (rank(hi) - rank(lo)) * ((x - lo) / (hi - lo));
  }
  if (d < 15) {
    const double scale = std::pow(10.0, d);
    // Cuts to d digits rather than rounding, so 2/3 with three digits gives 0.666. The small
    // addition keeps a product that landed just under a whole number from losing a unit.
    r = std::floor(r * scale + 1e-9) / scale;
  } else {
    r = quarn_core::numtext::round15(r);
  }
  return finite(r);
}

Num trimmean(std::span<const Arg> args) {
  NumList xs = arg_nums(args, 0);
  if (!xs) return fail(xs.error());
  Num percent = util::num(args, 1);
  if (!percent) return percent;
  // A share below 1 guarantees that the cuts from both ends leave at least one value.
  if (!(*percent >= 0) || !(*percent < 1)) return fail(CellError::Num);
  if (xs->empty()) return fail(CellError::Num);
  const std::vector<double> s = sorted(*xs);
  // The number dropped at each end is rounded down: 0.3 of ten values is 3, half of that is 1.5,
  // so one goes from each end and eight remain.
  const std::size_t t = idx(std::floor(*percent * static_cast<double>(s.size()) * 0.5));
  return mean(std::span<const double>(s).subspan(t, s.size() - 2 * t));
}

Outcome frequency(std::span<const Arg> args) {
  NumList data = arg_nums(args, 0);
  if (!data) return fail(data.error());
  NumList bins = arg_nums(args, 1);
  if (!bins) return fail(bins.error());
  // Without bins there is a single cell, holding the count of all the numbers.
  if (bins->empty()) return util::array_val(1, 1, {Value::number(static_cast<double>(data->size()))});
  const std::size_t b = bins->size();
  // Bin positions in ascending order of value; equal bins keep argument order.
  std::vector<std::size_t> order(b);
  for (std::size_t i = 0; i < b; ++i) order[i] = i;
  // Positions are sorted instead of the bins, because the counts are returned in the order in
  // which the bins were given.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t l, std::size_t r) { return order_key((*bins)[l]) < order_key((*bins)[r]); });
  // The extra last cell takes the values above the largest bin.
  std::vector<double> counts(b + 1, 0);
  for (double x : *data) {
    const auto it = std::lower_bound(order.begin(), order.end(), x,
                                     [&](std::size_t pos, double v) { return (*bins)[pos] < v; });
    // A value goes to the smallest bin not below it, so bins include their upper edge, and among
    // equal bins the first given takes all. Bins {10, 5} with data {3, 4, 7, 12} give 1, 2, 1.
    counts[it == order.end() ? b : *it] += 1;
  }
  std::vector<Value> cells;
  cells.reserve(b + 1);
  for (double c : counts) cells.push_back(Value::number(c));
  return util::array_val(b + 1, 1, std::move(cells));
}

Num prob(std::span<const Arg> args) {
  auto pairs = arg_pairs(args, 0, 1);
  if (!pairs) return fail(pairs.error());
  Num lower = util::num(args, 2);
  if (!lower) return lower;
  // Without an upper limit the result is the probability of the lower value alone.
  double upper = *lower;
  if (args.size() > 3 && !direct_empty(args[3])) {
    Num u = util::num(args, 3);
    if (!u) return u;
    upper = *u;
  }
  const std::vector<double>& xs = pairs->first;
  const std::vector<double>& ps = pairs->second;
  if (xs.empty()) return fail(CellError::Num);
  Sum total;
  for (double p : ps) {
    // Each probability must lie above 0 and at most 1, so a pair with probability zero makes the
    // whole call fail.
    if (!(p > 0) || p > 1) return fail(CellError::Num);
    total.add(p);
  }
  // The tolerance accepts probabilities whose decimals were rounded slightly, where an exact
  // comparison with 1 would refuse them.
  if (std::fabs(total.value() - 1) > 1e-7) return fail(CellError::Num);
  Sum s;
  // Both limits are inclusive; an upper limit below the lower one matches nothing and gives 0.
  for (std::size_t i = 0; i < xs.size(); ++i)
    if (*lower <= xs[i] && xs[i] <= upper) s.add(ps[i]);
  return finite(s.value());
}

Num standardize(std::span<const Arg> args) {
  Num x = util::num(args, 0);
  if (!x) return x;
  Num m = util::num(args, 1);
  if (!m) return m;
  Num sd = util::num(args, 2);
  if (!sd) return sd;
  // Refuses zero, negative and NaN deviations before the division.
  if (!(*sd > 0)) return fail(CellError::Num);
  return finite((*x - *m) / *sd);
}

// --- Pairs -------------------------------------------------------------------------

NumList arg_nums(std::span<const Arg> args, std::size_t i) {
  if (i >= args.size()) return fail(CellError::Value);
  return util::array_numbers(args[i].value);
}

std::expected<Pairs, CellError> arg_pairs(std::span<const Arg> args, std::size_t i, std::size_t j) {
  if (i >= args.size() || j >= args.size()) return fail(CellError::Value);
  const util::ArrayView a = util::as_array(args[i].value);
  const util::ArrayView b = util::as_array(args[j].value);
  const std::span<const Value> da = a.data();
  const std::span<const Value> db = b.data();
  // The number of elements is compared, not the shape, so a row of four can be paired with a
  // column of four.
  if (da.size() != db.size()) return fail(CellError::NA);
  Pairs out;
  for (std::size_t k = 0; k < da.size(); ++k) {
    if (da[k].is_error()) return fail(da[k].as_error());
    if (db[k].is_error()) return fail(db[k].as_error());
    // A position is dropped from both lists unless both sides hold numbers, which keeps the lists
    // equally long and aligned.
    if (da[k].is_number() && db[k].is_number()) {
      out.first.push_back(da[k].as_number());
      out.second.push_back(db[k].as_number());
    }
  }
  return out;
}

std::expected<Moments, CellError> moments(std::span<const double> ys, std::span<const double> xs) {
  if (ys.empty() || xs.empty()) return fail(CellError::Div0);
  const quarn_core::sums::Centred cy = quarn_core::sums::centred(ys);
  const quarn_core::sums::Centred cx = quarn_core::sums::centred(xs);
  Moments m{};
  m.my = cy.mean;
  // The part of the mean lost to rounding is kept separately, so that line_at can add it back.
  m.my_rest = cy.rest;
  m.mx = cx.mean;
  m.mx_rest = cx.rest;
  Sum sxy, syy, sxx;
  const std::size_t n = std::min(ys.size(), xs.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double dy = cy.dev[i];
    const double dx = cx.dev[i];
    sxy.add(dx * dy);
    syy.add(dy * dy);
    sxx.add(dx * dx);
  }
  m.sxy = sxy.value();
  m.syy = syy.value();
  m.sxx = sxx.value();
  return m;
}

double line_at(const Moments& m, double slope, double x) {
  // my + slope (x - mx), each mean in its two parts; the product with the
  // large part is rounded once, inside the fused step.
  return std::fma(slope, x - m.mx, m.my) + (m.my_rest - slope * m.mx_rest);
}

Num correl(std::span<const double> first, std::span<const double> second) {
  if (first.size() < 2 || second.size() < 2) return fail(CellError::Div0);
  auto m = moments(second, first);
  if (!m) return fail(m.error());
  // A list of equal values has no spread, and the correlation would divide by zero.
  if (m->sxx == 0 || m->syy == 0) return fail(CellError::Div0);
  return finite(m->sxy / std::sqrt(m->sxx * m->syy));
}

Num slope(std::span<const double> ys, std::span<const double> xs) {
  auto m = moments(ys, xs);
  if (!m) return fail(m.error());
  // When all x are equal the line would be vertical and has no slope.
  if (m->sxx == 0) return fail(CellError::Div0);
  return finite(m->sxy / m->sxx);
}

Num intercept(std::span<const double> ys, std::span<const double> xs) {
  auto m = moments(ys, xs);
  if (!m) return fail(m.error());
  if (m->sxx == 0) return fail(CellError::Div0);
  // The intercept is the fitted line evaluated at x = 0.
  return finite(line_at(*m, m->sxy / m->sxx, 0));
}

// --- SUBTOTAL and AGGREGATE ---------------------------------------------------------

namespace {

// Expects f already reduced from the 101 to 111 range by finish; k matters for functions 14 to 19
// and is 0 otherwise.
Num aggregate_num(uint32_t f, const std::vector<double>& xs, double non_empty, double k) {
  switch (f) {
    case 1:
      return mean(xs);
    case 2:
      return static_cast<double>(xs.size());
    case 3:
      // Unlike case 2, this includes the texts and logicals that take counted without storing.
      return non_empty;
    case 4:
      return max_of(xs);
    case 5:
      return min_of(xs);
    case 6: {
      // An empty product is reported as 0, not as the 1 the loop would leave.
      if (xs.empty()) return 0.0;
      double p = 1;
      for (double x : xs) p *= x;
      return p;
    }
    case 7:
      if (xs.size() < 2) return fail(CellError::Div0);
      return std::sqrt(squared_deviations(xs, plain_mean(xs)) / static_cast<double>(xs.size() - 1));
    case 8:
      if (xs.empty()) return fail(CellError::Div0);
      return std::sqrt(squared_deviations(xs, plain_mean(xs)) / static_cast<double>(xs.size()));
    case 9:
      return sum(xs);
    case 10:
      return var_s(xs);
    case 11:
      return var_p(xs);
    case 12:
      return median(xs);
    case 13:
      return mode_sngl(xs);
    case 14:
      return kth(xs, k, true);
    case 15:
      return kth(xs, k, false);
    case 16:
      return percentile_inc(xs, k);
    case 17: {
      // Follows quartile_inc: the fraction is dropped first, and 0 to 4 are accepted.
      const double q = std::trunc(k);
      if (!(q >= 0) || !(q <= 4)) return fail(CellError::Num);
      return percentile_inc(xs, q * 0.25);
    }
    case 18:
      return percentile_exc(xs, k);
    case 19: {
      const double q = std::trunc(k);
      if (!(q >= 1) || !(q <= 3)) return fail(CellError::Num);
      return percentile_exc(xs, q * 0.25);
    }
    default:
      return fail(CellError::Value);
  }
}

}  // namespace

bool AggregateInputs::take(const Value& v) {
  // Once an error has been met, later values are ignored, so the first error is the one that
  // finish reports.
  if (error_) return false;
  const auto one = [&](const Value& x) {
    switch (x.kind()) {
      case Kind::Number:
        xs_.push_back(x.as_number());
        non_empty_ += 1;
        break;
      case Kind::Error:
        error_ = x.as_error();
        return false;
      case Kind::Text:
      case Kind::Bool:
        // Texts and logicals count as filled but do not join the numbers.
        non_empty_ += 1;
        break;
      default:
        break;
    }
    return true;
  };
  if (!v.is_array()) return one(v);
  for (const Value& e : v.as_array().data())
    if (!one(e)) return false;
  // True means that more values may follow; totals carry over between calls, so the input can
  // arrive in several pieces.
  return true;
}

Value AggregateInputs::finish(uint32_t function, const Value* k) const {
  // An error among the values takes precedence over an unknown function number or a bad k.
  if (error_) return util::finish(*error_);
  // Maps 101 to 111 onto 1 to 11, so 109 becomes 9, the sum. A number such as 112 is left as it is
  // and ends in #VALUE!.
  const uint32_t f = function >= 101 && function <= 111 ? function - 100 : function;
  double kv = 0;
  if (f >= 14 && f <= 19) {
    // Functions 14 to 19 need a k, so reaching them without one is an error.
    if (k == nullptr) return util::finish(CellError::Value);
    Num kn = util::value_num(*k);
    if (!kn) return util::finish(kn);
    kv = *kn;
  }
  return util::finish(aggregate_num(f, xs_, non_empty_, kv));
}

Value aggregate_impl(uint32_t function, std::span<const Value> values, const Value* k) {
  AggregateInputs in;
  // Stops at the first error, as nothing after it could change the result.
  for (const Value& v : values)
    if (!in.take(v)) break;
  return in.finish(function, k);
}

Value aggregate_values(uint32_t function, std::span<const Value> values) {
  // No k is passed, so functions 14 to 19 give #VALUE! through this entry.
  return aggregate_impl(function, values, nullptr);
}

Value aggregate_values_k(uint32_t function, std::span<const Value> values, const Value& k) {
  return aggregate_impl(function, values, &k);
}

}  // namespace quarn_functions::stat::descriptive
