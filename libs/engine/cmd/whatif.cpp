/*
 * Builds the command table for the what-if and data tools, tying each command id to its title,
 * menu path, availability condition, kind, help text and handler. The handlers come from the
 * headers included here, some of them through nested namespaces such as scenarios and
 * advanced_filter. The table does no work of its own: it only names the function that will receive
 * the session and the JSON parameters. Each call returns a newly built vector.
 */
#include "engine/cmd/whatif.h"

#include "engine/cmd/whatif/advanced_filter.h"
#include "engine/cmd/whatif/consolidate.h"
#include "engine/cmd/whatif/data_table.h"
#include "engine/cmd/whatif/goal_seek.h"
#include "engine/cmd/whatif/scenario_summary.h"
#include "engine/cmd/whatif/scenarios.h"

namespace quarn_engine::cmd::whatif {

// The what-if tools.
std::vector<CommandSpec> specs() {
  // Keep each help text in step with its handler, since nothing here ties the two together:
  // advanced_filter, for one, reads exactly the range, criteria, copyTo and unique described in
  // its row. Its id is also repeated as a constant in that handler's source for error replies, so
  // rename both. Adjacent string literals join without a separator, hence the space that ends a
  // piece wherever a sentence runs on. Listing scenarios is the one Kind::Query; the other rows
  // are Kind::Undoable. Rows with an empty path list, such as data.scenarioAdd, name no menu
  // location.
  return {
      checks_itself(row("data.goalSeek", "Goal Seek\u2026", {"Data", "Forecast", "What-If Analysis"}, {}, has_doc, Kind::Undoable,
          "{set: \"B5\" (formula cell), to: number, changing: \"B2\" (constant cell)} \u2192 {value, result, "
          "iterations, converged}. Secant search with bisection once the answer is bracketed; stops within Maximum "
          "Change (0.001) or after Maximum Iterations (100) from File \u203a Options \u203a Formulas. Writes the found "
          "value into `changing`.",
          goal_seek), {"to"}),
      row("data.scenarioManager", "Scenario Manager\u2026", {"Data", "Forecast", "What-If Analysis"}, {}, has_doc,
          Kind::Query,
          "{sheet?} \u2192 {scenarios: [{name, sheet, changing, values, comment}]} (scenarios of the active sheet; "
          "`sheet: \"*\"` lists all)",
          scenarios::scenario_list),
      checks_itself(row("data.scenarioAdd", "Add Scenario", {}, {}, has_doc, Kind::Undoable,
          "{name, changing: \"B2:B4\" or \"B2,B4\" (\u226432 cells, active sheet), values?: [..] (default: the cells' "
          "current values), comment?, replace?: bool}",
          scenarios::scenario_add), {"values"}),
      row("data.scenarioShow", "Show Scenario", {}, {}, has_doc, Kind::Undoable,
          "{name} writes the scenario's values into its changing cells", scenarios::scenario_show),
      row("data.scenarioDelete", "Delete Scenario", {}, {}, has_doc, Kind::Undoable, "{name}",
          scenarios::scenario_delete),
      row("data.scenarioSummary", "Scenario Summary", {}, {}, has_doc, Kind::Undoable,
          "{resultCells?: \"B10\" or \"B10:B12,D4\"} inserts a \"Scenario Summary\" sheet: changing cells and result "
          "cells for the current values and each scenario",
          scenarios::scenario_summary),
      checks_itself(row("data.dataTable", "Data Table\u2026", {"Data", "Forecast", "What-If Analysis"}, {}, has_doc, Kind::Undoable,
          "{range: \"D2:E10\", rowInput?: \"B1\", columnInput?: \"B2\"} one-variable (values down the first column "
          "with columnInput, or across the top row with rowInput; formulas in the other edge) or two-variable (formula "
          "in the top-left corner). Computes every result by substitution and writes static values (a snapshot, not a "
          "live {=TABLE()}); \u2264100,000 cells.",
          data_table), {"range"}),
      row("data.advancedFilter", "Advanced\u2026", {"Data", "Sort & Filter"}, {}, has_doc, Kind::Undoable,
          "{range? (list with headers; default current region), criteria?: \"H1:I3\" (omitted/blank matches all rows; "
          "header row of field names; rows OR'ed, columns AND'ed; \">100\", \"=abc\", \"a*\", \"<>\"; blank-headed "
          "formula cells are computed criteria for the first data row), copyTo?: \"K1\" (else filter in place by "
          "hiding rows), unique?: bool}",
          advanced_filter::advanced_filter),
      checks_itself(row("data.consolidate", "Consolidate\u2026", {"Data", "Data Tools"}, {}, has_doc, Kind::Undoable,
          "{sources: [\"Sheet2!A1:C10\", ..], destination?: \"A1\" (default active cell), function?: "
          "sum|count|countNums|average|max|min|product, topRow?: bool, leftColumn?: bool (consolidate by labels; else "
          "by position)}",
          consolidate::consolidate), {"sources", "function"}),
  };
}

}  // namespace quarn_engine::cmd::whatif
