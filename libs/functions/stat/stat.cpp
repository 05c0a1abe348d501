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
// The rows' handlers are instances of these few shapes; none reads the context.

// Gathers the numbers of every argument as SUM does, then computes.
template <NumsFn F>
Value over_numbers(Args args, Ctx&) {
  auto xs = util::numbers(args);
  if (!xs) return util::finish(xs.error());
  return util::finish(F(*xs));
}

// The same with the "A" gathering: referenced text 0, logicals 1 or 0.
template <NumsFn F>
Value over_numbers_a(Args args, Ctx&) {
  auto xs = util::numbers_a(args);
  if (!xs) return util::finish(xs.error());
  return util::finish(F(*xs));
}

// An operation over the whole argument list.
template <Num (*F)(Args)>
Value whole(Args args, Ctx&) {
  return util::finish(F(args));
}

template <Outcome (*F)(Args)>
Value outcome(Args args, Ctx&) {
  return util::finish(F(args));
}

// The numbers of an array argument and one number (percentiles, quartiles).
template <Num (*F)(std::span<const double>, double)>
Value array_and_num(Args args, Ctx&) {
  auto xs = descriptive::arg_nums(args, 0);
  if (!xs) return util::finish(xs.error());
  Num p = util::num(args, 1);
  if (!p) return util::finish(p);
  return util::finish(F(*xs, *p));
}

// The numeric pairs of the first two arguments.
template <Num (*F)(std::span<const double>, std::span<const double>)>
Value paired(Args args, Ctx&) {
  auto pairs = descriptive::arg_pairs(args, 0, 1);
  if (!pairs) return util::finish(pairs.error());
  return util::finish(F(pairs->first, pairs->second));
}

// --- Computations of single rows ---------------------------------------------------

Num stdev_s(std::span<const double> xs) {
  Num v = descriptive::var_s(xs);
  if (!v) return v;
  return std::sqrt(*v);
}

Num stdev_p(std::span<const double> xs) {
  Num v = descriptive::var_p(xs);
  if (!v) return v;
  return std::sqrt(*v);
}

Num min_num(std::span<const double> xs) { return descriptive::min_of(xs); }
Num max_num(std::span<const double> xs) { return descriptive::max_of(xs); }

Num devsq_checked(std::span<const double> xs) {
  if (xs.empty()) return std::unexpected(CellError::Num);
  return descriptive::devsq(xs);
}

Num rsq(std::span<const double> first, std::span<const double> second) {
  Num r = descriptive::correl(first, second);
  if (!r) return r;
  return *r * *r;
}

Value mode_sngl_fn(Args args, Ctx&) {
  auto xs = descriptive::mode_numbers(args);
  if (!xs) return util::finish(xs.error());
  return util::finish(descriptive::mode_sngl(*xs));
}

Value mode_mult_fn(Args args, Ctx&) { return util::finish(descriptive::mode_mult(args)); }
Value count_fn(Args args, Ctx&) { return util::finish(descriptive::count_impl(args)); }
Value counta_fn(Args args, Ctx&) { return util::finish(descriptive::counta_impl(args)); }
Value rank_eq(Args args, Ctx&) { return util::finish(descriptive::rank_impl(args, false)); }
Value rank_avg(Args args, Ctx&) { return util::finish(descriptive::rank_impl(args, true)); }
Value percentrank_inc(Args args, Ctx&) { return util::finish(descriptive::percentrank_impl(args, false)); }
Value percentrank_exc(Args args, Ctx&) { return util::finish(descriptive::percentrank_impl(args, true)); }
Value trend(Args args, Ctx&) { return util::finish(regression::trend_impl(args, false)); }
Value growth(Args args, Ctx&) { return util::finish(regression::trend_impl(args, true)); }
Value linest(Args args, Ctx&) { return util::finish(regression::linest_impl(args, false)); }
Value logest(Args args, Ctx&) { return util::finish(regression::linest_impl(args, true)); }
Value covariance_p(Args args, Ctx&) { return util::finish(regression::covariance(args, false)); }
Value covariance_s(Args args, Ctx&) { return util::finish(regression::covariance(args, true)); }

FnSpec row(std::string_view name, std::vector<uint8_t> kinds, std::string_view signature, std::string_view description,
           std::size_t min_args, std::size_t max_args, Handler handler, Category category) {
  FnSpec s;
  s.name = name;
  s.kinds = std::move(kinds);
  s.signature = signature;
  s.description = description;
  s.min_args = min_args;
  s.max_args = max_args;
  s.handler = handler;
  s.category = category;
  return s;
}

}  // namespace

std::vector<FnSpec> specs() {
  return {
      row("AVERAGE", {0}, "AVERAGE(number1, [number2], ...)", "Arithmetic mean of the numbers.", 1, kAnyArgs, &over_numbers<descriptive::mean>, Category::Statistical),
      row("AVERAGEA", {0}, "AVERAGEA(value1, [value2], ...)", "Mean counting text as 0 and logical values as 1 or 0.", 1, kAnyArgs, &over_numbers_a<descriptive::mean>, Category::Statistical),
      row("MEDIAN", {0}, "MEDIAN(number1, [number2], ...)", "Middle value of the numbers.", 1, kAnyArgs, &over_numbers<descriptive::median>, Category::Statistical),
      row("MODE", {0}, "MODE(number1, [number2], ...)", "Most frequently occurring number.", 1, kAnyArgs, &mode_sngl_fn, Category::Compatibility),
      row("MODE.SNGL", {0}, "MODE.SNGL(number1, [number2], ...)", "Most frequently occurring number.", 1, kAnyArgs, &mode_sngl_fn, Category::Statistical),
      row("MODE.MULT", {0}, "MODE.MULT(number1, [number2], ...)", "Vertical array of all the most frequent numbers.", 1, kAnyArgs, &mode_mult_fn, Category::Statistical),
      row("STDEV", {0}, "STDEV(number1, [number2], ...)", "Sample standard deviation.", 1, kAnyArgs, &over_numbers<stdev_s>, Category::Compatibility),
      row("STDEV.S", {0}, "STDEV.S(number1, [number2], ...)", "Sample standard deviation.", 1, kAnyArgs, &over_numbers<stdev_s>, Category::Statistical),
      row("STDEV.P", {0}, "STDEV.P(number1, [number2], ...)", "Population standard deviation.", 1, kAnyArgs, &over_numbers<stdev_p>, Category::Statistical),
      row("STDEVP", {0}, "STDEVP(number1, [number2], ...)", "Population standard deviation.", 1, kAnyArgs, &over_numbers<stdev_p>, Category::Compatibility),
      row("STDEVA", {0}, "STDEVA(value1, [value2], ...)", "Sample standard deviation counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<stdev_s>, Category::Statistical),
      row("STDEVPA", {0}, "STDEVPA(value1, [value2], ...)", "Population standard deviation counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<stdev_p>, Category::Statistical),
      row("VAR", {0}, "VAR(number1, [number2], ...)", "Sample variance.", 1, kAnyArgs, &over_numbers<descriptive::var_s>, Category::Compatibility),
      row("VAR.S", {0}, "VAR.S(number1, [number2], ...)", "Sample variance.", 1, kAnyArgs, &over_numbers<descriptive::var_s>, Category::Statistical),
      row("VAR.P", {0}, "VAR.P(number1, [number2], ...)", "Population variance.", 1, kAnyArgs, &over_numbers<descriptive::var_p>, Category::Statistical),
      row("VARP", {0}, "VARP(number1, [number2], ...)", "Population variance.", 1, kAnyArgs, &over_numbers<descriptive::var_p>, Category::Compatibility),
      row("VARA", {0}, "VARA(value1, [value2], ...)", "Sample variance counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<descriptive::var_s>, Category::Statistical),
      row("VARPA", {0}, "VARPA(value1, [value2], ...)", "Population variance counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<descriptive::var_p>, Category::Statistical),
      row("MIN", {0}, "MIN(number1, [number2], ...)", "Smallest number (0 when there are none).", 0, kAnyArgs, &over_numbers<min_num>, Category::Statistical),
      row("MINA", {0}, "MINA(value1, [value2], ...)", "Smallest value counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<min_num>, Category::Statistical),
      row("MAX", {0}, "MAX(number1, [number2], ...)", "Largest number (0 when there are none).", 1, kAnyArgs, &over_numbers<max_num>, Category::Statistical),
      row("MAXA", {0}, "MAXA(value1, [value2], ...)", "Largest value counting text as 0 and logicals as 1/0.", 1, kAnyArgs, &over_numbers_a<max_num>, Category::Statistical),
      row("LARGE", {0, 1}, "LARGE(array, k)", "The k-th largest number in a data set.", 2, 2, &whole<descriptive::large>, Category::Statistical),
      row("SMALL", {0, 1}, "SMALL(array, k)", "The k-th smallest number in a data set.", 2, 2, &whole<descriptive::small>, Category::Statistical),
      row("RANK", {1, 0, 1}, "RANK(number, ref, [order])", "Rank of a number within a list.", 2, 3, &rank_eq, Category::Compatibility),
      row("RANK.EQ", {1, 0, 1}, "RANK.EQ(number, ref, [order])", "Rank of a number within a list; ties share the top rank.", 2, 3, &rank_eq, Category::Statistical),
      row("RANK.AVG", {1, 0, 1}, "RANK.AVG(number, ref, [order])", "Rank of a number within a list; ties get the average rank.", 2, 3, &rank_avg, Category::Statistical),
      row("PERCENTILE", {0, 1}, "PERCENTILE(array, k)", "k-th percentile, k from 0 to 1 inclusive.", 2, 2, &array_and_num<descriptive::percentile_inc>, Category::Compatibility),
      row("PERCENTILE.INC", {0, 1}, "PERCENTILE.INC(array, k)", "k-th percentile, k from 0 to 1 inclusive.", 2, 2, &array_and_num<descriptive::percentile_inc>, Category::Statistical),
      row("PERCENTILE.EXC", {0, 1}, "PERCENTILE.EXC(array, k)", "k-th percentile, k strictly between 0 and 1.", 2, 2, &array_and_num<descriptive::percentile_exc>, Category::Statistical),
      row("QUARTILE", {0, 1}, "QUARTILE(array, quart)", "Quartile (0–4) of a data set.", 2, 2, &array_and_num<descriptive::quartile_inc>, Category::Compatibility),
      row("QUARTILE.INC", {0, 1}, "QUARTILE.INC(array, quart)", "Quartile (0–4) of a data set, inclusive method.", 2, 2, &array_and_num<descriptive::quartile_inc>, Category::Statistical),
      row("QUARTILE.EXC", {0, 1}, "QUARTILE.EXC(array, quart)", "Quartile (1–3) of a data set, exclusive method.", 2, 2, &array_and_num<descriptive::quartile_exc>, Category::Statistical),
      row("PERCENTRANK", {0, 1, 1}, "PERCENTRANK(array, x, [significance])", "Relative standing of a value as a fraction of the data set.", 2, 3, &percentrank_inc, Category::Compatibility),
      row("PERCENTRANK.INC", {0, 1, 1}, "PERCENTRANK.INC(array, x, [significance])", "Relative standing of a value from 0 to 1 inclusive.", 2, 3, &percentrank_inc, Category::Statistical),
      row("PERCENTRANK.EXC", {0, 1, 1}, "PERCENTRANK.EXC(array, x, [significance])", "Relative standing of a value strictly between 0 and 1.", 2, 3, &percentrank_exc, Category::Statistical),
      row("COUNT", {0}, "COUNT(value1, [value2], ...)", "Counts the numbers.", 1, kAnyArgs, &count_fn, Category::Statistical),
      row("COUNTA", {0}, "COUNTA(value1, [value2], ...)", "Counts the non-empty values.", 1, kAnyArgs, &counta_fn, Category::Statistical),
      row("COUNTBLANK", {0}, "COUNTBLANK(range)", "Counts empty cells and empty text in a range.", 1, 1, &whole<descriptive::countblank>, Category::Statistical),
      row("CORREL", {0}, "CORREL(array1, array2)", "Correlation coefficient of two data sets.", 2, 2, &paired<descriptive::correl>, Category::Statistical),
      row("PEARSON", {0}, "PEARSON(array1, array2)", "Pearson product-moment correlation coefficient.", 2, 2, &paired<descriptive::correl>, Category::Statistical),
      row("RSQ", {0}, "RSQ(known_ys, known_xs)", "Square of the correlation coefficient.", 2, 2, &paired<rsq>, Category::Statistical),
      row("SLOPE", {0}, "SLOPE(known_ys, known_xs)", "Slope of the least-squares regression line.", 2, 2, &paired<descriptive::slope>, Category::Statistical),
      row("INTERCEPT", {0}, "INTERCEPT(known_ys, known_xs)", "Y-intercept of the least-squares regression line.", 2, 2, &paired<descriptive::intercept>, Category::Statistical),
      row("STEYX", {0}, "STEYX(known_ys, known_xs)", "Standard error of predicted y values in a regression.", 2, 2, &outcome<regression::steyx>, Category::Statistical),
      row("FORECAST", {1, 0, 0}, "FORECAST(x, known_ys, known_xs)", "Predicts a value along a linear trend.", 3, 3, &outcome<regression::forecast>, Category::Compatibility),
      row("FORECAST.LINEAR", {1, 0, 0}, "FORECAST.LINEAR(x, known_ys, known_xs)", "Predicts a value along a linear trend.", 3, 3, &outcome<regression::forecast>, Category::Statistical),
      row("TREND", {0}, "TREND(known_ys, [known_xs], [new_xs], [const])", "Values along a least-squares linear fit.", 1, 4, &trend, Category::Statistical),
      row("GROWTH", {0}, "GROWTH(known_ys, [known_xs], [new_xs], [const])", "Values along a fitted exponential growth curve.", 1, 4, &growth, Category::Statistical),
      row("LINEST", {0}, "LINEST(known_ys, [known_xs], [const], [stats])", "Least-squares line coefficients and optional regression statistics.", 1, 4, &linest, Category::Statistical),
      row("LOGEST", {0}, "LOGEST(known_ys, [known_xs], [const], [stats])", "Exponential curve coefficients and optional regression statistics.", 1, 4, &logest, Category::Statistical),
      row("COVARIANCE.P", {0}, "COVARIANCE.P(array1, array2)", "Population covariance of paired values.", 2, 2, &covariance_p, Category::Statistical),
      row("COVARIANCE.S", {0}, "COVARIANCE.S(array1, array2)", "Sample covariance of paired values.", 2, 2, &covariance_s, Category::Statistical),
      row("COVAR", {0}, "COVAR(array1, array2)", "Population covariance of paired values.", 2, 2, &covariance_p, Category::Compatibility),
      row("DEVSQ", {0}, "DEVSQ(number1, [number2], ...)", "Sum of squared deviations from the mean.", 1, kAnyArgs, &over_numbers<devsq_checked>, Category::Statistical),
      row("AVEDEV", {0}, "AVEDEV(number1, [number2], ...)", "Average absolute deviation from the mean.", 1, kAnyArgs, &over_numbers<descriptive::avedev>, Category::Statistical),
      row("GEOMEAN", {0}, "GEOMEAN(number1, [number2], ...)", "Geometric mean of positive numbers.", 1, kAnyArgs, &over_numbers<descriptive::geomean>, Category::Statistical),
      row("HARMEAN", {0}, "HARMEAN(number1, [number2], ...)", "Harmonic mean of positive numbers.", 1, kAnyArgs, &over_numbers<descriptive::harmean>, Category::Statistical),
      row("TRIMMEAN", {0, 1}, "TRIMMEAN(array, percent)", "Mean after trimming a fraction of points from both ends.", 2, 2, &whole<descriptive::trimmean>, Category::Statistical),
      row("KURT", {0}, "KURT(number1, [number2], ...)", "Excess kurtosis of a sample.", 1, kAnyArgs, &over_numbers<descriptive::kurt>, Category::Statistical),
      row("SKEW", {0}, "SKEW(number1, [number2], ...)", "Sample skewness.", 1, kAnyArgs, &over_numbers<descriptive::skew>, Category::Statistical),
      row("SKEW.P", {0}, "SKEW.P(number1, [number2], ...)", "Population skewness.", 1, kAnyArgs, &over_numbers<descriptive::skew_p>, Category::Statistical),
      row("STANDARDIZE", {1}, "STANDARDIZE(x, mean, standard_dev)", "Z-score of a value.", 3, 3, &whole<descriptive::standardize>, Category::Statistical),
      row("FREQUENCY", {0}, "FREQUENCY(data_array, bins_array)", "Counts how many values fall into each bin, as a vertical array.", 2, 2, &outcome<descriptive::frequency>, Category::Statistical),
      row("PROB", {0, 0, 1, 1}, "PROB(x_range, prob_range, lower_limit, [upper_limit])", "Probability that values fall between two limits.", 3, 4, &whole<descriptive::prob>, Category::Statistical),
      row("NORM.DIST", {1}, "NORM.DIST(x, mean, standard_dev, cumulative)", "Normal distribution density or cumulative probability.", 4, 4, &outcome<distributions::norm_dist>, Category::Statistical),
      row("NORMDIST", {1}, "NORMDIST(x, mean, standard_dev, cumulative)", "Normal distribution density or cumulative probability.", 4, 4, &outcome<distributions::norm_dist>, Category::Compatibility),
      row("NORM.INV", {1}, "NORM.INV(probability, mean, standard_dev)", "Inverse of the normal cumulative distribution.", 3, 3, &outcome<distributions::norm_inv_fn>, Category::Statistical),
      row("NORMINV", {1}, "NORMINV(probability, mean, standard_dev)", "Inverse of the normal cumulative distribution.", 3, 3, &outcome<distributions::norm_inv_fn>, Category::Compatibility),
      row("NORM.S.DIST", {1}, "NORM.S.DIST(z, cumulative)", "Standard normal density or cumulative probability.", 2, 2, &outcome<distributions::norm_s_dist>, Category::Statistical),
      row("NORMSDIST", {1}, "NORMSDIST(z)", "Standard normal cumulative probability.", 1, 1, &outcome<distributions::norm_s_dist>, Category::Compatibility),
      row("NORM.S.INV", {1}, "NORM.S.INV(probability)", "Inverse of the standard normal cumulative distribution.", 1, 1, &outcome<distributions::norm_s_inv>, Category::Statistical),
      row("NORMSINV", {1}, "NORMSINV(probability)", "Inverse of the standard normal cumulative distribution.", 1, 1, &outcome<distributions::norm_s_inv>, Category::Compatibility),
      row("T.DIST", {1}, "T.DIST(x, deg_freedom, cumulative)", "Student's t density or left-tailed probability.", 3, 3, &outcome<distributions::t_dist>, Category::Statistical),
      row("T.DIST.2T", {1}, "T.DIST.2T(x, deg_freedom)", "Two-tailed Student's t probability.", 2, 2, &outcome<distributions::t_dist_2t>, Category::Statistical),
      row("T.DIST.RT", {1}, "T.DIST.RT(x, deg_freedom)", "Right-tailed Student's t probability.", 2, 2, &outcome<distributions::t_dist_rt>, Category::Statistical),
      row("TDIST", {1}, "TDIST(x, deg_freedom, tails)", "One- or two-tailed Student's t probability.", 3, 3, &outcome<distributions::tdist_legacy>, Category::Compatibility),
      row("T.INV", {1}, "T.INV(probability, deg_freedom)", "Left-tailed inverse of Student's t distribution.", 2, 2, &outcome<distributions::t_inv>, Category::Statistical),
      row("T.INV.2T", {1}, "T.INV.2T(probability, deg_freedom)", "Two-tailed inverse of Student's t distribution.", 2, 2, &outcome<distributions::t_inv_2t>, Category::Statistical),
      row("TINV", {1}, "TINV(probability, deg_freedom)", "Two-tailed inverse of Student's t distribution.", 2, 2, &outcome<distributions::t_inv_2t>, Category::Compatibility),
      row("T.TEST", {0, 0, 1, 1}, "T.TEST(array1, array2, tails, type)", "Probability from Student's t-test.", 4, 4, &outcome<distributions::t_test>, Category::Statistical),
      row("TTEST", {0, 0, 1, 1}, "TTEST(array1, array2, tails, type)", "Probability from Student's t-test.", 4, 4, &outcome<distributions::t_test>, Category::Compatibility),
      row("CHISQ.DIST", {1}, "CHISQ.DIST(x, deg_freedom, cumulative)", "Chi-squared density or left-tailed probability.", 3, 3, &outcome<distributions::chisq_dist>, Category::Statistical),
      row("CHISQ.DIST.RT", {1}, "CHISQ.DIST.RT(x, deg_freedom)", "Right-tailed chi-squared probability.", 2, 2, &outcome<distributions::chisq_dist_rt>, Category::Statistical),
      row("CHIDIST", {1}, "CHIDIST(x, deg_freedom)", "Right-tailed chi-squared probability.", 2, 2, &outcome<distributions::chisq_dist_rt>, Category::Compatibility),
      row("CHISQ.INV", {1}, "CHISQ.INV(probability, deg_freedom)", "Inverse of the left-tailed chi-squared distribution.", 2, 2, &outcome<distributions::chisq_inv>, Category::Statistical),
      row("CHISQ.INV.RT", {1}, "CHISQ.INV.RT(probability, deg_freedom)", "Inverse of the right-tailed chi-squared distribution.", 2, 2, &outcome<distributions::chisq_inv_rt>, Category::Statistical),
      row("CHIINV", {1}, "CHIINV(probability, deg_freedom)", "Inverse of the right-tailed chi-squared distribution.", 2, 2, &outcome<distributions::chisq_inv_rt>, Category::Compatibility),
      row("CHISQ.TEST", {0}, "CHISQ.TEST(actual_range, expected_range)", "Chi-squared test of independence.", 2, 2, &outcome<distributions::chisq_test>, Category::Statistical),
      row("CHITEST", {0}, "CHITEST(actual_range, expected_range)", "Chi-squared test of independence.", 2, 2, &outcome<distributions::chisq_test>, Category::Compatibility),
      row("F.DIST", {1}, "F.DIST(x, deg_freedom1, deg_freedom2, cumulative)", "F distribution density or left-tailed probability.", 4, 4, &outcome<distributions::f_dist>, Category::Statistical),
      row("F.DIST.RT", {1}, "F.DIST.RT(x, deg_freedom1, deg_freedom2)", "Right-tailed F probability.", 3, 3, &outcome<distributions::f_dist_rt>, Category::Statistical),
      row("FDIST", {1}, "FDIST(x, deg_freedom1, deg_freedom2)", "Right-tailed F probability.", 3, 3, &outcome<distributions::f_dist_rt>, Category::Compatibility),
      row("F.INV", {1}, "F.INV(probability, deg_freedom1, deg_freedom2)", "Inverse of the left-tailed F distribution.", 3, 3, &outcome<distributions::f_inv>, Category::Statistical),
      row("F.INV.RT", {1}, "F.INV.RT(probability, deg_freedom1, deg_freedom2)", "Inverse of the right-tailed F distribution.", 3, 3, &outcome<distributions::f_inv_rt>, Category::Statistical),
      row("FINV", {1}, "FINV(probability, deg_freedom1, deg_freedom2)", "Inverse of the right-tailed F distribution.", 3, 3, &outcome<distributions::f_inv_rt>, Category::Compatibility),
      row("F.TEST", {0}, "F.TEST(array1, array2)", "Two-tailed probability that two variances do not differ.", 2, 2, &outcome<distributions::f_test>, Category::Statistical),
      row("FTEST", {0}, "FTEST(array1, array2)", "Two-tailed probability that two variances do not differ.", 2, 2, &outcome<distributions::f_test>, Category::Compatibility),
      row("BINOM.DIST", {1}, "BINOM.DIST(number_s, trials, probability_s, cumulative)", "Binomial probability.", 4, 4, &outcome<distributions::binom_dist>, Category::Statistical),
      row("BINOMDIST", {1}, "BINOMDIST(number_s, trials, probability_s, cumulative)", "Binomial probability.", 4, 4, &outcome<distributions::binom_dist>, Category::Compatibility),
      row("BINOM.DIST.RANGE", {1}, "BINOM.DIST.RANGE(trials, probability_s, number_s, [number_s2])", "Probability of a number of successes falling in a range.", 3, 4, &outcome<distributions::binom_dist_range>, Category::Statistical),
      row("BINOM.INV", {1}, "BINOM.INV(trials, probability_s, alpha)", "Smallest success count whose cumulative binomial probability reaches alpha.", 3, 3, &outcome<distributions::binom_inv>, Category::Statistical),
      row("CRITBINOM", {1}, "CRITBINOM(trials, probability_s, alpha)", "Smallest success count whose cumulative binomial probability reaches alpha.", 3, 3, &outcome<distributions::binom_inv>, Category::Compatibility),
      row("POISSON.DIST", {1}, "POISSON.DIST(x, mean, cumulative)", "Poisson probability.", 3, 3, &outcome<distributions::poisson_dist>, Category::Statistical),
      row("POISSON", {1}, "POISSON(x, mean, cumulative)", "Poisson probability.", 3, 3, &outcome<distributions::poisson_dist>, Category::Compatibility),
      row("EXPON.DIST", {1}, "EXPON.DIST(x, lambda, cumulative)", "Exponential distribution density or probability.", 3, 3, &outcome<distributions::expon_dist>, Category::Statistical),
      row("EXPONDIST", {1}, "EXPONDIST(x, lambda, cumulative)", "Exponential distribution density or probability.", 3, 3, &outcome<distributions::expon_dist>, Category::Compatibility),
      row("GAMMA", {1}, "GAMMA(number)", "The gamma function.", 1, 1, &outcome<distributions::gamma_fn>, Category::Statistical),
      row("GAMMA.DIST", {1}, "GAMMA.DIST(x, alpha, beta, cumulative)", "Gamma distribution density or probability.", 4, 4, &outcome<distributions::gamma_dist>, Category::Statistical),
      row("GAMMADIST", {1}, "GAMMADIST(x, alpha, beta, cumulative)", "Gamma distribution density or probability.", 4, 4, &outcome<distributions::gamma_dist>, Category::Compatibility),
      row("GAMMA.INV", {1}, "GAMMA.INV(probability, alpha, beta)", "Inverse of the gamma cumulative distribution.", 3, 3, &outcome<distributions::gamma_inv>, Category::Statistical),
      row("GAMMAINV", {1}, "GAMMAINV(probability, alpha, beta)", "Inverse of the gamma cumulative distribution.", 3, 3, &outcome<distributions::gamma_inv>, Category::Compatibility),
      row("GAMMALN", {1}, "GAMMALN(x)", "Natural log of the gamma function.", 1, 1, &outcome<distributions::gammaln>, Category::Statistical),
      row("GAMMALN.PRECISE", {1}, "GAMMALN.PRECISE(x)", "Natural log of the gamma function.", 1, 1, &outcome<distributions::gammaln>, Category::Statistical),
      row("BETA.DIST", {1}, "BETA.DIST(x, alpha, beta, cumulative, [A], [B])", "Beta distribution density or probability.", 4, 6, &outcome<distributions::beta_dist>, Category::Statistical),
      row("BETADIST", {1}, "BETADIST(x, alpha, beta, [A], [B])", "Cumulative beta probability.", 3, 5, &outcome<distributions::betadist_legacy>, Category::Compatibility),
      row("BETA.INV", {1}, "BETA.INV(probability, alpha, beta, [A], [B])", "Inverse of the cumulative beta distribution.", 3, 5, &outcome<distributions::beta_inv>, Category::Statistical),
      row("BETAINV", {1}, "BETAINV(probability, alpha, beta, [A], [B])", "Inverse of the cumulative beta distribution.", 3, 5, &outcome<distributions::beta_inv>, Category::Compatibility),
      row("LOGNORM.DIST", {1}, "LOGNORM.DIST(x, mean, standard_dev, cumulative)", "Lognormal density or probability.", 4, 4, &outcome<distributions::lognorm_dist>, Category::Statistical),
      row("LOGNORMDIST", {1}, "LOGNORMDIST(x, mean, standard_dev)", "Cumulative lognormal probability.", 3, 3, &outcome<distributions::lognorm_dist>, Category::Compatibility),
      row("LOGNORM.INV", {1}, "LOGNORM.INV(probability, mean, standard_dev)", "Inverse of the cumulative lognormal distribution.", 3, 3, &outcome<distributions::lognorm_inv>, Category::Statistical),
      row("LOGINV", {1}, "LOGINV(probability, mean, standard_dev)", "Inverse of the cumulative lognormal distribution.", 3, 3, &outcome<distributions::lognorm_inv>, Category::Compatibility),
      row("WEIBULL.DIST", {1}, "WEIBULL.DIST(x, alpha, beta, cumulative)", "Weibull density or probability.", 4, 4, &outcome<distributions::weibull_dist>, Category::Statistical),
      row("WEIBULL", {1}, "WEIBULL(x, alpha, beta, cumulative)", "Weibull density or probability.", 4, 4, &outcome<distributions::weibull_dist>, Category::Compatibility),
      row("HYPGEOM.DIST", {1}, "HYPGEOM.DIST(sample_s, number_sample, population_s, number_pop, cumulative)", "Hypergeometric probability.", 5, 5, &outcome<distributions::hypgeom_dist>, Category::Statistical),
      row("HYPGEOMDIST", {1}, "HYPGEOMDIST(sample_s, number_sample, population_s, number_pop)", "Hypergeometric probability of an exact count.", 4, 4, &outcome<distributions::hypgeom_dist>, Category::Compatibility),
      row("NEGBINOM.DIST", {1}, "NEGBINOM.DIST(number_f, number_s, probability_s, cumulative)", "Negative binomial probability.", 4, 4, &outcome<distributions::negbinom_dist>, Category::Statistical),
      row("NEGBINOMDIST", {1}, "NEGBINOMDIST(number_f, number_s, probability_s)", "Negative binomial probability.", 3, 3, &outcome<distributions::negbinom_dist>, Category::Compatibility),
      row("CONFIDENCE", {1}, "CONFIDENCE(alpha, standard_dev, size)", "Confidence interval half-width using the normal distribution.", 3, 3, &outcome<distributions::confidence_norm>, Category::Compatibility),
      row("CONFIDENCE.NORM", {1}, "CONFIDENCE.NORM(alpha, standard_dev, size)", "Confidence interval half-width using the normal distribution.", 3, 3, &outcome<distributions::confidence_norm>, Category::Statistical),
      row("CONFIDENCE.T", {1}, "CONFIDENCE.T(alpha, standard_dev, size)", "Confidence interval half-width using Student's t distribution.", 3, 3, &outcome<distributions::confidence_t>, Category::Statistical),
      row("Z.TEST", {0, 1, 1}, "Z.TEST(array, x, [sigma])", "One-tailed probability of a z-test.", 2, 3, &outcome<distributions::z_test>, Category::Statistical),
      row("ZTEST", {0, 1, 1}, "ZTEST(array, x, [sigma])", "One-tailed probability of a z-test.", 2, 3, &outcome<distributions::z_test>, Category::Compatibility),
      row("FISHER", {1}, "FISHER(x)", "Fisher transformation.", 1, 1, &outcome<distributions::fisher>, Category::Statistical),
      row("FISHERINV", {1}, "FISHERINV(y)", "Inverse of the Fisher transformation.", 1, 1, &outcome<distributions::fisherinv>, Category::Statistical),
      row("PHI", {1}, "PHI(x)", "Standard normal density.", 1, 1, &outcome<distributions::phi>, Category::Statistical),
      row("GAUSS", {1}, "GAUSS(z)", "Probability that a standard normal value falls between the mean and z.", 1, 1, &outcome<distributions::gauss>, Category::Statistical),
  };
}

}  // namespace quarn_functions::stat
