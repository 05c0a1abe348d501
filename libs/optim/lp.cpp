#include "optim/lp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace quarn_optim::lp {

namespace {

constexpr double kEntering = 1e-9;   // a reduced cost below minus this may enter
constexpr double kPivotMin = 1e-9;   // smallest entry a ratio test pivots on
constexpr double kRatioTie = 1e-12;  // ratios this close are a tie
constexpr std::uint64_t kDegenerateRun = 50;
constexpr double kHarris = 1e-9;     // how far a ratio test lets a basic value go below 0

std::uint64_t pass_cost(std::size_t m, std::size_t columns) {
  const std::uint64_t a = m + 1;
  const std::uint64_t b = columns;
  if (b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b) return std::numeric_limits<std::uint64_t>::max();
  return std::max<std::uint64_t>(a * b, 1);
}

void subtract_scaled(std::vector<double>& target, const std::vector<double>& row, double factor) {
  for (std::size_t k = 0; k < target.size() && k < row.size(); ++k) target[k] -= factor * row[k];
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

std::uint64_t pivot(std::vector<std::vector<double>>& rows, std::vector<double>& cost, std::size_t r, std::size_t c) {
  if (r >= rows.size() || c >= rows[r].size() || rows[r][c] == 0) return 0;
  auto& pr = rows[r];
  const double p = pr[c];
  // The pivot row's nonzero entries: the other rows change only there, and
  // a tableau of a sparse model stays sparse for many pivots.
  std::vector<std::size_t> nonzero;
  for (std::size_t k = 0; k < pr.size(); ++k) {
    if (pr[k] == 0) continue;
    pr[k] /= p;
    if (k != c) nonzero.push_back(k);
  }
  pr[c] = 1;  // exactly, whatever the division rounded to
  std::uint64_t cells = pr.size();
  const auto eliminate = [&](std::vector<double>& target) {
    const double factor = target[c];
    for (const std::size_t k : nonzero) {
      if (k < target.size()) target[k] -= factor * pr[k];
    }
    target[c] = 0;
    cells += nonzero.size() + 1;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == r || c >= rows[i].size() || rows[i][c] == 0) continue;
    eliminate(rows[i]);
  }
  if (c < cost.size() && cost[c] != 0) eliminate(cost);
  return cells;
}

SimplexEnd simplex(std::vector<std::vector<double>>& rows, std::vector<std::size_t>& basis, std::vector<double>& cost,
                   const std::vector<bool>& allowed, std::uint64_t& budget) {
  const std::size_t m = rows.size();
  const std::size_t columns = cost.size();
  const std::uint64_t pass = pass_cost(m, columns);
  if (budget < pass) return SimplexEnd::BudgetExhausted;
  if (columns < 2) {
    budget -= pass;
    return SimplexEnd::Optimal;
  }
  const std::size_t rhs = columns - 1;
  std::uint64_t degenerate = 0;
  for (;;) {
    // Pricing reads the cost row, the ratio test a column; the pivot is
    // charged the cells it changes. A pass never costs more than a dense one.
    std::uint64_t cells = columns + m;
    std::optional<std::size_t> enter;
    for (std::size_t c = 0; c < rhs; ++c) {
      if (c >= allowed.size() || !allowed[c] || !(cost[c] < -kEntering)) continue;
      if (!enter) {
        enter = c;
        if (degenerate > kDegenerateRun) break;  // Bland: the lowest index
      } else if (cost[c] < cost[*enter]) {
        enter = c;
      }
    }
    if (!enter) {
      budget -= std::min(cells, pass);
      return SimplexEnd::Optimal;
    }
    const std::size_t c = *enter;
    std::optional<std::size_t> leave;
    double best = 0;
    if (degenerate > kDegenerateRun) {
      // The smallest ratio, ties to the lowest basic index (Bland's rule).
      for (std::size_t i = 0; i < m; ++i) {
        const double a = rows[i][c];
        if (!(a > kPivotMin)) continue;
        const double ratio = rows[i][rhs] / a;
        if (!leave || ratio < best - kRatioTie) {
          leave = i;
          best = ratio;
        } else if (std::abs(ratio - best) <= kRatioTie && basis[i] < basis[*leave]) {
          leave = i;
          best = ratio;
        }
      }
    } else {
      // Harris's two passes: the longest step the basic values allow, each
      // relaxed by a hair, then among the rows within it the one with the
      // largest entry, which keeps tiny pivots (and the rounding they
      // multiply) out of the tableau.
      double reach = INFINITY;
      for (std::size_t i = 0; i < m; ++i) {
        const double a = rows[i][c];
        if (a > kPivotMin) reach = std::min(reach, (std::max(rows[i][rhs], 0.0) + kHarris) / a);
      }
      for (std::size_t i = 0; i < m; ++i) {
        const double a = rows[i][c];
        if (!(a > kPivotMin)) continue;
        const double ratio = std::max(rows[i][rhs], 0.0) / a;
        if (ratio > reach) continue;
        if (!leave || a > rows[*leave][c] || (a == rows[*leave][c] && basis[i] < basis[*leave])) {
          leave = i;
          best = ratio;
        }
      }
    }
    if (!leave) {
      budget -= std::min(cells, pass);
      return SimplexEnd::Unbounded;
    }
    degenerate = best <= kPivotMin ? degenerate + 1 : 0;
    cells += pivot(rows, cost, *leave, c);
    budget -= std::min(cells, pass);
    basis[*leave] = c;
    if (budget < pass) return SimplexEnd::BudgetExhausted;
  }
}

std::pair<std::vector<LinearRow>, std::vector<bool>> normalize_rows(std::vector<LinearRow> rows) {
  std::vector<bool> negated(rows.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& r = rows[i];
    if (!(r.rhs < 0)) continue;
    for (double& a : r.coefficients) a = -a;
    r.rhs = -r.rhs;
    if (r.sense == Sense::Le) {
      r.sense = Sense::Ge;
    } else if (r.sense == Sense::Ge) {
      r.sense = Sense::Le;
    }
    negated[i] = true;
  }
  return {std::move(rows), std::move(negated)};
}

namespace {

// The structural columns of a tableau over bound-shifted variables:
// x[j] = shift[j] + sum of sign × column value over its columns.
struct Layout {
  std::vector<Map> columns;
  std::vector<double> shift;
  std::vector<std::pair<std::size_t, double>> bounded;  // column, upper − lower
};

Layout layout_of(std::size_t n, const std::vector<double>& lower, const std::vector<double>& upper) {
  const auto lo = [&](std::size_t j) { return j < lower.size() ? lower[j] : -INFINITY; };
  const auto hi = [&](std::size_t j) { return j < upper.size() ? upper[j] : INFINITY; };
  Layout l;
  l.shift.assign(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    if (finite(lo(j))) {
      l.shift[j] = lo(j);
      l.columns.push_back({j, 1});
      if (finite(hi(j))) l.bounded.emplace_back(l.columns.size() - 1, hi(j) - lo(j));
    } else if (finite(hi(j))) {
      l.shift[j] = hi(j);
      l.columns.push_back({j, -1});
    } else {
      l.columns.push_back({j, 1});
      l.columns.push_back({j, -1});
    }
  }
  return l;
}

// Each row's right side after the shift, then the bound rows' widths.
std::vector<double> shifted_sides(const std::vector<LinearRow>& rows, const Layout& l) {
  std::vector<double> b;
  b.reserve(rows.size() + l.bounded.size());
  for (const auto& r : rows) {
    double v = r.rhs;
    for (std::size_t j = 0; j < l.shift.size() && j < r.coefficients.size(); ++j) {
      if (l.shift[j] != 0) v -= r.coefficients[j] * l.shift[j];
    }
    b.push_back(v);
  }
  for (const auto& [col, width] : l.bounded) b.push_back(width);
  return b;
}

// Pivots to the optimum over the columns before the artificial ones; the
// outcome when there is none (unbounded, or the work ran out).
std::optional<Outcome> phase_two(std::vector<std::vector<double>>& tab, std::vector<std::size_t>& basis,
                                 std::vector<double>& cost, std::size_t first_artificial, std::uint64_t& budget) {
  std::vector<bool> structural(cost.empty() ? 0 : cost.size() - 1, false);
  std::fill(structural.begin(), structural.begin() + static_cast<std::ptrdiff_t>(first_artificial), true);
  switch (simplex(tab, basis, cost, structural, budget)) {
    case SimplexEnd::BudgetExhausted:
      return EvaluationLimit{Limit::Work};
    case SimplexEnd::Unbounded:
      return Unbounded{};
    case SimplexEnd::Optimal:
      break;
  }
  return std::nullopt;
}

// The variables' values and the objective at the tableau's basic solution.
Solved solution_of(const FinalTableau& t, const std::vector<double>& shift, const std::vector<double>& cost) {
  std::vector<double> column_value(t.rhs_col, 0);
  for (std::size_t i = 0; i < t.rows.size(); ++i) column_value[t.basis[i]] = t.rows[i][t.rhs_col];
  std::vector<double> x = shift;
  for (std::size_t k = 0; k < t.columns.size(); ++k) x[t.columns[k].var] += t.columns[k].sign * column_value[k];
  double objective = 0;
  for (std::size_t j = 0; j < x.size() && j < cost.size(); ++j) objective += cost[j] * x[j];
  return Solved{std::move(x), objective, true};
}

// A warm tableau's answer checked against the model's own rows, so that
// the rounding a long chain of pivots gathers can never turn into a false
// status: a row of the tableau is a combination of the model's rows (its
// multipliers are the row's entries in the columns that were the identity
// at the start), and the cost row gives the rows' prices the same way.
struct Guard {
  const std::vector<double>& cost;
  const std::vector<LinearRow>& rows;
  const std::vector<double>& lower;
  const std::vector<double>& upper;
  const FinalTableau& t;

  double lo(std::size_t j) const { return j < lower.size() ? lower[j] : -INFINITY; }
  double hi(std::size_t j) const { return j < upper.size() ? upper[j] : INFINITY; }

  // The row's sense once its tableau row was negated.
  Sense sense(std::size_t i) const {
    const Sense s = rows[i].sense;
    if (!t.negated[i] || s == Sense::Eq) return s;
    return s == Sense::Le ? Sense::Ge : Sense::Le;
  }

  // Slopes of the order of the rounding of the sums that formed them (of
  // all of them: one column's terms may all be tiny) become none.
  static void drop_rounding(std::vector<double>& g, const std::vector<double>& size) {
    double largest = 0;
    for (const double v : size) largest = std::max(largest, v);
    for (std::size_t j = 0; j < g.size(); ++j) {
      if (std::abs(g[j]) <= 1e-11 * (size[j] + largest)) g[j] = 0;
    }
  }

  // The least of g · x over the bounds, and the size of its terms; minus
  // infinity where a slope reaches an infinite bound.
  std::pair<double, double> least(const std::vector<double>& g) const {
    double sum = 0;
    double scale = 0;
    for (std::size_t j = 0; j < g.size(); ++j) {
      if (g[j] == 0) continue;
      const double bound = g[j] > 0 ? lo(j) : hi(j);
      if (!finite(bound)) return {-INFINITY, scale};
      sum += g[j] * bound;
      scale += std::abs(g[j] * bound);
    }
    return {sum, scale};
  }

  // Sums multipliers y over the model's rows (in the tableau's orientation,
  // with the sign each row's sense allows; the others are dropped, which
  // keeps the sum valid): the slopes y · A, their sizes and y · b.
  struct Combined {
    std::vector<double> slopes;
    std::vector<double> size;
    double rhs = 0;
    double rhs_size = 0;
  };
  Combined combine(const std::vector<double>& y, double le_sign) const {
    const std::size_t n = std::max({cost.size(), lower.size(), upper.size()});
    Combined c{std::vector<double>(n, 0), std::vector<double>(n, 0)};
    for (std::size_t i = 0; i < rows.size() && i < y.size(); ++i) {
      double w = y[i];
      const Sense s = sense(i);
      if ((s == Sense::Le && le_sign * w < 0) || (s == Sense::Ge && le_sign * w > 0)) w = 0;
      if (w == 0) continue;
      if (t.negated[i]) w = -w;
      const auto& a = rows[i].coefficients;
      for (std::size_t j = 0; j < n && j < a.size(); ++j) {
        c.slopes[j] += w * a[j];
        c.size[j] += std::abs(w * a[j]);
      }
      c.rhs += w * rows[i].rhs;
      c.rhs_size += std::abs(w * rows[i].rhs);
    }
    return c;
  }

  // Whether row k of the tableau proves that no point meets the rows and
  // bounds: its combination of the rows, y · A x <= y · b, cannot hold
  // anywhere within the bounds.
  bool proves_infeasible(std::size_t k) const {
    std::vector<double> y(rows.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) y[i] = t.rows[k][t.start_basis[i]];
    Combined c = combine(y, 1);
    drop_rounding(c.slopes, c.size);
    const auto [least_lhs, scale] = least(c.slopes);
    return least_lhs - c.rhs > 1e-9 * (scale + c.rhs_size) + 1e-12;
  }

  // Whether `s` is an optimum of the rows and bounds: the point meets them
  // within rounding, and the rows' prices bound every point's objective
  // from below by about the point's own (weak duality, over the bounds).
  bool proves_optimal(const Solved& s) const {
    const auto& x = s.values;
    double largest = 1;
    for (const auto& r : rows) largest = std::max(largest, std::abs(r.rhs));
    for (std::size_t j = 0; j < x.size(); ++j) {
      const double room = 1e-9 * (std::abs(x[j]) + largest);
      if (x[j] < lo(j) - room || x[j] > hi(j) + room) return false;
    }
    for (const auto& r : rows) {
      double v = -r.rhs;
      double size = std::abs(r.rhs);
      for (std::size_t j = 0; j < r.coefficients.size() && j < x.size(); ++j) {
        v += r.coefficients[j] * x[j];
        size += std::abs(r.coefficients[j] * x[j]);
      }
      const double room = 1e-9 * (size + largest);
      if ((r.sense != Sense::Ge && v > room) || (r.sense != Sense::Le && v < -room)) return false;
    }
    std::vector<double> price(rows.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) price[i] = -t.cost[t.start_basis[i]];
    // A price p on a row a·x (sense) b adds p·(b − a·x), never positive
    // where the row holds: p <= 0 on <= rows, p >= 0 on >= rows.
    const Combined c = combine(price, -1);
    std::vector<double> reduced(c.slopes.size(), 0);
    std::vector<double> size(c.slopes.size(), 0);
    for (std::size_t j = 0; j < reduced.size(); ++j) {
      const double cj = j < cost.size() ? cost[j] : 0;
      reduced[j] = cj - c.slopes[j];
      size[j] = std::abs(cj) + c.size[j];
    }
    drop_rounding(reduced, size);
    const auto [least_rest, scale] = least(reduced);
    const double bound = least_rest + c.rhs;
    return bound >= s.objective - 1e-9 * (scale + c.rhs_size + std::abs(s.objective)) - 1e-12;
  }
};

}  // namespace

TableauSolve solve_lp_tableau(const std::vector<double>& cost, const std::vector<LinearRow>& rows,
                              const std::vector<double>& lower, const std::vector<double>& upper,
                              std::uint64_t& budget) {
  const std::size_t n = std::max({cost.size(), lower.size(), upper.size()});
  for (std::size_t i = 0; i < std::min(lower.size(), upper.size()); ++i) {
    if (lower[i] > upper[i]) return {Infeasible{}, std::nullopt};
  }

  Layout layout = layout_of(n, lower, upper);
  const auto& columns = layout.columns;
  const std::size_t k_cols = columns.size();
  const std::vector<double> sides = shifted_sides(rows, layout);

  std::vector<LinearRow> substituted;
  substituted.reserve(rows.size() + layout.bounded.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    LinearRow s{std::vector<double>(k_cols, 0), r.sense, sides[i]};
    for (std::size_t k = 0; k < k_cols; ++k) {
      const std::size_t v = columns[k].var;
      if (v < r.coefficients.size()) s.coefficients[k] = r.coefficients[v] * columns[k].sign;
    }
    substituted.push_back(std::move(s));
  }
  for (std::size_t b = 0; b < layout.bounded.size(); ++b) {
    LinearRow s{std::vector<double>(k_cols, 0), Sense::Le, sides[rows.size() + b]};
    s.coefficients[layout.bounded[b].first] = 1;
    substituted.push_back(std::move(s));
  }
  auto [normal, negated] = normalize_rows(std::move(substituted));
  const std::size_t m = normal.size();
  std::size_t slacks = 0;
  std::size_t artificials = 0;
  for (const auto& r : normal) {
    if (r.sense != Sense::Eq) ++slacks;
    if (r.sense != Sense::Le) ++artificials;
  }
  const std::size_t first_artificial = k_cols + slacks;
  const std::size_t rhs_col = first_artificial + artificials;
  const std::size_t width = rhs_col + 1;
  std::vector<std::vector<double>> tab(m, std::vector<double>(width, 0));
  std::vector<std::size_t> basis(m, 0);
  std::size_t next_slack = k_cols;
  std::size_t next_art = first_artificial;
  double largest_rhs = 1;
  for (std::size_t i = 0; i < m; ++i) {
    const auto& r = normal[i];
    std::copy(r.coefficients.begin(), r.coefficients.end(), tab[i].begin());
    tab[i][rhs_col] = r.rhs;
    largest_rhs = std::max(largest_rhs, std::abs(r.rhs));
    switch (r.sense) {
      case Sense::Le:
        tab[i][next_slack] = 1;
        basis[i] = next_slack++;
        break;
      case Sense::Ge:
        tab[i][next_slack++] = -1;
        tab[i][next_art] = 1;
        basis[i] = next_art++;
        break;
      case Sense::Eq:
        tab[i][next_art] = 1;
        basis[i] = next_art++;
        break;
    }
  }
  const std::vector<std::size_t> start_basis = basis;

  std::vector<double> row_cost(width, 0);
  if (artificials > 0) {
    for (std::size_t c = first_artificial; c < rhs_col; ++c) row_cost[c] = 1;
    for (std::size_t i = 0; i < m; ++i) {
      if (basis[i] >= first_artificial) subtract_scaled(row_cost, tab[i], 1);
    }
    const std::vector<bool> all(rhs_col, true);
    if (simplex(tab, basis, row_cost, all, budget) == SimplexEnd::BudgetExhausted) {
      return {EvaluationLimit{Limit::Work}, std::nullopt};
    }
    const double w = -row_cost[rhs_col];
    if (w > 1e-7 * largest_rhs) return {Infeasible{}, std::nullopt};
    for (std::size_t i = 0; i < m; ++i) {
      if (basis[i] < first_artificial) continue;
      for (std::size_t c = 0; c < first_artificial; ++c) {
        if (std::abs(tab[i][c]) > kPivotMin) {
          pivot(tab, row_cost, i, c);
          basis[i] = c;
          break;
        }
      }
    }
  }

  std::fill(row_cost.begin(), row_cost.end(), 0);
  for (std::size_t k = 0; k < k_cols; ++k) {
    const std::size_t v = columns[k].var;
    row_cost[k] = (v < cost.size() ? cost[v] : 0) * columns[k].sign;
  }
  for (std::size_t i = 0; i < m; ++i) {
    const double e = row_cost[basis[i]];
    if (e != 0) subtract_scaled(row_cost, tab[i], e);
  }
  if (auto end = phase_two(tab, basis, row_cost, first_artificial, budget)) return {std::move(*end), std::nullopt};

  FinalTableau final{std::move(tab), std::move(basis), std::move(row_cost), std::move(layout.columns), start_basis,
                     std::move(negated), rhs_col, first_artificial, {}};
  for (const auto& bound_row : layout.bounded) final.bounded.push_back(bound_row.first);
  Solved solved = solution_of(final, layout.shift, cost);
  return {std::move(solved), std::move(final)};
}

namespace {

// The warm tableau's rows that are sums of the others, or nothing where the
// tableau cannot be reused for these bounds: its columns, its rows and its
// bound rows must be laid out as the new bounds lay them out.
std::optional<std::vector<std::size_t>> reusable(const FinalTableau& warm, const Layout& layout,
                                                 const std::vector<LinearRow>& rows) {
  const std::size_t m = warm.rows.size();
  bool same = layout.columns.size() == warm.columns.size() && rows.size() + layout.bounded.size() == m &&
              warm.negated.size() == m && warm.start_basis.size() == m;
  for (std::size_t k = 0; same && k < layout.columns.size(); ++k) {
    same = layout.columns[k].var == warm.columns[k].var && layout.columns[k].sign == warm.columns[k].sign;
  }
  // The bound rows follow the bounded columns: the same count of them over
  // other columns would put one column's width on another's row.
  same = same && layout.bounded.size() == warm.bounded.size();
  for (std::size_t b = 0; same && b < layout.bounded.size(); ++b) same = layout.bounded[b].first == warm.bounded[b];
  // An artificial column may stay basic only in a row that is a sum of the
  // others (nothing but artificial entries left in it, as one equality of
  // a transportation model is): the bounds move it with the others.
  std::vector<std::size_t> redundant;
  for (std::size_t i = 0; same && i < m; ++i) {
    if (warm.basis[i] < warm.first_artificial) continue;
    for (std::size_t c = 0; same && c < warm.first_artificial; ++c) same = std::abs(warm.rows[i][c]) <= kPivotMin;
    redundant.push_back(i);
  }
  if (!same) return std::nullopt;
  return redundant;
}

// Puts the new right sides into the warm tableau (in the rows' old
// orientation: the column that was a row's identity column at the start
// holds that row's column of the basis inverse) and the objective's value
// at the basis into its cost row. Returns the largest right side, or
// nothing where a row that is a sum of the others no longer adds up.
std::optional<double> set_sides(FinalTableau& warm, const std::vector<double>& cost, const Layout& layout,
                                const std::vector<LinearRow>& rows, const std::vector<std::size_t>& redundant) {
  const std::size_t m = warm.rows.size();
  std::vector<double> b = shifted_sides(rows, layout);
  double largest = 1;
  for (std::size_t i = 0; i < m; ++i) {
    if (warm.negated[i]) b[i] = -b[i];
    largest = std::max(largest, std::abs(b[i]));
  }
  auto& tab = warm.rows;
  const std::size_t rhs = warm.rhs_col;
  for (std::size_t k = 0; k < m; ++k) {
    double v = 0;
    for (std::size_t i = 0; i < m; ++i) v += tab[k][warm.start_basis[i]] * b[i];
    tab[k][rhs] = v;
  }
  for (const std::size_t k : redundant) {
    if (std::abs(tab[k][rhs]) > 1e-9 * largest) return std::nullopt;
  }
  const auto column_cost = [&](std::size_t c) {
    if (c >= warm.columns.size()) return 0.0;
    const std::size_t v = warm.columns[c].var;
    return (v < cost.size() ? cost[v] : 0) * warm.columns[c].sign;
  };
  double z = 0;
  for (std::size_t k = 0; k < m; ++k) z += column_cost(warm.basis[k]) * tab[k][rhs];
  warm.cost[rhs] = -z;
  return largest;
}

enum class DualEnd { Feasible, Work, Restart, Infeasible };

// The row the dual simplex pivots out: the most negative for the length of
// its entries (the row's infeasibility squared over its squared norm, a
// steepest-edge measure: the plain most negative row takes about three
// times the pivots on branch and bound's nodes); after a run of degenerate
// pivots the one whose basic column has the lowest index (Bland's rule),
// which cannot cycle. Adds the cells it read to `cells`.
std::optional<std::size_t> leaving_row(const FinalTableau& warm, double negative, std::uint64_t degenerate,
                                       std::uint64_t& cells) {
  const auto& tab = warm.rows;
  const std::size_t rhs = warm.rhs_col;
  std::optional<std::size_t> leave;
  double leave_score = 0;
  for (std::size_t k = 0; k < tab.size(); ++k) {
    if (!(tab[k][rhs] < -negative)) continue;
    cells += warm.first_artificial;
    double norm = 1;
    for (std::size_t c = 0; c < warm.first_artificial; ++c) norm += tab[k][c] * tab[k][c];
    const double score = tab[k][rhs] * tab[k][rhs] / norm;
    if (!leave || (degenerate > kDegenerateRun ? warm.basis[k] < warm.basis[*leave] : score > leave_score)) {
      leave = k;
      leave_score = score;
    }
  }
  return leave;
}

// The column that enters for the leaving row, with its ratio. Harris's two
// passes: the longest step the reduced costs allow, each relaxed by a
// hair, then among the columns within it the one with the largest entry.
// The smallest ratio alone picks entries near the pivot floor whenever
// reduced costs tie at 0, and each such pivot multiplies the tableau's
// rounding errors until a feasible node looks infeasible.
std::optional<std::pair<std::size_t, double>> entering_column(const FinalTableau& warm, std::size_t leave,
                                                              double dual_slack, std::uint64_t degenerate) {
  const auto& row = warm.rows[leave];
  double reach = INFINITY;
  for (std::size_t c = 0; c < warm.first_artificial; ++c) {
    const double a = row[c];
    if (a < -kPivotMin) reach = std::min(reach, (std::max(warm.cost[c], 0.0) + dual_slack) / -a);
  }
  std::optional<std::size_t> enter;
  double best = 0;
  for (std::size_t c = 0; c < warm.first_artificial; ++c) {
    const double a = row[c];
    if (!(a < -kPivotMin)) continue;
    const double ratio = std::max(warm.cost[c], 0.0) / -a;
    if (ratio > reach) continue;
    // After a run of degenerate pivots the lowest index (Bland's rule).
    if (!enter || (degenerate <= kDegenerateRun && -a > -row[*enter])) {
      enter = c;
      best = ratio;
    }
  }
  if (!enter) return std::nullopt;
  return std::pair{*enter, best};
}

// Dual simplex: the basis stays optimal for the costs, so pivot out the
// rows whose values went negative until the point is feasible.
DualEnd dual_simplex(FinalTableau& warm, const Guard& guard, double largest, std::uint64_t& budget) {
  const std::size_t m = warm.rows.size();
  const std::size_t rhs = warm.rhs_col;
  const std::uint64_t pass = pass_cost(m, rhs + 1);
  const double negative = 1e-9 * largest;
  double cost_scale = 1;
  for (std::size_t c = 0; c < warm.first_artificial; ++c) cost_scale = std::max(cost_scale, std::abs(warm.cost[c]));
  const double dual_slack = 1e-9 * cost_scale;
  std::uint64_t degenerate = 0;
  for (std::size_t pivots = 0;; ++pivots) {
    if (budget < pass) return DualEnd::Work;
    // A run this long is cycling: solve from the start instead.
    if (pivots > 4 * (m + rhs)) return DualEnd::Restart;
    // Charged as the primal passes are: the cells read and changed, never
    // more than a dense pass.
    std::uint64_t cells = m;
    const auto leave = leaving_row(warm, negative, degenerate, cells);
    if (!leave) {
      budget -= std::min(cells, pass);
      return DualEnd::Feasible;
    }
    cells += 2 * warm.first_artificial;
    const auto enter = entering_column(warm, *leave, dual_slack, degenerate);
    if (!enter) {
      budget -= std::min(cells, pass);
      // The row says the node is infeasible; a row grown far past the
      // model's own coefficients by a long chain of pivots may say so of
      // rounding alone, and a fresh solve decides. So may a tableau whose
      // rows no longer are the combinations of the model's rows they stand
      // for; the claim stands only where the row's multipliers, applied to
      // the model's own rows, prove it.
      double size = 0;
      for (std::size_t c = 0; c < warm.first_artificial; ++c) size = std::max(size, std::abs(warm.rows[*leave][c]));
      if (size > 1e6 || std::abs(warm.rows[*leave][rhs]) > 1e6 * largest || !guard.proves_infeasible(*leave)) {
        return DualEnd::Restart;
      }
      return DualEnd::Infeasible;
    }
    degenerate = enter->second <= kEntering ? degenerate + 1 : 0;
    cells += pivot(warm.rows, warm.cost, *leave, enter->first);
    budget -= std::min(cells, pass);
    warm.basis[*leave] = enter->first;
  }
}

}  // namespace

TableauSolve resolve_lp_tableau(FinalTableau& warm, const std::vector<double>& cost,
                                const std::vector<LinearRow>& rows, const std::vector<double>& lower,
                                const std::vector<double>& upper, std::uint64_t& budget) {
  const std::size_t n = std::max({cost.size(), lower.size(), upper.size()});
  for (std::size_t i = 0; i < std::min(lower.size(), upper.size()); ++i) {
    if (lower[i] > upper[i]) return {Infeasible{}, std::nullopt};
  }
  // Where the warm tableau cannot serve, the node is solved from the start
  // and its tableau kept for the next one.
  const auto cold = [&]() -> TableauSolve {
    auto fresh = solve_lp_tableau(cost, rows, lower, upper, budget);
    if (fresh.tableau) warm = std::move(*fresh.tableau);
    return {std::move(fresh.outcome), std::nullopt};
  };
  const Layout layout = layout_of(n, lower, upper);
  const auto redundant = reusable(warm, layout, rows);
  if (!redundant) return cold();
  // A sum of the other rows that no longer adds up: the fresh solve tells
  // whether the rows still agree.
  const auto largest = set_sides(warm, cost, layout, rows, *redundant);
  if (!largest) return cold();
  const Guard guard{cost, rows, lower, upper, warm};
  switch (dual_simplex(warm, guard, *largest, budget)) {
    case DualEnd::Work:
      return {EvaluationLimit{Limit::Work}, std::nullopt};
    case DualEnd::Restart:
      return cold();
    case DualEnd::Infeasible:
      return {Infeasible{}, std::nullopt};
    case DualEnd::Feasible:
      break;
  }
  if (auto end = phase_two(warm.rows, warm.basis, warm.cost, warm.first_artificial, budget)) {
    return {std::move(*end), std::nullopt};
  }
  Solved solved = solution_of(warm, layout.shift, cost);
  // The same for the optimum: its point must meet the model's rows and its
  // prices bound the objective, or the node is solved from the start.
  if (!guard.proves_optimal(solved)) return cold();
  return {std::move(solved), std::nullopt};
}

namespace {

// Whether `actual` is the value at `point` of the linear function that is
// `at_origin` at the origin and has the slopes `coef`. The tolerance is a
// millionth of the predicted change (so curvature counts against the
// change it bends, not against the function's size, which a constant can
// make as large as it likes), plus room for rounding: of the values formed
// and of the slopes, each read over its own step and carried out to the
// point.
bool linear_match(double actual, double at_origin, const std::vector<double>& coef, const std::vector<double>& origin,
                  const std::vector<double>& steps, const std::vector<double>& point) {
  double predicted = at_origin;
  double change = 0;
  double size = std::abs(actual) + std::abs(at_origin) + 1;
  double terms = std::abs(at_origin) + 1;
  double reach = 0;
  for (std::size_t j = 0; j < coef.size() && j < origin.size() && j < point.size(); ++j) {
    const double move = point[j] - origin[j];
    if (move == 0) continue;
    predicted += coef[j] * move;
    change += std::abs(coef[j] * move);
    size += std::abs(coef[j] * point[j]);
    terms += std::abs(coef[j] * origin[j]);
    const double h = j < steps.size() ? std::abs(steps[j]) : 0;
    if (!(h > 0)) return false;  // no slope was read along it
    reach += std::abs(move) / h;
  }
  return finite(actual) && std::abs(actual - predicted) <= 1e-6 * change + 1e-9 * size + 1e-12 * terms * reach;
}

}  // namespace

bool predicts(const SimplexProgram& program, const std::vector<double>& point, const Evaluation& at) {
  const auto& [g0, f0] = program.at_origin;
  if (!linear_match(at.second, f0, program.gradient, program.origin, program.steps, point)) return false;
  for (std::size_t i = 0; i < g0.size(); ++i) {
    const double actual = i < at.first.size() ? at.first[i] : NAN;
    const std::vector<double> none;
    const auto& coef = i < program.rows.size() ? program.rows[i].coefficients : none;
    if (!linear_match(actual, g0[i], coef, program.origin, program.steps, point)) return false;
  }
  return true;
}

std::variant<SimplexProgram, std::string> linear_program(const Oracle& eval, const std::vector<Row>& model_rows,
                                                         GoalKind goal, double target, const std::vector<double>& start,
                                                         const std::vector<double>& steps,
                                                         const std::vector<double>& probe,
                                                         std::optional<Evaluation>* at_start) {
  const std::size_t n = start.size();
  const auto first = eval.eval(start);
  if (!first) return std::string("budget");
  if (at_start != nullptr) *at_start = *first;
  const auto& [g0, f0] = *first;
  if (!finite(f0) || !std::all_of(g0.begin(), g0.end(), finite)) return std::string("error");
  const std::size_t rows = g0.size();

  std::vector<double> gradient(n, 0);
  std::vector<std::vector<double>> a(rows, std::vector<double>(n, 0));
  std::vector<double> taken(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    const double h = j < steps.size() ? steps[j] : 0;
    if (h == 0) continue;  // a fixed variable
    taken[j] = h;
    auto x = start;
    x[j] += h;
    const auto stepped = eval.eval(x);
    if (!stepped) return std::string("budget");
    gradient[j] = (stepped->second - f0) / h;
    for (std::size_t i = 0; i < rows; ++i) {
      a[i][j] = ((i < stepped->first.size() ? stepped->first[i] : NAN) - g0[i]) / h;
    }
  }
  double d = 0;
  for (std::size_t j = 0; j < n; ++j) d += gradient[j] * start[j];

  SimplexProgram program;
  for (std::size_t i = 0; i < rows; ++i) {
    double s = 0;
    for (std::size_t j = 0; j < n; ++j) s += a[i][j] * start[j];
    program.rows.push_back({std::move(a[i]), i < model_rows.size() ? model_rows[i].sense : Sense::Le, s - g0[i]});
  }
  program.gradient = gradient;
  program.origin = start;
  program.steps = std::move(taken);
  program.at_origin = *first;

  const auto at_probe = eval.eval(probe);
  if (!at_probe) return std::string("budget");
  if (!predicts(program, probe, *at_probe)) return std::string("nonlinear");

  switch (goal) {
    case GoalKind::Max:
      program.objective.resize(n);
      std::transform(gradient.begin(), gradient.end(), program.objective.begin(), [](double g) { return -g; });
      break;
    case GoalKind::Min:
      program.objective = gradient;
      break;
    case GoalKind::Value:
      program.objective.assign(n, 0);
      program.rows.push_back({std::move(gradient), Sense::Eq, target - (f0 - d)});
      break;
  }
  program.budget = work_budget(n, program.rows.size(), kWorkBudget);
  return program;
}

std::variant<SimplexProgram, std::string> simplex_program(const Oracle& eval, const std::vector<Row>& rows,
                                                          GoalKind goal, double target,
                                                          const std::vector<double>& start) {
  std::vector<double> probe = start;
  for (std::size_t j = 0; j < probe.size(); ++j) {
    const double offset = j % 2 == 0 ? 1.7 + 0.3 * static_cast<double>(j % 5) : -0.6 - 0.2 * static_cast<double>(j % 3);
    probe[j] += offset * std::max(std::abs(start[j]), 1.0);
  }
  return linear_program(eval, rows, goal, target, start, std::vector<double>(start.size(), 1.0), probe);
}

std::uint64_t work_budget(std::uint64_t n, std::uint64_t m, std::uint64_t floor) {
  return std::max<std::uint64_t>(floor, (4 * n + 2 * m + 1) * (m + 2 * n + 1));
}

namespace {

double round_half_away(double v) { return std::round(v); }

bool whole(double v) { return std::abs(v - std::round(v)) <= 1e-9 * std::max(1.0, std::abs(v)); }

// Rows every whole-number solution satisfies that a row on binary variables
// with positive coefficients implies: at most K of them can be 1, K being
// how many of its smallest coefficients fit under its right side. Only
// where that says more than the row itself.
std::vector<LinearRow> cardinality_cuts(const std::vector<LinearRow>& rows, const std::vector<double>& lower,
                                        const std::vector<double>& upper, const std::vector<bool>& integer) {
  const auto binary = [&](std::size_t j) {
    return j < integer.size() && integer[j] && j < lower.size() && j < upper.size() && lower[j] == 0 &&
           upper[j] == 1;
  };
  std::vector<LinearRow> cuts;
  for (const auto& r : rows) {
    if (r.sense == Sense::Eq) continue;
    const double sign = r.sense == Sense::Le ? 1 : -1;
    std::vector<double> weights;
    bool fits = true;
    for (std::size_t j = 0; j < r.coefficients.size() && fits; ++j) {
      const double a = sign * r.coefficients[j];
      if (a == 0) continue;
      fits = a > 0 && binary(j);
      weights.push_back(a);
    }
    if (!fits || weights.size() < 2) continue;
    std::sort(weights.begin(), weights.end());
    const double rhs = sign * r.rhs;
    const double slack = 1e-9 * (std::abs(rhs) + 1);
    std::size_t k = 0;
    double sum = 0;
    while (k < weights.size() && sum + weights[k] <= rhs + slack) sum += weights[k++];
    if (k >= weights.size()) continue;
    // Equal weights: the row is already the count; only a right side that
    // is no multiple of them rounds down.
    if (weights.front() == weights.back() && whole(rhs / weights.front())) continue;
    LinearRow cut{std::vector<double>(r.coefficients.size(), 0), Sense::Le, static_cast<double>(k)};
    for (std::size_t j = 0; j < r.coefficients.size(); ++j) {
      if (r.coefficients[j] != 0) cut.coefficients[j] = 1;
    }
    cuts.push_back(std::move(cut));
  }
  return cuts;
}

// The bounds the rows imply within the given ones (a few rounds of: each
// variable of a row can go no further than the rest of the row lets it),
// loosened by a hair so that rounding never makes them tighter than true.
std::pair<std::vector<double>, std::vector<double>> implied_bounds(const std::vector<LinearRow>& rows,
                                                                   std::vector<double> lo, std::vector<double> hi,
                                                                   const std::vector<bool>& integer) {
  const std::size_t n = std::min(lo.size(), hi.size());
  for (int round = 0; round < 3; ++round) {
    bool moved = false;
    for (const auto& r : rows) {
      for (const double sign : {1.0, -1.0}) {
        // sign · a · x <= sign · rhs, for each side the row's sense bounds.
        if ((r.sense == Sense::Ge && sign > 0) || (r.sense == Sense::Le && sign < 0)) continue;
        double least = 0;
        std::size_t infinite = 0;
        std::size_t open = 0;
        double size = std::abs(r.rhs);
        for (std::size_t j = 0; j < r.coefficients.size() && j < n; ++j) {
          const double a = sign * r.coefficients[j];
          if (a == 0) continue;
          const double b = a > 0 ? lo[j] : hi[j];
          if (!finite(b)) {
            ++infinite;
            open = j;
            continue;
          }
          least += a * b;
          size += std::abs(a * b);
        }
        if (infinite > 1 || r.coefficients.size() > n) continue;
        const double slack = 1e-12 * (size + 1);
        for (std::size_t j = 0; j < r.coefficients.size(); ++j) {
          const double a = sign * r.coefficients[j];
          if (a == 0 || (infinite == 1 && j != open)) continue;
          const double rest = infinite == 1 ? least : least - a * (a > 0 ? lo[j] : hi[j]);
          const double reach = (sign * r.rhs - rest) / a;
          const bool whole_number = j < integer.size() && integer[j];
          if (a > 0) {
            const double bound = whole_number ? std::floor(reach + slack) : reach + slack;
            if (bound < hi[j]) {
              hi[j] = bound;
              moved = true;
            }
          } else {
            const double bound = whole_number ? std::ceil(reach - slack) : reach - slack;
            if (bound > lo[j]) {
              lo[j] = bound;
              moved = true;
            }
          }
        }
      }
    }
    if (!moved) break;
  }
  return {std::move(lo), std::move(hi)};
}

// Rows whose binary variables' coefficients are tightened as far as every
// whole-number solution allows: where a row cannot be binding at one value
// of a binary (a big-M row, x <= M·b, once the other rows keep x below M),
// the binary's coefficient shrinks until it can. The rows' whole-number
// points stay the same, their relaxation comes closer to them.
std::vector<LinearRow> strengthened(std::vector<LinearRow> rows, const std::vector<double>& lower,
                                    const std::vector<double>& upper, const std::vector<bool>& integer) {
  const auto [lo, hi] = implied_bounds(rows, lower, upper, integer);
  const std::size_t n = std::min({lo.size(), hi.size(), integer.size()});
  for (auto& r : rows) {
    if (r.sense == Sense::Eq || r.coefficients.size() > n) continue;
    // In the form a · x <= rhs.
    const double sign = r.sense == Sense::Le ? 1 : -1;
    for (std::size_t k = 0; k < r.coefficients.size(); ++k) {
      const double a = sign * r.coefficients[k];
      if (a == 0 || !integer[k] || lower[k] != 0 || upper[k] != 1) continue;
      // The most the rest of the row can reach.
      double most = 0;
      double size = std::abs(r.rhs);
      bool bounded = true;
      for (std::size_t j = 0; j < r.coefficients.size() && bounded; ++j) {
        const double c = sign * r.coefficients[j];
        if (j == k || c == 0) continue;
        const double b = c > 0 ? hi[j] : lo[j];
        bounded = finite(b);
        most += c * b;
        size += std::abs(c * b);
      }
      if (!bounded) continue;
      const double rhs = sign * r.rhs;
      const double room = 1e-9 * (size + 1);  // what the change must exceed
      if (a < 0 && most >= rhs && most < rhs - a - room) {
        // Never binding at 1: the coefficient rises to where it is.
        r.coefficients[k] = sign * (rhs - most);
      } else if (a > 0 && most < rhs - room) {
        // Never binding at 0: coefficient and right side fall to where it is.
        const double d = rhs - most;
        r.coefficients[k] = sign * (a - d);
        r.rhs = sign * most;
      }
    }
  }
  return rows;
}

}  // namespace

Relaxation tableau_relaxation(const std::vector<double>& cost, const std::vector<LinearRow>& rows,
                              std::uint64_t& budget, const std::vector<bool>& integer) {
  struct State {
    std::vector<LinearRow> rows;  // the model's, then the cuts added at the root
    std::optional<FinalTableau> warm;
  };
  auto state = std::make_shared<State>();
  state->rows = rows;
  return [&cost, &budget, integer, state](const std::vector<double>& lo, const std::vector<double>& hi) {
    auto& st = *state;
    if (st.warm) return resolve_lp_tableau(*st.warm, cost, st.rows, lo, hi, budget).outcome;
    // The root, whose bounds hold for every node: its rows strengthened as
    // those bounds allow, and the cuts they imply.
    st.rows = strengthened(std::move(st.rows), lo, hi, integer);
    for (auto& cut : cardinality_cuts(st.rows, lo, hi, integer)) st.rows.push_back(std::move(cut));
    auto solved = solve_lp_tableau(cost, st.rows, lo, hi, budget);
    if (solved.tableau) st.warm = std::move(*solved.tableau);
    return std::move(solved.outcome);
  };
}

double objective_step(const std::vector<double>& cost, const std::vector<bool>& integer) {
  double step = 0;
  for (std::size_t j = 0; j < cost.size(); ++j) {
    const double c = std::abs(cost[j]);
    if (c == 0) continue;
    if (j >= integer.size() || !integer[j]) return 0;
    const double whole = std::round(c);
    if (!(std::abs(c - whole) <= 1e-9 * whole) || whole > 1e15) return 0;
    // The greatest common divisor of the whole costs so far.
    double a = step;
    double b = whole;
    while (b != 0) {
      const double r = std::fmod(a, b);
      a = b;
      b = r;
    }
    step = a;
  }
  return step;
}

namespace {

// Pseudo-costs: per variable and side, the objective's rise per unit a
// branch moved it, averaged over the nodes solved so far; they choose the
// variable to branch on.
class PseudoCosts {
 public:
  explicit PseudoCosts(std::size_t n) : down_(n), up_(n) {}

  // A node made by moving `var` by `moved` on side `up` solved to a rise of
  // the objective of `rise` over its parent's.
  void record(std::size_t var, bool up, double moved, double rise) {
    Rise& r = (up ? up_ : down_)[var];
    r.sum += std::max(rise, 0.0) / moved;
    ++r.count;
  }

  // The whole-number variable with a fractional value whose expected rise
  // of the objective on both sides, their product, is largest: a variable
  // that moves the bound on both sides. Nothing where every one is whole.
  std::optional<std::size_t> branch(const std::vector<double>& values, const std::vector<bool>& integer,
                                    std::size_t count) const {
    // Sides never branched on count as the average of those that were.
    const double down_default = average(down_);
    const double up_default = average(up_);
    std::optional<std::size_t> branch;
    double best_score = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!integer[i]) continue;
      const double dist = std::abs(values[i] - round_half_away(values[i]));
      if (!(dist > 1e-6)) continue;
      const double f = values[i] - std::floor(values[i]);
      const auto& d = down_[i];
      const auto& u = up_[i];
      const double down = (d.count == 0 ? down_default : d.sum / static_cast<double>(d.count)) * f;
      const double up = (u.count == 0 ? up_default : u.sum / static_cast<double>(u.count)) * (1 - f);
      const double score = std::max(down, 1e-6) * std::max(up, 1e-6);
      if (!branch || score >= best_score) {
        branch = i;
        best_score = score;
      }
    }
    return branch;
  }

 private:
  struct Rise {
    double sum = 0;
    std::uint64_t count = 0;
  };
  static double average(const std::vector<Rise>& rises) {
    double sum = 0;
    std::uint64_t n = 0;
    for (const Rise& r : rises) {
      if (r.count == 0) continue;
      sum += r.sum / static_cast<double>(r.count);
      ++n;
    }
    return n == 0 ? 1.0 : sum / static_cast<double>(n);
  }

  std::vector<Rise> down_;
  std::vector<Rise> up_;
};

struct Node {
  std::vector<double> lower;
  std::vector<double> upper;
  double bound = -INFINITY;  // its parent's objective: none of its solutions is better
  std::uint64_t order = 0;   // when it was made, to break ties
  // The branch that made it: the variable, the side, and how far the
  // parent's value was from the new bound.
  std::optional<std::size_t> var = std::nullopt;
  bool up = false;
  double moved = 0;
};

// The two children of `parent` (solved to `z`) branching on variable `i`
// at its value `v`: the side to explore next second, made last so that on
// a tie of bounds it is taken first.
std::pair<Node, Node> children(Node parent, std::size_t i, double v, double z, std::uint64_t& made) {
  Node down = parent;
  down.upper[i] = std::min(down.upper[i], std::floor(v));
  Node up = std::move(parent);
  up.lower[i] = std::max(up.lower[i], std::ceil(v));
  down.bound = up.bound = z;
  down.var = up.var = i;
  down.up = false;
  up.up = true;
  down.moved = v - std::floor(v);
  up.moved = std::ceil(v) - v;
  const bool up_next = v - std::floor(v) >= 0.5;
  Node& next = up_next ? up : down;
  Node& other = up_next ? down : up;
  other.order = made++;
  next.order = made++;
  return {std::move(other), std::move(next)};
}

}  // namespace

Outcome branch_and_bound(const std::vector<double>& lower, const std::vector<double>& upper,
                         const std::vector<bool>& integer, std::uint64_t node_limit, double gap,
                         const Relaxation& relax, double step) {
  PseudoCosts pseudo(integer.size());
  // Until there is an incumbent, the nodes wait on a stack (depth first,
  // the nearer side next), which finds one soonest; from then on the node
  // with the best bound is taken next, which proves it optimal in the
  // fewest nodes.
  std::vector<Node> waiting;
  // The heap's order: a worse bound, or on a tie an older node, waits.
  const auto later = [](const Node& a, const Node& b) {
    const auto key = [](const Node& x) { return std::isnan(x.bound) ? -INFINITY : x.bound; };
    return key(a) > key(b) || (key(a) == key(b) && a.order < b.order);
  };
  Node current{lower, upper};
  std::optional<Solved> incumbent;
  bool incomplete = false;
  Limit cut_short = Limit::Evaluations;  // what left a node incomplete
  std::uint64_t solved = 0;
  std::uint64_t made = 0;
  bool root = true;
  const auto stop = [&](Limit why) -> Outcome {
    if (incumbent) {
      incumbent->complete = false;
      incumbent->limit = why;
      return std::move(*incumbent);
    }
    return EvaluationLimit{why};
  };
  // Whether a node whose solutions are no better than z can beat the
  // incumbent by more than the gap. On a lattice of objective values (every
  // cost a multiple of `step` on whole-number variables) z rounds up to the
  // next value the lattice has.
  const auto hopeless = [&](double z) {
    if (!incumbent || std::isnan(z)) return false;
    const double best = incumbent->objective;
    const double margin = 1e-9 * (std::abs(best) + 1);
    if (step > 0 && std::isfinite(z)) z = std::max(z, step * std::ceil(z / step - 1e-6));
    return z >= best - gap * std::max(std::abs(best), 1e-12) - margin;
  };
  for (;;) {
    Outcome out = relax(current.lower, current.upper);
    ++solved;
    if (auto* s = std::get_if<Solved>(&out)) {
      if (current.var && current.moved > 0 && std::isfinite(current.bound)) {
        pseudo.record(*current.var, current.up, current.moved, s->objective - current.bound);
      }
      if (!s->complete && !incomplete) {
        incomplete = true;
        cut_short = s->limit;
      }
      const double z = s->objective;
      if (!hopeless(z)) {
        const std::size_t count =
            std::min({integer.size(), s->values.size(), current.lower.size(), current.upper.size()});
        if (const auto branch = pseudo.branch(s->values, integer, count)) {
          auto [other, next] = children(std::move(current), *branch, s->values[*branch], z, made);
          for (Node* child : {&other, &next}) {
            waiting.push_back(std::move(*child));
            if (incumbent) std::push_heap(waiting.begin(), waiting.end(), later);
          }
        } else {
          for (std::size_t i = 0; i < count; ++i) {
            if (integer[i]) s->values[i] = round_half_away(s->values[i]);
          }
          const bool first = !incumbent;
          incumbent = Solved{std::move(s->values), z, true};
          if (first) std::make_heap(waiting.begin(), waiting.end(), later);
        }
      }
    } else if (std::holds_alternative<Unbounded>(out)) {
      if (root) return Unbounded{};
    } else if (const auto* limit = std::get_if<EvaluationLimit>(&out)) {
      return stop(limit->limit);
    }
    root = false;
    // The next node worth solving.
    bool found = false;
    while (!waiting.empty() && !found) {
      if (incumbent) std::pop_heap(waiting.begin(), waiting.end(), later);
      Node next = std::move(waiting.back());
      waiting.pop_back();
      if (hopeless(next.bound)) continue;
      if (solved >= node_limit) return stop(Limit::Nodes);
      current = std::move(next);
      found = true;
    }
    if (!found) break;
  }
  if (incumbent) {
    incumbent->complete = !incomplete;
    incumbent->limit = cut_short;
    return std::move(*incumbent);
  }
  if (incomplete) return EvaluationLimit{cut_short};
  return Infeasible{};
}

Outcome whole_number_search(SimplexProgram& program, const std::vector<double>& lower,
                            const std::vector<double>& upper, const std::vector<bool>& integer,
                            std::uint64_t node_limit, double gap) {
  const Relaxation relax = tableau_relaxation(program.objective, program.rows, program.budget, integer);
  return branch_and_bound(lower, upper, integer, node_limit, gap, relax, objective_step(program.objective, integer));
}

}  // namespace quarn_optim::lp
