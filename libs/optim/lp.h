#pragma once
// The linear engine of the Solver: a linear program recognised from a
// model's evaluations, a dense two-phase tableau simplex over bound-shifted
// variables, and a branch and bound for whole-number variables (depth first
// until a whole-number solution is known, then best bound first).
// Nothing here knows about workbooks: the solver works on coefficients and
// bounds, branch and bound on whatever relaxation it is handed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/addr.h"

namespace quarn_optim {

using quarn_core::CellRef;

enum class Sense : std::uint8_t { Le, Ge, Eq };

// One constraint row: a left cell against a number or a cell.
struct Row {
  CellRef lhs;
  double constant = 0;  // the right side when it is a number; 0 with a right cell
  std::optional<CellRef> rhs_cell;
  Sense sense = Sense::Le;
};

// What stopped an engine before its own end: the evaluation limit, the
// tableau work budget, the node limit of branch and bound, a search that
// could make no more progress before the optimality conditions held, or a
// target value that no search from the start or around it reached.
enum class Limit : std::uint8_t { Evaluations, Work, Nodes, Progress, Target };

// The result of every engine.
struct Solved {
  std::vector<double> values;  // one per variable, in model order
  double objective = 0;        // in minimised form: smaller is better
  bool complete = true;        // false when a limit stopped the engine
  Limit limit = Limit::Evaluations;  // what stopped it, when not complete
};
struct Infeasible {};
struct Unbounded {};
// A limit stopped the engine before a feasible point.
struct EvaluationLimit {
  Limit limit = Limit::Evaluations;
};
using Outcome = std::variant<Solved, Infeasible, Unbounded, EvaluationLimit>;

enum class GoalKind : std::uint8_t { Max, Min, Value };

// The row values (left side minus right side, in row order) and the
// objective value at one point.
using Evaluation = std::pair<std::vector<double>, double>;

// All a search engine learns of the workbook: `eval` computes a point
// (nothing once the evaluation budget is spent) and `spent` tells whether
// that budget has run out.
struct Oracle {
  std::function<std::optional<Evaluation>(const std::vector<double>&)> eval;
  std::function<bool()> spent;
};

// The objective in minimised form: negated for Max, squared distance to
// the target for Value.
inline double shaped_objective(GoalKind goal, double target, double f) {
  switch (goal) {
    case GoalKind::Max:
      return -f;
    case GoalKind::Min:
      return f;
    case GoalKind::Value:
      break;
  }
  return (f - target) * (f - target);
}

namespace lp {

// coefficients · x (sense) rhs
struct LinearRow {
  std::vector<double> coefficients;
  Sense sense = Sense::Le;
  double rhs = 0;
};

// One structural column: x[var] gets sign times the column's value.
struct Map {
  std::size_t var = 0;
  double sign = 1;
};

struct SimplexProgram {
  std::vector<double> gradient;   // objective change per unit step of each variable
  std::vector<double> objective;  // the cost vector to minimise
  std::vector<LinearRow> rows;    // the problem's rows, then the goal-value row
  std::uint64_t budget = 0;       // work budget in tableau cell updates
  // Where the program was read: the point, the step taken along each
  // variable, and the evaluation there.
  std::vector<double> origin;
  std::vector<double> steps;
  Evaluation at_origin;
};

// The optimal tableau, kept for sensitivity values. Columns: structural,
// slack (one per row that is not Eq), artificial (one per row that is not
// Le), then the right-hand side.
struct FinalTableau {
  std::vector<std::vector<double>> rows;
  std::vector<std::size_t> basis;
  std::vector<double> cost;  // its right-hand-side entry is the negated objective
  std::vector<Map> columns;
  std::vector<std::size_t> start_basis;
  std::vector<bool> negated;
  std::size_t rhs_col = 0;
  std::size_t first_artificial = 0;
  // The columns with a bound row (both bounds finite), in row order after
  // the problem's rows.
  std::vector<std::size_t> bounded;
};

enum class SimplexEnd : std::uint8_t { Optimal, Unbounded, BudgetExhausted };

// Makes column c basic in row r; nothing when either is out of range or the
// entry is 0. Gives the number of cells it changed: only the rows with an
// entry in column c change, and only where the pivot row has entries.
std::uint64_t pivot(std::vector<std::vector<double>>& rows, std::vector<double>& cost, std::size_t r, std::size_t c);

// Pivots until no allowed column has a negative reduced cost (Dantzig's rule,
// Bland's after more than 50 degenerate pivots in a row). The leaving row is
// the one with the largest entry among those whose ratio is within a hair
// (1e-9 of the basic value) of the least, so a basic value may end that
// hair below 0; Bland's rule takes the least ratio itself. Each pass is
// charged the cells it reads and changes, at most (rows + 1) × columns
// units of `budget`, and starts only while that much is left.
SimplexEnd simplex(std::vector<std::vector<double>>& rows, std::vector<std::size_t>& basis, std::vector<double>& cost,
                   const std::vector<bool>& allowed, std::uint64_t& budget);

// Every right side made non-negative; the flags tell which rows were negated.
std::pair<std::vector<LinearRow>, std::vector<bool>> normalize_rows(std::vector<LinearRow> rows);

struct TableauSolve {
  Outcome outcome;
  std::optional<FinalTableau> tableau;  // for a completed solve
};

// Minimises cost · x under the rows and the bounds (an infinite or missing
// bound is none), drawing on `budget`.
TableauSolve solve_lp_tableau(const std::vector<double>& cost, const std::vector<LinearRow>& rows,
                              const std::vector<double>& lower, const std::vector<double>& upper,
                              std::uint64_t& budget);

// The same problem with other bounds, from `warm`, the final tableau of an
// earlier solve of it: its basis stays optimal for the costs, so a dual
// simplex restores feasibility in a few pivots (a bound change moves the
// basic values only), each on the largest entry its ratio test allows, so
// any chain of warm starts answers as a fresh solve does. Where the bounds
// change which columns the tableau has or which have a bound row, or an
// artificial column is still basic, it solves from the start. So it does
// where the model's own rows do not confirm the answer: an infeasible node
// needs a tableau row whose multipliers, applied to the rows, admit no
// point within the bounds; an optimum must meet the rows and the bounds,
// and the rows' prices must bound the objective by it.
// `warm` becomes this solve's tableau; none is returned.
TableauSolve resolve_lp_tableau(FinalTableau& warm, const std::vector<double>& cost,
                                const std::vector<LinearRow>& rows, const std::vector<double>& lower,
                                const std::vector<double>& upper, std::uint64_t& budget);

// The work budget of the tableau solves when the model asks for no other.
inline constexpr std::uint64_t kWorkBudget = 2'000'000'000ULL;

// The work budget of a program of n variables and m rows: `floor`, or more
// when one solve of a program that size may need it.
std::uint64_t work_budget(std::uint64_t n, std::uint64_t m, std::uint64_t floor);

// The linear program read from evaluations at `start`, at `start` moved by
// `steps[j]` along each variable j (0: the variable is fixed, its
// coefficients 0) and at `probe`, which must match the linear prediction;
// or the refusal "budget", "error" or "nonlinear". `at_start`, when given,
// receives the start's evaluation.
std::variant<SimplexProgram, std::string> linear_program(const Oracle& eval, const std::vector<Row>& rows,
                                                         GoalKind goal, double target, const std::vector<double>& start,
                                                         const std::vector<double>& steps,
                                                         const std::vector<double>& probe,
                                                         std::optional<Evaluation>* at_start = nullptr);

// The linear program Simplex LP reads from `start`: a unit step along each
// variable and a probe that moves every variable by an offset of its own
// size (a pattern no simple non-linearity, a product, a square or a ratio,
// can line up with), so that a curve too gentle to show over a unit step
// from a large start still bends over the probe; the refusals are
// linear_program's.
std::variant<SimplexProgram, std::string> simplex_program(const Oracle& eval, const std::vector<Row>& rows,
                                                          GoalKind goal, double target,
                                                          const std::vector<double>& start);

// Whether `at`, the evaluation at `point`, is what `program` predicts
// there: the objective and every row within the linearity test's tolerance,
// which allows for rounding but not for curvature of a millionth of the
// change from the program's origin.
bool predicts(const SimplexProgram& program, const std::vector<double>& point, const Evaluation& at);

using Relaxation = std::function<Outcome(const std::vector<double>& lower, const std::vector<double>& upper)>;

// The relaxation branch and bound solves for a linear program: each node
// from the final tableau of the node solved before it (a fresh solve for
// the first), all drawing on `budget`, which must outlive it. With
// whole-number flags, the first call (the root, whose bounds every node
// keeps within) tightens the coefficients of binary variables in rows that
// cannot bind at one of their values (a big-M row once the other rows cap
// its variable below M), and adds the cuts every whole-number solution
// satisfies that its rows on binary variables imply: at most so many of
// them can be 1. Neither changes which whole-number points meet the rows.
Relaxation tableau_relaxation(const std::vector<double>& cost, const std::vector<LinearRow>& rows,
                              std::uint64_t& budget, const std::vector<bool>& integer = {});

// The spacing of the values cost · x can take when every variable with a
// cost is a whole number and every cost a whole multiple of it (their
// greatest common divisor); 0 when they do not.
double objective_step(const std::vector<double>& cost, const std::vector<bool>& integer);

// Branch and bound on the whole-number variable with the largest product of
// the objective's expected rises on its two sides (pseudo-costs: the rise
// per unit of the branches on it so far, or of all branches where it has
// none, so that the first branches go to the most fractional): depth
// first, nearer side first, until a whole-number solution is found, then
// the node with the best bound first; nodes that cannot beat the incumbent
// by more than `gap` (relative, 0 to 1) are pruned, their bound rounded up
// to the next multiple of `step` when the objective's values are whole
// multiples of it (0: they need not be). At most `node_limit` relaxations.
// A search cut short says by what: the node limit, or the limit that
// stopped a relaxation.
Outcome branch_and_bound(const std::vector<double>& lower, const std::vector<double>& upper,
                         const std::vector<bool>& integer, std::uint64_t node_limit, double gap,
                         const Relaxation& relax, double step = 0);

// Branch and bound over `program` as Simplex LP runs it: each node warm
// started from the one before and the root's rows tightened and cut
// (tableau_relaxation), on the lattice of the program's objective, all
// drawing on the program's budget. The answer is the program's: whether
// the model agrees with it there is for the caller to check (predicts).
Outcome whole_number_search(SimplexProgram& program, const std::vector<double>& lower,
                            const std::vector<double>& upper, const std::vector<bool>& integer,
                            std::uint64_t node_limit, double gap);

}  // namespace lp
}  // namespace quarn_optim
