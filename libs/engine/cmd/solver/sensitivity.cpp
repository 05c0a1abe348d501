/*
 * Builds the Sensitivity report: what each variable and constraint is worth at the reported
 * values. `sensitivity_report` evaluates the model there, collects both sides of each row in an
 * `At`, and lets one of two bodies fill the table lines. The Simplex body solves the linear
 * program again and reads costs and ranges from its final tableau. The GRG body estimates
 * derivatives by differences and derives multipliers from them, turning to the linear program when
 * its optimality test fails. One evaluator serves all these steps, so they draw on the same limit,
 * and values that are not optimal are refused.
 */
#include "engine/cmd/solver/sensitivity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/try.h"
#include "engine/cmd/solver/methods.h"
#include "engine/session.h"
#include "engine/trial.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "optim/sensitivity.h"

namespace quarn_engine::cmd::solver::sensitivity {

namespace {

using quarn_core::Value;
using reports::number_cell;
using Line = std::vector<Value>;

constexpr double kTiny = std::numeric_limits<double>::min();
constexpr double kUnlimited = 1e30;

// `linear_multipliers` recognises this error by comparing its text, so each refusal for lack of
// evaluations has to use this constant.
constexpr const char* kOutOfEvaluations = "Solver ran out of evaluations.";
constexpr const char* kNotOptimal =
    "The Sensitivity report needs an optimal solution: these values are not optimal for the model. Solve it first.";

EngineError refuse(const char* text) { return EngineError::message(text); }

// What the table rows are built from: the evaluation at the report values
// and each row's two sides there.
struct At {
  std::vector<double> c;  // row differences
  double f = NAN;         // the objective cell's value
  // Left and right side of each constraint, in row order. Filled after construction by
  // `sensitivity_report`; an index past the end reads as NAN in the methods below.
  std::vector<std::pair<double, double>> pairs;
  // This and the sheet are references, so the report input and the workbook must outlive the At.
  const std::vector<double>& values;
  const quarn_model::sheet::Sheet& sheet;

  double right(std::size_t r) const { return r < pairs.size() ? pairs[r].second : NAN; }

  // Gives the first three columns of a line. The bodies append the rest, in the order of the
  // headings in `sensitivity_report`.
  Line var_head(std::size_t i, CellRef cell) const {
    return {Value::text(reports::abs_ref(cell.row, cell.col)),
            Value::text(reports::cell_name(sheet, cell.row, cell.col)),
            number_cell(i < values.size() ? values[i] : NAN)};
  }
  Line row_head(std::size_t r, const Row& row) const {
    return {Value::text(reports::abs_ref(row.lhs.row, row.lhs.col)),
            Value::text(reports::cell_name(sheet, row.lhs.row, row.lhs.col)),
            number_cell(r < pairs.size() ? pairs[r].first : NAN)};
  }
};

// 1e30 for unlimited or undefined, 0 for what lies within `noise` of 0.
Value shown(double v, double noise) {
  // With noise 1e-6, a value of 4e-7 becomes 0 and 0.5 stays; NaN and infinity become 1e30.
  if (!std::isfinite(v) || v >= kUnlimited) return Value::number(kUnlimited);
  if (v == 0 || noise >= std::abs(v)) return Value::number(0);
  return Value::number(v);
}

// The allowable changes come without a noise figure, so a fixed cut is used: 3e-10 becomes 0, and
// infinity becomes 1e30 for no limit.
Value range_cell(double v) {
  if (!std::isfinite(v) || v >= kUnlimited) return Value::number(kUnlimited);
  if (std::abs(v) <= 1e-9) return Value::number(0);
  return Value::number(v);
}

// A list too short or a NaN entry means no bound there; callers pass -INFINITY or INFINITY as
// `missing`.
double bound(const std::vector<double>& list, std::size_t i, double missing) {
  return i < list.size() && !std::isnan(list[i]) ? list[i] : missing;
}

// One line per variable and one per constraint, in model order. The number of cells in a line
// depends on the body that made it and must match the headings of its table.
struct Tables {
  std::vector<Line> vars;
  std::vector<Line> rows;
};

// Declared ahead because `nonlinear_body` falls back on it, while its definition needs
// `linear_optimum`.
Result<Tables> linear_multipliers(problem::Evaluator& ev, const reports::ReportInput& in, const At& at);

// Takes differences around the values for the objective's gradient and the rows' Jacobian, sorts
// out binding rows and free variables, and gets multipliers and reduced gradients from those. The
// result is used only if it passes the optimality test in the middle; otherwise the linear program
// decides.
Result<Tables> nonlinear_body(problem::Evaluator& ev, const reports::ReportInput& in, const At& at) {
  const Model& m = in.model;
  const auto& rows = in.problem.rows;
  const std::vector<double>& x = in.values;
  const std::size_t n = x.size();
  const std::size_t nrows = rows.size();
  const auto lo = [&](std::size_t i) { return bound(in.problem.lower, i, -INFINITY); };
  const auto hi = [&](std::size_t i) { return bound(in.problem.upper, i, INFINITY); };

  std::vector<double> g(n, 0.0);
  std::vector<std::vector<double>> jac(nrows, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    // The step grows with the value: 250 gives 2.5e-4, while 0.01 gives 1e-6. Both ends are cut to
    // the bounds, so at 5 with an upper bound of 5 the difference runs from 4.999995 to 5 and is
    // divided by that shorter width.
    const double h = std::max(std::abs(x[i]), 1.0) * 1e-6;
    const double a = std::max(x[i] - h, lo(i));
    const double b = std::min(x[i] + h, hi(i));
    // A variable whose bounds are equal leaves no interval, and dividing by its width would be
    // dividing by 0. Its gradient and column stay 0. The negated form also skips NaN.
    if (!(a < b)) continue;
    std::vector<double> p = x;
    p[i] = a;
    const auto ea = ev.eval(p);
    if (!ea) return std::unexpected(refuse(kOutOfEvaluations));
    p[i] = b;
    const auto eb = ev.eval(p);
    if (!eb) return std::unexpected(refuse(kOutOfEvaluations));
    g[i] = (eb->second - ea->second) / (b - a);
    for (std::size_t r = 0; r < std::min({nrows, ea->first.size(), eb->first.size()}); ++r) {
      jac[r][i] = (eb->first[r] - ea->first[r]) / (b - a);
    }
  }

  // An equality is binding whatever its difference. Another row is binding when its sides nearly
  // meet: with a right side of 100 the tolerance is 101 * 1e-4 = 0.0101. A NaN difference fails
  // the comparison and leaves the row out.
  std::vector<std::size_t> binding;
  for (std::size_t r = 0; r < nrows; ++r) {
    const double cr = r < at.c.size() ? at.c[r] : NAN;
    const double rhs = at.right(r);
    const double tol = r < at.pairs.size() ? (std::abs(rhs) + 1) * 1e-4 : 1e-4;
    if (rows[r].sense == Sense::Eq || std::abs(cr) <= tol) binding.push_back(r);
  }
  // Variables clear of both bounds by more than a small margin. One resting on a bound may keep a
  // reduced gradient other than 0 at an optimum, so it is not listed.
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = std::max(std::abs(x[i]), 1.0) * 1e-6;
    if (x[i] > lo(i) + e && x[i] < hi(i) - e) free.push_back(i);
  }

  // Gives the direction of the goal. A target value can't occur here, since `refusal` turns it
  // down first, so what isn't a maximum is a minimum.
  const double sigma = std::holds_alternative<GoalMax>(m.goal) ? 1 : -1;
  std::vector<Sense> senses;
  for (const Row& r : rows) senses.push_back(r.sense);
  // `binding` is moved away and must not be read after this call.
  const auto found = quarn_optim::sensitivity::multipliers(g, jac, std::move(binding), free, senses, sigma);
  if (!found) {
    return std::unexpected(refuse(
        "The Sensitivity report of this nonlinear model has too many binding constraints to work out in "
        "reasonable time."));
  }
  const std::vector<double>& lambda = found->lambda;
  const std::vector<double>& noise = found->noise;
  const std::vector<double>& rg = found->reduced;
  const std::vector<double>& scale = found->scale;

  // Optimality of the values.
  const auto optimal = [&] {
    for (std::size_t r = 0; r < nrows; ++r) {
      const double cr = r < at.c.size() ? at.c[r] : NAN;
      const double rhs = at.right(r);
      // A row without usable numbers is skipped, not counted as violated.
      if (std::isnan(cr) || std::isnan(rhs) || r >= at.pairs.size()) continue;
      // Positive when the constraint is broken: the left side above the right for Le, below it for
      // Ge, either way for Eq. A right side of 9 allows about 1e-4.
      const double excess = rows[r].sense == Sense::Le ? cr : rows[r].sense == Sense::Ge ? -cr : std::abs(cr);
      if (excess > (std::abs(rhs) + 1) * 9.999999999999999e-6) return false;
    }
    if (!std::isfinite(at.f)) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const double slack = (std::abs(x[i]) + 1) * 1e-6;
      if (!std::isfinite(x[i]) || x[i] < lo(i) - slack || x[i] > hi(i) + slack) return false;
      // Turned so that a positive d means raising the variable improves the goal. For a minimum
      // with a reduced gradient of 2, d is -2: lowering it would help, so the point passes only if
      // the variable already sits at its lower bound.
      const double d = std::holds_alternative<GoalMax>(m.goal) ? rg[i] : -rg[i];
      // Gradients within a thousandth of their scale count as 0, which absorbs the error of the
      // differences.
      const double t = 0.001 * std::max(scale[i], 1.0);
      const double e = std::max(std::abs(x[i]), 1.0) * 1e-6;
      if (!std::isfinite(d) || (d > t && x[i] < hi(i) - e) || (x[i] > lo(i) + e && d < -t)) return false;
    }
    return true;
  };
  // Least squares over the binding rows cannot tell the multipliers of a
  // degenerate corner, where more rows hold than variables are free: a
  // point the linear optimality test confirms is optimal all the same.
  if (!optimal()) return linear_multipliers(ev, in, at);

  Tables out;
  for (std::size_t i = 0; i < m.variables.size(); ++i) {
    Line line = at.var_head(i, m.variables[i]);
    // Uncertainty of the multipliers carried into the reduced gradient. One row with derivative 2
    // and noise 1e-7 adds 2e-7; with a scale of 1 the limit is 1.2e-6, so a gradient of 1e-6 is
    // shown as 0. Rows with derivative 0 are skipped, since 0 times an infinite noise would be
    // NaN.
    double spread = 0;
    for (std::size_t r = 0; r < nrows; ++r) {
      if (i < n && jac[r][i] != 0) spread += std::abs(jac[r][i]) * noise[r];
    }
    const double v = i < n ? rg[i] : NAN;
    line.push_back(i < n ? shown(v, spread + 1e-6 * scale[i]) : Value::number(kUnlimited));
    out.vars.push_back(std::move(line));
  }
  for (std::size_t r = 0; r < nrows; ++r) {
    Line line = at.row_head(r, rows[r]);
    line.push_back(shown(lambda[r], noise[r]));
    out.rows.push_back(std::move(line));
  }
  return out;
}

// The linear program read at `probe` (else, when it is no linear program
// there and `x` differs, at `x`), solved, with x an optimum of it: x within
// its rows and bounds and its objective the program's optimum.
struct LinearOptimum {
  lp::SimplexProgram program;
  // In a result of `linear_optimum` the outcome is a Solved and the tableau is present. Both
  // callers rely on that and don't test again.
  lp::TableauSolve solve;
};

// Refuses in stages: no linear program, no optimal basis, values outside rows or bounds, objective
// off the optimum. The probe is taken by value because its entries are altered.
Result<LinearOptimum> linear_optimum(problem::Evaluator& ev, const reports::ReportInput& in, std::vector<double> probe) {
  const Model& m = in.model;
  const std::vector<double>& x = in.values;
  const GoalKind goal = std::holds_alternative<GoalMax>(m.goal) ? GoalKind::Max : GoalKind::Min;
  for (double& v : probe) {
    if (!std::isfinite(v)) v = 0;
  }
  auto program = problem::simplex_program(ev, goal, 0, probe);
  // A model may look linear at one point and not at another, so the report values get a second
  // try. After "budget" there is no point in it, as the evaluations are used up.
  if (const auto* why = std::get_if<std::string>(&program); why && *why != "budget" && probe != x) {
    program = problem::simplex_program(ev, goal, 0, x);
  }
  if (const auto* why = std::get_if<std::string>(&program)) {
    if (*why == "budget") return std::unexpected(refuse(kOutOfEvaluations));
    return std::unexpected(
        refuse("The model isn't linear in the variable cells, so Simplex LP can't report its sensitivity."));
  }
  auto& p = std::get<lp::SimplexProgram>(program);
  const auto lo = [&](std::size_t i) { return bound(in.problem.lower, i, -INFINITY); };
  const auto hi = [&](std::size_t i) { return bound(in.problem.upper, i, INFINITY); };
  auto solve = lp::solve_lp_tableau(p.objective, p.rows, in.problem.lower, in.problem.upper, p.budget);
  const auto* solved = std::get_if<Solved>(&solve.outcome);
  // An optimum without its tableau is no use here, because the ranges are computed from the
  // tableau.
  if (solved == nullptr || !solve.tableau) {
    return std::unexpected(refuse("Solver could not find an optimal basis for the Sensitivity report."));
  }

  // The tolerance follows the size of the terms, so cancelling large ones doesn't count as a
  // violation. For 2a + 3b <= 12 at (3, 2) both sum and magnitude are 12 and the allowance is
  // 25e-6. The negated comparison makes a NaN refuse.
  for (const auto& row : p.rows) {
    double a = 0;
    double mag = 0;
    for (std::size_t j = 0; j < std::min(row.coefficients.size(), x.size()); ++j) {
      a += row.coefficients[j] * x[j];
      mag += std::abs(row.coefficients[j] * x[j]);
    }
    const double excess = row.sense == Sense::Le ? a - row.rhs : row.sense == Sense::Ge ? row.rhs - a : std::abs(a - row.rhs);
    if (!(excess <= (mag + std::abs(row.rhs) + 1) * 1e-6)) return std::unexpected(refuse(kNotOptimal));
  }
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double slack = (std::abs(x[i]) + 1) * 1e-6;
    if (!std::isfinite(x[i]) || x[i] < lo(i) - slack || x[i] > hi(i) + slack) return std::unexpected(refuse(kNotOptimal));
  }
  // Compares objective values, not points, so x may be a different optimum from the one the solver
  // found. `simplex_body` adds the stricter test on the points.
  double mx = 0;
  double mag = 0;
  for (std::size_t j = 0; j < std::min(p.objective.size(), x.size()); ++j) {
    mx += p.objective[j] * x[j];
    mag += std::abs(p.objective[j] * x[j]);
  }
  const double z = solved->objective;
  if (!(std::abs(mx - z) <= (std::abs(z) + mag + 1) * 1e-6)) return std::unexpected(refuse(kNotOptimal));
  return LinearOptimum{std::move(p), std::move(solve)};
}

// The nonlinear report's figures at a point that is an optimum of the
// linear program read there: the program's reduced costs as the reduced
// gradients and its shadow prices as the multipliers (at any optimum of a
// linear program, those of an optimal basis hold). Refused as not optimal
// when the point is no such optimum.
Result<Tables> linear_multipliers(problem::Evaluator& ev, const reports::ReportInput& in, const At& at) {
  auto found = linear_optimum(ev, in, in.values);
  if (!found) {
    // Running out of evaluations is passed on as it is. The other refusals become "not optimal",
    // since a GRG model that isn't linear is no mistake and the Simplex wording would mislead.
    if (found.error().first() == kOutOfEvaluations) return std::unexpected(found.error());
    return std::unexpected(refuse(kNotOptimal));
  }
  const Model& m = in.model;
  const std::size_t n = m.variables.size();
  const std::size_t nrows = in.problem.rows.size();
  // Only the reduced cost, the shadow price and their noise are used from these ranges; the GRG
  // tables have no columns for allowable changes.
  const auto ranges = quarn_optim::sensitivity::linear_ranges(*found->solve.tableau, found->program, n, nrows,
                                                              std::holds_alternative<GoalMax>(m.goal));
  Tables out;
  for (std::size_t i = 0; i < n; ++i) {
    Line line = at.var_head(i, m.variables[i]);
    line.push_back(shown(ranges.variables[i].reduced_cost, ranges.variables[i].noise));
    out.vars.push_back(std::move(line));
  }
  for (std::size_t r = 0; r < nrows; ++r) {
    Line line = at.row_head(r, in.problem.rows[r]);
    line.push_back(shown(ranges.constraints[r].shadow_price, ranges.constraints[r].noise));
    out.rows.push_back(std::move(line));
  }
  return out;
}

// Reads the program at the original starting values, then requires the report values to be the
// very solution the solver reaches, before it takes costs and ranges from the tableau.
Result<Tables> simplex_body(problem::Evaluator& ev, const reports::ReportInput& in, const At& at) {
  const Model& m = in.model;
  const std::vector<double>& x = in.values;
  const GoalKind goal = std::holds_alternative<GoalMax>(m.goal) ? GoalKind::Max : GoalKind::Min;
  auto found = linear_optimum(ev, in, in.original);
  QUARN_TRY(found);
  const lp::SimplexProgram& p = found->program;
  const auto* solved = std::get_if<Solved>(&found->solve.outcome);
  const lp::FinalTableau& ft = *found->solve.tableau;
  // The tolerance is relative with a floor: 1000 and 1000.0005 match, being within 1001 * 1e-6,
  // while 1000 and 1000.01 do not.
  bool same = solved->values.size() == x.size();
  for (std::size_t i = 0; same && i < x.size(); ++i) {
    const double a = solved->values[i];
    if (!(std::abs(a - x[i]) <= (std::max(std::abs(a), std::abs(x[i])) + 1) * 1e-6)) same = false;
  }
  if (!same) {
    return std::unexpected(refuse(
        "The Sensitivity report needs the values at the Simplex LP solution: these values are another optimal "
        "solution, whose ranges differ. Solve the model with Simplex LP first."));
  }

  const std::size_t nrows = in.problem.rows.size();
  const std::size_t n = m.variables.size();
  const auto ranges = quarn_optim::sensitivity::linear_ranges(ft, p, n, nrows, goal == GoalKind::Max);
  Tables out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& v = ranges.variables[i];
    Line line = at.var_head(i, m.variables[i]);
    // The pushes follow the order of the seven headings; reordering one without the other would
    // put figures under the wrong title.
    line.push_back(shown(v.reduced_cost, v.noise));
    line.push_back(i < p.gradient.size() ? number_cell(p.gradient[i]) : Value::number(0));
    line.push_back(range_cell(v.increase));
    line.push_back(range_cell(v.decrease));
    out.vars.push_back(std::move(line));
  }
  for (std::size_t r = 0; r < nrows; ++r) {
    const auto& c = ranges.constraints[r];
    Line line = at.row_head(r, in.problem.rows[r]);
    line.push_back(shown(c.shadow_price, c.noise));
    line.push_back(number_cell(at.right(r)));
    line.push_back(range_cell(c.increase));
    line.push_back(range_cell(c.decrease));
    out.rows.push_back(std::move(line));
  }
  return out;
}

}  // namespace

// Gives the reason the report can't be made, or nullptr when it can. `run` calls it before a
// solution exists, so it may read only the model and the problem, not the values.
const char* refusal(const reports::ReportInput& input) {
  const auto& ints = input.problem.integer;
  if (std::find(ints.begin(), ints.end(), true) != ints.end()) {
    return "The Sensitivity report doesn't apply to models with integer or binary constraints.";
  }
  if (input.model.method == Method::Evolutionary) {
    return "The Sensitivity report is available for Simplex LP and GRG Nonlinear.";
  }
  if (std::holds_alternative<GoalValue>(input.model.goal)) {
    return "The Sensitivity report needs an objective to maximise or minimise.";
  }
  return nullptr;
}

// Makes the grid in memory without writing to the workbook: the recalculations go through trials
// over `doc`.
Result<reports::Grid> sensitivity_report(const session::DocState& doc, std::size_t sheet,
                                         const reports::ReportInput& in) {
  if (const char* why = refusal(in)) return std::unexpected(refuse(why));
  const Model& m = in.model;
  const auto* model_sheet = doc.workbook->sheet(sheet);
  if (model_sheet == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  const std::uint64_t n = m.variables.size();
  // The limit is raised to at least 3n + 4. With 10 variables that is 34: one evaluation at the
  // values, up to 20 for the differences, and 13 left for reading the linear program if the
  // fallback is needed.
  problem::Evaluator ev{trial::Trial(doc), std::nullopt, m.variables, in.problem.rows, m.sheet, m.objective, 0,
                        std::max<std::uint64_t>(in.max_evaluations, 3 * n + 4)};
  const auto first = ev.eval(in.values);
  if (!first) return std::unexpected(refuse(kOutOfEvaluations));

  // The evaluator gives only the difference of each row, but the tables show the sides themselves,
  // so a second trial recalculates with the same values and reads the cells.
  std::vector<trial::TrialInput> inputs;
  for (std::size_t k = 0; k < std::min(in.values.size(), m.variables.size()); ++k) {
    const double v = in.values[k];
    inputs.push_back({m.sheet, m.variables[k],
                      std::isfinite(v) ? Value::number(v) : Value::error(quarn_core::CellError::Num)});
  }
  std::vector<trial::TrialOutput> outputs;
  // One or two outputs per row, depending on whether the right side is a cell. The loop that fills
  // `pairs` must take them in this same order.
  for (const Row& r : in.problem.rows) {
    outputs.push_back({m.sheet, r.lhs});
    if (r.rhs_cell) outputs.push_back({m.sheet, *r.rhs_cell});
  }
  trial::Trial pairs_trial(doc);
  const auto got = pairs_trial.run(inputs, outputs);
  std::size_t next = 0;
  // Results that run short read as NAN, so a missing side leaves its row without a number and
  // doesn't shift the others.
  const auto take = [&] { return next < got.size() ? problem::as_num(got[next++]) : NAN; };
  At at{first->first, first->second, {}, in.values, *model_sheet};
  for (const Row& r : in.problem.rows) {
    // Left and right are taken in separate statements because each call advances `next`; as
    // arguments of one call their order would not be fixed.
    const double left = take();
    const double right = r.rhs_cell ? take() : r.constant;
    at.pairs.emplace_back(left, right);
  }

  // Anything but Grg goes to the Simplex body; Evolutionary was refused above.
  auto tables = m.method == Method::Grg ? nonlinear_body(ev, in, at) : simplex_body(ev, in, at);
  QUARN_TRY(tables);
  const bool linear = m.method != Method::Grg;
  reports::Grid grid;
  reports::title(grid, reports::ReportKind::Sensitivity, model_sheet->name);
  grid.push_back({3, 0, Value::text("Variable Cells"), true});
  // The returned row is where the next block starts, so the constraints heading follows however
  // many variables there are.
  const std::uint32_t row =
      linear ? reports::table(grid, 4,
                              {"Cell", "Name", "Final Value", "Reduced Cost", "Objective Coefficient",
                               "Allowable Increase", "Allowable Decrease"},
                              tables->vars)
             : reports::table(grid, 4, {"Cell", "Name", "Final Value", "Reduced Gradient"}, tables->vars);
  grid.push_back({row, 0, Value::text("Constraints"), true});
  // Stays at the largest row number, where adding 1 would wrap round to row 0 and overwrite the
  // top of the report.
  const std::uint32_t below = row == std::numeric_limits<std::uint32_t>::max() ? row : row + 1;
  if (linear) {
    reports::table(grid, below,
                   {"Cell", "Name", "Final Value", "Shadow Price", "Constraint R.H. Side", "Allowable Increase",
                    "Allowable Decrease"},
                   tables->rows);
  } else {
    reports::table(grid, below, {"Cell", "Name", "Final Value", "Lagrange Multiplier"}, tables->rows);
  }
  return grid;
}

}  // namespace quarn_engine::cmd::solver::sensitivity
