#pragma once
// The GRG Nonlinear method: an augmented-Lagrangian search for smooth
// models. An outer loop adjusts one multiplier per constraint row and a
// penalty weight; each outer iteration runs projected-gradient steps with
// Armijo backtracking and Barzilai–Borwein step lengths on the augmented
// function. Gradients are finite differences of evaluations; bounds are kept
// by projection, constraint rows only through the augmented function.

#include <utility>
#include <vector>

#include "engine/cmd/solver/lp.h"

namespace quarn_engine::cmd::solver::nlp {

// The shaped objective F (minimised) and the shaped row values g of one
// evaluation: g ≤ 0 holds for Le and Ge rows, g = 0 for Eq rows.
std::pair<double, std::vector<double>> shape(const Evaluation& at, const std::vector<Row>& rows, GoalKind goal,
                                             double target);

// Moves each value into its bounds in place; a value that is not a number
// stays as it is.
void project(std::vector<double>& point, const std::vector<double>& lower, const std::vector<double>& upper);

// The largest violation of shaped rows; an entry that is not a number is an
// infinite violation.
double violation(const std::vector<double>& g, const std::vector<Sense>& senses);

// A local optimum from `start` within the bounds (a missing one is none),
// or why there is none.
Outcome nlp(const Oracle& eval, const std::vector<Row>& rows, const std::vector<double>& start,
            const std::vector<double>& lower, const std::vector<double>& upper, GoalKind goal, double target);

}  // namespace quarn_engine::cmd::solver::nlp
