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
// the objective's size at that point. A target value is met only within
// its tolerance: a search that ends at a stationary point of the distance
// starts again around it, and the closest point found is otherwise given
// as short of the value (Limit::Target). A model is infeasible only where
// the rows are missed at a point stationary for their violation; a search
// that stops short of the rows otherwise ends EvaluationLimit with
// Limit::Progress, and so does one that runs away off them: a model is
// unbounded only where the rows hold at the runaway point.

#include <cstdint>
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

// How GRG Nonlinear searches a model with whole-number variables.
struct WholeNumbers {
  std::vector<bool> integer;       // one flag per variable
  double gap = 0;                  // the relative tolerance of a whole-number solution, 0 to 1
  std::uint64_t linear_nodes = 0;  // the node limit of a model searched as linear
  std::uint64_t nodes = 0;         // the node limit of a model searched node by node with `nlp`
  std::uint64_t work = 0;          // the least work budget of the linear search (lp::work_budget)
};

// Branch and bound for GRG Nonlinear. A model that Simplex LP's test shows
// linear from the start moved into the bounds (lp::simplex_program) is
// searched as Simplex LP searches it (lp::whole_number_search), and its
// answer taken where the model there is what the program predicts, the
// objective then in the shaped form of `shape`. Any other model, or answer,
// and a linear search that ends infeasible or unbounded, is searched with
// a run of `nlp` at every node, from the start moved into the node's
// bounds. A linear search cut short without a whole-number point says so.
Outcome whole_numbers(const Oracle& eval, const std::vector<Row>& rows, const std::vector<double>& start,
                      const std::vector<double>& lower, const std::vector<double>& upper, GoalKind goal,
                      double target, const WholeNumbers& search);

}  // namespace quarn_optim::nlp
