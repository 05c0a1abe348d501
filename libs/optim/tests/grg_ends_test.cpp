// How GRG Nonlinear ends: "converged" only at a point whose projected
// gradient vanishes (on convex models with an equality row, whose optimum
// is known in closed form), a target value met or not, and "infeasible"
// only for a model shown to have no feasible point.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "optim/lp.h"
#include "optim/nlp.h"

namespace quarn_optim::testing {
namespace grg_ends_test {
namespace {

namespace solver = quarn_optim;
using solver::GoalKind;
using solver::Row;
using solver::Sense;
using Vec = std::vector<double>;
using Model = std::function<solver::Evaluation(const Vec&)>;

constexpr double kInf = std::numeric_limits<double>::infinity();

Row row(Sense sense, double constant) { return {{}, constant, std::nullopt, sense}; }

struct Ended {
  solver::Outcome out;
  std::uint64_t evaluations = 0;
};

Ended run(const Model& f, const std::vector<Row>& rows, const Vec& start, GoalKind goal, double target = 0,
        Vec lower = {}, Vec upper = {}) {
  std::uint64_t count = 0;
  const std::uint64_t limit = 20'000;
  const solver::Oracle oracle{[&](const Vec& x) -> std::optional<solver::Evaluation> {
                                if (count >= limit) return std::nullopt;
                                ++count;
                                return f(x);
                              },
                              [&] { return count >= limit; }};
  if (lower.empty()) lower.assign(start.size(), -kInf);
  if (upper.empty()) upper.assign(start.size(), kInf);
  solver::Outcome out = nlp::nlp(oracle, rows, start, lower, upper, goal, target);
  return {std::move(out), count};
}

const char* name(const solver::Outcome& out) {
  if (const auto* s = std::get_if<solver::Solved>(&out)) return s->complete ? "converged" : "stopped with a solution";
  if (std::holds_alternative<solver::Infeasible>(out)) return "infeasible";
  if (std::holds_alternative<solver::Unbounded>(out)) return "unbounded";
  return "stopped without a solution";
}

// min Σ exp(aᵢxᵢ) with Σ cᵢxᵢ = b (aᵢ, cᵢ > 0): aᵢ exp(aᵢxᵢ) = λcᵢ, so
// xᵢ = (ln λ + ln(cᵢ/aᵢ)) / aᵢ, and the row fixes ln λ.
Vec exp_optimum(const Vec& a, const Vec& c, double b) {
  double k = 0, r = b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    k += c[i] / a[i];
    r -= (c[i] / a[i]) * std::log(c[i] / a[i]);
  }
  const double ln_lambda = r / k;
  Vec x(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) x[i] = (ln_lambda + std::log(c[i] / a[i])) / a[i];
  return x;
}

// min Σ wᵢ(xᵢ − pᵢ)² with Σ cᵢxᵢ = b: xᵢ = pᵢ − λcᵢ / (2wᵢ).
Vec quadratic_optimum(const Vec& w, const Vec& p, const Vec& c, double b) {
  double num = -b, den = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    num += c[i] * p[i];
    den += c[i] * c[i] / (2 * w[i]);
  }
  const double lambda = num / den;
  Vec x(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) x[i] = p[i] - lambda * c[i] / (2 * w[i]);
  return x;
}

TEST(GrgEnds, ExponentialsOnAnEqualityRowFromFarStarts) {
  const Model two = [](const Vec& x) { return solver::Evaluation{{x[0] + x[1] - 1}, std::exp(x[0]) + std::exp(x[1])}; };
  const Model three = [](const Vec& x) {
    return solver::Evaluation{{x[0] + x[1] + x[2] - 3}, std::exp(x[0]) + std::exp(x[1]) + std::exp(x[2])};
  };
  struct Case {
    const char* label;
    const Model* f;
    double rhs;
    Vec start;
    double optimum;
    Vec at;
  };
  const Case cases[] = {
      {"two from (35, 0)", &two, 1, {35, 0}, 2 * std::exp(0.5), {0.5, 0.5}},
      {"two from (0, 0)", &two, 1, {0, 0}, 2 * std::exp(0.5), {0.5, 0.5}},
      {"three from (-30, 20, 13)", &three, 3, {-30, 20, 13}, 3 * std::numbers::e, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Ended r = run(*c.f, {row(Sense::Eq, c.rhs)}, c.start, GoalKind::Min);
    const auto* s = std::get_if<solver::Solved>(&r.out);
    ASSERT_NE(s, nullptr) << name(r.out);
    EXPECT_TRUE(s->complete);
    EXPECT_NEAR(s->objective, c.optimum, 1e-7 * c.optimum);
    for (std::size_t i = 0; i < c.at.size(); ++i) EXPECT_NEAR(s->values[i], c.at[i], 1e-4) << i;
  }
}

// Seeded convex models with one equality row, from starts spread up to 20
// about the origin: a search that says it converged is at the optimum, and
// every one of them gets there.
TEST(GrgEnds, ConvergedOnlyAtTheOptimumOfConvexModels) {
  std::mt19937_64 rng(180);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  int converged = 0;
  for (int k = 0; k < 180; ++k) {
    const std::size_t n = 2 + static_cast<std::size_t>(k % 3);
    const bool exponential = k % 2 == 0;
    Vec a(n), c(n), p(n), start(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = uniform(0.3, 2);
      c[i] = uniform(0.5, 3);
      p[i] = uniform(-5, 5);
      start[i] = uniform(-20, 20);
    }
    const double b = uniform(-5, 5);
    Model f;
    Vec at;
    if (exponential) {
      f = [a, c, b](const Vec& x) {
        double s = 0, r = -b;
        for (std::size_t i = 0; i < x.size(); ++i) {
          s += std::exp(a[i] * x[i]);
          r += c[i] * x[i];
        }
        return solver::Evaluation{{r}, s};
      };
      at = exp_optimum(a, c, b);
    } else {
      f = [a, p, c, b](const Vec& x) {
        double s = 0, r = -b;
        for (std::size_t i = 0; i < x.size(); ++i) {
          s += a[i] * (x[i] - p[i]) * (x[i] - p[i]);
          r += c[i] * x[i];
        }
        return solver::Evaluation{{r}, s};
      };
      at = quadratic_optimum(a, p, c, b);
    }
    SCOPED_TRACE(::testing::Message() << "model " << k << (exponential ? " (exponentials)" : " (quadratic)"));
    const double optimum = f(at).second;
    const Ended r = run(f, {row(Sense::Eq, b)}, start, GoalKind::Min);
    const auto* s = std::get_if<solver::Solved>(&r.out);
    if (s == nullptr || !s->complete) continue;
    ++converged;
    EXPECT_NEAR(f(s->values).second, optimum, 1e-6 * std::max(1.0, std::abs(optimum)));
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(s->values[i], at[i], 1e-3 * std::max(1.0, std::abs(at[i]))) << i;
  }
  EXPECT_EQ(converged, 180);
}

// A target value is met only where the objective is within the tolerance
// of it: a stationary point of the squared distance that misses it is no
// solution.
TEST(GrgEnds, TargetValuesAreMetOrNotReported) {
  const Model shifted = [](const Vec& x) { return solver::Evaluation{{}, (x[0] - 5000) * (x[0] - 5000)}; };
  const Model raised = [](const Vec& x) { return solver::Evaluation{{}, (x[0] - 3) * (x[0] - 3) + 5}; };
  const Model floor = [](const Vec& x) { return solver::Evaluation{{}, x[0] * x[0] + 5}; };
  struct Case {
    const char* label;
    const Model* f;
    double start, target;
    bool reachable;
  };
  const Case cases[] = {
      {"(x - 5000)² to 100 from 10000", &shifted, 10000, 100, true},
      {"(x - 5000)² to 100 from 5000", &shifted, 5000, 100, true},
      {"(x - 3)² + 5 to 30 from 0", &raised, 0, 30, true},
      {"(x - 3)² + 5 to 30 from 3", &raised, 3, 30, true},
      {"(x - 3)² + 5 to 30 from 14", &raised, 14, 30, true},
      {"x² + 5 to 1 from 4", &floor, 4, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Ended r = run(*c.f, {}, {c.start}, GoalKind::Value, c.target);
    const auto* s = std::get_if<solver::Solved>(&r.out);
    if (c.reachable) {
      ASSERT_NE(s, nullptr) << name(r.out);
      EXPECT_TRUE(s->complete);
      EXPECT_NEAR((*c.f)(s->values).second, c.target, 1e-6 * c.target);
    } else {
      // The nearest the model comes is 5, at 0: never called a solution.
      EXPECT_TRUE(s == nullptr || !s->complete) << name(r.out);
    }
  }
}

// A linear model given to the search as plain functions.
struct Linear {
  Vec cost;                          // maximised
  std::vector<solver::lp::LinearRow> rows;

  Model model() const {
    return [cost = cost, rows = rows](const Vec& x) {
      solver::Evaluation e;
      for (const auto& r : rows) {
        double lhs = 0;
        for (std::size_t j = 0; j < x.size(); ++j) lhs += r.coefficients[j] * x[j];
        e.first.push_back(lhs - r.rhs);
      }
      for (std::size_t j = 0; j < x.size(); ++j) e.second += cost[j] * x[j];
      return e;
    };
  }
  std::vector<Row> model_rows() const {
    std::vector<Row> out;
    for (const auto& r : rows) out.push_back(row(r.sense, r.rhs));
    return out;
  }
};

// "Infeasible" is kept for a model shown to have no feasible point; a model
// with one is solved, called unbounded, or said to be out of the search's
// reach from its start.
TEST(GrgEnds, InfeasibleOnlyWhereNoPointHoldsTheRows) {
  // max 8x + 4z with free signs: (0, 8/9, 0) holds the rows, and the
  // objective grows without limit along them.
  const Linear lp{{8, 0, 4},
                  {{{-5, 0, 3}, Sense::Le, 7}, {{3, -9, -9}, Sense::Eq, -8}, {{-9, -9, -7}, Sense::Le, 27}}};
  const Ended open = run(lp.model(), lp.model_rows(), {0, 0, 0}, GoalKind::Max);
  EXPECT_TRUE(std::holds_alternative<solver::Unbounded>(open.out)) << name(open.out);

  // e^A + e^B brought to 10 with A - B = 1, from (40, 40): A = 1.98933.
  const Model exps = [](const Vec& x) { return solver::Evaluation{{x[0] - x[1] - 1}, std::exp(x[0]) + std::exp(x[1])}; };
  const Ended far = run(exps, {row(Sense::Eq, 1)}, {40, 40}, GoalKind::Value, 10);
  const auto* s = std::get_if<solver::Solved>(&far.out);
  ASSERT_NE(s, nullptr) << name(far.out);
  EXPECT_NEAR(s->values[0], 1 + std::log(10 / (std::numbers::e + 1)), 1e-5);
  EXPECT_NEAR(exps(s->values).second, 10, 1e-5);

  // Rows the search does not reach from its start, though points hold them:
  // tanh(x - 50) = 0.5 is flat at 0, so a search for the least x runs off
  // along the flat; sin(x)·exp(-x²/100) = 0.9 is flat at 40. Neither is
  // called infeasible, nor the first unbounded.
  const struct {
    const char* label;
    Model f;
    double start;
  } unreached[] = {
      {"tanh(x - 50) = 0.5 from 0", [](const Vec& x) { return solver::Evaluation{{std::tanh(x[0] - 50) - 0.5}, x[0]}; }, 0},
      {"sin(x)·exp(-x²/100) = 0.9 from 40",
       [](const Vec& x) { return solver::Evaluation{{std::sin(x[0]) * std::exp(-0.01 * x[0] * x[0]) - 0.9}, 0.0}; }, 40},
  };
  for (const auto& c : unreached) {
    const Ended r = run(c.f, {row(Sense::Eq, 0.9)}, {c.start}, GoalKind::Min);
    const auto* e = std::get_if<solver::EvaluationLimit>(&r.out);
    ASSERT_NE(e, nullptr) << c.label << ": " << name(r.out);
    EXPECT_EQ(e->limit, solver::Limit::Progress) << c.label;
  }

  // Rows no point holds stay infeasible: x <= -1 with x >= 1, and a circle
  // of radius 1 beside a line at distance 2.
  const Model apart = [](const Vec& x) { return solver::Evaluation{{x[0] + 1, x[0] - 1}, x[0] * x[0]}; };
  EXPECT_TRUE(std::holds_alternative<solver::Infeasible>(
      run(apart, {row(Sense::Le, -1), row(Sense::Ge, 1)}, {0}, GoalKind::Min).out));
  const Model circle = [](const Vec& x) {
    return solver::Evaluation{{x[0] * x[0] + x[1] * x[1] - 1, x[0] + x[1] - 2 * std::numbers::sqrt2}, x[0] + x[1]};
  };
  EXPECT_TRUE(std::holds_alternative<solver::Infeasible>(
      run(circle, {row(Sense::Le, 1), row(Sense::Ge, 2 * std::numbers::sqrt2)}, {3, -1}, GoalKind::Min).out));
}

// Seeded random linear programs with free and bounded variables: where the
// simplex method finds a feasible point (an optimum, or rows along which
// the objective grows without limit), the search never calls the model
// infeasible.
TEST(GrgEnds, RandomLinearProgramsAreNotCalledInfeasible) {
  std::mt19937_64 rng(300);
  const auto coefficient = [&] { return static_cast<double>(std::uniform_int_distribution<int>(-9, 9)(rng)); };
  int feasible = 0;
  for (int k = 0; k < 300; ++k) {
    const std::size_t n = 2 + static_cast<std::size_t>(k % 3), m = 2 + static_cast<std::size_t>(k % 2);
    Linear lp;
    for (std::size_t j = 0; j < n; ++j) lp.cost.push_back(coefficient());
    for (std::size_t r = 0; r < m; ++r) {
      solver::lp::LinearRow row;
      for (std::size_t j = 0; j < n; ++j) row.coefficients.push_back(coefficient());
      row.sense = r == 1 ? Sense::Eq : Sense::Le;
      row.rhs = coefficient() * 3;
      lp.rows.push_back(std::move(row));
    }
    const bool free = k % 2 == 0;
    const Vec lower(n, free ? -kInf : 0.0), upper(n, kInf);
    Vec cost = lp.cost;
    for (double& c : cost) c = -c;
    std::uint64_t budget = solver::lp::kWorkBudget;
    const auto simplex = solver::lp::solve_lp_tableau(cost, lp.rows, lower, upper, budget).outcome;
    if (std::holds_alternative<solver::Infeasible>(simplex)) continue;
    ++feasible;
    SCOPED_TRACE(::testing::Message() << "program " << k << (free ? " (free)" : " (non-negative)"));
    const Ended r = run(lp.model(), lp.model_rows(), Vec(n, 0), GoalKind::Max, 0, lower, upper);
    EXPECT_FALSE(std::holds_alternative<solver::Infeasible>(r.out))
        << "simplex: " << (std::holds_alternative<solver::Unbounded>(simplex) ? "unbounded" : "optimal");
    if (std::holds_alternative<solver::Unbounded>(simplex)) {
      EXPECT_TRUE(std::holds_alternative<solver::Unbounded>(r.out)) << name(r.out);
    }
  }
  EXPECT_GT(feasible, 100);
}

}  // namespace
}  // namespace grg_ends_test
}  // namespace quarn_optim::testing
