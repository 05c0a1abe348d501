/*
 * Builds the table that ties command ids to their labels, ribbon places, shortcuts, parameter help
 * and handlers. Most rows point at functions in other namespaces of the command code; the few
 * handlers defined here either pass on to the command `formulas.functions` through session.execute
 * or return a fixed answer without touching a document. specs() keeps no state and makes a new
 * list on each call, so a command is added by adding a row. Where several rows share one templated
 * body, the template argument in the row picks the variant.
 */
#include "engine/cmd/extra.h"

#include "engine/cmd/extra/cells.h"
#include "engine/cmd/extra/data_import.h"
#include "engine/cmd/extra/scripts.h"
#include "engine/cmd/extra/window.h"
#include "engine/cmd/insert/table.h"
#include "engine/cmd/view/themes.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::extra {

namespace {

// The Function Library shortcuts: the function catalogue of one category.
template <FixedId Category>
Result<Json> function_library(Session& session, const Json&) {
  // The category is a template argument, so each one used in the table becomes a function of its
  // own with the plain handler signature; function_library<"DateTime"> always asks for `DateTime`.
  // The caller's parameters are left unread, so a `category` sent along, which those rows list
  // under also_takes, cannot change the answer. The text must match a category that
  // `formulas.functions` knows, and the compiler cannot check that.
  return session.execute("formulas.functions", Json{{"category", Category.view()}});
}

// Serves categories that have no row of their own, such as Engineering or Cube. Unlike
// function_library it takes the category from the caller, and it does not compare it with the list
// in its help text: the string goes on as given, so `Financial` would be asked for here just as it
// is by `formulas.financial`, and an unknown name is left for `formulas.functions` to deal with.
Result<Json> more_functions(Session& session, const Json& params) {
  // A call without a category gets `Statistical`, the first one in the row's help text; keep the
  // two in step if the default changes.
  const std::string category = params::str_param(params, "category").value_or("Statistical");
  // A new object is built with the category alone, so other parameters of the caller do not reach
  // `formulas.functions`. Its result or error comes back unchanged.
  return session.execute("formulas.functions", Json{{"category", category}});
}

// The theme keeps its effects scheme as the file had it; the preset name is
// not stored anywhere, so there is nothing to change.
Result<Json> theme_effects(Session&, const Json&) { return Json(nullptr); }

// Answers with constants and reads neither the session nor the parameters, so its row can use
// `always` and Kind::Query: it needs no open workbook and changes nothing.
Result<Json> add_ins(Session&, const Json&) {
  // The list is present though empty, so a caller can loop over `addIns` without testing for it
  // first; the hint tells where to go instead.
  return Json{{"addIns", Json::array()}, {"hint", "Use quarn-cli mcp or Automate \u203a scripts"}};
}

}  // namespace

// Workbook views and windows, tables and data import, scripts, cell
// controls, themes and the Function Library. A row whose body is not built
// yet refuses its command by name.
std::vector<CommandSpec> specs() {
  // In a row the id comes first and the handler last; session.execute reaches a command by its id,
  // so renaming one breaks callers that spell it out. Some handlers serve two rows:
  // data_import::from_csv stands behind `data.fromTextCsv` and `data.getData`, and
  // scripts::all_scripts behind `view.macros` and `automate.allScripts`, so a change to such a
  // handler shows in both. The wrappers name parameters beside the row: also_takes gives `range`
  // or `category`, which the help text leaves out, while checks_itself names one that the help
  // text does show.
  return {
      also_takes(row("view.normal", "Normal", {"View", "Workbook Views"}, {}, has_doc, Kind::Recorded,
          "{sheet?} \u2192 {view} (per sheet, saved with the file)",
          window::view_mode<quarn_model::SheetViewMode::Normal>), {"range"}),
      also_takes(row("view.pageLayout", "Page Layout", {"View", "Workbook Views"}, {}, has_doc, Kind::Recorded,
          "{sheet?} \u2192 {view}: pages on paper with rulers; headers and footers are edited in place (per sheet, "
          "saved with the file)",
          window::view_mode<quarn_model::SheetViewMode::PageLayout>), {"range"}),
      also_takes(
          row("view.pageBreakPreview", "Page Break Preview", {"View", "Workbook Views"}, {}, has_doc, Kind::Recorded,
          "{sheet?} \u2192 {view} (per sheet, saved with the file)",
          window::view_mode<quarn_model::SheetViewMode::PageBreakPreview>), {"range"}),
      row("view.customViews", "Custom Views\u2026", {"View", "Workbook Views"}, {}, has_doc, Kind::Recorded,
          "{save?: name, show?: name, delete?: name} \u2192 list", window::custom_views),
      row("view.split", "Split", {"View", "Window"}, {}, has_doc, Kind::Recorded,
          "{} (toggles a split at the active cell; shown as frozen panes in this version)", window::split),
      row("view.newWindow", "New Window", {"View", "Window"}, {}, has_doc, Kind::Recorded,
          "{} \u2192 {window, doc, title}: opens another window on the active workbook (the same workbook: saving from "
          "either window saves it)",
          window::new_window),
      checks_itself(row("view.arrangeAll", "Arrange All", {"View", "Window"}, {}, has_doc, Kind::Recorded,
          "{arrange?: tiled|horizontal|vertical|cascade, activeWorkbook?: bool} \u2192 {arrange, windows}: lays out "
          "the visible windows (tiled by default; `activeWorkbook` only the active workbook's), the active window "
          "first",
          window::arrange_all), {"arrange"}),
      row("view.hideWindow", "Hide", {"View", "Window"}, {}, has_doc, Kind::Recorded,
          "{window?, doc?} (the active window by default)", window::hide_window),
      row("view.unhideWindow", "Unhide\u2026", {"View", "Window"}, {}, has_doc, Kind::Recorded,
          "{window?, doc?, index?} (the most recently hidden window by default)", window::unhide_window),
      row("view.switchWindows", "Switch Windows", {"View", "Window"}, {}, always, Kind::Recorded,
          "{window?, doc?} \u2192 open windows [{window, doc, index, title, dirty, active, hidden}]; with `window` (an "
          "id from the list), or `doc` (a workbook id: its most recent window), shows and activates that window first",
          window::switch_windows),
      row("view.ruler", "Ruler", {"View", "Show"}, {}, has_doc, Kind::Recorded,
          "{on?} \u2192 {on}: rulers in Page Layout view (an application option)", window::ruler),
      row("view.macros", "Macros", {"View", "Macros"}, {}, has_doc, Kind::Query, "{} \u2192 scripts",
          scripts::all_scripts),
      row("table.resize", "Resize Table", {"Table Design", "Properties"}, {}, has_doc, Kind::Undoable,
          "{table?, range: \"A1:F20\"}", insert::table_resize),
      row("table.removeDuplicates", "Remove Duplicates", {"Table Design", "Tools"}, {}, has_doc, Kind::Undoable,
          "{table?, columns?}", insert::table_remove_duplicates),
      asking_for(
          "`path` or `text`",
          row("data.fromTextCsv", "From Text/CSV", {"Data", "Get & Transform Data"}, {}, has_doc, Kind::Undoable,
              "{path | text, delimiter?: \",\", sheet?: new sheet name} \u2192 imports into a new sheet as a table",
              data_import::from_csv)),
      asking_for("`path` or `text`",
                 row("data.getData", "Get Data", {"Data", "Get & Transform Data"}, {}, has_doc, Kind::Undoable,
                     "{path | text} (CSV/TSV/JSON array of objects) \u2192 new sheet table", data_import::from_csv)),
      row("data.fromTableRange", "From Table/Range", {"Data", "Get & Transform Data"}, {}, has_doc, Kind::Undoable,
          "{range?} \u2192 copies the table/range to a new sheet as a table", data_import::from_table_range),
      row("data.queriesConnections", "Queries & Connections", {"Data", "Queries & Connections"}, {}, has_doc,
          Kind::Query, "{} \u2192 imported tables", data_import::queries),
      row("automate.recordActions", "Record Actions", {"Automate", "Scripting Tools"}, {}, has_doc, Kind::Recorded,
          "{stop?: bool, name?: script name when stopping}", scripts::record),
      row("automate.newScript", "New Script", {"Automate", "Scripting Tools"}, {}, has_doc, Kind::Undoable,
          "{name, commands: [{command, params}] }", scripts::new_script),
      row("automate.allScripts", "All Scripts", {"Automate", "Scripting Tools"}, {}, has_doc, Kind::Query,
          "{} \u2192 saved scripts", scripts::all_scripts),
      row("automate.runScript", "Run Script", {}, {}, has_doc, Kind::Undoable,
          "{name, trusted?: bool (runs a script from an untrusted workbook this once)} \u2014 refuses scripts in a "
          "workbook opened from a file until it is trusted, and steps that reach outside the workbook (file.*, link.*, "
          "any `path` param)",
          scripts::run_script),
      checks_itself(row("automate.trustScripts", "Trust Scripts", {"Automate", "Scripting Tools"}, {}, has_doc,
          Kind::Recorded,
          "{trusted?: bool (default true)} \u2192 {trusted}: lets this workbook's scripts run for the rest of the "
          "session",
          scripts::trust_scripts), {"trusted"}),
      row("automate.deleteScript", "Delete Script", {}, {}, has_doc, Kind::Undoable, "{name}", scripts::delete_script),
      row("automate.stopAction", "Stop Action", {}, {}, has_doc, Kind::Recorded,
          "{} \u2192 {stopped: bool}: stops an action left running on the active workbook (an open undo group, such as "
          "a debugger's) and puts back the workbook and its undo history as they were when it began",
          scripts::stop_action),
      row("insert.checkbox", "Checkbox", {"Insert", "Cell Controls"}, {}, has_doc, Kind::Undoable,
          "{range?} (TRUE/FALSE and empty cells draw as checkboxes, empty ones become FALSE, other values show as they "
          "are; click or Space toggles; Delete unchecks, then removes; Clear Formats removes and keeps the values)",
          cells::checkbox),
      row("cell.toggleCheckbox", "Toggle Checkbox", {}, "Space", has_doc, Kind::Undoable, "{cell?}",
          cells::toggle_checkbox),
      // The two theme shortcuts run pageLayout.theme, whose run is the undo step.
      row("pageLayout.themeColors", "Colors", {"Page Layout", "Themes"}, {}, has_doc, Kind::Recorded,
          "{name: theme name | colors: [12 hex]}", view::themes::theme_colors),
      row("pageLayout.themeFonts", "Fonts", {"Page Layout", "Themes"}, {}, has_doc, Kind::Recorded, "{major, minor}",
          view::themes::theme_fonts),
      row("pageLayout.themeEffects", "Effects", {"Page Layout", "Themes"}, {}, has_doc, Kind::Undoable,
          "{name} (chart effects preset; stored with the theme name)", theme_effects),
      row("pageLayout.background", "Background", {"Page Layout", "Page Setup"}, {}, has_doc, Kind::Undoable,
          "{path? | clear?: bool} (sheet background picture)", cells::background),
      checks_itself(row("home.drawBorder", "Draw Border", {"Home", "Font"}, {}, has_doc, Kind::Undoable,
          "{range, edge: top|bottom|left|right|grid, style?, color?}", cells::draw_border), {"edge"}),
      row("home.newCellStyle", "New Cell Style\u2026", {"Home", "Styles"}, {}, has_doc, Kind::Undoable,
          "{name, fromCell?: \"A1\" (default: active cell)}", cells::new_cell_style),
      row("home.addIns", "Add-ins", {"Home", "Add-ins"}, {}, always, Kind::Query,
          "{} \u2192 Quarn extends through MCP and scripts instead of add-ins", add_ins),
      row("formulas.recentlyUsed", "Recently Used", {"Formulas", "Function Library"}, {}, has_doc, Kind::Query,
          "{} \u2192 the functions most recently entered in formulas, newest first", cells::recently_used),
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
          "{name} (inserts the name into the cell being edited)", cells::use_in_formula),
      row("formulas.watchWindow", "Watch Window", {"Formulas", "Formula Auditing"}, {}, has_doc, Kind::Query,
          "{add?: \"Sheet1!B5\", remove?: \"\u2026\"} \u2192 watched cells with current values", window::watch_window),
  };
}

}  // namespace quarn_engine::cmd::extra
