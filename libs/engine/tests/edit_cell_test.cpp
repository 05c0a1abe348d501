/*
 * Checks how input gets into cells: the edit command table, then cell.set, range.setValues and
 * range.fill. A typical test puts values, styles or protection into a Workbook, opens it in a
 * Session, runs a command by id with JSON parameters, and reads the reply, the active document's
 * workbook or its undo list. Where the selection matters it is set before the command, which takes
 * its default target or anchor from it. Several tests compare a block entered at once with the
 * same input entered cell by cell, so a shortcut for blocks may not change what is stored.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/edit.h"
#include "engine/cmd/edit/entry.h"
#include "engine/session.h"
#include "engine/typed_input.h"
#include "formula/adjust.h"
#include "model/cell.h"
#include "model/features/protection.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_cell_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Style;
using quarn_model::StyleId;
using quarn_model::Workbook;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;
namespace features = quarn_model::features;

// Follows the active document to its present workbook. A command that edits leaves another
// workbook there, so a reference taken through these helpers has to be fetched again afterwards.
const Workbook& wb(const Session& s) { return *s.active_doc()->workbook; }
const Sheet& sheet0(const Session& s) { return *wb(s).sheet(0); }
Value value_at(const Session& s, std::uint32_t row, std::uint32_t col) { return sheet0(s).value(row, col); }
// Null means that nothing is stored at the position. A cell that was emptied but still carries a
// format is not null: it has an empty value and a style, and several checks below turn on that
// difference. Rows and columns count from zero.
const Cell* cell_at(const Session& s, std::uint32_t row, std::uint32_t col) { return sheet0(s).cell(row, col); }
std::string formula_at(const Session& s, std::uint32_t row, std::uint32_t col) {
  const Cell* c = cell_at(s, row, col);
  return c != nullptr && c->formula ? c->formula->text_at({row, col}) : std::string("<none>");
}

RangeRef rect(std::string_view a1) { return *RangeRef::parse(a1); }

// ---- the table ----

TEST(EditTable, RowsWithFlags) {
  const auto rows = cmd::edit::specs();
  // The counts are pinned: a row added to or dropped from the table, or a changed undoable flag,
  // has to be matched here or in the total of 19 below.
  ASSERT_EQ(rows.size(), 35u);
  std::size_t undoable = 0;
  for (const auto& r : rows) {
    EXPECT_TRUE(r.recorded) << r.id;
    ASSERT_NE(r.handler, nullptr) << r.id;
    ASSERT_NE(r.available, nullptr) << r.id;
    EXPECT_NE(cmd::find_command(r.id), nullptr) << r.id;  // reachable through the registry
    undoable += r.undoable ? 1 : 0;
  }
  EXPECT_EQ(undoable, 19u);
  // On an unknown id the lambda records a failure and returns the first row, so the reference
  // stays valid and the remaining checks still run.
  const auto row = [&](std::string_view id) -> const CommandSpec& {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const CommandSpec& r) { return r.id == id; });
    EXPECT_NE(it, rows.end()) << id;
    return it == rows.end() ? rows.front() : *it;
  };
  EXPECT_EQ(rows.front().id, "cell.set");
  EXPECT_TRUE(row("cell.set").undoable);
  EXPECT_FALSE(row("edit.beginEdit").undoable);
  EXPECT_EQ(row("range.fill").shortcut, "Ctrl+Enter");
  EXPECT_EQ(row("edit.pasteSpecial").shortcut, "Ctrl+Alt+V");
  EXPECT_EQ(row("edit.pasteSpecial").shortcut_mac, "Ctrl+Cmd+V");
  EXPECT_EQ(row("edit.clearContents").shortcut, "Delete");
  EXPECT_EQ(row("edit.goTo").label, "Go To\u2026");
  EXPECT_EQ(row("edit.goTo").menu, (std::vector<std::string_view>{"Home", "Editing", "Find & Select"}));
  EXPECT_TRUE(row("cell.set").menu.empty());
  EXPECT_FALSE(row("cell.set").shortcut);
  EXPECT_EQ(row("cell.set").params, "{cell?: \"B2\", input: \"text, number or =formula\", sheet?, array?: bool}");
}

TEST(EditTable, AvailabilityWithoutAndWithADocument) {
  Session none;
  for (const auto& row : cmd::edit::specs())
    EXPECT_EQ(row.available(none), std::optional<std::string>("no workbook open")) << row.id;
  auto s = open();
  for (const auto& row : cmd::edit::specs()) {
    auto why = row.available(*s);
    if (row.id == "edit.undo")
      EXPECT_EQ(why, std::optional<std::string>("nothing to undo"));
    else if (row.id == "edit.redo")
      EXPECT_EQ(why, std::optional<std::string>("nothing to redo"));
    else if (row.id == "edit.pasteSpecial")
      EXPECT_EQ(why, std::optional<std::string>("the clipboard is empty"));
    else
      EXPECT_FALSE(why) << row.id;
  }
}

TEST(EditTable, RowsNotBuiltYetSayWhy) {
  auto s = open();
  // A row whose body is not built refuses by its own id, through the session.
  const CommandSpec row = spec("edit.example", "Example", cmd::later<"edit.example">);
  // execute_spec runs a row made on the spot, so the refusal is tested without depending on which
  // commands of the table have a body. The error carries the row's id first and the reason second.
  auto r = s->execute_spec(row, Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NotAvailable);
  EXPECT_EQ(r.error().first(), "edit.example");
  EXPECT_EQ(r.error().second(), cmd::kLaterReason);
  EXPECT_TRUE(s->active_doc()->undo.empty());
}

TEST(EditTable, BeginEditQueuesARequestAndChangesNothing) {
  auto s = open();
  // Keeping the workbook from before and comparing it afterwards shows whether an edit replaced
  // it. The refusal tests below use the same check.
  const WorkbookRef before = s->active_doc()->workbook;
  auto r = s->execute("edit.beginEdit", Json::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  ASSERT_EQ(s->ui_requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<session::UiEditCell>(s->ui_requests[0]));
  EXPECT_EQ(s->active_doc()->workbook, before);
}

TEST(EditTable, FilteredRows) {
  Sheet sh("S");
  // Hidden by the AutoFilter A1:A10 (rows 2, 4), by hand outside it (row 12),
  // and hidden inside but above the range asked for (row 1).
  sh.autofilter = features::AutoFilter{rect("A1:A10"), {{0, features::FilterCriterion{}}}};
  // Rows count from zero, so B3:C20 below covers rows 2 to 19 and the filter's range rows 0 to 9.
  // Their overlap, 2 to 9, holds the hidden rows 2 and 4; row 12 lies beyond the filter and row 1
  // above the range.
  for (std::uint32_t r : {1u, 2u, 4u, 12u}) sh.rows.edit(r)->hidden = true;
  sh.rows.edit(3)->size = 30.0f;  // an entry that is not hidden
  EXPECT_EQ(cmd::edit::filtered_rows(sh, rect("B3:C20")), (std::set<std::uint32_t>{2, 4}));
  EXPECT_EQ(cmd::edit::filtered_rows(sh, rect("A1:A1")), (std::set<std::uint32_t>{}));
  Sheet plain("P");
  EXPECT_TRUE(cmd::edit::filtered_rows(plain, rect("A1:Z100")).empty());
}

// ---- cell.set ----

TEST(EditCellSet, EntersFormulasAndValues) {
  auto s = open();
  EXPECT_EQ(ok(*s, "cell.set", {{"cell", "B2"}, {"input", "=1+1"}}), (Json{{"cell", "B2"}, {"value", "2"}}));
  // `value` stands in for `input`.
  EXPECT_EQ(ok(*s, "cell.set", {{"cell", "C3"}, {"value", 5}}), (Json{{"cell", "C3"}, {"value", "5"}}));
  // The value's own text, not the formatted date.
  EXPECT_EQ(ok(*s, "cell.set", {{"cell", "A1"}, {"input", "4/5/2026"}}), (Json{{"cell", "A1"}, {"value", "46117"}}));
  EXPECT_EQ(wb(*s).styles.get(cell_at(*s, 0, 0)->style).num_fmt.code(), "m/d/yyyy");
  // The active cell by default, a sheet-qualified cell otherwise.
  s->active_doc()->selection = Selection::at(4, 4);
  EXPECT_EQ(ok(*s, "cell.set", {{"input", "x"}}), (Json{{"cell", "E5"}, {"value", "x"}}));
  // The sheet name is matched without regard to case, and a JSON true is entered as the logical
  // value, not as text.
  EXPECT_EQ(ok(*s, "cell.set", {{"cell", "sheet1!D1"}, {"input", true}}), (Json{{"cell", "D1"}, {"value", "TRUE"}}));
  EXPECT_EQ(value_at(*s, 0, 3), Value::boolean(true));
}

TEST(EditCellSet, RecalculatesDependentsAndLeavesOneUndoEntry) {
  Workbook w;
  w.sheet_mut(0)->set_value(0, 0, Value::number(1));
  w.sheet_mut(0)->set_cell(0, 1, Cell::with_formula(Formula::make("=A1*2")));
  auto s = open(std::move(w));
  // Opening the workbook calculates it: B1 shows 2 before a command has run, though its formula
  // was put in without a result.
  EXPECT_EQ(value_at(*s, 0, 1), Value::number(2));
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "21"}});
  EXPECT_EQ(value_at(*s, 0, 1), Value::number(42));
  // The recalculation belongs to the edit that caused it, so entering 21 and updating B1 to 42
  // make a single undo entry.
  ASSERT_EQ(s->active_doc()->undo.size(), 1u);
  EXPECT_EQ(s->active_doc()->undo.back().label, "Enter Cell");
  // A formula referring to another formula follows too.
  ok(*s, "cell.set", {{"cell", "C1"}, {"input", "=sum(A1:B1"}});
  // The missing closing bracket is supplied on entry and the case of the function name does not
  // matter: 21 + 42 is 63. With A1 at 1 below, B1 becomes 2 and the sum 3, so B1 has to be
  // calculated before C1.
  EXPECT_EQ(value_at(*s, 0, 2), Value::number(63));
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "1"}});
  EXPECT_EQ(value_at(*s, 0, 2), Value::number(3));
}

TEST(EditCellSet, NullInputEmptiesButKeepsTheFormat) {
  Workbook w;
  const StyleId pct = format(w, "0%");
  w.sheet_mut(0)->set_cell(0, 0, Cell(Value::number(0.5), pct));
  auto s = open(std::move(w));
  EXPECT_EQ(ok(*s, "cell.set", {{"cell", "A1"}, {"input", nullptr}}), (Json{{"cell", "A1"}, {"value", ""}}));
  ASSERT_NE(cell_at(*s, 0, 0), nullptr);
  EXPECT_TRUE(cell_at(*s, 0, 0)->value.is_empty());
  EXPECT_EQ(cell_at(*s, 0, 0)->style, pct);
}

TEST(EditCellSet, RefusalsChangeNothing) {
  auto s = open();
  // This entry gives A1 a value and the undo list one step, so the checks at the end would notice
  // a refusal that cleared the cell or added or dropped a step.
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "7"}});
  const WorkbookRef before = s->active_doc()->workbook;
  const std::size_t entries = s->active_doc()->undo.size();
  // An empty text leaves the wording open and checks the kind of error alone. Among the cells,
  // XFE1 is one column past the last, XFD; A1:B2 is more than one cell; and 3 is not text.
  struct Case {
    Json params;
    ErrorKind kind;
    std::string text;
  } cases[] = {
      {{{"cell", "A1"}}, ErrorKind::InvalidParams, "invalid parameters for `cell.set`: missing `input` (or `value`)"},
      {{{"cell", "A1"}, {"input", "=ROUND(1)"}},
       ErrorKind::Message,
       "ROUND has too few arguments. Use ROUND(number, num_digits)"},
      {{{"cell", "A1"}, {"input", "=1+*"}}, ErrorKind::Message, ""},
      {{{"cell", "A1"}, {"input", "=PY(1)"}}, ErrorKind::Message, std::string(typed_input::kPythonRefusal)},
      {{{"cell", "A1"}, {"input", "1"}, {"sheet", "Nope"}}, ErrorKind::InvalidParams, ""},
      {{{"cell", "XFE1"}, {"input", "1"}}, ErrorKind::InvalidParams, ""},
      {{{"cell", "A1:B2"}, {"input", "1"}}, ErrorKind::InvalidParams, ""},
      {{{"cell", 3}, {"input", "1"}}, ErrorKind::InvalidParams, ""},
  };
  for (const auto& c : cases) {
    const EngineError e = fail(*s, "cell.set", c.params);
    EXPECT_EQ(e.kind(), c.kind) << c.params.dump() << " -> " << e.to_string();
    if (!c.text.empty()) {
      EXPECT_EQ(e.to_string(), c.text);
    }
    if (c.params.contains("input") && c.params["input"] == "=1+*") {
      EXPECT_TRUE(e.to_string().starts_with("There's a problem with this formula: ")) << e.to_string();
    }
  }
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_EQ(s->active_doc()->undo.size(), entries);
  // Without a document.
  Session none;
  // Through execute the row's availability check refuses first, with NotAvailable. The next call
  // goes straight to the handler, past that check, and gets the handler's own NoWorkbook.
  EXPECT_EQ(none.execute("cell.set", {{"input", "1"}}).error().kind(), ErrorKind::NotAvailable);
  EXPECT_EQ(cmd::edit::cell::cell_set(none, {{"input", "1"}}).error().kind(), ErrorKind::NoWorkbook);
}

TEST(EditCellSet, LockedCellOfAProtectedSheet) {
  Workbook w;
  Style open_style;
  // Cells are locked by default, which has no effect until the sheet is protected. Protection then
  // blocks A1, while A2, given this unlocked style beforehand, still takes input.
  open_style.protection.locked = false;
  const StyleId unlocked = w.styles.intern(open_style);
  w.sheet_mut(0)->set_style(1, 0, unlocked);
  w.sheet_mut(0)->protection = features::SheetProtection{};
  auto s = open(std::move(w));
  const EngineError e = fail(*s, "cell.set", {{"cell", "A1"}, {"input", "1"}});
  EXPECT_EQ(e.kind(), ErrorKind::Message);
  EXPECT_EQ(e.to_string(), "The cell or chart you're trying to change is on a protected sheet.");
  EXPECT_EQ(ok(*s, "cell.set", {{"cell", "A2"}, {"input", "1"}}), (Json{{"cell", "A2"}, {"value", "1"}}));
}

TEST(EditCellSet, ArrayFormulaOverTheSelection) {
  Workbook w;
  for (std::uint32_t r = 0; r < 3; ++r)
    for (std::uint32_t c = 4; c < 7; ++c) w.sheet_mut(0)->set_value(r, c, Value::number(r * 3 + (c - 4) + 1));
  w.sheet_mut(0)->set_value(2, 2, Value::text("in the way"));
  auto s = open(std::move(w));
  // The named cell B1 lies inside the selection, so the array covers the whole of A1:C3 and its
  // formula sits in the top-left cell A1. The references are not shifted by the distance from B1
  // to A1.
  s->active_doc()->selection = Selection::range(rect("A1:C3"));
  ok(*s, "cell.set", {{"cell", "B1"}, {"input", "=E1:G3*2"}, {"array", true}});
  const Cell* head = cell_at(*s, 0, 0);
  ASSERT_TRUE(head && head->formula);
  EXPECT_EQ(head->formula->text_at({0, 0}), "E1:G3*2");
  EXPECT_EQ(head->formula->array, rect("A1:C3"));
  // The text that stood in the area is gone; the results fill it.
  EXPECT_EQ(value_at(*s, 0, 0), Value::number(2));
  EXPECT_EQ(value_at(*s, 2, 2), Value::number(18));
  // Outside the selection the array is the cell alone.
  ok(*s, "cell.set", {{"cell", "J1"}, {"input", "=E1:G3*2"}, {"array", true}});
  EXPECT_EQ(cell_at(*s, 0, 9)->formula->array, rect("J1"));
  // Changing one cell of the array is refused.
  EXPECT_EQ(fail(*s, "cell.set", {{"cell", "B2"}, {"input", "1"}}).to_string(), "You can't change part of an array.");
}

TEST(EditCellSet, ArrayEntryOfAPlainValueAndOnAnotherSheet) {
  Workbook w;
  const StyleId pct = format(w, "0%");
  w.sheet_mut(0)->set_cell(1, 1, Cell(Value::number(9), pct));
  w.sheets.push_back(quarn_model::workbook::SheetRef::make(Sheet("Two")));
  auto s = open(std::move(w));
  s->active_doc()->selection = Selection::range(rect("A1:B2"));
  // A plain value entered as an array is stored once, in the top-left cell. The rest of the
  // selection is emptied but keeps its formats, as B2 shows.
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "7"}, {"array", true}});
  EXPECT_EQ(value_at(*s, 0, 0), Value::number(7));
  EXPECT_FALSE(cell_at(*s, 0, 0)->formula);
  ASSERT_NE(cell_at(*s, 1, 1), nullptr);
  EXPECT_TRUE(cell_at(*s, 1, 1)->value.is_empty());
  EXPECT_EQ(cell_at(*s, 1, 1)->style, pct);
  // On a sheet other than the active one the area is the cell alone.
  ok(*s, "cell.set", {{"sheet", "Two"}, {"cell", "A1"}, {"input", "=1+1"}, {"array", true}});
  // The selection belongs to the first sheet, so it does not widen an entry on `Two`, although A1
  // would lie inside it by position.
  EXPECT_EQ(wb(*s).sheet(1)->cell(0, 0)->formula->array, rect("A1"));
}

TEST(EditCellSet, ArrayOverTheWholeSheetStaysBounded) {
  Workbook w;
  w.sheet_mut(0)->set_value(0, 5, Value::text("gone"));
  auto s = open(std::move(w));
  // A whole sheet has 1,048,576 rows of 16,384 cells, about 17 billion positions. The array still
  // takes that full range, but clearing what stood there goes through a bounded number of
  // positions; F1 is the sixth of the first row and so is reached.
  s->active_doc()->selection = Selection::range(RangeRef::all());
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "=1"}, {"array", true}});
  const Cell* head = cell_at(*s, 0, 0);
  ASSERT_TRUE(head && head->formula);
  EXPECT_EQ(head->formula->array, RangeRef::all());
  EXPECT_EQ(cell_at(*s, 0, 5), nullptr);  // within the first million positions
}

TEST(EditCellSet, MultiCellArrayInATableIsRefused) {
  Workbook w;
  features::Table t;
  t.name = "T";
  t.range = rect("B2:C5");
  w.sheet_mut(0)->tables.push_back(t);
  auto s = open(std::move(w));
  // A1 is outside the table, but the selection A1:B3 overlaps B2:C5 in B2:B3. The area the array
  // would cover decides, not the cell that is named.
  s->active_doc()->selection = Selection::range(rect("A1:B3"));
  EXPECT_EQ(fail(*s, "cell.set", {{"cell", "A1"}, {"input", "=1"}, {"array", true}}).to_string(),
            "Multi-cell array formulas aren't allowed in tables.");
}

TEST(EditCellSet, GrowsTheAutoFilterDownward) {
  Workbook w;
  // The filter ends at row 3, so row 4 is directly below it. It takes in that row when something
  // is entered there under one of its columns, A or B; C4 and an empty B4 leave it alone.
  w.sheet_mut(0)->autofilter = features::AutoFilter{rect("A1:B3"), {}};
  auto s = open(std::move(w));
  ok(*s, "cell.set", {{"cell", "C4"}, {"input", "x"}});  // outside its columns
  EXPECT_EQ(sheet0(*s).autofilter->range, rect("A1:B3"));
  ok(*s, "cell.set", {{"cell", "B4"}, {"input", ""}});  // nothing entered
  EXPECT_EQ(sheet0(*s).autofilter->range, rect("A1:B3"));
  ok(*s, "cell.set", {{"cell", "B4"}, {"input", "x"}});
  EXPECT_EQ(sheet0(*s).autofilter->range, rect("A1:B4"));
}

// ---- range.setValues ----

TEST(EditSetValues, MixedValuesAndConversions) {
  auto s = open();
  ok(*s, "cell.set", {{"cell", "E2"}, {"input", "old"}});
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "=SUM(B2:E2)"}});
  // The row lands in B2:E2. `cells` includes the null, which clears E2, while `convertedCount` is
  // about strings stored as another type: "2" became a number, but 1 and true came in typed
  // already.
  const Json r = ok(*s, "range.setValues", {{"range", "B2"}, {"values", Json::array({Json::array({1, "2", true, nullptr})})}});
  EXPECT_EQ(r["cells"], 4);
  EXPECT_EQ(r["convertedCount"], 1);
  EXPECT_EQ(r["converted"], Json::array({Json{{"cell", "C2"}, {"input", "2"}, {"stored", "2"}}}));
  EXPECT_EQ(value_at(*s, 1, 1), Value::number(1));
  EXPECT_EQ(value_at(*s, 1, 2), Value::number(2));
  EXPECT_EQ(value_at(*s, 1, 3), Value::boolean(true));
  EXPECT_EQ(cell_at(*s, 1, 4), nullptr);
  // SUM leaves out a logical value it finds in a range, so B2:E2 adds up to 1 + 2 = 3.
  EXPECT_EQ(value_at(*s, 0, 0), Value::number(3));  // the dependent SUM followed
  ASSERT_EQ(s->active_doc()->undo.size(), 3u);
  EXPECT_EQ(s->active_doc()->undo.back().label, "Set Values");
}

TEST(EditSetValues, ParseOrKeepStrings) {
  auto s = open();
  const Json parsed =
      ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::array({Json::array({"05.04.2026", "2.500"})})}});
  EXPECT_EQ(parsed["convertedCount"], 2);
  EXPECT_EQ(parsed["converted"][0], (Json{{"cell", "A1"}, {"input", "05.04.2026"}, {"stored", "5/4/2026"}}));
  EXPECT_EQ(parsed["converted"][1]["stored"], "2.5");
  EXPECT_EQ(value_at(*s, 0, 1), Value::number(2.5));

  const Json kept = ok(*s, "range.setValues",
                        {{"range", "A3"},
                         {"parse", false},
                         {"values", Json::array({Json::array({"05.04.2026", "'x", "0012", "=1+1", "a\nb", 3})})}});
  // With `parse` false the strings are kept as written, apostrophe and leading zeros included, and
  // none counts as converted. A string that starts with an equals sign is still a formula, and a
  // line feed still turns wrapping on.
  EXPECT_EQ(kept["convertedCount"], 0);
  EXPECT_EQ(kept["cells"], 6);
  EXPECT_EQ(value_at(*s, 2, 0), Value::text("05.04.2026"));
  EXPECT_EQ(value_at(*s, 2, 1), Value::text("'x"));
  EXPECT_EQ(value_at(*s, 2, 2), Value::text("0012"));
  EXPECT_EQ(formula_at(*s, 2, 3), "1+1");
  EXPECT_EQ(value_at(*s, 2, 3), Value::number(2));
  EXPECT_TRUE(wb(*s).styles.get(cell_at(*s, 2, 4)->style).align.wrap);
  EXPECT_EQ(value_at(*s, 2, 5), Value::number(3));
  // An empty string clears even with parse false.
  ok(*s, "range.setValues", {{"range", "A3"}, {"parse", false}, {"values", Json::array({Json::array({""})})}});
  EXPECT_EQ(cell_at(*s, 2, 0), nullptr);
}

TEST(EditSetValues, ShapesOfValues) {
  auto s = open();
  EXPECT_EQ(ok(*s, "range.setValues", {{"values", Json::array()}}),
            (Json{{"cells", 0}, {"convertedCount", 0}, {"converted", Json::array()}}));
  // Rows are lists: a flat list is neither a row nor a column.
  EXPECT_EQ(fail(*s, "range.setValues", {{"range", "B1"}, {"values", Json::array({Json::array({"a"}), "b"})}})
                .to_string(),
            "invalid parameters for `values`: rows of cells are lists: row 2 is \"b\", not a list (write [[1,2,3]] "
            "for a row of cells, [[1],[2],[3]] for a column)");
  // The first row was well formed, yet B1 stays empty: one row that is not a list refuses the
  // whole block.
  EXPECT_TRUE(value_at(*s, 0, 1).is_empty());
  // Values given a range of more than one cell fit in it; a cell alone is
  // where they start.
  const Json six = Json::array({Json::array({1}), Json::array({2}), Json::array({3}), Json::array({4}),
                                Json::array({5}), Json::array({6})});
  EXPECT_EQ(fail(*s, "range.setValues", {{"range", "H1:H2"}, {"values", six}}).to_string(),
            "invalid parameters for `values`: 6 rows \u00d7 1 column, larger than H1:H2 (2 rows \u00d7 1 column): "
            "give a range of that size, or its top-left cell alone to write from it");
  EXPECT_EQ(fail(*s, "range.setValues", {{"range", "H1:H6"}, {"values", Json::array({Json::array({1, 2})})}})
                .to_string(),
            "invalid parameters for `values`: 1 row \u00d7 2 columns, larger than H1:H6 (6 rows \u00d7 1 column): "
            "give a range of that size, or its top-left cell alone to write from it");
  EXPECT_TRUE(value_at(*s, 0, 7).is_empty());
  EXPECT_EQ(ok(*s, "range.setValues", {{"range", "H1:H6"}, {"values", six}})["cells"], 6);
  EXPECT_EQ(ok(*s, "range.setValues", {{"range", "H1:I9"}, {"values", six}})["cells"], 6);
  EXPECT_EQ(ok(*s, "range.setValues", {{"range", "J1"}, {"values", six}})["cells"], 6);
  EXPECT_EQ(value_at(*s, 5, 9), Value::number(6));
  // `cell` names the anchor as `range` does, so a script writing chunks
  // from their first cells lands each where it says.
  ok(*s, "range.setValues", {{"cell", "C3"}, {"values", Json::array({Json::array({7})})}});
  EXPECT_EQ(value_at(*s, 2, 2), Value::number(7));
  // Beyond the grid: skipped and not counted.
  const Json edge =
      ok(*s, "range.setValues", {{"range", "XFC1048575"}, {"values", Json::array({Json::array({1, 2, 3}), Json::array({4, 5, 6})})}});
  // From XFC1048575 there is room for two columns and two rows, so 1, 2, 4 and 5 are stored, 5 in
  // the last cell of the grid, while 3 and 6 fall outside.
  EXPECT_EQ(edge["cells"], 4);
  EXPECT_EQ(value_at(*s, 1048575, 16383), Value::number(5));
  // Containers are typed as their JSON text; -0 is stored as 0.
  ok(*s, "range.setValues", {{"range", "D1"}, {"values", Json::array({Json::array({Json::array({1, 2}), -0.0})})}});
  EXPECT_EQ(value_at(*s, 0, 3), Value::text("[1,2]"));
  // -0.0 compares equal to 0, so the sign bit is looked at instead.
  EXPECT_FALSE(std::signbit(value_at(*s, 0, 4).as_number()));
}

// A block of formulas entered in one command stores the very cells that
// entering each formula alone stores: moved copies of a formula take its
// tree shifted, everything else is parsed.
TEST(EditSetValues, FormulasEnteredTogetherMatchFormulasEnteredAlone) {
  Json rows = Json::array();
  for (int r = 1; r <= 12; ++r) {
    const std::string n = std::to_string(r);
    // Row 1 has no row above it and refers to its own; otherwise its formula would name A0, which
    // is no cell.
    const std::string up = std::to_string(r > 1 ? r - 1 : 1);
    // The columns mix runs of moved copies with breaks in them. `A$1` stays while the other end of
    // its range moves, the fourth column changes formula from row 6 on, the fifth has the row
    // number inside a quoted text, which does not move as a reference does, and in the last each
    // third row is a lower-case reference among percent formulas.
    rows.push_back(Json::array({r, "=A" + n + "*2+1", "=SUM(A$1:A" + n + ")", r < 6 ? "=TODAY()+A" + n : "=B" + n + "-A" + up,
                                "=IF(A" + n + ">3,\"A" + n + "\",$A$1)", r % 3 == 0 ? "=a" + n : "=A" + n + "%"}));
  }
  auto together = open();
  ok(*together, "range.setValues", {{"range", "A1"}, {"values", rows}});
  auto alone = open();
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < rows[r].size(); ++c)
      ok(*alone, "cell.set", {{"cell", CellRef{r, c}.a1()}, {"input", rows[r][c]}});
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    for (std::uint32_t c = 1; c < rows[r].size(); ++c) {
      const Cell* a = cell_at(*together, r, c);
      const Cell* b = cell_at(*alone, r, c);
      ASSERT_TRUE(a && b && a->formula && b->formula) << r << "," << c;
      const CellRef at{r, c};
      EXPECT_TRUE(quarn_model::Formula::same_at(*a->formula, *b->formula, at))
          << a->formula->text_at(at) << " / " << b->formula->text_at(at);
      // Style ids belong to their own workbook's table and may differ between the two, so the
      // styles themselves are compared.
      EXPECT_EQ(wb(*together).styles.get(a->style), wb(*alone).styles.get(b->style)) << a->formula->text_at(at);
      EXPECT_EQ(a->value, b->value) << a->formula->text_at(at);
    }
  }
}

// Texts entered in one block are stored as typing each alone stores them,
// under every kind of format: random texts built from the typed-input
// grammar's pieces, formulas and line feeds among them.
TEST(EditSetValues, TextsEnteredTogetherMatchTextsTypedAlone) {
  static constexpr std::string_view kPieces[] = {"Item", "order", "Jan", "march", "TRUE", "x", "1", "25", "0.5",
                                                 " ",    "-",     "/",   ":",     ",",    "%", "$", "(", ")",
                                                 "=",    "'",     "+",   "\n",   "A1",   "am"};
  Workbook base;
  Style wrapped;
  wrapped.align.wrap = true;
  const StyleId formats[] = {0, format(base, "@"), format(base, "0%"), base.styles.intern(wrapped), format(base, "0.00")};
  constexpr std::uint32_t kCols = std::size(formats);
  // The seed is fixed and the raw output of mt19937, whose sequence the C++ standard lays down, is
  // used directly. The texts are therefore the same on each run, and a failure can be repeated.
  std::mt19937 rng(108);
  Json rows = Json::array();
  for (std::uint32_t r = 0; r < 120; ++r) {
    Json row = Json::array();
    for (std::uint32_t c = 0; c < kCols; ++c) {
      // The format is set before the text is tried below, since the same text may be read
      // differently under another format.
      base.sheet_mut(0)->set_style(r, c, formats[c]);
      // A formula that does not parse would fail the whole block.
      std::string text;
      // Draws one to four pieces at a time until input_to_cell accepts the text for this very
      // cell. A refused draw is cleared and drawn again from the start, not added to.
      do {
        text.clear();
        for (std::size_t k = 1 + rng() % 4; k > 0; --k) text += kPieces[rng() % std::size(kPieces)];
      } while (!typed_input::input_to_cell(text, 0, r, c, base));
      row.push_back(text);
    }
    rows.push_back(std::move(row));
  }
  auto together = open(base);
  ok(*together, "range.setValues", {{"range", "A1"}, {"values", rows}});
  auto alone = open(base);
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < kCols; ++c) {
      const std::string text = rows[r][c];
      ok(*alone, "cell.set", {{"cell", CellRef{r, c}.a1()}, {"input", text}});
      const Cell* a = cell_at(*together, r, c);
      const Cell* b = cell_at(*alone, r, c);
      SCOPED_TRACE(text);
      // The two routes must also agree on storing nothing. That case leaves the round here, before
      // the cells are dereferenced.
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (a == nullptr) continue;
      EXPECT_EQ(a->value, b->value);
      EXPECT_EQ(static_cast<bool>(a->formula), static_cast<bool>(b->formula));
      if (a->formula && b->formula) {
        EXPECT_TRUE(quarn_model::Formula::same_at(*a->formula, *b->formula, {r, c}));
      }
      EXPECT_EQ(wb(*together).styles.get(a->style), wb(*alone).styles.get(b->style));
    }
}

// A block of texts that repeat down their columns is stored as typing each
// alone stores it: a few words, numbers, dates, percentages and quoted
// texts again and again, a column of texts that hardly repeat (long enough
// for the block to stop looking for repeats there) with some that do, and
// a column whose format changes from row to row.
TEST(EditSetValues, RepeatedTextsMatchTextsTypedAlone) {
  static constexpr std::string_view kRepeats[] = {"North", "South", "12", "1/2/2024", "5%", "'7", "TRUE",
                                                  "a\nb",  "",      "  x ", "=1+2", "-3", "+A1", "march"};
  Workbook base;
  const StyleId formats[] = {0, format(base, "@"), format(base, "0%"), format(base, "0.00")};
  std::mt19937 rng(4402);
  constexpr std::uint32_t kRows = 9000;
  Json rows = Json::array();
  for (std::uint32_t r = 0; r < kRows; ++r) {
    // About a third of the rows get a format drawn at random in column C, so a text repeated there
    // may be stored as different cells: `12` is 0.12 under the percent format and 12 under `0.00`.
    // A result remembered by its text alone would therefore be wrong here.
    if (rng() % 3 == 0) base.sheet_mut(0)->set_style(r, 2, formats[rng() % std::size(formats)]);
    const std::string_view word = kRepeats[rng() % std::size(kRepeats)];
    const std::string rare = rng() % 8 == 0 ? std::string(word) : fmt::format("note {}", rng() % 100000);
    rows.push_back(Json::array({word, rare, kRepeats[rng() % std::size(kRepeats)]}));
  }
  auto together = open(base);
  ok(*together, "range.setValues", {{"range", "A1"}, {"values", rows}});
  // The single entries are not run as commands: input_to_cell returns the cell that typing would
  // store, and that is compared with the block. Styles of the returned cells are looked up in this
  // copy, which starts with the same formats as the session.
  Workbook alone = base;
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) {
      const std::string text = rows[r][c];
      SCOPED_TRACE(text + " at " + (CellRef{r, c}).a1());
      auto typed = typed_input::input_to_cell(text, 0, r, c, alone);
      ASSERT_TRUE(typed);
      const Cell* a = cell_at(*together, r, c);
      const std::optional<Cell>& b = *typed;
      ASSERT_EQ(a == nullptr, !b.has_value());
      if (a == nullptr) continue;
      ASSERT_EQ(static_cast<bool>(a->formula), static_cast<bool>(b->formula));
      // A formula's value is its result once the block is calculated.
      if (a->formula) {
        EXPECT_TRUE(quarn_model::Formula::same_at(*a->formula, *b->formula, {r, c}));
      } else {
        EXPECT_EQ(a->value, b->value);
      }
      EXPECT_EQ(wb(*together).styles.get(a->style), alone.styles.get(b->style));
    }
}

TEST(EditSetValues, ConversionListIsCapped) {
  auto s = open();
  Json row = Json::array();
  for (int i = 0; i < 25; ++i) row.push_back(std::to_string(i));
  row.push_back(std::string(40, '9'));
  const Json r = ok(*s, "range.setValues", {{"values", Json::array({row})}});
  // The 25 numbers 0 to 24 and the text of 40 nines make 26 conversions. The count is the full
  // one, but the list stops at 20, so its last entry is the twentieth column, T.
  EXPECT_EQ(r["convertedCount"], 26);
  EXPECT_EQ(r["converted"].size(), 20u);
  EXPECT_EQ(r["converted"][19]["cell"], "T1");
  // Long texts are clipped in the report.
  const Json one = ok(*s, "range.setValues", {{"values", Json::array({Json::array({std::string(40, '9')})})}});
  EXPECT_EQ(one["converted"][0]["input"], std::string(32, '9') + "\u2026");
}

TEST(EditSetValues, Refusals) {
  auto s = open();
  const WorkbookRef before = s->active_doc()->workbook;
  struct Case {
    Json params;
    std::string text;
  } cases[] = {
      {Json::object(), "invalid parameters for `range.setValues`: missing `values` (array of rows)"},
      {{{"values", "x"}}, "invalid parameters for `range.setValues`: missing `values` (array of rows)"},
      {{{"values", Json::array()}, {"parse", "yes"}}, "invalid parameters for `range.setValues`: parse \"yes\": true or false"},
      {{{"values", Json::array({Json::array({1, "=ROUND(1)"})})}},
       "ROUND has too few arguments. Use ROUND(number, num_digits)"},
      {{{"values", Json::array({1})}, {"range", "A1:"}}, ""},
  };
  for (const auto& c : cases) {
    const EngineError e = fail(*s, "range.setValues", c.params);
    if (!c.text.empty()) {
      EXPECT_EQ(e.to_string(), c.text);
    }
  }
  // In the block with =ROUND(1) a valid 1 comes first. It must not be kept when the formula beside
  // it is refused: a block is entered whole or not at all.
  EXPECT_EQ(s->active_doc()->workbook, before);
  Json rows = Json::array();
  for (std::size_t i = 0; i <= cmd::edit::cell::kMaxSetRows; ++i) rows.push_back(nullptr);
  EXPECT_EQ(fail(*s, "range.setValues", {{"values", std::move(rows)}}).to_string(),
            "invalid parameters for `range.setValues`: 1048577 rows of `values`, more than the 1048576 rows of a sheet");
}

// ---- range.fill ----

TEST(EditFill, RelativeFormulasFollowTheCell) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "C1"}, {"values", Json::array({Json::array({1, 2}), Json::array({3, 4})})}});
  EXPECT_TRUE(ok(*s, "range.fill", {{"range", "A1:B2"}, {"input", "=C1"}}).is_null());
  EXPECT_EQ(formula_at(*s, 0, 0), "C1");
  EXPECT_EQ(formula_at(*s, 0, 1), "D1");
  EXPECT_EQ(formula_at(*s, 1, 0), "C2");
  EXPECT_EQ(formula_at(*s, 1, 1), "D2");
  EXPECT_EQ(value_at(*s, 1, 1), Value::number(4));
  EXPECT_EQ(s->active_doc()->undo.back().label, "Fill Range With Input");
  ok(*s, "range.fill", {{"range", "A1:B2"}, {"input", "=$C$1"}});
  for (std::uint32_t r = 0; r < 2; ++r)
    for (std::uint32_t c = 0; c < 2; ++c) EXPECT_EQ(formula_at(*s, r, c), "$C$1");
}

// The input is read as written for the active cell when a target range
// holds it, else for the top-left cell of the first range given, so a
// formula never lands shifted onto the cells it reads.
TEST(EditFill, InputIsWrittenForTheActiveCellOrTheFirstRange) {
  struct Case {
    const char* active;
    const char* range;
    const char* input;
    std::vector<std::pair<const char*, const char*>> formulas;  // cell, formula
  };
  // In the second case A1 is outside the target, so the anchor is B3, from the first range given
  // and not the topmost: B1 lies two rows up and gets A3. In the fourth, the active C2 is inside
  // the second range and outranks the first: A1 lies two columns left and one row up of it, which
  // turns D2 into B1.
  const std::vector<Case> cases = {
      {"A1", "B1:B3", "=A1*2+1", {{"B1", "A1*2+1"}, {"B2", "A2*2+1"}, {"B3", "A3*2+1"}}},
      {"A1", "B3,B1:B2", "=A5", {{"B3", "A5"}, {"B1", "A3"}, {"B2", "A4"}}},
      {"B2", "A1:C3", "=D2", {{"A1", "C1"}, {"B2", "D2"}, {"C3", "E3"}}},
      {"C2", "A1:A2,C1:C3", "=D2", {{"A1", "B1"}, {"C1", "D1"}, {"C3", "D3"}}},
      // From B2, =A1 above and left of A1 wraps.
      {"B2", "A1:B2", "=A1", {{"A1", "XFD1048576"}, {"B2", "A1"}}},
  };
  for (const auto& c : cases) {
    auto s = open();
    const auto active = *CellRef::parse(c.active);
    s->active_doc()->selection = Selection::at(active.row, active.col);
    ok(*s, "range.fill", {{"range", c.range}, {"input", c.input}});
    for (const auto& [at, formula] : c.formulas) {
      const auto ref = *CellRef::parse(at);
      EXPECT_EQ(formula_at(*s, ref.row, ref.col), formula) << c.range << " " << at;
    }
  }
  // Without `range` the selection is the target and the active cell the anchor.
  auto s = open();
  s->active_doc()->selection = Selection::range(rect("B1:B2"));
  // Makes the active cell differ from the top-left cell of the selection. B1 is one row above B2
  // and gets A1; with B1 as the anchor it would have kept A2.
  s->active_doc()->selection.active = *CellRef::parse("B2");
  ok(*s, "range.fill", {{"input", "=A2"}});
  EXPECT_EQ(formula_at(*s, 0, 1), "A1");
  // A target on another sheet than the active one starts at its first range.
  Workbook w;
  w.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  auto two = open(std::move(w));
  // By its position B2 would fall inside B1:B2, but it is active on the first sheet and does not
  // count on Sheet2. So =A1 is written for B1; read from B2, it would have moved above row 1 there
  // and wrapped.
  two->active_doc()->selection = Selection::at(1, 1);
  ok(*two, "range.fill", {{"range", "Sheet2!B1:B2"}, {"input", "=A1"}});
  const Sheet& second = *wb(*two).sheet(1);
  EXPECT_EQ(second.cell(0, 1)->formula->text_at({0, 1}), "A1");
  EXPECT_EQ(second.cell(1, 1)->formula->text_at({1, 1}), "A2");
}

// A formula filled over a block is one shape moved to each cell: every
// cell holds the anchor's tree moved by its distance (wrapping at the
// grid's edges), its text that tree's printing, and a cell left of or above
// the anchor wraps as a typed copy would.
TEST(EditFill, ABlockIsOneShapeMoved) {
  struct Case {
    const char* active;
    const char* range;
    const char* input;
  };
  // The anchors are the first cell, a cell in the middle of its block and the last cell of the
  // grid. From C3, cells above and to the left push =A1 over the edge: in A1, two up and two left,
  // it becomes XFC1048575.
  const Case cases[] = {
      {"A1", "A1:H40", "=A2*$B$1+SUM(C1:D$2)-'Other sheet'!E5"},
      {"C3", "A1:E6", "=A1+B$1+$A2"},
      {"XFD1048576", "XFA1048570:XFD1048576", "=B2"},
  };
  for (const Case& c : cases) {
    Workbook w;
    w.sheets.push_back(quarn_model::SheetRef::make(Sheet("Other sheet")));
    auto s = open(std::move(w));
    const auto anchor = *CellRef::parse(c.active);
    s->active_doc()->selection = Selection::at(anchor.row, anchor.col);
    ok(*s, "range.fill", {{"range", c.range}, {"input", c.input}});
    const auto base = quarn_model::Formula::make(c.input);
    ASSERT_TRUE(base.held_tree());
    const quarn_model::FormulaRef& first = cell_at(*s, anchor.row, anchor.col)->formula;
    for (const CellRef at : rect(c.range).iter()) {
      const auto* cell = cell_at(*s, at.row, at.col);
      ASSERT_TRUE(cell != nullptr && cell->formula) << at.a1();
      // The expected formula is worked out apart from the fill, by shifting the tree of the typed
      // formula. The coordinates are widened to signed 64 bits before subtracting, as the distance
      // is negative above and left of the anchor.
      const auto moved = quarn_model::Formula::from_expr(quarn_formula::adjust::shift_relative_wrapping(
          *base.held_tree(), std::int64_t{at.row} - anchor.row, std::int64_t{at.col} - anchor.col));
      EXPECT_EQ(cell->formula->text_at(at), moved.text_at(at)) << at.a1();
      EXPECT_TRUE(cell->formula->expr_arc(at)->eq(*moved.held_tree())) << at.a1();
      // The block holds one record.
      EXPECT_TRUE(cell->formula.same(first)) << at.a1();
    }
  }
}

TEST(EditFill, ValuesPerFormatAndNonTextInput) {
  Workbook w;
  const StyleId pct = format(w, "0%");
  w.sheet_mut(0)->set_style(1, 0, pct);
  auto s = open(std::move(w));
  s->active_doc()->selection = Selection::range(rect("A1:A3"));
  ok(*s, "range.fill", {{"input", "5"}});
  EXPECT_EQ(value_at(*s, 0, 0), Value::number(5));
  // The one text is read for each cell's own format: `5` in A2, formatted as a percentage, means
  // 5% and is stored as 0.05.
  EXPECT_EQ(value_at(*s, 1, 0), Value::number(0.05));
  EXPECT_EQ(value_at(*s, 2, 0), Value::number(5));
  // Several ranges; only a JSON string is input, anything else clears.
  ok(*s, "range.fill", {{"range", "A1:A3,C1"}, {"input", 7}});
  EXPECT_EQ(cell_at(*s, 0, 0), nullptr);
  EXPECT_EQ(cell_at(*s, 1, 0)->style, pct);
  EXPECT_TRUE(cell_at(*s, 1, 0)->value.is_empty());
}

TEST(EditFill, SizeLimitAndRefusals) {
  auto s = open();
  const WorkbookRef before = s->active_doc()->workbook;
  // 3 x 666,667 = 2,000,001 cells, after a small range already entered.
  EXPECT_EQ(fail(*s, "range.fill", {{"range", "A1:A10,A1:C666667"}, {"input", "x"}}).to_string(),
            "invalid parameters for `range.fill`: range too large");
  EXPECT_EQ(fail(*s, "range.fill", {{"range", "A1:B2"}, {"input", "=ROUND(1)"}}).to_string(),
            "ROUND has too few arguments. Use ROUND(number, num_digits)");
  // The range A1:A10 is within the limit by itself, but the larger one after it refuses the whole
  // command, so nothing of either may remain in the workbook.
  EXPECT_EQ(s->active_doc()->workbook, before);
  // Exactly 2,000,000 cells run.
  ok(*s, "range.fill", {{"range", "A1:B1000000"}, {"input", ""}});
}

}  // namespace
}  // namespace edit_cell_test
}  // namespace quarn_engine::testing
