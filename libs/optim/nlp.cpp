#include "optim/nlp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "optim/sensitivity.h"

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

// Whether cut k's normal lies, to rounding, in the span of the normals of
// the working set: such a cut holds as far as they hold, and adding it
// would make the step system singular (an equality row met exactly is two
// opposite cuts beside its slack's bound).
bool implied(const std::vector<Cut>& cuts, const std::vector<std::size_t>& work, std::size_t k, std::size_t size) {
  std::vector<std::vector<double>> basis;
  const auto dense = [&](const Cut& c) {
    std::vector<double> v(size, 0.0);
    for (const auto& [j, a] : c.a) v[j] += a;
    return v;
  };
  const auto reduce = [&](std::vector<double>& v) {
    for (const auto& q : basis) {
      double dot = 0;
      for (std::size_t j = 0; j < size; ++j) dot += q[j] * v[j];
      for (std::size_t j = 0; j < size; ++j) v[j] -= dot * q[j];
    }
    double norm = 0;
    for (const double x : v) norm += x * x;
    return std::sqrt(norm);
  };
  for (const std::size_t w : work) {
    std::vector<double> v = dense(cuts[w]);
    const double norm = reduce(v);
    if (!(norm > 0)) continue;
    for (double& x : v) x /= norm;
    basis.push_back(std::move(v));
  }
  std::vector<double> v = dense(cuts[k]);
  double size_k = 0;
  for (const double x : v) size_k += x * x;
  return reduce(v) <= 1e-10 * std::sqrt(size_k);
}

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
  // The constraint rows of the step system are weighed by the curvature's
  // size, so their pivots are judged on the curvature's scale: against
  // curvatures of 1e8 and more, rows of unit slopes would leave pivots that
  // look like zeros (their multipliers come out divided by the weight).
  double weight = 0;
  for (std::size_t i = 0; i < n; ++i) weight = std::max(weight, std::abs(h[i][i]));
  if (!(weight > 0) || !std::isfinite(weight)) weight = 1;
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
        m[n + q][j] = weight * v;
        m[j][n + q] = -weight * v;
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
        for (std::size_t q = 0; q < work.size(); ++q) mult[work[q]] = std::max(weight * rhs[n + q], 0.0);
        return {std::move(z), std::move(mult), std::move(work)};
      }
      in[work[*drop]] = false;
      work.erase(work.begin() + static_cast<std::ptrdiff_t>(*drop));
      // What the dropped cut implied may bind again.
      for (std::size_t k2 = 0; k2 < cuts.size(); ++k2) {
        if (in[k2] && std::find(work.begin(), work.end(), k2) == work.end()) in[k2] = false;
      }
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
      if (!implied(cuts, work, *block, n)) work.push_back(*block);
    }
  }
  return {std::move(z), std::move(mult), std::move(work)};
}

struct Point {
  std::vector<double> x;
  double f = 0;           // shaped objective
  std::vector<double> g;  // shaped rows
  double value = 0;       // the objective as the model gives it
};

// The first derivatives at a point: of the shaped objective and of each
// shaped row (one list of n per row).
struct Slopes {
  std::vector<double> f;
  Matrix g;
  // The largest second difference of the shaped objective over a variable
  // times that variable's size squared: the change of the objective that a
  // step as long as the variables brings, where its slope is no measure of
  // that (at an optimum of value 0).
  double curvature = 0;
};

// A target met: the objective within a millionth of it (the shaped
// objective is its squared distance).
bool meets_target(double shaped, double target) { return std::sqrt(shaped) <= kFeasible * typical(target); }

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

namespace {

// One run of the search: the model's rows and bounds, the point reached,
// its slopes, the curvature and the penalty, and the steps of an iteration.
class Sqp {
 public:
  Sqp(const Oracle& eval, const std::vector<Row>& rows, const std::vector<double>& start,
      const std::vector<double>& lower, const std::vector<double>& upper, GoalKind goal, double target)
      : eval_(eval), rows_(rows), start_(start), goal_(goal), target_(target), n_(start.size()), m_(rows.size()),
        lo_(n_, -kInf), hi_(n_, kInf) {
    double constants = 1;
    senses_.reserve(m_);
    for (const Row& r : rows) {
      senses_.push_back(r.sense);
      constants = std::max(constants, std::abs(r.constant));
    }
    for (std::size_t i = 0; i < n_; ++i) {
      if (i < lower.size()) lo_[i] = lower[i];
      if (i < upper.size()) hi_[i] = upper[i];
    }
    row_scale_.assign(m_, constants);
    lambda_.assign(m_, 0.0);
  }

  Outcome run() {
    std::vector<double> x0 = start_;
    project(x0, lo_, hi_);
    if (auto done = solve_if_linear(std::move(x0))) return std::move(*done);
    if (auto done = prepare()) return std::move(*done);
    for (int iteration = 0; iteration < kIterations; ++iteration) {
      std::vector<std::size_t> first_cut;
      const std::vector<Cut> cuts = step_cuts(first_cut);
      if (iteration > 0) ease_penalty();
      bool stuck = false;
      const QpSolution qp = solve_step(cuts, first_cut, stuck);
      const double kkt = stationarity();
      if (kkt <= kStationary) return Solved{cur_.x, cur_.f, true};

      std::vector<double> d(qp.z.begin(), qp.z.begin() + static_cast<std::ptrdiff_t>(n_));
      const double phi = merit(cur_);
      const double predicted = predicted_decrease(qp, d);
      double relative_step = 0;
      for (std::size_t i = 0; i < n_; ++i) relative_step = std::max(relative_step, std::abs(d[i]) / typical(cur_.x[i]));
      if (!(predicted > 1e-15 * (std::abs(phi) + least_decrease_scale())) || relative_step <= 1e-14) {
        if (restart_curvature()) continue;
        return stalled(kkt, stuck);
      }
      bool spent = false;
      std::optional<Point> next = line_search(d, phi, predicted, spent);
      if (spent) return stop(Limit::Evaluations);
      if (!next) {
        if (restart_curvature()) continue;
        return stalled(kkt, stuck);
      }
      bool away = std::abs(next->f) > unbounded_;
      for (std::size_t i = 0; i < n_; ++i) away = away || std::abs(next->x[i]) > (std::abs(start_[i]) + 1) * 1e15;
      if (away) {
        // Running away is unboundedness only along the rows; off them (where
        // they are flat, so the penalty no longer pulls) the search has not
        // reached them.
        const auto slope = [&](std::size_t r, std::size_t j) { return grad_.g[r][j]; };
        if (holds_far(next->g, next->x, slope, 10)) return Unbounded{};
        cur_ = std::move(*next);
        return stop(Limit::Progress);
      }
      auto grad2 = slopes(*next);
      if (!grad2) {
        cur_ = std::move(*next);
        return stop(Limit::Evaluations);
      }
      update_curvature(*next, *grad2);
      cur_ = std::move(*next);
      grad_ = std::move(*grad2);
    }
    return stop(Limit::Progress);
  }

 private:
  std::optional<Point> at(std::vector<double> x) const {
    const auto e = eval_.eval(x);
    if (!e) return std::nullopt;
    auto [f, g] = shape(*e, rows_, goal_, target_);
    return Point{std::move(x), f, std::move(g), e->second};
  }

  // How far a row may miss: relative to its right side, to the size of its
  // terms at x, and to the model's largest right side.
  double tolerance(std::size_t r) const { return kFeasible * row_scale_[r]; }

  bool within(const std::vector<double>& g, double times) const {
    if (g.size() < m_) return false;
    for (std::size_t r = 0; r < m_; ++r) {
      const double miss = senses_[r] == Sense::Eq ? std::abs(g[r]) : g[r];
      if (std::isnan(miss) || miss > times * tolerance(r)) return false;
    }
    return true;
  }
  bool feasible(const std::vector<double>& g) const { return within(g, 1); }

  // Whether the rows hold at a point far out, `times` their tolerance, to
  // what rounding leaves of their terms there: slope(r, j) is row r's slope
  // in variable j.
  template <class Slope>
  bool holds_far(const std::vector<double>& g, const std::vector<double>& x, const Slope& slope, double times) const {
    if (g.size() < m_) return false;
    for (std::size_t r = 0; r < m_; ++r) {
      double terms = row_scale_[r];
      for (std::size_t j = 0; j < n_ && j < x.size(); ++j) terms = std::max(terms, std::abs(slope(r, j) * x[j]));
      const double miss = senses_[r] == Sense::Eq ? std::abs(g[r]) : g[r];
      if (!(miss <= times * kFeasible * terms)) return false;
    }
    return true;
  }
  bool within_ten(const std::vector<double>& g) const { return g.size() < m_ ? m_ == 0 : within(g, 10); }

  // Where the search stops without its own test passing.
  Outcome stop(Limit why) const {
    if (within_ten(cur_.g)) return Solved{cur_.x, cur_.f, false, why};
    // A search that did not reach the rows shows nothing of the model.
    return EvaluationLimit{why};
  }

  // A model that looks linear from the start (steps of 1, or less in a
  // narrow box, that stay inside the bounds, and a probe inside them) is
  // tried as a linear program. Its answer is taken only where the model is
  // shown linear: the objective and every row at the answer are what the
  // program predicts, and the slopes there are the program's, so the
  // program's optimality is the model's. Anything else, an unbounded or
  // infeasible program included, is for the general search to decide: a
  // curve too gentle to show near a large start says nothing of where the
  // optimum lies. The outcome when that settles the search; otherwise the
  // start is the current point and the rows' scales include their terms
  // there.
  std::optional<Outcome> solve_if_linear(std::vector<double> x0) {
    std::vector<double> steps(n_, 0.0);
    std::vector<double> probe = x0;
    for (std::size_t j = 0; j < n_; ++j) {
      const double width = hi_[j] - lo_[j];
      if (!(width > 0)) continue;
      const double unit = std::min(1.0, width / 2);
      steps[j] = x0[j] + unit <= hi_[j] ? unit : -unit;
      const double offset =
          (j % 2 == 0 ? 1.7 + 0.3 * static_cast<double>(j % 5) : -0.6 - 0.2 * static_cast<double>(j % 3)) *
          std::min(1.0, width / 4);
      if (x0[j] + offset >= lo_[j] && x0[j] + offset <= hi_[j]) {
        probe[j] = x0[j] + offset;
      } else if (x0[j] - offset >= lo_[j] && x0[j] - offset <= hi_[j]) {
        probe[j] = x0[j] - offset;
      } else {
        probe[j] = lo_[j] + width * 0.37;
      }
    }
    std::optional<Evaluation> at_start;
    auto program = lp::linear_program(eval_, rows_, goal_, target_, x0, steps, probe, &at_start);
    if (!at_start) return EvaluationLimit{};
    auto [f0, g0] = shape(*at_start, rows_, goal_, target_);
    if (!std::isfinite(f0) || g0.size() < m_ || any_nan(g0)) return Infeasible{};
    cur_ = Point{x0, f0, g0, at_start->second};
    if (auto* lin = std::get_if<lp::SimplexProgram>(&program)) {
      for (std::size_t r = 0; r < m_ && r < lin->rows.size(); ++r) {
        double terms = std::abs(lin->rows[r].rhs);
        for (std::size_t j = 0; j < n_ && j < lin->rows[r].coefficients.size(); ++j) {
          terms = std::max(terms, std::abs(lin->rows[r].coefficients[j] * x0[j]));
        }
        row_scale_[r] = std::max(row_scale_[r], terms);
      }
      std::uint64_t budget = lin->budget;
      const lp::TableauSolve tableau = lp::solve_lp_tableau(lin->objective, lin->rows, lo_, hi_, budget);
      if (std::holds_alternative<Unbounded>(tableau.outcome) && runs_away(*lin, budget)) return Unbounded{};
      if (const auto* s = std::get_if<Solved>(&tableau.outcome)) {
        const auto there = eval_.eval(s->values);
        if (!there) {
          if (within_ten(g0)) return Solved{x0, f0, false};
          return EvaluationLimit{};
        }
        if (lp::predicts(*lin, s->values, *there)) {
          auto [f, g] = shape(*there, rows_, goal_, target_);
          if (std::isfinite(f) && feasible(g) && slopes_match(*lin, s->values, *there)) {
            return Solved{s->values, f, true};
          }
        }
      }
      // The answer does not check (a model linear only near the start), the
      // program has none, or the work ran out: the general search decides.
    } else if (std::get<std::string>(program) == "budget") {
      if (within_ten(g0)) return Solved{x0, f0, false};
      return EvaluationLimit{};
    }
    return std::nullopt;
  }

  // Whether an unbounded program shows the model unbounded: its optimum in
  // a box far wider than the search's own test of a runaway point is a
  // point the model agrees with, feasible (to the rounding of the rows'
  // terms out there), and beyond that test.
  bool runs_away(const lp::SimplexProgram& lin, std::uint64_t& budget) const {
    std::vector<double> lo = lo_;
    std::vector<double> hi = hi_;
    for (std::size_t j = 0; j < n_; ++j) {
      const double reach = (std::abs(start_[j]) + 1) * 1e16;
      lo[j] = std::max(lo[j], cur_.x[j] - reach);
      hi[j] = std::min(hi[j], cur_.x[j] + reach);
    }
    const auto boxed = lp::solve_lp_tableau(lin.objective, lin.rows, lo, hi, budget);
    const auto* far = std::get_if<Solved>(&boxed.outcome);
    if (far == nullptr) return false;
    const auto there = eval_.eval(far->values);
    if (!there || !lp::predicts(lin, far->values, *there)) return false;
    const auto [f, g] = shape(*there, rows_, goal_, target_);
    const auto coefficient = [&](std::size_t r, std::size_t j) {
      return r < lin.rows.size() && j < lin.rows[r].coefficients.size() ? lin.rows[r].coefficients[j] : 0.0;
    };
    if (!holds_far(g, far->values, coefficient, 1)) return false;
    bool beyond = std::abs(f) > (std::abs(cur_.f) + 1) * 1e15;
    for (std::size_t j = 0; j < n_; ++j) beyond = beyond || std::abs(far->values[j]) > (std::abs(start_[j]) + 1) * 1e15;
    return beyond;
  }

  // Whether the model's slopes at x, where it evaluates to `here`, are the
  // program's: of the objective and of every row, by central differences
  // inside the bounds (one-sided at them). False when an evaluation fails
  // or the evaluations run out.
  bool slopes_match(const lp::SimplexProgram& lin, const std::vector<double>& x, const Evaluation& here) const {
    const auto scale = [&](const std::vector<double>& coef) {
      double s = 0;
      for (std::size_t j = 0; j < n_ && j < coef.size(); ++j) s += std::abs(coef[j]) * typical(x[j]);
      return s;
    };
    const double objective_scale = scale(lin.gradient);
    std::vector<double> row_scales(m_, 0.0);
    for (std::size_t r = 0; r < m_ && r < lin.rows.size(); ++r) row_scales[r] = scale(lin.rows[r].coefficients);
    const auto close = [&](double slope, double coef, double value, double size, std::size_t j) {
      return std::abs(slope - coef) * typical(x[j]) <= 1e-6 * size + 1e-8 * (std::abs(value) + 1);
    };
    for (std::size_t j = 0; j < n_; ++j) {
      const double h = kCentral * typical(x[j]);
      const double a = x[j] - h < lo_[j] ? x[j] : x[j] - h;
      const double b = x[j] + h > hi_[j] ? x[j] : x[j] + h;
      if (a >= b) continue;
      const auto side = [&](double v) -> std::optional<Evaluation> {
        if (v == x[j]) return here;
        std::vector<double> q = x;
        q[j] = v;
        return eval_.eval(q);
      };
      const auto ea = side(a);
      if (!ea) return false;
      const auto eb = side(b);
      if (!eb) return false;
      const double w = b - a;
      const double coef = j < lin.gradient.size() ? lin.gradient[j] : 0;
      if (!close((eb->second - ea->second) / w, coef, here.second, objective_scale, j)) return false;
      for (std::size_t r = 0; r < m_; ++r) {
        if (r >= ea->first.size() || r >= eb->first.size() || r >= here.first.size() || r >= lin.rows.size()) {
          return false;
        }
        const auto& c = lin.rows[r].coefficients;
        const double slope = (eb->first[r] - ea->first[r]) / w;
        if (!close(slope, j < c.size() ? c[j] : 0, here.first[r], row_scales[r], j)) return false;
      }
    }
    return true;
  }

  // The slopes at the start, the rows' and the objective's scales, the
  // first curvature and the first penalty; the outcome when the
  // evaluations run out first.
  std::optional<Outcome> prepare() {
    unbounded_ = (std::abs(cur_.f) + 1) * 1e15;
    auto grad = slopes(cur_);
    if (!grad) return stop(Limit::Evaluations);
    grad_ = std::move(*grad);
    for (std::size_t r = 0; r < m_; ++r) {
      double terms = 0;
      for (std::size_t j = 0; j < n_; ++j) terms = std::max(terms, std::abs(grad_.g[r][j]) * typical(cur_.x[j]));
      row_scale_[r] = std::max(row_scale_[r], terms);
    }
    for (std::size_t i = 0; i < n_; ++i) largest_x_ = std::max(largest_x_, std::abs(cur_.x[i]));
    hess_ = identity(initial_curvature(grad_));
    fresh_ = true;

    double row_grad = kInf;
    double fmax = 0;
    for (const double d : grad_.f) fmax = std::max(fmax, std::abs(d));
    for (std::size_t r = 0; r < m_; ++r) {
      double gmax = 0;
      for (const double d : grad_.g[r]) gmax = std::max(gmax, std::abs(d));
      if (gmax > 0) row_grad = std::min(row_grad, gmax);
    }
    const double pull = std::max(fmax, initial_curvature(grad_) * largest_x_);
    rho_ = std::isfinite(row_grad) ? 10 * pull / row_grad : pull;
    rho_ = std::max(rho_, 1e-30);
    return std::nullopt;
  }

  // Central differences inside the bounds, one-sided at them or where the
  // other side gives no number; a fixed variable has derivative 0 and costs
  // nothing.
  std::optional<Slopes> slopes(const Point& p) const {
    Slopes s{std::vector<double>(n_, 0.0), Matrix(m_, std::vector<double>(n_, 0.0))};
    for (std::size_t i = 0; i < n_; ++i) {
      const double xi = p.x[i];
      const double h = kCentral * typical(xi);
      double a = xi - h < lo_[i] ? xi : xi - h;
      double b = xi + h > hi_[i] ? xi : xi + h;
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
      const auto broken = [&](const Point& q) { return !std::isfinite(q.f) || q.g.size() < m_ || any_nan(q.g); };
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
      // A target's squared distance by the chain rule: differences of the
      // square itself carry the objective's curvature, which swamps the
      // slope as the target nears.
      s.f[i] = goal_ == GoalKind::Value ? 2 * (p.value - target_) * (pb->value - pa->value) / w : (pb->f - pa->f) / w;
      if (a < xi && xi < b) {
        const double second = std::abs(pb->f - 2 * p.f + pa->f) / ((xi - a) * (b - xi));
        if (std::isfinite(second)) s.curvature = std::max(s.curvature, second * typical(xi) * typical(xi));
      }
      for (std::size_t r = 0; r < m_; ++r) s.g[r][i] = (pb->g[r] - pa->g[r]) / w;
    }
    return s;
  }

  // The objective's own scale at the point reached: its value, its
  // first-order change and (but for a target's squared distance, which is
  // met only at the target) its second-order change over steps as long as
  // the variables, whichever is largest. Nothing of the start enters: an
  // objective that falls by many orders on the way (an exponential from a
  // far start) would make a point still far from stationary look
  // stationary against its value there.
  double objective_scale(const Point& p, const Slopes& s) const {
    double change = 0;
    for (std::size_t i = 0; i < n_; ++i) change = std::max(change, std::abs(s.f[i]) * typical(p.x[i]));
    const double curvature = goal_ == GoalKind::Value ? 0.0 : s.curvature;
    return std::max({std::abs(p.f), change, curvature, std::numeric_limits<double>::min()});
  }

  // The scale below whose millionth of a millionth a predicted decrease is
  // no progress: the objective's at the point reached (the start's would
  // stop a search whose objective has fallen by many orders well before
  // the optimum). A target's squared distance shrinks by many orders on
  // the way to it, so there only the merit function's own size counts.
  double least_decrease_scale() const {
    return goal_ == GoalKind::Value ? std::numeric_limits<double>::min() : objective_scale(cur_, grad_);
  }

  bool on_target(const Point& p) const { return goal_ == GoalKind::Value && meets_target(p.f, target_); }

  // A first curvature that makes the first step about as long as the
  // largest variable (or 1).
  double initial_curvature(const Slopes& s) const {
    double largest = 0;
    for (const double d : s.f) largest = std::max(largest, std::abs(d));
    if (largest > 0) return largest / largest_x_;
    return std::max(std::abs(cur_.f), 1.0) / (largest_x_ * largest_x_);
  }
  Matrix identity(double b0) const {
    Matrix b(n_, std::vector<double>(n_, 0.0));
    for (std::size_t i = 0; i < n_; ++i) b[i][i] = b0;
    return b;
  }
  // Back to the scaled identity when the curvature is not; false when it
  // already is.
  bool restart_curvature() {
    if (fresh_) return false;
    hess_ = identity(initial_curvature(grad_));
    fresh_ = true;
    return true;
  }

  double miss(const std::vector<double>& g) const {
    double sum = 0;
    for (std::size_t r = 0; r < m_; ++r) sum += senses_[r] == Sense::Eq ? std::abs(g[r]) : std::max(g[r], 0.0);
    return sum;
  }
  double merit(const Point& p) const {
    if (!std::isfinite(p.f) || p.g.size() < m_ || any_nan(p.g)) return kInf;
    return p.f + rho_ * miss(p.g);
  }

  // The step problem's constraints in z = (d, t): the model's change d and
  // one elastic slack t per row, so the linearised rows can always be met;
  // then the bounds. `first_cut` receives each row's first cut.
  std::vector<Cut> step_cuts(std::vector<std::size_t>& first_cut) const {
    std::vector<Cut> cuts;
    first_cut.assign(m_, 0);
    for (std::size_t r = 0; r < m_; ++r) {
      first_cut[r] = cuts.size();
      Cut c;
      for (std::size_t j = 0; j < n_; ++j) {
        if (grad_.g[r][j] != 0) c.a.emplace_back(j, -grad_.g[r][j]);
      }
      c.a.emplace_back(n_ + r, 1.0);
      c.b = cur_.g[r];
      cuts.push_back(c);
      if (senses_[r] == Sense::Eq) {
        for (auto& [j, v] : c.a) {
          if (j < n_) v = -v;
        }
        c.b = -cur_.g[r];
        cuts.push_back(std::move(c));
      }
      cuts.push_back({{{n_ + r, 1.0}}, 0.0});
    }
    for (std::size_t i = 0; i < n_; ++i) {
      if (std::isfinite(lo_[i])) cuts.push_back({{{i, 1.0}}, lo_[i] - cur_.x[i]});
      if (std::isfinite(hi_[i])) cuts.push_back({{{i, -1.0}}, cur_.x[i] - hi_[i]});
    }
    return cuts;
  }

  // A penalty far above what the rows' multipliers ask for (the first one
  // is set from the start's slopes, which an objective falling by many
  // orders leaves far behind) makes the merit function's rounding on the
  // rows swamp the decrease a step promises: it is brought down to ten
  // times the largest multiplier.
  void ease_penalty() {
    double largest = 0;
    for (const double l : lambda_) largest = std::max(largest, std::abs(l));
    if (largest > 0 && std::isfinite(largest) && rho_ > 1000 * largest) rho_ = 10 * largest;
  }

  // The step problem solved, the penalty raised until the elastic slacks
  // vanish or stop shrinking; the rows' multipliers and the working set
  // kept. `stuck`: the linearised rows cannot all be met, and no step
  // meets them any better than the point does, so the point is stationary
  // for the rows' violation (the first-order test of a phase-one problem).
  QpSolution solve_step(const std::vector<Cut>& cuts, const std::vector<std::size_t>& first_cut, bool& stuck) {
    const std::size_t nz = n_ + m_;
    Matrix h(nz, std::vector<double>(nz, 0.0));
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t j = 0; j < n_; ++j) h[i][j] = hess_[i][j];
    }
    std::vector<double> z0(nz, 0.0);
    for (std::size_t r = 0; r < m_; ++r) {
      z0[n_ + r] = senses_[r] == Sense::Eq ? std::abs(cur_.g[r]) : std::max(cur_.g[r], 0.0);
    }
    double missed = 0;
    for (std::size_t r = 0; r < m_; ++r) missed += z0[n_ + r] / row_scale_[r];
    QpSolution qp;
    double slack = 0;
    stuck = false;
    for (int raise = 0; raise <= kPenaltyRaises; ++raise) {
      std::vector<double> c(nz, 0.0);
      for (std::size_t i = 0; i < n_; ++i) c[i] = grad_.f[i];
      for (std::size_t r = 0; r < m_; ++r) {
        c[n_ + r] = rho_;
        // A slight curvature keeps the step problem strictly convex.
        h[n_ + r][n_ + r] = rho_ * 1e-9 / row_scale_[r];
      }
      qp = solve_qp(h, c, cuts, z0, binding_);
      double now = 0;
      for (std::size_t r = 0; r < m_; ++r) now += qp.z[n_ + r] / row_scale_[r];
      if (now <= 1e-3 * kFeasible) break;
      if (raise > 0 && now > 0.99 * slack) {
        stuck = now >= 0.999 * missed;
        break;
      }
      slack = now;
      if (raise < kPenaltyRaises) rho_ *= 10;
    }
    binding_ = qp.work;
    for (std::size_t r = 0; r < m_; ++r) {
      const double mu = qp.mult[first_cut[r]];
      lambda_[r] = senses_[r] == Sense::Eq ? mu - qp.mult[first_cut[r] + 1] : mu;
    }
    return qp;
  }

  // First-order conditions at the point: the rows hold, and the gradient of
  // the Lagrangian vanishes but for the pull of the bounds that hold it.
  // The measure is the largest first-order change of the objective so
  // left, relative to the objective's scale; infinite off the rows. The
  // step problem's multipliers are tried first; where they miss (a row
  // that holds the point exactly can leave the step problem's working set
  // when the step runs along it), the multipliers that fit the gradient
  // best over the rows that hold.
  double stationarity() const {
    if (!feasible(cur_.g)) return kInf;
    if (on_target(cur_)) return 0;
    const double first = first_order(lambda_);
    if (first <= kStationary || m_ == 0) return first;
    std::vector<std::size_t> binding;
    for (std::size_t r = 0; r < m_; ++r) {
      if (senses_[r] == Sense::Eq || std::abs(cur_.g[r]) <= tolerance(r)) binding.push_back(r);
    }
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < n_; ++i) {
      const double reach = kCentral * typical(cur_.x[i]);
      if (cur_.x[i] - lo_[i] > reach && hi_[i] - cur_.x[i] > reach) free.push_back(i);
    }
    // The fit is of the gradient by the rows' slopes, so its multipliers
    // are the negated ones of a minimum.
    const auto fitted = sensitivity::multipliers(grad_.f, grad_.g, std::move(binding), free, senses_, -1);
    if (!fitted) return first;
    std::vector<double> lambda(m_);
    for (std::size_t r = 0; r < m_; ++r) lambda[r] = -fitted->lambda[r];
    return std::min(first, first_order(lambda));
  }

  double first_order(const std::vector<double>& lambda) const {
    const double scale = objective_scale(cur_, grad_);
    double kkt = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      double res = grad_.f[i];
      for (std::size_t r = 0; r < m_; ++r) res += lambda[r] * grad_.g[r][i];
      const double reach = kCentral * typical(cur_.x[i]);
      if (cur_.x[i] - lo_[i] <= reach) res = std::min(res, 0.0);
      if (hi_[i] - cur_.x[i] <= reach) res = std::max(res, 0.0);
      kkt = std::max(kkt, std::abs(res) * typical(cur_.x[i]) / scale);
    }
    for (std::size_t r = 0; r < m_; ++r) {
      if (senses_[r] != Sense::Eq) kkt = std::max(kkt, std::abs(lambda[r] * cur_.g[r]) / scale);
    }
    return std::isfinite(kkt) ? kkt : kInf;
  }

  // No step can improve the point any more: it is optimal when the
  // conditions hold within the looser tolerance differences allow, and the
  // model is shown infeasible only where the rows are missed at a point
  // stationary for their violation.
  Outcome stalled(double kkt, bool stuck) const {
    if (kkt <= kStalledStationary) return Solved{cur_.x, cur_.f, true};
    if (stuck && !within_ten(cur_.g)) return Infeasible{};
    return stop(Limit::Progress);
  }

  // The decrease of the merit function the step problem promises.
  double predicted_decrease(const QpSolution& qp, const std::vector<double>& d) const {
    double linear = 0;
    double curve = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      linear += grad_.f[i] * d[i];
      for (std::size_t j = 0; j < n_; ++j) curve += d[i] * hess_[i][j] * d[j];
    }
    double slacks = 0;
    for (std::size_t r = 0; r < m_; ++r) slacks += qp.z[n_ + r];
    return rho_ * (miss(cur_.g) - slacks) - linear - 0.5 * curve;
  }

  // Backtracking along d until the merit function falls enough; nothing
  // when no trial does, `spent` when the evaluations ran out.
  std::optional<Point> line_search(const std::vector<double>& d, double phi, double predicted, bool& spent) const {
    double alpha = 1;
    for (int trial = 0; trial < kLineSearch; ++trial, alpha *= 0.5) {
      std::vector<double> xt = cur_.x;
      for (std::size_t i = 0; i < n_; ++i) xt[i] += alpha * d[i];
      project(xt, lo_, hi_);
      auto p = at(std::move(xt));
      if (!p) {
        spent = true;
        return std::nullopt;
      }
      if (merit(*p) <= phi - 1e-4 * alpha * predicted) return p;
    }
    return std::nullopt;
  }

  // Damped BFGS on the Lagrangian's gradient, so the model stays convex.
  void update_curvature(const Point& next, const Slopes& grad2) {
    std::vector<double> s(n_);
    std::vector<double> y(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      s[i] = next.x[i] - cur_.x[i];
      double before = grad_.f[i];
      double after = grad2.f[i];
      for (std::size_t r = 0; r < m_; ++r) {
        before += lambda_[r] * grad_.g[r][i];
        after += lambda_[r] * grad2.g[r][i];
      }
      y[i] = after - before;
    }
    double sy = 0;
    double ss = 0;
    double yy = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      sy += s[i] * y[i];
      ss += s[i] * s[i];
      yy += y[i] * y[i];
    }
    if (!(ss > 0)) return;
    if (fresh_ && sy > 0) hess_ = identity(yy / sy);
    std::vector<double> bs(n_, 0.0);
    double sbs = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t j = 0; j < n_; ++j) bs[i] += hess_[i][j] * s[j];
      sbs += s[i] * bs[i];
    }
    if (!(sbs > 0)) return;
    const double theta = sy >= 0.2 * sbs ? 1.0 : 0.8 * sbs / (sbs - sy);
    std::vector<double> r(n_);
    double sr = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      r[i] = theta * y[i] + (1 - theta) * bs[i];
      sr += s[i] * r[i];
    }
    if (!(sr > 0)) return;
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t j = 0; j < n_; ++j) hess_[i][j] += r[i] * r[j] / sr - bs[i] * bs[j] / sbs;
    }
    fresh_ = false;
  }

  const Oracle& eval_;
  const std::vector<Row>& rows_;
  const std::vector<double>& start_;
  GoalKind goal_;
  double target_;
  std::size_t n_;
  std::size_t m_;
  std::vector<Sense> senses_;
  std::vector<double> lo_;
  std::vector<double> hi_;
  std::vector<double> row_scale_;
  Point cur_;
  Slopes grad_;
  Matrix hess_;
  bool fresh_ = true;  // hess_ is still the scaled identity
  double rho_ = 0;     // the penalty on the rows' misses
  std::vector<double> lambda_;
  std::vector<std::size_t> binding_;  // the step problem's working set last time
  double largest_x_ = 1;
  double unbounded_ = 0;
};

constexpr int kTargetStarts = 8;

// A search for a target that ended where the objective misses it: at a
// stationary point of the squared distance (a trough or a ridge of the
// objective) or where no step brings it nearer.
bool missed_target(const Outcome& out, double target) {
  const auto* s = std::get_if<Solved>(&out);
  return s != nullptr && !meets_target(s->objective, target) && (s->complete || s->limit == Limit::Progress);
}

// The k-th start of a new search from a point that missed the target: each
// variable moved by a tenth of its own size, then by its size, ten times
// it and half of it, two starts to each, the directions alternating
// between variables and between the two.
std::vector<double> moved_start(const std::vector<double>& from, int k, const std::vector<double>& lower,
                                const std::vector<double>& upper) {
  static constexpr double kReach[] = {0.1, 1, 10, 0.5};
  std::vector<double> x = from;
  const double reach = kReach[(k / 2) % 4];
  for (std::size_t i = 0; i < x.size(); ++i) {
    const bool up = ((k + static_cast<int>(i)) % 2) == 0;
    x[i] += (up ? reach : -reach) * typical(x[i]);
  }
  project(x, lower, upper);
  return x;
}

}  // namespace

Outcome nlp(const Oracle& eval, const std::vector<Row>& rows, const std::vector<double>& start,
            const std::vector<double>& lower, const std::vector<double>& upper, GoalKind goal, double target) {
  Outcome out = Sqp(eval, rows, start, lower, upper, goal, target).run();
  if (goal != GoalKind::Value || !missed_target(out, target)) return out;
  // The squared distance can be stationary away from the target: the
  // search starts again from points around the one it reached, and when
  // none meets the target the nearest point is no solution of the model
  // but the closest one found.
  Solved best = std::get<Solved>(out);
  for (int k = 0; k < kTargetStarts && !eval.spent(); ++k) {
    Outcome next = Sqp(eval, rows, moved_start(best.values, k, lower, upper), lower, upper, goal, target).run();
    const auto* s = std::get_if<Solved>(&next);
    if (s == nullptr) continue;
    if (meets_target(s->objective, target)) return next;
    if (s->objective < best.objective) best = *s;
  }
  best.complete = false;
  best.limit = Limit::Target;
  return best;
}

Outcome whole_numbers(const Oracle& eval, const std::vector<Row>& rows, const std::vector<double>& start,
                      const std::vector<double>& lower, const std::vector<double>& upper, GoalKind goal,
                      double target, const WholeNumbers& search) {
  std::vector<double> from = start;
  project(from, lower, upper);
  auto program = lp::simplex_program(eval, rows, goal, target, from);
  if (auto* linear = std::get_if<lp::SimplexProgram>(&program)) {
    linear->budget = lp::work_budget(from.size(), linear->rows.size(), search.work);
    Outcome found = lp::whole_number_search(*linear, lower, upper, search.integer, search.linear_nodes, search.gap);
    if (auto* s = std::get_if<Solved>(&found)) {
      const auto there = eval.eval(s->values);
      if (!there) return EvaluationLimit{};
      if (lp::predicts(*linear, s->values, *there)) {
        s->objective = shape(*there, rows, goal, target).first;
        return found;
      }
    } else if (std::holds_alternative<EvaluationLimit>(found)) {
      return found;
    }
  }
  bool unreached = false;
  const lp::Relaxation relax = [&](const std::vector<double>& lo, const std::vector<double>& hi) {
    std::vector<double> node_start = start;
    project(node_start, lo, hi);
    Outcome out = nlp(eval, rows, node_start, lo, hi, goal, target);
    // A target no point of the node reaches: the nearest is the node's
    // answer, so whole numbers that cannot meet a value exactly come as
    // close to it as they can.
    if (auto* s = std::get_if<Solved>(&out); s != nullptr && s->limit == Limit::Target) s->complete = true;
    // A node whose rows the search did not reach is left, as an infeasible
    // one is; the search as a whole then shows no infeasibility.
    if (const auto* e = std::get_if<EvaluationLimit>(&out); e != nullptr && e->limit == Limit::Progress) {
      unreached = true;
      return Outcome{Infeasible{}};
    }
    return out;
  };
  Outcome out = lp::branch_and_bound(lower, upper, search.integer, search.nodes, search.gap, relax);
  if (unreached && std::holds_alternative<Infeasible>(out)) return EvaluationLimit{Limit::Progress};
  return out;
}

}  // namespace quarn_optim::nlp
