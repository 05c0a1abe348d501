/*
 * Solves the model described by the call or stored with the sheet and puts the answer back into
 * the workbook. `run` settles the parameters, builds rows and bounds, reads the starting values
 * and passes one evaluator to `optimise`, whose outcome `status_of` turns into a code and a
 * message. That evaluator carries the count and limit shared by the whole search. Reports are
 * prepared while the cells still hold their starting values, and only then does a single edit
 * write solution, saved model and reports, so an error before it leaves the cells as they were.
 */
#include "engine/cmd/solver/run.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cell_args.h"
#include "engine/cmd/solver/methods.h"
#include "engine/cmd/solver/names.h"
#include "engine/cmd/solver/reports.h"
#include "engine/cmd/solver/sensitivity.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::solver {

namespace {

constexpr std::string_view kSolver = "data.solver";
// Node limits that apply when the model's max_nodes is 0. A GRG search for whole numbers takes
// both, a Simplex one only this first.
constexpr std::uint64_t kSimplexNodes = 10'000;
constexpr std::uint64_t kGrgNodes = 200;

using quarn_core::Value;

// A GoalValue falls through to Value. Its target number is not carried here, so `optimise` reads
// that separately.
GoalKind kind_of(const Goal& g) {
  if (std::holds_alternative<GoalMax>(g)) return GoalKind::Max;
  if (std::holds_alternative<GoalMin>(g)) return GoalKind::Min;
  return GoalKind::Value;
}

// `key` as a JSON boolean; anything else is `fallback`.
bool flag(const Json& params, const char* key, bool fallback) {
  return params::bool_param(params, key).value_or(fallback);
}

// Text made only of blanks counts as no objective, which makes `run` open the dialog instead of
// parsing the model.
bool has_objective(const Json& params) {
  for (const char* key : {"objective", "setObjective", "set"}) {
    const auto text = params::text_param(params, key);
    if (text && !quarn_core::unicode::trim(*text).empty()) return true;
  }
  return false;
}

struct Status {
  const char* status;
  const char* message;
};

// The order of the tests matters. A refused model comes with Infeasible as its outcome, so
// not_linear has to be read first or it would be reported as infeasible. The std::get<Solved>
// further down throws on another alternative, and relies on those having returned already.
Status status_of(const Optimised& o, Method method) {
  if (o.not_linear) {
    return {"notLinear", "The model isn't linear in the variable cells, so Simplex LP can't solve it. Try GRG Nonlinear."};
  }
  if (std::holds_alternative<Infeasible>(o.outcome)) {
    return {"infeasible", "Solver could not find a solution that satisfies all constraints."};
  }
  if (std::holds_alternative<Unbounded>(o.outcome)) {
    return {"unbounded", "The objective can grow without limit: the problem is unbounded."};
  }
  // Each limit is named as what stopped the search, with the setting that
  // raises it.
  if (const auto* limit = std::get_if<EvaluationLimit>(&o.outcome)) {
    switch (limit->limit) {
      case Limit::Work:
        return {"iterationLimit",
                "Solver stopped at its work limit without finding a feasible solution. Raise maxWork to search "
                "further."};
      case Limit::Nodes:
        return {"iterationLimit",
                "Solver stopped at its limit of branch-and-bound nodes without finding a feasible solution. Raise "
                "maxNodes to search further."};
      case Limit::Progress:
        return {"iterationLimit",
                "Solver could not find a feasible solution from this start; the constraints may still have one. "
                "Try other starting values."};
      // These two have no text of their own here and take the general message after the switch.
      case Limit::Evaluations:
      case Limit::Target:
        break;
    }
    return {"iterationLimit", "Solver stopped at its evaluation limit without finding a feasible solution."};
  }
  // A Solved that is not complete still holds a point that satisfies the constraints. The status
  // says iterationLimit, yet `run` writes the values, because it looks only for a Solved.
  if (const auto& solved = std::get<Solved>(o.outcome); !solved.complete) {
    switch (solved.limit) {
      case Limit::Work:
        return {"iterationLimit",
                "Solver stopped at its work limit; the best solution found satisfies the constraints. Raise maxWork "
                "to search further."};
      case Limit::Nodes:
        return {"iterationLimit",
                "Solver stopped at its limit of branch-and-bound nodes; the best solution found satisfies the "
                "constraints. Raise maxNodes to search further."};
      case Limit::Progress:
        return {"iterationLimit",
                "Solver could not improve the solution further, but the optimality conditions do not hold there; "
                "the best solution found satisfies the constraints."};
      case Limit::Target:
        return {"iterationLimit",
                "Solver could not bring the objective to the value; the closest solution found satisfies the "
                "constraints."};
      case Limit::Evaluations:
        break;
    }
    return {"iterationLimit", "Solver stopped at its evaluation limit; the best solution found satisfies the constraints."};
  }
  // Reached only with a complete solution. Simplex leaves the switch for the "optimal" text at the
  // end, the one method whose answer is called that.
  switch (method) {
    case Method::Simplex:
      break;
    case Method::Grg:
      return {"converged", "Solver converged to a locally optimal solution. All constraints are satisfied."};
    case Method::Evolutionary:
      if (o.stop == evolutionary::Stop::CannotImprove) {
        return {"cannotImprove",
                "Solver stopped when the best solution stopped improving. All constraints are satisfied."};
      }
      return {"converged", "The population converged. The best solution found satisfies all constraints."};
  }
  return {"optimal", "Solver found an optimal solution. All constraints are satisfied."};
}

// JSON has no NaN or infinity, so both become null.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A linear program's answer stands for the model only where the model is
// what the program predicts: a curve too gentle to show near the start can
// put the true optimum far from the program's. One more evaluation, at the
// answer, tells.
Optimised checked(problem::Evaluator& ev, const lp::SimplexProgram& program, Outcome outcome) {
  // Outcomes without a solution have no point to test and pass through unchanged.
  if (const auto* s = std::get_if<Solved>(&outcome)) {
    const auto at = ev.eval(s->values);
    // This evaluation counts against the same limit as the search. When it is refused, the
    // untested answer is dropped and the evaluation limit is reported.
    if (!at) return {EvaluationLimit{}, false, std::nullopt};
    if (!lp::predicts(program, s->values, *at)) return {Infeasible{}, true, std::nullopt};
  }
  return {std::move(outcome), false, std::nullopt};
}

}  // namespace

// Crossed bounds are settled first, then the method picks the engine. Grg and Evolutionary return
// inside the switch, while Simplex breaks out to the linear code after it.
Optimised optimise(problem::Evaluator& ev, const Model& model, const std::vector<double>& start,
                   const std::vector<double>& lower, const std::vector<double>& upper,
                   const std::vector<bool>& integer, double gap) {
  // With a lower bound of 5 and an upper bound of 3 no value fits, so the model is infeasible
  // before an evaluation is spent.
  for (std::size_t i = 0; i < std::min(lower.size(), upper.size()); ++i) {
    if (lower[i] > upper[i]) return {Infeasible{}, false, std::nullopt};
  }
  const bool whole = std::find(integer.begin(), integer.end(), true) != integer.end();
  const GoalKind goal = kind_of(model.goal);
  // The 0 is only a filler for a maximum or minimum; the goal kind passed beside it tells the
  // engines which case they have.
  const double target = std::holds_alternative<GoalValue>(model.goal) ? std::get<GoalValue>(model.goal).target : 0;
  const Oracle oracle = problem::oracle(ev);
  // A max_nodes of 50 replaces each default with 50, while 0 keeps the default handed in.
  const auto node_limit = [&](std::uint64_t fallback) { return model.max_nodes != 0 ? model.max_nodes : fallback; };
  switch (model.method) {
    case Method::Simplex:
      break;
    case Method::Grg: {
      if (!whole) return {nlp::nlp(oracle, ev.rows, start, lower, upper, goal, target), false, std::nullopt};
      const nlp::WholeNumbers search{integer, gap, node_limit(kSimplexNodes), node_limit(kGrgNodes), model.max_work};
      return {nlp::whole_numbers(oracle, ev.rows, start, lower, upper, goal, target, search), false, std::nullopt};
    }
    case Method::Evolutionary: {
      auto found = evolutionary::evolutionary(oracle, ev.rows, start, lower, upper, integer, goal, target, model.evo);
      return {std::move(found.outcome), false, found.stop};
    }
  }
  // The program comes back as text when it cannot be built. "budget" means the evaluations ran
  // out; other text is taken to mean that the model is not linear.
  auto program = problem::simplex_program(ev, goal, target, start);
  if (const auto* refusal = std::get_if<std::string>(&program)) {
    if (*refusal == "budget") return {EvaluationLimit{}, false, std::nullopt};
    return {Infeasible{}, true, std::nullopt};
  }
  auto& p = std::get<lp::SimplexProgram>(program);
  // The budget depends on the number of rows, known only once the program exists, and must be set
  // before either solver reads it.
  p.budget = lp::work_budget(start.size(), p.rows.size(), model.max_work);
  if (!whole) return checked(ev, p, lp::solve_lp_tableau(p.objective, p.rows, lower, upper, p.budget).outcome);
  return checked(ev, p, lp::whole_number_search(p, lower, upper, integer, node_limit(kSimplexNodes), gap));
}

// Errors come back as the unexpected value, but a search without a solution is a normal result:
// its status tells why, "values" is empty and the cells keep their contents.
Result<Json> run(session::Session& session, const Json& params) {
  auto doc = session.doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const quarn_model::Workbook& book = *(*doc)->workbook;
  const auto stored = model::saved_model(book, cell_args::active_sheet(book));
  Json merged;
  if (params.is_object() && flag(params, "saved", false)) {
    if (!stored) return std::unexpected(EngineError::message("This sheet has no saved Solver model."));
    // The stored model is the base and the call's keys win: a stored "keep" of true with "keep":
    // false in the call gives false. Only top-level keys merge, so a list in the call replaces the
    // stored list whole.
    merged = *stored;
    for (const auto& [k, v] : params.items()) merged[k] = v;
  } else {
    merged = params;
  }
  // A call without an objective is a request for the dialog, not an error. The answer carries the
  // stored model, or null, for the dialog to start from.
  if (!merged.is_object() || !has_objective(merged)) {
    session.request_ui(session::UiDialog{"solver", Json::object()});
    return Json{{"model", stored ? *stored : Json(nullptr)}};
  }
  auto parsed = model::parse_model(session, merged);
  QUARN_TRY(parsed);
  const Model& m = *parsed;
  const bool keep = flag(merged, "keep", true);
  const bool save = flag(merged, "saveModel", true);
  auto kinds = reports::report_kinds(kSolver, merged);
  QUARN_TRY(kinds);

  const Problem problem = problem::build_problem(m);
  // Asked before the search, so that a model the report can't cover doesn't cost a full solve
  // first. The values are left empty because `refusal` looks only at the model and the problem.
  if (*kinds && std::find((*kinds)->begin(), (*kinds)->end(), reports::ReportKind::Sensitivity) != (*kinds)->end()) {
    if (const char* refusal = sensitivity::refusal({{}, {}, {}, m, problem, 0})) {
      return std::unexpected(EngineError::message(refusal));
    }
  }
  const session::DocState& state = **doc;
  const auto* sheet = state.workbook->sheet(m.sheet);
  std::vector<double> start;
  start.reserve(m.variables.size());
  // A missing sheet gives empty values, and what doesn't convert to a finite number starts at 0.
  // The same numbers are returned as "original".
  for (const CellRef c : m.variables) {
    const Value v = sheet == nullptr ? Value() : sheet->value(c.row, c.col);
    const double x = problem::as_num(v);
    start.push_back(std::isfinite(x) ? x : 0);
  }

  if (m.method == Method::Evolutionary && m.evo.require_bounds) {
    for (std::size_t i = 0; i < problem.lower.size(); ++i) {
      // The index test covers an upper list shorter than the lower one; a bound missing there
      // counts as not given.
      if (!std::isfinite(problem.lower[i]) || i >= problem.upper.size() || !std::isfinite(problem.upper[i])) {
        return std::unexpected(EngineError::message(
            "The Evolutionary method needs a lower and an upper bound on every variable cell (constraints such as "
            "\"A1:A3 <= 10\"), or requireBounds: false."));
      }
    }
  }
  problem::Evaluator ev{trial::Trial(state), std::nullopt, m.variables, problem.rows, m.sheet, m.objective, 0,
                        m.max_evaluations};
  const Optimised found = optimise(ev, m, start, problem.lower, problem.upper, problem.integer, m.integer_optimality);
  const Status status = status_of(found, m.method);
  // Read before the extra evaluation below, so the reported count covers the search alone.
  const std::uint64_t evaluations = ev.count;
  const auto* solved = found.not_linear ? nullptr : std::get_if<Solved>(&found.outcome);

  Json values = Json::object();
  Json objective = nullptr;
  if (solved != nullptr) {
    // A search may have used its limit to the last evaluation, so one more is allowed for reading
    // the objective at the solution. At the largest 64-bit number the increment would wrap to 0,
    // hence the test.
    if (ev.limit < std::numeric_limits<std::uint64_t>::max()) ++ev.limit;
    if (const auto at = ev.eval(solved->values)) objective = number_or_null(at->second);
    for (std::size_t i = 0; i < std::min(m.variables.size(), solved->values.size()); ++i) {
      values[m.variables[i].a1()] = number_or_null(solved->values[i]);
    }
  }
  Json original = Json::object();
  for (std::size_t i = 0; i < m.variables.size(); ++i) original[m.variables[i].a1()] = start[i];
  const bool changed = keep && solved != nullptr;
  reports::PreparedReports prepared;
  if (*kinds && solved != nullptr) {
    // The string_view compares the text; comparing the bare pointers would compare addresses.
    // "cannotImprove" and "iterationLimit" both count as not optimal.
    const bool optimal = std::string_view(status.status) == "optimal" || std::string_view(status.status) == "converged";
    auto made = reports::prepare_reports(state, **kinds, {start, solved->values, status.message, m, problem,
                                                           m.max_evaluations},
                                         optimal);
    QUARN_TRY(made);
    prepared = std::move(*made);
  }
  Json result{{"status", status.status},
              {"message", status.message},
              {"objective", std::move(objective)},
              {"values", std::move(values)},
              {"original", std::move(original)},
              {"model", model::model_params(*state.workbook, m)},
              {"evaluations", evaluations},
              {"changed", changed}};

  // Counted before the edit, because the cells written in it need the final position of their
  // sheet.
  const std::size_t added = prepared.reports.size();
  std::vector<std::string> names;
  if (changed || save || added > 0) {
    // The sheets as they were, for the array check after report sheets go in.
    std::optional<std::vector<quarn_model::workbook::SheetRef>> previous;
    if (added > 0) previous = state.workbook->sheets;
    auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
      if (changed) {
        auto target = ctx.sheet_mut(m.sheet);
        QUARN_TRY(target);
        for (std::size_t i = 0; i < std::min(m.variables.size(), solved->values.size()); ++i) {
          const CellRef c = m.variables[i];
          const double v = solved->values[i];
          // A negative zero compares equal to 0 and is stored as plain 0.0. A value that isn't
          // finite becomes a Num error. The cell is replaced whole, so its style id is read and
          // carried over.
          const Value put =
              std::isfinite(v) ? Value::number(v == 0 ? 0.0 : v) : Value::error(quarn_core::CellError::Num);
          (*target)->set_cell(c.row, c.col, quarn_model::cell::Cell(put, (*target)->style_id(c.row, c.col)));
          // The index is the one the sheet has once the report sheets stand before it: sheet 2
          // with 3 reports is touched as 5.
          ctx.touch(m.sheet + added, c);
        }
      }
      // Done before the report sheets go in, while m.sheet is still the index of the model's
      // sheet.
      if (save) model::save_model(ctx.workbook, m);
      if (added > 0) {
        // Compares the sheets while the old and new lists still line up by index; `write_reports`
        // would shift them. An error here ends the edit before a report is written.
        if (auto arrays = tx::check_arrays(*previous, ctx.workbook); !arrays) return std::unexpected(arrays.error());
        names = reports::write_reports(ctx, m.sheet, prepared.reports);
      }
      return {};
    });
    QUARN_TRY(done);
  }
  reports::insert_report_selections(session, m.sheet, names.size());
  // Present whenever reports were asked for and a solution exists, even as an empty list.
  if (*kinds && solved != nullptr) result["reports"] = names;
  if (!prepared.skipped.empty()) result["skippedReports"] = prepared.skipped;
  return result;
}

}  // namespace quarn_engine::cmd::solver
