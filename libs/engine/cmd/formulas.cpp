#include "engine/cmd/formulas.h"

#include <string>

#include "core/unicode.h"
#include "engine/params.h"
#include "engine/session.h"

namespace quarn_engine::cmd::formulas {

namespace {

using Menu = std::vector<std::string_view>;

const Menu kNoMenu{};
const Menu kLibrary{"Formulas", "Function Library"};
const Menu kNames{"Formulas", "Defined Names"};
const Menu kAuditing{"Formulas", "Formula Auditing"};
const Menu kCalculation{"Formulas", "Calculation"};

constexpr std::string_view kAutoSum = "formulas.autoSum";
constexpr std::string_view kDefineName = "formulas.defineName";
constexpr std::string_view kDeleteName = "formulas.deleteName";
constexpr std::string_view kNameManager = "formulas.nameManager";
constexpr std::string_view kCreateFromSelection = "formulas.createFromSelection";
constexpr std::string_view kPasteName = "formulas.pasteName";
constexpr std::string_view kTracePrecedents = "formulas.tracePrecedents";
constexpr std::string_view kTraceDependents = "formulas.traceDependents";
constexpr std::string_view kTraceError = "formulas.traceError";
constexpr std::string_view kSelectPrecedents = "formulas.selectPrecedents";
constexpr std::string_view kSelectDependents = "formulas.selectDependents";
constexpr std::string_view kShowFormulas = "formulas.showFormulas";
constexpr std::string_view kConvertToNumber = "formulas.convertToNumber";
constexpr std::string_view kErrorChecking = "formulas.errorChecking";
constexpr std::string_view kEvaluateFormula = "formulas.evaluateFormula";
constexpr std::string_view kCalculateNow = "formulas.calculateNow";
constexpr std::string_view kCalculateSheet = "formulas.calculateSheet";
constexpr std::string_view kCalculationOptions = "formulas.calculationOptions";

CommandSpec row(std::string_view id, std::string_view label, std::optional<std::string_view> shortcut,
                const Menu& menu, Availability available, bool recorded, bool undoable, std::string_view params,
                Handler handler) {
  CommandSpec c;
  c.id = id;
  c.label = label;
  c.menu = menu;
  c.shortcut = shortcut;
  c.params = params;
  c.available = available;
  c.handler = handler;
  c.recorded = recorded;
  c.undoable = undoable;
  return c;
}

constexpr std::nullopt_t kNoKey = std::nullopt;
constexpr bool kYes = true;
constexpr bool kNo = false;

}  // namespace

Result<Json> insert_function(Session& session, const Json& params) {
  if (auto d = session.doc(); !d) return std::unexpected(d.error());
  if (auto name = params::str_param(params, "name"))
    session.ui_requests.emplace_back(session::UiEditCell{"=" + quarn_core::unicode::ascii_upper(*name) + "("});
  else
    session.ui_requests.emplace_back(session::UiDialog{"insertFunction", Json::object()});
  return Json(nullptr);
}

Result<Json> remove_arrows(Session&, const Json&) { return Json(nullptr); }

std::vector<CommandSpec> specs() {
  return {
      row(kAutoSum, "AutoSum", "Cmd+Shift+T", kLibrary, has_doc, kYes, kYes,
          "{function?: SUM|AVERAGE|COUNT|MAX|MIN, range?}", later<"formulas.autoSum">),
      row("formulas.insertFunction", "Insert Function\u2026", "Shift+F3", kLibrary, has_doc, kYes, kYes,
          "{name?: \"VLOOKUP\"} (UI opens the dialog; with a name, starts the formula in the active cell)",
          insert_function),
      row("formulas.functions", "List Functions", kNoKey, kNoMenu, always, kNo, kNo,
          "{category?, search?} \u2192 [{name, category, signature, description}]", list_functions),
      row(kDefineName, "Define Name\u2026", kNoKey, kNames, has_doc, kYes, kYes,
          "{name, refersTo?: \"=Sheet1!$A$1:$A$10\" (default: the selection), scope?: \"Workbook\"|sheet name, "
          "comment?, oldName?, oldScope?, force?: bool} (oldName: edit that name (Name Manager \u203a Edit); a new "
          "name also renames it in formulas; a hidden name Quarn keeps its own data in, `_gc_<key>_<n>` or "
          "`_sc_<key>`, is refused unless force is true)",
          later<"formulas.defineName">),
      row(kDeleteName, "Delete Name", kNoKey, kNoMenu, has_doc, kYes, kYes,
          "{name, scope?: \"Workbook\"|sheet name (default: every scope), force?: bool} (a hidden name Quarn keeps "
          "its own data in, `_gc_<key>_<n>` or `_sc_<key>`, is refused unless force is true)",
          later<"formulas.deleteName">),
      row(kNameManager, "Name Manager", "Cmd+F3", kNames, has_doc, kNo, kNo, "{} \u2192 names with values",
          later<"formulas.nameManager">),
      row(kCreateFromSelection, "Create from Selection", "Cmd+Shift+F3", kNames, has_doc, kYes, kYes,
          "{range?, top?: true, left?: false, bottom?: false, right?: false, replace?: false (existing names are "
          "kept and listed in `skipped`), force?: false (labels of the shape Quarn keeps its own data in, "
          "`_gc_<key>_<n>` and `_sc_<key>`, are listed in `skipped` unless force is true)}",
          later<"formulas.createFromSelection">),
      row(kPasteName, "Paste Names\u2026", "F3", kNames, has_doc, kYes, kYes,
          "{name?: \"Sales\" (one of the names listed; OK: puts the name at the caret of the cell being edited, or "
          "starts `=Sales` in the active cell), list?: true (Paste List: writes each name and what it refers to in "
          "two columns, from `at`), at?: cell (default the active cell)} \u2192 {names: [{name, refersTo}]}: the "
          "names the Paste Name dialog lists (workbook names and the active sheet's own, hidden names left out, in "
          "alphabetical order). With neither nothing changes; the menu opens the dialog.",
          later<"formulas.pasteName">),
      row(kTracePrecedents, "Trace Precedents", kNoKey, kAuditing, has_doc, kNo, kNo, "{cell?} \u2192 ranges",
          later<"formulas.tracePrecedents">),
      row(kTraceDependents, "Trace Dependents", kNoKey, kAuditing, has_doc, kNo, kNo, "{cell?} \u2192 cells",
          later<"formulas.traceDependents">),
      row(kTraceError, "Trace Error", kNoKey, kAuditing, has_doc, kNo, kNo,
          "{cell?} \u2192 {sheet, cell, error, source: {sheet, cell}, arrows: [{from: {sheet, range}, to: {sheet, "
          "cell}, kind: \"error\"|\"precedent\"}], truncated}: from the cell, follows the first reference that shows "
          "the same error (in a range, its first cell showing it) back to the cell the error starts in, `source`. "
          "`error` arrows link the cells on the way; `precedent` arrows lead from the source's own references into "
          "it. A cell without an error gives `error` and `source` null and no arrows. A chain longer than 10,000 "
          "links stops there with `truncated` true and `source` null.",
          later<"formulas.traceError">),
      row(kSelectPrecedents, "Select Precedents", "Ctrl+[", kAuditing, has_doc, kYes, kNo,
          "{cell?, all?: true = every level (Ctrl+Shift+[)} \u2192 selects the precedent cells",
          later<"formulas.selectPrecedents">),
      row(kSelectDependents, "Select Dependents", "Ctrl+]", kAuditing, has_doc, kYes, kNo,
          "{cell?, all?: true = every level (Ctrl+Shift+])}", later<"formulas.selectDependents">),
      row("formulas.removeArrows", "Remove Arrows", kNoKey, kAuditing, has_doc, kYes, kNo, "{}", remove_arrows),
      row(kShowFormulas, "Show Formulas", "Ctrl+`", kAuditing, has_doc, kYes, kYes, "{on?}",
          later<"formulas.showFormulas">),
      row(kConvertToNumber, "Convert to Number", kNoKey, kNoMenu, has_doc, kYes, kYes,
          "{range?} \u2192 {converted} (numbers stored as text in the range or selection become numbers)",
          later<"formulas.convertToNumber">),
      row(kErrorChecking, "Error Checking", kNoKey, kAuditing, has_doc, kNo, kNo, "{} \u2192 cells with errors",
          later<"formulas.errorChecking">),
      row(kEvaluateFormula, "Evaluate Formula", kNoKey, kAuditing, has_doc, kNo, kNo,
          "{cell?, formula?} \u2192 steps", later<"formulas.evaluateFormula">),
      row("formulas.evaluate", "Evaluate", kNoKey, kNoMenu, has_doc, kNo, kNo,
          "{formula: \"=SUM(A1:A3)\", cell?} \u2192 value without changing the sheet; a formula that couldn't be "
          "entered in a cell is an error",
          evaluate),
      row(kCalculateNow, "Calculate Now", "F9", kCalculation, has_doc, kYes, kNo, "{}", later<"formulas.calculateNow">),
      row(kCalculateSheet, "Calculate Sheet", "Shift+F9", kCalculation, has_doc, kYes, kNo, "{}",
          later<"formulas.calculateSheet">),
      row(kCalculationOptions, "Calculation Options", kNoKey, kCalculation, has_doc, kYes, kYes,
          "{mode?: automatic|automaticExceptTables|manual, iterative?: bool (Enable iterative calculation), "
          "maxIterations?: 1\u201332767 (100), maxChange?: number (0.001)} \u2192 the settings. File \u203a Options "
          "\u203a Formulas \u203a Calculation options; stored in the workbook.",
          later<"formulas.calculationOptions">),
  };
}

}  // namespace quarn_engine::cmd::formulas
