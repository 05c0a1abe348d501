// Sums of many values keep their digits: SUM, AVERAGE, the variance family
// and DEVSQ over NIST's analysis-of-variance groups (2,001 values that share
// up to 13 leading digits) give what exact arithmetic on the same doubles
// gives, and a handful of values that a plain running total rounds away are
// kept.

#include <cmath>
#include <string>
#include <vector>

#include "fn_test_support.h"
#include "functions/stat/descriptive.h"
#include "nist_data.h"

namespace {

using namespace fn_test;
namespace descriptive = quarn_functions::stat::descriptive;

Arg column(const std::vector<double>& xs) { return ref(col(xs)); }

double rel(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

// Figures of the first group of each set, from exact rational arithmetic on
// its doubles (each rounded once to the nearest double at the end).
struct Exact {
  const char* set;
  std::size_t n;
  double sum, mean, var_s, devsq;
};
constexpr Exact kExact[] = {
    {"SmLs03", 2001, 2801.4, 1.4, 0.009999999999999995, 19.999999999999993},
    {"SmLs06", 2001, 2001000800.4, 1000000.4, 0.009999999995343387, 19.999999990686774},
    {"SmLs09", 2001, 2001000000000800.5, 1000000000000.4, 0.009995117783546448, 19.990235567092896},
    {"AtmWtAg", 24, 2588.8356903999997, 107.86815376666667, 1.7064492753297584e-10, 3.9248333332584445e-09},
};

TEST(StatSums, NistGroupsAgreeWithExactArithmetic) {
  for (const Exact& e : kExact) {
    const auto set = nist_data::anova(e.set);
    NIST_REQUIRE(set, e.set);
    const std::vector<double>& g = set->groups.at(0);
    ASSERT_EQ(g.size(), e.n) << e.set;
    const Arg xs = column(g);
    // A plain running total of SmLs09's group is off by 33.5 (767 past
    // 2.001e15 for 800.5); the sum and the mean are within a unit in the
    // last place.
    const double sum = call_fn("SUM", {xs}).as_number();
    EXPECT_LE(std::fabs(sum - e.sum), std::fabs(std::nextafter(e.sum, 0.0) - e.sum)) << e.set << " SUM " << show(num(sum));
    const double mean = call_fn("AVERAGE", {xs}).as_number();
    EXPECT_LE(std::fabs(mean - e.mean), std::fabs(std::nextafter(e.mean, 0.0) - e.mean)) << e.set << " AVERAGE";
    const double n = static_cast<double>(e.n);
    const struct {
      const char* name;
      double want;
    } spread[] = {{"VAR.S", e.var_s},   {"VAR", e.var_s},           {"VAR.P", e.devsq / n},
                  {"DEVSQ", e.devsq},   {"STDEV.S", std::sqrt(e.var_s)}, {"STDEV.P", std::sqrt(e.devsq / n)}};
    for (const auto& s : spread) {
      const Value got = call_fn(s.name, {xs});
      ASSERT_TRUE(got.is_number()) << e.set << " " << s.name;
      EXPECT_LE(rel(got.as_number(), s.want), 1e-12) << e.set << " " << s.name << " " << show(got);
    }
    // SUBTOTAL's and AGGREGATE's sum and variance are the same figures.
    const std::vector<Value> cells = {xs.value};
    EXPECT_EQ(descriptive::aggregate_values(9, cells).as_number(), sum) << e.set;
    EXPECT_LE(rel(descriptive::aggregate_values(10, cells).as_number(), e.var_s), 1e-12) << e.set;
  }
}

TEST(StatSums, FewValuesThatAPlainTotalRoundsAway) {
  // 0.1 survives the large pair; values that add without rounding give the
  // plain sum's bits.
  EXPECT_EQ(call_fn("SUM", {val(num(0.1)), val(num(1e16)), val(num(-1e16))}).as_number(), 0.1);
  EXPECT_EQ(call_fn("SUM", {column({1e100, 1, -1e100})}).as_number(), 1.0);
  EXPECT_EQ(call_fn("SUM", {val(num(0.1)), val(num(0.2))}).as_number(), 0.1 + 0.2);
  EXPECT_EQ(call_fn("SUM", {column({1.5, 2.25, -3, 8})}).as_number(), 8.75);
  EXPECT_EQ(call_fn("AVERAGE", {column({1e16, 1, -1e16, 3})}).as_number(), 1.0);
  EXPECT_EQ(call_fn("SUMSQ", {column({1e8, 1, -1e8})}).as_number(), 2e16 + 1);
  EXPECT_EQ(call_fn("SUMPRODUCT", {column({1e16, 1, -1e16}), column({1, 0.5, 1})}).as_number(), 0.5);
  EXPECT_EQ(call_fn("SUMIF", {column({1e16, 0.25, -1e16}), val(txt("<>0"))}).as_number(), 0.25);
  // A variance of values with 15 equal leading digits.
  const Value v = call_fn("VAR.S", {column({1e15 + 1, 1e15 + 2, 1e15 + 3, 1e15 + 4})});
  EXPECT_EQ(v.as_number(), 5.0 / 3.0);
  EXPECT_EQ(call_fn("DEVSQ", {column({1e15 + 1, 1e15 + 2, 1e15 + 3, 1e15 + 4})}).as_number(), 5.0);
}

// Five values 1.7e15 apart from {0, 1, 2, 3, 10}, paired with 2.5e14 +
// {3, 1, 4, 1, 5}: the moments, the products and the fitted line come from
// deviations centred on the true mean, not on its rounding (a quarter at
// this size). The figures are exact rational arithmetic on the same doubles
// (Python's fractions, square roots by mpmath at 60 digits).
TEST(StatSums, MomentsAndLinesOfValuesWithALargeOffset) {
  const Arg xs = column({1.7e15, 1.7e15 + 1, 1.7e15 + 2, 1.7e15 + 3, 1.7e15 + 10});
  const Arg ys = column({2.5e14 + 3, 2.5e14 + 1, 2.5e14 + 4, 2.5e14 + 1, 2.5e14 + 5});
  const struct {
    const char* name;
    std::vector<Arg> args;
    double want;
  } cases[] = {
      {"VAR.S", {xs}, 15.7},
      {"SKEW", {xs}, 1.8036130887590037},
      {"SKEW.P", {xs}, 1.2099004414720482},
      {"KURT", {xs}, 3.5039961053186742},
      {"AVEDEV", {xs}, 2.72},
      {"CORREL", {xs, xs}, 1},
      {"CORREL", {ys, xs}, 0.60665759658183286},
      {"PEARSON", {xs, ys}, 0.60665759658183286},
      {"RSQ", {ys, xs}, 0.36803343949044586},
      {"SLOPE", {ys, xs}, 0.27388535031847134},
      {"INTERCEPT", {ys, xs}, -215605095541399.35},
      {"STEYX", {ys, xs}, 1.6420690174819381},
      {"COVARIANCE.S", {xs, ys}, 4.3},
      {"COVARIANCE.P", {ys, xs}, 3.44},
      {"FORECAST", {val(num(1.7e15 + 7)), ys, xs}, 250000000000003.84},
      {"FORECAST.LINEAR", {val(num(1.7e15 + 7)), ys, xs}, 250000000000003.84},
      {"TREND", {ys, xs, val(num(1.7e15))}, 250000000000001.92},
      {"TREND", {ys, xs, val(num(1.7e15 + 10))}, 250000000000004.66},
  };
  for (const auto& c : cases) {
    Value got = call_fn(c.name, c.args);
    if (got.is_array()) got = got.as_array().data()[0];  // TREND's one new x
    ASSERT_TRUE(got.is_number()) << c.name << " " << show(got);
    EXPECT_LE(rel(got.as_number(), c.want), 1e-12) << c.name << " " << show(got);
  }
}

}  // namespace
