/*
 * Builds the two tables of Formulas commands, in which a row ties a command id to its title, menu
 * path, shortcut, condition, kind, usage text and handler. Larger jobs such as names, tracing and
 * calculation are handled by functions from the included headers; the short handlers here leave a
 * request for the UI on the session, return a stored list or run another command by its id. The
 * category shortcuts of the second table forward to `formulas.functions`, a row of the first, so
 * they work only where both tables are registered. No state is kept here: what a handler needs
 * comes from the session and its params.
 */
#include "engine/cmd/formulas.h"

#include <string>

#include "core/unicode.h"
#include "engine/cmd/formulas/auto_sum.h"
#include "engine/cmd/formulas/calculation.h"
#include "engine/cmd/formulas/name_lists.h"
#include "engine/cmd/formulas/names.h"
#include "engine/cmd/formulas/trace.h"
#include "engine/cmd/formulas/watch.h"
#include "engine/params.h"
#include "engine/session.h"

namespace quarn_engine::cmd::formulas {

namespace {

using Menu = std::vector<std::string_view>;

}  // namespace

// Changes no cell itself: it leaves one of two requests for the UI, depending on `name`. A given
// name is upper-cased and wrapped as the start of a formula, so `vlookup` becomes `=VLOOKUP(`,
// left open for the arguments to be typed. The name is not looked up in the function catalogue
// first.
Result<Json> insert_function(Session& session, const Json& params) {
  // Checked before either request is made, so that without a workbook the caller gets the error
  // and no dialog or cell edit is started.
  if (auto d = session.doc(); !d) return std::unexpected(d.error());
  if (auto name = params::str_param(params, "name"))
    session.request_ui(session::UiEditCell{"=" + quarn_core::unicode::ascii_upper(*name) + "("});
  else
    session.request_ui(session::UiDialog{"insertFunction", Json::object()});
  // Null means only that the request was left; what the user then picks or types does not come
  // back through this answer.
  return Json(nullptr);
}

// Reads neither argument and changes nothing, so it can be called repeatedly and with any params;
// the row in specs() needs a handler to point at.
Result<Json> remove_arrows(Session&, const Json&) { return Json(nullptr); }

// Each call builds the whole table afresh. The usage text is written by hand beside the handler,
// so a parameter added to or dropped from a handler has to be changed in its row as well.
std::vector<CommandSpec> specs() {
  // Made when the table is, not at every start.
  const Menu library_menu{"Formulas", "Function Library"};
  // The paths hold views, not strings. They point at literals, which last as long as the program;
  // a part built from a temporary string would dangle once the table is used.
  const Menu names_menu{"Formulas", "Defined Names"};
  const Menu auditing_menu{"Formulas", "Formula Auditing"};
  const Menu calculation_menu{"Formulas", "Calculation"};
  // Rows with `{}` for the menu path belong to no menu, such as `formulas.functions` and
  // `formulas.deleteName`. `also_takes` carries keys that the usage text leaves out, like `enter`
  // for AutoSum. `whole_numbers` names `maxIterations` but not `maxChange`, whose default of 0.001
  // is a fraction. Calculate Now and Calculate Sheet share the handler calc_now, so a change to it
  // reaches both shortcuts.
  return {
      also_takes(checks_itself(row("formulas.autoSum", "AutoSum", library_menu, "Cmd+Shift+T", has_doc, Kind::Undoable,
          "{function?: SUM|AVERAGE|COUNT|MAX|MIN, range?}", auto_sum::auto_sum), {"function"}), {"enter"}),
      asking_for("`name`", row("formulas.insertFunction", "Insert Function\u2026", library_menu, "Shift+F3", has_doc, Kind::Undoable,
          "{name?: \"VLOOKUP\"} (UI opens the dialog; with a name, starts the formula in the active cell)",
          insert_function)),
      row("formulas.functions", "List Functions", {}, {}, always, Kind::Query,
          "{category?, search?} \u2192 [{name, category, signature, description}]", list_functions),
      asking_for("`name`", row("formulas.defineName", "Define Name\u2026", names_menu, {}, has_doc, Kind::Undoable,
          "{name, refersTo?: \"=Sheet1!$A$1:$A$10\" (default: the selection), scope?: \"Workbook\"|sheet name, "
          "comment?, oldName?, oldScope?, force?: bool} (oldName: edit that name (Name Manager \u203a Edit); a new "
          "name also renames it in formulas; a hidden name Quarn keeps its own data in, `_gc_<key>_<n>` or "
          "`_sc_<key>`, is refused unless force is true)",
          names::define_name)),
      row("formulas.deleteName", "Delete Name", {}, {}, has_doc, Kind::Undoable,
          "{name, scope?: \"Workbook\"|sheet name (default: every scope), force?: bool} (a hidden name Quarn keeps "
          "its own data in, `_gc_<key>_<n>` or `_sc_<key>`, is refused unless force is true)",
          names::delete_name),
      row("formulas.nameManager", "Name Manager", names_menu, "Cmd+F3", has_doc, Kind::Query,
          "{} \u2192 names with values", names::name_manager),
      row("formulas.createFromSelection", "Create from Selection", names_menu, "Cmd+Shift+F3", has_doc, Kind::Undoable,
          "{range?, top?: true, left?: false, bottom?: false, right?: false, replace?: false (existing names are "
          "kept and listed in `skipped`), force?: false (labels of the shape Quarn keeps its own data in, "
          "`_gc_<key>_<n>` and `_sc_<key>`, are listed in `skipped` unless force is true)}",
          name_lists::create_from_selection),
      row("formulas.pasteName", "Paste Names\u2026", names_menu, "F3", has_doc, Kind::Undoable,
          "{name?: \"Sales\" (one of the names listed; OK: puts the name at the caret of the cell being edited, or "
          "starts `=Sales` in the active cell), list?: true (Paste List: writes each name and what it refers to in "
          "two columns, from `at`), at?: cell (default the active cell)} \u2192 {names: [{name, refersTo}]}: the "
          "names the Paste Name dialog lists (workbook names and the active sheet's own, hidden names left out, in "
          "alphabetical order). With neither nothing changes; the menu opens the dialog.",
          name_lists::paste_name),
      row("formulas.tracePrecedents", "Trace Precedents", auditing_menu, {}, has_doc, Kind::Query,
          "{cell?} \u2192 ranges", trace::trace_precedents),
      row("formulas.traceDependents", "Trace Dependents", auditing_menu, {}, has_doc, Kind::Query,
          "{cell?} \u2192 cells", trace::trace_dependents),
      row("formulas.traceError", "Trace Error", auditing_menu, {}, has_doc, Kind::Query,
          "{cell?} \u2192 {sheet, cell, error, source: {sheet, cell}, arrows: [{from: {sheet, range}, to: {sheet, "
          "cell}, kind: \"error\"|\"precedent\"}], truncated}: from the cell, follows the first reference that shows "
          "the same error (in a range, its first cell showing it) back to the cell the error starts in, `source`. "
          "`error` arrows link the cells on the way; `precedent` arrows lead from the source's own references into "
          "it. A cell without an error gives `error` and `source` null and no arrows. A chain longer than 10,000 "
          "links stops there with `truncated` true and `source` null.",
          trace::trace_error),
      row("formulas.selectPrecedents", "Select Precedents", auditing_menu, "Ctrl+[", has_doc, Kind::Recorded,
          "{cell?, all?: true = every level (Ctrl+Shift+[)} \u2192 selects the precedent cells",
          trace::select_precedents),
      row("formulas.selectDependents", "Select Dependents", auditing_menu, "Ctrl+]", has_doc, Kind::Recorded,
          "{cell?, all?: true = every level (Ctrl+Shift+])}", trace::select_dependents),
      row("formulas.removeArrows", "Remove Arrows", auditing_menu, {}, has_doc, Kind::Recorded,
          "{}", remove_arrows),
      row("formulas.showFormulas", "Show Formulas", auditing_menu, "Ctrl+`", has_doc, Kind::Undoable,
          "{on?}", calculation::show_formulas),
      row("formulas.convertToNumber", "Convert to Number", {}, {}, has_doc, Kind::Undoable,
          "{range?} \u2192 {converted} (numbers stored as text in the range or selection become numbers)",
          calculation::convert_to_number),
      row("formulas.errorChecking", "Error Checking", auditing_menu, {}, has_doc, Kind::Query,
          "{} \u2192 cells with errors", trace::error_checking),
      row("formulas.evaluateFormula", "Evaluate Formula", auditing_menu, {}, has_doc, Kind::Query,
          "{cell?, formula?} \u2192 steps", evaluation::evaluate_formula),
      row("formulas.evaluate", "Evaluate", {}, {}, has_doc, Kind::Query,
          "{formula: \"=SUM(A1:A3)\", cell?} \u2192 value without changing the sheet; a formula that couldn't be "
          "entered in a cell is an error",
          evaluate),
      row("formulas.calculateNow", "Calculate Now", calculation_menu, "F9", has_doc, Kind::Recorded,
          "{}", calculation::calc_now),
      row("formulas.calculateSheet", "Calculate Sheet", calculation_menu, "Shift+F9", has_doc, Kind::Recorded,
          "{}", calculation::calc_now),
      whole_numbers(row("formulas.calculationOptions", "Calculation Options", calculation_menu, {}, has_doc,
          Kind::Undoable,
          "{mode?: automatic|automaticExceptTables|manual, iterative?: bool (Enable iterative calculation), "
          "maxIterations?: 1\u201332767 (100), maxChange?: number (0.001)} \u2192 the settings. File \u203a Options "
          "\u203a Formulas \u203a Calculation options; stored in the workbook.",
          calculation::calc_options), {"maxIterations"}),
  };
}

namespace {

// The Function Library shortcuts: the function catalogue of one category.
template <FixedId Category>
Result<Json> function_library(Session& session, const Json&) {
  // The category is fixed at compile time, which gives each shortcut a plain handler of the usual
  // signature. The caller's params are not read: `formulas.financial` called with category `Text`
  // still lists `Financial`. The target is found by its id at run time, so renaming
  // `formulas.functions` in specs() would break this without a compile error.
  return session.execute("formulas.functions", Json{{"category", Category.view()}});
}

Result<Json> more_functions(Session& session, const Json& params) {
  // Without a category the list is that of `Statistical`, the first one in the row's usage text.
  // Other text is passed on as it stands, so judging an unknown category is left to
  // `formulas.functions`.
  const std::string category = params::str_param(params, "category").value_or("Statistical");
  return session.execute("formulas.functions", Json{{"category", category}});
}

// The name goes to the UI exactly as given, with no `=`, bracket or change of case, because it
// lands inside a formula already being typed. insert_function differs in that it starts a new one.
Result<Json> use_in_formula(Session& session, const Json& params) {
  const auto name = params::str_param(params, "name");
  // There is no dialog to fall back on here, so a missing name is an error, unlike in
  // insert_function.
  if (!name) return std::unexpected(bad("formulas.useInFormula", "missing `name`"));
  session.request_ui(session::UiInsertText{*name});
  return Json(nullptr);
}

Result<Json> recently_used(Session& session, const Json&) {
  // Starts as an array so that an empty history answers `[]`; a default Json would stay null when
  // nothing is pushed.
  Json out = Json::array();
  // Keeps the stored order, so the newest-first promise in the row's usage text rests on how the
  // preference list is filled.
  for (const auto& name : session.prefs.recent_functions) out.push_back(name);
  return out;
}

}  // namespace

// The Function Library shortcuts, Use in Formula and the Watch Window.
std::vector<CommandSpec> library_specs() {
  // The template arguments are category keys, not titles: Lookup & Reference passes `Lookup` and
  // Date & Time passes `DateTime`. A title can be reworded freely, but a key has to stay one that
  // `formulas.functions` knows. The rows that forward there are marked `always`, as that command
  // is, so the catalogue can be listed with no workbook open; the other three are marked
  // `has_doc`.
  return {
      row("formulas.recentlyUsed", "Recently Used", {"Formulas", "Function Library"}, {}, has_doc, Kind::Query,
          "{} \u2192 the functions most recently entered in formulas, newest first", recently_used),
      also_takes(row("formulas.financial", "Financial", {"Formulas", "Function Library"}, {}, always, Kind::Query, "{}",
          function_library<"Financial">), {"category"}),
      also_takes(row("formulas.logical", "Logical", {"Formulas", "Function Library"}, {}, always, Kind::Query, "{}",
          function_library<"Logical">), {"category"}),
      also_takes(row("formulas.text", "Text", {"Formulas", "Function Library"}, {}, always, Kind::Query, "{}",
          function_library<"Text">), {"category"}),
      also_takes(
          row("formulas.dateTime", "Date & Time", {"Formulas", "Function Library"}, {}, always, Kind::Query, "{}",
          function_library<"DateTime">), {"category"}),
      also_takes(
          row("formulas.lookupReference", "Lookup & Reference", {"Formulas", "Function Library"}, {}, always, Kind::Query,
          "{}", function_library<"Lookup">), {"category"}),
      also_takes(
          row("formulas.mathTrig", "Math & Trig", {"Formulas", "Function Library"}, {}, always, Kind::Query, "{}",
          function_library<"MathTrig">), {"category"}),
      row("formulas.moreFunctions", "More Functions", {"Formulas", "Function Library"}, {}, always, Kind::Query,
          "{category?: Statistical|Engineering|Information|Database|Compatibility|Web|Cube}", more_functions),
      row("formulas.useInFormula", "Use in Formula", {"Formulas", "Defined Names"}, {}, has_doc, Kind::Undoable,
          "{name} (inserts the name into the cell being edited)", use_in_formula),
      row("formulas.watchWindow", "Watch Window", {"Formulas", "Formula Auditing"}, {}, has_doc, Kind::Query,
          "{add?: \"Sheet1!B5\", remove?: \"\u2026\"} \u2192 watched cells with current values", watch::watch_window),
  };
}

}  // namespace quarn_engine::cmd::formulas
