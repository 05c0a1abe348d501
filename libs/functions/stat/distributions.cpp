/*
 * Turns worksheet arguments into densities, cumulative probabilities, inverses and hypothesis test
 * results. A typical handler reads its arguments in a chosen order, so the first bad one decides
 * the error, then checks ranges and passes plain doubles to the shared operations near the top.
 * Those rest on the incomplete gamma and beta functions and the root search in special, while
 * descriptive supplies sums, variances and paired lists to the tests. The shared operations hardly
 * check their parameters, so a handler must settle ranges and end points before calling them.
 * Nothing is kept between calls.
 */
#include "functions/stat/distributions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/try.h"
#include "functions/special/special.h"
#include "functions/stat/descriptive.h"

namespace quarn_functions::stat::distributions {

namespace {

using Args = std::span<const Arg>;
using util::Num;
using util::Outcome;

constexpr double kSqrt2Pi = 2.5066282746310002;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kLnPi = 1.1447298858494002;
// The largest trial count binom_dist and binom_dist_range accept, 2^31 - 2. Doubles hold whole
// numbers of this size exactly, so loops that step by 1 do advance.
constexpr double kMaxTrials = 2'147'483'646.0;
constexpr double kMaxDf = 1e10;
// The last argument to special::invert where the variable has no upper end; beta_inv_unit passes 1
// there instead.
constexpr double kCap = 1e60;

Outcome fail(CellError e) { return std::unexpected(e); }

// Every handler ends here: a non-finite result is #NUM!, -0 becomes 0.
Outcome done(double x) {
  // Catches NaN as well as the infinities, so a handler can leave an overflowing formula to this
  // line.
  if (!std::isfinite(x)) return fail(CellError::Num);
  return Value::number(x == 0 ? 0.0 : x);
}

// Degrees of freedom, counts and flags marked whole are cut toward zero as
// soon as they are read; huge values stay as they are for the range checks.
Num whole_num(Args args, std::size_t i) {
  // 2.9 becomes 2 and -0.5 becomes -0, which then passes a check such as x < 0, since the handlers
  // test the cut value.
  Num n = util::num(args, i);
  if (!n) return n;
  return std::trunc(*n);
}

// Reads into `var` or returns the reading error from the handler.
#define QN_READ(var, expr)                                  \
  double var = 0;                                           \
  {                                                         \
    Num var##_read = (expr);                                \
    if (!var##_read) return fail(var##_read.error());      \
    var = *var##_read;                                      \
  }

// Like QN_READ, this declares its variable in the surrounding scope and may return from the
// handler. It expands to several statements, so it cannot be the unbraced body of an if, and it
// needs the parameter to be called args.
#define QN_BOOL(var, i)                                     \
  bool var = false;                                         \
  {                                                         \
    auto var##_read = util::boolean(args, (i));             \
    if (!var##_read) return fail(var##_read.error());      \
    var = *var##_read;                                      \
  }

// The minus binds to the first z alone, so the exponent is -(z * z) / 2 for either sign of z.
double normal_density(double z) { return std::exp(-z * z / 2) / kSqrt2Pi; }

}  // namespace

// --- Shared operations ---------------------------------------------------------

double ln_comb(double a, double b) {
  // Works in logarithms because the factorials themselves overflow a double early. For a = 5, b =
  // 2 it is ln 120 - ln 2 - ln 6 = ln 10.
  return special::ln_gamma(a + 1) - special::ln_gamma(b + 1) - special::ln_gamma(a - b + 1);
}

double binom_pmf(double k, double n, double p) {
  if (k < 0 || k > n) return 0;
  // With p at 0 or 1 the formula below would multiply 0 by an infinite logarithm and give NaN, so
  // all the mass is put on k = 0 or k = n here.
  if (p == 0) return k == 0 ? 1 : 0;
  if (p == 1) return k == n ? 1 : 0;
  // For k = 1, n = 2, p = 0.5 the exponent is ln 2 + ln 0.5 + ln 0.5, giving 0.5. log1p keeps the
  // digits of a tiny p that 1 - p would round away.
  return std::exp(ln_comb(n, k) + k * std::log(p) + (n - k) * std::log1p(-p));
}

// Adds the terms one by one up to 10,000 trials; above that it uses the identity P(X <= k) = I(1 -
// p; n - k, k + 1), whose cost does not grow with a loop over k. The early returns for k < 0 and k
// >= n keep both beta parameters positive.
double binom_cdf(double k, double n, double p) {
  if (k < 0) return 0;
  if (k >= n) return 1;
  if (!(n <= 10'000)) {
    if (p == 0) return 1;
    if (p == 1) return 0;
    return special::reg_inc_beta(1 - p, n - k, k + 1);
  }
  double sum = 0;
  for (double j = 0; j <= k; j += 1) sum += binom_pmf(j, n, p);
  // Rounding in the many exponentials can carry the sum slightly past 1.
  return std::min(sum, 1.0);
}

// The probability beyond |t| on one side, from the incomplete beta directly.
double t_upper(double t, double df) { return special::reg_inc_beta(df / (t * t + df), df / 2, 0.5) / 2; }

// t_upper sees t only squared, so for a negative t the tail it returns already is the lower
// probability. At t = 0 this gives 1 - 0.5 = 0.5.
double t_cdf(double t, double df) { return t >= 0 ? 1 - t_upper(t, df) : t_upper(t, df); }

double t_pdf(double t, double df) {
  const double c = df / 2;
  double l = 0;
  // True from df = 32 up. At c = 16 the last term kept in the series is already only about 4e-12.
  if (c >= 16) {
    // Asymptotic series of ln Gamma(c + 1/2) - ln Gamma(c): the difference of
    // two large log-gammas would cancel most of its digits.
    const double u = 1 / c;
    const double u3 = u * u * u;
    const double u5 = u3 * u * u;
    const double u7 = u5 * u * u;
    l = std::log(c) / 2 - u / 8 + u3 / 192 - u5 / 640 + 17 * u7 / 14336;
  } else {
    l = special::ln_gamma(c + 0.5) - special::ln_gamma(c);
  }
  // Everything is joined as logarithms before one exp. For df = 1 and t = 0, l is -ln(pi) / 2 and
  // the next term takes off the same again, giving 1 / pi.
  return std::exp(l - (std::log(df) + kLnPi) / 2 - ((df + 1) / 2) * std::log1p(t * t / df));
}

double f_cdf(double x, double d1, double d2) {
  if (x <= 0) return 0;
  // With equal degrees of freedom F and 1 / F have the same distribution, so the median is exactly
  // 1.
  if (x == 1 && d1 == d2) return 0.5;
  // With d1 this far above d2 the beta function approaches an incomplete gamma in d2 alone. For d1
  // = 1e10 the branch needs d2 <= 100. The d2 / d1 added to x comes from the beta argument d2 /
  // (d1 * x + d2) multiplied by d1 / 2.
  if (d1 >= 1e8 && d2 / d1 <= 1e-8) return special::reg_gamma_q(d2 / 2, d2 / (2 * (x + d2 / d1)));
  return special::reg_inc_beta(d1 * x / (d1 * x + d2), d1 / 2, d2 / 2);
}

// Computed directly, not as 1 - f_cdf, which would lose the digits of a small tail. Its limit
// branch must keep the same condition as the one in f_cdf, with p and q exchanged.
double f_upper(double x, double d1, double d2) {
  if (x <= 0) return 1;
  if (d1 >= 1e8 && d2 / d1 <= 1e-8) return special::reg_gamma_p(d2 / 2, d2 / (2 * (x + d2 / d1)));
  return special::reg_inc_beta(d2 / (d1 * x + d2), d2 / 2, d1 / 2);
}

// Finds the x >= 0 with this much probability above it. The function starts at 0.5 for x = 0 and
// falls, so the target must lie below 0.5; t_inv and t_inv_2t return 0 themselves when it does
// not.
double t_inv_upper(double target, double df) {
  auto f = [df](double x) { return 0.5 * special::reg_inc_beta(df / (df + x * x), df / 2, 0.5); };
  return special::invert(f, target, 0, 1, kCap);
}

// The mean of the distribution is df, so max(1, df) gives the search a scale that suits the
// parameters. Callers answer p = 0 themselves.
double chi_inv(double target, double df) {
  auto f = [df](double x) { return special::reg_gamma_p(df / 2, x / 2); };
  return special::invert(f, target, 0, std::max(1.0, df), kCap);
}

double chi_inv_rt(double target, double df) {
  auto f = [df](double x) { return special::reg_gamma_q(df / 2, x / 2); };
  return special::invert(f, target, 0, std::max(1.0, df), kCap);
}

double f_inv_lower(double target, double d1, double d2) {
  auto f = [d1, d2](double x) { return f_cdf(x, d1, d2); };
  return special::invert(f, target, 0, 1, kCap);
}

double f_inv_upper(double target, double d1, double d2) {
  auto f = [d1, d2](double x) { return f_upper(x, d1, d2); };
  return special::invert(f, target, 0, 1, kCap);
}

// The variable lives on 0 to 1, hence both upper limits are 1. beta_inv stretches the answer to
// the caller's bounds.
double beta_inv_unit(double target, double alpha, double beta) {
  auto f = [alpha, beta](double x) { return special::reg_inc_beta(x, alpha, beta); };
  return special::invert(f, target, 0, 1, 1);
}

// alpha * beta is the mean of the distribution; the floor of 0.001 keeps the search scale away
// from zero when that product is tiny.
double gamma_inv_fn(double target, double alpha, double beta) {
  auto f = [alpha, beta](double x) { return special::reg_gamma_p(alpha, x / beta); };
  return special::invert(f, target, 0, std::max(alpha * beta, 0.001), kCap);
}

// --- Normal family ---------------------------------------------------------------

Outcome norm_dist(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(mean, util::num(args, 1));
  QN_READ(sd, util::num(args, 2));
  QN_BOOL(cum, 3);
  // Written as a negation so that NaN is refused too, a form used by many range checks below.
  if (!(sd > 0)) return fail(CellError::Num);
  const double z = (x - mean) / sd;
  return done(cum ? special::norm_cdf(z) : normal_density(z) / sd);
}

Outcome norm_inv_fn(Args args) {
  QN_READ(p, util::num(args, 0));
  QN_READ(mean, util::num(args, 1));
  QN_READ(sd, util::num(args, 2));
  // The ends 0 and 1 are excluded because their quantiles are infinite.
  if (!(p > 0 && p < 1) || !(sd > 0)) return fail(CellError::Num);
  return done(mean + sd * special::norm_inv(p));
}

Outcome norm_s_dist(Args args) {
  QN_READ(z, util::num(args, 0));
  bool cum = true;
  // The flag may be left out, and the result is then cumulative. The inner name c exists because
  // QN_BOOL declares its variable inside this block.
  if (args.size() > 1) {
    QN_BOOL(c, 1);
    cum = c;
  }
  return done(cum ? special::norm_cdf(z) : normal_density(z));
}

Outcome norm_s_inv(Args args) {
  QN_READ(p, util::num(args, 0));
  if (!(p > 0 && p < 1)) return fail(CellError::Num);
  return done(special::norm_inv(p));
}

Outcome lognorm_dist(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(mean, util::num(args, 1));
  QN_READ(sd, util::num(args, 2));
  bool cum = true;
  if (args.size() > 3) {
    QN_BOOL(c, 3);
    cum = c;
  }
  if (!(x > 0) || !(sd > 0)) return fail(CellError::Num);
  const double z = (std::log(x) - mean) / sd;
  // The extra 1 / x is the derivative of ln x, from changing the variable back from the logarithm.
  return done(cum ? special::norm_cdf(z) : normal_density(z) / (x * sd));
}

Outcome lognorm_inv(Args args) {
  QN_READ(p, util::num(args, 0));
  QN_READ(mean, util::num(args, 1));
  QN_READ(sd, util::num(args, 2));
  if (!(p > 0 && p < 1) || !(sd > 0)) return fail(CellError::Num);
  return done(std::exp(special::norm_inv(p) * sd + mean));
}

Outcome phi(Args args) {
  QN_READ(x, util::num(args, 0));
  return done(normal_density(x));
}

Outcome gauss(Args args) {
  QN_READ(z, util::num(args, 0));
  // Equals the cumulative probability less one half, but erf keeps the digits near z = 0 that the
  // subtraction would cancel.
  return done(special::erf(z / kSqrt2) / 2);
}

Outcome confidence_norm(Args args) {
  QN_READ(alpha, util::num(args, 0));
  QN_READ(sd, util::num(args, 1));
  QN_READ(size, whole_num(args, 2));
  if (!(alpha > 0 && alpha < 1) || !(sd > 0) || !(size >= 1)) return fail(CellError::Num);
  // alpha is split over both tails: 0.05 asks for the 0.975 quantile, about 1.96, so sd = 1 and
  // size = 100 give about 0.196.
  return done(sd * special::norm_inv(1 - alpha / 2) / std::sqrt(size));
}

Outcome confidence_t(Args args) {
  QN_READ(alpha, util::num(args, 0));
  QN_READ(sd, util::num(args, 1));
  QN_READ(size, whole_num(args, 2));
  if (!(alpha > 0 && alpha < 1) || !(sd > 0) || !(size >= 1)) return fail(CellError::Num);
  // One observation leaves zero degrees of freedom, which must not reach t_inv_upper.
  if (size == 1) return fail(CellError::Div0);
  return done(sd * t_inv_upper(alpha / 2, size - 1) / std::sqrt(size));
}

Outcome z_test(Args args) {
  auto xs = descriptive::arg_nums(args, 0);
  if (!xs) return fail(xs.error());
  QN_READ(x, util::num(args, 1));
  // Checked after x is read, so an unreadable x wins over an empty list.
  if (xs->empty()) return fail(CellError::NA);
  const auto n = static_cast<double>(xs->size());
  const double mean = descriptive::sum(*xs) / n;
  double sigma = 0;
  // Without a given sigma the sample's own deviation stands in, which needs at least two values
  // that are not all equal.
  if (!util::given(args, 2)) {
    if (xs->size() < 2) return fail(CellError::Div0);
    sigma = std::sqrt(descriptive::devsq(*xs) / (n - 1));
    if (sigma == 0) return fail(CellError::Div0);
  } else {
    QN_READ(s, util::num(args, 2));
    if (!(s > 0)) return fail(CellError::Num);
    sigma = s;
  }
  // x - mean, not mean - x, turns the lower probability into the upper tail. A mean of 5 against x
  // = 3 with sigma 2 and n = 4 gives norm_cdf(-2), about 0.023.
  return done(special::norm_cdf((x - mean) / (sigma / std::sqrt(n))));
}

// --- Student t family ---------------------------------------------------------------

Outcome t_dist(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(df, whole_num(args, 1));
  QN_BOOL(cum, 2);
  // Tested after truncation, so df = 0.5 lands here as well. The error differs between the two
  // forms, so this has to come before the general check.
  if (df == 0) return fail(cum ? CellError::Num : CellError::Div0);
  if (!(df > 0)) return fail(CellError::Num);
  return done(cum ? t_cdf(x, df) : t_pdf(x, df));
}

Outcome t_dist_2t(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(df, whole_num(args, 1));
  if (!(df >= 1) || x < 0) return fail(CellError::Num);
  return done(special::reg_inc_beta(df / (x * x + df), df / 2, 0.5));
}

Outcome t_dist_rt(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(df, whole_num(args, 1));
  if (!(df >= 1)) return fail(CellError::Num);
  return done(x >= 0 ? t_upper(x, df) : 1 - t_upper(x, df));
}

Outcome tdist_legacy(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(df, whole_num(args, 1));
  // Checked before tails is read, so a bad df wins over an unreadable tails.
  if (!(df >= 1)) return fail(CellError::Num);
  QN_READ(tails, whole_num(args, 2));
  if (x < 0 || (tails != 1 && tails != 2)) return fail(CellError::Num);
  return done(tails * t_upper(x, df));
}

Outcome t_inv(Args args) {
  QN_READ(p, util::num(args, 0));
  QN_READ(df, whole_num(args, 1));
  if (!(df >= 1)) return fail(CellError::Num);
  // p = 0 has its own error and must be tested before the range check, which would make it #NUM!.
  if (p == 0) return fail(CellError::Div0);
  if (!(p > 0 && p < 1)) return fail(CellError::Num);
  // The distribution is symmetric about 0, so a lower quantile is the negated upper one: p = 0.1
  // is solved as an upper tail of 0.1.
  if (p < 0.5) return done(-t_inv_upper(p, df));
  if (1 - p >= 0.5) return done(0);
  return done(t_inv_upper(1 - p, df));
}

Outcome t_inv_2t(Args args) {
  QN_READ(p, util::num(args, 0));
  QN_READ(df, whole_num(args, 1));
  if (!(df >= 1) || !(p > 0 && p <= 1)) return fail(CellError::Num);
  if (p / 2 >= 0.5) return done(0);
  return done(t_inv_upper(p / 2, df));
}

// Tests two samples: type 1 on paired differences, type 2 with a pooled variance, type 3 with
// separate variances. Tails and type are read first, so their errors come before any error in the
// data.
Outcome t_test(Args args) {
  QN_READ(tails, whole_num(args, 2));
  QN_READ(type, whole_num(args, 3));
  if ((tails != 1 && tails != 2) || !(type >= 1 && type <= 3)) return fail(CellError::Num);
  double t = 0;
  double df = 0;
  if (type == 1) {
    auto pairs = descriptive::arg_pairs(args, 0, 1);
    if (!pairs) return fail(pairs.error());
    const std::size_t count = pairs->first.size();
    if (count < 2) return fail(CellError::Div0);
    std::vector<double> d(count);
    for (std::size_t i = 0; i < count; ++i) d[i] = pairs->first[i] - pairs->second[i];
    Num v = descriptive::var_s(d);
    if (!v) return fail(v.error());
    // Equal differences throughout have no spread to divide by.
    if (*v == 0) return fail(CellError::Div0);
    const auto n = static_cast<double>(count);
    t = (descriptive::sum(d) / n) / (std::sqrt(*v) / std::sqrt(n));
    df = n - 1;
  } else {
    auto a = descriptive::arg_nums(args, 0);
    if (!a) return fail(a.error());
    auto b = descriptive::arg_nums(args, 1);
    if (!b) return fail(b.error());
    Num v1 = descriptive::var_s(*a);
    if (!v1) return fail(v1.error());
    Num v2 = descriptive::var_s(*b);
    if (!v2) return fail(v2.error());
    const auto n1 = static_cast<double>(a->size());
    const auto n2 = static_cast<double>(b->size());
    double se2 = 0;
    if (type == 2) {
      df = n1 + n2 - 2;
      // Each variance is weighted by its own degrees of freedom. Sizes 3 and 5 with variances 2
      // and 4 give df = 6 and s2 = (4 * 4 + 2 * 2) / 6, about 3.33.
      const double s2 = ((n2 - 1) * *v2 + (n1 - 1) * *v1) / df;
      se2 = (1 / n1 + 1 / n2) * s2;
    } else {
      se2 = *v1 / n1 + *v2 / n2;
      const double q1 = *v1 / n1;
      const double q2 = *v2 / n2;
      // The Welch-Satterthwaite approximation, usually not a whole number and left uncut. Two zero
      // variances make it 0 / 0, but the se2 check below returns before df is used.
      df = se2 * se2 / (q1 * q1 / (n1 - 1) + q2 * q2 / (n2 - 1));
    }
    if (se2 == 0) return fail(CellError::Div0);
    t = (descriptive::sum(*a) / n1 - descriptive::sum(*b) / n2) / std::sqrt(se2);
  }
  // t_upper ignores the sign of t, so the order of the two samples does not change the result,
  // even with one tail.
  return done(tails * t_upper(t, df));
}

// --- Chi-squared family ---------------------------------------------------------------

Outcome chisq_dist(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(df, whole_num(args, 1));
  if (!(df >= 1)) return fail(CellError::Num);
  QN_BOOL(cum, 2);
  if (x < 0 || df > kMaxDf) return fail(CellError::Num);
  if (cum) return done(special::reg_gamma_p(df / 2, x / 2));
  // The logarithm of 0 rules out the general formula. The density's limit at 0 is 0.5 for df = 2,
  // infinite for df = 1 and 0 above that.
  if (x == 0) {
    if (df == 2) return done(0.5);
    if (df < 2) return fail(CellError::Num);
    return done(0);
  }
  const double h = df / 2;
  // For df = 2 and x = 2, h is 1 and the exponent is -ln 2 - 1, giving about 0.184.
  return done(std::exp(-h * std::log(2.0) + (h - 1) * std::log(x) - x / 2 - special::ln_gamma(h)));
}

Outcome chisq_dist_rt(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(df, whole_num(args, 1));
  if (!(df >= 1) || x < 0 || df > kMaxDf) return fail(CellError::Num);
  return done(special::reg_gamma_q(df / 2, x / 2));
}

Outcome chisq_inv(Args args) {
  QN_READ(p, util::num(args, 0));
  QN_READ(df, whole_num(args, 1));
  if (!(df >= 1) || !(p >= 0 && p < 1) || df > kMaxDf) return fail(CellError::Num);
  if (p == 0) return done(0);
  return done(chi_inv(p, df));
}

Outcome chisq_inv_rt(Args args) {
  QN_READ(p, util::num(args, 0));
  QN_READ(df, whole_num(args, 1));
  if (!(df >= 1) || !(p > 0 && p <= 1) || df > kMaxDf) return fail(CellError::Num);
  if (p == 1) return done(0);
  return done(chi_inv_rt(p, df));
}

Outcome chisq_test(Args args) {
  if (args.size() < 2) return fail(CellError::Value);
  const util::ArrayView actual = util::as_array(args[0].value);
  const util::ArrayView expected = util::as_array(args[1].value);
  if (actual.rows() != expected.rows() || actual.cols() != expected.cols()) return fail(CellError::NA);
  const std::size_t rows = actual.rows();
  const std::size_t cols = actual.cols();
  double stat = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      const Value* a = actual.at(r, c);
      const Value* e = expected.at(r, c);
      if (a && a->is_error()) return fail(a->as_error());
      if (e && e->is_error()) return fail(e->as_error());
      // A position without numbers on both sides adds nothing to the statistic, yet still counts
      // in the degrees of freedom, which come from the shape alone.
      if (a && e && a->is_number() && e->is_number()) {
        const double ev = e->as_number();
        if (ev == 0) return fail(CellError::Div0);
        const double d = a->as_number() - ev;
        stat += d * d / ev;
      }
    }
  }
  double df = 0;
  // A 2 by 3 table has 1 * 2 = 2 degrees of freedom, a single row of 4 has 3. A single cell has 0
  // and ends as #N/A.
  if (rows >= 2 && cols >= 2)
    df = static_cast<double>(rows - 1) * static_cast<double>(cols - 1);
  else
    df = static_cast<double>(rows) * static_cast<double>(cols) - 1;
  if (df == 0) return fail(CellError::NA);
  return done(special::reg_gamma_q(df / 2, stat / 2));
}

// --- F family -------------------------------------------------------------------------

namespace {
bool bad_f_df(double d1, double d2) { return !(d1 >= 1 && d1 <= kMaxDf) || !(d2 >= 1 && d2 <= kMaxDf); }
}  // namespace

Outcome f_dist(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(d1, whole_num(args, 1));
  QN_READ(d2, whole_num(args, 2));
  if (bad_f_df(d1, d2)) return fail(CellError::Num);
  QN_BOOL(cum, 3);
  if (x < 0) return fail(CellError::Num);
  if (cum) return done(f_cdf(x, d1, d2));
  // As x nears 0 the density grows without limit for d1 = 1, tends to 1 for d1 = 2 and to 0 for
  // larger d1.
  if (x == 0) {
    if (d1 < 2) return fail(CellError::Num);
    return done(d1 == 2 ? 1 : 0);
  }
  return done(std::exp((d1 / 2 - 1) * std::log(x) + (d1 / 2) * std::log(d1 / d2) -
                       ((d1 + d2) / 2) * std::log(1 + d1 * x / d2) - special::ln_beta(d1 / 2, d2 / 2)));
}

Outcome f_dist_rt(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(d1, whole_num(args, 1));
  QN_READ(d2, whole_num(args, 2));
  if (bad_f_df(d1, d2) || x < 0) return fail(CellError::Num);
  if (x == 0) return done(1);
  return done(f_upper(x, d1, d2));
}

Outcome f_inv(Args args) {
  QN_READ(p, util::num(args, 0));
  QN_READ(d1, whole_num(args, 1));
  QN_READ(d2, whole_num(args, 2));
  if (bad_f_df(d1, d2) || !(p >= 0 && p < 1)) return fail(CellError::Num);
  if (p == 0) return done(0);
  // Solves in the smaller tail, where the target keeps its relative precision: p = 0.999 becomes
  // an upper tail of about 0.001.
  if (p < 0.5) return done(f_inv_lower(p, d1, d2));
  return done(f_inv_upper(1 - p, d1, d2));
}

Outcome f_inv_rt(Args args) {
  QN_READ(p, util::num(args, 0));
  QN_READ(d1, whole_num(args, 1));
  QN_READ(d2, whole_num(args, 2));
  if (bad_f_df(d1, d2) || !(p > 0 && p <= 1)) return fail(CellError::Num);
  if (p == 1) return done(0);
  return done(f_inv_upper(p, d1, d2));
}

Outcome f_test(Args args) {
  auto a = descriptive::arg_nums(args, 0);
  if (!a) return fail(a.error());
  auto b = descriptive::arg_nums(args, 1);
  if (!b) return fail(b.error());
  if (a->size() < 2 || b->size() < 2) return fail(CellError::Div0);
  Num v1 = descriptive::var_s(*a);
  if (!v1) return fail(v1.error());
  Num v2 = descriptive::var_s(*b);
  if (!v2) return fail(v2.error());
  if (*v1 == 0 || *v2 == 0) return fail(CellError::Div0);
  const double f = *v1 / *v2;
  const double c = f_cdf(f, static_cast<double>(a->size() - 1), static_cast<double>(b->size() - 1));
  // Two-sided: the smaller tail is doubled, so c = 0.98 gives 0.04.
  return done(std::min(2 * std::min(c, 1 - c), 1.0));
}

// --- Discrete distributions --------------------------------------------------------------

Outcome binom_dist(Args args) {
  QN_READ(k, whole_num(args, 0));
  QN_READ(n, whole_num(args, 1));
  QN_READ(p, util::num(args, 2));
  QN_BOOL(cum, 3);
  if (k > n || k < 0 || n > kMaxTrials || !(p >= 0 && p <= 1)) return fail(CellError::Num);
  return done(cum ? binom_cdf(k, n, p) : binom_pmf(k, n, p));
}

Outcome binom_dist_range(Args args) {
  QN_READ(n, whole_num(args, 0));
  QN_READ(p, util::num(args, 1));
  QN_READ(k1, whole_num(args, 2));
  double k2 = k1;
  if (util::given(args, 3)) {
    QN_READ(k, whole_num(args, 3));
    k2 = k;
  }
  if (n < 0 || n > kMaxTrials || n < k2 || n < k1 || !(p >= 0 && p <= 1) || k1 < 0 || k2 < k1)
    return fail(CellError::Num);
  // A wide range is taken as a difference of two cumulative values. k1 - 1 keeps k1 itself in the
  // range, and for k1 = 0 binom_cdf(-1) is 0.
  if (k2 - k1 > 10'000) return done(binom_cdf(k2, n, p) - binom_cdf(k1 - 1, n, p));
  double sum = 0;
  for (double k = k1; k <= k2; k += 1) sum += binom_pmf(k, n, p);
  return done(sum);
}

Outcome binom_inv(Args args) {
  QN_READ(n, whole_num(args, 0));
  QN_READ(p, util::num(args, 1));
  QN_READ(alpha, util::num(args, 2));
  if (!(n >= 0) || !(p >= 0 && p <= 1) || !(alpha >= 0 && alpha <= 1)) return fail(CellError::Num);
  if (!std::isfinite(n)) return fail(CellError::Num);
  // Settles k = 0 and so sets up the search below: the cumulative value at lo stays under alpha
  // and the one at hi reaches it. With n = 4, p = 0.5, alpha = 0.5, mid = 2 gives 0.6875 and moves
  // hi, mid = 1 gives 0.3125 and moves lo, and the result is 2.
  if (alpha <= binom_cdf(0, n, p)) return done(0);
  double lo = 0;
  double hi = n;
  // Each halving strictly narrows [lo, hi] or stops, so the loop ends within
  // about as many steps as the exponent range of a double.
  while (hi - lo > 1) {
    const double mid = std::floor((hi + lo) / 2);
    // For a huge n neighbouring doubles lie more than 1 apart, so the midpoint can round onto an
    // end and the interval would stop shrinking.
    if (mid <= lo || mid >= hi) break;
    if (alpha <= binom_cdf(mid, n, p))
      hi = mid;
    else
      lo = mid;
  }
  return done(hi);
}

Outcome negbinom_dist(Args args) {
  QN_READ(f, whole_num(args, 0));
  QN_READ(s, whole_num(args, 1));
  QN_READ(p, util::num(args, 2));
  bool cum = false;
  if (args.size() > 3) {
    QN_BOOL(c, 3);
    cum = c;
  }
  if (f < 0 || !(s >= 1) || !(p >= 0 && p <= 1)) return fail(CellError::Num);
  if (cum) {
    if (p == 0) return done(0);
    return done(special::reg_inc_beta(p, s, f + 1));
  }
  if (p == 0 || p == 1) return done(f == 0 && p == 1 ? 1 : 0);
  // The last trial is a success, so only the other f + s - 1 are arranged freely. f = 2, s = 1, p
  // = 0.5 gives 0.5 * 1 * 0.25 = 0.125.
  return done(std::exp(s * std::log(p) + ln_comb(f + s - 1, s - 1) + f * std::log1p(-p)));
}

Outcome hypgeom_dist(Args args) {
  QN_READ(x, whole_num(args, 0));
  QN_READ(n, whole_num(args, 1));
  QN_READ(big_k, whole_num(args, 2));
  QN_READ(big_n, whole_num(args, 3));
  bool cum = false;
  if (args.size() > 4) {
    QN_BOOL(c, 4);
    cum = c;
  }
  if (x > std::min(n, big_k) || big_k > big_n || n > big_n || x < 0 || !(n > 0) || !(big_k > 0) || !(big_n > 0))
    return fail(CellError::Num);
  // The fewest marked items a draw can hold: with big_n = 10, big_k = 8 and n = 5 there are just 2
  // unmarked ones, so at least 3 are marked. Starting the sum lower would give ln_comb a negative
  // count.
  const double lower = std::max(0.0, n - big_n + big_k);
  if (x < lower) return fail(CellError::Num);
  const double denom = ln_comb(big_n, n);
  auto density = [&](double k) { return std::exp(ln_comb(big_k, k) + ln_comb(big_n - big_k, n - k) - denom); };
  if (!cum) return done(density(x));
  if (x - lower > 1'000'000) return fail(CellError::Num);
  // Count the terms with an integer: beyond 2^53 adding 1 to a double no
  // longer moves it, and a huge population must not stall the sum.
  const auto terms = static_cast<int64_t>(x - lower);
  double sum = 0;
  for (int64_t i = 0; i <= terms; ++i) sum += density(lower + static_cast<double>(i));
  return done(std::min(sum, 1.0));
}

Outcome poisson_dist(Args args) {
  QN_READ(x, whole_num(args, 0));
  QN_READ(mean, util::num(args, 1));
  QN_BOOL(cum, 2);
  if (x < 0 || mean < 0) return fail(CellError::Num);
  if (cum) {
    if (mean == 0) return done(1);
    // Up to 1000 the terms are added directly; above that the identity P(X <= x) = Q(x + 1, mean)
    // replaces the loop. The mean of 0 was answered first because its logarithm is infinite.
    if (x <= 1000) {
      const double lm = std::log(mean);
      double sum = 0;
      for (double k = 0; k <= x; k += 1) sum += std::exp(k * lm - mean - special::ln_gamma(k + 1));
      return done(std::min(sum, 1.0));
    }
    return done(special::reg_gamma_q(x + 1, mean));
  }
  if (mean == 0) return done(x == 0 ? 1 : 0);
  return done(std::exp(x * std::log(mean) - mean - special::ln_gamma(x + 1)));
}

// --- Other continuous distributions ---------------------------------------------------------

Outcome expon_dist(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(lambda, util::num(args, 1));
  QN_BOOL(cum, 2);
  if (x < 0 || !(lambda > 0)) return fail(CellError::Num);
  // expm1 keeps the digits of a small lambda * x, where 1 - exp would cancel them.
  return done(cum ? -std::expm1(-lambda * x) : lambda * std::exp(-lambda * x));
}

Outcome gamma_dist(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(alpha, util::num(args, 1));
  QN_READ(beta, util::num(args, 2));
  QN_BOOL(cum, 3);
  if (x < 0 || !(alpha > 0) || !(beta > 0)) return fail(CellError::Num);
  if (cum) return done(special::reg_gamma_p(alpha, x / beta));
  if (x == 0) {
    if (alpha <= 1) return fail(CellError::Num);
    return done(0);
  }
  return done(std::exp((alpha - 1) * std::log(x) - x / beta - alpha * std::log(beta) - special::ln_gamma(alpha)));
}

Outcome gamma_inv(Args args) {
  QN_READ(p, util::num(args, 0));
  QN_READ(alpha, util::num(args, 1));
  QN_READ(beta, util::num(args, 2));
  if (!(p >= 0 && p < 1) || !(alpha > 0) || !(beta > 0)) return fail(CellError::Num);
  if (p == 0) return done(0);
  return done(gamma_inv_fn(p, alpha, beta));
}

Outcome gamma_fn(Args args) {
  QN_READ(x, util::num(args, 0));
  return done(special::gamma(x));
}

Outcome gammaln(Args args) {
  QN_READ(x, util::num(args, 0));
  if (!(x > 0)) return fail(CellError::Num);
  return done(special::ln_gamma(x));
}

namespace {

// The defaults are the unit interval, and each bound can be left out alone. A lower bound of 2
// without an upper one therefore gives 2 and 1, which the callers refuse by their lo < hi check.
struct Bounds {
  double a = 0;
  double b = 1;
};

// The optional lower and upper bounds at positions i and i + 1.
std::expected<Bounds, CellError> read_bounds(Args args, std::size_t i) {
  Bounds out;
  if (util::given(args, i)) {
    Num a = util::num(args, i);
    QUARN_TRY(a);
    out.a = *a;
  }
  if (util::given(args, i + 1)) {
    Num b = util::num(args, i + 1);
    QUARN_TRY(b);
    out.b = *b;
  }
  return out;
}

}  // namespace

Outcome beta_dist(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(alpha, util::num(args, 1));
  QN_READ(beta, util::num(args, 2));
  QN_BOOL(cum, 3);
  auto bounds = read_bounds(args, 4);
  if (!bounds) return fail(bounds.error());
  const double lo = bounds->a;
  const double hi = bounds->b;
  if (!(lo < hi)) return fail(CellError::Num);
  if (x > hi || !(alpha > 0) || !(beta > 0) || x < lo) return fail(CellError::Num);
  const double z = (x - lo) / (hi - lo);
  if (cum) return done(special::reg_inc_beta(z, alpha, beta));
  // The ends are handled apart because the formula takes ln z and ln(1 - z), which are infinite
  // there.
  if (z <= 0) {
    if (alpha > 1) return done(0);
    return fail(CellError::Num);
  }
  if (z >= 1) {
    if (beta > 1) return done(0);
    return fail(CellError::Num);
  }
  // Dividing by the width turns the density on the unit interval into one on lo to hi, so that its
  // area stays 1.
  return done(std::exp((beta - 1) * std::log1p(-z) + (alpha - 1) * std::log(z) - special::ln_beta(alpha, beta)) /
              (hi - lo));
}

Outcome betadist_legacy(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(alpha, util::num(args, 1));
  QN_READ(beta, util::num(args, 2));
  // There is no cumulative flag here, so the bounds start at position 3, not 4 as in beta_dist.
  auto bounds = read_bounds(args, 3);
  if (!bounds) return fail(bounds.error());
  const double lo = bounds->a;
  const double hi = bounds->b;
  if (!(lo < hi)) return fail(CellError::Num);
  if (x > hi || !(alpha > 0) || !(beta > 0) || x < lo) return fail(CellError::Num);
  return done(special::reg_inc_beta((x - lo) / (hi - lo), alpha, beta));
}

Outcome beta_inv(Args args) {
  QN_READ(p, util::num(args, 0));
  QN_READ(alpha, util::num(args, 1));
  QN_READ(beta, util::num(args, 2));
  auto bounds = read_bounds(args, 3);
  if (!bounds) return fail(bounds.error());
  const double lo = bounds->a;
  const double hi = bounds->b;
  if (!(lo < hi)) return fail(CellError::Num);
  if (!(alpha > 0) || !(beta > 0) || !(p >= 0 && p <= 1)) return fail(CellError::Num);
  double x = 0;
  // p = 1 and p = 0 map straight to hi and lo; the search runs only strictly between them.
  if (p == 1)
    x = 1;
  else if (p > 0)
    x = beta_inv_unit(p, alpha, beta);
  return done(lo + (hi - lo) * x);
}

Outcome weibull_dist(Args args) {
  QN_READ(x, util::num(args, 0));
  QN_READ(alpha, util::num(args, 1));
  QN_READ(beta, util::num(args, 2));
  QN_BOOL(cum, 3);
  if (x < 0 || !(alpha > 0) || !(beta > 0)) return fail(CellError::Num);
  if (x == 0) return done(0);
  const double u = std::pow(x / beta, alpha);
  if (cum) return done(-std::expm1(-u));
  return done(std::pow(x, alpha - 1) * (alpha / std::pow(beta, alpha)) * std::exp(-u));
}

Outcome fisher(Args args) {
  QN_READ(x, util::num(args, 0));
  // The inverse hyperbolic tangent is infinite at -1 and 1 and undefined beyond them.
  if (!(std::fabs(x) < 1)) return fail(CellError::Num);
  return done(std::atanh(x));
}

Outcome fisherinv(Args args) {
  QN_READ(y, util::num(args, 0));
  return done(std::tanh(y));
}

#undef QN_READ
#undef QN_BOOL

}  // namespace quarn_functions::stat::distributions
