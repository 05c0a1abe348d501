// The Solver's view of a model: bounds and rows read from the constraints,
// the evaluator over scratch recalculations, and the linear program
// recognised from evaluations (with its refusals).

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/solver/methods.h"
#include "engine/cmd/solver/model.h"
#include "engine/cmd/solver/problem.h"
#include "engine/session.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace solver_problem_test {
namespace {

using quarn_core::CellRef;
namespace solver = cmd::solver;
namespace lp = cmd::solver::lp;
using solver::Rel;
using solver::Sense;

CellRef at(const char* a1) { return *CellRef::parse(a1); }

std::vector<CellRef> cells(std::initializer_list<const char*> names) {
  std::vector<CellRef> out;
  for (const char* n : names) out.push_back(at(n));
  return out;
}

solver::Constraint con(std::vector<CellRef> lhs, Rel rel, solver::Rhs rhs) {
  return {std::move(lhs), "", rel, std::move(rhs), ""};
}

solver::Model model_of(std::vector<CellRef> vars, std::vector<solver::Constraint> cons, bool non_negative) {
  solver::Model m;
  m.variables = std::move(vars);
  m.constraints = std::move(cons);
  m.non_negative = non_negative;
  return m;
}

TEST(SolverProblem, BoundsAndRowsFromConstraints) {
  const auto vars = cells({"B2", "B3", "B4"});
  {
    // A number on the right of variable cells is a bound on each.
    const auto p = solver::problem::build_problem(
        model_of(vars, {con(vars, Rel::Le, 10.0), con({at("B2")}, Rel::Ge, -5.0)}, true));
    EXPECT_EQ(p.upper, (std::vector<double>{10, 10, 10}));
    EXPECT_EQ(p.lower, (std::vector<double>{-5, 0, 0}));  // -5 is kept under non-negativity
    EXPECT_TRUE(p.rows.empty());
  }
  {
    // Cells on the right make rows, paired in order, and no lower bound.
    const auto p =
        solver::problem::build_problem(model_of(vars, {con(vars, Rel::Ge, cells({"C2", "C3", "C4"}))}, false));
    ASSERT_EQ(p.rows.size(), 3u);
    EXPECT_EQ(p.rows[1].lhs, at("B3"));
    EXPECT_EQ(p.rows[1].rhs_cell, at("C3"));
    EXPECT_EQ(p.rows[1].sense, Sense::Ge);
    EXPECT_TRUE(std::isinf(p.lower[0]) && p.lower[0] < 0);
    const auto q =
        solver::problem::build_problem(model_of(vars, {con(vars, Rel::Ge, cells({"C2", "C3", "C4"}))}, true));
    EXPECT_EQ(q.lower, (std::vector<double>{0, 0, 0}));
  }
  {
    // One right cell is compared with every left cell; a cell that is no
    // variable makes a row against a number; int and bin set flags.
    const auto p = solver::problem::build_problem(model_of(
        vars,
        {con(vars, Rel::Le, cells({"D1"})), con({at("E1")}, Rel::Eq, 7.0), con({at("B3")}, Rel::Bin, solver::RhsNone{}),
         con({at("B2")}, Rel::Int, solver::RhsNone{})},
        true));
    ASSERT_EQ(p.rows.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(p.rows[i].rhs_cell, at("D1"));
    EXPECT_EQ(p.rows[3].lhs, at("E1"));
    EXPECT_EQ(p.rows[3].constant, 7);
    EXPECT_FALSE(p.rows[3].rhs_cell);
    EXPECT_EQ(p.integer, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(p.lower[1], 0);
    EXPECT_EQ(p.upper[1], 1);
    EXPECT_TRUE(std::isinf(p.upper[0]));
  }
}

// B1:B3 hold the variables; the rest comes from `formulas` in column D.
struct Sheet {
  std::unique_ptr<Session> s;
  solver::problem::Evaluator ev;
};

Sheet sheet(const Json& values, std::vector<solver::Row> rows, const char* objective, std::uint64_t limit = 100) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", values}});
  solver::problem::Evaluator ev{trial::Trial(*s->active_doc()), std::nullopt, cells({"B1", "B2", "B3"}),
                                std::move(rows), 0, at(objective), 0, limit};
  return {std::move(s), std::move(ev)};
}

TEST(SolverProblem, EvaluatorReadsTheScratchCopy) {
  auto t = sheet(Json::parse(R"j([["", 1, "=B1*2+B2", "=B1+B2+B3", "=ISERROR(B3)"],
                                  ["", 2, "=\"text\"", "=TRUE()", 4],
                                  ["", 3]])j"),
                 {{at("D1"), 5, std::nullopt, Sense::Le}, {at("D1"), 0, at("E2"), Sense::Ge}}, "C1", 3);
  const auto before = t.s->active_doc()->workbook;
  auto got = t.ev.eval({10, 20, 30});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second, 40);
  EXPECT_EQ(got->first, (std::vector<double>{55, 56}));
  // Non-finite values are written as #NUM!.
  t.ev.objective_cell = at("E1");
  got = t.ev.eval({1, 2, INFINITY});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second, 1);
  // The objective as a variable's value, while the cell is still read.
  t.ev.objective_var = 1;
  got = t.ev.eval({1, 2, 3});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second, 2);
  EXPECT_FALSE(t.ev.eval({1, 2, 3}));
  EXPECT_EQ(t.ev.count, 3u);
  EXPECT_EQ(t.s->active_doc()->workbook, before);

  // Text is NaN, TRUE is 1, an empty cell 0.
  t.ev.objective_var.reset();
  t.ev.limit = 10;
  for (const auto& [cell, want] : std::vector<std::pair<const char*, double>>{{"C2", NAN}, {"D2", 1}, {"F9", 0}}) {
    t.ev.objective_cell = at(cell);
    got = t.ev.eval({1, 2, 3});
    ASSERT_TRUE(got);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got->second)) << cell;
    } else {
      EXPECT_EQ(got->second, want) << cell;
    }
  }
}

TEST(SolverProblem, LinearProgramFromEvaluations) {
  // Maximise 3x + 5y with x <= 4, 2y <= 12, 3x + 2y <= 18 (rows on D1:D2).
  auto t = sheet(Json::parse(R"j([["", 0, "=3*B1+5*B2", "=2*B2"], ["", 0, "", "=3*B1+2*B2"], ["", 0]])j"),
                 {{at("D1"), 12, std::nullopt, Sense::Le}, {at("D2"), 18, std::nullopt, Sense::Le}}, "C1");
  auto program = solver::problem::simplex_program(t.ev, solver::GoalKind::Max, 0, {0, 0, 0});
  ASSERT_TRUE(std::holds_alternative<lp::SimplexProgram>(program)) << std::get<std::string>(program);
  auto& p = std::get<lp::SimplexProgram>(program);
  EXPECT_EQ(t.ev.count, 5u);  // n + 2
  EXPECT_EQ(p.gradient, (std::vector<double>{3, 5, 0}));
  EXPECT_EQ(p.objective, (std::vector<double>{-3, -5, 0}));
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[1].coefficients, (std::vector<double>{3, 2, 0}));
  EXPECT_EQ(p.rows[1].rhs, 18);
  EXPECT_EQ(p.budget, 2'000'000'000u);
  auto solved = lp::solve_lp_tableau(p.objective, p.rows, {0, 0, 0}, {4, INFINITY, INFINITY}, p.budget);
  const auto* s = std::get_if<solver::Solved>(&solved.outcome);
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->values[0], 2, 1e-12);
  EXPECT_NEAR(s->values[1], 6, 1e-12);
  EXPECT_NEAR(s->objective, -36, 1e-12);

  // Goal value: zero cost and a row holding the objective at the target.
  t.ev.count = 0;
  auto valued = std::get<lp::SimplexProgram>(solver::problem::simplex_program(t.ev, solver::GoalKind::Value, 20, {1, 1, 0}));
  EXPECT_EQ(valued.objective, (std::vector<double>{0, 0, 0}));
  ASSERT_EQ(valued.rows.size(), 3u);
  EXPECT_EQ(valued.rows[2].sense, Sense::Eq);
  EXPECT_EQ(valued.rows[2].rhs, 20);
  auto hit = lp::solve_lp_tableau(valued.objective, valued.rows, {0, 0, 0}, {4, INFINITY, INFINITY}, valued.budget);
  const auto* h = std::get_if<solver::Solved>(&hit.outcome);
  ASSERT_TRUE(h);
  EXPECT_NEAR(3 * h->values[0] + 5 * h->values[1], 20, 1e-9);
}

TEST(SolverProblem, LinearProgramRefusals) {
  const std::vector<solver::Row> none;
  // A product passes the unit steps from 0 but not the probe.
  auto product = sheet(Json::parse(R"j([["", 0, "=B1*B2"], ["", 0], ["", 0]])j"), none, "C1");
  EXPECT_EQ(std::get<std::string>(solver::problem::simplex_program(product.ev, solver::GoalKind::Max, 0, {0, 0, 0})), "nonlinear");
  // An error at the start point.
  auto error = sheet(Json::parse(R"j([["", 0, "=1/B1"], ["", 0], ["", 0]])j"), none, "C1");
  EXPECT_EQ(std::get<std::string>(solver::problem::simplex_program(error.ev, solver::GoalKind::Min, 0, {0, 0, 0})), "error");
  // A non-linear row.
  auto row = sheet(Json::parse(R"j([["", 0, "=B1", "=B2^2"], ["", 0], ["", 0]])j"),
                   {{at("D1"), 4, std::nullopt, Sense::Le}}, "C1");
  EXPECT_EQ(std::get<std::string>(solver::problem::simplex_program(row.ev, solver::GoalKind::Max, 0, {0, 0, 0})), "nonlinear");
  // The limit runs out before the probe.
  auto short_ = sheet(Json::parse(R"j([["", 0, "=B1"], ["", 0], ["", 0]])j"), none, "C1", 4);
  EXPECT_EQ(std::get<std::string>(solver::problem::simplex_program(short_.ev, solver::GoalKind::Max, 0, {0, 0, 0})), "budget");
  EXPECT_EQ(short_.ev.count, 4u);
}

}  // namespace
}  // namespace solver_problem_test
}  // namespace quarn_engine::testing
