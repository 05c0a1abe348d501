// The linear engine on its own: the table of small models against glpsol,
// the tableau's bounds and budget, the order and ends of branch and bound,
// and degenerate cycling.

#include <algorithm>
#include <chrono>
#include <sstream>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "optim/lp.h"
#include "optim/tests/lp_models.h"

namespace quarn_optim::testing {
namespace lp_test {
namespace {

using lp_models::Answer;
using lp_models::fixed_models;
using lp_models::glpsol;
using lp_models::kInf;
using lp_models::LpModel;
using lp_models::row;
using lp_models::Status;
using lp_models::status_name;

// The model solved as Simplex LP solves it: a fresh tableau for each node,
// or (`warm`) each node from the one before.
Answer ours(const LpModel& m, bool warm = false) {
  std::vector<double> cost = m.c;
  if (m.maximise) {
    for (double& v : cost) v = -v;
  }
  std::uint64_t budget = lp::work_budget(m.c.size(), m.rows.size(), lp::kWorkBudget);
  const lp::Relaxation fresh = [&](const std::vector<double>& lo, const std::vector<double>& hi) {
    return lp::solve_lp_tableau(cost, m.rows, lo, hi, budget).outcome;
  };
  const lp::Relaxation relax = warm ? lp::tableau_relaxation(cost, m.rows, budget, m.integer) : fresh;
  const bool any_int = std::find(m.integer.begin(), m.integer.end(), true) != m.integer.end();
  const Outcome out =
      any_int ? lp::branch_and_bound(m.lower, m.upper, m.integer, 10'000, 0, relax, lp::objective_step(cost, m.integer))
              : relax(m.lower, m.upper);
  Answer r;
  if (const auto* s = std::get_if<Solved>(&out)) {
    r.status = s->complete ? Status::Optimal : Status::Other;
    r.x = s->values;
    for (std::size_t j = 0; j < m.c.size(); ++j) r.objective += m.c[j] * s->values[j];
  } else if (std::holds_alternative<Infeasible>(out)) {
    r.status = Status::Infeasible;
  } else if (std::holds_alternative<Unbounded>(out)) {
    r.status = Status::Unbounded;
  }
  return r;
}

TEST(SolverLp, AgreesWithGlpsol) {
  QUARN_NEED_GLPSOL();
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quarn_solver_lp_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto models = fixed_models();
  ASSERT_GE(models.size(), 30u);
  for (const auto& m : models) {
    SCOPED_TRACE(m.name);
    const Answer want = glpsol(m, dir);
    const Answer got = ours(m);
    ASSERT_NE(want.status, Status::Other);
    EXPECT_EQ(status_name(got.status), std::string(status_name(want.status)));
    if (want.status != Status::Optimal || got.status != Status::Optimal) continue;
    EXPECT_LE(std::abs(got.objective - want.objective), 1e-9 * std::max(1.0, std::abs(want.objective)))
        << got.objective << " vs " << want.objective;
    if (m.unique) {
      for (std::size_t j = 0; j < m.c.size(); ++j) {
        EXPECT_NEAR(got.x[j], want.x[j], 1e-9 * std::max(1.0, std::abs(want.x[j]))) << "x" << j;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// GLPK's own examples of at most 200 variables, read through glpsol: the
// linear ones and the whole-number ones branch and bound proves quickly
// give glpsol's status and optimum under the default node limit, each node
// warm-started as Simplex LP runs them (fctp's transportation rows, one of
// which is the sum of the others, among them; todd's knapsack, whose tree
// without the root's count of how many items fit passes any node limit);
// the whole-number ones under GRG Nonlinear too, from a start of zeros as
// on a sheet. The whole set, the hard whole-number models included, is
// timed in bench/optim_lp_bench.cpp under both methods.
TEST(SolverLp, GlpkExamplesAgreeWithGlpsol) {
  QUARN_NEED_GLPSOL();
  ASSERT_TRUE(lp_models::have_glpk_examples()) << "glpk-utils ships the examples; scripts/setup installs it";
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quarn_solver_glpk_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const char* names[] = {"assign", "cf12a",  "cf12b",  "cflsq",    "cpp",     "diet",  "food",   "maxflow",
                         "plan",   "qfit",   "spp",    "stigler",  "transp",  "xyacfs", "yacfs", "bpp",
                         "color",  "fctp",   "gap",    "graceful", "maxcut",  "mfasp", "mfvsp",  "min01ks", "money", "mvcp",
                         "queens", "shiftcov", "shikaku", "todd", "toto",  "zebra"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const auto example = lp_models::glpk_example(name, dir);
    ASSERT_TRUE(example) << "glpsol could not write the model";
    ASSERT_EQ(example->status, Status::Optimal);
    // The optimum to every digit, from glpsol's raw solution of the model
    // as read; its printed one says the reading is right.
    const Answer want = glpsol(example->model, dir);
    ASSERT_EQ(want.status, Status::Optimal);
    EXPECT_NEAR(want.objective + example->constant, example->objective, 1e-6 * std::max(1.0, std::abs(example->objective)));
    const Answer got = ours(example->model, true);
    EXPECT_EQ(status_name(got.status), std::string("optimal"));
    EXPECT_NEAR(got.objective, want.objective, 1e-9 * std::max(1.0, std::abs(want.objective)));
    // GRG Nonlinear, shown the model linear, searches it as Simplex LP
    // does and proves the same optimum, evaluating the model only to read
    // the program and to check its answer (bpp took minutes node by node).
    // The longest searches are left to the bench, which runs them all.
    const auto& m = example->model;
    constexpr std::string_view kBenchOnly[] = {"color", "fctp", "gap", "graceful"};
    const bool whole = std::find(m.integer.begin(), m.integer.end(), true) != m.integer.end();
    if (!whole || std::find(std::begin(kBenchOnly), std::end(kBenchOnly), name) != std::end(kBenchOnly)) continue;
    const auto grg = lp_models::grg_whole_numbers(m);
    const auto* s = std::get_if<Solved>(&grg.outcome);
    ASSERT_NE(s, nullptr) << "GRG ended with " << grg.outcome.index();
    EXPECT_TRUE(s->complete) << "GRG stopped by limit " << static_cast<int>(s->limit);
    double objective = 0;
    for (std::size_t j = 0; j < m.c.size(); ++j) objective += m.c[j] * s->values[j];
    EXPECT_NEAR(objective, want.objective, 1e-9 * std::max(1.0, std::abs(want.objective))) << "GRG";
    EXPECT_LE(grg.evaluations, m.c.size() + 3) << "GRG searched node by node";
  }
  std::filesystem::remove_all(dir);
}

TEST(SolverLp, BoundsNormalisationAndBudget) {
  std::uint64_t budget = 2'000'000'000ULL;
  // Bounds 2 and 5: one column shifted by 2 and a bound row of width 3.
  auto shifted = lp::solve_lp_tableau({-1}, {}, {2}, {5}, budget);
  ASSERT_TRUE(shifted.tableau);
  EXPECT_EQ(shifted.tableau->columns.size(), 1u);
  ASSERT_EQ(shifted.tableau->rows.size(), 1u);
  EXPECT_EQ(std::get<Solved>(shifted.outcome).values, std::vector<double>{5});
  // A free variable is the difference of two columns.
  auto free = lp::solve_lp_tableau({1}, {row({1}, Sense::Ge, -3)}, {-kInf}, {kInf}, budget);
  ASSERT_TRUE(free.tableau);
  EXPECT_EQ(free.tableau->columns.size(), 2u);
  EXPECT_EQ(std::get<Solved>(free.outcome).values, std::vector<double>{-3});
  EXPECT_EQ(free.tableau->negated, std::vector<bool>{true});  // 1·x >= -3 became -x <= 3
  // Bounds that cross, and maximising x with only its lower bound.
  EXPECT_TRUE(std::holds_alternative<Infeasible>(lp::solve_lp_tableau({1}, {}, {3}, {2}, budget).outcome));
  EXPECT_TRUE(std::holds_alternative<Unbounded>(lp::solve_lp_tableau({-1}, {}, {0}, {kInf}, budget).outcome));

  const auto [rows, negated] = lp::normalize_rows({row({1, -2}, Sense::Ge, -4), row({1, 1}, Sense::Eq, -1)});
  EXPECT_EQ(rows[0].sense, Sense::Le);
  EXPECT_EQ(rows[0].coefficients, (std::vector<double>{-1, 2}));
  EXPECT_EQ(rows[1].sense, Sense::Eq);
  EXPECT_EQ(rows[1].rhs, 1);
  EXPECT_EQ(negated, (std::vector<bool>{true, true}));

  // One pass of budget: enough for a tableau optimal from the start, not for
  // one that needs a pivot.
  std::vector<std::vector<double>> tab{{1, 1, 4}};
  std::vector<std::size_t> basis{1};
  std::vector<double> cost{0, 0, 0};
  std::uint64_t one_pass = 2 * 3;
  EXPECT_EQ(lp::simplex(tab, basis, cost, {true, true}, one_pass), lp::SimplexEnd::Optimal);
  cost = {-1, 0, 0};
  one_pass = 2 * 3;
  EXPECT_EQ(lp::simplex(tab, basis, cost, {true, true}, one_pass), lp::SimplexEnd::BudgetExhausted);
  std::uint64_t little = 5;
  EXPECT_EQ(lp::solve_lp_tableau({-1}, {row({1}, Sense::Le, 2)}, {0}, {kInf}, little).outcome.index(),
            Outcome(EvaluationLimit{}).index());
}

// A relaxation that answers from a table of node bounds and notes the order.
struct Scripted {
  std::vector<std::pair<std::vector<double>, std::vector<double>>> seen;
  std::function<Outcome(const std::vector<double>&, const std::vector<double>&)> answer;
  lp::Relaxation relax() {
    return [this](const std::vector<double>& lo, const std::vector<double>& hi) {
      seen.emplace_back(lo, hi);
      return answer(lo, hi);
    };
  }
};

TEST(SolverLp, BranchAndBoundOrder) {
  // 2.5 explores the up side (lower 3) first; 2.4 the down side (upper 2).
  for (const auto& [v, first_lower, first_upper] :
       std::vector<std::tuple<double, double, double>>{{2.5, 3, 10}, {2.4, 0, 2}}) {
    Scripted s;
    s.answer = [v = v](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
      if (lo[0] == 0 && hi[0] == 10) return Solved{{v}, -v, true};
      return Solved{{lo[0] == 0 ? hi[0] : lo[0]}, -1, true};
    };
    const Outcome out = lp::branch_and_bound({0}, {10}, {true}, 100, 0, s.relax());
    ASSERT_GE(s.seen.size(), 2u);
    EXPECT_EQ(s.seen[1].first[0], first_lower);
    EXPECT_EQ(s.seen[1].second[0], first_upper);
    EXPECT_TRUE(std::get<Solved>(out).complete);
  }
  // Equal distances branch on the later variable; otherwise the farther.
  for (const auto& [a, b, want] :
       std::vector<std::tuple<double, double, std::size_t>>{{1.5, 2.5, 1}, {1.4, 2.3, 0}}) {
    Scripted s;
    s.answer = [a = a, b = b](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
      if (lo == std::vector<double>{0, 0} && hi == std::vector<double>{9, 9}) return Solved{{a, b}, 0, true};
      return Infeasible{};
    };
    EXPECT_TRUE(std::holds_alternative<Infeasible>(lp::branch_and_bound({0, 0}, {9, 9}, {true, true}, 100, 0,
                                                                          s.relax())));
    ASSERT_EQ(s.seen.size(), 3u);
    const std::size_t other = 1 - want;
    EXPECT_EQ(s.seen[1].first[other], 0);
    EXPECT_EQ(s.seen[1].second[other], 9);
    EXPECT_NE(s.seen[1].first[want] == 0 && s.seen[1].second[want] == 9, true);
  }
  // A binary at 0.5 branches into (1, 1), then (0, 0), which its parent's
  // bound leaves room to beat the first; whole at the root means one
  // relaxation, values rounded.
  {
    Scripted s;
    s.answer = [](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
      if (lo[0] == hi[0]) return Solved{{lo[0]}, lo[0] == 1 ? -0.2 : -0.8, true};
      return Solved{{0.5}, -1, true};
    };
    const auto out = std::get<Solved>(lp::branch_and_bound({0}, {1}, {true}, 100, 0, s.relax()));
    ASSERT_EQ(s.seen.size(), 3u);
    EXPECT_EQ(s.seen[1].first[0], 1);
    EXPECT_EQ(s.seen[1].second[0], 1);
    EXPECT_EQ(s.seen[2].first[0], 0);
    EXPECT_EQ(s.seen[2].second[0], 0);
    EXPECT_EQ(out.values, std::vector<double>{0});
    Scripted whole;
    whole.answer = [](const std::vector<double>&, const std::vector<double>&) -> Outcome {
      return Solved{{3.0000001, 0.25}, 7, true};
    };
    const auto root = std::get<Solved>(lp::branch_and_bound({0, 0}, {9, 9}, {true, false}, 100, 0, whole.relax()));
    EXPECT_EQ(whole.seen.size(), 1u);
    EXPECT_EQ(root.values, (std::vector<double>{3, 0.25}));
    EXPECT_EQ(root.objective, 7);
  }
}

TEST(SolverLp, BranchAndBoundEnds) {
  const auto fractional_root = [](Outcome deeper) {
    return [deeper](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
      if (lo[0] == 0 && hi[0] == 9) return Solved{{4.5}, -4.5, true};
      return deeper;
    };
  };
  Scripted s;
  s.answer = [](const std::vector<double>&, const std::vector<double>&) -> Outcome { return Unbounded{}; };
  EXPECT_TRUE(std::holds_alternative<Unbounded>(lp::branch_and_bound({0}, {9}, {true}, 100, 0, s.relax())));
  // Unbounded below the root closes the node only.
  s.answer = fractional_root(Unbounded{});
  EXPECT_TRUE(std::holds_alternative<Infeasible>(lp::branch_and_bound({0}, {9}, {true}, 100, 0, s.relax())));
  // A limit with nothing whole found, named as the relaxation named it.
  s.answer = fractional_root(EvaluationLimit{quarn_optim::Limit::Work});
  const auto spent = lp::branch_and_bound({0}, {9}, {true}, 100, 0, s.relax());
  ASSERT_TRUE(std::holds_alternative<EvaluationLimit>(spent));
  EXPECT_EQ(std::get<EvaluationLimit>(spent).limit, quarn_optim::Limit::Work);
  // The node limit with an incumbent: solved but not complete.
  s.seen.clear();
  s.answer = [](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
    if (lo[0] == 0 && hi[0] == 9) return Solved{{4.5}, -9, true};
    return Solved{{lo[0] == 0 ? hi[0] : lo[0]}, -(lo[0] == 0 ? hi[0] : lo[0]), true};
  };
  const auto cut = std::get<Solved>(lp::branch_and_bound({0}, {9}, {true}, 2, 0, s.relax()));
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.limit, quarn_optim::Limit::Nodes);
  EXPECT_EQ(s.seen.size(), 2u);
  // The gap: a node 4% better than the incumbent is pruned under a 5% gap,
  // kept under none.
  for (const double gap : {0.05, 0.0}) {
    Scripted g;
    g.answer = [](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
      if (lo[0] == 0 && hi[0] == 9) return Solved{{4.5}, -104, true};
      if (lo[0] == 5) return Solved{{5}, -100, true};
      return Solved{{4}, -104, true};
    };
    const auto best = std::get<Solved>(lp::branch_and_bound({0}, {9}, {true}, 100, gap, g.relax()));
    EXPECT_EQ(best.objective, gap > 0 ? -100 : -104);
  }
}

// Pseudo-costs: branches on b have raised the objective by 100 a unit, on
// a by 2; at a node where b is at 1.4 and c at 1.5, b's expected rise beats
// c's (which, never branched on, counts as the average of all), though c
// is the more fractional.
TEST(SolverLp, BranchAndBoundFollowsPseudoCosts) {
  Scripted s;
  s.answer = [](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
    const bool b_open = lo[1] == 0 && hi[1] == 9;
    const bool c_open = lo[2] == 0 && hi[2] == 9;
    if (lo[0] == 0 && hi[0] == 9 && b_open && c_open) return Solved{{1.5, 1, 1}, 0, true};
    if (lo[0] == 2 && b_open && c_open) return Solved{{2, 1.4, 1}, 1, true};
    if (lo[0] == 2 && hi[1] == 1 && c_open) return Solved{{2, 1, 1}, 41, true};
    if (hi[0] == 1 && b_open && c_open) return Solved{{1, 1.4, 1.5}, 1, true};
    return Infeasible{};
  };
  const auto out = std::get<Solved>(lp::branch_and_bound({0, 0, 0}, {9, 9, 9}, {true, true, true}, 100, 0, s.relax()));
  ASSERT_GE(s.seen.size(), 5u);
  EXPECT_EQ(s.seen[3].second[0], 1);  // the root's down side on a
  EXPECT_EQ(s.seen[4].second[0], 1);  // its child, on b
  EXPECT_TRUE(s.seen[4].first[1] == 2 || s.seen[4].second[1] == 1);
  EXPECT_EQ(s.seen[4].first[2], 0);
  EXPECT_EQ(s.seen[4].second[2], 9);
  EXPECT_EQ(out.objective, 41);
}

// The root tightens a big-M row (x <= 1000·b, or 1000·b - x >= 0, while
// x + y <= 200 keeps x below 200) to x <= 200·b: the relaxation's bound is
// then the whole-number optimum, -50 at b = 1, x = 200, where the loose
// row allows -170 (b = 0.2).
TEST(SolverLp, BigMRowsAreTightenedAtTheRoot) {
  const std::vector<double> cost{-1, 0, 150};
  for (const auto& big_m : {row({1, 0, -1000}, Sense::Le, 0), row({-1, 0, 1000}, Sense::Ge, 0)}) {
    const std::vector<lp::LinearRow> rows{big_m, row({1, 1, 0}, Sense::Le, 200)};
    const std::vector<double> lo{0, 0, 0};
    const std::vector<double> hi{kInf, kInf, 1};
    const std::vector<bool> integer{false, false, true};
    std::uint64_t budget = 2'000'000'000ULL;
    EXPECT_NEAR(std::get<Solved>(lp::solve_lp_tableau(cost, rows, lo, hi, budget).outcome).objective, -170, 1e-9);
    const auto relax = lp::tableau_relaxation(cost, rows, budget, integer);
    EXPECT_NEAR(std::get<Solved>(relax(lo, hi)).objective, -50, 1e-9);
    std::size_t nodes = 0;
    const lp::Relaxation counted = [&](const std::vector<double>& l, const std::vector<double>& h) {
      ++nodes;
      return relax(l, h);
    };
    const auto out = std::get<Solved>(lp::branch_and_bound(lo, hi, integer, 100, 0, counted));
    EXPECT_TRUE(out.complete);
    EXPECT_NEAR(out.objective, -50, 1e-9);
    EXPECT_EQ(out.values[2], 1);
    EXPECT_EQ(nodes, 1u);
  }
}

// Random small models of the kinds the root's tightening and cuts act on
// (big-M rows, least uses, capacities, a knapsack over the binaries): the
// warm relaxation, which tightens and cuts, finds the optimum that fresh
// solves of the rows as given find.
TEST(SolverLp, RootTighteningKeepsTheOptimum) {
  std::mt19937 rng(20261227);
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<int> small(1, 9);
  std::uniform_int_distribution<int> cap(20, 120);
  std::size_t tightened = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    // x0..x2 continuous in [0, 60], b0..b2 binary.
    constexpr std::size_t k = 3;
    const std::size_t n = 2 * k;
    std::vector<lp::LinearRow> rows;
    const auto blank = [&] { return std::vector<double>(n, 0); };
    for (std::size_t i = 0; i < k; ++i) {
      auto a = blank();
      a[i] = 1;
      a[k + i] = -(coin(rng) != 0 ? 1000.0 : 100.0);
      rows.push_back(coin(rng) != 0 ? row(a, Sense::Le, 0) : row({}, Sense::Le, 0));
      if (rows.back().coefficients.empty()) {
        for (double& v : a) v = -v;
        rows.back() = row(a, Sense::Ge, 0);
      }
      if (coin(rng) != 0) {
        auto least = blank();
        least[i] = 1;
        least[k + i] = -small(rng);
        rows.push_back(row(least, Sense::Ge, 0));
      }
    }
    auto capacity = blank();
    for (std::size_t i = 0; i < k; ++i) capacity[i] = small(rng);
    rows.push_back(row(capacity, Sense::Le, 4.0 * cap(rng)));
    auto knapsack = blank();
    for (std::size_t i = 0; i < k; ++i) knapsack[k + i] = small(rng);
    rows.push_back(row(knapsack, Sense::Le, small(rng) + 4));
    std::vector<double> cost(n, 0);
    for (std::size_t i = 0; i < k; ++i) {
      cost[i] = -small(rng);
      cost[k + i] = 5.0 * small(rng);
    }
    const std::vector<double> lo(n, 0);
    std::vector<double> hi(n, 60);
    for (std::size_t i = 0; i < k; ++i) hi[k + i] = 1;
    std::vector<bool> integer(n, false);
    for (std::size_t i = 0; i < k; ++i) integer[k + i] = true;

    std::uint64_t budget = 2'000'000'000ULL;
    const lp::Relaxation fresh = [&](const std::vector<double>& l, const std::vector<double>& h) {
      return lp::solve_lp_tableau(cost, rows, l, h, budget).outcome;
    };
    const auto want = lp::branch_and_bound(lo, hi, integer, 10'000, 0, fresh);
    const auto warm = lp::tableau_relaxation(cost, rows, budget, integer);
    const auto got = lp::branch_and_bound(lo, hi, integer, 10'000, 0, warm);
    ASSERT_EQ(got.index(), want.index());
    if (const auto* w = std::get_if<Solved>(&want)) {
      const auto& g = std::get<Solved>(got);
      EXPECT_TRUE(g.complete);
      EXPECT_NEAR(g.objective, w->objective, 1e-7 * std::max(1.0, std::abs(w->objective)));
      // The root's bound is no weaker than the rows' own, and tighter
      // where a big-M row was loose.
      const double loose = std::get<Solved>(fresh(lo, hi)).objective;
      std::uint64_t more = 2'000'000'000ULL;
      const double tight = std::get<Solved>(lp::tableau_relaxation(cost, rows, more, integer)(lo, hi)).objective;
      EXPECT_GE(tight, loose - 1e-9 * std::max(1.0, std::abs(loose)));
      if (tight > loose + 1e-6) ++tightened;
    }
  }
  EXPECT_GE(tightened, 20u);
}

// Once a whole-number solution is known, a waiting node is dropped unsolved
// when its parent's bound cannot beat it, and the node with the best bound
// is solved next; on a lattice of objective values a bound rounds up to the
// next value on it.
TEST(SolverLp, BranchAndBoundBoundsAndLattice) {
  EXPECT_EQ(lp::objective_step({3, -6, 0}, {true, true, false}), 3);
  EXPECT_EQ(lp::objective_step({3, 1.5}, {true, true}), 0);     // not whole
  EXPECT_EQ(lp::objective_step({3, 2}, {true, false}), 0);      // a cost on a continuous variable
  EXPECT_EQ(lp::objective_step({4, 6.0000000000000009}, {true, true}), 2);
  EXPECT_EQ(lp::objective_step({0, 0}, {true, true}), 0);
  // x at 2.5 below a bound of -10.5: the up side (x >= 3) finds -10; the
  // down side's bound -10.5 rounds up to -10 on a lattice of 1, and can
  // beat -10 only off it.
  for (const double step : {1.0, 0.0}) {
    Scripted s;
    s.answer = [](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
      if (lo[0] == 0 && hi[0] == 9) return Solved{{2.5}, -10.5, true};
      if (lo[0] == 3) return Solved{{3}, -10, true};
      return Solved{{2}, -10.25, true};
    };
    const auto out = std::get<Solved>(lp::branch_and_bound({0}, {9}, {true}, 100, 0, s.relax(), step));
    EXPECT_EQ(s.seen.size(), step > 0 ? 2u : 3u);
    EXPECT_EQ(out.objective, step > 0 ? -10 : -10.25);
  }
  // Best bound first: the root (-20) branches on the first variable; its
  // down side (-19) on the second, whose up side finds -12. Two nodes wait:
  // the first variable's up side (bound -20) and the second's down side
  // (bound -19). Depth first would take the second; the better bound is the
  // first's, which gives -11 (no better), then the second's finds -13.
  Scripted s;
  s.answer = [](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
    if (lo == std::vector<double>{0, 0} && hi == std::vector<double>{9, 9}) return Solved{{2.4, 5}, -20, true};
    if (hi[0] == 2 && lo[1] == 0 && hi[1] == 9) return Solved{{2, 5.6}, -19, true};
    if (hi[0] == 2 && lo[1] == 6) return Solved{{2, 6}, -12, true};
    if (hi[0] == 2 && hi[1] == 5) return Solved{{2, 5}, -13, true};
    return Solved{{3, 5}, -11, true};
  };
  const auto out = std::get<Solved>(lp::branch_and_bound({0, 0}, {9, 9}, {true, true}, 100, 0, s.relax()));
  ASSERT_EQ(s.seen.size(), 5u);
  EXPECT_EQ(s.seen[3].first[0], 3);   // the first variable's up side
  EXPECT_EQ(s.seen[4].second[1], 5);  // the second's down side
  EXPECT_EQ(out.objective, -13);
  EXPECT_EQ(out.values, (std::vector<double>{2, 5}));
}

TEST(SolverLp, DegenerateCyclingIsBroken) {
  // Beale's example cycles under Dantzig's rule without an anti-cycling
  // switch; the optimum is -0.05 at x = (0.04, 0, 1, 0).
  std::uint64_t budget = 2'000'000'000ULL;
  const auto got = lp::solve_lp_tableau({-0.75, 150, -0.02, 6},
                                        {row({0.25, -60, -0.04, 9}, Sense::Le, 0),
                                         row({0.5, -90, -0.02, 3}, Sense::Le, 0), row({0, 0, 1, 0}, Sense::Le, 1)},
                                        {0, 0, 0, 0}, {kInf, kInf, kInf, kInf}, budget);
  const auto& s = std::get<Solved>(got.outcome);
  EXPECT_NEAR(s.objective, -0.05, 1e-12);
  EXPECT_NEAR(s.values[0], 0.04, 1e-12);
  EXPECT_NEAR(s.values[2], 1, 1e-12);
}

// The primal ratio test takes, among the rows whose ratios are within a
// hair of the least, the one with the largest entry: a pivot on 1e-8 would
// multiply every rounding error in the tableau by 1e8. Entering x, row 0
// allows a step of 1e-9 and row 1 one of 1.5e-9; row 1 leaves, its basic
// value (1e-9 short of the step) stays within the hair of 0.
TEST(SolverLp, RatioTestAvoidsTinyPivots) {
  std::vector<std::vector<double>> tab{{1e-8, 1, 0, 1e-17}, {1, 0, 1, 1.5e-9}};
  std::vector<std::size_t> basis{1, 2};
  std::vector<double> cost{-1, 0, 0, 0};
  std::uint64_t budget = 1'000'000;
  EXPECT_EQ(lp::simplex(tab, basis, cost, {true, true, true}, budget), lp::SimplexEnd::Optimal);
  EXPECT_EQ(basis, (std::vector<std::size_t>{1, 0}));
  EXPECT_NEAR(tab[0][3], 1e-17 - 1.5e-17, 1e-20);
  EXPECT_EQ(tab[1][3], 1.5e-9);
}

// Warm starts of one model, each node checked against a fresh solve of it:
// the same outcome, the same objective, the values within the bounds.
struct WarmChecked {
  const LpModel& m;
  std::vector<double> cost;
  std::uint64_t budget = 1'000'000'000'000ULL;
  std::optional<lp::FinalTableau> warm;
  std::size_t nodes = 0;
  std::size_t solved = 0;

  explicit WarmChecked(const LpModel& model) : m(model), cost(model.c) {
    if (m.maximise) {
      for (double& v : cost) v = -v;
    }
  }

  // The node through the warm start; `compare` also solves it afresh.
  Outcome solve(const std::vector<double>& lo, const std::vector<double>& hi, bool compare) {
    ++nodes;
    Outcome got;
    if (warm) {
      got = lp::resolve_lp_tableau(*warm, cost, m.rows, lo, hi, budget).outcome;
    } else {
      auto first = lp::solve_lp_tableau(cost, m.rows, lo, hi, budget);
      if (first.tableau) warm = std::move(*first.tableau);
      got = std::move(first.outcome);
    }
    const auto* have = std::get_if<Solved>(&got);
    if (have != nullptr) {
      ++solved;
      for (std::size_t v = 0; v < have->values.size(); ++v) {
        const double tol = 1e-7 * (1 + std::abs(have->values[v]));
        EXPECT_GE(have->values[v], lo[v] - tol) << "node " << nodes << " x" << v;
        EXPECT_LE(have->values[v], hi[v] + tol) << "node " << nodes << " x" << v;
      }
    }
    if (compare || std::holds_alternative<Infeasible>(got)) {
      std::uint64_t fresh_budget = budget;
      const Outcome fresh = lp::solve_lp_tableau(cost, m.rows, lo, hi, fresh_budget).outcome;
      EXPECT_EQ(got.index(), fresh.index()) << "node " << nodes;
      const auto* want = std::get_if<Solved>(&fresh);
      if (have != nullptr && want != nullptr) {
        EXPECT_NEAR(have->objective, want->objective, 1e-9 * (1 + std::abs(want->objective))) << "node " << nodes;
      }
    }
    return got;
  }
};

// A warm start answers as a fresh solve of the same node does, however long
// the chain of warm starts before it. The blending plan's first 200
// branch-and-bound nodes (some 2,500 warm pivots), every node a warm start
// finds infeasible and every tenth compared; and seeded random models whose
// whole numbers have no upper bound, searched depth first without pruning
// (so the walk is the whole tree, bounds tightened and released), every
// node compared.
TEST(SolverLp, WarmStartsAnswerAsFreshSolves) {
  {
    const LpModel plan = lp_models::blending_plan();
    WarmChecked check(plan);
    const lp::Relaxation relax = [&](const std::vector<double>& lo, const std::vector<double>& hi) {
      return check.solve(lo, hi, check.nodes % 10 == 0);
    };
    lp::branch_and_bound(plan.lower, plan.upper, plan.integer, 200, 0, relax);
    EXPECT_EQ(check.nodes, 200u);
  }
  std::mt19937 rng(20261218);
  for (int k = 0; k < 4; ++k) {
    const std::size_t n = 16;
    std::uniform_int_distribution<int> coef(-4, 9);
    std::vector<double> c(n);
    for (auto& v : c) v = coef(rng) + 0.5;
    std::vector<lp::LinearRow> rows;
    for (std::size_t i = 0; i < 10; ++i) {
      std::vector<double> a(n);
      for (auto& v : a) v = std::max(coef(rng), 0) * 0.7 + 0.1;
      const bool floor = i % 5 == 4;
      rows.push_back(row(a, floor ? Sense::Ge : Sense::Le, floor ? 3.0 : 40.0 + 5.0 * static_cast<double>(i)));
    }
    auto m = lp_models::make(fmt::format("walk{}", k), true, c, rows);
    for (std::size_t j = 0; j < n; j += 2) m.integer[j] = true;
    SCOPED_TRACE(m.name);
    WarmChecked check(m);
    struct Branching {
      std::size_t var;
      double lower;   // the bounds it replaced
      double upper;
      double value;   // the relaxation's value it branched on
      bool flipped;   // on its second side
    };
    std::vector<Branching> path;
    std::vector<double> lo = m.lower;
    std::vector<double> hi = m.upper;
    for (int node = 0; node < 400; ++node) {
      const Outcome got = check.solve(lo, hi, true);
      if (const auto* have = std::get_if<Solved>(&got)) {
        // The most fractional whole number, its nearer side first.
        std::optional<std::size_t> v;
        const auto distance = [&](std::size_t u) { return std::abs(have->values[u] - std::round(have->values[u])); };
        for (std::size_t u = 0; u < n; ++u) {
          if (m.integer[u] && distance(u) > 1e-6 && (!v || distance(u) >= distance(*v))) v = u;
        }
        if (v) {
          const double x = have->values[*v];
          path.push_back({*v, lo[*v], hi[*v], x, false});
          if (x - std::floor(x) >= 0.5) {
            lo[*v] = std::ceil(x);
          } else {
            hi[*v] = std::floor(x);
          }
          continue;
        }
      }
      // The other side of the deepest branching not yet tried.
      while (!path.empty() && path.back().flipped) {
        lo[path.back().var] = path.back().lower;
        hi[path.back().var] = path.back().upper;
        path.pop_back();
      }
      if (path.empty()) break;
      auto& last = path.back();
      last.flipped = true;
      lo[last.var] = last.lower;
      hi[last.var] = last.upper;
      if (last.value - std::floor(last.value) >= 0.5) {
        hi[last.var] = std::floor(last.value);
      } else {
        lo[last.var] = std::ceil(last.value);
      }
    }
    EXPECT_GE(check.solved, 40u);
  }
}

// A warm start over as many bound rows as before but on another column
// gives each column its own width.
TEST(SolverLp, WarmStartFollowsTheBoundedColumns) {
  const std::vector<double> cost{-2, -1};
  const std::vector<lp::LinearRow> rows{row({1, 1}, Sense::Le, 10)};
  std::uint64_t budget = 2'000'000'000ULL;
  auto first = lp::solve_lp_tableau(cost, rows, {0, 0}, {2, kInf}, budget);
  ASSERT_TRUE(first.tableau);
  EXPECT_EQ(std::get<Solved>(first.outcome).values, (std::vector<double>{2, 8}));
  const auto second = lp::resolve_lp_tableau(*first.tableau, cost, rows, {0, 0}, {kInf, 7}, budget);
  EXPECT_EQ(std::get<Solved>(second.outcome).values, (std::vector<double>{10, 0}));
}

// A warm start trusts its tableau only as far as the model's own rows
// confirm it. A tableau left by other rows of the same shape stands for
// what a long chain of pivots can drift into: its dual simplex answers for
// the rows it was built on, and the answer must not pass for this model's.
TEST(SolverLp, WarmStartAnswersAreCheckedAgainstTheRows) {
  struct Case {
    const char* what;
    std::vector<lp::LinearRow> built_on;
    std::vector<lp::LinearRow> rows;
    std::vector<double> lower;
  };
  const std::vector<Case> cases{
      // x + y <= 8 cannot hold from 5 up; 0.5x + 0.5y <= 8 can.
      {"feasible node the tableau calls infeasible", {row({1, 1}, Sense::Le, 8)}, {row({0.5, 0.5}, Sense::Le, 8)},
       {5, 5}},
      // x + y <= 8 puts the optimum at 8; x + 2y <= 8 with y >= 1 at 7.
      {"point off the rows", {row({1, 1}, Sense::Le, 8)}, {row({1, 2}, Sense::Le, 8)}, {0, 1}},
      // x - y >= -8 and x + y <= 12, or 2x - y >= -8: another vertex, another optimum.
      {"optimum of other rows", {row({1, 1}, Sense::Le, 12), row({1, -1}, Sense::Ge, -8)},
       {row({1, 1}, Sense::Le, 12), row({2, -1}, Sense::Ge, -8)}, {0, 0.5}},
      // An equality that the tableau's rows and the bounds exclude.
      {"equality", {row({1, 1}, Sense::Eq, 6)}, {row({1, 3}, Sense::Eq, 6)}, {4, 0}},
  };
  const std::vector<double> cost{-1, -1.5};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t budget = 2'000'000'000ULL;
    auto stale = lp::solve_lp_tableau(cost, c.built_on, {0, 0}, {10, 10}, budget);
    ASSERT_TRUE(stale.tableau);
    const Outcome fresh = lp::solve_lp_tableau(cost, c.rows, c.lower, {10, 10}, budget).outcome;
    const Outcome warm = lp::resolve_lp_tableau(*stale.tableau, cost, c.rows, c.lower, {10, 10}, budget).outcome;
    ASSERT_TRUE(std::holds_alternative<Solved>(fresh));
    ASSERT_EQ(warm.index(), fresh.index());
    EXPECT_NEAR(std::get<Solved>(warm).objective, std::get<Solved>(fresh).objective, 1e-12);
    // The tableau it leaves is this model's: the next node starts from it.
    const Outcome next = lp::resolve_lp_tableau(*stale.tableau, cost, c.rows, c.lower, {9, 9}, budget).outcome;
    const Outcome next_fresh = lp::solve_lp_tableau(cost, c.rows, c.lower, {9, 9}, budget).outcome;
    ASSERT_EQ(next.index(), next_fresh.index());
    if (const auto* s = std::get_if<Solved>(&next)) {
      EXPECT_NEAR(s->objective, std::get<Solved>(next_fresh).objective, 1e-12);
    }
  }
}

}  // namespace
}  // namespace lp_test
}  // namespace quarn_optim::testing
