/*
 * Builds the list of Solver commands: solving, writing reports, saving a model to cells, loading
 * it back and resetting it. The handlers are split between run, reports and model_range. The
 * commands feed each other: a data.solver result can be passed unchanged to data.solverReport, and
 * cells written by data.solverSaveModel are what data.solverLoadModel reads. For the first of
 * these, kReportTakes repeats the model keys and their aliases and adds the result keys, so a key
 * or alias added to data.solver, or a field added to its result, has to be added there as well.
 */
#include "engine/cmd/solver.h"

#include "engine/cmd/solver/model_range.h"
#include "engine/cmd/solver/reports.h"
#include "engine/cmd/solver/run.h"

namespace quarn_engine::cmd::solver {

namespace {

// The other names the model reader takes for its keys.
const std::vector<std::string_view> kModelAliases{"setObjective", "set", "to", "changing", "byChanging"};

// The model's own keys, which this command takes over the saved model, and
// the rest of a data.solver result, which may be passed as it is.
const std::vector<std::string_view> kReportTakes{
    "objective", "setObjective", "set", "goal", "to", "value", "variables", "changing", "byChanging",
    "constraints", "nonNegative", "method", "populationSize", "mutationRate", "randomSeed", "convergence",
    "generationsWithoutImprovement", "requireBounds", "maxEvaluations", "maxWork", "maxNodes", "integerOptimality",
    "keep", "saveModel",
    "saved", "status", "evaluations", "changed", "skippedReports"};

}  // namespace

// The Solver; `reports` is read by the commands themselves, for their own
// messages.
std::vector<CommandSpec> specs() {
  // The wrappers nest from the inside out: row() makes the entry, and the calls around it add
  // further accepted keys and the parameters a handler checks itself. Defaults quoted in the usage
  // texts, such as 10000 and 200 nodes, are plain text, so changing one in a handler means
  // changing it here. Adjacent literals join with nothing between them: "B2 " and "int" give "B2
  // int" only because of the trailing space. In data.solverSaveModel `to` is the first cell to
  // write, while data.solver takes `to` as an alias of a model key, so the model goes under
  // `model` there.
  return {
      // A programmatic call has no dialog to open for the model.
      asking_for("`objective` (or `saved: true` for the sheet's saved model)",
                 checks_itself(also_takes(row("data.solver", "Solver\u2026", {"Data", "Analysis"}, {}, has_doc,
                                              Kind::Undoable,
          "{objective: \"B10\", goal?: max|min|value, value?, variables: \"B2:B5\", constraints?: [\"B5 <= 10\", \"B2 "
          "int\", {lhs, op, rhs}], nonNegative?: bool, method?: grg|simplex|evolutionary, populationSize?, "
          "mutationRate?, randomSeed?, convergence?, generationsWithoutImprovement?, requireBounds?: bool, "
          "maxEvaluations?, maxWork?, maxNodes?, integerOptimality?, keep?: bool, saveModel?: bool, saved?: bool, "
          "reports?: [answer|sensitivity|limits]} (without an objective: the sheet's saved model; maxWork: Simplex "
          "LP's work budget in tableau cell updates, default 2000000000; maxNodes: branch-and-bound nodes, default "
          "10000 with Simplex LP and 200 with GRG Nonlinear)",
          run),
          kModelAliases), {"reports"})),
      checks_itself(also_takes(row("data.solverReport", "Solver Reports", {}, {}, has_doc, Kind::Undoable,
          "{reports: [answer|sensitivity|limits], values?: {cell: number} (the solution; default the variable cells' "
          "current values), original?: {cell: number} (the values before solving; default `values`), message?: text "
          "(the result line), skipNotOptimal?: bool (default false: a Sensitivity report for values that are not "
          "optimal refuses the call; true leaves it out and writes the others), model?: data.solver params (default "
          "the sheet's saved model, with any data.solver params given here over it)} \u2192 {sheets: [names], "
          "skippedReports?: [{report, reason}]}. Writes Answer, Sensitivity and Limits reports on new sheets before "
          "the model's sheet; Sensitivity and Limits need Simplex LP or GRG Nonlinear and no integer constraints, and "
          "Sensitivity a Max or Min objective. data.solver's result can be passed as is.",
          reports::report),
          kReportTakes), {"values", "original", "reports"}),
      row("data.solverSaveModel", "Save Model", {}, {}, has_doc, Kind::Undoable,
          "{to: \"H1\" (the first cell, on the model's sheet), model?: data.solver params, overwrite?: bool} \u2192 "
          "{range}: writes the model down a column as formulas",
          model_range::save_model_cells),
      row("data.solverLoadModel", "Load Model", {}, {}, has_doc, Kind::Undoable,
          "{from: \"H1:H6\" (a range on the active sheet; one cell reads down to the first cell without a formula; a "
          "range needs a formula in every cell up to its last formula, and may end in empty cells)} \u2192 {model}. "
          "Reads a model written by Save Model and makes it the sheet's Solver model. The model must end with its "
          "options row ({\u2026}), which Save Model writes last; a model cut short (a cell before the options row "
          "without a formula, or the options row cleared) is refused and the sheet's model stays as it was.",
          model_range::load_model_cells),
      row("data.solverReset", "Reset All", {}, {}, has_doc, Kind::Undoable,
          "{} \u2192 {removed, masked}. Removes the active sheet's Solver model. A model read from workbook-level "
          "names stays for the other sheets and is masked on this one by an empty sheet-level solver_opt (masked: "
          "true).",
          model_range::reset_model),
  };
}

}  // namespace quarn_engine::cmd::solver
