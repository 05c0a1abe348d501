// data.solver with Simplex LP: the solution written in one undo step (or
// only reported), the statuses of models without a solution, and the
// refusals that leave the document as it was.

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace solver_run_test {
namespace {

double num(const Session& s, std::string_view a1) {
  const auto c = *quarn_core::CellRef::parse(a1);
  return s.active_doc()->workbook->sheet(0)->value(c.row, c.col).as_number();
}

// Maximise 3·B1 + 5·B2 with B1 <= 4, 2·B2 <= 12, 3·B1 + 2·B2 <= 18.
std::unique_ptr<Session> production() {
  auto s = open();
  ok(*s, "range.setValues",
     {{"range", "B1"}, {"values", Json::parse(R"j([[1, "=3*B1+5*B2", "=2*B2"], [1, "=B1*B2", "=3*B1+2*B2"]])j")}});
  return s;
}

Json model(Json extra = Json::object()) {
  Json p{{"objective", "C1"},
         {"variables", "B1:B2"},
         {"constraints", Json::array({"B1 <= 4", "D1 <= 12", "D2 <= 18"})},
         {"method", "simplex"}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

TEST(SolverRun, SolvesAndWritesInOneStep) {
  auto s = production();
  const auto history = s->active_doc()->undo.size();
  const Json r = ok(*s, "data.solver", model());
  EXPECT_EQ(r["status"], "optimal");
  EXPECT_EQ(r["message"], "Solver found an optimal solution. All constraints are satisfied.");
  EXPECT_NEAR(r["objective"].get<double>(), 36, 1e-9);
  EXPECT_NEAR(r["values"]["B1"].get<double>(), 2, 1e-9);
  EXPECT_NEAR(r["values"]["B2"].get<double>(), 6, 1e-9);
  EXPECT_EQ(r["original"], (Json{{"B1", 1}, {"B2", 1}}));
  EXPECT_EQ(r["evaluations"], 5);  // the start, two unit steps, the probe, the answer
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(r["model"]["objective"], "Sheet1!C1");
  EXPECT_NEAR(num(*s, "C1"), 36, 1e-9);
  EXPECT_EQ(s->active_doc()->undo.size(), history + 1);
  ok(*s, "edit.undo");
  EXPECT_EQ(num(*s, "B1"), 1);

  // keep false: reported only, no edit at all.
  const auto before = s->active_doc()->workbook;
  const Json kept = ok(*s, "data.solver", model({{"keep", false}, {"saveModel", false}}));
  EXPECT_EQ(kept["changed"], false);
  EXPECT_NEAR(kept["objective"].get<double>(), 36, 1e-9);
  EXPECT_EQ(s->active_doc()->workbook, before);

  // keep false still stores the model: {} shows it, saved runs it again
  // with the caller's keys over it.
  EXPECT_EQ(ok(*s, "data.solver", model({{"keep", false}}))["changed"], false);
  EXPECT_EQ(num(*s, "B1"), 1);
  EXPECT_EQ(s->execute("data.solver", Json::object()).value()["model"]["objective"], "C1");
  const Json again = ok(*s, "data.solver", Json{{"saved", true}, {"goal", "min"}});
  EXPECT_EQ(again["status"], "optimal");
  EXPECT_NEAR(again["objective"].get<double>(), 0, 1e-9);
  ok(*s, "edit.undo");

  // Whole numbers: B2 may only be 0 or 1 now.
  const Json whole = ok(*s, "data.solver", model({{"constraints", Json::array({"B1 <= 4", "B2 bin", "D2 <= 18"})}}));
  EXPECT_EQ(whole["status"], "optimal");
  EXPECT_NEAR(whole["objective"].get<double>(), 17, 1e-9);
  EXPECT_EQ(num(*s, "B2"), 1);
}

TEST(SolverRun, StatusesWithoutASolution) {
  auto s = production();
  struct Case {
    Json params;
    const char* status;
    int evaluations;
  };
  const Case cases[] = {
      {model({{"constraints", Json::array({"B1 >= 5", "B1 <= 3"})}}), "infeasible", 0},
      {model({{"constraints", Json::array({"D2 >= 30", "D1 <= 2", "B1 <= 4"})}}), "infeasible", 4},
      {model({{"constraints", Json::array({"D1 <= 12"})}}), "unbounded", 4},
      {model({{"objective", "C2"}}), "notLinear", 4},
      {model({{"maxEvaluations", 2}}), "iterationLimit", 2},
  };
  const auto before = s->active_doc()->workbook;
  for (const auto& c : cases) {
    Json params = c.params;
    params["saveModel"] = false;
    const Json r = ok(*s, "data.solver", params);
    EXPECT_EQ(r["status"], c.status) << c.params.dump();
    EXPECT_EQ(r["evaluations"], c.evaluations) << c.params.dump();
    EXPECT_EQ(r["values"], Json::object());
    EXPECT_TRUE(r["objective"].is_null());
    EXPECT_EQ(r["changed"], false);
  }
  EXPECT_EQ(s->active_doc()->workbook, before);
}

TEST(SolverRun, NoObjectiveAndRefusals) {
  auto s = production();
  const auto before = s->active_doc()->workbook;
  for (const Json& params : {Json::object(), Json{{"objective", "  "}}}) {
    s->ui_requests.clear();
    EXPECT_EQ(s->execute("data.solver", params).value(), (Json{{"model", nullptr}}));
    ASSERT_EQ(s->ui_requests.size(), 1u);
    const auto* dialog = std::get_if<session::UiDialog>(&s->ui_requests[0]);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->kind, "solver");
  }
  // A programmatic call has no dialog to open: it is refused, saying what
  // is missing, and nothing is queued.
  s->ui_requests.clear();
  const auto headless = s->execute_headless("data.solver", Json::object());
  ASSERT_FALSE(headless.has_value());
  EXPECT_NE(headless.error().to_string().find("missing `objective` (or `saved: true` for the sheet's saved model)"),
            std::string::npos)
      << headless.error().to_string();
  EXPECT_TRUE(s->ui_requests.empty());
  EXPECT_EQ(s->execute("data.solver", model({{"saved", true}})).error().first(),
            "This sheet has no saved Solver model.");
  EXPECT_EQ(s->execute("data.solver", model({{"variables", "B1:C1"}})).error().first(),
            "Variable cells must hold constants, not formulas.");
  // The Evolutionary method needs both bounds on every variable cell
  // unless requireBounds is false.
  EXPECT_EQ(s->execute("data.solver", model({{"method", "evolutionary"}})).error().first(),
            "The Evolutionary method needs a lower and an upper bound on every variable cell (constraints such as "
            "\"A1:A3 <= 10\"), or requireBounds: false.");
  EXPECT_EQ(s->active_doc()->workbook, before);
}

// Rosenbrock's function of B1 and B2 in C1; C2 = B1 + B2; C3 a bowl.
std::unique_ptr<Session> valley() {
  auto s = open();
  ok(*s, "range.setValues",
     {{"range", "B1"}, {"values", Json::parse(R"j([[-1.2, "=100*(B2-B1^2)^2+(1-B1)^2"], [1, "=B1+B2"], [null, "=(B1-2.6)^2+(B2-1.2)^2"]])j")}});
  return s;
}

Json curved(Json extra) {
  Json p{{"objective", "C1"}, {"goal", "min"}, {"variables", "B1:B2"}, {"nonNegative", false}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

TEST(SolverRun, NonlinearMethods) {
  auto s = valley();
  // GRG Nonlinear is the default method; the bound holds the optimum at
  // B1 = 0.5 on the curve B2 = B1².
  const Json grg = ok(*s, "data.solver", curved({{"constraints", Json::array({"B1 <= 0.5"})}}));
  EXPECT_EQ(grg["status"], "converged");
  EXPECT_EQ(grg["message"], "Solver converged to a locally optimal solution. All constraints are satisfied.");
  EXPECT_NEAR(grg["values"]["B1"].get<double>(), 0.5, 1e-4);
  EXPECT_NEAR(grg["values"]["B2"].get<double>(), 0.25, 1e-4);
  EXPECT_NEAR(grg["objective"].get<double>(), 0.25, 1e-6);
  EXPECT_NEAR(num(*s, "B1"), 0.5, 1e-4);
  ok(*s, "edit.undo");

  // A row (C2 = B1 + B2 <= 3.5) and a whole-number variable (B1 int, by
  // branch and bound over GRG) on (B1 − 2.6)² + (B2 − 1.2)²: B1 = 3 would
  // need B2 <= 0.5, so B1 = 2 and B2 = 1.2 win.
  const Json whole = ok(*s, "data.solver",
                        curved({{"objective", "C3"}, {"constraints", Json::array({"C2 <= 3.5", "B1 int"})}}));
  EXPECT_EQ(whole["status"], "converged");
  EXPECT_EQ(whole["values"]["B1"], 2);
  EXPECT_NEAR(whole["values"]["B2"].get<double>(), 1.2, 1e-5);
  EXPECT_NEAR(whole["objective"].get<double>(), 0.36, 1e-8);
  ok(*s, "edit.undo");

  // The evaluation limit with a feasible point: iterationLimit, the point
  // written, the objective read once more beyond the limit.
  const Json cut = ok(*s, "data.solver", curved({{"maxEvaluations", 9}}));
  EXPECT_EQ(cut["status"], "iterationLimit");
  EXPECT_EQ(cut["message"], "Solver stopped at its evaluation limit; the best solution found satisfies the constraints.");
  EXPECT_EQ(cut["evaluations"], 9);
  EXPECT_EQ(cut["changed"], true);
  EXPECT_EQ(num(*s, "B1"), cut["values"]["B1"].get<double>());
  ok(*s, "edit.undo");

  // Evolutionary: the same seed gives the same answer twice.
  const Json evo = curved({{"method", "evolutionary"},
                           {"objective", "C3"},
                           {"constraints", Json::array({"B1:B2 <= 2", "B1:B2 >= -2"})},
                           {"randomSeed", 11},
                           {"populationSize", 20},
                           {"keep", false},
                           {"saveModel", false}});
  const Json one = ok(*s, "data.solver", evo);
  const Json two = ok(*s, "data.solver", evo);
  EXPECT_EQ(one, two);
  EXPECT_TRUE(one["status"] == "converged" || one["status"] == "cannotImprove") << one.dump();
  EXPECT_NEAR(one["objective"].get<double>(), 0.36, 1e-8);
  EXPECT_NEAR(one["values"]["B1"].get<double>(), 2, 1e-4);  // the bound B1 <= 2
  EXPECT_NEAR(one["values"]["B2"].get<double>(), 1.2, 1e-4);
  Json unbounded = evo;
  unbounded.erase("constraints");
  unbounded["requireBounds"] = false;
  unbounded["maxEvaluations"] = 50;
  const Json limited = ok(*s, "data.solver", unbounded);
  EXPECT_EQ(limited["status"], "iterationLimit");
  EXPECT_EQ(limited["evaluations"], 50);
}

// GRG Nonlinear, the default method, on linear models: the product mix
// scaled up has the same optimum at every scale, and an objective that can
// grow without limit is reported so, from any start.
TEST(SolverRun, GrgStatusesAreTrueAtEveryScale) {
  for (const double by : {1.0, 1e5, 1e7, 1e9}) {
    auto s = production();
    const Json r = ok(*s, "data.solver",
                      {{"objective", "C1"},
                       {"variables", "B1:B2"},
                       {"constraints", Json::array({fmt::format("B1 <= {}", 4 * by), fmt::format("D1 <= {}", 12 * by),
                                                    fmt::format("D2 <= {}", 18 * by)})},
                       {"keep", false}});
    EXPECT_EQ(r["status"], "converged") << by;
    EXPECT_NEAR(r["objective"].get<double>(), 36 * by, 1e-9 * 36 * by) << by;
    EXPECT_NEAR(r["values"]["B1"].get<double>(), 2 * by, 1e-9 * by) << by;
    EXPECT_NEAR(r["values"]["B2"].get<double>(), 6 * by, 1e-9 * by) << by;
  }
  {
    // The run agrees with its own Sensitivity report: the point is optimal.
    auto s = production();
    const Json r = ok(*s, "data.solver",
                      {{"objective", "C1"},
                       {"variables", "B1:B2"},
                       {"constraints", Json::array({"B1 <= 400000", "D1 <= 1200000", "D2 <= 1800000"})},
                       {"reports", Json::array({"sensitivity"})}});
    EXPECT_EQ(r["status"], "converged");
    EXPECT_EQ(r["reports"].size(), 1u) << r.dump();
    EXPECT_FALSE(r.contains("skippedReports")) << r.dump();
  }

  struct Case {
    const char* objective;
    const char* goal;
    const char* row;
    double start;
  };
  const Case unbounded[] = {
      {"C1", "max", "C2 <= 1", 0}, {"C1", "max", "C2 <= 5", 0}, {"C1", "max", "C2 >= -3", 0},
      {"C3", "min", "C2 <= 1", 0}, {"C1", "max", "C2 <= 1", 5},
  };
  for (const auto& c : unbounded) {
    auto s = open();
    ok(*s, "range.setValues",
       {{"range", "B1"},
        {"values", Json::parse(fmt::format(R"j([[{0}, "=B1+B2"], [{0}, "=B1-B2"], [null, "=-B1-B2"]])j", c.start))}});
    const Json r = ok(*s, "data.solver",
                      {{"objective", c.objective}, {"goal", c.goal}, {"variables", "B1:B2"},
                       {"constraints", Json::array({c.row})}});
    EXPECT_EQ(r["status"], "unbounded") << c.row << " " << r.dump();
    EXPECT_EQ(r["message"], "The objective can grow without limit: the problem is unbounded.");
    EXPECT_EQ(r["values"], Json::object());
    EXPECT_EQ(r["changed"], false);
    EXPECT_EQ(num(*s, "B1"), c.start);
  }
}

// GRG Nonlinear's statuses on sheets: "converged" only at an optimum (the
// exponentials on a row, from far starts), a target met or said to be out
// of reach, and a linear model written with SUMPRODUCT rows unbounded, as
// it is written out (glpsol says so too; (0, 8/9, 0) holds its rows).
TEST(SolverRun, GrgStatusesSayWhatTheSearchShowed) {
  struct Case {
    const char* label;
    const char* cells;  // A1:C1 start values, then the formulas of row 2
    const char* goal;
    std::vector<std::string> rows;
    const char* status;
    double objective;  // of the objective cell, NaN where there is none
  };
  const Case cases[] = {
      {"min e^A + e^B with A + B = 1 from (35, 0)", R"j([[35, 0, 0], ["=EXP(A1)+EXP(B1)", "=A1+B1", null]])j", "min",
       {"B2 = 1"}, "converged", 2 * std::exp(0.5)},
      {"min e^A + e^B + e^C with A + B + C = 3 from (-30, 20, 13)",
       R"j([[-30, 20, 13], ["=EXP(A1)+EXP(B1)+EXP(C1)", "=A1+B1+C1", null]])j", "min", {"B2 = 3"}, "converged",
       3 * std::exp(1.0)},
      {"e^A + e^B to 10 with A - B = 1 from (40, 40)", R"j([[40, 40, 0], ["=EXP(A1)+EXP(B1)", "=A1-B1", null]])j", "10",
       {"B2 = 1"}, "converged", 10},
      {"(A - 5000)^2 to 100 from 10000", R"j([[10000, 0, 0], ["=(A1-5000)^2", null, null]])j", "100", {},
       "converged", 100},
      {"A^2 + 5 to 1", R"j([[4, 0, 0], ["=A1^2+5", null, null]])j", "1", {}, "iterationLimit", 5},
      {"min A with TANH(A - 50) = 0.5 from 0", R"j([[0, 0, 0], ["=A1", "=TANH(A1-50)", null]])j", "min",
       {"B2 = 0.5"}, "iterationLimit", NAN},
      {"max 8x + 4z over SUMPRODUCT rows",
       R"j([[0, 0, 0], ["=8*A1+4*C1", "=SUMPRODUCT(A1:C1,{-5,0,3})", "=SUMPRODUCT(A1:C1,{3,-9,-9})"],
            [null, "=SUMPRODUCT(A1:C1,{-9,-9,-7})", null]])j",
       "max", {"B2 <= 7", "C2 = -8", "B3 <= 27"}, "unbounded", NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto s = open();
    ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::parse(c.cells)}});
    Json params{{"objective", "A2"}, {"variables", "A1:C1"}, {"nonNegative", false}, {"keep", false}};
    if (std::string_view(c.goal) == "max" || std::string_view(c.goal) == "min") {
      params["goal"] = c.goal;
    } else {
      params["goal"] = "value";
      params["value"] = std::stod(c.goal);
    }
    if (!c.rows.empty()) params["constraints"] = c.rows;
    const Json r = ok(*s, "data.solver", params);
    EXPECT_EQ(r["status"], c.status) << r.dump();
    if (std::string_view(c.status) == "iterationLimit" && std::isnan(c.objective)) {
      EXPECT_EQ(r["message"],
                "Solver could not find a feasible solution from this start; the constraints may still have one. "
                "Try other starting values.");
    } else if (std::string_view(c.status) == "iterationLimit") {
      EXPECT_EQ(r["message"],
                "Solver could not bring the objective to the value; the closest solution found satisfies the "
                "constraints.");
    }
    if (!std::isnan(c.objective)) {
      ASSERT_TRUE(r["objective"].is_number()) << r.dump();
      EXPECT_NEAR(r["objective"].get<double>(), c.objective, 1e-6 * c.objective);
    }
  }
}

// Smooth models whose curvature over a unit step is tiny beside their size
// from a large start: the bowl (B1 − 5000)² + (B2 − 3000)² and
// 100·√B1 + 80·√B2 on a budget of 1e6. GRG Nonlinear finds their optimum
// from every start and calls nothing unbounded; Simplex LP refuses them, and
// a model that is linear near the start but not where its program's
// optimum lies.
TEST(SolverRun, GentleCurvesAreNotTakenForLinear) {
  struct Case {
    const char* method;
    const char* objective;
    const char* goal;
    double start;
    const char* status;
    double optimum;  // of the objective cell
    double b1, b2;   // its point; NaN where it is not the only one
  };
  const double roots = std::sqrt(1e6 * 16400);
  const Case cases[] = {
      {"grg", "C1", "min", 10000, "converged", 0, 5000, 3000},
      {"grg", "C1", "min", 0, "converged", 0, 5000, 3000},
      {"grg", "C1", "min", 1, "converged", 0, 5000, 3000},
      {"grg", "C1", "100", 10000, "converged", 100, NAN, NAN},
      {"grg", "C2", "max", 1e5, "converged", roots, 1e6 * 10000 / 16400, 1e6 * 6400 / 16400},
      {"simplex", "C1", "min", 10000, "notLinear", NAN, NAN, NAN},
      {"simplex", "C1", "min", 1, "notLinear", NAN, NAN, NAN},
      {"simplex", "C2", "max", 1e5, "notLinear", NAN, NAN, NAN},
      // Linear near the start, not at the program's answer (B1 = 100).
      {"simplex", "C4", "max", 0, "notLinear", NAN, NAN, NAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} from {}", c.method, c.objective, c.goal, c.start));
    auto s = open();
    ok(*s, "range.setValues",
       {{"range", "B1"},
        {"values", Json::parse(fmt::format(
                       R"j([[{0}, "=(B1-5000)^2+(B2-3000)^2"], [{0}, "=100*SQRT(B1)+80*SQRT(B2)"], [null, "=B1+B2"],
                           [null, "=MIN(B1,60)+B2/2"]])j",
                       c.start))}});
    Json params{{"objective", c.objective}, {"variables", "B1:B2"}, {"method", c.method}, {"keep", false}};
    if (std::string_view(c.goal) == "max" || std::string_view(c.goal) == "min") {
      params["goal"] = c.goal;
    } else {
      params["goal"] = "value";
      params["value"] = std::stod(c.goal);
    }
    if (std::string_view(c.objective) == "C2") params["constraints"] = Json::array({"C3 <= 1000000"});
    if (std::string_view(c.objective) == "C4") params["constraints"] = Json::array({"C3 <= 100"});
    const Json r = ok(*s, "data.solver", params);
    EXPECT_EQ(r["status"], c.status) << r.dump();
    if (std::string_view(c.status) == "notLinear") {
      EXPECT_EQ(r["message"], "The model isn't linear in the variable cells, so Simplex LP can't solve it. Try GRG Nonlinear.");
      continue;
    }
    ASSERT_TRUE(r["objective"].is_number()) << r.dump();
    EXPECT_NEAR(r["objective"].get<double>(), c.optimum, 1e-6 * std::max(1.0, c.optimum));
    if (!std::isnan(c.b1)) {
      EXPECT_NEAR(r["values"]["B1"].get<double>(), c.b1, 1e-3 * c.b1);
      EXPECT_NEAR(r["values"]["B2"].get<double>(), c.b2, 1e-3 * c.b2);
    }
  }
}

// An objective that is an error over part of the search space: points there
// lose, the search goes on, the document is untouched until the end.
TEST(SolverRun, ObjectiveErrorsAtSomePoints) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"j([[1, "=IF(A1>3,NA(),(A1-2.5)^2)"]])j")}});
  for (const char* method : {"grg", "evolutionary"}) {
    const Json r = ok(*s, "data.solver",
                      {{"objective", "B1"}, {"goal", "min"}, {"variables", "A1"}, {"method", method},
                       {"constraints", Json::array({"A1 <= 10"})}, {"populationSize", 20}, {"keep", false}});
    EXPECT_TRUE(r["status"] == "converged" || r["status"] == "cannotImprove") << method << " " << r.dump();
    EXPECT_NEAR(r["values"]["A1"].get<double>(), 2.5, 1e-4) << method;
    EXPECT_NEAR(r["objective"].get<double>(), 0, 1e-8) << method;
  }
  // Errors everywhere: no finite objective at the start, nothing found.
  ok(*s, "range.setValues", {{"range", "B1"}, {"values", Json::parse(R"j([["=NA()+A1"]])j")}});
  const auto before = s->active_doc()->workbook;
  const Json none = ok(*s, "data.solver", {{"objective", "B1"}, {"variables", "A1"}, {"saveModel", false}});
  EXPECT_EQ(none["status"], "infeasible");
  EXPECT_EQ(none["evaluations"], 1);
  EXPECT_EQ(s->active_doc()->workbook, before);
}

}  // namespace
}  // namespace solver_run_test
}  // namespace quarn_engine::testing
