/*
 * Builds the table of commands for inserting, deleting and moving cells, rows, columns and sheets,
 * and for switching between sheets. Each row ties a command id and its label to a menu path, a
 * shortcut, an availability test, a kind, a parameter help text and the handler that does the
 * work. The work itself is done in the handlers, so a new command needs both a handler and a row
 * here.
 */
#include "engine/cmd/sheet.h"

#include "engine/cmd/sheet/cells.h"
#include "engine/cmd/sheet/insert_copied.h"
#include "engine/cmd/sheet/lines.h"
#include "engine/cmd/sheet/tabs.h"

namespace quarn_engine::cmd::sheet {

namespace {

// The adjacent literals join into one text, so every piece but the last has to end with its own
// space.
constexpr std::string_view kInsertCopiedParams =
    "{at?: \"B3\", shift?: down|right}: inserts the copied cells at `at` (the active cell) and pastes them there. "
    "Whole copied rows or columns insert whole rows or columns; other blocks shift the cells at `at` down (default) "
    "or right. A cut of whole rows or columns moves them (Insert Cut Cells)";

}  // namespace

// Some rows pass through wrappers that take further parameter names or values. `entireRow` and
// `entireColumn` are named that way for the two cell commands, because `read_shift` accepts them
// as other spellings of `row` and `column`.
std::vector<CommandSpec> specs() {
  using K = Kind;
  // The menu paths shared by the rows below; a row with `{}` in that place has none. The views
  // point at string literals, which live as long as the program, so the texts stay valid after
  // these local vectors are gone.
  const std::vector<std::string_view> insert = {"Home", "Cells", "Insert"};
  const std::vector<std::string_view> remove = {"Home", "Cells", "Delete"};
  const std::vector<std::string_view> format = {"Home", "Cells", "Format"};
  // The first three steps repeat `format`, which puts this menu one level below it. A change to
  // one path has to be made in the other as well.
  const std::vector<std::string_view> hide = {"Home", "Cells", "Format", "Hide & Unhide"};
  // Inserting copied cells is the one row that depends on the clipboard; the others ask only for a
  // document. The kind matters as much as the handler: rows that edit are `Undoable`, while the
  // three that switch sheets are `Recorded`.
  return {
      also_takes(row("home.insertRows", "Insert Sheet Rows", insert, "Ctrl+Shift+=", has_doc, K::Undoable,
          "{rows?: \"3:5\", count?}", insert_rows), {"range"}),
      also_takes(row("home.insertColumns", "Insert Sheet Columns", insert, {}, has_doc, K::Undoable, "{cols?: \"B:C\"}",
          insert_columns), {"range", "count"}),
      also_takes(
          row("home.deleteRows", "Delete Sheet Rows", remove, "Cmd+-", has_doc, K::Undoable, "{rows?}", delete_rows), {"range", "count"}),
      also_takes(
          row("home.deleteColumns", "Delete Sheet Columns", remove, {}, has_doc, K::Undoable, "{cols?}", delete_columns), {"range", "count"}),
      also_takes(row("sheet.moveColumns", "Move Columns", {}, {}, has_doc, K::Undoable,
          "{cols?: \"B:C\", before: zero-based column index}", move_columns), {"range", "count"}),
      also_takes(open_words(row("home.insertCells", "Insert Cells\u2026", insert, {}, has_doc, K::Undoable,
          "{range?, shift: right|down|row|column}", insert_cells),
          {"shift"}), {"shift=entireRow", "shift=entireColumn"}),
      checks_itself(row("home.insertCopiedCells", "Insert Copied Cells", insert, {}, has_clipboard, K::Undoable,
          kInsertCopiedParams, insert_copied_cells), {"shift"}),
      also_takes(open_words(row("home.deleteCells", "Delete Cells\u2026", remove, {}, has_doc, K::Undoable,
          "{range?, shift: left|up|row|column}", delete_cells), {"shift"}), {"shift=entireRow", "shift=entireColumn"}),
      row("home.insertSheet", "Insert Sheet", insert, "Shift+F11", has_doc, K::Undoable, "{name?, before?: index} (adds a new sheet after the active one, or before the sheet at `before`)",
          tabs::insert_sheet),
      row("home.deleteSheet", "Delete Sheet", remove, {}, has_doc, K::Undoable, "{sheet?}", tabs::delete_sheet),
      row("sheet.rename", "Rename Sheet", format, {}, has_doc, K::Undoable, "{sheet?, name}", tabs::rename_sheet),
      checks_itself(row("sheet.move", "Move or Copy Sheet\u2026", format, {}, has_doc, K::Undoable,
          "{sheet?, to: index, copy?: bool}", tabs::move_sheet), {"to"}),
      row("sheet.tabColor", "Tab Color", format, {}, has_doc, K::Undoable, "{sheet?, color: \"#FF0000\"|\"none\"}",
          tabs::tab_color),
      row("sheet.hide", "Hide Sheet", hide, {}, has_doc, K::Undoable, "{sheet?}", tabs::hide_sheet),
      asking_for("`sheet`", row("sheet.unhide", "Unhide Sheet\u2026", hide, {}, has_doc, K::Undoable, "{sheet}", tabs::unhide_sheet)),
      // Switching the active sheet is view state: recorded, never an undo step.
      row("sheet.activate", "Activate Sheet", {}, {}, has_doc, K::Recorded, "{sheet: index | name}", tabs::activate),
      row("sheet.next", "Next Sheet", {}, "Ctrl+PageDown", has_doc, K::Recorded, "{}", tabs::next_sheet),
      row("sheet.previous", "Previous Sheet", {}, "Ctrl+PageUp", has_doc, K::Recorded, "{}", tabs::previous_sheet),
  };
}

}  // namespace quarn_engine::cmd::sheet
