/*
 * Reduces a parsed model to per-variable bounds, integer flags and rows, then computes what the
 * workbook gives at a trial point. A variable compared with a number narrows that variable's
 * bounds, while a comparison with a cell, or of a cell that is not a variable, becomes a row. The
 * evaluator and the oracle built on it share one count, so every evaluation made through either
 * spends the same budget.
 */
#include "engine/cmd/solver/problem.h"

#include <algorithm>
#include <cmath>

namespace quarn_engine::cmd::solver::problem {

using quarn_core::Value;

double as_num(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Number:
      return v.as_number();
    case Value::Kind::Bool:
      return v.as_bool() ? 1 : 0;
    case Value::Kind::Empty:
      return 0;
    default:
      return NAN;
  }
}

Problem build_problem(const Model& model) {
  const std::size_t n = model.variables.size();
  Problem p{std::vector<double>(n, -INFINITY), std::vector<double>(n, INFINITY), std::vector<bool>(n, false), {}};
  std::vector<bool> has_lower(n, false);
  for (const auto& c : model.constraints) {
    for (std::size_t k = 0; k < c.lhs.size(); ++k) {
      const CellRef cell = c.lhs[k];
      const auto found = std::find(model.variables.begin(), model.variables.end(), cell);
      const std::optional<std::size_t> var =
          found == model.variables.end() ? std::nullopt
                                         : std::optional<std::size_t>(found - model.variables.begin());
      if (c.rel == Rel::Int || c.rel == Rel::Bin) {
        // An integer or binary rule on a cell that is not a variable has no effect.
        if (!var) continue;
        p.integer[*var] = true;
        // Binary intersects with [0, 1] instead of replacing the bounds, so an upper bound of 0.5
        // set by another constraint survives.
        if (c.rel == Rel::Bin) {
          p.lower[*var] = std::max(p.lower[*var], 0.0);
          p.upper[*var] = std::min(p.upper[*var], 1.0);
          has_lower[*var] = true;
        }
        continue;
      }
      const Sense sense = c.rel == Rel::Le ? Sense::Le : c.rel == Rel::Ge ? Sense::Ge : Sense::Eq;
      if (const double* number = std::get_if<double>(&c.rhs)) {
        if (var) {
          // Skipping here also leaves has_lower unset, so a NaN bound doesn't stop the
          // non-negative default below.
          if (std::isnan(*number)) continue;
          // Equality passes both tests and pins the variable: x = 4 on an unbounded variable gives
          // lower 4 and upper 4.
          if (sense != Sense::Ge) p.upper[*var] = std::min(p.upper[*var], *number);
          if (sense != Sense::Le) {
            p.lower[*var] = std::max(p.lower[*var], *number);
            has_lower[*var] = true;
          }
        } else {
          p.rows.push_back({cell, *number, std::nullopt, sense});
        }
      } else if (const auto* cells = std::get_if<std::vector<CellRef>>(&c.rhs); cells && !cells->empty()) {
        // A right-hand list too short for position k falls back to its first cell, so three left
        // cells against one right cell give three rows sharing it.
        const CellRef right = cells->size() > k ? (*cells)[k] : cells->front();
        p.rows.push_back({cell, 0, right, sense});
      }
    }
  }
  // This waits until all constraints are read, because an explicit lower bound wins: x >= -5 keeps
  // -5, not 0.
  if (model.non_negative) {
    for (std::size_t j = 0; j < n; ++j) {
      if (!has_lower[j]) p.lower[j] = std::max(p.lower[j], 0.0);
    }
  }
  return p;
}

std::optional<Evaluation> Evaluator::eval(const std::vector<double>& values) {
  if (count >= limit) return std::nullopt;
  ++count;
  std::vector<trial::TrialInput> inputs;
  const std::size_t given = std::min(values.size(), variables.size());
  inputs.reserve(given);
  for (std::size_t i = 0; i < given; ++i) {
    const double v = values[i];
    inputs.push_back({sheet, variables[i],
                      std::isfinite(v) ? Value::number(v == 0 ? 0.0 : v) : Value::error(quarn_core::CellError::Num)});
  }
  std::vector<trial::TrialOutput> outputs;
  outputs.reserve(1 + 2 * rows.size());
  outputs.push_back({sheet, objective_cell});
  for (const auto& r : rows) {
    outputs.push_back({sheet, r.lhs});
    if (r.rhs_cell) outputs.push_back({sheet, *r.rhs_cell});
  }
  const auto got = trial.run(inputs, outputs);
  std::size_t next = 0;
  const auto take = [&]() { return next < got.size() ? as_num(got[next++]) : NAN; };
  // The objective output is consumed even when objective_var replaces it on the next line;
  // otherwise the row values would be read one place off.
  double objective = take();
  if (objective_var) objective = *objective_var < values.size() ? values[*objective_var] : NAN;
  std::vector<double> row_values;
  row_values.reserve(rows.size());
  for (const auto& r : rows) {
    const double left = take();
    const double right = r.rhs_cell ? take() : r.constant;
    row_values.push_back(left - right);
  }
  return std::pair{std::move(row_values), objective};
}

// The lambdas hold a reference, so the evaluator must outlive the oracle.
Oracle oracle(Evaluator& ev) {
  return {[&ev](const std::vector<double>& x) { return ev.eval(x); }, [&ev] { return ev.count >= ev.limit; }};
}

std::variant<lp::SimplexProgram, std::string> simplex_program(Evaluator& ev, GoalKind goal, double target,
                                                              const std::vector<double>& start) {
  return lp::simplex_program(oracle(ev), ev.rows, goal, target, start);
}

}  // namespace quarn_engine::cmd::solver::problem
