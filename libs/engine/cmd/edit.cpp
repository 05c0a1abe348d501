#include "engine/cmd/edit.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "engine/cmd/edit/entry.h"
#include "engine/session.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::edit {

namespace {

CommandSpec row(std::string_view id, std::string_view label, std::vector<std::string_view> menu,
                std::optional<std::string_view> shortcut, std::optional<std::string_view> shortcut_mac,
                std::string_view params, Availability available, Handler handler, bool undoable) {
  CommandSpec c;
  c.id = id;
  c.label = label;
  c.menu = std::move(menu);
  c.shortcut = shortcut;
  c.shortcut_mac = shortcut_mac;
  c.params = params;
  c.available = available;
  c.handler = handler;
  c.recorded = true;
  c.undoable = undoable;
  return c;
}

}  // namespace

Result<Json> begin_edit(Session& session, const Json&) {
  session.ui_requests.emplace_back(session::UiEditCell{});
  return Json(nullptr);
}

std::set<std::uint32_t> filtered_rows(const quarn_model::sheet::Sheet& sheet, const quarn_core::RangeRef& range) {
  std::set<std::uint32_t> out;
  if (range.is_inverted()) return out;
  for (auto it = sheet.rows.lower_bound(range.start.row); it != sheet.rows.end() && it->first <= range.end.row; ++it)
    if (it->second.hidden && sheet.is_row_filtered(it->first)) out.insert(out.end(), it->first);
  return out;
}

std::vector<CommandSpec> specs() {
  return {
      row("cell.set", "Enter Cell", {}, {}, {},
          "{cell?: \"B2\", input: \"text, number or =formula\", sheet?, array?: bool}",
          has_doc, cell::cell_set, true),
      row("range.setValues", "Set Values", {}, {}, {},
          "{range?: \"A1\", values: [[...]] (rows of numbers/strings/bools/null; strings starting with = are formulas), parse?: bool (default true: a string goes through typed input, so \"05.04.2026\" becomes a date and \"2.500\" a number, by en-US rules; false stores every other string as the text it is, so a dd.mm.yyyy date or a thousands separator survives, a leading ' is kept and an empty string clears the cell)} → {cells, convertedCount, converted: [{cell, input, stored}] (up to 20 of the strings typed input read as a number, date, time, boolean or error, so a script can notice)}",
          has_doc, cell::range_set_values, true),
      row("range.fill", "Fill Range With Input", {}, "Ctrl+Enter", {},
          "{range?, input}: enters the same input in every selected cell (relative formulas adjust)",
          has_doc, cell::range_fill, true),
      row("selection.set", "Select", {}, {}, {},
          "{range: \"A1:B2,D4\" | cell, active?: \"A1\", sheet?}",
          has_doc, later<"selection.set">, false),
      row("selection.move", "Move Selection", {}, {}, {},
          "{dr, dc, extend?: bool, jump?: bool (Ctrl+arrow), page?: bool}",
          has_doc, later<"selection.move">, false),
      row("selection.next", "Next Cell in Selection", {}, {}, {},
          "{forward?: true, byRow?: false} (Enter/Tab inside a selection)",
          has_doc, later<"selection.next">, false),
      row("edit.selectAll", "Select All", {"Edit"}, "Cmd+A", {},
          "{} (current region first, then the whole sheet)",
          has_doc, later<"edit.selectAll">, false),
      row("selection.currentRegion", "Select Current Region", {}, "Ctrl+Shift+8", {},
          "{}",
          has_doc, later<"selection.currentRegion">, false),
      row("selection.row", "Select Entire Row", {}, "Shift+Space", {},
          "{}",
          has_doc, later<"selection.row">, false),
      row("selection.column", "Select Entire Column", {}, "Ctrl+Space", {},
          "{}",
          has_doc, later<"selection.column">, false),
      row("edit.goTo", "Go To…", {"Home", "Editing", "Find & Select"}, "Ctrl+G", {},
          "{reference: \"B5\" | \"Sheet2!A1:C3\" | name | \"Sheet2!Name\" | \"B14:C22,F19:G30\" | \"Price, Type\", record?: bool} (record: keep a reference without names among the recent ones) or {list: true} → {names, recent}",
          has_doc, later<"edit.goTo">, false),
      row("edit.goToSpecial", "Go To Special…", {"Home", "Editing", "Find & Select"}, {}, {},
          "{kind: blanks|constants|formulas|comments|lastCell|currentRegion|visible|conditionalFormats|dataValidation|errors|numbers|text}",
          has_doc, later<"edit.goToSpecial">, false),
      row("edit.undo", "Undo", {"Edit"}, "Cmd+Z", {},
          "{steps?: 1}",
          can_undo, later<"edit.undo">, false),
      row("edit.redo", "Redo", {"Edit"}, "Cmd+Y", {},
          "{steps?: 1}",
          can_redo, later<"edit.redo">, false),
      row("edit.copy", "Copy", {"Home", "Clipboard"}, "Cmd+C", {},
          "{range?, html?: bool} → {range, text, html?} (html: a styled HTML table, only when requested and small enough)",
          has_doc, later<"edit.copy">, false),
      row("edit.cut", "Cut", {"Home", "Clipboard"}, "Cmd+X", {},
          "{range?, html?: bool} → {range, text, html?} (html: a styled HTML table, only when requested and small enough)",
          has_doc, later<"edit.cut">, false),
      row("edit.paste", "Paste", {"Home", "Clipboard"}, "Cmd+V", {},
          "{at?: \"C3\", text?: \"tab-separated text from the system clipboard\", html?: \"the clipboard's HTML flavour; cells the source recorded as numbers (x:num, sdval) stay numbers\"}",
          has_doc, later<"edit.paste">, true),
      row("edit.pasteSpecial", "Paste Special…", {"Home", "Clipboard"}, "Ctrl+Alt+V", "Ctrl+Cmd+V",
          "{what: all|formulas|values|formats|comments|validation|allExceptBorders|columnWidths|formulasAndNumberFormats|valuesAndNumberFormats, operation?: none|add|subtract|multiply|divide, skipBlanks?, transpose?, link?}",
          has_clipboard, later<"edit.pasteSpecial">, true),
      row("edit.clearClipboard", "Cancel Copy", {}, "Escape", {},
          "{}",
          has_doc, later<"edit.clearClipboard">, false),
      row("edit.clearAll", "Clear All", {"Home", "Editing", "Clear"}, {}, {},
          "{range?}",
          has_doc, later<"edit.clearAll">, true),
      row("edit.clearFormats", "Clear Formats", {"Home", "Editing", "Clear"}, {}, {},
          "{range?}",
          has_doc, later<"edit.clearFormats">, true),
      row("edit.clearContents", "Clear Contents", {"Home", "Editing", "Clear"}, "Delete", {},
          "{range?}",
          has_doc, later<"edit.clearContents">, true),
      row("edit.clearComments", "Clear Comments and Notes", {"Home", "Editing", "Clear"}, {}, {},
          "{range?}",
          has_doc, later<"edit.clearComments">, true),
      row("edit.clearHyperlinks", "Clear Hyperlinks", {"Home", "Editing", "Clear"}, {}, {},
          "{range?}",
          has_doc, later<"edit.clearHyperlinks">, true),
      row("edit.fillDown", "Fill Down", {"Home", "Editing", "Fill"}, "Cmd+D", {},
          "{range?}",
          has_doc, later<"edit.fillDown">, true),
      row("edit.fillRight", "Fill Right", {"Home", "Editing", "Fill"}, "Cmd+R", {},
          "{range?}",
          has_doc, later<"edit.fillRight">, true),
      row("edit.fillUp", "Fill Up", {"Home", "Editing", "Fill"}, {}, {},
          "{range?}",
          has_doc, later<"edit.fillUp">, true),
      row("edit.fillLeft", "Fill Left", {"Home", "Editing", "Fill"}, {}, {},
          "{range?}",
          has_doc, later<"edit.fillLeft">, true),
      row("edit.autoFill", "AutoFill", {}, {}, {},
          "{source: \"A1:A2\", target: \"A1:A10\", mode?: series|alternate|copy|formats|values|extend|days|weekdays|months|years}: the fill-handle drag (alternate = Ctrl+drag: a lone number counts up, any other series copies; values = Fill Without Formatting: the series, targets keep their formats; extend = Fill Series: the series, and a lone number counts up; days, weekdays, months, years = Fill Days, Fill Weekdays, Fill Months, Fill Years: dates step by one unit, or by the difference between the first two dates in that unit, and weekdays skip Saturday and Sunday)",
          has_doc, later<"edit.autoFill">, true),
      row("edit.fillSeries", "Series…", {"Home", "Editing", "Fill"}, {}, {},
          "{range?, direction?: columns|rows, type?: linear|growth|date|autofill, step?: 1, stop?, dateUnit?: day|weekday|month|year}",
          has_doc, later<"edit.fillSeries">, true),
      row("edit.flashFill", "Flash Fill", {"Home", "Editing", "Fill"}, "Ctrl+E", {},
          "{range?}",
          has_doc, later<"edit.flashFill">, true),
      row("edit.find", "Find…", {"Home", "Editing", "Find & Select"}, "Cmd+F", {},
          "{what, matchCase?, wholeCell?, lookIn?: formulas|values, byColumns?, all?: bool, within?: sheet|workbook}",
          has_doc, later<"edit.find">, false),
      row("edit.replace", "Replace…", {"Home", "Editing", "Find & Select"}, "Ctrl+H", {},
          "{what, with, matchCase?, wholeCell?, all?: true, within?: sheet|workbook} → {replaced, skipped?} (in a Python cell the code is edited; skipped counts Python cells whose code would no longer fit)",
          has_doc, later<"edit.replace">, true),
      row("edit.formatPainter", "Format Painter", {"Home", "Clipboard"}, {}, {},
          "{sticky?: bool} — first call picks up the selection's formats; with {apply: \"C3:D4\"} pastes them",
          has_doc, later<"edit.formatPainter">, true),
      row("edit.beginEdit", "Edit Cell", {}, "F2", {},
          "{}",
          has_doc, begin_edit, false),
  };
}

}  // namespace quarn_engine::cmd::edit
