// Linear and whole-number models through the workbook with Simplex LP and
// GRG Nonlinear: glpsol's statuses and optima at every scale, mid-size
// whole-number models, and the work limit named in the message.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/session.h"

#include "session_support.h"
#include "solver_models.h"

namespace quarn_engine::testing {
namespace solver_lp_test {
namespace {

using solver_models::Answer;
using solver_models::blending_plan;
using solver_models::fixed_charge;
using solver_models::fixed_models;
using solver_models::glpsol;
using solver_models::LpModel;
using solver_models::Status;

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
      const Answer want = glpsol(m, dir);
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

// Mid-size whole-number models through the workbook with Simplex LP and
// the default work budget: the blending plan over four months (84
// variables, 20 binary; six months are timed in bench/) to proven
// optimality, glpsol's optimum; the fixed-charge
// model (which takes some hundred nodes, timed in bench/) held to 50
// nodes stops at that limit, named with the setting that raises it, at a
// feasible point no better than glpsol's optimum.
TEST(SolverLp, MidSizeWholeNumberModels) {
  QUARN_NEED_GLPSOL();
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quarn_solver_mip_{}", ::getpid());
  std::filesystem::create_directories(dir);
  for (const auto& m : {blending_plan(4), fixed_charge()}) {
    SCOPED_TRACE(m.name);
    const Answer want = glpsol(m, dir);
    ASSERT_EQ(want.status, Status::Optimal);
    auto s = open();
    Json params = sheet_model(*s, m, "simplex");
    const bool held = m.name == "fixed_charge";
    if (held) params["maxNodes"] = 50;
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
      EXPECT_EQ(r["model"]["maxNodes"], 50);
    }
  }
  std::filesystem::remove_all(dir);
}

// GLPK's own linear examples, read through glpsol and laid out as sheets:
// both methods give glpsol's status and optimum, and at GRG Nonlinear's
// answer to the degenerate ones (a shortest path, an assignment, a
// multi-period blend) the Sensitivity report is written, not refused.
TEST(SolverLp, GlpkLinearExamplesThroughTheWorkbook) {
  QUARN_NEED_GLPSOL();
  ASSERT_TRUE(solver_models::have_glpk_examples()) << "glpk-utils ships the examples; scripts/setup installs it";
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quarn_solver_glpk_{}", ::getpid());
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    bool sensitivity;
  };
  const Case cases[] = {{"spp", true},    {"assign", true}, {"food", true},  {"transp", false}, {"diet", false},
                        {"plan", false},  {"cf12a", false}, {"cpp", false},  {"maxflow", false}, {"stigler", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto example = solver_models::glpk_example(c.name, dir);
    ASSERT_TRUE(example) << "glpsol could not write the model";
    ASSERT_EQ(example->status, Status::Optimal);
    // The optimum to every digit, from glpsol's raw solution of the model as read.
    const Answer want = glpsol(example->model, dir);
    ASSERT_EQ(want.status, Status::Optimal);
    EXPECT_NEAR(want.objective + example->constant, example->objective, 1e-6 * std::max(1.0, std::abs(example->objective)));
    for (const char* method : {"simplex", "grg"}) {
      auto s = open();
      Json params = sheet_model(*s, example->model, method);
      const bool report = c.sensitivity && std::string_view(method) == "grg";
      if (report) params["reports"] = Json::array({"sensitivity"});
      const Json r = ok(*s, "data.solver", params);
      EXPECT_EQ(r["status"], std::string_view(method) == "grg" ? "converged" : "optimal") << method << " " << r["message"];
      ASSERT_TRUE(r["objective"].is_number()) << method << " " << r["message"];
      EXPECT_NEAR(r["objective"].get<double>() + example->constant, want.objective + example->constant,
                  1e-9 * std::max(1.0, std::abs(want.objective)))
          << method;
      if (report) {
        EXPECT_EQ(r["reports"].size(), 1u);
        EXPECT_FALSE(r.contains("skippedReports")) << r["skippedReports"].dump();
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// GLPK's whole-number examples laid out as sheets: both methods prove
// glpsol's optimum, GRG Nonlinear (which took minutes over bpp, solving
// each node as a nonlinear program) by the linear search once the sheet is
// shown linear, evaluating it only to read the program and check the
// answer. The whole set is timed in bench/optim_lp_bench.cpp.
TEST(SolverLp, GlpkWholeNumberExamplesThroughTheWorkbook) {
  QUARN_NEED_GLPSOL();
  ASSERT_TRUE(solver_models::have_glpk_examples()) << "glpk-utils ships the examples; scripts/setup installs it";
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quarn_solver_glpk_mip_{}", ::getpid());
  std::filesystem::create_directories(dir);
  for (const char* name : {"bpp", "money", "toto", "min01ks", "shiftcov"}) {
    SCOPED_TRACE(name);
    const auto example = solver_models::glpk_example(name, dir);
    ASSERT_TRUE(example) << "glpsol could not write the model";
    ASSERT_EQ(example->status, Status::Optimal);
    const LpModel& m = example->model;
    for (const char* method : {"simplex", "grg"}) {
      auto s = open();
      const Json r = ok(*s, "data.solver", sheet_model(*s, m, method));
      const bool grg = std::string_view(method) == "grg";
      EXPECT_EQ(r["status"], grg ? "converged" : "optimal") << method << " " << r["message"];
      ASSERT_TRUE(r["objective"].is_number()) << method << " " << r["message"];
      EXPECT_NEAR(r["objective"].get<double>() + example->constant, example->objective,
                  1e-6 * std::max(1.0, std::abs(example->objective)))
          << method;
      EXPECT_LE(r["evaluations"].get<std::size_t>(), m.c.size() + 3) << method;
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

}  // namespace
}  // namespace solver_lp_test
}  // namespace quarn_engine::testing
