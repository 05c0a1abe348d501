// The two-sample F-test for variances.
#include <cmath>

#include "engine/cmd/analysis/tools.h"

#include "core/try.h"

namespace quarn_engine::cmd::analysis {

// Compares two variances by their ratio, first sample over second, in the order given; the larger
// is not moved to the top. The reported tail therefore depends on which side of 1 the ratio falls.
Result<Grid> f_test(Session& session, const Json& params) {
  auto al = alpha(params);
  QUARN_TRY(al);
  auto s = two_samples(session, params, true);
  QUARN_TRY(s);
  const double n1 = static_cast<double>(s->x.size()), n2 = static_cast<double>(s->y.size());
  const double v1 = var_s(s->x), v2 = var_s(s->y);
  const double F = v1 / v2;
  Grid g;
  g.txt(0, 0, "F-Test Two-Sample for Variances");
  g.txt(2, 1, s->a.label);
  g.txt(2, 2, s->b.label);
  pair_row(g, 3, "Mean", finite(mean(s->x), CellError::Num), finite(mean(s->y), CellError::Num));
  pair_row(g, 4, "Variance", finite(v1, CellError::Num), finite(v2, CellError::Num));
  pair_row(g, 5, "Observations", finite(n1, CellError::Num), finite(n2, CellError::Num));
  pair_row(g, 6, "df", finite(n1 - 1, CellError::Num), finite(n2 - 1, CellError::Num));
  g.txt(7, 0, "F");
  g.num_or(7, 1, F, CellError::Div0);
  g.txt(8, 0, "P(F<=f) one-tail");
  g.txt(9, 0, "F Critical one-tail");
  // A zero second variance makes F infinite or NaN, so there is no tail to look up.
  if (!std::isfinite(F)) {
    g.err(8, 1, CellError::Div0);
    g.err(9, 1, CellError::Div0);
  } else if (F >= 1) {
    g.put(8, 1, callf("F.DIST.RT", {F, n1 - 1, n2 - 1}));
    g.put(9, 1, callf("F.INV.RT", {*al, n1 - 1, n2 - 1}));
  } else {
    // Below 1 the left tail is used: variances 4 and 8 give F = 0.5, with probability and critical
    // value taken from the lower end.
    g.put(8, 1, call("F.DIST", {Value::number(F), Value::number(n1 - 1), Value::number(n2 - 1), Value::boolean(true)}));
    g.put(9, 1, callf("F.INV", {*al, n1 - 1, n2 - 1}));
  }
  return g;
}

}  // namespace quarn_engine::cmd::analysis
