/*
 * Checks how a table's column names follow the cells of its header row, and what a rename does to
 * formulas, to the header cells and to recalculation. Some tests run commands such as cell.set
 * through a session. Others change a tx::Ctx by hand, mark the cells with touch and call
 * tables::sync_headers themselves, which lets them see the full_recalc flag and which sheets are
 * still shared with the source workbook. Either way the outcome is read back from the workbook,
 * comparing the column list with the header cells, since the two must agree after a sync.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "engine/tables.h"
#include "engine/transaction.h"
#include "formula/printer.h"
#include "model/cell.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace tables_sync_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::SheetRef;
using quarn_model::Style;
using quarn_model::StyleId;
using quarn_model::Workbook;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;
namespace features = quarn_model::features;

// The parse result is dereferenced unchecked, so the text must be a valid A1 range.
RangeRef rect(std::string_view a1) { return *RangeRef::parse(a1); }

// Table1 over `range` of the first sheet, its header cells holding `names`,
// and a second sheet "Sheet2" for formulas outside the table.
Workbook with_table(const std::vector<std::string>& names, std::string_view range = "A1:C4") {
  Workbook w;
  // A new workbook already holds one sheet, so this one gets index 1.
  w.sheets.push_back(SheetRef::make(Sheet("Sheet2")));
  features::Table t;
  t.name = "Table1";
  t.range = rect(range);
  Sheet& s = *w.sheet_mut(0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    features::TableColumn c;
    c.name = names[i];
    t.columns.push_back(c);
    // Name i goes i columns right of the range's start: with A1:C4, names[2] lands in C1. Fewer
    // names than the range is wide leave the last header positions without a cell or a column
    // entry.
    s.set_value(t.range.start.row, t.range.start.col + static_cast<std::uint32_t>(i), Value::text(names[i]));
  }
  s.tables.push_back(t);
  return w;
}

std::vector<std::string> names(const Workbook& w, std::size_t sheet = 0, std::size_t table = 0) {
  std::vector<std::string> out;
  for (const auto& c : w.sheet(sheet)->tables[table].columns) out.push_back(c.name);
  return out;
}

// Refers to the version current at the time of the call. An edit installs a new workbook, so call
// this again after each command instead of keeping the reference.
const Workbook& wb(const Session& s) { return *s.active_doc()->workbook; }

// The header cell as text, "<none>" without a cell and "<formula>" with one.
std::string header(const Workbook& w, std::uint32_t col, std::uint32_t row = 0) {
  const Cell* c = w.sheet(0)->cell(row, col);
  if (c == nullptr) return "<none>";
  if (c->formula) return "<formula>";
  // A number left in a header reads as "<not text>", so a match with "2024" also proves that the
  // cell now holds text.
  return c->value.is_text() ? std::string(c->value.as_text()) : "<not text>";
}

std::string formula_at(const Workbook& w, std::size_t sheet, std::string_view a1) {
  const CellRef at = *CellRef::parse(a1);
  const Cell* c = w.sheet(sheet)->cell(at.row, at.col);
  // The text comes back without its equals sign: "=SUM(Table1[A])" reads as "SUM(Table1[A])".
  return c != nullptr && c->formula ? c->formula->text_at(at) : std::string("<none>");
}

// Works on a clone, so the caller's workbook stays as it was and can be compared sheet by sheet
// with same().
tx::Ctx context(const Workbook& w) { return tx::Ctx(w.clone(), Selection{}); }

void set_text(tx::Ctx& ctx, std::size_t sheet, std::string_view a1, std::string_view text) {
  const CellRef at = *CellRef::parse(a1);
  ctx.workbook.sheet_mut(sheet)->set_value(at.row, at.col, Value::text(text));
  // The touch is what points sync_headers at the cell while full_recalc is not set.
  ctx.touch(sheet, at);
}

// ---- names from header cells ----

TEST(TableHeaderSync, BlankHeadersTakeTheirPositionAndASuffixWhenTaken) {
  // A blank header takes "Column" plus its position counted from 1, so index 2 gives Column3. If
  // that is taken, a 2 is appended to the whole name, which gives Column32.
  struct Case {
    std::vector<std::string> before;
    std::uint32_t cleared;
    std::vector<std::string> after;
  } cases[] = {
      {{"A", "B", "C"}, 2, {"A", "B", "Column3"}},
      {{"Column3", "B", "C"}, 2, {"Column3", "B", "Column32"}},
      {{"Column4", "B", "C", "D"}, 3, {"Column4", "B", "C", "Column42"}},
  };
  for (const Case& c : cases) {
    auto s = open(with_table(c.before, c.before.size() == 4 ? "A1:D4" : "A1:C4"));
    // Index 2 becomes 'C' and so "C1"; this works for single-letter columns only.
    const std::string cell = std::string(1, static_cast<char>('A' + c.cleared)) + "1";
    ok(*s, "cell.set", {{"cell", cell}, {"input", nullptr}});
    EXPECT_EQ(names(wb(*s)), c.after) << cell;
    EXPECT_EQ(header(wb(*s), c.cleared), c.after[c.cleared]) << cell;
  }
}

TEST(TableHeaderSync, SuffixCounterIsSharedAcrossCaseAndLivesForOneEdit) {
  auto s = open(with_table({"sales", "X", "Y"}));
  // Names clash regardless of case: "Sales" meets "sales" and gets 2, then "SALES" goes on with 3
  // in the same edit. Each keeps the case it was typed in.
  ok(*s, "range.setValues", {{"range", "B1:C1"}, {"values", Json::array({Json::array({"Sales", "SALES"})})}});
  EXPECT_EQ(names(wb(*s)), (std::vector<std::string>{"sales", "Sales2", "SALES3"}));
  EXPECT_EQ(header(wb(*s), 1), "Sales2");
  EXPECT_EQ(header(wb(*s), 2), "SALES3");
  // A later edit counts from 2 again and steps over the taken Sales2.
  ok(*s, "cell.set", {{"cell", "C1"}, {"input", "Sales"}});
  // The column's own old name, SALES3, does not count as taken; otherwise the result would be
  // Sales4.
  EXPECT_EQ(names(wb(*s))[2], "Sales3");
  EXPECT_EQ(header(wb(*s), 2), "Sales3");
}

TEST(TableHeaderSync, SameNewTextTwiceLeftCellKeepsItWhateverTheTouchOrder) {
  tx::Ctx ctx = context(with_table({"A", "B", "C"}));
  // C1 is touched before B1, so a sync that followed the touch order would give New to C and New2
  // to B.
  set_text(ctx, 0, "C1", "New");
  set_text(ctx, 0, "B1", "New");
  tables::sync_headers(ctx);
  EXPECT_EQ(names(ctx.workbook), (std::vector<std::string>{"A", "New", "New2"}));
  EXPECT_EQ(header(ctx.workbook, 2), "New2");
  EXPECT_TRUE(ctx.full_recalc);
}

TEST(TableHeaderSync, CaseOnlyChangeRenamesWithoutRewritingOrRecalculating) {
  Workbook w = with_table({"Sales", "B", "C"});
  w.sheet_mut(1)->set_cell(0, 0, Cell::with_formula(Formula::make("=SUM(Table1[Sales])")));
  tx::Ctx ctx = context(w);
  set_text(ctx, 0, "A1", "sales");
  tables::sync_headers(ctx);
  EXPECT_EQ(names(ctx.workbook)[0], "sales");
  // The formula keeps its old spelling because column lookup ignores case. With nothing to
  // rewrite, the second sheet need not be copied.
  EXPECT_EQ(formula_at(ctx.workbook, 1, "A1"), "SUM(Table1[Sales])");
  EXPECT_FALSE(ctx.full_recalc);
  EXPECT_TRUE(ctx.workbook.sheets[1].same(w.sheets[1]));
}

TEST(TableHeaderSync, SwappedHeadersAndTheFormulasFollowingThem) {
  Workbook w = with_table({"A", "B", "C"});
  Sheet& data = *w.sheet_mut(0);
  for (std::uint32_t r = 1; r <= 3; ++r) {
    data.set_value(r, 0, Value::number(1));
    data.set_value(r, 1, Value::number(10));
  }
  w.sheet_mut(1)->set_cell(0, 0, Cell::with_formula(Formula::make("=SUM(Table1[A])")));
  w.sheet_mut(1)->set_cell(1, 0, Cell::with_formula(Formula::make("=SUM(Table1[B])")));
  auto s = open(std::move(w));
  ok(*s, "range.setValues", {{"range", "A1:B1"}, {"values", Json::array({Json::array({"B", "A"})})}});
  // Columns are settled from left to right. When A1 asks for "B", the second column still has that
  // name, so the first becomes B2. That frees "A", which the second column then takes.
  EXPECT_EQ(names(wb(*s)), (std::vector<std::string>{"B2", "A", "C"}));
  EXPECT_EQ(header(wb(*s), 0), "B2");
  EXPECT_EQ(header(wb(*s), 1), "A");
  // References follow the column and not the text: the first formula still sums three cells of 1,
  // the second three cells of 10.
  EXPECT_EQ(formula_at(wb(*s), 1, "A1"), "SUM(Table1[B2])");
  EXPECT_EQ(formula_at(wb(*s), 1, "A2"), "SUM(Table1[A])");
  // The full recalculation after the rename gives the same sums as before.
  EXPECT_EQ(wb(*s).sheet(1)->value(0, 0), Value::number(3));
  EXPECT_EQ(wb(*s).sheet(1)->value(1, 0), Value::number(30));
}

// ---- what a header cell holds afterwards ----

TEST(TableHeaderSync, NumbersAndDatesBecomeTheirDisplayedTextInTheSameFormat) {
  auto s = open(with_table({"A", "B", "C"}));
  ok(*s, "range.setValues", {{"range", "A1:B1"}, {"values", Json::array({Json::array({2024, "4/5/2026"})})}});
  EXPECT_EQ(names(wb(*s)), (std::vector<std::string>{"2024", "4/5/2026", "C"}));
  EXPECT_EQ(header(wb(*s), 0), "2024");
  EXPECT_EQ(header(wb(*s), 1), "4/5/2026");
  // The typed date brought its own number format, and turning the value into text must not drop
  // it.
  const Cell* date = wb(*s).sheet(0)->cell(0, 1);
  EXPECT_EQ(wb(*s).styles.get(date->style).num_fmt.code(), "m/d/yyyy");

  // A logical value or an error is shown text too, and the row's format is
  // the one a position without a cell of its own keeps.
  Workbook w = with_table({"A", "B", "C"});
  const StyleId pct = format(w, "0%");
  w.sheet_mut(0)->rows.edit(0)->style = pct;
  // With C1 gone, the sync has to create the cell for Column3, and the only format it can take is
  // the one of the row.
  w.sheet_mut(0)->remove_cell(0, 2);
  tx::Ctx ctx = context(w);
  ctx.workbook.sheet_mut(0)->set_cell(0, 0, Cell(Value::boolean(true), pct));
  ctx.workbook.sheet_mut(0)->set_cell(0, 1, Cell(Value::error(quarn_core::CellError::Div0), pct));
  ctx.full_recalc = true;  // every header cell is examined
  tables::sync_headers(ctx);
  EXPECT_EQ(names(ctx.workbook), (std::vector<std::string>{"TRUE", "#DIV/0!", "Column3"}));
  EXPECT_EQ(header(ctx.workbook, 2), "Column3");
  EXPECT_EQ(ctx.workbook.sheet(0)->cell(0, 2)->style, pct);
}

TEST(TableHeaderSync, FormulasTypedIntoAHeader) {
  auto s = open(with_table({"A", "B", "C"}));
  ok(*s, "cell.set", {{"cell", "B1"}, {"input", "=1+1"}});
  // The new formula has no value yet when the headers are synchronised, so the cell counts as
  // blank and takes its positional name.
  EXPECT_EQ(names(wb(*s))[1], "Column2");
  EXPECT_EQ(header(wb(*s), 1), "Column2");

  Workbook shown = with_table({"A", "B", "C"});
  shown.sheet_mut(0)->show_formulas = true;
  s = open(std::move(shown));
  ok(*s, "cell.set", {{"cell", "B1"}, {"input", "=1+1"}});
  // While the sheet shows formulas, the displayed text is the formula itself, and it is stored as
  // plain text.
  EXPECT_EQ(names(wb(*s))[1], "=1+1");
  EXPECT_EQ(header(wb(*s), 1), "=1+1");

  // A formula that already holds a value gives that value's text.
  tx::Ctx ctx = context(with_table({"A", "B", "C"}));
  Cell moved = Cell::with_formula(Formula::make("=2*3"));
  // Set by hand, because nothing calculates in a bare context.
  moved.value = Value::number(6);
  ctx.workbook.sheet_mut(0)->set_cell(0, 2, moved);
  ctx.touch(0, {0, 2});
  tables::sync_headers(ctx);
  EXPECT_EQ(names(ctx.workbook)[2], "6");
  EXPECT_EQ(header(ctx.workbook, 2), "6");
}

TEST(TableHeaderSync, SpacesOnlyIsBlankButOuterSpacesStay) {
  auto s = open(with_table({"A", "B", "C"}));
  ok(*s, "range.setValues", {{"range", "A1:B1"}, {"values", Json::array({Json::array({"   ", " Sales "})})}});
  EXPECT_EQ(names(wb(*s)), (std::vector<std::string>{"Column1", " Sales ", "C"}));
  EXPECT_EQ(header(wb(*s), 0), "Column1");
  EXPECT_EQ(header(wb(*s), 1), " Sales ");
}

TEST(TableHeaderSync, CellsThatHeadNoColumnAreLeftAlone) {
  // Without a header row the first row is data.
  Workbook w = with_table({"A", "B", "C"});
  w.sheet_mut(0)->tables[0].header_row = false;
  auto s = open(std::move(w));
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "x"}});
  EXPECT_EQ(names(wb(*s)), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(header(wb(*s), 0), "x");

  // A header position past the column list, a data row and an unchanged
  // header copy nothing.
  Workbook short_list = with_table({"A", "B"});
  tx::Ctx ctx = context(short_list);
  ctx.touch(0, {0, 0});
  ctx.touch(0, {1, 0});
  ctx.touch(0, {0, 2});
  ctx.touch(5, {0, 0});  // a sheet that is not there
  tables::sync_headers(ctx);
  // Touching A1 alone must not copy the sheet; same() would fail even if the copy had equal
  // content.
  EXPECT_TRUE(ctx.workbook.sheets[0].same(short_list.sheets[0]));
  EXPECT_FALSE(ctx.full_recalc);
}

// ---- structured references after a rename ----

TEST(TableHeaderSync, ReferencesToARenamedColumnFollow) {
  Workbook w = with_table({"Sales", "Cost", "Net"}, "A1:C4");
  Sheet& data = *w.sheet_mut(0);
  for (std::uint32_t r = 1; r <= 3; ++r) {
    data.set_value(r, 0, Value::number(r));
    data.set_value(r, 1, Value::number(100));
    // Names no table, so it is understood through the cell's place inside Table1.
    data.set_cell(r, 2, Cell::with_formula(Formula::make("=[@Sales]*2")));
  }
  data.set_cell(0, 4, Cell::with_formula(Formula::make("=[@Sales]")));  // outside the table
  Sheet& other = *w.sheet_mut(1);
  other.set_cell(0, 0, Cell::with_formula(Formula::make("=SUM(table1[sales])")));
  other.set_cell(1, 0, Cell::with_formula(Formula::make("=SUM(Table1[[Sales]:[Cost]])")));
  Formula arr = Formula::make("=Table1[Sales]");
  arr.array = rect("B1:B3");
  other.set_cell(2, 1, Cell::with_formula(arr));
  Formula dyn = Formula::make("=Table1[Sales]*1");
  dyn.dynamic = true;
  other.set_cell(4, 1, Cell::with_formula(dyn));
  // A formula stored without its parse and one that does not parse.
  other.set_cell(6, 0, Cell::with_formula(Formula::unparsed("Table1[Sales]+0")));
  other.set_cell(7, 0, Cell::with_formula(Formula::unparsed("Table1[Sales")));

  auto s = open(std::move(w));
  // Holding the old version keeps it alive for the comparisons after the edit.
  const WorkbookRef before = s->active_doc()->workbook;
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "Revenue"}});
  const Workbook& now = wb(*s);
  // The workbook before the edit, kept for undo, still says Sales.
  EXPECT_EQ(formula_at(*before, 1, "A1"), "SUM(table1[sales])");
  // Prints the parsed tree instead of the stored text, to show that the rename did not alter a
  // tree shared by both versions.
  EXPECT_EQ(quarn_formula::printer::print(*before->sheet(0)->cell(1, 2)->formula->held_tree()), "[@Sales]*2");
  EXPECT_EQ(names(now), (std::vector<std::string>{"Revenue", "Cost", "Net"}));
  EXPECT_EQ(formula_at(now, 0, "C2"), "[@Revenue]*2");
  EXPECT_EQ(formula_at(now, 0, "E1"), "[@Sales]");
  // Only the column name is replaced; the table name keeps the lower case it was typed in.
  EXPECT_EQ(formula_at(now, 1, "A1"), "SUM(table1[Revenue])");
  EXPECT_EQ(formula_at(now, 1, "A2"), "SUM(Table1[[Revenue]:[Cost]])");
  EXPECT_EQ(formula_at(now, 1, "A7"), "Table1[Revenue]+0");
  EXPECT_EQ(formula_at(now, 1, "A8"), "Table1[Sales");
  const Cell* a = now.sheet(1)->cell(2, 1);
  EXPECT_EQ(a->formula->text_at({2, 1}), "Table1[Revenue]");
  EXPECT_EQ(a->formula->array, rect("B1:B3"));
  ASSERT_TRUE(a->formula->held_tree());
  EXPECT_TRUE(now.sheet(1)->cell(4, 1)->formula->dynamic);
  // Recalculated through the new name.
  EXPECT_EQ(now.sheet(1)->value(0, 0), Value::number(6));
  EXPECT_EQ(now.sheet(1)->value(1, 0), Value::number(306));
  EXPECT_EQ(now.sheet(0)->value(3, 2), Value::number(6));
}

TEST(TableHeaderSync, RenameWithoutFormulasStillRecalculatesEverything) {
  Workbook w = with_table({"A", "B", "C"});
  tx::Ctx ctx = context(w);
  set_text(ctx, 0, "B1", "Beta");
  tables::sync_headers(ctx);
  EXPECT_EQ(names(ctx.workbook)[1], "Beta");
  // Neither sheet holds a formula, so the rename alone sets the flag.
  EXPECT_TRUE(ctx.full_recalc);
  // Only the sheet with the table was copied.
  EXPECT_TRUE(ctx.workbook.sheets[1].same(w.sheets[1]));
}

}  // namespace
}  // namespace tables_sync_test
}  // namespace quarn_engine::testing
