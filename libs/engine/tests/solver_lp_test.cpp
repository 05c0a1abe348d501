// The Solver's linear engine on its own: the tableau simplex and branch and
// bound against glpsol on a table of fixed models (same status, same
// objective, same solution where it is unique), and the pivoting rules,
// bound handling and branching order that the table cannot show.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/addr.h"
#include "engine/cmd/solver/lp.h"
#include "engine/session.h"
#include "engine/tests/shell_support.h"

#include "session_support.h"
#include "solver_models.h"

namespace quarn_engine::testing {
namespace solver_lp_test {
namespace {

namespace lp = cmd::solver::lp;
using cmd::solver::EvaluationLimit;
using cmd::solver::Infeasible;
using cmd::solver::Outcome;
using cmd::solver::Sense;
using cmd::solver::Solved;
using cmd::solver::Unbounded;

using solver_models::blending_plan;
using solver_models::fixed_charge;
using solver_models::kInf;
using solver_models::lp_number;
using solver_models::LpModel;
using solver_models::make;

enum class Status { Optimal, Infeasible, Unbounded, Other };

const char* status_name(Status s) {
  switch (s) {
    case Status::Optimal:
      return "optimal";
    case Status::Infeasible:
      return "infeasible";
    case Status::Unbounded:
      return "unbounded";
    case Status::Other:
      break;
  }
  return "other";
}

struct Result {
  Status status = Status::Other;
  double objective = 0;  // in the model's own sense
  std::vector<double> x;
};

Result ours(const LpModel& m) {
  std::vector<double> cost = m.c;
  if (m.maximise) {
    for (double& v : cost) v = -v;
  }
  std::uint64_t budget = 2'000'000'000ULL;
  const lp::Relaxation relax = [&](const std::vector<double>& lo, const std::vector<double>& hi) {
    return lp::solve_lp_tableau(cost, m.rows, lo, hi, budget).outcome;
  };
  const bool any_int = std::find(m.integer.begin(), m.integer.end(), true) != m.integer.end();
  const Outcome out =
      any_int ? lp::branch_and_bound(m.lower, m.upper, m.integer, 10'000, 0, relax) : relax(m.lower, m.upper);
  Result r;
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

std::string lp_term(double v, std::size_t j) {
  return fmt::format(" {} {} x{}", std::signbit(v) ? '-' : '+', lp_number(std::abs(v)), j);
}

std::string lp_file(const LpModel& m) {
  std::string out = m.maximise ? "Maximize\n obj:" : "Minimize\n obj:";
  for (std::size_t j = 0; j < m.c.size(); ++j) out += lp_term(m.c[j], j);
  out += "\nSubject To\n";
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    const auto& r = m.rows[i];
    out += fmt::format(" r{}:", i);
    for (std::size_t j = 0; j < r.coefficients.size(); ++j) {
      out += lp_term(r.coefficients[j], j);
    }
    out += r.sense == Sense::Le ? " <= " : r.sense == Sense::Ge ? " >= " : " = ";
    out += lp_number(r.rhs) + "\n";
  }
  out += "Bounds\n";
  for (std::size_t j = 0; j < m.c.size(); ++j) {
    const std::string lo = std::isfinite(m.lower[j]) ? lp_number(m.lower[j]) : "-inf";
    const std::string hi = std::isfinite(m.upper[j]) ? lp_number(m.upper[j]) : "+inf";
    out += fmt::format(" {} <= x{} <= {}\n", lo, j, hi);
  }
  bool any_int = false;
  for (std::size_t j = 0; j < m.integer.size(); ++j) {
    if (!m.integer[j]) continue;
    if (!any_int) out += "Generals\n";
    any_int = true;
    out += fmt::format(" x{}\n", j);
  }
  return out + "End\n";
}

std::string run_capture(const std::string& command) { return quarn_engine::testing::shell(command).first; }

bool have_glpsol() { return !run_capture("command -v glpsol 2>/dev/null").empty(); }

// Skips a test without glpsol, or fails it under CI.
#define QUARN_NEED_GLPSOL()                                                             \
  do {                                                                                  \
    if (!have_glpsol()) {                                                               \
      if (std::getenv("CI")) FAIL() << "glpsol is missing (scripts/setup installs glpk-utils)"; \
      GTEST_SKIP() << "glpsol is not installed";                                        \
    }                                                                                   \
  } while (false)

// glpsol's answer, from its log and its plain solution file.
Result glpsol(const LpModel& m, const std::filesystem::path& dir) {
  const auto model = dir / (m.name + ".lp");
  const auto solution = dir / (m.name + ".sol");
  std::ofstream(model) << lp_file(m);
  const std::string log =
      run_capture("glpsol --lp '" + model.string() + "' -w '" + solution.string() + "' 2>&1");
  Result r;
  if (log.find("NO PRIMAL FEASIBLE") != std::string::npos || log.find("NO INTEGER FEASIBLE") != std::string::npos) {
    r.status = Status::Infeasible;
    return r;
  }
  if (log.find("NO DUAL FEASIBLE") != std::string::npos || log.find("UNBOUNDED") != std::string::npos) {
    r.status = Status::Unbounded;
    return r;
  }
  std::ifstream in(solution);
  r.x.assign(m.c.size(), 0);
  bool mip = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "s") {
      std::string kind, st;
      std::size_t rows = 0, cols = 0;
      f >> kind >> rows >> cols;
      mip = kind == "mip";
      if (mip) {
        f >> st;
        if (st == "o") r.status = Status::Optimal;
        if (st == "n") r.status = Status::Infeasible;
      } else {
        std::string dual;
        f >> st >> dual;
        if (st == "f" && dual == "f") r.status = Status::Optimal;
        if (st == "n") r.status = Status::Infeasible;
        if (st == "f" && dual == "n") r.status = Status::Unbounded;
      }
      f >> r.objective;
    } else if (tag == "j") {
      std::size_t j = 0;
      std::string st;
      double v = 0;
      f >> j;
      if (!mip) f >> st;
      f >> v;
      if (j >= 1 && j <= r.x.size()) r.x[j - 1] = v;
    }
  }
  return r;
}

lp::LinearRow row(std::vector<double> a, Sense s, double rhs) { return {std::move(a), s, rhs}; }

std::vector<LpModel> fixed_models() {
  std::vector<LpModel> out;
  const auto Le = Sense::Le;
  const auto Ge = Sense::Ge;
  const auto Eq = Sense::Eq;

  // Production planning.
  out.push_back(make("production2", true, {3, 5}, {row({1, 0}, Le, 4), row({0, 2}, Le, 12), row({3, 2}, Le, 18)},
                     true));
  out.push_back(make("production3", true, {20, 30, 25},
                     {row({1, 2, 1}, Le, 40), row({2, 1, 3}, Le, 60), row({1, 1, 1}, Le, 25),
                      row({0, 1, 0}, Le, 12)}));
  out.push_back(make("production_mix", true, {5, 4, 3},
                     {row({2, 3, 1}, Le, 5), row({4, 1, 2}, Le, 11), row({3, 4, 2}, Le, 8)}, true));
  out.push_back(make("production_min_output", true, {12, 9},
                     {row({1, 1}, Le, 100), row({2, 1}, Le, 150), row({1, 0}, Ge, 20), row({0, 1}, Ge, 10)}, true));

  // Transport: supplies (<=) to demands (=), minimum cost.
  const auto transport = [&](std::string name, std::vector<double> supply, std::vector<double> demand,
                             std::vector<double> cost, Sense demand_sense) {
    const std::size_t s = supply.size();
    const std::size_t d = demand.size();
    std::vector<lp::LinearRow> rows;
    for (std::size_t i = 0; i < s; ++i) {
      std::vector<double> a(s * d, 0);
      for (std::size_t k = 0; k < d; ++k) a[i * d + k] = 1;
      rows.push_back(row(a, Le, supply[i]));
    }
    for (std::size_t k = 0; k < d; ++k) {
      std::vector<double> a(s * d, 0);
      for (std::size_t i = 0; i < s; ++i) a[i * d + k] = 1;
      rows.push_back(row(a, demand_sense, demand[k]));
    }
    out.push_back(make(std::move(name), false, std::move(cost), std::move(rows)));
  };
  transport("transport2x3", {50, 60}, {30, 40, 30}, {4, 6, 9, 5, 3, 8}, Eq);
  transport("transport3x4", {120, 80, 80}, {75, 60, 85, 50}, {8, 6, 10, 9, 9, 12, 13, 7, 14, 9, 16, 5}, Ge);
  transport("transport3x3_tight", {20, 30, 25}, {10, 35, 30}, {2, 3, 1, 5, 4, 8, 5, 6, 8}, Eq);
  transport("transport_short", {20, 10}, {15, 25}, {1, 2, 3, 1}, Eq);  // demand exceeds supply

  // Diet: minimum cost meeting nutrient minimums.
  out.push_back(make("diet2", false, {0.6, 0.35},
                     {row({5, 7}, Ge, 8), row({4, 2}, Ge, 15), row({2, 1}, Ge, 3)}, true));
  out.push_back(make("diet4", false, {0.18, 0.23, 0.05, 0.4},
                     {row({72, 121, 65, 90}, Ge, 2000), row({107, 500, 0, 20}, Ge, 500),
                      row({72, 121, 65, 90}, Le, 2250), row({107, 500, 0, 20}, Le, 50000),
                      row({1, 1, 1, 1}, Le, 50)}));

  // Knapsacks (binary through 0..1 bounds and whole numbers).
  const auto knapsack = [&](std::string name, std::vector<double> value, std::vector<double> weight, double cap,
                            bool unique) {
    auto m = make(std::move(name), true, std::move(value), {row(weight, Le, cap)}, unique);
    m.upper.assign(m.c.size(), 1);
    m.integer.assign(m.c.size(), true);
    out.push_back(std::move(m));
  };
  knapsack("knapsack4", {10, 13, 7, 8}, {5, 7, 4, 3}, 14, true);
  knapsack("knapsack6", {15, 10, 9, 5, 7, 11}, {1, 5, 3, 4, 2, 6}, 12, false);
  knapsack("knapsack10", {92, 57, 49, 68, 60, 43, 67, 84, 87, 72}, {23, 31, 29, 44, 53, 38, 63, 85, 89, 82}, 165,
           false);
  knapsack("knapsack_nothing_fits", {5, 6}, {10, 12}, 9, true);

  // Assignment: the relaxation is whole already.
  const auto assignment = [&](std::string name, std::size_t n, std::vector<double> cost) {
    std::vector<lp::LinearRow> rows;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<double> a(n * n, 0), b(n * n, 0);
      for (std::size_t k = 0; k < n; ++k) {
        a[i * n + k] = 1;
        b[k * n + i] = 1;
      }
      rows.push_back(row(a, Eq, 1));
      rows.push_back(row(b, Eq, 1));
    }
    out.push_back(make(std::move(name), false, std::move(cost), std::move(rows), true));
  };
  assignment("assignment3", 3, {9, 2, 7, 6, 4, 3, 5, 8, 1});
  assignment("assignment4", 4, {9, 2, 7, 8, 6, 4, 3, 7, 5, 8, 1, 8, 7, 6, 9, 4});

  // Infeasible and unbounded.
  out.push_back(make("infeasible_rows", true, {1, 1}, {row({1, 1}, Ge, 5), row({1, 1}, Le, 3)}));
  {
    auto m = make("infeasible_bounds_vs_row", false, {1, 2}, {row({1, 1}, Ge, 10)});
    m.upper = {3, 4};
    out.push_back(std::move(m));
  }
  {
    auto m = make("infeasible_integer", true, {1, 1}, {row({2, 2}, Eq, 3)});
    m.integer = {true, true};
    out.push_back(std::move(m));
  }
  out.push_back(make("unbounded_ray", true, {1, 0}, {row({1, -1}, Ge, 0)}));
  out.push_back(make("unbounded_two", true, {2, 1}, {row({-1, 1}, Le, 2), row({1, -2}, Le, 4)}));

  // Bounds of every kind: shifted, upper only, free, equality.
  {
    auto m = make("bounds_shifted", true, {1, 2, -1}, {row({1, 1, 1}, Le, 12), row({1, -1, 0}, Ge, -3)}, true);
    m.lower = {2, 1, 3};
    m.upper = {5, 6, 8};
    out.push_back(std::move(m));
  }
  {
    auto m = make("bounds_upper_only", false, {1, 1}, {row({1, 2}, Ge, -4), row({3, 1}, Ge, -6)}, true);
    m.lower = {-kInf, -kInf};
    m.upper = {1, 2};
    out.push_back(std::move(m));
  }
  {
    auto m = make("free_variables", false, {2, -1}, {row({1, 1}, Ge, -2), row({1, -1}, Le, 1),
                                                      row({-1, 2}, Le, 4)}, true);
    m.lower = {-kInf, -kInf};
    out.push_back(std::move(m));
  }
  out.push_back(make("equality_mix", false, {1, 2, 3}, {row({1, 1, 1}, Eq, 6), row({1, -1, 0}, Eq, 1),
                                                         row({0, 1, 1}, Ge, 2)}, true));
  // Degenerate vertex and the Klee-Minty cube (every vertex visited by a
  // greedy rule).
  out.push_back(make("degenerate", true, {10, -57, -9, -24},
                     {row({0.5, -5.5, -2.5, 9}, Le, 0), row({0.5, -1.5, -0.5, 1}, Le, 0), row({1, 0, 0, 0}, Le, 1)},
                     true));
  out.push_back(make("klee_minty4", true, {8, 4, 2, 1},
                     {row({1, 0, 0, 0}, Le, 5), row({4, 1, 0, 0}, Le, 25), row({8, 4, 1, 0}, Le, 125),
                      row({16, 8, 4, 1}, Le, 625)}, true));

  // General whole numbers.
  {
    auto m = make("integer_two", true, {1, 1}, {row({-2, 2}, Ge, 1), row({-8, 10}, Le, 13)}, true);
    m.integer = {true, true};
    out.push_back(std::move(m));
  }
  {
    auto m = make("integer_mixed", true, {5, 4, 3}, {row({2, 3, 1}, Le, 5.5), row({4, 1, 2}, Le, 11.3),
                                                     row({3, 4, 2}, Le, 8.2)});
    m.integer = {true, false, true};
    out.push_back(std::move(m));
  }
  {
    auto m = make("integer_min_cover", false, {3, 2, 4}, {row({1, 1, 0}, Ge, 2.5), row({0, 1, 1}, Ge, 1.5),
                                                         row({1, 0, 1}, Ge, 3.2)});
    m.integer = {true, true, true};
    out.push_back(std::move(m));
  }

  // Seeded random bounded models, continuous and whole-number.
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int> coef(1, 9);
  for (int k = 0; k < 6; ++k) {
    const std::size_t n = 4 + static_cast<std::size_t>(k);
    const std::size_t rows_n = 3 + static_cast<std::size_t>(k % 3);
    std::vector<double> c(n);
    for (auto& v : c) v = coef(rng);
    std::vector<lp::LinearRow> rows;
    for (std::size_t i = 0; i < rows_n; ++i) {
      std::vector<double> a(n);
      for (auto& v : a) v = coef(rng);
      rows.push_back(row(a, Le, 10.0 * coef(rng) + 7));
    }
    auto m = make(fmt::format("random{}", k), true, c, rows);
    if (k >= 3) m.integer.assign(n, true);
    out.push_back(std::move(m));
  }
  return out;
}

TEST(SolverLp, AgreesWithGlpsol) {
  QUARN_NEED_GLPSOL();
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quarn_solver_lp_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto models = fixed_models();
  ASSERT_GE(models.size(), 30u);
  for (const auto& m : models) {
    SCOPED_TRACE(m.name);
    const Result want = glpsol(m, dir);
    const Result got = ours(m);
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

// The model scaled: right sides and bounds by `by` (so its solution and
// objective scale too) or, with whole numbers, costs and rows by `by` (the
// same whole-number solutions, the objective scaled).
LpModel scaled(LpModel m, double by) {
  const bool whole = std::find(m.integer.begin(), m.integer.end(), true) != m.integer.end();
  for (auto& r : m.rows) {
    if (whole) {
      for (double& a : r.coefficients) a *= by;
    }
    r.rhs *= by;
  }
  if (whole) {
    for (double& c : m.c) c *= by;
  } else {
    for (double& v : m.lower) v *= by;
    for (double& v : m.upper) v *= by;
  }
  m.name += fmt::format("_x{}", by);
  return m;
}

// The model laid out on the session's sheet; data.solver's parameters.
Json sheet_model(Session& s, const LpModel& m, const char* method) {
  auto laid = solver_models::sheet_model(m, method);
  ok(s, "range.setValues", {{"range", "A1"}, {"values", laid.cells}});
  return laid.params;
}

// Through the workbook, at three scales: GRG Nonlinear on the continuous
// models and both methods on the whole-number ones give glpsol's status and
// objective, the same answer at every scale.
TEST(SolverLp, WorkbookModelsAtEveryScaleAgreeWithGlpsol) {
  QUARN_NEED_GLPSOL();
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quarn_solver_scaled_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto status_of = [](Status st) -> std::string {
    return st == Status::Optimal ? "optimal" : st == Status::Infeasible ? "infeasible" : "unbounded";
  };
  for (const auto& base : fixed_models()) {
    const bool whole = std::find(base.integer.begin(), base.integer.end(), true) != base.integer.end();
    for (const double by : {1.0, 1e3, 1e6}) {
      const LpModel m = scaled(base, by);
      SCOPED_TRACE(m.name);
      const Result want = glpsol(m, dir);
      ASSERT_NE(want.status, Status::Other);
      for (const char* method : whole ? std::vector<const char*>{"simplex", "grg"} : std::vector<const char*>{"grg"}) {
        auto s = open();
        const Json r = ok(*s, "data.solver", sheet_model(*s, m, method));
        std::string expected = status_of(want.status);
        if (expected == "optimal" && std::string(method) == "grg") expected = "converged";
        EXPECT_EQ(r["status"], expected) << method << " " << r["message"];
        if (want.status != Status::Optimal || !r["objective"].is_number()) continue;
        EXPECT_NEAR(r["objective"].get<double>(), want.objective, 1e-9 * std::max(1.0, std::abs(want.objective)))
            << method;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// Mid-size whole-number models through the workbook with Simplex LP and ten
// times the default work: the blending plan over four months (84 variables,
// 20 binary; six months are timed in bench/) to proven optimality, glpsol's
// optimum; the fixed-charge
// model (which takes about a thousand nodes, timed in bench/) held to 150
// nodes stops at that limit, named with the setting that raises it, at a
// feasible point no better than glpsol's optimum.
TEST(SolverLp, MidSizeWholeNumberModels) {
  QUARN_NEED_GLPSOL();
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quarn_solver_mip_{}", ::getpid());
  std::filesystem::create_directories(dir);
  for (const auto& m : {blending_plan(4), fixed_charge()}) {
    SCOPED_TRACE(m.name);
    const Result want = glpsol(m, dir);
    ASSERT_EQ(want.status, Status::Optimal);
    auto s = open();
    Json params = sheet_model(*s, m, "simplex");
    const bool held = m.name == "fixed_charge";
    if (held) params["maxNodes"] = 150;
    params["maxWork"] = 2e10;
    const Json r = ok(*s, "data.solver", params);
    ASSERT_TRUE(r["objective"].is_number()) << r.dump();
    const double got = r["objective"].get<double>();
    const double tol = 1e-9 * std::max(1.0, std::abs(want.objective));
    if (!held) {
      EXPECT_EQ(r["status"], "optimal") << r["message"];
      EXPECT_NEAR(got, want.objective, tol);
    } else {
      EXPECT_EQ(r["status"], "iterationLimit");
      EXPECT_EQ(r["message"],
                "Solver stopped at its limit of branch-and-bound nodes; the best solution found satisfies the "
                "constraints. Raise maxNodes to search further.");
      EXPECT_GE(got, want.objective - tol);
      EXPECT_EQ(r["model"]["maxNodes"], 150);
    }
  }
  std::filesystem::remove_all(dir);
}

// A work budget too small for the search stops it at the work limit, and
// the message says so and names the setting that raises it; the default
// budget finishes.
TEST(SolverLp, WorkLimitNamedInTheMessage) {
  const auto models = fixed_models();
  const auto knapsack = std::find_if(models.begin(), models.end(), [](const LpModel& m) { return m.name == "knapsack10"; });
  ASSERT_NE(knapsack, models.end());
  auto s = open();
  Json params = sheet_model(*s, *knapsack, "simplex");
  EXPECT_EQ(ok(*s, "data.solver", params)["status"], "optimal");
  params["maxWork"] = 1;  // the budget is then the least the model's size allows
  const Json r = ok(*s, "data.solver", params);
  EXPECT_EQ(r["status"], "iterationLimit");
  const std::string message = r["message"];
  EXPECT_TRUE(message == "Solver stopped at its work limit without finding a feasible solution. Raise maxWork to "
                         "search further." ||
              message == "Solver stopped at its work limit; the best solution found satisfies the constraints. "
                         "Raise maxWork to search further.")
      << message;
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
  // A binary at 0.5 branches into (0, 0) and (1, 1); whole at the root
  // means one relaxation, values rounded.
  {
    Scripted s;
    s.answer = [](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
      if (lo[0] == hi[0]) return Solved{{lo[0]}, -lo[0], true};
      return Solved{{0.5}, -0.5, true};
    };
    const auto out = std::get<Solved>(lp::branch_and_bound({0}, {1}, {true}, 100, 0, s.relax()));
    ASSERT_EQ(s.seen.size(), 3u);
    EXPECT_EQ(s.seen[1].first[0], s.seen[1].second[0]);
    EXPECT_EQ(s.seen[2].first[0], s.seen[2].second[0]);
    EXPECT_EQ(out.values, std::vector<double>{1});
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
  s.answer = fractional_root(EvaluationLimit{cmd::solver::Limit::Work});
  const auto spent = lp::branch_and_bound({0}, {9}, {true}, 100, 0, s.relax());
  ASSERT_TRUE(std::holds_alternative<EvaluationLimit>(spent));
  EXPECT_EQ(std::get<EvaluationLimit>(spent).limit, cmd::solver::Limit::Work);
  // The node limit with an incumbent: solved but not complete.
  s.seen.clear();
  s.answer = [](const std::vector<double>& lo, const std::vector<double>& hi) -> Outcome {
    if (lo[0] == 0 && hi[0] == 9) return Solved{{4.5}, -4.5, true};
    return Solved{{lo[0] == 0 ? hi[0] : lo[0]}, -(lo[0] == 0 ? hi[0] : lo[0]), true};
  };
  const auto cut = std::get<Solved>(lp::branch_and_bound({0}, {9}, {true}, 2, 0, s.relax()));
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.limit, cmd::solver::Limit::Nodes);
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

}  // namespace
#undef QUARN_NEED_GLPSOL

}  // namespace solver_lp_test
}  // namespace quarn_engine::testing
