/*
 * Builds the table of statistical worksheet functions that specs() returns, one row per function
 * name. A row's handler takes the raw arguments, gathers the numbers or pairs it needs or passes
 * the list on whole, and calls a computation in descriptive, distributions or regression. Many
 * handlers are instances of a few templates whose parameter is the computation itself, so a plain
 * function pointer fits the row without stored state. Failures travel as the error side of Num or
 * Outcome, and util::finish turns either side into the Value that is returned. Only the rank
 * handlers take more from the context than the date system: its lookup memo.
 */
#include "functions/stat/stat.h"

#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "functions/stat/descriptive.h"
#include "functions/stat/distributions.h"
#include "functions/stat/regression.h"
#include "functions/util.h"

namespace quarn_functions::stat {

namespace {

using util::Num;
using util::Outcome;
using Args = std::span<const Arg>;
using NumsFn = Num (*)(std::span<const double>);

// --- Handler shapes ------------------------------------------------------------
// The rows' handlers are instances of these few shapes; the context gives
// only the date system that texts of dates are read in.

// Gathers the numbers of every argument as SUM does, then computes.
template <NumsFn F>
Value over_numbers(Args args, CallContext& ctx) {
  // F is a template argument, not a run-time one, so each pairing of gathering and computation,
  // such as over_numbers<descriptive::mean>, is a function of its own with the handler signature,
  // and its address can sit in a row.
  auto xs = util::numbers(args, ctx.date_system());
  // xs holds a list, not a number, so only its error can go to finish. F is skipped and the error
  // met while gathering becomes the result.
  if (!xs) return util::finish(xs.error());
  // The list may be empty, for example when the arguments are references to cells holding only
  // text. This shape does not check for that, so F has to settle the empty case itself, as
  // devsq_checked does with #NUM!.
  return util::finish(F(*xs));
}

// The same with the "A" gathering: referenced text 0, logicals 1 or 0.
template <NumsFn F>
Value over_numbers_a(Args args, CallContext& ctx) {
  // Only the gathering differs from over_numbers, which is why AVERAGEA and AVERAGE can share one
  // mean. For referenced cells 10, "x" and TRUE this yields 10, 0, 1 and a mean of 11 / 3, about
  // 3.67, while the SUM-style gathering keeps just 10 and gives a mean of 10.
  auto xs = util::numbers_a(args, ctx.date_system());
  if (!xs) return util::finish(xs.error());
  // Moving a row between this template and over_numbers changes its results for text and logicals
  // without any change to F: the handlers of VAR.S and VARA differ in nothing else.
  return util::finish(F(*xs));
}

// An operation over the whole argument list.
template <Num (*F)(Args)>
Value whole(Args args, CallContext&) {
  // F picks its own arguments by position, so a mix of arrays and scalars, such as LARGE(array,
  // k), fits this shape. How omitted arguments are treated and which of two errors wins are
  // therefore settled inside F. The context has no name here because F does not receive it.
  return util::finish(F(args));
}

// The counterpart of whole for computations that return Outcome, which can carry an array as well
// as a number. The function pointer types must match exactly, so an F returning Num cannot be used
// here, nor one returning Outcome with whole; the wrong pairing does not compile.
template <Outcome (*F)(Args)>
Value outcome(Args args, CallContext&) {
  return util::finish(F(args));
}

// The numbers of an array argument and one number (percentiles, quartiles).
template <Num (*F)(std::span<const double>, double)>
Value array_and_num(Args args, CallContext&) {
  // The array is read before the number, so when both hold an error the array's is the one shown.
  // Swapping the two steps would change that without changing any successful result.
  auto xs = descriptive::arg_nums(args, 0);
  if (!xs) return util::finish(xs.error());
  // The number is not limited here: percentiles, with k from 0 to 1, and quartiles, with quart up
  // to 4, both pass through this shape, so any check on the range has to come from F.
  Num p = util::num(args, 1);
  // p already has the type Num, so it goes to finish whole, unlike xs above, which can hand over
  // only its error.
  if (!p) return util::finish(p);
  return util::finish(F(*xs, *p));
}

// The numeric pairs of the first two arguments.
template <Num (*F)(std::span<const double>, std::span<const double>)>
Value paired(Args args, CallContext&) {
  // The first list comes from argument 0 and the second from argument 1. For SLOPE and INTERCEPT
  // that means ys first and xs second, so swapping the indices would fit x on y; CORREL and RSQ
  // are symmetric and would not reveal the change.
  auto pairs = descriptive::arg_pairs(args, 0, 1);
  // An error from pairing ends the call before F runs. F still has to cope with pairs that are
  // empty or have no spread, since neither is tested here.
  if (!pairs) return util::finish(pairs.error());
  return util::finish(F(pairs->first, pairs->second));
}

// --- Computations of single rows ---------------------------------------------------

Num stdev_s(std::span<const double> xs) {
  // The variance decides what counts as too few numbers; this function only adds the root. For 2,
  // 4, 6 the squared deviations add up to 8, so the sample variance is 8 / 2 = 4 and the result is
  // 2.
  Num v = descriptive::var_s(xs);
  // v is returned unchanged on failure, so STDEV.S shows the same error as VAR.S for the same
  // data.
  if (!v) return v;
  // The root is taken after the gathering, so this one function serves STDEV and STDEV.S through
  // over_numbers and STDEVA through over_numbers_a.
  return std::sqrt(*v);
}

// Divides by n where the sample form divides by n - 1: 2, 4, 6 give 8 / 3, whose root is about
// 1.633 instead of 2. A row pointed at the wrong one of the two helpers would still give plausible
// numbers, so check the choice against the row's description.
Num stdev_p(std::span<const double> xs) {
  Num v = descriptive::var_p(xs);
  // Tested before the dereference below, since reading *v from a Num that holds an error is
  // undefined behaviour.
  if (!v) return v;
  return std::sqrt(*v);
}

// Gives min_of the NumsFn signature that the over_numbers templates require of their argument. An
// empty list is passed on unchecked; the description in the MIN row promises 0 for that case, and
// the promise rests on min_of.
Num min_num(std::span<const double> xs) { return descriptive::min_of(xs); }
// Serves MAX and MAXA, which differ through the gathering alone: over referenced cells -3 and
// TRUE, MAX sees just -3, while MAXA sees -3 and 1 and returns 1.
Num max_num(std::span<const double> xs) { return descriptive::max_of(xs); }

// Puts a test for an empty list in front of descriptive::devsq, so that case gives #NUM! instead
// of the sum over nothing. For 2, 4, 6 the mean is 4 and the result is 4 + 0 + 4 = 8.
Num devsq_checked(std::span<const double> xs) {
  if (xs.empty()) return std::unexpected(CellError::Num);
  return descriptive::devsq(xs);
}

// Builds on correl, so RSQ passes on each error that correl gives, and the order of the two lists
// does not matter. For ys 1, 3, 2 at xs 1, 2, 3 the products of deviations add up to 1 and each
// list's squares to 2, so r is 1 / 2 and the result 0.25.
Num rsq(std::span<const double> first, std::span<const double> second) {
  Num r = descriptive::correl(first, second);
  if (!r) return r;
  // The outer stars read the number inside the Num and the middle one multiplies. The sign of the
  // correlation is lost: -0.5 and 0.5 both give 0.25.
  return *r * *r;
}

// MODE and MODE.SNGL share this handler. It has a gathering of its own, descriptive::mode_numbers,
// which receives the whole argument list but no date system, so the gathering rules of
// over_numbers cannot be assumed to hold here.
Value mode_sngl_fn(Args args, CallContext&) {
  auto xs = descriptive::mode_numbers(args);
  // A gathering error is returned before the search for a mode begins, so it takes precedence over
  // an error from mode_sngl.
  if (!xs) return util::finish(xs.error());
  return util::finish(descriptive::mode_sngl(*xs));
}

// Hands over the raw arguments, so the gathering is up to mode_mult. Unlike MODE.SNGL it can
// return several numbers: 1, 1, 2, 2, 3 has the two modes 1 and 2, shown as a vertical array.
Value mode_mult_fn(Args args, CallContext&) { return util::finish(descriptive::mode_mult(args)); }
// COUNT does not go through over_numbers, where a gathering error would become the result.
// count_impl sees the raw arguments instead and decides for itself what to do with errors and
// text.
Value count_fn(Args args, CallContext&) { return util::finish(descriptive::count_impl(args)); }
// COUNTA counts values other than numbers as well, so a list of gathered numbers would be too
// little for it; it needs the raw arguments.
Value counta_fn(Args args, CallContext&) { return util::finish(descriptive::counta_impl(args)); }
// The flag false gives tied values the best rank of their group, and RANK and RANK.EQ both use it.
// Ranking 5 among 9, 5, 5, 1 in descending order gives 2.
Value rank_eq(Args args, CallContext& ctx) { return util::finish(descriptive::rank_impl(args, false, ctx.lookup_memo())); }
// With true, tied values share the mean of the places they fill: the two 5s among 9, 5, 5, 1 hold
// places 2 and 3, so each ranks 2.5. Without ties the two rank handlers agree.
Value rank_avg(Args args, CallContext& ctx) { return util::finish(descriptive::rank_impl(args, true, ctx.lookup_memo())); }
// The flag chooses the scale: false is the inclusive one, where the smallest value stands at 0 and
// the largest at 1. For 2 among 1, 2, 3, 4, one of the three other values lies below, so the
// standing is 1 / 3 before it is cut to the significance.
Value percentrank_inc(Args args, CallContext&) { return util::finish(descriptive::percentrank_impl(args, false)); }
// True is the exclusive scale, which divides by n + 1 so that 0 and 1 are not reached: 2 is the
// second of 1, 2, 3, 4, so its standing is 2 / 5 = 0.4.
Value percentrank_exc(Args args, CallContext&) { return util::finish(descriptive::percentrank_impl(args, true)); }
// TREND and GROWTH differ only in this flag. With false the ys are fitted as they are, so zero and
// negative values are accepted.
Value trend(Args args, CallContext&) { return util::finish(regression::trend_impl(args, false)); }
// With true the line is fitted to ln y and each prediction is turned back with exp, so a single y
// at or below 0 makes the whole result #NUM!. For ys 2, 4, 8 at the default xs 1, 2, 3, the
// prediction at 4 is 16.
Value growth(Args args, CallContext&) { return util::finish(regression::trend_impl(args, true)); }
// Returns one row of k + 1 cells, or five rows when stats is true, so the size of the result
// depends on the flags as well as on the number of variables.
Value linest(Args args, CallContext&) { return util::finish(regression::linest_impl(args, false)); }
// Shares linest_impl with LINEST, and with it the layout, but the coefficients are exponentiated
// into factors while the statistics below them describe the fit to ln y.
Value logest(Args args, CallContext&) { return util::finish(regression::linest_impl(args, true)); }
// Divides by the number of pairs, so a single pair is enough and gives 0. COVARIANCE.P and COVAR
// both point here.
Value covariance_p(Args args, CallContext&) { return util::finish(regression::covariance(args, false)); }
// Divides by one less than the number of pairs, so it needs at least two and returns #DIV/0! for
// fewer.
Value covariance_s(Args args, CallContext&) { return util::finish(regression::covariance(args, true)); }

}  // namespace

// Each call builds a new vector that the caller owns. The syntax text and the least and greatest
// argument counts are separate entries of a row, and nothing here ties them together, so a change
// to an optional argument has to be made in both: RANK shows [order] in brackets and allows 2 to 3
// arguments. Handlers that read a fixed position depend on the counts as well; array_and_num, for
// example, reads positions 0 and 1, and its rows demand exactly 2 arguments.
std::vector<FnSpec> specs() {
  // Names in the Compatibility category often point at the same handler as their newer form, so a
  // change made for one reaches both, as with NORMDIST and NORM.DIST. The argument counts may
  // still differ: LOGNORMDIST takes 3 and LOGNORM.DIST takes 4, yet both use lognorm_dist, which
  // receives lists of either length; the same goes for norm_s_dist, hypgeom_dist and
  // negbinom_dist. TDIST and BETADIST have handlers of their own, and their positions differ in
  // meaning: the fourth argument is cumulative in BETA.DIST but [A] in BETADIST.
  return {
      make_spec("AVERAGE", {0}, "AVERAGE(number1, [number2], ...)", "Arithmetic mean of the numbers.", 1, kAnyArgs, &over_numbers<descriptive::mean>, Category::Statistical),
      make_spec("AVERAGEA", {0}, "AVERAGEA(value1, [value2], ...)", "Mean counting text as 0 and logical values as 1 or 0.", 1, kAnyArgs, &over_numbers_a<descriptive::mean>, Category::Statistical),
      make_spec("MEDIAN", {0}, "MEDIAN(number1, [number2], ...)", "Middle value of the numbers.", 1, kAnyArgs, &over_numbers<descriptive::median>, Category::Statistical),
      make_spec("MODE", {0}, "MODE(number1, [number2], ...)", "Most frequently occurring number.", 1, kAnyArgs, &mode_sngl_fn, Category::Compatibility),
      make_spec("MODE.SNGL", {0}, "MODE.SNGL(number1, [number2], ...)", "Most frequently occurring number.", 1, kAnyArgs, &mode_sngl_fn, Category::Statistical),
      make_spec("MODE.MULT", {0}, "MODE.MULT(number1, [number2], ...)", "Vertical array of all the most frequent numbers.", 1, kAnyArgs, &mode_mult_fn, Category::Statistical),
      make_spec("STDEV", {0}, "STDEV(number1, [number2], ...)", "Sample standard deviation.", 1, kAnyArgs, &over_numbers<stdev_s>, Category::Compatibility),
      make_spec("STDEV.S", {0}, "STDEV.S(number1, [number2], ...)", "Sample standard deviation.", 1, kAnyArgs, &over_numbers<stdev_s>, Category::Statistical),
      make_spec("STDEV.P", {0}, "STDEV.P(number1, [number2], ...)", "Population standard deviation.", 1, kAnyArgs, &over_numbers<stdev_p>, Category::Statistical),
      make_spec("STDEVP", {0}, "STDEVP(number1, [number2], ...)", "Population standard deviation.", 1, kAnyArgs, &over_numbers<stdev_p>, Category::Compatibility),
      make_spec("STDEVA", {0}, "STDEVA(value1, [value2], ...)", "Sample standard deviation counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<stdev_s>, Category::Statistical),
      make_spec("STDEVPA", {0}, "STDEVPA(value1, [value2], ...)", "Population standard deviation counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<stdev_p>, Category::Statistical),
      make_spec("VAR", {0}, "VAR(number1, [number2], ...)", "Sample variance.", 1, kAnyArgs, &over_numbers<descriptive::var_s>, Category::Compatibility),
      make_spec("VAR.S", {0}, "VAR.S(number1, [number2], ...)", "Sample variance.", 1, kAnyArgs, &over_numbers<descriptive::var_s>, Category::Statistical),
      make_spec("VAR.P", {0}, "VAR.P(number1, [number2], ...)", "Population variance.", 1, kAnyArgs, &over_numbers<descriptive::var_p>, Category::Statistical),
      make_spec("VARP", {0}, "VARP(number1, [number2], ...)", "Population variance.", 1, kAnyArgs, &over_numbers<descriptive::var_p>, Category::Compatibility),
      make_spec("VARA", {0}, "VARA(value1, [value2], ...)", "Sample variance counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<descriptive::var_s>, Category::Statistical),
      make_spec("VARPA", {0}, "VARPA(value1, [value2], ...)", "Population variance counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<descriptive::var_p>, Category::Statistical),
      make_spec("MIN", {0}, "MIN(number1, [number2], ...)", "Smallest number (0 when there are none).", 0, kAnyArgs, &over_numbers<min_num>, Category::Statistical),
      make_spec("MINA", {0}, "MINA(value1, [value2], ...)", "Smallest value counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<min_num>, Category::Statistical),
      make_spec("MAX", {0}, "MAX(number1, [number2], ...)", "Largest number (0 when there are none).", 1, kAnyArgs, &over_numbers<max_num>, Category::Statistical),
      make_spec("MAXA", {0}, "MAXA(value1, [value2], ...)", "Largest value counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<max_num>, Category::Statistical),
      make_spec("LARGE", {0, 1}, "LARGE(array, k)", "The k-th largest number in a data set.", 2, 2, &whole<descriptive::large>, Category::Statistical),
      make_spec("SMALL", {0, 1}, "SMALL(array, k)", "The k-th smallest number in a data set.", 2, 2, &whole<descriptive::small>, Category::Statistical),
      make_spec("RANK", {1, 0, 1}, "RANK(number, ref, [order])", "Rank of a number within a list.", 2, 3, &rank_eq, Category::Compatibility),
      make_spec("RANK.EQ", {1, 0, 1}, "RANK.EQ(number, ref, [order])", "Rank of a number within a list; ties share the top rank.", 2, 3, &rank_eq, Category::Statistical),
      make_spec("RANK.AVG", {1, 0, 1}, "RANK.AVG(number, ref, [order])", "Rank of a number within a list; ties get the average rank.", 2, 3, &rank_avg, Category::Statistical),
      make_spec("PERCENTILE", {0, 1}, "PERCENTILE(array, k)", "k-th percentile, k from 0 to 1 inclusive.", 2, 2, &array_and_num<descriptive::percentile_inc>, Category::Compatibility),
      make_spec("PERCENTILE.INC", {0, 1}, "PERCENTILE.INC(array, k)", "k-th percentile, k from 0 to 1 inclusive.", 2, 2, &array_and_num<descriptive::percentile_inc>, Category::Statistical),
      make_spec("PERCENTILE.EXC", {0, 1}, "PERCENTILE.EXC(array, k)", "k-th percentile, k strictly between 0 and 1.", 2, 2, &array_and_num<descriptive::percentile_exc>, Category::Statistical),
      make_spec("QUARTILE", {0, 1}, "QUARTILE(array, quart)", "Quartile (0–4) of a data set.", 2, 2, &array_and_num<descriptive::quartile_inc>, Category::Compatibility),
      make_spec("QUARTILE.INC", {0, 1}, "QUARTILE.INC(array, quart)", "Quartile (0–4) of a data set, inclusive method.", 2, 2, &array_and_num<descriptive::quartile_inc>, Category::Statistical),
      make_spec("QUARTILE.EXC", {0, 1}, "QUARTILE.EXC(array, quart)", "Quartile (1–3) of a data set, exclusive method.", 2, 2, &array_and_num<descriptive::quartile_exc>, Category::Statistical),
      make_spec("PERCENTRANK", {0, 1, 1}, "PERCENTRANK(array, x, [significance])", "Relative standing of a value as a fraction of the data set.", 2, 3, &percentrank_inc, Category::Compatibility),
      make_spec("PERCENTRANK.INC", {0, 1, 1}, "PERCENTRANK.INC(array, x, [significance])", "Relative standing of a value from 0 to 1 inclusive.", 2, 3, &percentrank_inc, Category::Statistical),
      make_spec("PERCENTRANK.EXC", {0, 1, 1}, "PERCENTRANK.EXC(array, x, [significance])", "Relative standing of a value strictly between 0 and 1.", 2, 3, &percentrank_exc, Category::Statistical),
      make_spec("COUNT", {0}, "COUNT(value1, [value2], ...)", "Counts the numbers.", 1, kAnyArgs, &count_fn, Category::Statistical),
      make_spec("COUNTA", {0}, "COUNTA(value1, [value2], ...)", "Counts the non-empty values.", 1, kAnyArgs, &counta_fn, Category::Statistical),
      make_spec("COUNTBLANK", {0}, "COUNTBLANK(range)", "Counts empty cells and empty text in a range.", 1, 1, &whole<descriptive::countblank>, Category::Statistical),
      make_spec("CORREL", {0}, "CORREL(array1, array2)", "Correlation coefficient of two data sets.", 2, 2, &paired<descriptive::correl>, Category::Statistical),
      make_spec("PEARSON", {0}, "PEARSON(array1, array2)", "Pearson product-moment correlation coefficient.", 2, 2, &paired<descriptive::correl>, Category::Statistical),
      make_spec("RSQ", {0}, "RSQ(known_ys, known_xs)", "Square of the correlation coefficient.", 2, 2, &paired<rsq>, Category::Statistical),
      make_spec("SLOPE", {0}, "SLOPE(known_ys, known_xs)", "Slope of the least-squares regression line.", 2, 2, &paired<descriptive::slope>, Category::Statistical),
      make_spec("INTERCEPT", {0}, "INTERCEPT(known_ys, known_xs)", "Y-intercept of the least-squares regression line.", 2, 2, &paired<descriptive::intercept>, Category::Statistical),
      make_spec("STEYX", {0}, "STEYX(known_ys, known_xs)", "Standard error of predicted y values in a regression.", 2, 2, &outcome<regression::steyx>, Category::Statistical),
      make_spec("FORECAST", {1, 0, 0}, "FORECAST(x, known_ys, known_xs)", "Predicts a value along a linear trend.", 3, 3, &outcome<regression::forecast>, Category::Compatibility),
      make_spec("FORECAST.LINEAR", {1, 0, 0}, "FORECAST.LINEAR(x, known_ys, known_xs)", "Predicts a value along a linear trend.", 3, 3, &outcome<regression::forecast>, Category::Statistical),
      make_spec("TREND", {0}, "TREND(known_ys, [known_xs], [new_xs], [const])", "Values along a least-squares linear fit.", 1, 4, &trend, Category::Statistical),
      make_spec("GROWTH", {0}, "GROWTH(known_ys, [known_xs], [new_xs], [const])", "Values along a fitted exponential growth curve.", 1, 4, &growth, Category::Statistical),
      make_spec("LINEST", {0}, "LINEST(known_ys, [known_xs], [const], [stats])", "Least-squares line coefficients and optional regression statistics.", 1, 4, &linest, Category::Statistical),
      make_spec("LOGEST", {0}, "LOGEST(known_ys, [known_xs], [const], [stats])", "Exponential curve coefficients and optional regression statistics.", 1, 4, &logest, Category::Statistical),
      make_spec("COVARIANCE.P", {0}, "COVARIANCE.P(array1, array2)", "Population covariance of paired values.", 2, 2, &covariance_p, Category::Statistical),
      make_spec("COVARIANCE.S", {0}, "COVARIANCE.S(array1, array2)", "Sample covariance of paired values.", 2, 2, &covariance_s, Category::Statistical),
      make_spec("COVAR", {0}, "COVAR(array1, array2)", "Population covariance of paired values.", 2, 2, &covariance_p, Category::Compatibility),
      make_spec("DEVSQ", {0}, "DEVSQ(number1, [number2], ...)", "Sum of squared deviations from the mean.", 1, kAnyArgs, &over_numbers<devsq_checked>, Category::Statistical),
      make_spec("AVEDEV", {0}, "AVEDEV(number1, [number2], ...)", "Average absolute deviation from the mean.", 1, kAnyArgs, &over_numbers<descriptive::avedev>, Category::Statistical),
      make_spec("GEOMEAN", {0}, "GEOMEAN(number1, [number2], ...)", "Geometric mean of positive numbers.", 1, kAnyArgs, &over_numbers<descriptive::geomean>, Category::Statistical),
      make_spec("HARMEAN", {0}, "HARMEAN(number1, [number2], ...)", "Harmonic mean of positive numbers.", 1, kAnyArgs, &over_numbers<descriptive::harmean>, Category::Statistical),
      make_spec("TRIMMEAN", {0, 1}, "TRIMMEAN(array, percent)", "Mean after trimming a fraction of points from both ends.", 2, 2, &whole<descriptive::trimmean>, Category::Statistical),
      make_spec("KURT", {0}, "KURT(number1, [number2], ...)", "Excess kurtosis of a sample.", 1, kAnyArgs, &over_numbers<descriptive::kurt>, Category::Statistical),
      make_spec("SKEW", {0}, "SKEW(number1, [number2], ...)", "Sample skewness.", 1, kAnyArgs, &over_numbers<descriptive::skew>, Category::Statistical),
      make_spec("SKEW.P", {0}, "SKEW.P(number1, [number2], ...)", "Population skewness.", 1, kAnyArgs, &over_numbers<descriptive::skew_p>, Category::Statistical),
      make_spec("STANDARDIZE", {1}, "STANDARDIZE(x, mean, standard_dev)", "Z-score of a value.", 3, 3, &whole<descriptive::standardize>, Category::Statistical),
      make_spec("FREQUENCY", {0}, "FREQUENCY(data_array, bins_array)", "Counts how many values fall into each bin, as a vertical array.", 2, 2, &outcome<descriptive::frequency>, Category::Statistical),
      make_spec("PROB", {0, 0, 1, 1}, "PROB(x_range, prob_range, lower_limit, [upper_limit])", "Probability that values fall between two limits.", 3, 4, &whole<descriptive::prob>, Category::Statistical),
      make_spec("NORM.DIST", {1}, "NORM.DIST(x, mean, standard_dev, cumulative)", "Normal distribution density or cumulative probability.", 4, 4, &outcome<distributions::norm_dist>, Category::Statistical),
      make_spec("NORMDIST", {1}, "NORMDIST(x, mean, standard_dev, cumulative)", "Normal distribution density or cumulative probability.", 4, 4, &outcome<distributions::norm_dist>, Category::Compatibility),
      make_spec("NORM.INV", {1}, "NORM.INV(probability, mean, standard_dev)", "Inverse of the normal cumulative distribution.", 3, 3, &outcome<distributions::norm_inv_fn>, Category::Statistical),
      make_spec("NORMINV", {1}, "NORMINV(probability, mean, standard_dev)", "Inverse of the normal cumulative distribution.", 3, 3, &outcome<distributions::norm_inv_fn>, Category::Compatibility),
      make_spec("NORM.S.DIST", {1}, "NORM.S.DIST(z, cumulative)", "Standard normal density or cumulative probability.", 2, 2, &outcome<distributions::norm_s_dist>, Category::Statistical),
      make_spec("NORMSDIST", {1}, "NORMSDIST(z)", "Standard normal cumulative probability.", 1, 1, &outcome<distributions::norm_s_dist>, Category::Compatibility),
      make_spec("NORM.S.INV", {1}, "NORM.S.INV(probability)", "Inverse of the standard normal cumulative distribution.", 1, 1, &outcome<distributions::norm_s_inv>, Category::Statistical),
      make_spec("NORMSINV", {1}, "NORMSINV(probability)", "Inverse of the standard normal cumulative distribution.", 1, 1, &outcome<distributions::norm_s_inv>, Category::Compatibility),
      make_spec("T.DIST", {1}, "T.DIST(x, deg_freedom, cumulative)", "Student's t density or left-tailed probability.", 3, 3, &outcome<distributions::t_dist>, Category::Statistical),
      make_spec("T.DIST.2T", {1}, "T.DIST.2T(x, deg_freedom)", "Two-tailed Student's t probability.", 2, 2, &outcome<distributions::t_dist_2t>, Category::Statistical),
      make_spec("T.DIST.RT", {1}, "T.DIST.RT(x, deg_freedom)", "Right-tailed Student's t probability.", 2, 2, &outcome<distributions::t_dist_rt>, Category::Statistical),
      make_spec("TDIST", {1}, "TDIST(x, deg_freedom, tails)", "One- or two-tailed Student's t probability.", 3, 3, &outcome<distributions::tdist_legacy>, Category::Compatibility),
      make_spec("T.INV", {1}, "T.INV(probability, deg_freedom)", "Left-tailed inverse of Student's t distribution.", 2, 2, &outcome<distributions::t_inv>, Category::Statistical),
      make_spec("T.INV.2T", {1}, "T.INV.2T(probability, deg_freedom)", "Two-tailed inverse of Student's t distribution.", 2, 2, &outcome<distributions::t_inv_2t>, Category::Statistical),
      make_spec("TINV", {1}, "TINV(probability, deg_freedom)", "Two-tailed inverse of Student's t distribution.", 2, 2, &outcome<distributions::t_inv_2t>, Category::Compatibility),
      make_spec("T.TEST", {0, 0, 1, 1}, "T.TEST(array1, array2, tails, type)", "Probability from Student's t-test.", 4, 4, &outcome<distributions::t_test>, Category::Statistical),
      make_spec("TTEST", {0, 0, 1, 1}, "TTEST(array1, array2, tails, type)", "Probability from Student's t-test.", 4, 4, &outcome<distributions::t_test>, Category::Compatibility),
      make_spec("CHISQ.DIST", {1}, "CHISQ.DIST(x, deg_freedom, cumulative)", "Chi-squared density or left-tailed probability.", 3, 3, &outcome<distributions::chisq_dist>, Category::Statistical),
      make_spec("CHISQ.DIST.RT", {1}, "CHISQ.DIST.RT(x, deg_freedom)", "Right-tailed chi-squared probability.", 2, 2, &outcome<distributions::chisq_dist_rt>, Category::Statistical),
      make_spec("CHIDIST", {1}, "CHIDIST(x, deg_freedom)", "Right-tailed chi-squared probability.", 2, 2, &outcome<distributions::chisq_dist_rt>, Category::Compatibility),
      make_spec("CHISQ.INV", {1}, "CHISQ.INV(probability, deg_freedom)", "Inverse of the left-tailed chi-squared distribution.", 2, 2, &outcome<distributions::chisq_inv>, Category::Statistical),
      make_spec("CHISQ.INV.RT", {1}, "CHISQ.INV.RT(probability, deg_freedom)", "Inverse of the right-tailed chi-squared distribution.", 2, 2, &outcome<distributions::chisq_inv_rt>, Category::Statistical),
      make_spec("CHIINV", {1}, "CHIINV(probability, deg_freedom)", "Inverse of the right-tailed chi-squared distribution.", 2, 2, &outcome<distributions::chisq_inv_rt>, Category::Compatibility),
      make_spec("CHISQ.TEST", {0}, "CHISQ.TEST(actual_range, expected_range)", "Chi-squared test of independence.", 2, 2, &outcome<distributions::chisq_test>, Category::Statistical),
      make_spec("CHITEST", {0}, "CHITEST(actual_range, expected_range)", "Chi-squared test of independence.", 2, 2, &outcome<distributions::chisq_test>, Category::Compatibility),
      make_spec("F.DIST", {1}, "F.DIST(x, deg_freedom1, deg_freedom2, cumulative)", "F distribution density or left-tailed probability.", 4, 4, &outcome<distributions::f_dist>, Category::Statistical),
      make_spec("F.DIST.RT", {1}, "F.DIST.RT(x, deg_freedom1, deg_freedom2)", "Right-tailed F probability.", 3, 3, &outcome<distributions::f_dist_rt>, Category::Statistical),
      make_spec("FDIST", {1}, "FDIST(x, deg_freedom1, deg_freedom2)", "Right-tailed F probability.", 3, 3, &outcome<distributions::f_dist_rt>, Category::Compatibility),
      make_spec("F.INV", {1}, "F.INV(probability, deg_freedom1, deg_freedom2)", "Inverse of the left-tailed F distribution.", 3, 3, &outcome<distributions::f_inv>, Category::Statistical),
      make_spec("F.INV.RT", {1}, "F.INV.RT(probability, deg_freedom1, deg_freedom2)", "Inverse of the right-tailed F distribution.", 3, 3, &outcome<distributions::f_inv_rt>, Category::Statistical),
      make_spec("FINV", {1}, "FINV(probability, deg_freedom1, deg_freedom2)", "Inverse of the right-tailed F distribution.", 3, 3, &outcome<distributions::f_inv_rt>, Category::Compatibility),
      make_spec("F.TEST", {0}, "F.TEST(array1, array2)", "Two-tailed probability that two variances do not differ.", 2, 2, &outcome<distributions::f_test>, Category::Statistical),
      make_spec("FTEST", {0}, "FTEST(array1, array2)", "Two-tailed probability that two variances do not differ.", 2, 2, &outcome<distributions::f_test>, Category::Compatibility),
      make_spec("BINOM.DIST", {1}, "BINOM.DIST(number_s, trials, probability_s, cumulative)", "Binomial probability.", 4, 4, &outcome<distributions::binom_dist>, Category::Statistical),
      make_spec("BINOMDIST", {1}, "BINOMDIST(number_s, trials, probability_s, cumulative)", "Binomial probability.", 4, 4, &outcome<distributions::binom_dist>, Category::Compatibility),
      make_spec("BINOM.DIST.RANGE", {1}, "BINOM.DIST.RANGE(trials, probability_s, number_s, [number_s2])", "Probability of a number of successes falling in a range.", 3, 4, &outcome<distributions::binom_dist_range>, Category::Statistical),
      make_spec("BINOM.INV", {1}, "BINOM.INV(trials, probability_s, alpha)", "Smallest success count whose cumulative binomial probability reaches alpha.", 3, 3, &outcome<distributions::binom_inv>, Category::Statistical),
      make_spec("CRITBINOM", {1}, "CRITBINOM(trials, probability_s, alpha)", "Smallest success count whose cumulative binomial probability reaches alpha.", 3, 3, &outcome<distributions::binom_inv>, Category::Compatibility),
      make_spec("POISSON.DIST", {1}, "POISSON.DIST(x, mean, cumulative)", "Poisson probability.", 3, 3, &outcome<distributions::poisson_dist>, Category::Statistical),
      make_spec("POISSON", {1}, "POISSON(x, mean, cumulative)", "Poisson probability.", 3, 3, &outcome<distributions::poisson_dist>, Category::Compatibility),
      make_spec("EXPON.DIST", {1}, "EXPON.DIST(x, lambda, cumulative)", "Exponential distribution density or probability.", 3, 3, &outcome<distributions::expon_dist>, Category::Statistical),
      make_spec("EXPONDIST", {1}, "EXPONDIST(x, lambda, cumulative)", "Exponential distribution density or probability.", 3, 3, &outcome<distributions::expon_dist>, Category::Compatibility),
      make_spec("GAMMA", {1}, "GAMMA(number)", "The gamma function.", 1, 1, &outcome<distributions::gamma_fn>, Category::Statistical),
      make_spec("GAMMA.DIST", {1}, "GAMMA.DIST(x, alpha, beta, cumulative)", "Gamma distribution density or probability.", 4, 4, &outcome<distributions::gamma_dist>, Category::Statistical),
      make_spec("GAMMADIST", {1}, "GAMMADIST(x, alpha, beta, cumulative)", "Gamma distribution density or probability.", 4, 4, &outcome<distributions::gamma_dist>, Category::Compatibility),
      make_spec("GAMMA.INV", {1}, "GAMMA.INV(probability, alpha, beta)", "Inverse of the gamma cumulative distribution.", 3, 3, &outcome<distributions::gamma_inv>, Category::Statistical),
      make_spec("GAMMAINV", {1}, "GAMMAINV(probability, alpha, beta)", "Inverse of the gamma cumulative distribution.", 3, 3, &outcome<distributions::gamma_inv>, Category::Compatibility),
      make_spec("GAMMALN", {1}, "GAMMALN(x)", "Natural log of the gamma function.", 1, 1, &outcome<distributions::gammaln>, Category::Statistical),
      make_spec("GAMMALN.PRECISE", {1}, "GAMMALN.PRECISE(x)", "Natural log of the gamma function.", 1, 1, &outcome<distributions::gammaln>, Category::Statistical),
      make_spec("BETA.DIST", {1}, "BETA.DIST(x, alpha, beta, cumulative, [A], [B])", "Beta distribution density or probability.", 4, 6, &outcome<distributions::beta_dist>, Category::Statistical),
      make_spec("BETADIST", {1}, "BETADIST(x, alpha, beta, [A], [B])", "Cumulative beta probability.", 3, 5, &outcome<distributions::betadist_legacy>, Category::Compatibility),
      make_spec("BETA.INV", {1}, "BETA.INV(probability, alpha, beta, [A], [B])", "Inverse of the cumulative beta distribution.", 3, 5, &outcome<distributions::beta_inv>, Category::Statistical),
      make_spec("BETAINV", {1}, "BETAINV(probability, alpha, beta, [A], [B])", "Inverse of the cumulative beta distribution.", 3, 5, &outcome<distributions::beta_inv>, Category::Compatibility),
      make_spec("LOGNORM.DIST", {1}, "LOGNORM.DIST(x, mean, standard_dev, cumulative)", "Lognormal density or probability.", 4, 4, &outcome<distributions::lognorm_dist>, Category::Statistical),
      make_spec("LOGNORMDIST", {1}, "LOGNORMDIST(x, mean, standard_dev)", "Cumulative lognormal probability.", 3, 3, &outcome<distributions::lognorm_dist>, Category::Compatibility),
      make_spec("LOGNORM.INV", {1}, "LOGNORM.INV(probability, mean, standard_dev)", "Inverse of the cumulative lognormal distribution.", 3, 3, &outcome<distributions::lognorm_inv>, Category::Statistical),
      make_spec("LOGINV", {1}, "LOGINV(probability, mean, standard_dev)", "Inverse of the cumulative lognormal distribution.", 3, 3, &outcome<distributions::lognorm_inv>, Category::Compatibility),
      make_spec("WEIBULL.DIST", {1}, "WEIBULL.DIST(x, alpha, beta, cumulative)", "Weibull density or probability.", 4, 4, &outcome<distributions::weibull_dist>, Category::Statistical),
      make_spec("WEIBULL", {1}, "WEIBULL(x, alpha, beta, cumulative)", "Weibull density or probability.", 4, 4, &outcome<distributions::weibull_dist>, Category::Compatibility),
      make_spec("HYPGEOM.DIST", {1}, "HYPGEOM.DIST(sample_s, number_sample, population_s, number_pop, cumulative)", "Hypergeometric probability.", 5, 5, &outcome<distributions::hypgeom_dist>, Category::Statistical),
      make_spec("HYPGEOMDIST", {1}, "HYPGEOMDIST(sample_s, number_sample, population_s, number_pop)", "Hypergeometric probability of an exact count.", 4, 4, &outcome<distributions::hypgeom_dist>, Category::Compatibility),
      make_spec("NEGBINOM.DIST", {1}, "NEGBINOM.DIST(number_f, number_s, probability_s, cumulative)", "Negative binomial probability.", 4, 4, &outcome<distributions::negbinom_dist>, Category::Statistical),
      make_spec("NEGBINOMDIST", {1}, "NEGBINOMDIST(number_f, number_s, probability_s)", "Negative binomial probability.", 3, 3, &outcome<distributions::negbinom_dist>, Category::Compatibility),
      make_spec("CONFIDENCE", {1}, "CONFIDENCE(alpha, standard_dev, size)", "Confidence interval half-width using the normal distribution.", 3, 3, &outcome<distributions::confidence_norm>, Category::Compatibility),
      make_spec("CONFIDENCE.NORM", {1}, "CONFIDENCE.NORM(alpha, standard_dev, size)", "Confidence interval half-width using the normal distribution.", 3, 3, &outcome<distributions::confidence_norm>, Category::Statistical),
      make_spec("CONFIDENCE.T", {1}, "CONFIDENCE.T(alpha, standard_dev, size)", "Confidence interval half-width using Student's t distribution.", 3, 3, &outcome<distributions::confidence_t>, Category::Statistical),
      make_spec("Z.TEST", {0, 1, 1}, "Z.TEST(array, x, [sigma])", "One-tailed probability of a z-test.", 2, 3, &outcome<distributions::z_test>, Category::Statistical),
      make_spec("ZTEST", {0, 1, 1}, "ZTEST(array, x, [sigma])", "One-tailed probability of a z-test.", 2, 3, &outcome<distributions::z_test>, Category::Compatibility),
      make_spec("FISHER", {1}, "FISHER(x)", "Fisher transformation.", 1, 1, &outcome<distributions::fisher>, Category::Statistical),
      make_spec("FISHERINV", {1}, "FISHERINV(y)", "Inverse of the Fisher transformation.", 1, 1, &outcome<distributions::fisherinv>, Category::Statistical),
      make_spec("PHI", {1}, "PHI(x)", "Standard normal density.", 1, 1, &outcome<distributions::phi>, Category::Statistical),
      make_spec("GAUSS", {1}, "GAUSS(z)", "Probability that a standard normal value falls between the mean and z.", 1, 1, &outcome<distributions::gauss>, Category::Statistical),
  };
}

}  // namespace quarn_functions::stat
