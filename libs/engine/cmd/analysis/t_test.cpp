// The three two-sample t-tests.
#include <cmath>

#include "engine/cmd/analysis/tools.h"

#include "core/try.h"

namespace quarn_engine::cmd::analysis {

Result<Grid> t_test(Session& session, const Json& params, TTest which) {
  auto al = alpha(params);
  QUARN_TRY(al);
  // `hypothesizedDifference` wins over `difference` when both are given, and with neither the
  // means are tested for equality.
  const double d0 = num(params, "hypothesizedDifference").value_or(num(params, "difference").value_or(0));
  auto s = two_samples(session, params, which != TTest::Paired);
  QUARN_TRY(s);
  const std::vector<double>&x = s->x, &y = s->y;
  const double n1 = static_cast<double>(x.size()), n2 = static_cast<double>(y.size());
  const double m1 = mean(x), m2 = mean(y), v1 = var_s(x), v2 = var_s(y);
  double df = 0, t = 0;
  Value line6;
  if (which == TTest::Equal) {
    df = n1 + n2 - 2;
    // Averages the two variances weighted by their degrees of freedom: sizes 5 and 7 with
    // variances 4 and 2 give (16 + 12) / 10 = 2.8.
    const double p = ((n1 - 1) * v1 + (n2 - 1) * v2) / df;
    t = ((m1 - m2) - d0) / std::sqrt((1 / n1 + 1 / n2) * p);
    line6 = finite(p, CellError::Num);
  } else if (which == TTest::Paired) {
    // Must come before the loop below, which indexes y by the length of x.
    if (x.size() != y.size()) return std::unexpected(say("Input ranges must have the same number of values."));
    line6 = correlation(x, y);
    std::vector<double> d(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) d[i] = x[i] - y[i];
    // The paired test is a one-sample test on the differences, so its degrees of freedom come from
    // the number of pairs.
    t = (mean(d) - d0) / (std::sqrt(var_s(d)) / std::sqrt(n1));
    df = n1 - 1;
  } else {
    const double a = v1 / n1, b = v2 / n2;
    // Welch's approximation, rounded to a whole number: sizes 4 and 9 with variances 4 and 9 make
    // a and b both 1, so 4 / (1/3 + 1/8) = 8.73 becomes 9.
    df = std::round((a + b) * (a + b) / (a * a / (n1 - 1) + b * b / (n2 - 1)));
    t = ((m1 - m2) - d0) / std::sqrt(a + b);
  }
  // Indexed by the value of `which`, so the order must match the enumerators of TTest.
  static constexpr const char* kTitles[] = {"t-Test: Paired Two Sample for Means",
                                            "t-Test: Two-Sample Assuming Equal Variances",
                                            "t-Test: Two-Sample Assuming Unequal Variances"};
  Grid g;
  g.txt(0, 0, kTitles[static_cast<int>(which)]);
  g.txt(2, 1, s->a.label);
  g.txt(2, 2, s->b.label);
  pair_row(g, 3, "Mean", finite(m1, CellError::Num), finite(m2, CellError::Num));
  pair_row(g, 4, "Variance", finite(v1, CellError::Num), finite(v2, CellError::Num));
  pair_row(g, 5, "Observations", Value::number(n1), Value::number(n2));
  // The first row after the optional sixth one. The unequal-variance test has no such row, and its
  // later lines move up by one.
  std::uint32_t h = 6;
  if (which != TTest::Unequal) {
    pair_row(g, 6, which == TTest::Equal ? "Pooled Variance" : "Pearson Correlation", line6, Value());
    h = 7;
  }
  pair_row(g, h, "Hypothesized Mean Difference", finite(d0, CellError::Num), Value());
  pair_row(g, h + 1, "df", finite(df, CellError::Div0), Value());
  pair_row(g, h + 2, "t Stat", finite(t, CellError::Div0), Value());
  // Samples without any spread give an infinite or NaN t; the two P rows then show Div0 rather
  // than pass it on.
  const bool t_finite = std::isfinite(t);
  // The absolute value makes this the tail beyond t on whichever side it falls, so swapping the
  // samples with a zero difference leaves it unchanged.
  pair_row(g, h + 3, "P(T<=t) one-tail",
           t_finite ? callf("T.DIST.RT", {std::fabs(t), df}) : Value::error(CellError::Div0), Value());
  pair_row(g, h + 4, "t Critical one-tail", callf("T.INV", {1 - *al, df}), Value());
  pair_row(g, h + 5, "P(T<=t) two-tail",
           t_finite ? callf("T.DIST.2T", {std::fabs(t), df}) : Value::error(CellError::Div0), Value());
  pair_row(g, h + 6, "t Critical two-tail", callf("T.INV.2T", {*al, df}), Value());
  return g;
}

}  // namespace quarn_engine::cmd::analysis
