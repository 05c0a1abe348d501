#pragma once
// What the Solver engines see of a model: closed-form bounds and
// whole-number flags per variable, the constraints that are not plain
// bounds as rows, and the evaluator, the one way an engine learns what the
// workbook computes at a point (one scratch recalculation per call,
// counted against a limit).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/value.h"
#include "engine/cmd/solver/methods.h"
#include "engine/cmd/solver/model.h"
#include "engine/trial.h"

namespace quarn_engine::cmd::solver {

struct Problem {
  std::vector<double> lower;  // -inf when none
  std::vector<double> upper;  // +inf when none
  std::vector<bool> integer;
  std::vector<Row> rows;  // in constraint order, each constraint's left cells in order
};

namespace problem {

// A number as it is, a boolean as 1 or 0, empty as 0; anything else NaN.
double as_num(const quarn_core::Value& v);

Problem build_problem(const Model& model);

struct Evaluator {
  trial::Trial trial;
  std::optional<std::size_t> objective_var;  // report this variable's value as the objective
  std::vector<CellRef> variables;
  std::vector<Row> rows;
  std::size_t sheet = 0;
  CellRef objective_cell;
  std::uint64_t count = 0;
  std::uint64_t limit = 0;

  // The row values (left side minus right side, in row order) and the
  // objective at `values`; nothing once `count` has reached `limit`.
  std::optional<Evaluation> eval(const std::vector<double>& values);
};

// The evaluator as the search engines see it (borrowed, not copied).
Oracle oracle(Evaluator& ev);

// The linear program of the evaluator's model, read from n + 2 evaluations
// (the start, one unit step per variable, one probe that must match the
// linear prediction), or the refusal "budget", "error" or "nonlinear".
std::variant<lp::SimplexProgram, std::string> simplex_program(Evaluator& ev, GoalKind goal, double target,
                                                              const std::vector<double>& start);

}  // namespace problem
}  // namespace quarn_engine::cmd::solver
