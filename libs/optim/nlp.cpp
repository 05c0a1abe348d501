#include "optim/nlp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

namespace quarn_optim::nlp {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kFeasible = 1e-6;    // row tolerance, relative to the row's own scale
constexpr double kStationary = 1e-8;  // first-order tolerance, relative to the objective's scale
constexpr double kStalledStationary = 1e-6;  // the same where no step improves the point
constexpr double kCentral = 6e-6;     // central difference step, relative to the variable
constexpr int kIterations = 500;
constexpr int kLineSearch = 30;
constexpr int kPenaltyRaises = 20;

using Matrix = std::vector<std::vector<double>>;

double typical(double x) { return std::max(std::abs(x), 1.0); }

// Solves a·x = b in place (x in b) by Gaussian elimination with partial
// pivoting; false when a is singular to working precision. Unlike the
// Sensitivity report's solve, a pivot is judged against its own column,
// not the whole matrix: the step problem mixes curvatures of every scale.
bool solve_dense(Matrix& a, std::vector<double>& b) {
  const std::size_t k = b.size();
  // A pivot is too small against the largest entry of its column.
  std::vector<double> column(k, 0.0);
  for (const auto& row : a) {
    for (std::size_t j = 0; j < k; ++j) column[j] = std::max(column[j], std::abs(row[j]));
  }
  for (std::size_t c = 0; c < k; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < k; ++r) {
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    }
    if (!(std::abs(a[p][c]) > column[c] * 1e-13) || !std::isfinite(a[p][c])) return false;
    std::swap(a[p], a[c]);
    std::swap(b[p], b[c]);
    for (std::size_t r = c + 1; r < k; ++r) {
      const double f = a[r][c] / a[c][c];
      if (f == 0) continue;
      for (std::size_t j = c; j < k; ++j) a[r][j] -= f * a[c][j];
      b[r] -= f * b[c];
    }
  }
  for (std::size_t c = k; c-- > 0;) {
    double s = b[c];
    for (std::size_t j = c + 1; j < k; ++j) s -= a[c][j] * b[j];
    b[c] = s / a[c][c];
  }
  return true;
}

// One linear constraint a·z >= b of the step problem, sparse.
struct Cut {
  std::vector<std::pair<std::size_t, double>> a;
  double b = 0;

  double at(const std::vector<double>& z) const {
    double s = 0;
    for (const auto& [j, v] : a) s += v * z[j];
    return s;
  }
};

struct QpSolution {
  std::vector<double> z;
  std::vector<double> mult;        // one per cut: its multiplier, 0 when it does not bind
  std::vector<std::size_t> work;  // the cuts that bind at z
};

// min ½ zᵀHz + cᵀz subject to the cuts, from a point z that meets them: a
// primal active-set method (H positive definite), one constraint added or
// dropped per step. The bounds among `hint` (cuts on one variable) that
// hold at z start in the working set, so a search whose bounds stay put
// needs few steps.
QpSolution solve_qp(const Matrix& h, const std::vector<double>& c, const std::vector<Cut>& cuts,
                    std::vector<double> z, const std::vector<std::size_t>& hint) {
  const std::size_t n = z.size();
  std::vector<std::size_t> work;
  std::vector<bool> in(cuts.size(), false);
  std::vector<bool> held(n, false);
  for (const std::size_t k : hint) {
    if (k >= cuts.size() || in[k] || cuts[k].a.size() != 1) continue;
    const std::size_t j = cuts[k].a.front().first;
    if (held[j] || std::abs(cuts[k].at(z) - cuts[k].b) > 1e-12 * (1 + std::abs(cuts[k].b))) continue;
    held[j] = true;
    in[k] = true;
    work.push_back(k);
  }
  std::vector<double> mult(cuts.size(), 0.0);
  const std::size_t most = 50 + 10 * (n + cuts.size());
  for (std::size_t iter = 0; iter < most; ++iter) {
    const std::size_t k = n + work.size();
    Matrix m(k, std::vector<double>(k, 0.0));
    std::vector<double> rhs(k, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      double gi = c[i];
      for (std::size_t j = 0; j < n; ++j) {
        m[i][j] = h[i][j];
        gi += h[i][j] * z[j];
      }
      rhs[i] = -gi;
    }
    for (std::size_t q = 0; q < work.size(); ++q) {
      for (const auto& [j, v] : cuts[work[q]].a) {
        m[n + q][j] = v;
        m[j][n + q] = -v;
      }
    }
    if (!solve_dense(m, rhs)) break;
    double step = 0;
    double size = 1;
    for (std::size_t i = 0; i < n; ++i) {
      step = std::max(step, std::abs(rhs[i]));
      size = std::max(size, std::abs(z[i]));
    }
    if (step <= 1e-13 * size) {
      std::optional<std::size_t> drop;
      double worst = 0;
      for (std::size_t q = 0; q < work.size(); ++q) worst = std::max(worst, std::abs(rhs[n + q]));
      worst *= -1e-10;
      for (std::size_t q = 0; q < work.size(); ++q) {
        if (rhs[n + q] < worst) {
          worst = rhs[n + q];
          drop = q;
        }
      }
      if (!drop) {
        for (std::size_t q = 0; q < work.size(); ++q) mult[work[q]] = std::max(rhs[n + q], 0.0);
        return {std::move(z), std::move(mult), std::move(work)};
      }
      in[work[*drop]] = false;
      work.erase(work.begin() + static_cast<std::ptrdiff_t>(*drop));
      continue;
    }
    double alpha = 1;
    std::optional<std::size_t> block;
    for (std::size_t k2 = 0; k2 < cuts.size(); ++k2) {
      if (in[k2]) continue;
      double ap = 0;
      double mag = 0;
      for (const auto& [j, v] : cuts[k2].a) {
        ap += v * rhs[j];
        mag += std::abs(v * rhs[j]);
      }
      if (!(ap < -1e-12 * mag)) continue;
      const double room = (cuts[k2].b - cuts[k2].at(z)) / ap;
      if (room < alpha) {
        alpha = std::max(room, 0.0);
        block = k2;
      }
    }
    for (std::size_t i = 0; i < n; ++i) z[i] += alpha * rhs[i];
    if (block) {
      in[*block] = true;
      work.push_back(*block);
    }
  }
  return {std::move(z), std::move(mult), std::move(work)};
}

struct Point {
  std::vector<double> x;
  double f = 0;           // shaped objective
  std::vector<double> g;  // shaped rows
};

// The first derivatives at a point: of the shaped objective and of each
// shaped row (one list of n per row).
struct Slopes {
  std::vector<double> f;
  Matrix g;
};

bool any_nan(const std::vector<double>& v) {
  return std::any_of(v.begin(), v.end(), [](double d) { return std::isnan(d); });
}

}  // namespace

std::pair<double, std::vector<double>> shape(const Evaluation& at, const std::vector<Row>& rows, GoalKind goal,
                                             double target) {
  std::vector<double> g(std::min(at.first.size(), rows.size()));
  for (std::size_t r = 0; r < g.size(); ++r) g[r] = rows[r].sense == Sense::Ge ? -at.first[r] : at.first[r];
  return {shaped_objective(goal, target, at.second), std::move(g)};
}

void project(std::vector<double>& point, const std::vector<double>& lower, const std::vector<double>& upper) {
  for (std::size_t i = 0; i < std::min({point.size(), lower.size(), upper.size()}); ++i) {
    if (lower[i] > point[i]) point[i] = lower[i];
    if (point[i] > upper[i]) point[i] = upper[i];
  }
}

double violation(const std::vector<double>& g, const std::vector<Sense>& senses) {
  double v = 0;
  for (std::size_t r = 0; r < std::min(g.size(), senses.size()); ++r) {
    if (std::isnan(g[r])) return kInf;
    v = std::max(v, senses[r] == Sense::Eq ? std::abs(g[r]) : std::max(g[r], 0.0));
  }
  return v;
}

Outcome nlp(const Oracle& eval, const std::vector<Row>& rows, const std::vector<double>& start,
            const std::vector<double>& lower, const std::vector<double>& upper, GoalKind goal, double target) {
  const std::size_t n = start.size();
  const std::size_t m = rows.size();
  std::vector<Sense> senses;
  senses.reserve(m);
  double constants = 1;
  for (const Row& r : rows) {
    senses.push_back(r.sense);
    constants = std::max(constants, std::abs(r.constant));
  }
  std::vector<double> lo(n, -kInf);
  std::vector<double> hi(n, kInf);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < lower.size() && i < upper.size()) {
      lo[i] = lower[i];
      hi[i] = upper[i];
    } else {
      if (i < lower.size()) lo[i] = lower[i];
      if (i < upper.size()) hi[i] = upper[i];
    }
  }
  const auto at = [&](std::vector<double> x) -> std::optional<Point> {
    const auto e = eval.eval(x);
    if (!e) return std::nullopt;
    auto [f, g] = shape(*e, rows, goal, target);
    return Point{std::move(x), f, std::move(g)};
  };
  // How far a row may miss: relative to its right side, to the size of its
  // terms at x, and to the model's largest right side.
  std::vector<double> row_scale(m, constants);
  const auto tolerance = [&](std::size_t r) { return kFeasible * row_scale[r]; };
  const auto feasible = [&](const std::vector<double>& g) {
    if (g.size() < m) return false;
    for (std::size_t r = 0; r < m; ++r) {
      const double miss = senses[r] == Sense::Eq ? std::abs(g[r]) : g[r];
      if (std::isnan(miss) || miss > tolerance(r)) return false;
    }
    return true;
  };
  const auto within_ten = [&](const std::vector<double>& g) {
    if (g.size() < m) return m == 0;
    for (std::size_t r = 0; r < m; ++r) {
      const double miss = senses[r] == Sense::Eq ? std::abs(g[r]) : g[r];
      if (std::isnan(miss) || miss > 10 * tolerance(r)) return false;
    }
    return true;
  };

  std::vector<double> x0 = start;
  project(x0, lo, hi);

  // A linear model is solved exactly as a linear program: steps of 1 (or
  // less in a narrow box) that stay inside the bounds, a probe inside them.
  std::optional<Point> first;
  {
    std::vector<double> steps(n, 0.0);
    std::vector<double> probe = x0;
    for (std::size_t j = 0; j < n; ++j) {
      const double width = hi[j] - lo[j];
      if (!(width > 0)) continue;
      const double unit = std::min(1.0, width / 2);
      steps[j] = x0[j] + unit <= hi[j] ? unit : -unit;
      const double offset =
          (j % 2 == 0 ? 1.7 + 0.3 * static_cast<double>(j % 5) : -0.6 - 0.2 * static_cast<double>(j % 3)) *
          std::min(1.0, width / 4);
      if (x0[j] + offset >= lo[j] && x0[j] + offset <= hi[j]) {
        probe[j] = x0[j] + offset;
      } else if (x0[j] - offset >= lo[j] && x0[j] - offset <= hi[j]) {
        probe[j] = x0[j] - offset;
      } else {
        probe[j] = lo[j] + width * 0.37;
      }
    }
    std::optional<Evaluation> at_start;
    auto program = lp::linear_program(eval, rows, goal, target, x0, steps, probe, &at_start);
    if (!at_start) return EvaluationLimit{};
    auto [f0, g0] = shape(*at_start, rows, goal, target);
    if (!std::isfinite(f0) || g0.size() < m || any_nan(g0)) return Infeasible{};
    first = Point{x0, f0, g0};
    if (auto* lin = std::get_if<lp::SimplexProgram>(&program)) {
      for (std::size_t r = 0; r < m && r < lin->rows.size(); ++r) {
        double terms = std::abs(lin->rows[r].rhs);
        for (std::size_t j = 0; j < n && j < lin->rows[r].coefficients.size(); ++j) {
          terms = std::max(terms, std::abs(lin->rows[r].coefficients[j] * x0[j]));
        }
        row_scale[r] = std::max(row_scale[r], terms);
      }
      std::uint64_t budget = lin->budget;
      auto solved = lp::solve_lp_tableau(lin->objective, lin->rows, lo, hi, budget).outcome;
      if (std::holds_alternative<Unbounded>(solved)) return Unbounded{};
      if (std::holds_alternative<Infeasible>(solved)) return Infeasible{};
      if (auto* s = std::get_if<Solved>(&solved)) {
        auto checked = at(s->values);
        if (!checked) {
          if (within_ten(g0)) return Solved{x0, f0, false};
          return EvaluationLimit{};
        }
        if (std::isfinite(checked->f) && feasible(checked->g)) return Solved{std::move(checked->x), checked->f, true};
      }
      // The point does not check (a model linear only near the start) or
      // the work ran out: the general search below decides.
    } else if (std::get<std::string>(program) == "budget") {
      if (within_ten(g0)) return Solved{x0, f0, false};
      return EvaluationLimit{};
    }
  }

  Point cur = std::move(*first);
  const double unbounded = (std::abs(cur.f) + 1) * 1e15;

  // Where the search stops without its own test passing.
  const auto stop = [&](Limit why) -> Outcome {
    if (within_ten(cur.g)) return Solved{cur.x, cur.f, false, why};
    if (why == Limit::Evaluations) return EvaluationLimit{};
    return Infeasible{};
  };

  // Central differences inside the bounds, one-sided at them or where the
  // other side gives no number; a fixed variable has derivative 0 and costs
  // nothing.
  const auto slopes = [&](const Point& p) -> std::optional<Slopes> {
    Slopes s{std::vector<double>(n, 0.0), Matrix(m, std::vector<double>(n, 0.0))};
    for (std::size_t i = 0; i < n; ++i) {
      const double xi = p.x[i];
      const double h = kCentral * typical(xi);
      double a = xi - h < lo[i] ? xi : xi - h;
      double b = xi + h > hi[i] ? xi : xi + h;
      if (a >= b) continue;
      const auto side = [&](double v) -> std::optional<Point> {
        if (v == xi) return p;
        std::vector<double> q = p.x;
        q[i] = v;
        return at(std::move(q));
      };
      auto pa = side(a);
      if (!pa) return std::nullopt;
      auto pb = side(b);
      if (!pb) return std::nullopt;
      const auto broken = [&](const Point& q) { return !std::isfinite(q.f) || q.g.size() < m || any_nan(q.g); };
      if (broken(*pa) && a != xi) {
        pa = p;
        a = xi;
      }
      if (broken(*pb) && b != xi) {
        pb = p;
        b = xi;
      }
      if (a >= b || broken(*pa) || broken(*pb)) continue;
      const double w = b - a;
      s.f[i] = (pb->f - pa->f) / w;
      for (std::size_t r = 0; r < m; ++r) s.g[r][i] = (pb->g[r] - pa->g[r]) / w;
    }
    return s;
  };

  auto grad = slopes(cur);
  if (!grad) return stop(Limit::Evaluations);
  for (std::size_t r = 0; r < m; ++r) {
    double terms = 0;
    for (std::size_t j = 0; j < n; ++j) terms = std::max(terms, std::abs(grad->g[r][j]) * typical(cur.x[j]));
    row_scale[r] = std::max(row_scale[r], terms);
  }

  double largest_x = 1;
  double grad_scale = 0;
  for (std::size_t i = 0; i < n; ++i) {
    largest_x = std::max(largest_x, std::abs(cur.x[i]));
    grad_scale = std::max(grad_scale, std::abs(grad->f[i]) * typical(cur.x[i]));
  }
  // The objective's own scale: its value at the start and its value and
  // first-order change at the point reached, whichever is largest (the
  // gradient at the start may be that of a kink, such as a square root at
  // 0, which says nothing of the optimum).
  const double start_scale = std::max({std::abs(cur.f), grad_scale, std::numeric_limits<double>::min()});
  const double start_value = std::max(std::abs(cur.f), std::numeric_limits<double>::min());
  const auto objective_scale = [&](const Point& p, const Slopes& s) {
    double change = 0;
    for (std::size_t i = 0; i < n; ++i) change = std::max(change, std::abs(s.f[i]) * typical(p.x[i]));
    return std::max({start_value, std::abs(p.f), change});
  };

  // A first curvature that makes the first step about as long as the
  // largest variable (or 1).
  const auto initial_curvature = [&](const Slopes& s) {
    double largest = 0;
    for (const double d : s.f) largest = std::max(largest, std::abs(d));
    if (largest > 0) return largest / largest_x;
    return std::max(std::abs(cur.f), 1.0) / (largest_x * largest_x);
  };
  const auto identity = [&](double b0) {
    Matrix b(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) b[i][i] = b0;
    return b;
  };
  Matrix hess = identity(initial_curvature(*grad));
  bool fresh = true;  // hess is still the scaled identity

  double rho = 0;
  {
    double row_grad = kInf;
    double fmax = 0;
    for (const double d : grad->f) fmax = std::max(fmax, std::abs(d));
    for (std::size_t r = 0; r < m; ++r) {
      double gmax = 0;
      for (const double d : grad->g[r]) gmax = std::max(gmax, std::abs(d));
      if (gmax > 0) row_grad = std::min(row_grad, gmax);
    }
    const double pull = std::max(fmax, initial_curvature(*grad) * largest_x);
    rho = std::isfinite(row_grad) ? 10 * pull / row_grad : pull;
    rho = std::max(rho, 1e-30);
  }
  const auto miss = [&](const std::vector<double>& g) {
    double sum = 0;
    for (std::size_t r = 0; r < m; ++r) sum += senses[r] == Sense::Eq ? std::abs(g[r]) : std::max(g[r], 0.0);
    return sum;
  };
  const auto merit = [&](const Point& p) {
    if (!std::isfinite(p.f) || p.g.size() < m || any_nan(p.g)) return kInf;
    return p.f + rho * miss(p.g);
  };

  // The step problem in z = (d, t): the model's change d and one elastic
  // slack t per row, so the linearised rows can always be met.
  const std::size_t nz = n + m;
  std::vector<double> lambda(m, 0.0);
  std::vector<std::size_t> binding;  // the step problem's working set last time
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    std::vector<Cut> cuts;
    std::vector<std::size_t> first_cut(m, 0);
    for (std::size_t r = 0; r < m; ++r) {
      first_cut[r] = cuts.size();
      Cut c;
      for (std::size_t j = 0; j < n; ++j) {
        if (grad->g[r][j] != 0) c.a.emplace_back(j, -grad->g[r][j]);
      }
      c.a.emplace_back(n + r, 1.0);
      c.b = cur.g[r];
      cuts.push_back(c);
      if (senses[r] == Sense::Eq) {
        for (auto& [j, v] : c.a) {
          if (j < n) v = -v;
        }
        c.b = -cur.g[r];
        cuts.push_back(std::move(c));
      }
      cuts.push_back({{{n + r, 1.0}}, 0.0});
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isfinite(lo[i])) cuts.push_back({{{i, 1.0}}, lo[i] - cur.x[i]});
      if (std::isfinite(hi[i])) cuts.push_back({{{i, -1.0}}, cur.x[i] - hi[i]});
    }
    Matrix h(nz, std::vector<double>(nz, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) h[i][j] = hess[i][j];
    }
    std::vector<double> z0(nz, 0.0);
    for (std::size_t r = 0; r < m; ++r) z0[n + r] = senses[r] == Sense::Eq ? std::abs(cur.g[r]) : std::max(cur.g[r], 0.0);

    QpSolution qp;
    double slack = 0;
    bool consistent = true;
    for (int raise = 0; raise <= kPenaltyRaises; ++raise) {
      std::vector<double> c(nz, 0.0);
      for (std::size_t i = 0; i < n; ++i) c[i] = grad->f[i];
      for (std::size_t r = 0; r < m; ++r) {
        c[n + r] = rho;
        // A slight curvature keeps the step problem strictly convex.
        h[n + r][n + r] = rho * 1e-9 / row_scale[r];
      }
      qp = solve_qp(h, c, cuts, z0, binding);
      double now = 0;
      for (std::size_t r = 0; r < m; ++r) now += qp.z[n + r] / row_scale[r];
      if (now <= 1e-3 * kFeasible) {
        slack = now;
        break;
      }
      if (raise > 0 && now > 0.99 * slack) {
        consistent = false;
        slack = now;
        break;
      }
      slack = now;
      if (raise < kPenaltyRaises) rho *= 10;
    }
    binding = qp.work;
    for (std::size_t r = 0; r < m; ++r) {
      const double mu = qp.mult[first_cut[r]];
      lambda[r] = senses[r] == Sense::Eq ? mu - qp.mult[first_cut[r] + 1] : mu;
    }

    // First-order conditions at x: the rows hold, and the gradient of the
    // Lagrangian vanishes but for the pull of the bounds that hold x. The
    // measure is the largest first-order change of the objective so left,
    // relative to the objective's scale.
    double kkt = kInf;
    if (feasible(cur.g)) {
      const double scale = objective_scale(cur, *grad);
      kkt = 0;
      for (std::size_t i = 0; i < n; ++i) {
        double res = grad->f[i];
        for (std::size_t r = 0; r < m; ++r) res += lambda[r] * grad->g[r][i];
        const double reach = kCentral * typical(cur.x[i]);
        if (cur.x[i] - lo[i] <= reach) res = std::min(res, 0.0);
        if (hi[i] - cur.x[i] <= reach) res = std::max(res, 0.0);
        kkt = std::max(kkt, std::abs(res) * typical(cur.x[i]) / scale);
      }
      for (std::size_t r = 0; r < m; ++r) {
        if (senses[r] != Sense::Eq) kkt = std::max(kkt, std::abs(lambda[r] * cur.g[r]) / scale);
      }
      if (!std::isfinite(kkt)) kkt = kInf;
      if (kkt <= kStationary) return Solved{cur.x, cur.f, true};
    }
    // No step can improve the point any more: it is optimal when the
    // conditions hold within the looser tolerance differences allow.
    const auto stalled = [&]() -> Outcome {
      if (kkt <= kStalledStationary) return Solved{cur.x, cur.f, true};
      if (!consistent && !within_ten(cur.g)) return Infeasible{};
      return stop(Limit::Progress);
    };

    std::vector<double> d(qp.z.begin(), qp.z.begin() + static_cast<std::ptrdiff_t>(n));
    double linear = 0;
    double curve = 0;
    for (std::size_t i = 0; i < n; ++i) {
      linear += grad->f[i] * d[i];
      for (std::size_t j = 0; j < n; ++j) curve += d[i] * hess[i][j] * d[j];
    }
    const double phi = merit(cur);
    double slacks = 0;
    for (std::size_t r = 0; r < m; ++r) slacks += qp.z[n + r];
    // The decrease of the merit function the step problem promises.
    const double predicted = rho * (miss(cur.g) - slacks) - linear - 0.5 * curve;
    double relative_step = 0;
    for (std::size_t i = 0; i < n; ++i) relative_step = std::max(relative_step, std::abs(d[i]) / typical(cur.x[i]));
    if (!(predicted > 1e-15 * (std::abs(phi) + start_scale)) || relative_step <= 1e-14) {
      if (!fresh) {
        hess = identity(initial_curvature(*grad));
        fresh = true;
        continue;
      }
      return stalled();
    }

    std::optional<Point> next;
    double alpha = 1;
    for (int trial = 0; trial < kLineSearch; ++trial, alpha *= 0.5) {
      std::vector<double> xt = cur.x;
      for (std::size_t i = 0; i < n; ++i) xt[i] += alpha * d[i];
      project(xt, lo, hi);
      auto p = at(std::move(xt));
      if (!p) return stop(Limit::Evaluations);
      const double phit = merit(*p);
      if (phit <= phi - 1e-4 * alpha * predicted) {
        next = std::move(p);
        break;
      }
    }
    if (!next) {
      if (!fresh) {
        hess = identity(initial_curvature(*grad));
        fresh = true;
        continue;
      }
      return stalled();
    }
    if (std::abs(next->f) > unbounded) return Unbounded{};
    for (std::size_t i = 0; i < n; ++i) {
      if (std::abs(next->x[i]) > (std::abs(start[i]) + 1) * 1e15) return Unbounded{};
    }
    auto grad2 = slopes(*next);
    if (!grad2) {
      cur = std::move(*next);
      return stop(Limit::Evaluations);
    }

    // Damped BFGS on the Lagrangian's gradient, so the model stays convex.
    std::vector<double> s(n);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
      s[i] = next->x[i] - cur.x[i];
      double before = grad->f[i];
      double after = grad2->f[i];
      for (std::size_t r = 0; r < m; ++r) {
        before += lambda[r] * grad->g[r][i];
        after += lambda[r] * grad2->g[r][i];
      }
      y[i] = after - before;
    }
    double sy = 0;
    double ss = 0;
    double yy = 0;
    for (std::size_t i = 0; i < n; ++i) {
      sy += s[i] * y[i];
      ss += s[i] * s[i];
      yy += y[i] * y[i];
    }
    if (ss > 0) {
      if (fresh && sy > 0) hess = identity(yy / sy);
      std::vector<double> bs(n, 0.0);
      double sbs = 0;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) bs[i] += hess[i][j] * s[j];
        sbs += s[i] * bs[i];
      }
      if (sbs > 0) {
        const double theta = sy >= 0.2 * sbs ? 1.0 : 0.8 * sbs / (sbs - sy);
        std::vector<double> r(n);
        double sr = 0;
        for (std::size_t i = 0; i < n; ++i) {
          r[i] = theta * y[i] + (1 - theta) * bs[i];
          sr += s[i] * r[i];
        }
        if (sr > 0) {
          for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) hess[i][j] += r[i] * r[j] / sr - bs[i] * bs[j] / sbs;
          }
          fresh = false;
        }
      }
    }
    cur = std::move(*next);
    grad = std::move(grad2);
  }
  return stop(Limit::Progress);
}

}  // namespace quarn_optim::nlp
