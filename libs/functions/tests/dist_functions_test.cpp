// Probability distributions and hypothesis tests, called by name through the
// registry. Reference values come from closed forms, exact rational sums and
// an independent normal distribution implementation, not from this code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/numtext.h"
#include "fn_test_support.h"
#include "functions/registry.h"
#include "functions/stat/distributions.h"

namespace dist_functions_test {
namespace {

using namespace fn_test;
using quarn_core::CellError;

// Wraps plain numbers as scalar arguments. Rows that also need a boolean, text, an array or a
// reference spell their arguments out instead.
std::vector<Arg> nums(std::vector<double> xs) {
  std::vector<Arg> a;
  for (double x : xs) a.push_back(val(num(x)));
  return a;
}

// In the distribution rows this is the cumulative flag: true asks for the cdf, and false_arg asks
// for the density or the probability of a single count.
Arg true_arg() { return val(boolean(true)); }
Arg false_arg() { return val(boolean(false)); }

// One call with a numeric answer. The allowed error is rel times the size of want, so a rel of 0
// demands the exact double, as the row for GAMMA(5) = 24 does.
struct NumCase {
  const char* label;
  const char* fn;
  std::vector<Arg> args;
  double want;
  double rel;  // relative tolerance
};

// Tolerances: 2e-15 where the algorithm is a closed form or a short sum;
// looser where a continued fraction or bisection bounds what can be had.
constexpr double kTight = 2e-15;

// Several functions are called under both a newer and a legacy name against the same reference.
// Some legacy forms have no cumulative flag and are fixed to one meaning: LOGNORMDIST gives the
// cdf, while HYPGEOMDIST and NEGBINOMDIST give the probability of one count. Counts, sizes and
// degrees of freedom are truncated before use, so 3.7 successes count as 3, a sample of 50.9 as 50
// and 2.9 degrees of freedom as 2.
TEST(DistFunctions, ValuesAgainstIndependentReferences) {
  // Many references can be checked by hand. F with 2 and 4 degrees of freedom has the right tail
  // (1 + x / 2)^-2, which is 0.25 at x = 2. The beta cdf for 2 and 3 is 6x^2 - 8x^3 + 3x^4, or
  // 0.3483 at 0.3; on the interval 1 to 3 the same point is 1.6, and stretching to a width of 2
  // halves the density from 1.764 to 0.882. The paired t-test has differences 1, 1 and 3, so t is
  // 2.5 with 2 degrees of freedom.
  const std::vector<NumCase> cases = {
      {"normal cdf", "NORM.DIST", {val(num(1.5)), val(num(1)), val(num(2)), true_arg()}, 0.5987063256829237, kTight},
      {"normal pdf", "NORMDIST", {val(num(1.5)), val(num(1)), val(num(2)), false_arg()}, 0.19333405840142465, kTight},
      {"normal inverse", "NORM.INV", nums({0.3, 1, 2}), -0.048801025416081334, 1e-14},
      {"standard inverse low tail", "NORM.S.INV", nums({0.001}), -3.090232306167813, kTight},
      {"standard inverse upper", "NORMSINV", nums({0.975}), 1.9599639845400536, kTight},
      {"standard cdf legacy", "NORMSDIST", nums({1.5}), 0.9331927987311419, kTight},
      {"lognormal cdf", "LOGNORM.DIST", {val(num(2)), val(num(0.5)), val(num(1.2)), true_arg()}, 0.5639359658118673, kTight},
      {"lognormal pdf", "LOGNORM.DIST", {val(num(2)), val(num(0.5)), val(num(1.2)), false_arg()}, 0.1640866421418861, kTight},
      {"lognormal legacy", "LOGNORMDIST", nums({2, 0.5, 1.2}), 0.5639359658118673, kTight},
      {"lognormal inverse", "LOGNORM.INV", nums({0.3, 0.5, 1.2}), 0.8787273466509365, 1e-14},
      {"gauss", "GAUSS", nums({1.3}), 0.4031995154143897, kTight},
      {"phi", "PHI", nums({0.5}), 0.3520653267642995, kTight},
      {"confidence norm", "CONFIDENCE.NORM", nums({0.05, 2.5, 50.9}), 0.6929519121748386, kTight},
      {"binomial pmf", "BINOM.DIST", {val(num(3)), val(num(10)), val(num(0.3)), false_arg()}, 0.266827932, kTight},
      {"binomial cdf", "BINOMDIST", {val(num(3.7)), val(num(10)), val(num(0.3)), true_arg()}, 0.6496107184, kTight},
      {"binomial cdf large n (beta path)", "BINOM.DIST", {val(num(10050)), val(num(20000)), val(num(0.5)), true_arg()},
       0.7624409430850542, 1e-11},
      {"binomial range", "BINOM.DIST.RANGE", nums({10, 0.3, 2, 5}), 0.8033426667, kTight},
      {"binomial range single", "BINOM.DIST.RANGE", nums({10, 0.3, 3}), 0.266827932, kTight},
      {"poisson cdf", "POISSON.DIST", {val(num(4)), val(num(2.5)), true_arg()}, 0.8911780189141513, kTight},
      {"poisson pmf", "POISSON", {val(num(4)), val(num(2.5)), false_arg()}, 0.13360188578108528, kTight},
      {"poisson cdf beyond 1000 (gamma path)", "POISSON.DIST", {val(num(1001)), val(num(1000)), true_arg()},
       0.5210113765078881, 1e-12},
      {"hypergeometric pmf", "HYPGEOM.DIST", {val(num(2)), val(num(5)), val(num(10)), val(num(30)), false_arg()},
       0.35998484274346343, 1e-14},
      {"hypergeometric cdf", "HYPGEOM.DIST", {val(num(2)), val(num(5)), val(num(10)), val(num(30)), true_arg()},
       0.8087659466969812, 1e-14},
      {"hypergeometric legacy", "HYPGEOMDIST", nums({2, 5, 10, 30}), 0.35998484274346343, 1e-14},
      {"negative binomial pmf", "NEGBINOM.DIST", {val(num(3)), val(num(5)), val(num(0.4)), false_arg()}, 0.0774144, 1e-14},
      {"negative binomial cdf", "NEGBINOM.DIST", {val(num(3)), val(num(5)), val(num(0.4)), true_arg()}, 0.1736704, 1e-14},
      {"negative binomial legacy", "NEGBINOMDIST", nums({3, 5, 0.4}), 0.0774144, 1e-14},
      {"exponential cdf", "EXPON.DIST", {val(num(0.7)), val(num(2)), true_arg()}, 0.7534030360583935, kTight},
      {"weibull cdf", "WEIBULL.DIST", {val(num(1.5)), val(num(2)), val(num(3)), true_arg()}, 0.22119921692859512, kTight},
      {"weibull pdf", "WEIBULL", {val(num(1.5)), val(num(2)), val(num(3)), false_arg()}, 0.2596002610238016, kTight},
      {"gamma cdf", "GAMMA.DIST", {val(num(2)), val(num(3)), val(num(1.5)), true_arg()}, 0.15063144384932492, 1e-14},
      {"gamma pdf", "GAMMADIST", {val(num(2)), val(num(3)), val(num(1.5)), false_arg()}, 0.15620571147598625, 1e-14},
      {"gamma function", "GAMMA", nums({5}), 24, 0},
      {"log gamma", "GAMMALN", nums({10}), 12.801827480081467, kTight},
      {"chi-squared cdf", "CHISQ.DIST", {val(num(3)), val(num(4)), true_arg()}, 0.44217459962892547, 1e-14},
      {"chi-squared pdf", "CHISQ.DIST", {val(num(3)), val(num(4)), false_arg()}, 0.16734762011132237, 1e-14},
      {"chi-squared right tail", "CHIDIST", nums({3, 4}), 0.5578254003710745, 1e-14},
      {"t cdf df 1", "T.DIST", {val(num(1.5)), val(num(1)), true_arg()}, 0.8128329581890013, 1e-14},
      {"t cdf df 2", "T.DIST", {val(num(1.5)), val(num(2.9)), true_arg()}, 0.8638034375544994, 1e-14},
      {"t pdf df 1", "T.DIST", {val(num(1.5)), val(num(1)), false_arg()}, 0.09794150344116635, 1e-14},
      {"t pdf df 40 (series)", "T.DIST", {val(num(1.5)), val(num(40)), false_arg()}, 0.1291154483653035, 1e-13},
      {"t right tail", "T.DIST.RT", nums({1.5, 1}), 1 - 0.8128329581890013, 1e-14},
      {"t two tails", "T.DIST.2T", nums({1.5, 1}), 2 * (1 - 0.8128329581890013), 1e-14},
      {"tdist legacy", "TDIST", nums({1.5, 1, 2}), 2 * (1 - 0.8128329581890013), 1e-14},
      {"t inverse df 2", "T.INV", nums({0.975, 2}), 4.302652729749464, 1e-14},
      {"t inverse lower", "T.INV", nums({0.025, 2}), -4.302652729749464, 1e-14},
      {"t inverse two tails df 1", "T.INV.2T", nums({0.05, 1}), 12.706204736174696, 1e-14},
      {"confidence t df 1", "CONFIDENCE.T", nums({0.05, 1, 2}), 12.706204736174696 / std::sqrt(2.0), 1e-14},
      {"F cdf d1 2", "F.DIST", {val(num(2)), val(num(2)), val(num(4)), true_arg()}, 0.75, 1e-14},
      {"F right tail", "F.DIST.RT", nums({2, 2, 4}), 0.25, 1e-14},
      {"F pdf d1 2", "F.DIST", {val(num(2)), val(num(2)), val(num(4)), false_arg()}, 0.125, 1e-14},
      {"F inverse", "F.INV", nums({0.75, 2, 4}), 2, 1e-14},
      {"F inverse below half", "F.INV", nums({0.4375, 2, 4}), 2.0 / 3.0, 1e-14},
      {"F inverse right", "FINV", nums({0.25, 2, 4}), 2, 1e-14},
      {"beta cdf", "BETA.DIST", {val(num(0.3)), val(num(2)), val(num(3)), true_arg()}, 0.3483, 1e-14},
      {"beta pdf", "BETA.DIST", {val(num(0.3)), val(num(2)), val(num(3)), false_arg()}, 1.764, 1e-14},
      {"beta pdf scaled", "BETA.DIST", {val(num(0.6)), val(num(2)), val(num(3)), false_arg(), val(num(0)), val(num(2))}, 0.882,
       1e-14},
      {"beta legacy scaled", "BETADIST", nums({1.6, 2, 3, 1, 3}), 0.3483, 1e-14},
      {"beta inverse", "BETA.INV", nums({0.3483, 2, 3}), 0.3, 1e-14},
      {"beta inverse scaled", "BETAINV", nums({0.3483, 2, 3, 1, 3}), 1.6, 1e-14},
      {"gamma inverse", "GAMMA.INV", nums({0.15063144384932492, 3, 1.5}), 2, 1e-13},
      {"chi-squared inverse", "CHISQ.INV", nums({0.44217459962892547, 4}), 3, 1e-13},
      {"chi-squared inverse right", "CHIINV", nums({0.5578254003710745, 4}), 3, 1e-13},
      {"fisher", "FISHER", nums({0.5}), 0.5493061443340548, kTight},
      {"fisher inverse", "FISHERINV", nums({0.5493061443340548}), 0.5, kTight},
      {"z-test", "Z.TEST", {val(row({1, 2, 3, 4, 5})), val(num(2))}, 0.07864960352514261, 1e-14},
      {"z-test sigma", "ZTEST", {val(row({1, 2, 3, 4, 5})), val(num(2)), val(num(1))}, 0.012673659338734211, 1e-13},
      {"t-test paired", "T.TEST", {val(row({1, 2, 4})), val(row({0, 1, 1})), val(num(2)), val(num(1))},
       0.1296117202215108, 1e-14},
      {"t-test one tail", "TTEST", {val(row({1, 2, 4})), val(row({0, 1, 1})), val(num(1)), val(num(1))},
       0.1296117202215108 / 2, 1e-14},
      {"t-test equal variances", "T.TEST", {val(row({1, 3})), val(row({4, 8})), val(num(2)), val(num(2))},
       0.21553545944726382, 1e-14},
      {"t-test unequal, equal sizes and variances", "T.TEST",
       {val(row({1, 3})), val(row({5, 7})), val(num(2)), val(num(3))}, 1 - std::sqrt(8.0) / std::sqrt(10.0), 1e-14},
      {"F-test", "F.TEST", {val(row({1, 2, 3})), val(row({1, 2, 3, 4, 5}))}, 0.6111111111111109, 1e-14},
      {"chi-squared test 2x2", "CHISQ.TEST",
       {val(arr(2, 2, {num(10), num(20), num(30), num(40)})), val(arr(2, 2, {num(15), num(15), num(25), num(45)}))},
       0.027030076547772463, 1e-13},
  };
  for (const auto& c : cases) {
    const Value got = call_fn(c.fn, c.args);
    // A fatal check, because as_number below needs a number. It ends the whole test, so the rows
    // after a failing one aren't run.
    ASSERT_TRUE(got.is_number()) << c.label << ": got " << show(got);
    // Written as a comparison with <=, this also fails when the result is NaN, since a comparison
    // with NaN is false.
    EXPECT_LE(std::fabs(got.as_number() - c.want), c.rel * std::fabs(c.want))
        << c.label << ": got " << show(got) << " want " << quarn_core::numtext::debug_f64(c.want);
  }
}

// Far tails, where a probability formed as 1 - cdf keeps no digit. The
// references were computed with mpmath at 50 digits (betainc and gammainc,
// regularised, of the upper side; erfc for the normal).
TEST(DistFunctions, FarTailsKeepTheirDigits) {
  // Doubles just below 1 are about 1.1e-16 apart, so 1 - cdf would give exactly 0 for the first
  // row's 1.1e-32. The tolerance is relative, so such a 0 fails, whereas a fixed absolute
  // tolerance would let it through. The lower tail at t = -12 must equal the upper tail at 12, and
  // the two-tailed value must be twice that. FISHER near 0 has a similar trap: 1 + 1e-12 keeps
  // only about four digits of the small part.
  const std::vector<NumCase> cases = {
      {"t right tail, many df", "T.DIST.RT", nums({12, 2734}), 1.138481967183206e-32, 1e-12},
      {"t two tails, many df", "T.DIST.2T", nums({12, 2734}), 2.276963934366412e-32, 1e-12},
      {"t right tail df 5", "T.DIST.RT", nums({40, 5}), 9.2059810858864772e-8, 1e-13},
      {"t right tail df 30", "T.DIST.RT", nums({8, 30}), 3.1329112378503795e-9, 1e-13},
      {"t right tail df 1", "T.DIST.RT", nums({50, 1}), 0.0063653491009727967, 1e-14},
      {"t lower cdf, far left", "T.DIST", {val(num(-12)), val(num(2734)), true_arg()}, 1.138481967183206e-32, 1e-12},
      {"tdist legacy one tail", "TDIST", nums({8, 30, 1}), 3.1329112378503795e-9, 1e-13},
      {"F right tail", "F.DIST.RT", nums({200, 3, 50}), 7.8087839473974461e-28, 1e-12},
      {"F right tail, equal df", "F.DIST.RT", nums({60, 10, 10}), 1.4120177120173246e-7, 1e-13},
      {"F right tail, tiny", "F.DIST.RT", nums({1000, 5, 300}), 1.0839598270614393e-184, 1e-11},
      {"chi-squared right tail", "CHISQ.DIST.RT", nums({300, 4}), 1.083439491947826e-63, 1e-13},
      {"chi-squared right tail df 3", "CHIDIST", nums({100, 3}), 1.5541594313896049e-21, 1e-13},
      {"standard normal far left", "NORM.S.DIST", {val(num(-30)), true_arg()}, 4.9067139271481871e-198, 1e-12},
      {"standard normal at -10", "NORMSDIST", nums({-10}), 7.6198530241605261e-24, 1e-13},
      {"z-test far tail", "Z.TEST", {val(row({1, 2, 3, 4, 5})), val(num(-5)), val(num(1))}, 7.2422121863684707e-72, 1e-12},
      {"fisher near 0", "FISHER", nums({1e-12}), 9.9999999999999998e-13, kTight},
      {"fisher near 0, negative", "FISHER", nums({-3e-9}), -3.0e-9, kTight},
      {"fisher inverse near 0", "FISHERINV", nums({1e-12}), 1e-12, kTight},
  };
  for (const auto& c : cases) {
    const Value got = call_fn(c.fn, c.args);
    ASSERT_TRUE(got.is_number()) << c.label << ": got " << show(got);
    // Scaling by want is what makes these rows strict: for the F tail near 1e-184 the allowed
    // difference is about 1e-195.
    EXPECT_LE(std::fabs(got.as_number() - c.want), c.rel * std::fabs(c.want))
        << c.label << ": got " << show(got) << " want " << quarn_core::numtext::debug_f64(c.want);
  }
}

// One call whose answer is known exactly or is an error. As want is a Value, a row can hold a
// number, an error, or a text that serves as a marker and is never compared with the result.
struct ExactCase {
  const char* label;
  const char* fn;
  std::vector<Arg> args;
  // A number here must not be negative, because the loop below also rejects a result whose sign
  // bit is set.
  Value want;
};

// The rows pin down what happens at the ends of each domain and which check comes first. Inverses
// return the finite end of the range where there is one: CHISQ.INV at 0 is 0 and BETA.INV at 1 is
// the upper bound 3, but CHISQ.INV at 1 would be infinite and is an error. BINOM.INV gives the
// smallest count whose cdf reaches alpha: for 10 fair trials the cdf is 0.377 at 4 and 0.623 at 5,
// so the median is 5.
TEST(DistFunctions, ExactEndsAndErrors) {
  // Used for arguments outside the domain. A HYPGEOM sample of 25 from 30 with 10 successes must
  // contain at least 25 + 10 - 30 = 5 of them, so asking for 0 is refused. It also covers
  // densities at an end point, where close relatives differ: CHISQ.DIST with df 2 gives 0.5 at 0,
  // while GAMMA.DIST with alpha 1 and beta 2, the same curve, gives this error.
  const auto NUM = err(CellError::Num);
  // Used mainly where a statistic would divide by zero: one observation, no spread, or an expected
  // count of 0. In the paired t-test the differences of 1, 2, 3 and 0, 1, 2 are all 1, so their
  // variance is 0. T.DIST with 0 degrees of freedom gives it for the density but Num for the cdf.
  const auto DIV = err(CellError::Div0);
  // Used for text that can't be read as a number or a flag. Text such as "0" is still read as a
  // number.
  const auto VAL = err(CellError::Value);
  // Used when the samples don't fit together or hold nothing to test: ranges of different shape,
  // paired samples of unequal count, a single cell for CHISQ.TEST, or no numbers at all for
  // Z.TEST.
  const auto NA = err(CellError::NA);
  // With two bad arguments, the row shows which check wins. TDIST tests df before it reads tails,
  // so df 0 with text tails is Num, and CHISQ.DIST likewise tests df before the flag. LOGNORM.DIST
  // reads the flag first, so x = 0 with a text flag is Value. An omitted lower bound for BETA.DIST
  // and a reference to an empty cell both act as 0 and give 0.3483.
  const std::vector<ExactCase> cases = {
      {"T.DIST df truncates to 0, cumulative", "T.DIST", {val(num(1)), val(num(0.5)), true_arg()}, NUM},
      {"T.DIST df 0 density", "T.DIST", {val(num(1)), val(num(0.5)), false_arg()}, DIV},
      {"T.DIST negative df", "T.DIST", {val(num(1)), val(num(-2)), true_arg()}, NUM},
      {"T.INV at 0", "T.INV", nums({0, 5}), DIV},
      {"T.INV at half", "T.INV", nums({0.5, 5}), num(0)},
      {"T.INV at 1", "T.INV", nums({1, 5}), NUM},
      {"T.INV.2T at 1", "T.INV.2T", nums({1, 5}), num(0)},
      {"T.INV.2T at 0", "TINV", nums({0, 5}), NUM},
      {"TDIST df checked before tails", "TDIST", {val(num(1)), val(num(0)), val(txt("x"))}, NUM},
      {"TDIST tails text", "TDIST", {val(num(1)), val(num(2)), val(txt("x"))}, VAL},
      {"TDIST negative x", "TDIST", nums({-1, 5, 1}), NUM},
      {"TDIST tails 3", "TDIST", nums({1, 5, 3}), NUM},
      {"T.DIST.2T negative x", "T.DIST.2T", nums({-1, 5}), NUM},
      {"CHISQ.DIST density at 0, df 2", "CHISQ.DIST", {val(num(0)), val(num(2)), false_arg()}, num(0.5)},
      {"CHISQ.DIST density at 0, df 1", "CHISQ.DIST", {val(num(0)), val(num(1)), false_arg()}, NUM},
      {"CHISQ.DIST density at 0, df 3", "CHISQ.DIST", {val(num(0)), val(num(3)), false_arg()}, num(0)},
      {"CHISQ.DIST df below 1 before cum", "CHISQ.DIST", {val(num(1)), val(num(0)), val(txt("x"))}, NUM},
      {"CHISQ.DIST negative x", "CHISQ.DIST", {val(num(-1)), val(num(2)), true_arg()}, NUM},
      {"CHISQ.DIST.RT df too big", "CHISQ.DIST.RT", nums({1, 2e10}), NUM},
      {"CHISQ.INV at 0", "CHISQ.INV", nums({0, 3}), num(0)},
      {"CHISQ.INV at 1", "CHISQ.INV", nums({1, 3}), NUM},
      {"CHISQ.INV.RT at 1", "CHISQ.INV.RT", nums({1, 3}), num(0)},
      {"CHISQ.INV.RT at 0", "CHISQ.INV.RT", nums({0, 3}), NUM},
      {"GAMMA.DIST density at 0, alpha 1", "GAMMA.DIST", {val(num(0)), val(num(1)), val(num(2)), false_arg()}, NUM},
      {"GAMMA.DIST density at 0, alpha 2", "GAMMA.DIST", {val(num(0)), val(num(2)), val(num(2)), false_arg()}, num(0)},
      {"GAMMA.DIST beta 0", "GAMMA.DIST", {val(num(1)), val(num(2)), val(num(0)), true_arg()}, NUM},
      {"GAMMA.INV at 0", "GAMMA.INV", nums({0, 2, 3}), num(0)},
      {"GAMMA.INV at 1", "GAMMA.INV", nums({1, 2, 3}), NUM},
      {"GAMMA at 0", "GAMMA", nums({0}), NUM},
      {"GAMMA overflow", "GAMMA", nums({172}), NUM},
      {"GAMMALN at 0", "GAMMALN.PRECISE", nums({0}), NUM},
      {"WEIBULL density at 0", "WEIBULL.DIST", {val(num(0)), val(num(0.5)), val(num(1)), false_arg()}, num(0)},
      {"WEIBULL cdf at 0", "WEIBULL.DIST", {val(num(0)), val(num(1)), val(num(1)), true_arg()}, num(0)},
      {"WEIBULL alpha 0", "WEIBULL.DIST", {val(num(1)), val(num(0)), val(num(1)), true_arg()}, NUM},
      {"F.DIST density at 0, d1 2", "F.DIST", {val(num(0)), val(num(2)), val(num(5)), false_arg()}, num(1)},
      {"F.DIST density at 0, d1 1", "F.DIST", {val(num(0)), val(num(1)), val(num(5)), false_arg()}, NUM},
      {"F.DIST at 1 with equal df", "F.DIST", {val(num(1)), val(num(4)), val(num(4)), true_arg()}, num(0.5)},
      {"F.DIST df checked before cum", "F.DIST", {val(num(1)), val(num(0)), val(num(4)), val(txt("x"))}, NUM},
      {"F.DIST.RT at 0", "F.DIST.RT", nums({0, 3, 4}), num(1)},
      {"F.INV at 0", "F.INV", nums({0, 3, 4}), num(0)},
      {"F.INV.RT at 1", "F.INV.RT", nums({1, 3, 4}), num(0)},
      {"F.INV.RT at 0", "F.INV.RT", nums({0, 3, 4}), NUM},
      {"BINOM.DIST p 0 density", "BINOM.DIST", {val(num(3)), val(num(10)), val(num(0)), false_arg()}, num(0)},
      {"BINOM.DIST p 0 cdf", "BINOM.DIST", {val(num(0)), val(num(10)), val(num(0)), true_arg()}, num(1)},
      {"BINOM.DIST too many trials", "BINOM.DIST", {val(num(1)), val(num(2147483647)), val(num(0.5)), false_arg()}, NUM},
      {"BINOM.DIST k above n", "BINOM.DIST", {val(num(11)), val(num(10)), val(num(0.5)), false_arg()}, NUM},
      {"BINOM.DIST p above 1", "BINOM.DIST", {val(num(1)), val(num(10)), val(num(1.5)), false_arg()}, NUM},
      {"BINOM.DIST.RANGE k2 below k1", "BINOM.DIST.RANGE", nums({10, 0.5, 5, 4}), NUM},
      {"BINOM.DIST.RANGE k2 above n", "BINOM.DIST.RANGE", nums({10, 0.5, 5, 11}), NUM},
      {"BINOM.DIST.RANGE whole range", "BINOM.DIST.RANGE", nums({4, 0.5, 0, 4}), num(1)},
      {"BINOM.INV alpha 0", "BINOM.INV", nums({10, 0.5, 0}), num(0)},
      {"BINOM.INV alpha 1", "BINOM.INV", nums({10, 0.5, 1}), num(10)},
      {"BINOM.INV median", "CRITBINOM", nums({10, 0.5, 0.5}), num(5)},
      {"BINOM.INV alpha above 1", "BINOM.INV", nums({10, 0.5, 1.5}), NUM},
      {"BINOM.INV huge n ends", "BINOM.INV", nums({1e300, 0.5, 0.5}), txt("any number")},
      {"HYPGEOM sample above population", "HYPGEOM.DIST", {val(num(1)), val(num(31)), val(num(10)), val(num(30)), true_arg()},
       NUM},
      {"HYPGEOM x below lower bound", "HYPGEOM.DIST", {val(num(0)), val(num(25)), val(num(10)), val(num(30)), false_arg()},
       NUM},
      {"HYPGEOM too many cumulative terms", "HYPGEOM.DIST",
       {val(num(1500000)), val(num(2000000)), val(num(2000000)), val(num(4000000)), true_arg()}, NUM},
      {"POISSON at mean 0", "POISSON.DIST", {val(num(0)), val(num(0)), false_arg()}, num(1)},
      {"POISSON x 1 at mean 0", "POISSON.DIST", {val(num(1)), val(num(0)), false_arg()}, num(0)},
      {"POISSON negative mean", "POISSON.DIST", {val(num(1)), val(num(-1)), false_arg()}, NUM},
      {"NEGBINOM s below 1", "NEGBINOM.DIST", {val(num(1)), val(num(0)), val(num(0.5)), true_arg()}, NUM},
      {"NEGBINOM p 1, f 0", "NEGBINOMDIST", nums({0, 3, 1}), num(1)},
      {"EXPON lambda 0", "EXPON.DIST", {val(num(1)), val(num(0)), true_arg()}, NUM},
      {"CHISQ.TEST one row of 4 cells", "CHISQ.TEST", {val(row({1, 2, 3, 4})), val(row({1, 2, 3, 4}))}, num(1)},
      {"CHISQ.TEST expected 0 in a numeric pair", "CHISQ.TEST", {val(col({1, 2})), val(col({0, 2}))}, DIV},
      {"CHISQ.TEST size mismatch", "CHISQ.TEST", {val(col({1, 2})), val(row({1, 2}))}, NA},
      {"CHISQ.TEST single cell", "CHITEST", nums({1, 1}), NA},
      {"CHISQ.TEST error in actual", "CHISQ.TEST",
       {val(arr(1, 2, {num(1), err(CellError::Ref)})), val(arr(1, 2, {err(CellError::Name), num(1)}))},
       err(CellError::Name)},
      {"BETA.DIST at x = A", "BETA.DIST", {val(num(2)), val(num(2)), val(num(3)), true_arg(), val(num(2)), val(num(4))},
       num(0)},
      {"BETA.DIST A equal B", "BETA.DIST", {val(num(0.5)), val(num(2)), val(num(3)), true_arg(), val(num(1)), val(num(1))},
       NUM},
      {"BETA.DIST density at 0, alpha 1", "BETA.DIST", {val(num(0)), val(num(1)), val(num(3)), false_arg()}, NUM},
      {"BETA.DIST density at 1, beta 2", "BETA.DIST", {val(num(1)), val(num(2)), val(num(2)), false_arg()}, num(0)},
      {"BETA.DIST empty A place is omitted", "BETA.DIST",
       {val(num(0.3)), val(num(2)), val(num(3)), true_arg(), val(empty()), val(num(1))}, num(0.3483)},
      {"BETA.DIST empty cell A reads 0", "BETADIST", {val(num(0.3)), val(num(2)), val(num(3)), ref(empty())},
       num(0.3483)},
      {"BETA.INV ends", "BETA.INV", nums({1, 2, 3, 1, 3}), num(3)},
      {"BETA.INV p above 1", "BETA.INV", nums({1.5, 2, 3}), NUM},
      {"NORM.DIST sd 0", "NORM.DIST", {val(num(1)), val(num(0)), val(num(0)), true_arg()}, NUM},
      {"NORM.INV p 0", "NORM.INV", nums({0, 0, 1}), NUM},
      {"NORM.S.INV at half", "NORM.S.INV", nums({0.5}), num(0)},
      {"LOGNORM.DIST x 0", "LOGNORM.DIST", {val(num(0)), val(num(0)), val(num(1)), true_arg()}, NUM},
      {"LOGNORM.DIST cum read before checks", "LOGNORM.DIST",
       {val(num(0)), val(num(0)), val(num(1)), val(txt("x"))}, VAL},
      {"CONFIDENCE.T size 1", "CONFIDENCE.T", nums({0.05, 1, 1}), DIV},
      {"CONFIDENCE alpha 1", "CONFIDENCE", nums({1, 1, 10}), NUM},
      {"CONFIDENCE.NORM size 0", "CONFIDENCE.NORM", nums({0.05, 1, 0.5}), NUM},
      {"FISHER at 1", "FISHER", nums({1}), NUM},
      {"Z.TEST no numbers", "Z.TEST", {val(arr(1, 1, {txt("a")})), val(num(1))}, NA},
      {"Z.TEST one number", "Z.TEST", {val(row({1})), val(num(1))}, DIV},
      {"Z.TEST constant", "Z.TEST", {val(row({2, 2, 2})), val(num(1))}, DIV},
      {"Z.TEST sigma 0", "Z.TEST", {val(row({1, 2})), val(num(1)), val(num(0))}, NUM},
      {"Z.TEST error element", "Z.TEST", {val(arr(1, 2, {num(1), err(CellError::Ref)})), val(num(1))},
       err(CellError::Ref)},
      {"T.TEST type 4", "T.TEST", {val(row({1, 2})), val(row({1, 2})), val(num(2)), val(num(4))}, NUM},
      {"T.TEST tails 3", "T.TEST", {val(row({1, 2})), val(row({1, 2})), val(num(3)), val(num(1))}, NUM},
      {"T.TEST paired constant difference", "T.TEST", {val(row({1, 2, 3})), val(row({0, 1, 2})), val(num(2)), val(num(1))},
       DIV},
      {"T.TEST paired different counts", "T.TEST", {val(row({1, 2, 3})), val(row({0, 1})), val(num(2)), val(num(1))}, NA},
      {"T.TEST one number", "T.TEST", {val(row({1})), val(row({0, 1})), val(num(2)), val(num(2))}, DIV},
      {"T.TEST no spread", "T.TEST", {val(row({1, 1})), val(row({2, 2})), val(num(2)), val(num(3))}, DIV},
      {"F.TEST no spread", "F.TEST", {val(row({1, 1})), val(row({1, 2}))}, DIV},
      {"F.TEST too few", "FTEST", {val(row({1})), val(row({1, 2}))}, DIV},
      {"argument error passes first", "NORM.DIST", {val(err(CellError::Ref)), val(txt("x")), val(num(1)), true_arg()},
       err(CellError::Ref)},
      {"text that is no number", "EXPON.DIST", {val(txt("abc")), val(num(1)), true_arg()}, VAL},
      {"number text reads", "EXPON.DIST", {val(txt("0")), val(num(1)), true_arg()}, num(0)},
  };
  for (const auto& c : cases) {
    const Value got = call_fn(c.fn, c.args);
    // This branch has to come before the final comparison, which would otherwise compare the
    // result with the marker text itself and fail.
    if (c.want.is_text()) {  // marker: any number
      EXPECT_TRUE(got.is_number()) << c.label << ": got " << show(got);
      continue;
    }
    if (c.want.is_number()) {
      ASSERT_TRUE(got.is_number()) << c.label << ": got " << show(got);
      // Where want is 0 the tolerance is 0 as well, so the result must be exactly zero and not
      // merely tiny.
      EXPECT_LE(std::fabs(got.as_number() - c.want.as_number()), 1e-14 * std::fabs(c.want.as_number()))
          << c.label << ": got " << show(got);
      // Negative zero equals zero and passes the check above, so the sign bit is tested on its
      // own. Inverses built on symmetry, such as T.INV and NORM.S.INV at 0.5, can easily produce
      // it by negating a zero.
      EXPECT_FALSE(std::signbit(got.as_number())) << c.label;
      continue;
    }
    // Only errors get this far, and whole values are compared, so Num in place of Div0 is a
    // failure.
    EXPECT_TRUE(got == c.want) << c.label << ": got " << show(got) << " want " << show(c.want);
  }
}

// Counts beyond 2^53 no longer step by one in doubles; the sums still end.
TEST(DistFunctions, HugeCountsEnd) {
  // Near 1e17 neighbouring doubles are 16 apart, so adding 1 to a counter leaves it unchanged and
  // a loop up to the limit would never finish. What matters here is that the call returns; a
  // number and a Num error are both accepted.
  const Value h = call_fn("HYPGEOM.DIST", {val(num(1e17)), val(num(1e17)), val(num(1e17)), val(num(1e17)), true_arg()});
  EXPECT_TRUE(h.is_number() || h == err(CellError::Num)) << show(h);
  // At 1e300 a search that steps through the counts could not end even with working increments, so
  // the inverse has to bound its work or refuse.
  const Value b = call_fn("BINOM.INV", nums({1e300, 0.3, 0.7}));
  EXPECT_TRUE(b.is_number() || b == err(CellError::Num)) << show(b);
}

TEST(DistFunctions, ScalarPositionsLiftOverArrays) {
  // The probability is a scalar parameter, so a row of two values must call the function once per
  // element and keep the shape, one row by two columns.
  const Value got = call_fn("NORM.S.INV", {val(row({0.1, 0.5}))});
  ASSERT_TRUE(got.is_array());
  EXPECT_EQ(got.as_array().cols(), 2u);
  // The second element is the one for 0.5, whose inverse is exactly 0, so it can be compared
  // without a tolerance.
  EXPECT_EQ(got.as_array().data()[1], num(0));
}

// Every inverse undoes its distribution across a spread of shapes and
// probabilities, including the tails.
TEST(DistFunctions, InversesRoundTrip) {
  // The values run from deep in the lower tail, through the exact middle at 0.5, to close to 1, so
  // that both sides of any switch between tails are reached.
  const std::vector<double> ps = {1e-10, 1e-4, 0.01, 0.2, 0.5, 0.8, 0.99, 0.9999};
  // The same four values also set the shapes of the other families: gamma gets df / 2, from 0.5 to
  // 50, and beta gets df / 3, from a third to about 33. That covers shapes below 1, where the
  // density has no upper bound at 0, as well as large ones.
  for (double df : {1.0, 3.0, 10.0, 100.0}) {
    for (double p : ps) {
      namespace d = quarn_functions::stat::distributions;
      // Near t = 0 the tail goes through I_z with z = df / (df + t^2) rounded
      // next to 1, which bounds its accuracy to about 1e-11 there.
      EXPECT_NEAR(d::t_upper(d::t_inv_upper(p / 2, df), df), p / 2, std::min(1e-13 * p, 1e-11) + (p > 0.9 ? 1e-11 : 0))
          << df << " " << p;
      const Value x = call_fn("CHISQ.INV", nums({p, df}));
      ASSERT_TRUE(x.is_number());
      // The inverse's Value is passed on as it is, without going through text, so no digits are
      // lost between the two calls.
      const Value back = call_fn("CHISQ.DIST", {val(x), val(num(df)), true_arg()});
      ASSERT_TRUE(back.is_number());
      // The tolerance is relative to p, so at p = 1e-10 the round trip may be off by no more than
      // 1e-23.
      EXPECT_NEAR(back.as_number(), p, 1e-13 * p) << df << " " << p;
      const Value fx = call_fn("F.INV", nums({p, df, 7}));
      ASSERT_TRUE(fx.is_number());
      const Value fb = call_fn("F.DIST", {val(fx), val(num(df)), val(num(7)), true_arg()});
      // The floor of 1e-3 stops the tolerance from shrinking below 1e-15. At p = 1e-10 that allows
      // a relative error of 1e-5, looser than for chi-squared above, while from p = 0.01 upward
      // the check is relative at 1e-12.
      EXPECT_NEAR(fb.as_number(), p, 1e-12 * std::max(p, 1e-3)) << df << " " << p;
      // Chi-squared is the gamma distribution with shape df / 2 and scale 2. Using scale 3 here
      // means the scaling by beta has to cancel between the inverse and the cdf as well.
      const Value gx = call_fn("GAMMA.INV", nums({p, df / 2, 3}));
      const Value gb = call_fn("GAMMA.DIST", {val(gx), val(num(df / 2)), val(num(3)), true_arg()});
      EXPECT_NEAR(gb.as_number(), p, 1e-13 * p) << df << " " << p;
      const Value bx = call_fn("BETA.INV", nums({p, df / 3, 2}));
      const Value bb = call_fn("BETA.DIST", {val(bx), val(num(df / 3)), val(num(2)), true_arg()});
      // Uses the same floor as the F check, so small probabilities are held to an absolute error
      // of 1e-15.
      EXPECT_NEAR(bb.as_number(), p, 1e-12 * std::max(p, 1e-3)) << df << " " << p;
    }
  }
}

}  // namespace
}  // namespace dist_functions_test
