// Ordinary least squares for the Regression tool: the worksheet functions'
// solver (Householder QR), refusing collinear variables.
#include <cmath>
#include <limits>

#include "engine/cmd/analysis/tools.h"
#include "functions/stat/lsq.h"

namespace quarn_engine::cmd::analysis {

std::optional<Fit> ols(std::span<const double> y, const std::vector<std::vector<double>>& xs, bool constant_zero) {
  const std::size_t n = y.size(), k = xs.size();
  const double dn = static_cast<double>(n);
  const auto s = quarn_functions::stat::lsq::fit(y, xs, !constant_zero);
  // A rank below the number of X variables means some column is a combination of others, so the
  // coefficients aren't unique; regression() turns the empty result into its collinearity message.
  if (s.rank < k) return std::nullopt;

  Fit f;
  f.fitted.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = s.b0;
    for (std::size_t j = 0; j < k; ++j) v += s.b[j] * xs[j][i];
    f.fitted[i] = v;
  }
  f.sse = s.ss_resid;
  f.ssr = s.ss_reg;
  const double dk = static_cast<double>(k);
  f.df_regression = dk;
  // The intercept costs one degree of freedom: 10 observations with 2 variables leave 7, or 8 when
  // the constant is held at zero.
  f.df_residual = constant_zero ? dn - dk : dn - dk - 1;
  f.df_total = constant_zero ? dn : dn - 1;
  // The intercept goes first, so entry i + 1 belongs to xs[i]; regression() relies on this order.
  f.coefficients.push_back(s.b0);
  f.coefficients.insert(f.coefficients.end(), s.b.begin(), s.b.end());
  // NaN holds the place of a missing intercept error, keeping both lists aligned.
  f.std_errors.push_back(s.se0 ? *s.se0 : std::numeric_limits<double>::quiet_NaN());
  f.std_errors.insert(f.std_errors.end(), s.se.begin(), s.se.end());
  return f;
}

}  // namespace quarn_engine::cmd::analysis
