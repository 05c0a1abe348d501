// The Solver's linear engine on models kept in a sheet: a linear model of
// 200 variables and 100 constraints (the scratch copy made, the n + 2
// evaluations that recognise the program, the tableau solve) by Simplex LP
// and by GRG Nonlinear, and a 50-item knapsack of binary variables by
// branch and bound; GRG Nonlinear on a small smooth model; data.solver on
// two mid-size whole-number models (a blending plan of 126 variables, 30
// binary, and a fixed-charge transport of 96 flows and 96 binaries) to
// proven optimality with ten times the default work budget.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "engine/cmd/solver/methods.h"
#include "engine/cmd/solver/problem.h"
#include "engine/trial.h"
#include "engine/session.h"
#include "engine/tests/solver_models.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Workbook;
namespace solver = quarn_engine::cmd::solver;
namespace lp = quarn_optim::lp;

// Row 1 the variables (all 0); row 2 the objective's coefficients and, after
// them, the objective; rows 3 on one constraint each: coefficients, then the
// SUMPRODUCT that is the row's left side, compared with `capacity`.
struct SheetModel {
  std::unique_ptr<Session> session;
  std::vector<CellRef> variables;
  std::vector<solver::Row> rows;
  CellRef objective;
};

SheetModel sheet_model(std::uint32_t n, std::uint32_t m, std::uint32_t seed, int lo, int hi, double capacity) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coef(lo, hi);
  SheetModel out;
  const std::string vars = "$A$1:$" + CellRef{0, n - 1}.a1();
  const auto sum_row = [&](std::uint32_t r) {
    for (std::uint32_t j = 0; j < n; ++j) s.set_value(r, j, Value::number(coef(rng)));
    const std::string own = CellRef{r, 0}.a1() + ":" + CellRef{r, n - 1}.a1();
    s.set_cell(r, n, quarn_model::Cell::with_formula(quarn_model::Formula::make("SUMPRODUCT(" + own + "," + vars + ")")));
    return CellRef{r, n};
  };
  for (std::uint32_t j = 0; j < n; ++j) {
    s.set_value(0, j, Value::number(0));
    out.variables.push_back(CellRef{0, j});
  }
  out.objective = sum_row(1);
  for (std::uint32_t i = 0; i < m; ++i) out.rows.push_back({sum_row(2 + i), capacity, std::nullopt, solver::Sense::Le});
  out.session = std::make_unique<Session>();
  out.session->add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  return out;
}

// The program recognised from the sheet; nothing when it is refused.
std::optional<lp::SimplexProgram> program_of(const SheetModel& model) {
  solver::problem::Evaluator ev{quarn_engine::trial::Trial(*model.session->active_doc()), std::nullopt,
                                model.variables, model.rows, 0, model.objective, 0, 20'000};
  auto p = solver::problem::simplex_program(ev, solver::GoalKind::Max, 0, std::vector<double>(model.variables.size(), 0));
  if (auto* program = std::get_if<lp::SimplexProgram>(&p)) return std::move(*program);
  return std::nullopt;
}

void BM_SimplexLinear200x100(benchmark::State& state) {
  const auto model = sheet_model(200, 100, 7, 1, 9, 1000);
  const std::vector<double> lower(200, 0);
  const std::vector<double> upper(200, INFINITY);
  for (auto _ : state) {
    auto program = program_of(model);
    if (!program) {
      state.SkipWithError("the model was not recognised as linear");
      break;
    }
    auto solved = lp::solve_lp_tableau(program->objective, program->rows, lower, upper, program->budget);
    if (!std::holds_alternative<solver::Solved>(solved.outcome)) {
      state.SkipWithError("no optimum");
      break;
    }
    benchmark::DoNotOptimize(solved);
  }
}
BENCHMARK(BM_SimplexLinear200x100)->Unit(benchmark::kMillisecond);

// The same model through GRG Nonlinear, which tells it is linear and
// solves it as the linear program.
void BM_GrgLinear200x100(benchmark::State& state) {
  const auto model = sheet_model(200, 100, 7, 1, 9, 1000);
  const std::vector<double> lower(200, 0);
  const std::vector<double> upper(200, INFINITY);
  for (auto _ : state) {
    solver::problem::Evaluator ev{quarn_engine::trial::Trial(*model.session->active_doc()), std::nullopt,
                                  model.variables, model.rows, 0, model.objective, 0, 20'000};
    const auto out = solver::nlp::nlp(solver::problem::oracle(ev), model.rows, std::vector<double>(200, 0), lower,
                                      upper, solver::GoalKind::Max, 0);
    const auto* s = std::get_if<solver::Solved>(&out);
    if (s == nullptr || !s->complete) {
      state.SkipWithError("no optimum");
      break;
    }
    state.counters["evaluations"] = static_cast<double>(ev.count);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GrgLinear200x100)->Unit(benchmark::kMillisecond);

// data.solver with Simplex LP on a whole-number model laid out on a sheet,
// to proven optimality within the default work budget.
void solve_whole(benchmark::State& state, const quarn_engine::testing::solver_models::LpModel& m) {
  auto laid = quarn_engine::testing::solver_models::sheet_model(m, "simplex");
  Session session;
  session.add_document(DocState(Workbook(), std::nullopt, "Book1", Trust::Local));
  if (!session.execute("range.setValues", {{"range", "A1"}, {"values", laid.cells}})) {
    state.SkipWithError("the sheet was not written");
    return;
  }
  for (auto _ : state) {
    const auto r = session.execute("data.solver", laid.params);
    if (!r || (*r)["status"] != "optimal") {
      state.SkipWithError("not solved to optimality");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_BlendingPlan126With30Binaries(benchmark::State& state) {
  solve_whole(state, quarn_engine::testing::solver_models::blending_plan());
}
BENCHMARK(BM_BlendingPlan126With30Binaries)->Unit(benchmark::kMillisecond);

void BM_FixedCharge192With96Binaries(benchmark::State& state) {
  solve_whole(state, quarn_engine::testing::solver_models::fixed_charge());
}
BENCHMARK(BM_FixedCharge192With96Binaries)->Unit(benchmark::kMillisecond);

void BM_Knapsack50BranchAndBound(benchmark::State& state) {
  // Values on row 2 and weights on row 3, both from 5 to 60; the capacity
  // is about half the total weight.
  const auto model = sheet_model(50, 1, 11, 5, 60, 800);
  const std::vector<double> lower(50, 0);
  const std::vector<double> upper(50, 1);
  const std::vector<bool> integer(50, true);
  for (auto _ : state) {
    auto program = program_of(model);
    if (!program) {
      state.SkipWithError("the model was not recognised as linear");
      break;
    }
    const lp::Relaxation relax = [&](const std::vector<double>& lo, const std::vector<double>& hi) {
      return lp::solve_lp_tableau(program->objective, program->rows, lo, hi, program->budget).outcome;
    };
    const auto out = lp::branch_and_bound(lower, upper, integer, 10'000, 0, relax);
    const auto* s = std::get_if<solver::Solved>(&out);
    if (s == nullptr) {
      state.SkipWithError("no whole-number solution");
      break;
    }
    state.counters["complete"] = s->complete ? 1 : 0;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Knapsack50BranchAndBound)->Unit(benchmark::kMillisecond);

// GRG Nonlinear on a smooth model: n variables pulled towards targets
// 1..n by a sum of squares, under one row (their sum at most 3n), each
// trial point a scratch recalculation.
void grg_sum_of_squares(benchmark::State& state, std::uint32_t n) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  std::vector<CellRef> variables;
  for (std::uint32_t j = 0; j < n; ++j) {
    s.set_value(0, j, Value::number(0));
    s.set_value(1, j, Value::number(j + 1));
    variables.push_back(CellRef{0, j});
  }
  const std::string last = CellRef{0, n - 1}.a1();
  const std::string targets = CellRef{1, n - 1}.a1();
  s.set_cell(2, 0, quarn_model::Cell::with_formula(quarn_model::Formula::make("SUMXMY2(A1:" + last + ",A2:" + targets + ")")));
  s.set_cell(2, 1, quarn_model::Cell::with_formula(quarn_model::Formula::make("SUM(A1:" + last + ")")));
  Session session;
  session.add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  const std::vector<solver::Row> rows{{CellRef{2, 1}, 3.0 * n, std::nullopt, solver::Sense::Le}};
  const std::vector<double> lower(n, 0);
  const std::vector<double> upper(n, INFINITY);
  for (auto _ : state) {
    solver::problem::Evaluator ev{quarn_engine::trial::Trial(*session.active_doc()), std::nullopt, variables,
                                  rows, 0, CellRef{2, 0}, 0, 20'000};
    const auto out = solver::nlp::nlp(solver::problem::oracle(ev), rows, std::vector<double>(n, 0), lower, upper,
                                      solver::GoalKind::Min, 0);
    const auto* solved = std::get_if<solver::Solved>(&out);
    if (solved == nullptr || !solved->complete) {
      state.SkipWithError("not converged");
      break;
    }
    state.counters["evaluations"] = static_cast<double>(ev.count);
    benchmark::DoNotOptimize(out);
  }
}

void BM_GrgSmall10(benchmark::State& state) { grg_sum_of_squares(state, 10); }
BENCHMARK(BM_GrgSmall10)->Unit(benchmark::kMillisecond);

void BM_GrgSmooth60(benchmark::State& state) { grg_sum_of_squares(state, 60); }
BENCHMARK(BM_GrgSmooth60)->Unit(benchmark::kMillisecond);

}  // namespace
