#include "functions/stat/lsq.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/sums.h"

namespace quarn_functions::stat::lsq {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Applies the reflector I - tau·v·v', v = (1, u[p+1..]), to c from row p on.
void reflect(const std::vector<double>& u, double tau, std::size_t p, std::vector<double>& c) {
  const std::size_t n = c.size();
  double w = c[p];
  for (std::size_t i = p + 1; i < n; ++i) w += u[i] * c[i];
  w *= tau;
  c[p] -= w;
  for (std::size_t i = p + 1; i < n; ++i) c[i] -= w * u[i];
}

// The Euclidean norm of xs, scaled so that squares neither overflow nor
// underflow.
double norm(std::span<const double> xs) {
  double scale = 0;
  for (const double x : xs) scale = std::max(scale, std::fabs(x));
  if (scale == 0 || !std::isfinite(scale)) return scale;
  quarn_core::sums::Sum s;
  for (const double x : xs) {
    const double u = x / scale;
    s.add(u * u);
  }
  return scale * std::sqrt(s.value());
}

double sum_of_squares(std::span<const double> xs) {
  quarn_core::sums::Sum s(0.0);
  for (const double x : xs) s.add(x * x);
  return s.value();
}

}  // namespace

Solution fit(std::span<const double> y, const std::vector<std::vector<double>>& columns, bool constant) {
  const std::size_t n = y.size(), k = columns.size();
  Solution out;
  out.b.assign(k, 0.0);
  out.se.assign(k, 0.0);
  out.dropped.assign(k, false);
  if (n == 0) return out;

  // The design: a column of ones for the constant, then the variables.
  std::vector<std::vector<double>> a;
  a.reserve(k + 1);
  if (constant) a.emplace_back(n, 1.0);
  a.insert(a.end(), columns.begin(), columns.end());
  const std::size_t m = a.size(), first = constant ? 1 : 0;
  // Entry i of design column j, read from the data (a is overwritten).
  auto design = [&](std::size_t j, std::size_t i) { return j < first ? 1.0 : columns[j - first][i]; };
  std::vector<double> z(y.begin(), y.end());

  // Householder QR in the columns' order: column j is reflected onto row p
  // (the rank so far) and the reflection applied to the later columns and
  // to z; R's column for the c-th kept column is a[kept[c]][0..c]. A
  // variable's size is its norm about the mean with a constant (what is
  // left once the ones are reflected out), else its norm.
  std::vector<std::size_t> kept;
  std::vector<double> size(m, 0.0);
  std::size_t p = 0;
  for (std::size_t j = 0; j < m; ++j) {
    std::vector<double>& col = a[j];
    if (j == first)
      for (std::size_t l = j; l < m; ++l) size[l] = norm(std::span<const double>(a[l]).subspan(std::min(p, n)));
    const double s = p < n ? norm(std::span<const double>(col).subspan(p)) : 0;
    // With a constant, a variable of one value throughout is the constant
    // again: what the reflection leaves of it is rounding, and so is its
    // size about the mean.
    const bool flat = j >= first && constant && std::ranges::adjacent_find(columns[j - first], std::not_equal_to<>()) ==
                                                    columns[j - first].end();
    if (j >= first && (flat || !(s > 1e-6 * size[j]) || s < 1e-150)) {
      out.dropped[j - first] = true;
      continue;
    }
    // The reflector that takes col[p..] to (beta, 0, ...): v = (1, col[p+1..] / (x0 - beta)).
    const double x0 = col[p];
    const double beta = x0 >= 0 ? -s : s;
    const double tau = (beta - x0) / beta;
    const double scale = 1 / (x0 - beta);
    for (std::size_t i = p + 1; i < n; ++i) col[i] *= scale;
    col[p] = beta;
    for (std::size_t l = j + 1; l < m; ++l) reflect(col, tau, p, a[l]);
    reflect(col, tau, p, z);
    kept.push_back(j);
    ++p;
  }
  const std::size_t r = p;
  out.rank = r - first;
  auto R = [&](std::size_t i, std::size_t c) { return a[kept[c]][i]; };

  // The coefficients by back substitution, then refined twice by the
  // corrected semi-normal equations R'R db = A'e: the residuals e of the
  // solution so far and A'e formed from the data with exact products and
  // compensated sums, R^-T by forward substitution.
  auto solve = [&](const std::vector<double>& rhs) {
    std::vector<double> x(r, 0.0);
    for (std::size_t c = r; c-- > 0;) {
      double v = rhs[c];
      for (std::size_t l = c + 1; l < r; ++l) v -= R(c, l) * x[l];
      x[c] = v / R(c, c);
    }
    return x;
  };
  auto add_product = [](quarn_core::sums::Sum& s, double u, double v) {
    const double pr = u * v;
    s.add(pr);
    s.add(std::fma(u, v, -pr));
  };
  std::vector<double> b = solve(z);
  std::vector<double> e(n), g(r);
  auto residuals = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      quarn_core::sums::Sum v(y[i]);
      for (std::size_t c = 0; c < r; ++c) add_product(v, -b[c], design(kept[c], i));
      e[i] = v.value();
    }
  };
  for (int step = 0; step < 2; ++step) {
    residuals();
    for (std::size_t c = 0; c < r; ++c) {
      quarn_core::sums::Sum v(0.0);
      for (std::size_t i = 0; i < n; ++i) add_product(v, design(kept[c], i), e[i]);
      double w = v.value();
      for (std::size_t i = 0; i < c; ++i) w -= R(i, c) * g[i];
      g[c] = w / R(c, c);
    }
    const std::vector<double> db = solve(g);
    for (std::size_t c = 0; c < r; ++c) b[c] += db[c];
  }
  for (std::size_t c = 0; c < r; ++c) (kept[c] < first ? out.b0 : out.b[kept[c] - first]) = b[c];

  // The sums of squares: z's entries past the constant's and up to the
  // rank are the fit; the residuals are those of the refined coefficients.
  residuals();
  out.ss_reg = sum_of_squares(std::span<const double>(z).subspan(first, r - first));
  out.ss_resid = sum_of_squares(e);
  out.df = static_cast<long long>(n) - static_cast<long long>(r);
  const double mse = out.df > 0 ? out.ss_resid / static_cast<double>(out.df) : kNaN;

  // (A'A)^-1 = R^-1 R^-T: a coefficient's variance is mse times the squared
  // norm of its row of R^-1, found here column by column.
  std::vector<std::vector<double>> inv(r, std::vector<double>(r, 0.0));  // inv[c]: column c of R^-1
  for (std::size_t c = 0; c < r; ++c) {
    std::vector<double>& u = inv[c];
    for (std::size_t i = c + 1; i-- > 0;) {
      double v = i == c ? 1.0 : 0.0;
      for (std::size_t l = i + 1; l <= c; ++l) v -= R(i, l) * u[l];
      u[i] = v / R(i, i);
    }
  }
  for (std::size_t i = 0; i < r; ++i) {
    quarn_core::sums::Sum s(0.0);
    for (std::size_t c = i; c < r; ++c) s.add(inv[c][i] * inv[c][i]);
    const double se = std::sqrt(mse * s.value());
    if (kept[i] < first) out.se0 = se;
    else out.se[kept[i] - first] = se;
  }
  return out;
}

}  // namespace quarn_functions::stat::lsq
