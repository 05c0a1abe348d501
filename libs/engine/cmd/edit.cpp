/*
 * Builds the command table for editing cells: entry, selection, undo, clipboard, clearing,
 * filling, and find and replace. Each row ties a command id to its label, menu path, shortcut,
 * availability test, kind, parameter text and handler, and nearly all handlers come from the
 * headers under edit/. A command therefore reaches its code through the function pointer in its
 * row, called with the session and the JSON parameters. Besides the table there are two small
 * functions: begin_edit, which is itself a handler in it, and filtered_rows, a helper that no row
 * refers to.
 */
#include "engine/cmd/edit.h"

#include <string_view>

#include "engine/cmd/edit/clear.h"
#include "engine/cmd/edit/clipboard.h"
#include "engine/cmd/edit/entry.h"
#include "engine/cmd/edit/fill_commands.h"
#include "engine/cmd/edit/find.h"
#include "engine/cmd/edit/flash_fill.h"
#include "engine/cmd/edit/format_painter.h"
#include "engine/cmd/edit/go_to.h"
#include "engine/cmd/edit/paste_special.h"
#include "engine/cmd/edit/selection.h"
#include "engine/cmd/edit/undo_redo.h"
#include "engine/session.h"
#include "model/queries.h"

namespace quarn_engine::cmd::edit {

// Changes no cell and opens no editor itself: it leaves a default UiEditCell request with the
// session for the user interface to act on. The null answer therefore means that the request was
// made, not that editing has begun. The parameters are ignored, so no cell can be named here. The
// test for an open document sits in the command's row (has_doc), not in this body, so code calling
// the function directly gets no such check from it. The row is Recorded rather than Undoable, in
// keeping with a handler that leaves the sheet as it was.
Result<Json> begin_edit(Session& session, const Json&) {
  session.request_ui(session::UiEditCell{});
  return Json(nullptr);
}

// Puts a guard in front of the model query of the same name: an inverted range gives an empty set
// at once, so the query is never called with one. An empty result can thus mean that no row in the
// range is filtered or that the range was inverted; a caller for whom this matters must test
// is_inverted itself. Being a std::set, the result lists each row once and in ascending order, so
// it can be walked from top to bottom or asked for a single row without sorting first.
std::set<std::uint32_t> filtered_rows(const quarn_model::sheet::Sheet& sheet, const quarn_core::RangeRef& range) {
  if (range.is_inverted()) return {};
  return quarn_model::queries::filtered_rows(sheet, range);
}

// Row values are positional: id, label, menu path, shortcut, availability, kind, parameter text,
// handler; `{}` means no menu or no shortcut. Kind follows the effect on the sheet: edit.cut is
// Recorded while edit.paste is Undoable, and undo and redo are Recorded too. edit.paste needs just
// a document, since its content can arrive as `text` or `html`, whereas edit.pasteSpecial needs
// has_clipboard. Wrappers such as also_takes name input the parameter text leaves out, like
// `value` for cell.set or `range` for edit.goTo, so a handler's parameters must be kept in step
// with both.
std::vector<CommandSpec> specs() {
  return {
      also_takes(row("cell.set", "Enter Cell", {}, {}, has_doc, Kind::Undoable,
          "{cell?: \"B2\", input: \"text, number or =formula\", sheet?, array?: bool}",
          cell::cell_set), {"value"}),
      checks_itself(row("range.setValues", "Set Values", {}, {}, has_doc, Kind::Undoable,
          "{range?: \"A1\", values: [[...]] (rows of numbers/strings/bools/null; strings starting with = are formulas), parse?: bool (default true: a string goes through typed input, so \"05.04.2026\" becomes a date and \"2.500\" a number, by en-US rules; false stores every other string as the text it is, so a dd.mm.yyyy date or a thousands separator survives, a leading ' is kept and an empty string clears the cell)} → {cells, convertedCount, converted: [{cell, input, stored}] (up to 20 of the strings typed input read as a number, date, time, boolean or error, so a script can notice)}",
          cell::range_set_values), {"parse"}),
      row("range.fill", "Fill Range With Input", {}, "Ctrl+Enter", has_doc, Kind::Undoable,
          "{range?, input}: enters the same input in every selected cell (relative formulas adjust)",
          cell::range_fill),
      row("selection.set", "Select", {}, {}, has_doc, Kind::Recorded,
          "{range: \"A1:B2,D4\" | cell, active?: \"A1\", sheet?}",
          selection::selection_set),
      row("selection.move", "Move Selection", {}, {}, has_doc, Kind::Recorded,
          "{dr, dc, extend?: bool, jump?: bool (Ctrl+arrow), page?: bool}",
          selection::selection_move),
      row("selection.next", "Next Cell in Selection", {}, {}, has_doc, Kind::Recorded,
          "{forward?: true, byRow?: false} (Enter/Tab inside a selection)",
          selection::selection_next),
      row("edit.selectAll", "Select All", {"Edit"}, "Cmd+A", has_doc, Kind::Recorded,
          "{} (current region first, then the whole sheet)",
          selection::select_all),
      row("selection.currentRegion", "Select Current Region", {}, "Ctrl+Shift+8", has_doc, Kind::Recorded,
          "{}",
          selection::select_region),
      row("selection.row", "Select Entire Row", {}, "Shift+Space", has_doc, Kind::Recorded,
          "{}",
          selection::select_row),
      row("selection.column", "Select Entire Column", {}, "Ctrl+Space", has_doc, Kind::Recorded,
          "{}",
          selection::select_col),
      also_takes(row("edit.goTo", "Go To…", {"Home", "Editing", "Find & Select"}, "Ctrl+G", has_doc, Kind::Recorded,
          "{reference: \"B5\" | \"Sheet2!A1:C3\" | name | \"Sheet2!Name\" | \"B14:C22,F19:G30\" | \"Price, Type\", record?: bool} (record: keep a reference without names among the recent ones) or {list: true} → {names, recent}",
          go_to::go_to), {"range"}),
      exact_case(also_takes(
          row("edit.goToSpecial", "Go To Special…", {"Home", "Editing", "Find & Select"}, {}, has_doc, Kind::Recorded,
          "{kind: blanks|constants|formulas|comments|lastCell|currentRegion|visible|conditionalFormats|dataValidation|errors|numbers|text}",
          go_to::go_to_special), {"kind=notes"}), {"kind"}),
      row("edit.undo", "Undo", {"Edit"}, "Cmd+Z", can_undo, Kind::Recorded,
          "{steps?: 1}",
          undo),
      row("edit.redo", "Redo", {"Edit"}, "Cmd+Y", can_redo, Kind::Recorded,
          "{steps?: 1}",
          redo),
      row("edit.copy", "Copy", {"Home", "Clipboard"}, "Cmd+C", has_doc, Kind::Recorded,
          "{range?, html?: bool} → {range, text, html?} (html: a styled HTML table, only when requested and small enough)",
          clipboard::copy),
      row("edit.cut", "Cut", {"Home", "Clipboard"}, "Cmd+X", has_doc, Kind::Recorded,
          "{range?, html?: bool} → {range, text, html?} (html: a styled HTML table, only when requested and small enough)",
          clipboard::cut),
      row("edit.paste", "Paste", {"Home", "Clipboard"}, "Cmd+V", has_doc, Kind::Undoable,
          "{at?: \"C3\", text?: \"tab-separated text from the system clipboard\", html?: \"the clipboard's HTML flavour; cells the source recorded as numbers (x:num, sdval) stay numbers\"}",
          clipboard::paste),
      with_mac(also_takes(also_takes(
          row("edit.pasteSpecial", "Paste Special…", {"Home", "Clipboard"}, "Ctrl+Alt+V", has_clipboard,
                   Kind::Undoable,
                   "{what: all|formulas|values|formats|comments|validation|allExceptBorders|columnWidths|formulasAndNumberFormats|valuesAndNumberFormats, operation?: none|add|subtract|multiply|divide, skipBlanks?, transpose?, link?}",
                   paste_special::paste_special), {"what=notes"}), {"at"}),
               "Ctrl+Cmd+V"),
      row("edit.clearClipboard", "Cancel Copy", {}, "Escape", has_doc, Kind::Recorded,
          "{}",
          clipboard::clear_clipboard),
      row("edit.clearAll", "Clear All", {"Home", "Editing", "Clear"}, {}, has_doc, Kind::Undoable,
          "{range?}",
          clear_all),
      row("edit.clearFormats", "Clear Formats", {"Home", "Editing", "Clear"}, {}, has_doc, Kind::Undoable,
          "{range?}",
          clear_formats),
      row("edit.clearContents", "Clear Contents", {"Home", "Editing", "Clear"}, "Delete", has_doc, Kind::Undoable,
          "{range?}",
          clear_contents),
      row("edit.clearComments", "Clear Comments and Notes", {"Home", "Editing", "Clear"}, {}, has_doc, Kind::Undoable,
          "{range?}",
          clear_comments),
      row("edit.clearHyperlinks", "Clear Hyperlinks", {"Home", "Editing", "Clear"}, {}, has_doc, Kind::Undoable,
          "{range?}",
          clear_hyperlinks),
      row("edit.fillDown", "Fill Down", {"Home", "Editing", "Fill"}, "Cmd+D", has_doc, Kind::Undoable,
          "{range?}",
          fill::fill_down),
      row("edit.fillRight", "Fill Right", {"Home", "Editing", "Fill"}, "Cmd+R", has_doc, Kind::Undoable,
          "{range?}",
          fill::fill_right),
      row("edit.fillUp", "Fill Up", {"Home", "Editing", "Fill"}, {}, has_doc, Kind::Undoable,
          "{range?}",
          fill::fill_up),
      row("edit.fillLeft", "Fill Left", {"Home", "Editing", "Fill"}, {}, has_doc, Kind::Undoable,
          "{range?}",
          fill::fill_left),
      row("edit.autoFill", "AutoFill", {}, {}, has_doc, Kind::Undoable,
          "{source: \"A1:A2\", target: \"A1:A10\", mode?: series|alternate|copy|formats|values|extend|days|weekdays|months|years}: the fill-handle drag (alternate = Ctrl+drag: a lone number counts up, any other series copies; values = Fill Without Formatting: the series, targets keep their formats; extend = Fill Series: the series, and a lone number counts up; days, weekdays, months, years = Fill Days, Fill Weekdays, Fill Months, Fill Years: dates step by one unit, or by the difference between the first two dates in that unit, and weekdays skip Saturday and Sunday)",
          fill::auto_fill),
      row("edit.fillSeries", "Series…", {"Home", "Editing", "Fill"}, {}, has_doc, Kind::Undoable,
          "{range?, direction?: columns|rows, type?: linear|growth|date|autofill, step?: 1, stop?, dateUnit?: day|weekday|month|year}",
          fill::fill_series),
      row("edit.flashFill", "Flash Fill", {"Home", "Editing", "Fill"}, "Ctrl+E", has_doc, Kind::Undoable,
          "{range?}",
          fill::flash_fill),
      row("edit.find", "Find…", {"Home", "Editing", "Find & Select"}, "Cmd+F", has_doc, Kind::Recorded,
          "{what, matchCase?, wholeCell?, lookIn?: formulas|values, byColumns?, all?: bool, within?: sheet|workbook}",
          find::find),
      row("edit.replace", "Replace…", {"Home", "Editing", "Find & Select"}, "Ctrl+H", has_doc, Kind::Undoable,
          "{what, with, matchCase?, wholeCell?, all?: true, within?: sheet|workbook} → {replaced, skipped?} (in a Python cell the code is edited; skipped counts Python cells whose code would no longer fit)",
          find::replace),
      row("edit.formatPainter", "Format Painter", {"Home", "Clipboard"}, {}, has_doc, Kind::Undoable,
          "{sticky?: bool} — first call picks up the selection's formats; with {apply: \"C3:D4\"} pastes them",
          format_painter),
      row("edit.beginEdit", "Edit Cell", {}, "F2", has_doc, Kind::Recorded,
          "{}",
          begin_edit),
  };
}

}  // namespace quarn_engine::cmd::edit
