// The two-sample z-test for means with known variances.
#include <cmath>

#include <fmt/format.h>

#include "engine/cmd/analysis/tools.h"

#include "core/try.h"

namespace quarn_engine::cmd::analysis {

Result<Grid> z_test(Session& session, const Json& params) {
  auto al = alpha(params);
  QUARN_TRY(al);
  auto d = num_given(params, "hypothesizedDifference");
  QUARN_TRY(d);
  // A given 0 counts as present, so `difference` is read only when `hypothesizedDifference` is
  // absent; with neither, the test is for equal means.
  if (!*d) {
    d = num_given(params, "difference");
    QUARN_TRY(d);
  }
  const double diff = d->value_or(0);
  double known[2];
  for (int i = 0; i < 2; ++i) {
    const char* key = i == 0 ? "variance1" : "variance2";
    const auto v = num(params, key);
    // Written as !(v > 0) so that NaN is refused along with zero and negatives.
    if (!v || !(*v > 0)) return std::unexpected(say(fmt::format("Enter the known variance `{}` (a positive number).", key)));
    known[i] = *v;
  }
  auto s = two_samples(session, params, true, 1);
  QUARN_TRY(s);
  const std::vector<double>&x = s->x, &y = s->y;
  const double n1 = static_cast<double>(x.size()), n2 = static_cast<double>(y.size());
  const double m1 = mean(x), m2 = mean(y);
  // Each variance is divided by its own sample size: means 12 and 10, variances 8 and 18, sizes 16
  // and 36 and no hypothesized difference give 2 / sqrt(0.5 + 0.5) = 2.
  const double z = ((m1 - m2) - diff) / std::sqrt(known[0] / n1 + known[1] / n2);
  // The tail beyond |z| taken from the left, where it keeps its digits.
  const Value r = call("NORM.S.DIST", {Value::number(-std::fabs(z)), Value::boolean(true)});

  Grid g;
  test_head(g, s->a.label, s->b.label);
  pair_row(g, 3, "Mean", finite(m1, CellError::Num), finite(m2, CellError::Num));
  pair_row(g, 4, "Known Variance", Value::number(known[0]), Value::number(known[1]));
  pair_row(g, 5, "Observations", Value::number(n1), Value::number(n2));
  pair_row(g, 6, "Hypothesized Mean Difference", finite(diff, CellError::Num), Value());
  pair_row(g, 7, "z", finite(z, CellError::Div0), Value());
  // The curve is symmetric, so the two-tail value is double the one-tail value: z of 2 or -2 gives
  // about 0.0228 and 0.0455.
  const Value one = r.is_number() ? finite(r.as_number(), CellError::Num) : Value::error(CellError::Div0);
  const Value two = r.is_number() ? finite(2 * r.as_number(), CellError::Num) : Value::error(CellError::Div0);
  pair_row(g, 8, "P(Z<=z) one-tail", one, Value());
  pair_row(g, 9, "z Critical one-tail", callf("NORM.S.INV", {1 - *al}), Value());
  pair_row(g, 10, "P(Z<=z) two-tail", two, Value());
  // Alpha is split over both tails: 0.05 looks up 0.975 here (about 1.96), but 0.95 in the
  // one-tail row (about 1.645).
  pair_row(g, 11, "z Critical two-tail", callf("NORM.S.INV", {1 - *al / 2}), Value());
  return g;
}

}  // namespace quarn_engine::cmd::analysis
