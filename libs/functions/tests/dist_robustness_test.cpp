// Distribution, regression and forecast rows fed awkward arguments from a
// fixed-seed generator: every call must end with a number or an error value
// (the sanitizers catch undefined behaviour on the way).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "fn_test_support.h"
#include "functions/registry.h"

namespace dist_robustness_test {
namespace {

using namespace fn_test;
using quarn_core::CellError;

// The pool mixes plain numbers, near-zero and huge magnitudes, text, a boolean, an empty value, an
// error and small arrays. It is built once, on the first call, and must stay non-empty because the
// upper bound is size() - 1.
Value pick(std::mt19937_64& rng) {
  static const std::vector<Value> pool = {
      num(0),       num(-1),     num(1),           num(0.5),    num(2),     num(3.7),  num(1e-300),
      num(-1e-300), num(1e300),  num(-1e300),      num(1e10),   num(9.1e15), num(1e17), num(0.999999999),
      num(45292),   num(2147483647), txt("abc"),   txt("2"),    boolean(true), empty(), err(CellError::Ref),
      row({1, 2, 3}), col({0.1, 0.9}), arr(2, 2, {num(1), num(2), num(3), txt("x")})};
  std::uniform_int_distribution<std::size_t> d(0, pool.size() - 1);
  return pool[d(rng)];
}

TEST(DistRobustness, AwkwardArgumentsEndInValues) {
  const std::vector<std::string_view> names = {
      "NORM.DIST", "NORM.INV", "NORM.S.DIST", "NORM.S.INV", "LOGNORM.DIST", "LOGNORM.INV", "GAUSS", "PHI",
      "CONFIDENCE.NORM", "CONFIDENCE.T", "Z.TEST", "T.DIST", "T.DIST.2T", "T.DIST.RT", "TDIST", "T.INV",
      "T.INV.2T", "T.TEST", "CHISQ.DIST", "CHISQ.DIST.RT", "CHISQ.INV", "CHISQ.INV.RT", "CHISQ.TEST", "F.DIST",
      "F.DIST.RT", "F.INV", "F.INV.RT", "F.TEST", "BINOM.DIST", "BINOM.DIST.RANGE", "BINOM.INV", "NEGBINOM.DIST",
      "HYPGEOM.DIST", "POISSON.DIST", "EXPON.DIST", "GAMMA.DIST", "GAMMA.INV", "GAMMA", "GAMMALN", "BETA.DIST",
      "BETADIST", "BETA.INV", "WEIBULL.DIST", "FISHER", "FISHERINV", "LINEST", "LOGEST", "TREND", "GROWTH",
      "FORECAST", "STEYX", "COVARIANCE.S", "FORECAST.ETS", "FORECAST.ETS.CONFINT", "FORECAST.ETS.SEASONALITY",
      "FORECAST.ETS.STAT"};
  // One generator serves all the names in turn, so adding or reordering a name or a pool entry
  // changes the arguments that later functions receive.
  std::mt19937_64 rng(20261215);
  FixedCtx ctx;
  for (std::string_view name : names) {
    const quarn_functions::FnSpec* spec = quarn_functions::lookup(name);
    // The fatal form is needed because spec is dereferenced just below.
    ASSERT_NE(spec, nullptr) << name;
    // Argument counts are capped at 7. A function's min_args must not exceed hi, since the
    // distribution requires its lower bound to be no greater than its upper.
    const std::size_t hi = std::min<std::size_t>(spec->max_args, 7);
    std::uniform_int_distribution<std::size_t> count(spec->min_args, hi);
    for (int i = 0; i < 150; ++i) {
      std::vector<Arg> args;
      const std::size_t n = count(rng);
      // About one argument in four is passed through ref and the rest through val, so both forms
      // reach each function.
      for (std::size_t k = 0; k < n; ++k) args.push_back(rng() % 4 == 0 ? ref(pick(rng)) : val(pick(rng)));
      const Value got = quarn_functions::call(*spec, args, ctx);
      // A numeric result must also be finite, so overflow has to surface as something other than
      // an infinity or NaN.
      if (got.is_number()) {
        EXPECT_TRUE(std::isfinite(got.as_number())) << name;
      }
    }
  }
}

}  // namespace
}  // namespace dist_robustness_test
