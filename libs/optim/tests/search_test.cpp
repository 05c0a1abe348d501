// The GRG Nonlinear and Evolutionary engines on their own, over plain
// functions standing in for the workbook: optima of smooth and non-smooth
// models, bounds and rows, the evaluation limit, and the ways a search ends
// without a solution.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "optim/evolutionary.h"
#include "optim/lp.h"
#include "optim/nlp.h"

namespace quarn_optim::testing {
namespace search_test {
namespace {

namespace solver = quarn_optim;
namespace evo = quarn_optim::evolutionary;
using solver::GoalKind;
using solver::Row;
using solver::Sense;
using Vec = std::vector<double>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A model as a function of the variables giving the row values and the
// objective, counted against a limit as the workbook evaluator counts.
struct Fn {
  explicit Fn(std::function<solver::Evaluation(const Vec&)> model, std::uint64_t most = 20'000)
      : f(std::move(model)), limit(most) {}

  std::function<solver::Evaluation(const Vec&)> f;
  std::uint64_t limit;
  std::uint64_t count = 0;
  std::vector<Vec> seen;

  solver::Oracle oracle() {
    return {[this](const Vec& x) -> std::optional<solver::Evaluation> {
              if (count >= limit) return std::nullopt;
              ++count;
              seen.push_back(x);
              return f(x);
            },
            [this] { return count >= limit; }};
  }
};

Row row(Sense sense, double constant) { return {{}, constant, std::nullopt, sense}; }

double rosenbrock(const Vec& x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); }

TEST(SolverNlp, BuildingBlocks) {
  // Ge rows are negated; Value goals minimise the squared distance.
  const std::vector<Row> rows{row(Sense::Le, 0), row(Sense::Ge, 0), row(Sense::Eq, 0)};
  const auto [f, g] = nlp::shape({{1, 2, -3, 9}, 5}, rows, GoalKind::Value, 7);
  EXPECT_EQ(f, 4);
  EXPECT_EQ(g, (Vec{1, -2, -3}));
  EXPECT_EQ(nlp::shape({{1}, 5}, rows, GoalKind::Max, 0).first, -5);
  EXPECT_EQ(nlp::violation({-1, -2, 0.5}, {Sense::Le, Sense::Ge, Sense::Eq}), 0.5);
  EXPECT_EQ(nlp::violation({2, -2}, {Sense::Le, Sense::Eq}), 2);
  EXPECT_EQ(nlp::violation({NAN}, {Sense::Le}), kInf);
  EXPECT_EQ(nlp::violation({}, {}), 0);
  Vec p{-5, 5, NAN, 1};
  nlp::project(p, {0, 0, 0}, {1, 1, 1});  // the fourth value has no bounds
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 1);
  EXPECT_TRUE(std::isnan(p[2]));
  EXPECT_EQ(p[3], 1);
}

TEST(SolverNlp, ReachesKnownOptima) {
  struct Case {
    const char* name;
    std::function<solver::Evaluation(const Vec&)> f;
    std::vector<Row> rows;
    Vec start, lower, upper;
    GoalKind goal;
    double target;
    Vec want;
    double tolerance;
  };
  const Case cases[] = {
      {"rosenbrock", [](const Vec& x) { return solver::Evaluation{{}, rosenbrock(x)}; }, {}, {-1.2, 1},
       {-kInf, -kInf}, {kInf, kInf}, GoalKind::Min, 0, {1, 1}, 1e-3},
      // The bound x <= 0.5 holds the optimum on the curve y = x².
      {"rosenbrock with a bound", [](const Vec& x) { return solver::Evaluation{{}, rosenbrock(x)}; }, {}, {-1.2, 1},
       {-2, -2}, {0.5, 2}, GoalKind::Min, 0, {0.5, 0.25}, 1e-4},
      // min x² + y² with x + y >= 2: the row holds at (1, 1).
      {"a Ge row", [](const Vec& x) { return solver::Evaluation{{x[0] + x[1] - 2}, x[0] * x[0] + x[1] * x[1]}; },
       {row(Sense::Ge, 2)}, {0, 0}, {-kInf, -kInf}, {kInf, kInf}, GoalKind::Min, 0, {1, 1}, 1e-4},
      // max x·y with x + y = 4.
      {"an Eq row", [](const Vec& x) { return solver::Evaluation{{x[0] + x[1] - 4}, x[0] * x[1]}; },
       {row(Sense::Eq, 4)}, {1, 0}, {0, 0}, {kInf, kInf}, GoalKind::Max, 0, {2, 2}, 1e-4},
      // x³ brought to 8.
      {"goal value", [](const Vec& x) { return solver::Evaluation{{}, x[0] * x[0] * x[0]}; }, {}, {1}, {0}, {10},
       GoalKind::Value, 8, {2}, 1e-4},
  };
  for (const auto& c : cases) {
    Fn fn{c.f};
    const auto out = nlp::nlp(fn.oracle(), c.rows, c.start, c.lower, c.upper, c.goal, c.target);
    const auto* s = std::get_if<solver::Solved>(&out);
    ASSERT_NE(s, nullptr) << c.name << " ended with " << out.index();
    EXPECT_TRUE(s->complete) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(s->values[i], c.want[i], c.tolerance) << c.name;
    EXPECT_LT(fn.count, 20'000u) << c.name;
  }
}

TEST(SolverNlp, EndsWithoutASolution) {
  const auto square = [](const Vec& x) { return solver::Evaluation{{x[0] - 1}, x[0] * x[0]}; };
  {
    // The start is moved into the bounds before it is evaluated; a fixed
    // variable is never stepped.
    Fn fn{[](const Vec& x) { return solver::Evaluation{{}, (x[0] - 3) * (x[0] - 3) + x[1]}; }};
    const auto out = nlp::nlp(fn.oracle(), {}, {9, 5}, {0, 5}, {2, 5}, GoalKind::Min, 0);
    ASSERT_TRUE(std::holds_alternative<solver::Solved>(out));
    EXPECT_NEAR(std::get<solver::Solved>(out).values[0], 2, 1e-9);
    EXPECT_EQ(fn.seen.front(), (Vec{2, 5}));
    for (const auto& x : fn.seen) EXPECT_EQ(x[1], 5);
  }
  {
    // One evaluation: the start is all there is. Feasible, it is an
    // incomplete solution; infeasible (x <= 1 broken), no solution.
    Fn feasible{square, 1};
    const auto a = nlp::nlp(feasible.oracle(), {row(Sense::Le, 1)}, {0.5}, {-kInf}, {kInf}, GoalKind::Min, 0);
    ASSERT_TRUE(std::holds_alternative<solver::Solved>(a));
    EXPECT_FALSE(std::get<solver::Solved>(a).complete);
    Fn broken{square, 1};
    EXPECT_TRUE(std::holds_alternative<solver::EvaluationLimit>(
        nlp::nlp(broken.oracle(), {row(Sense::Le, 1)}, {4}, {-kInf}, {kInf}, GoalKind::Min, 0)));
    Fn none{square, 0};
    EXPECT_TRUE(std::holds_alternative<solver::EvaluationLimit>(
        nlp::nlp(none.oracle(), {}, {4}, {-kInf}, {kInf}, GoalKind::Min, 0)));
  }
  {
    // An objective that is no number at the start: infeasible at once.
    Fn fn{[](const Vec&) { return solver::Evaluation{{}, NAN}; }};
    EXPECT_TRUE(std::holds_alternative<solver::Infeasible>(
        nlp::nlp(fn.oracle(), {}, {1}, {-kInf}, {kInf}, GoalKind::Min, 0)));
    EXPECT_EQ(fn.count, 1u);
  }
  {
    // Maximising x without bounds runs away; so does x² + y with y <= x + 1,
    // which is not linear, well before the evaluation limit.
    Fn fn{[](const Vec& x) { return solver::Evaluation{{}, x[0]}; }};
    EXPECT_TRUE(std::holds_alternative<solver::Unbounded>(
        nlp::nlp(fn.oracle(), {}, {1}, {-kInf}, {kInf}, GoalKind::Max, 0)));
    Fn curved{[](const Vec& x) { return solver::Evaluation{{x[1] - x[0] - 1}, x[0] * x[0] + x[1]}; }};
    EXPECT_TRUE(std::holds_alternative<solver::Unbounded>(
        nlp::nlp(curved.oracle(), {row(Sense::Le, 1)}, {0, 0}, {0, 0}, {kInf, kInf}, GoalKind::Max, 0)));
    EXPECT_LT(curved.count, 20'000u);
  }
  {
    // x <= -1 and x >= 1 cannot both hold; a row that is never a number
    // never holds either.
    Fn fn{[](const Vec& x) { return solver::Evaluation{{x[0] + 1, x[0] - 1}, x[0] * x[0]}; }};
    EXPECT_TRUE(std::holds_alternative<solver::Infeasible>(nlp::nlp(
        fn.oracle(), {row(Sense::Le, -1), row(Sense::Ge, 1)}, {0}, {-kInf}, {kInf}, GoalKind::Min, 0)));
    Fn text{[](const Vec& x) { return solver::Evaluation{{NAN}, x[0] * x[0]}; }};
    EXPECT_TRUE(std::holds_alternative<solver::Infeasible>(
        nlp::nlp(text.oracle(), {row(Sense::Le, 0)}, {0}, {-kInf}, {kInf}, GoalKind::Min, 0)));
  }
}

// Smooth models that look linear over unit steps from a large start (their
// curvature is tiny beside their slope there): the search, not a linear
// program read at the start, finds their optimum, and neither is called
// unbounded.
TEST(SolverNlp, GentleCurvesFromLargeStarts) {
  const auto bowl = [](const Vec& x) {
    return solver::Evaluation{{}, std::pow(x[0] - 5000, 2) + std::pow(x[1] - 3000, 2)};
  };
  const auto roots = [](const Vec& x) {
    return solver::Evaluation{{x[0] + x[1] - 1e6}, 100 * std::sqrt(std::max(x[0], 0.0)) + 80 * std::sqrt(std::max(x[1], 0.0))};
  };
  struct Case {
    const char* name;
    std::function<solver::Evaluation(const Vec&)> f;
    std::vector<Row> rows;
    Vec start, lower;
    GoalKind goal;
    double target;
    double objective;  // the model's optimum, in the cell's own terms
    Vec at;            // its point, when there is only one
  };
  const Case cases[] = {
      {"bowl from (10000, 10000)", bowl, {}, {10000, 10000}, {0, 0}, GoalKind::Min, 0, 0, {5000, 3000}},
      {"bowl from (0, 0)", bowl, {}, {0, 0}, {0, 0}, GoalKind::Min, 0, 0, {5000, 3000}},
      {"bowl from (1, 1)", bowl, {}, {1, 1}, {0, 0}, GoalKind::Min, 0, 0, {5000, 3000}},
      {"free bowl from (1, 1)", bowl, {}, {1, 1}, {-kInf, -kInf}, GoalKind::Min, 0, 0, {5000, 3000}},
      {"bowl brought to 100", bowl, {}, {10000, 10000}, {0, 0}, GoalKind::Value, 100, 100, {}},
      {"square roots on a budget", roots, {row(Sense::Le, 1e6)}, {1e5, 1e5}, {0, 0}, GoalKind::Max, 0,
       std::sqrt(1e6 * 16400), {1e6 * 10000 / 16400, 1e6 * 6400 / 16400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fn fn{c.f};
    const auto out = nlp::nlp(fn.oracle(), c.rows, c.start, c.lower, {kInf, kInf}, c.goal, c.target);
    const auto* s = std::get_if<solver::Solved>(&out);
    ASSERT_NE(s, nullptr) << "ended with " << out.index();
    EXPECT_TRUE(s->complete);
    EXPECT_NEAR(c.f(s->values).second, c.objective, 1e-6 * std::max(1.0, c.objective));
    for (std::size_t i = 0; i < c.at.size(); ++i) EXPECT_NEAR(s->values[i], c.at[i], 1e-3 * c.at[i]) << i;
  }
}

// Whole numbers under GRG Nonlinear: a model Simplex LP's test shows linear
// is searched as a linear program, evaluated only to read it and to check
// the answer; a curved one, one linear near the start but not at the
// program's answer, and a target no whole number reaches exactly (which
// the linear program calls infeasible) are searched node by node and get
// their own optimum.
TEST(SolverNlp, WholeNumbersLinearOnlyWhereShown) {
  struct Case {
    const char* name;
    std::function<solver::Evaluation(const Vec&)> f;
    std::vector<Row> rows;
    Vec upper;
    std::vector<bool> integer;
    GoalKind goal;
    double target;
    Vec want;
    bool linear;
  };
  const Case cases[] = {
      {"max 3x + 2y, x + y <= 4.5", [](const Vec& x) { return solver::Evaluation{{x[0] + x[1] - 4.5}, 3 * x[0] + 2 * x[1]}; },
       {row(Sense::Le, 4.5)}, {10, 10}, {true, true}, GoalKind::Max, 0, {4, 0}, true},
      {"min (x - 2.6)² + (y - 1.2)², x + y <= 3.5",
       [](const Vec& x) {
         return solver::Evaluation{{x[0] + x[1] - 3.5}, std::pow(x[0] - 2.6, 2) + std::pow(x[1] - 1.2, 2)};
       },
       {row(Sense::Le, 3.5)}, {kInf, kInf}, {true, false}, GoalKind::Min, 0, {2, 1.2}, false},
      {"max x + y - 2·max(0, x - 4)²",
       [](const Vec& x) { return solver::Evaluation{{}, x[0] + x[1] - 2 * std::pow(std::max(0.0, x[0] - 4), 2)}; },
       {}, {10, 10}, {true, true}, GoalKind::Max, 0, {4, 10}, false},
      {"3x brought to 5", [](const Vec& x) { return solver::Evaluation{{}, 3 * x[0]}; }, {}, {10}, {true},
       GoalKind::Value, 5, {2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fn fn{c.f};
    const std::size_t n = c.want.size();
    const nlp::WholeNumbers search{c.integer, 0, 10'000, 200, lp::kWorkBudget};
    const auto out = nlp::whole_numbers(fn.oracle(), c.rows, Vec(n, 0), Vec(n, 0), c.upper, c.goal, c.target, search);
    const auto* s = std::get_if<solver::Solved>(&out);
    ASSERT_NE(s, nullptr) << "ended with " << out.index();
    EXPECT_TRUE(s->complete);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(s->values[i], c.want[i], 1e-5) << i;
    EXPECT_NEAR(s->objective, nlp::shape(c.f(s->values), c.rows, c.goal, c.target).first, 1e-6);
    if (c.linear) {
      EXPECT_LE(fn.count, n + 3);
    } else {
      EXPECT_GT(fn.count, n + 3);
    }
  }
}

// Random separable models with starts of 1e3 to 1e5, against their optimum
// worked out by hand: min Σ wᵢ(xᵢ − cᵢ)² is 0 at c, and max Σ aᵢ√xᵢ with
// Σ xᵢ <= B puts B·aᵢ² / Σ a² into xᵢ, for √(B·Σ a²).
TEST(SolverNlp, RandomSeparableModelsReachTheirOptimum) {
  std::mt19937_64 rng(96);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const auto scale = [&] { return std::pow(10.0, uniform(3, 5)); };
  for (int k = 0; k < 40; ++k) {
    const std::size_t n = 2 + static_cast<std::size_t>(k % 3);
    Vec start(n);
    for (double& v : start) v = scale();
    Vec w(n);
    Vec c(n);
    for (std::size_t i = 0; i < n; ++i) {
      w[i] = uniform(0.5, 5);
      c[i] = uniform(0, 2) * scale();
    }
    const bool quadratic = k % 2 == 0;
    const double budget = 10 * scale() * static_cast<double>(n);
    std::function<solver::Evaluation(const Vec&)> f;
    std::vector<Row> rows;
    double optimum = 0;
    Vec at(n);
    if (quadratic) {
      f = [w, c](const Vec& x) {
        double s = 0;
        for (std::size_t i = 0; i < x.size(); ++i) s += w[i] * (x[i] - c[i]) * (x[i] - c[i]);
        return solver::Evaluation{{}, s};
      };
      at = c;
    } else {
      f = [w, budget](const Vec& x) {
        double s = 0;
        double used = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
          s += w[i] * std::sqrt(std::max(x[i], 0.0));
          used += x[i];
        }
        return solver::Evaluation{{used - budget}, s};
      };
      rows.push_back(row(Sense::Le, budget));
      double sum = 0;
      for (const double a : w) sum += a * a;
      optimum = std::sqrt(budget * sum);
      for (std::size_t i = 0; i < n; ++i) at[i] = budget * w[i] * w[i] / sum;
    }
    SCOPED_TRACE(::testing::Message() << "model " << k << (quadratic ? " (quadratic)" : " (square roots)"));
    Fn fn{f};
    const auto out = nlp::nlp(fn.oracle(), rows, start, Vec(n, 0), Vec(n, kInf),
                              quadratic ? GoalKind::Min : GoalKind::Max, 0);
    const auto* s = std::get_if<solver::Solved>(&out);
    ASSERT_NE(s, nullptr) << "ended with " << out.index();
    EXPECT_TRUE(s->complete);
    const double got = f(s->values).second;
    if (quadratic) {
      // A millionth of the start's distance from the optimum, squared.
      double start_distance = f(start).second;
      EXPECT_LE(got, 1e-12 * start_distance) << got;
    } else {
      EXPECT_NEAR(got, optimum, 1e-7 * optimum);
    }
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(s->values[i], at[i], 1e-3 * std::max(at[i], 1.0)) << i;
  }
}

// A non-smooth model: min |x − 3| + |y + 2| + 2·|z|, with z whole and
// x + y >= 0 (so y is held at −2 only when x >= 2).
solver::Evaluation kinks(const Vec& x) {
  return {{x[0] + x[1]}, std::abs(x[0] - 3) + std::abs(x[1] + 2) + 2 * std::abs(x[2] - 0.4)};
}

TEST(SolverEvolutionary, RepeatsAndFindsTheOptimum) {
  solver::EvoOptions options;
  options.random_seed = 42;
  const std::vector<Row> rows{row(Sense::Ge, 0)};
  const Vec lower{-10, -10, -5};
  const Vec upper{10, 10, 5};
  const std::vector<bool> integer{false, false, true};
  Fn a{kinks};
  const auto first = evo::evolutionary(a.oracle(), rows, {0, 0, 3}, lower, upper, integer, GoalKind::Min, 0, options);
  Fn b{kinks};
  const auto second = evo::evolutionary(b.oracle(), rows, {0, 0, 3}, lower, upper, integer, GoalKind::Min, 0, options);
  ASSERT_TRUE(std::holds_alternative<solver::Solved>(first.outcome));
  const auto& s = std::get<solver::Solved>(first.outcome);
  EXPECT_EQ(s.values, std::get<solver::Solved>(second.outcome).values);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.seen, b.seen);
  EXPECT_TRUE(s.complete);
  EXPECT_NE(first.stop, evo::Stop::EvaluationLimit);
  EXPECT_NEAR(s.values[0], 3, 1e-4);
  EXPECT_NEAR(s.values[1], -2, 1e-4);
  EXPECT_EQ(s.values[2], 0);
  EXPECT_NEAR(s.objective, 0.8, 1e-4);

  // Another seed searches other points.
  options.random_seed = 7;
  Fn c{kinks};
  evo::evolutionary(c.oracle(), rows, {0, 0, 3}, lower, upper, integer, GoalKind::Min, 0, options);
  EXPECT_NE(a.seen, c.seen);
}

TEST(SolverEvolutionary, GeneratorAndSearchBox) {
  // SplitMix64 from the seed 0 mixed with the search's constant.
  evo::Generator gen(0);
  evo::Generator same(0);
  const std::uint64_t v = gen.next();
  EXPECT_EQ(v, same.next());
  EXPECT_NE(v, gen.next());
  for (int i = 0; i < 1000; ++i) {
    const double u = gen.uniform();
    ASSERT_TRUE(u >= 0 && u < 1);
  }

  solver::EvoOptions options;
  options.population_size = 5;  // ten at least
  options.generations_without_improvement = 1;
  {
    // Without bounds the box is 100 either side of the start.
    Fn fn{[](const Vec& x) { return solver::Evaluation{{}, x[0]}; }};
    evo::evolutionary(fn.oracle(), {}, {7}, {-kInf}, {kInf}, {false}, GoalKind::Min, 0, options);
    for (const auto& x : fn.seen) ASSERT_TRUE(x[0] >= -93 && x[0] <= 107) << x[0];
    EXPECT_EQ(fn.seen.front(), Vec{7});
  }
  {
    // A whole number between 3.2 and 3.8 is no point at all.
    Fn fn{[](const Vec& x) { return solver::Evaluation{{}, x[0]}; }};
    const auto r = evo::evolutionary(fn.oracle(), {}, {3.5}, {3.2}, {3.8}, {true}, GoalKind::Min, 0, options);
    EXPECT_TRUE(std::holds_alternative<solver::Infeasible>(r.outcome));
    EXPECT_EQ(fn.count, 0u);
  }
  {
    // Fewer evaluations than members: the members made so far decide, and
    // the search says it stopped at the limit.
    Fn fn{[](const Vec& x) { return solver::Evaluation{{}, x[0]}; }, 4};
    const auto r = evo::evolutionary(fn.oracle(), {}, {5}, {0}, {10}, {false}, GoalKind::Min, 0, options);
    EXPECT_EQ(r.stop, evo::Stop::EvaluationLimit);
    ASSERT_TRUE(std::holds_alternative<solver::Solved>(r.outcome));
    EXPECT_FALSE(std::get<solver::Solved>(r.outcome).complete);
    EXPECT_EQ(fn.count, 4u);
    // No point satisfies x <= -1 inside [0, 10]: at the limit that is no
    // solution yet, by the search's own end it is infeasible.
    Fn never{[](const Vec& x) { return solver::Evaluation{{x[0] + 1}, x[0]}; }, 4};
    EXPECT_TRUE(std::holds_alternative<solver::EvaluationLimit>(
        evo::evolutionary(never.oracle(), {row(Sense::Le, -1)}, {5}, {0}, {10}, {false}, GoalKind::Min, 0, options)
            .outcome));
    Fn spent{[](const Vec& x) { return solver::Evaluation{{x[0] + 1}, x[0]}; }};
    const auto end =
        evo::evolutionary(spent.oracle(), {row(Sense::Le, -1)}, {5}, {0}, {10}, {false}, GoalKind::Min, 0, options);
    EXPECT_TRUE(std::holds_alternative<solver::Infeasible>(end.outcome));
    EXPECT_EQ(end.stop, evo::Stop::CannotImprove);
  }
  {
    // An objective that is an error at some points loses to every finite
    // feasible point.
    Fn fn{[](const Vec& x) { return solver::Evaluation{{}, x[0] < 5 ? NAN : x[0]}; }};
    const auto r = evo::evolutionary(fn.oracle(), {}, {1}, {0}, {10}, {false}, GoalKind::Min, 0, options);
    ASSERT_TRUE(std::holds_alternative<solver::Solved>(r.outcome));
    EXPECT_NEAR(std::get<solver::Solved>(r.outcome).values[0], 5, 1e-6);
  }
}

}  // namespace
}  // namespace search_test
}  // namespace quarn_optim::testing
