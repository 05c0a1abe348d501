// Ordinary least squares through the normal equations of the centred data.
#include <cmath>
#include <limits>
#include <utility>

#include "engine/cmd/analysis/tools.h"

namespace quarn_engine::cmd::analysis {

std::optional<Matrix> invert(Matrix a, double tolerance) {
  const std::size_t m = a.size();
  Matrix inv(m, std::vector<double>(m, 0.0));
  for (std::size_t i = 0; i < m; ++i) inv[i][i] = 1;
  for (std::size_t c = 0; c < m; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < m; ++r)
      if (std::fabs(a[r][c]) >= std::fabs(a[p][c])) p = r;
    const double pivot = a[p][c];
    if (std::isnan(pivot) || !(std::fabs(pivot) > tolerance)) return std::nullopt;
    std::swap(a[c], a[p]);
    std::swap(inv[c], inv[p]);
    for (std::size_t j = 0; j < m; ++j) {
      a[c][j] /= pivot;
      inv[c][j] /= pivot;
    }
    for (std::size_t r = 0; r < m; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      if (f == 0) continue;
      for (std::size_t j = 0; j < m; ++j) {
        a[r][j] -= a[c][j] * f;
        inv[r][j] -= inv[c][j] * f;
      }
    }
  }
  return inv;
}

std::optional<Fit> ols(std::span<const double> y, const std::vector<std::vector<double>>& xs, bool constant_zero) {
  const std::size_t n = y.size(), k = xs.size();
  const double dn = static_cast<double>(n);
  double ybar = 0;
  std::vector<double> xbar(k, 0.0);
  if (!constant_zero) {
    ybar = mean(y);
    for (std::size_t j = 0; j < k; ++j) xbar[j] = mean(xs[j]);
  }
  Matrix xtx(k, std::vector<double>(k, 0.0));
  std::vector<double> xty(k, 0.0), d(k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) d[j] = xs[j][i] - xbar[j];
    const double dy = y[i] - ybar;
    for (std::size_t j = 0; j < k; ++j) {
      xty[j] += dy * d[j];
      for (std::size_t l = 0; l < k; ++l) xtx[j][l] += d[l] * d[j];
    }
  }
  double largest = 0;
  for (std::size_t j = 0; j < k; ++j)
    if (!std::isnan(xtx[j][j])) largest = std::max(largest, std::fabs(xtx[j][j]));
  const double tolerance = std::max(largest, std::numeric_limits<double>::min()) * 1e-12;
  const auto inv = invert(xtx, tolerance);
  if (!inv) return std::nullopt;

  Fit f;
  std::vector<double> b(k, 0.0);
  for (std::size_t j = 0; j < k; ++j)
    for (std::size_t l = 0; l < k; ++l) b[j] += (*inv)[j][l] * xty[l];
  double b0 = 0;
  if (!constant_zero) {
    b0 = ybar;
    for (std::size_t j = 0; j < k; ++j) b0 -= b[j] * xbar[j];
  }
  f.fitted.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = b0;
    for (std::size_t j = 0; j < k; ++j) v += b[j] * xs[j][i];
    f.fitted[i] = v;
    f.sse += (y[i] - v) * (y[i] - v);
    f.ssr += (v - ybar) * (v - ybar);
  }
  const double dk = static_cast<double>(k);
  f.df_regression = dk;
  f.df_residual = constant_zero ? dn - dk : dn - dk - 1;
  f.df_total = constant_zero ? dn : dn - 1;
  const double mse = f.sse / f.df_residual;
  f.coefficients.push_back(b0);
  f.coefficients.insert(f.coefficients.end(), b.begin(), b.end());
  if (constant_zero) {
    f.std_errors.push_back(std::numeric_limits<double>::quiet_NaN());
  } else {
    double q = 0;
    for (std::size_t j = 0; j < k; ++j)
      for (std::size_t l = 0; l < k; ++l) q += xbar[j] * (*inv)[j][l] * xbar[l];
    f.std_errors.push_back(std::sqrt((1 / dn + q) * mse));
  }
  for (std::size_t j = 0; j < k; ++j) f.std_errors.push_back(std::sqrt((*inv)[j][j] * mse));
  return f;
}

}  // namespace quarn_engine::cmd::analysis
