/*
 * Minimises a shaped objective under bounds and row constraints with an augmented Lagrangian.
 * shape turns each evaluation into a value to minimise and rows that hold when they are at most 0,
 * or equal to 0 for equalities. The outer loop of nlp fixes multipliers and a penalty, the inner
 * loop runs projected gradient steps on the combined function, and the multipliers are then
 * updated from the remaining violation. Derivatives come from finite differences, so the
 * evaluation budget can run out at nearly any point and is checked after each call.
 */
#include "engine/cmd/solver/nlp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quarn_engine::cmd::solver::nlp {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Keeps a reference to the senses, which must outlive it. nlp changes lambda and mu between
// rounds, so values computed before such a change cannot be compared with later ones.
struct Augmented {
  const std::vector<Sense>& senses;
  std::vector<double> lambda;
  double mu = 10;

  double operator()(double f, const std::vector<double>& g) const {
    double l = f;
    for (std::size_t r = 0; r < std::min({g.size(), senses.size(), lambda.size()}); ++r) {
      const double lr = lambda[r];
      if (senses[r] == Sense::Eq) {
        l += lr * g[r] + mu / 2 * g[r] * g[r];
      } else {
        // A row well inside its limit adds no slope. With multiplier 0 and mu 10, g = 0.5 adds 25
        // / 20 = 1.25, while g = -0.5 adds 0.
        const double t = lr + mu * g[r];
        const double active = t > 0 ? t : 0;  // a value that is not a number counts 0
        l += (active * active - lr * lr) / (2 * mu);
      }
    }
    return l;
  }
};

struct Point {
  std::vector<double> x;
  double f = 0;           // shaped objective
  std::vector<double> g;  // shaped rows
};

}  // namespace

std::pair<double, std::vector<double>> shape(const Evaluation& at, const std::vector<Row>& rows, GoalKind goal,
                                             double target) {
  std::vector<double> g(std::min(at.first.size(), rows.size()));
  // Negating the >= rows lets the later code treat both kinds of inequality as "at most 0".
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
    // Checked explicitly because std::max would pass over a NaN and make a broken row look
    // satisfied.
    if (std::isnan(g[r])) return kInf;
    v = std::max(v, senses[r] == Sense::Eq ? std::abs(g[r]) : std::max(g[r], 0.0));
  }
  return v;
}

Outcome nlp(const Oracle& eval, const std::vector<Row>& rows, const std::vector<double>& start,
            const std::vector<double>& lower, const std::vector<double>& upper, GoalKind goal, double target) {
  const std::size_t n = start.size();
  std::vector<Sense> senses;
  senses.reserve(rows.size());
  double scale = 1;
  for (const Row& r : rows) {
    senses.push_back(r.sense);
    // Feasibility tolerances grow with the largest row constant but not below a scale of 1: a
    // constant of 200 turns 1e-6 into 2e-4.
    scale = std::max(scale, std::abs(r.constant));
  }
  const auto at = [&](std::vector<double> x) -> std::optional<Point> {
    const auto e = eval.eval(x);
    if (!e) return std::nullopt;
    auto [f, g] = shape(*e, rows, goal, target);
    return Point{std::move(x), f, std::move(g)};
  };

  std::vector<double> x0 = start;
  project(x0, lower, upper);
  auto first = at(std::move(x0));
  if (!first) return EvaluationLimit{};
  // The line search needs a finite value to improve on, so a start without one ends here.
  if (!std::isfinite(first->f)) return Infeasible{};
  Point cur = std::move(*first);
  Augmented aug{senses, std::vector<double>(rows.size(), 0.0)};
  double v_prev = violation(cur.g, senses);
  const double unbounded = (std::abs(cur.f) + 1) * 1e15;

  // Central differences inside the bounds, one-sided at them; a fixed
  // variable has derivative 0 and costs nothing.
  const auto gradient = [&](const std::vector<double>& x) -> std::optional<std::vector<double>> {
    std::vector<double> grad(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double xi = i < x.size() ? x[i] : 0;
      // The step is relative for large values and absolute near zero: 1e-6 at x = 0, 0.005 at x =
      // 5000.
      const double h = std::max(std::abs(xi), 1.0) * 1e-6;
      const double lo = i < lower.size() ? lower[i] : -kInf;
      const double hi = i < upper.size() ? upper[i] : kInf;
      const double a = xi - h < lo ? xi : xi - h;
      const double b = xi + h > hi ? xi : xi + h;
      if (a >= b) continue;
      std::vector<double> p = x;
      p[i] = a;
      const auto pa = at(p);
      if (!pa) return std::nullopt;
      p[i] = b;
      const auto pb = at(std::move(p));
      if (!pb) return std::nullopt;
      const double d = (aug(pb->f, pb->g) - aug(pa->f, pa->g)) / (b - a);
      // A derivative that is not finite becomes 0, which holds that variable still for the step
      // instead of spoiling the whole point.
      grad[i] = std::isfinite(d) ? d : 0;
    }
    return grad;
  };

  bool budget = false;
  bool converged = false;
  double t = 1;
  for (int outer = 0; outer < 40 && !budget && !converged; ++outer) {
    // Recomputed each round because the multipliers or penalty may have changed since the last
    // value.
    double l = aug(cur.f, cur.g);
    auto grad = gradient(cur.x);
    if (!grad) {
      budget = true;
      break;
    }
    if (outer == 0) {
      double largest = 0;
      for (const double d : *grad) {
        if (!std::isnan(d)) largest = std::max(largest, std::abs(d));
      }
      // Scales the first trial so that no variable moves by more than about 1: a largest slope of
      // 50 gives t = 0.02. Later rounds carry on with the last t.
      t = largest > 0 ? 1 / largest : 1;
    }
    bool finished = false;
    bool failed_search = false;
    bool noted = false;
    int stalls = 0;
    for (int steps = 0; steps < 500;) {
      std::optional<Point> next;
      double accepted = t;
      double tt = t;
      for (int trial = 0; trial < 40; ++trial) {
        std::vector<double> xt = cur.x;
        double descent = 0;
        for (std::size_t i = 0; i < std::min(xt.size(), grad->size()); ++i) xt[i] -= tt * (*grad)[i];
        project(xt, lower, upper);
        for (std::size_t i = 0; i < std::min(xt.size(), grad->size()); ++i) {
          // Measured after projection, so a variable held at its bound adds nothing to the
          // decrease the step must deliver.
          descent += (cur.x[i] - xt[i]) * (*grad)[i];
        }
        auto p = at(std::move(xt));
        if (!p) {
          budget = true;
          break;
        }
        const double lt = aug(p->f, p->g);
        // Demands a small share of the predicted decrease and rejects NaN or infinity; each
        // refusal cuts the step to a quarter, as from 0.02 to 0.005.
        if (std::isfinite(lt) && lt <= l - 1e-4 * descent) {
          next = std::move(p);
          accepted = tt;
          break;
        }
        tt *= 0.25;
      }
      if (budget) break;
      if (!next) {
        finished = true;
        failed_search = true;
        break;
      }
      // The spent budget is only noted here. The inner search goes on until it finishes or an
      // evaluation is refused, and the outer loop stops afterwards.
      if (eval.spent()) noted = true;
      if (std::abs(next->f) > unbounded) return Unbounded{};
      for (std::size_t i = 0; i < std::min(n, next->x.size()); ++i) {
        if (std::abs(next->x[i]) > (std::abs(start[i]) + 1) * 1e15) return Unbounded{};
      }
      const double lt = aug(next->f, next->g);
      double largest_step = 0;
      double largest_x = 0;
      std::vector<double> d(next->x.size());
      for (std::size_t i = 0; i < d.size(); ++i) {
        d[i] = next->x[i] - cur.x[i];
        largest_step = std::max(largest_step, std::abs(d[i]));
        largest_x = std::max(largest_x, std::abs(next->x[i]));
      }
      // Either a tiny move or a tiny change in value counts as a stall. Three in a row end the
      // search, and one productive step resets the count.
      const bool stall = largest_step <= 1e-10 * std::max(1.0, largest_x) || std::abs(l - lt) <= 1e-13 * (std::abs(l) + 1);
      stalls = stall ? stalls + 1 : 0;
      cur = std::move(*next);
      l = lt;
      if (stalls > 2) {
        finished = true;
        break;
      }
      auto grad2 = gradient(cur.x);
      if (!grad2) {
        budget = true;
        break;
      }
      double sy = 0;
      double ss = 0;
      for (std::size_t i = 0; i < std::min(d.size(), grad2->size()); ++i) {
        sy += d[i] * ((*grad2)[i] - (*grad)[i]);
        ss += d[i] * d[i];
      }
      // With positive curvature the next step is the Barzilai-Borwein length; for 3x² the gradient
      // changes by 6d, giving 1/6, which lands on the minimum. Otherwise the accepted step is
      // enlarged fourfold. The old gradient is needed here, so it is replaced only afterwards.
      t = sy > 0 ? std::min(1e12, std::max(1e-12, ss / sy)) : std::min(4 * accepted, 1e12);
      grad = std::move(grad2);
      if (std::all_of(grad->begin(), grad->end(), [](double v) { return v == 0; })) {
        finished = true;
        break;
      }
      ++steps;
    }
    if (budget) break;
    if ((failed_search && eval.spent()) || noted) {
      budget = true;
      break;
    }
    const double v = violation(cur.g, senses);
    for (std::size_t r = 0; r < std::min({cur.g.size(), aug.lambda.size(), senses.size()}); ++r) {
      double& lr = aug.lambda[r];
      // Uses the penalty of the round just finished, before it may grow below. With mu 10, g = 0.3
      // lifts a multiplier from 0 to 3; a later g = -0.5 would give -2, which an inequality clips
      // to 0.
      lr += aug.mu * cur.g[r];
      if (senses[r] != Sense::Eq) lr = std::isnan(lr) ? 0 : std::max(lr, 0.0);
    }
    if (finished && v <= 1e-8 * scale) {
      converged = true;
      break;
    }
    // The penalty grows tenfold unless the violation fell to a quarter or less: 0.4 to 0.2 raises
    // it, 0.4 to 0.08 does not.
    if (v > 0.25 * v_prev) aug.mu = std::min(10 * aug.mu, 1e10);
    v_prev = v;
  }

  const double v = violation(cur.g, senses);
  const double tolerance = 1e-6 * scale;
  // Judges the last accepted point, even after the budget ran out. At scale 1 a violation above
  // 1e-5 is no solution, while 5e-6 still returns Solved with its last field false.
  if (v > 10 * tolerance) {
    if (budget) return EvaluationLimit{};
    return Infeasible{};
  }
  return Solved{std::move(cur.x), cur.f, !budget && (converged || v <= tolerance)};
}

}  // namespace quarn_engine::cmd::solver::nlp
