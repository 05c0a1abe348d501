/*
 * Works out how far a solution found elsewhere can bend: shadow prices, reduced gradients and the
 * changes of cost or right-hand side it tolerates. For a linear model `linear_ranges` reads these
 * off the simplex method's final tableau without solving again. For a smooth model `multipliers`
 * fits them from the derivatives at the point by least squares, calling `solve_dense` once per
 * round as it drops inequality rows with the wrong sign. Values come with a noise level or scale,
 * so a caller can tell a real nonzero from rounding. The functions share no state.
 */
#include "optim/sensitivity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace quarn_optim::sensitivity {

namespace {

// A floor for scales: an all-zero row then divides to 0 instead of giving 0/0, and tolerances stay
// above zero.
constexpr double kTiny = std::numeric_limits<double>::min();

}  // namespace

LinearRanges linear_ranges(const lp::FinalTableau& tableau, const lp::SimplexProgram& program, std::size_t variables,
                           std::size_t constraints, bool maximise) {
  const lp::FinalTableau& ft = tableau;
  const lp::SimplexProgram& p = program;
  const std::size_t nrows = constraints;
  const std::size_t n = variables;
  const double sigma = maximise ? -1 : 1;
  const auto& t = ft.rows;
  // Reads outside the tableau count as 0, so rows of uneven length are harmless here.
  const auto entry = [&](std::size_t k, std::size_t j) { return k < t.size() && j < t[k].size() ? t[k][j] : 0.0; };
  const auto grad = [&](std::size_t i) { return i < p.gradient.size() ? p.gradient[i] : 0.0; };
  const auto structural = [&](std::size_t col) { return col < ft.columns.size(); };
  const auto start_col = [&](std::size_t r) -> std::optional<std::size_t> {
    return r < ft.start_basis.size() ? std::optional<std::size_t>(ft.start_basis[r]) : std::nullopt;
  };
  const auto rho = [&](std::size_t r) { return r < ft.negated.size() && ft.negated[r] ? -1.0 : 1.0; };

  // The final reduced cost of the column that started as row r's basis holds its shadow price, up
  // to sign. Minimising, with a cost of 3 on a row not negated, y is -3: one more unit of
  // right-hand side lowers the objective by 3. A row without a start column keeps price 0 and
  // unlimited ranges.
  std::vector<double> y(nrows, 0.0);
  std::vector<double> yscale(nrows, 0.0);
  for (std::size_t r = 0; r < nrows; ++r) {
    const auto s = start_col(r);
    if (!s) continue;
    y[r] = -sigma * rho(r) * (*s < ft.cost.size() ? ft.cost[*s] : 0.0);
    for (std::size_t k = 0; k < ft.basis.size(); ++k) {
      const std::size_t b = ft.basis[k];
      if (structural(b)) yscale[r] += std::abs(grad(ft.columns[b].var)) * std::abs(entry(k, *s));
    }
  }

  LinearRanges out;
  for (std::size_t i = 0; i < n; ++i) {
    // The reduced gradient is the objective's slope less what the rows' prices explain; tol sums
    // the magnitudes that went in, since cancellation error grows with them and not with d.
    double d = grad(i);
    double tol = std::abs(grad(i));
    for (std::size_t r = 0; r < nrows; ++r) {
      const double a = r < p.rows.size() && i < p.rows[r].coefficients.size() ? p.rows[r].coefficients[i] : 0.0;
      d -= y[r] * a;
      tol += std::abs(a) * yscale[r];
    }
    tol = std::max(tol, kTiny) * 1e-9;
    double increase = INFINITY;
    double decrease = INFINITY;
    // The basis stays optimal while no nonbasic reduced cost turns negative. Basic columns stay at
    // 0 whatever the costs, and artificial ones are left out as they may not enter.
    for (std::size_t j = 0; j < ft.first_artificial; ++j) {
      if (std::find(ft.basis.begin(), ft.basis.end(), j) != ft.basis.end()) continue;
      const double pj = j < ft.cost.size() ? ft.cost[j] : 0.0;
      const double e = structural(j) && ft.columns[j].var == i ? ft.columns[j].sign : 0.0;
      double alpha = 0;
      for (std::size_t k = 0; k < ft.basis.size(); ++k) {
        const std::size_t b = ft.basis[k];
        if (structural(b) && ft.columns[b].var == i) alpha += ft.columns[b].sign * entry(k, j);
      }
      // q is the change of column j's reduced cost per unit added to variable i's cost. For a
      // nonbasic i with one column of sign 1, alpha is 0, so when minimising with a reduced cost
      // of 4, q is 1: the cost may fall by 4 and rise without limit.
      const double q = sigma * (e - alpha);
      if (q < -1e-9) {
        const double ratio = std::max(pj, 0.0) / -q;
        if (!std::isnan(ratio)) increase = std::min(increase, ratio);
      } else if (q > 1e-9) {
        const double ratio = std::max(pj, 0.0) / q;
        if (!std::isnan(ratio)) decrease = std::min(decrease, ratio);
      }
    }
    out.variables.push_back({d, tol, increase, decrease});
  }
  for (std::size_t r = 0; r < nrows; ++r) {
    double increase = INFINITY;
    double decrease = INFINITY;
    if (const auto s = start_col(r)) {
      bool stuck = false;
      // Moving the right-hand side by one shifts basic value k by q, and the prices hold until one
      // reaches zero: a value of 6 with q = -2 allows an increase of 3. Slightly negative values
      // count as 0, so a range is never negative.
      for (std::size_t k = 0; k < t.size(); ++k) {
        const bool artificial = k >= ft.basis.size() || ft.basis[k] >= ft.first_artificial;
        if (artificial) {
          // An artificial still in the basis must stay at zero, so if this right-hand side would
          // move it there is no room either way.
          if (std::abs(entry(k, *s)) > 1e-9) stuck = true;
          continue;
        }
        const double pk = entry(k, ft.rhs_col);
        const double q = rho(r) * entry(k, *s);
        if (q < -1e-9) increase = std::min(increase, std::max(pk, 0.0) / -q);
        if (q > 1e-9) decrease = std::min(decrease, std::max(pk, 0.0) / q);
      }
      if (stuck) increase = decrease = 0;
    }
    out.constraints.push_back({y[r], std::max(yscale[r], kTiny) * 1e-9, increase, decrease});
  }
  return out;
}

// Fits gradient ≈ Σ lambda·row over the free variables through the normal equations. `binding` is
// taken by value because it shrinks as rows are dropped; dropped and nonbinding rows report 0.
// With no free variables the system is all zeros and so are the multipliers.
std::optional<Multipliers> multipliers(const std::vector<double>& gradient,
                                       const std::vector<std::vector<double>>& jacobian,
                                       std::vector<std::size_t> binding, const std::vector<std::size_t>& free,
                                       const std::vector<Sense>& senses, double sigma) {
  const std::vector<double>& g = gradient;
  const std::vector<std::vector<double>>& jac = jacobian;
  const std::size_t n = gradient.size();
  const std::size_t nrows = senses.size();
  std::vector<double> lambda(nrows, 0.0);
  std::vector<double> noise(nrows, 0.0);
  std::uint64_t work = 0;
  while (!binding.empty()) {
    const std::uint64_t k = binding.size();
    // Work adds up over the rounds, as each drop means a new solve: 100 rows and 1000 free
    // variables cost 3e7 a round, so 33 rounds fit before the function gives up with no result.
    const std::uint64_t cost = 3 * k * k * std::max<std::uint64_t>(free.size(), 1);
    work = work > std::numeric_limits<std::uint64_t>::max() - cost ? std::numeric_limits<std::uint64_t>::max()
                                                                   : work + cost;
    if (work > 1'000'000'000ULL) return std::nullopt;
    std::vector<std::vector<double>> gram(k, std::vector<double>(k, 0.0));
    std::vector<double> rhs(k, 0.0);
    for (std::size_t p = 0; p < k; ++p) {
      for (const std::size_t j : free) {
        rhs[p] += jac[binding[p]][j] * g[j];
        for (std::size_t q = 0; q < k; ++q) gram[p][q] += jac[binding[p]][j] * jac[binding[q]][j];
      }
    }
    const std::vector<double> est = solve_dense(std::move(gram), std::move(rhs));
    std::vector<double> est_noise(k, 0.0);
    for (std::size_t p = 0; p < k && !free.empty(); ++p) {
      const std::size_t r = binding[p];
      double h = 0;
      double c = 0;
      double a = 0;
      for (const std::size_t j : free) {
        h += jac[r][j] * jac[r][j];
        c += std::abs(jac[r][j] * g[j]);
        for (std::size_t q = 0; q < k; ++q) {
          if (q != p) a += std::abs(jac[r][j] * jac[binding[q]][j] * est[q]);
        }
      }
      // The error expected in one multiplier: a relative 1e-6 of the terms in its own equation,
      // divided by that row's squared length.
      est_noise[p] = (c + a) * 1e-6 / std::max(h, kTiny);
    }
    std::optional<std::size_t> worst;
    double worst_value = 0;
    for (std::size_t p = 0; p < k; ++p) {
      const Sense s = senses[binding[p]];
      if (s == Sense::Eq) continue;
      // With sigma 1 an Le row needs a multiplier of at least 0 and a Ge row at most 0, which fits
      // a maximum; in `linear_ranges` the local sigma is -1 there. Eq rows may have either sign.
      const double factor = s == Sense::Le ? sigma : -sigma;
      const double v = factor * est[p];
      if (v < -est_noise[p] && (!worst || v < worst_value)) {
        worst = p;
        worst_value = v;
      }
    }
    if (worst) {
      // Only the worst row goes, because the other estimates change once it is out. Every round
      // removes one row, so the loop ends.
      binding.erase(binding.begin() + static_cast<std::ptrdiff_t>(*worst));
      continue;
    }
    for (std::size_t p = 0; p < k; ++p) {
      lambda[binding[p]] = est[p];
      noise[binding[p]] = est_noise[p];
    }
    break;
  }

  // Covers all variables, not just the free ones: at a variable held by a bound the remainder is
  // that bound's own price.
  std::vector<double> rg(n);
  std::vector<double> scale(n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = std::abs(g[i]);
    double d = g[i];
    for (std::size_t r = 0; r < nrows; ++r) {
      d -= jac[r][i] * lambda[r];
      s += std::abs(jac[r][i] * lambda[r]);
    }
    rg[i] = d;
    scale[i] = s;
  }
  return Multipliers{std::move(lambda), std::move(noise), std::move(rg), std::move(scale)};
}

// Gauss-Jordan elimination with row pivoting on a square matrix. A dependent column gets 0 rather
// than failing: for rows {1,1} and {1,1} with right-hand side {2,2} the result is {2,0}, so of two
// identical binding rows the first carries the whole multiplier.
std::vector<double> solve_dense(std::vector<std::vector<double>> a, std::vector<double> b) {
  const std::size_t n = b.size();
  double largest = 0;
  for (const auto& row : a) {
    for (const double v : row) largest = std::max(largest, std::abs(v));
  }
  const double tol = std::max(largest, kTiny) * 1e-12;
  std::vector<std::optional<std::size_t>> row_of(n);
  std::size_t pivot_row = 0;
  for (std::size_t col = 0; col < n && pivot_row < n; ++col) {
    std::size_t best = pivot_row;
    for (std::size_t r = pivot_row; r < n; ++r) {
      if (std::abs(a[r][col]) >= std::abs(a[best][col])) best = r;
    }
    // Written as a negated test so that a pivot that is not a number is skipped too; pivot_row
    // then stays put for the next column.
    if (!(std::abs(a[best][col]) > tol)) continue;
    std::swap(a[best], a[pivot_row]);
    std::swap(b[best], b[pivot_row]);
    // Clearing above the pivot as well as below leaves one division per unknown at the end, with
    // no back substitution.
    for (std::size_t r = 0; r < n; ++r) {
      if (r == pivot_row) continue;
      const double factor = a[r][col] / a[pivot_row][col];
      if (factor == 0) continue;
      for (std::size_t c = 0; c < n; ++c) a[r][c] -= factor * a[pivot_row][c];
      b[r] -= factor * b[pivot_row];
    }
    row_of[col] = pivot_row;
    ++pivot_row;
  }
  std::vector<double> x(n, 0.0);
  for (std::size_t col = 0; col < n; ++col) {
    if (row_of[col]) x[col] = b[*row_of[col]] / a[*row_of[col]][col];
  }
  return x;
}

}  // namespace quarn_optim::sensitivity
