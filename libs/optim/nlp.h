#pragma once
// The GRG Nonlinear method for smooth models. A model that looks linear in
// its variable cells (one step per variable and a probe) is tried as a
// linear program, whose answer is taken only where the model is shown
// linear: its values at the answer are the predicted ones and its slopes
// there are the program's (an unbounded program only where the model
// agrees with it far beyond the search's own runaway test). Any other
// model, or answer, is for the general search: sequential quadratic
// programming: at each point central differences give the gradient of the
// objective and of every row; a step problem (a quadratic model of the
// Lagrangian with a damped BFGS curvature, the linearised rows with one
// elastic slack each, the bounds) is solved by a primal active-set method;
// a backtracking line search on an exact-penalty merit function takes the
// step. The search ends "converged" only where the first-order conditions
// hold: the rows within their tolerance and the gradient of the Lagrangian
// zero but for the bounds that hold the point, all measured relative to
// the model's own scale.

#include <utility>
#include <vector>

#include "optim/lp.h"

namespace quarn_optim::nlp {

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

}  // namespace quarn_optim::nlp
