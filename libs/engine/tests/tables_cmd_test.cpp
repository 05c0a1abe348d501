// The table commands: creating tables (names, header texts, a header row
// inserted, the refusals), the style options and totals, style, rename and
// conversion, resize, the look of table cells, and removing duplicates.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "engine/base/tables_look.h"
#include "engine/cmd/insert/table.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/features/comment.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace tables_cmd_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Sheet;
using quarn_model::style::Color;
namespace features = quarn_model::features;
namespace insert = cmd::insert;

// These two dereference the parse result unchecked, so they are only for literals known to be
// valid addresses.
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
// The reference points into the workbook the document holds at the time of the call, so fetch it
// again after an edit instead of keeping it.
const Sheet& sheet_of(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }
Value at(const Session& s, std::string_view a1, std::size_t i = 0) {
  return sheet_of(s, i).value(C(a1).row, C(a1).col);
}
// Writes straight into the model, with no command and no undo step. It serves to prepare a
// workbook before a session opens it.
void put(Workbook& wb, std::string_view a1, Value v, std::size_t i = 0) {
  wb.sheet_mut(i)->set_value(C(a1).row, C(a1).col, std::move(v));
}
std::vector<std::string> column_names(const features::Table& t) {
  std::vector<std::string> out;
  for (const auto& c : t.columns) out.push_back(c.name);
  return out;
}

// Region, Units, Sales over three data rows in A1:C4.
Workbook sales() {
  Workbook wb;
  const char* heads[] = {"Region", "Units", "Sales"};
  for (std::uint32_t c = 0; c < 3; ++c) wb.sheet_mut(0)->set_value(0, c, Value::text(heads[c]));
  const char* regions[] = {"North", "South", "East"};
  for (std::uint32_t r = 1; r <= 3; ++r) {
    wb.sheet_mut(0)->set_value(r, 0, Value::text(regions[r - 1]));
    // Units become 10, 20, 30 and Sales 100, 200, 300. The totals expected in later tests follow
    // from this: 600 for the sum of Sales, 20 for the average of Units.
    wb.sheet_mut(0)->set_value(r, 1, Value::number(r * 10));
    wb.sheet_mut(0)->set_value(r, 2, Value::number(r * 100));
  }
  return wb;
}

TEST(TableNames, ValidNames) {
  // Refused are names that read as cell references in either notation (`A1`, `R1C1`, `R`), a
  // leading digit, a hyphen, a space, an empty name and a backslash after the first character.
  for (std::string_view bad : {"A1", "R1C1", "R", "1Table", "a-b", "a b", "", "x\\y"})
    EXPECT_FALSE(insert::valid_table_name(bad)) << bad;
  // `XFE1` is allowed because the last column of a sheet is XFD, so it is no cell address. A
  // backslash is fine as the first character, and letters need not be ASCII.
  for (std::string_view good : {"_x", "\u00dcber", "Sales.2024", "XFE1", "\\back"})
    EXPECT_TRUE(insert::valid_table_name(good)) << good;
  // The length limit is met from both sides: 255 characters pass, 256 do not.
  EXPECT_TRUE(insert::valid_table_name(std::string(255, 'a')));
  EXPECT_FALSE(insert::valid_table_name(std::string(256, 'a')));
  // A value that is not an object is replaced by a new object holding just the given key.
  EXPECT_EQ(insert::with(Json(3), "table", "T"), (Json{{"table", "T"}}));
}

TEST(InsertTable, FromTheCurrentRegionWithUniqueHeaders) {
  auto s = open(sales());
  // The active cell is B3, inside the data. With no range given, the command takes the filled
  // block around it, A1:C4, and its row of texts as the header.
  s->active_doc()->selection = Selection::at(2, 1);
  EXPECT_EQ(ok(*s, "insert.table"), (Json{{"table", "Table1"}, {"range", "A1:C4"}}));
  const features::Table& t = sheet_of(*s).tables.at(0);
  EXPECT_EQ(column_names(t), (std::vector<std::string>{"Region", "Units", "Sales"}));
  EXPECT_EQ(t.style, "TableStyleMedium2");
  EXPECT_TRUE(t.header_row && t.banded_rows && t.filter_button);
  EXPECT_FALSE(t.totals_row || t.banded_cols || t.first_col || t.last_col);

  // Explicit header: repeated and empty texts, a number beside its text.
  Workbook wb;
  // Header cells for A1:E2 with C1 left empty. The second `Name` becomes `Name2`, the empty one is
  // named by its position, `Column3`, and the text `2024` collides with the number 2024 shown as
  // text, so it becomes `20242`.
  put(wb, "A1", Value::text("Name"));
  put(wb, "B1", Value::text("Name"));
  put(wb, "D1", Value::number(2024));
  put(wb, "E1", Value::text("2024"));
  put(wb, "A2", Value::number(1));
  auto h = open(std::move(wb));
  ok(*h, "insert.table", {{"range", "A1:E2"}, {"header", true}, {"name", "People"}});
  EXPECT_EQ(column_names(sheet_of(*h).tables.at(0)),
            (std::vector<std::string>{"Name", "Name2", "Column3", "2024", "20242"}));
  // The names are also written back to the header cells: the number in D1 turns into text and the
  // empty C1 is filled.
  EXPECT_EQ(at(*h, "D1"), Value::text("2024"));
  EXPECT_EQ(at(*h, "C1"), Value::text("Column3"));
}

TEST(InsertTable, HeaderRowInsertedAboveData) {
  Workbook wb;
  put(wb, "A1", Value::number(5));
  put(wb, "B1", Value::text("x"));
  put(wb, "A2", Value::number(6));
  put(wb, "D1", Value::text("beside"));
  // F1 reads A2, which holds 6. It lies outside the block, so it stays in place while the cell it
  // reads moves.
  wb.sheet_mut(0)->set_cell(0, 5, Cell::with_formula(Formula::make("A2*2")));
  auto s = open(std::move(wb));
  // With no `header` given, a first row of 5 and `x` counts as data. A header row is put above it
  // and the table grows from A1:B2 to A1:B3.
  EXPECT_EQ(ok(*s, "insert.table", {{"range", "A1:B2"}}), (Json{{"table", "Table1"}, {"range", "A1:B3"}}));
  EXPECT_EQ(at(*s, "A1"), Value::text("Column1"));
  EXPECT_EQ(at(*s, "B1"), Value::text("Column2"));
  EXPECT_EQ(at(*s, "A2"), Value::number(5));
  EXPECT_EQ(at(*s, "A3"), Value::number(6));
  EXPECT_EQ(at(*s, "D1"), Value::text("beside"));  // outside the block's columns
  // The reference followed the 6 from A2 to A3.
  EXPECT_EQ(sheet_of(*s).cell(0, 5)->formula->text_at({0, 5}), "A3*2");
  // One undo takes back both the shifted cells and the table, so the insertion is a single step.
  ok(*s, "edit.undo");
  EXPECT_EQ(at(*s, "A1"), Value::number(5));
  EXPECT_TRUE(sheet_of(*s).tables.empty());
}

TEST(InsertTable, Refusals) {
  Workbook wb = sales();
  // Sets up what the refusals need: a defined name, an array formula over K20:L20, and below it
  // two tables, Table1 at A1:C4 and Low at A20:B21.
  wb.names.push_back({.name = "Budget", .scope = std::nullopt, .formula = "1", .comment = {}, .hidden = false});
  Formula arr = Formula::make("{1,2}");
  arr.array = R("K20:L20");
  wb.sheet_mut(0)->set_cell(19, 10, Cell::with_formula(arr));
  auto s = open(std::move(wb));
  ok(*s, "insert.table", {{"range", "A1:C4"}});
  ok(*s, "insert.table", {{"range", "A20:B21"}, {"header", true}, {"name", "Low"}});
  const auto before = s->active_doc()->workbook;
  struct Case {
    Json params;
    std::string error;
  };
  // C4:D5 shares C4 with Table1, and L19:M21 cuts the array in half. Names clash regardless of
  // case, with tables and defined names alike. A header row above A12:A13 would push column A down
  // through Low, which also spans column B. E30:GJM10029 is 10,000 rows by 5,001 columns, one
  // column more than allowed.
  const Case cases[] = {
      {{{"range", "C4:D5"}}, "A table can't overlap another table."},
      {{{"range", "L19:M21"}}, "Multi-cell array formulas aren't allowed in tables."},
      {{{"range", "E1:F2"}, {"name", "table1"}}, "The name entered already exists. Enter a unique name."},
      {{{"range", "E1:F2"}, {"name", "BUDGET"}}, "The name entered already exists. Enter a unique name."},
      {{{"range", "E1:F2"}, {"name", "R2C3"}}, "The name that you entered is not valid."},
      {{{"range", "A12:A13"}, {"header", false}},
       "This operation isn't allowed: it would shift cells in a table on your worksheet."},
      {{{"range", "E30:GJM10029"}}, "invalid parameters for `insert.table`: range too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(fail(*s, "insert.table", c.params).to_string(), c.error) << c.params.dump();
  // A refused command leaves the workbook as it was. In the check that follows, the taken name
  // BUDGET stops the command after the size is accepted, so no table of fifty million cells is
  // built.
  EXPECT_EQ(s->active_doc()->workbook, before);
  // 10,000 rows by 5,000 columns is just within the limit.
  EXPECT_EQ(fail(*s, "insert.table", {{"range", "E30:GJL10029"}, {"name", "BUDGET"}}).to_string(),
            "The name entered already exists. Enter a unique name.");
}

TEST(TableOptions, TotalsRowAndFunctions) {
  auto s = open(sales());
  ok(*s, "insert.table", {{"range", "A1:C4"}});
  // Puts a value directly under the table, in the cell that becomes the totals row's B5.
  ok(*s, "cell.set", {{"cell", "B5"}, {"input", "99"}});
  ok(*s, "table.totalRow", {{"table", "Table1"}});
  const Sheet& sh = sheet_of(*s);
  // The range now takes in row 5. The first column gets the label and the last one a sum over its
  // data, 100 + 200 + 300. B5 has no cell at all, so the 99 does not show up as a total.
  EXPECT_EQ(sh.tables[0].range, R("A1:C5"));
  EXPECT_EQ(at(*s, "A5"), Value::text("Total"));
  EXPECT_EQ(sh.cell(4, 1), nullptr);  // neither function nor label
  EXPECT_EQ(sh.cell(4, 2)->formula->text_at({4, 2}), "SUBTOTAL(109,Table1[Sales])");
  EXPECT_EQ(at(*s, "C5"), Value::number(600));
  // The column is found whatever the case of its name. The average of 10, 20 and 30 is 20.
  ok(*s, "table.totalFunction", {{"column", "units"}, {"function", "average"}, {"table", "Table1"}});
  EXPECT_EQ(at(*s, "B5"), Value::number(20));
  ok(*s, "table.totalFunction", {{"column", "Units"}, {"function", "median"}, {"table", "Table1"}});
  // A function name that is not recognised, here `median`, gives Sum and not an error.
  EXPECT_EQ(sheet_of(*s).tables[0].columns[1].totals, features::TotalsFn::Sum);
  EXPECT_EQ(fail(*s, "table.totalFunction", {{"table", "Table1"}}).to_string(),
            "invalid parameters for `table.totalFunction`: missing `column`");
  // On again changes nothing; off removes the row's cells; on brings them back.
  const auto before = s->active_doc()->workbook;
  ok(*s, "table.totalRow", {{"table", "Table1"}, {"on", true}});
  EXPECT_EQ(sheet_of(*s).tables, before->sheet(0)->tables);
  ok(*s, "table.totalRow", {{"table", "Table1"}, {"on", false}});
  // Switching the row off shrinks the range back to A1:C4 and removes the label cell with it.
  EXPECT_EQ(sheet_of(*s).tables[0].range, R("A1:C4"));
  EXPECT_EQ(sheet_of(*s).cell(4, 0), nullptr);
  ok(*s, "table.totalRow", {{"table", "Table1"}, {"on", true}});
  EXPECT_EQ(at(*s, "A5"), Value::text("Total"));

  // Plain switches flip without `on`; the header switch drops the criteria.
  ok(*s, "table.bandedRows", {{"table", "Table1"}});
  EXPECT_FALSE(sheet_of(*s).tables[0].banded_rows);
  ok(*s, "table.bandedRows", {{"table", "Table1"}});
  EXPECT_TRUE(sheet_of(*s).tables[0].banded_rows);
  ok(*s, "table.firstColumn", {{"table", "Table1"}, {"on", true}});
  EXPECT_TRUE(sheet_of(*s).tables[0].first_col);
  ok(*s, "table.headerRow", {{"table", "Table1"}, {"on", false}});
  // Switching the header off clears the filter button, while `header_row` itself stays true.
  EXPECT_FALSE(sheet_of(*s).tables[0].filter_button);
  EXPECT_TRUE(sheet_of(*s).tables[0].header_row);

  // A table named but not found is a bad parameter. With no name given the active cell decides,
  // and U21 lies in no table, so the command is reported as unavailable instead.
  EXPECT_EQ(fail(*s, "table.bandedRows", {{"table", "Nope"}}).to_string(),
            "invalid parameters for `table`: no table named `Nope`");
  s->active_doc()->selection = Selection::at(20, 20);
  EXPECT_EQ(fail(*s, "table.bandedRows").to_string(),
            "command `table` is not available right now: select a cell in a table");
}

TEST(TableEdit, StyleRenameAndConvert) {
  Workbook wb = sales();
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  // Both formulas name Table1 before it exists. They take effect once the table is inserted, and
  // the tests below follow them through the rename and the conversion.
  wb.sheet_mut(1)->set_cell(0, 0, Cell::with_formula(Formula::make("SUM(Table1[Sales])")));
  wb.sheet_mut(1)->set_cell(1, 0, Cell::with_formula(Formula::make("ROWS(Table1)")));
  auto s = open(std::move(wb));
  ok(*s, "insert.table", {{"range", "A1:C4"}});
  // A style given as a number is not taken up, and the table keeps the default style.
  ok(*s, "table.style", {{"table", "Table1"}, {"style", 5}});
  EXPECT_EQ(sheet_of(*s).tables[0].style, "TableStyleMedium2");
  // Format as Table inside a table restyles it; reaching outside, it tries
  // a new table, which the overlap refuses.
  s->active_doc()->selection = Selection::range(R("A2:B3"));
  // The selection A2:B3 covers only part of the table, yet the result names the whole range A1:C4:
  // the style belongs to the table, not to the selected cells.
  EXPECT_EQ(ok(*s, "home.formatAsTable", {{"style", "TableStyleLight9"}}),
            (Json{{"table", "Table1"}, {"range", "A1:C4"}}));
  EXPECT_EQ(sheet_of(*s).tables[0].style, "TableStyleLight9");
  EXPECT_EQ(fail(*s, "home.formatAsTable", {{"range", "B2:D3"}}).to_string(), "A table can't overlap another table.");

  EXPECT_EQ(fail(*s, "table.rename", {{"table", "Table1"}, {"name", "1Sales"}}).to_string(),
            "The name that you entered is not valid.");
  EXPECT_EQ(fail(*s, "table.rename", {{"table", "Table1"}}).to_string(),
            "invalid parameters for `table.rename`: missing `name`");
  ok(*s, "table.rename", {{"table", "Table1"}, {"name", "Sales"}});
  // Only the table part of the reference is renamed. The column inside the brackets is also called
  // Sales and must stay as it is.
  EXPECT_EQ(sheet_of(*s, 1).cell(0, 0)->formula->text_at({0, 0}), "SUM(Sales[Sales])");
  EXPECT_EQ(sheet_of(*s, 1).cell(1, 0)->formula->text_at({1, 0}), "ROWS(Sales)");
  EXPECT_EQ(at(*s, "A1", 1), Value::number(600));
  // The check for taken names has to leave out the table being renamed, or a change of case alone
  // would be refused.
  ok(*s, "table.rename", {{"table", "Sales"}, {"name", "SALES"}});  // its own name in other letters

  // Converted: the look stays on the cells, the table goes, and references
  // to it read its cells.
  s->active_doc()->selection = Selection::at(1, 1);
  // No table is named, so the one around the active cell B2 is converted.
  ok(*s, "table.convertToRange");
  const Sheet& sh = sheet_of(*s);
  EXPECT_TRUE(sh.tables.empty());
  const auto& styles = s->active_doc()->workbook->styles;
  // What the table style used to draw is now in the cells' own styles: a bold header with a thin
  // line below it, and the stripe fill on the first data row.
  EXPECT_TRUE(styles.get(sh.style_id(0, 0)).font.bold);
  EXPECT_EQ(styles.get(sh.style_id(0, 0)).borders.bottom.style, quarn_model::style::BorderStyle::Thin);
  EXPECT_EQ(styles.get(sh.style_id(1, 0)).fill.fg, Color::theme(4, 800));
  EXPECT_EQ(at(*s, "B2"), Value::number(10));
  // A column reference turns into the absolute address of its data rows, C2:C4 without the header,
  // and carries the sheet name because the reader is on Sheet2. The bare table name becomes A2:C4
  // in the same way, so the sum is still 600.
  EXPECT_EQ(sheet_of(*s, 1).cell(0, 0)->formula->text_at({0, 0}), "SUM(Sheet1!$C$2:$C$4)");
  EXPECT_EQ(sheet_of(*s, 1).cell(1, 0)->formula->text_at({1, 0}), "ROWS(Sheet1!$A$2:$C$4)");
  EXPECT_EQ(at(*s, "A1", 1), Value::number(600));
}

TEST(TableEdit, Resize) {
  Workbook wb = sales();
  // An error value sits in the header row, just right of the table, where the resize will reach
  // it.
  put(wb, "D1", Value::error(CellError::NA));
  auto s = open(std::move(wb));
  ok(*s, "insert.table", {{"range", "A1:C4"}});
  ok(*s, "table.totalFunction", {{"table", "Table1"}, {"column", "Units"}, {"function", "max"}});
  s->active_doc()->selection = Selection::at(1, 1);
  ok(*s, "table.resize", {{"range", "A1:E6"}});
  const features::Table& t = sheet_of(*s).tables[0];
  EXPECT_EQ(t.range, R("A1:E6"));
  // New columns are named from their header cells: the error gives its shown text `#N/A`, and the
  // empty E1 is named by its position, which is also written into the cell. Existing columns keep
  // their records, so Units still has Max.
  EXPECT_EQ(column_names(t), (std::vector<std::string>{"Region", "Units", "Sales", "#N/A", "Column5"}));
  EXPECT_EQ(t.columns[1].totals, features::TotalsFn::Max);
  EXPECT_EQ(at(*s, "E1"), Value::text("Column5"));
  const std::string moved =
      "The headers must remain in the same row, and the resulting table range must overlap the original table range.";
  // A2:C10 overlaps the table but starts one row lower; G1:H10 starts in the right row but shares
  // no cell with it. Either is enough for a refusal.
  EXPECT_EQ(fail(*s, "table.resize", {{"range", "A2:C10"}}).to_string(), moved);
  EXPECT_EQ(fail(*s, "table.resize", {{"range", "G1:H10"}}).to_string(), moved);
  // The range must be a plain address. One with a sheet name in front counts as if no `range` had
  // been given.
  EXPECT_EQ(fail(*s, "table.resize", {{"range", "Sheet1!A1:C5"}}).to_string(),
            "invalid parameters for `table.resize`: missing `range`");
  // A range of the header row alone is accepted, and the column left outside is dropped from the
  // table.
  ok(*s, "table.resize", {{"range", "A1:B1"}});
  EXPECT_EQ(column_names(sheet_of(*s).tables[0]), (std::vector<std::string>{"Region", "Units"}));
  s->active_doc()->selection = Selection::at(30, 30);
  EXPECT_EQ(fail(*s, "table.resize", {{"range", "A1:C5"}}).to_string(),
            "invalid parameters for `table.resize`: select a cell in a table");
}

// The header cells and the column names agree when a resize ends: a new
// column whose header is empty or repeats a name takes a name of its own,
// and its header cell shows it, as a typed header would.
TEST(TableEdit, ResizeKeepsHeaderCellsAndNamesTogether) {
  auto s = open();
  // The sheet is empty, so both headers get names by position, which are written to A30 and B30.
  ok(*s, "insert.table", {{"range", "A30:B38"}, {"header", true}});
  ASSERT_EQ(column_names(sheet_of(*s).tables[0]), (std::vector<std::string>{"Column1", "Column2"}));
  // Deleting column A leaves a table of one column that is still named Column2 although it now
  // stands first.
  ok(*s, "home.deleteColumns", {{"cols", "A:A"}});
  ASSERT_EQ(sheet_of(*s).tables[0].range, R("A30:A38"));
  s->active_doc()->selection = Selection::at(30, 0);
  ok(*s, "table.resize", {{"range", "A30:B35"}});
  // The new second column would be Column2 by its position, but that name is taken, so a 2 is
  // added to it: `Column22`.
  EXPECT_EQ(column_names(sheet_of(*s).tables[0]), (std::vector<std::string>{"Column2", "Column22"}));
  EXPECT_EQ(at(*s, "A30"), Value::text("Column2"));
  EXPECT_EQ(at(*s, "B30"), Value::text("Column22"));
  // Counts the header cells themselves: exactly one may read Column2, which would fail if the
  // clash were solved in the column records alone.
  ok(*s, "cell.set", {{"cell", "D1"}, {"input", "=COUNTIF(A30:B30,\"Column2\")"}});
  EXPECT_EQ(at(*s, "D1"), Value::number(1));

  // A header text met twice keeps the first column's record and gives the
  // second a name of its own.
  Workbook wb = sales();
  auto t = open(std::move(wb));
  ok(*t, "insert.table", {{"range", "A1:B4"}});
  ok(*t, "table.totalFunction", {{"table", "Table1"}, {"column", "Units"}, {"function", "max"}});
  // C1 lies outside the table A1:B4, so this is an ordinary cell edit that the table does not
  // notice until the resize takes the column in.
  ok(*t, "cell.set", {{"cell", "C1"}, {"input", "Units"}});
  t->active_doc()->selection = Selection::at(1, 1);
  ok(*t, "table.resize", {{"range", "A1:C4"}});
  const features::Table& table = sheet_of(*t).tables[0];
  EXPECT_EQ(column_names(table), (std::vector<std::string>{"Region", "Units", "Units2"}));
  // The Max setting stays with the original Units column, and the newcomer starts without a total
  // even though its header text was the same.
  EXPECT_EQ(table.columns[1].totals, features::TotalsFn::Max);
  EXPECT_EQ(table.columns[2].totals, features::TotalsFn::None);
  EXPECT_EQ(at(*t, "C1"), Value::text("Units2"));
}

TEST(TableLook, StyleNamesAndCells) {
  using tables::Family;
  // The `TableStyle` prefix may be missing and case is ignored. A number that is missing or too
  // large to read gives 2, zero is raised to 1, and a name of no known family falls back to Medium
  // 2.
  struct Case {
    std::string_view name;
    tables::StyleName want;
  };
  const Case cases[] = {{"TableStyleMedium9", {Family::Medium, 9}}, {"TableStyleLight", {Family::Light, 2}},
                        {"Dark11", {Family::Dark, 11}},            {"TableStyleMedium0", {Family::Medium, 1}},
                        {"tablestylemedium2", {Family::Medium, 2}}, {"Custom", {Family::Medium, 2}},
                        {"Light+3", {Family::Light, 3}},           {"Light99999999999", {Family::Light, 2}}};
  for (const Case& c : cases) EXPECT_EQ(tables::parse_style_name(c.name), c.want) << c.name;
  // The rule under the header is optional: Medium 9 has one and Medium 2 does not.
  EXPECT_EQ(tables::look("TableStyleMedium9").header_rule, Color::theme(4, 400));
  EXPECT_EQ(tables::look("TableStyleMedium2").header_rule, std::nullopt);
  EXPECT_EQ(tables::look("TableStyleLight1").header_font, Color::theme(1, -250));
  EXPECT_EQ(tables::look("TableStyleDark2").body_fill, Color::theme(4, 0));

  Workbook wb;
  features::Table t;
  // Row 1 is the header, rows 2 to 4 are data and row 5 holds totals. Data rows and columns are
  // counted from zero, so A2 is row 0 and column 0, and B3 is row 1 and column 1.
  t.range = R("A1:C5");
  t.totals_row = true;
  t.style = "TableStyleDark2";
  t.banded_cols = true;
  // Captures the table by reference, so the change of `t.style` further down affects later calls.
  const auto look = [&](std::string_view a1) { return tables::table_cell_style(wb, 0, t, C(a1).row, C(a1).col); };
  EXPECT_EQ(look("A1").fill.fg, Color::theme(1, 0));
  EXPECT_EQ(look("A1").font.color, Color::theme(0, 0));
  EXPECT_EQ(look("A2").fill.fg, Color::theme(4, -250));  // even data row: stripe
  // Row and column banding work together: a cell takes the stripe if either its row or its column
  // is even. B3 is odd in both and shows the body fill.
  EXPECT_EQ(look("A3").fill.fg, Color::theme(4, -250));  // odd row, even column
  EXPECT_EQ(look("B3").fill.fg, Color::theme(4, 0));     // odd row, odd column: body
  EXPECT_EQ(look("B3").font.color, Color::theme(0, 0));  // Dark: light text in the body
  EXPECT_EQ(look("B5").borders.top.style, quarn_model::style::BorderStyle::Double);
  EXPECT_TRUE(look("B5").font.bold);
  // The light body text depends on the full style name. Under the short `Dark2`, the text colour
  // of the same cell is left automatic.
  t.style = "Dark2";
  EXPECT_EQ(look("B3").font.color, Color::automatic());
}

TEST(RemoveDuplicates, ByShownTextCaseAside) {
  Workbook wb;
  // With column B the rows are Anna 1, anna 1, Bob 1 and Bob 9. Only the second repeats an earlier
  // one once case is ignored; the two Bobs differ in B.
  const char* names[] = {"Name", "Anna", "anna", "Bob", "Bob"};
  for (std::uint32_t r = 0; r < 5; ++r) {
    put(wb, "A" + std::to_string(r + 1), Value::text(names[r]));
    if (r > 0) put(wb, "B" + std::to_string(r + 1), r == 4 ? Value::number(9) : Value::number(1));
  }
  put(wb, "D3", Value::text("beside"));
  features::Comment note;
  note.text = "on Bob";
  // The comment and the formula both belong to row 4, which moves up one row when row 3 goes. They
  // show that a moved row takes more than its values along.
  wb.sheet_mut(0)->comments[C("A4")] = note;
  wb.sheet_mut(0)->set_cell(3, 2, Cell::with_formula(Formula::make("B4")));
  auto s = open(std::move(wb));
  // The block is cut to the used range A1:D5: (anna, 1) goes.
  EXPECT_EQ(ok(*s, "data.removeDuplicates", {{"range", "A1:C9"}, {"header", true}}),
            (Json{{"removed", 1}, {"remaining", 3}}));
  EXPECT_EQ(at(*s, "A3"), Value::text("Bob"));
  EXPECT_EQ(at(*s, "B4"), Value::number(9));
  EXPECT_TRUE(at(*s, "A5").is_empty());
  // Rows close up only within columns A to C, so the neighbour in D3 stays where it is.
  EXPECT_EQ(at(*s, "D3"), Value::text("beside"));
  EXPECT_TRUE(sheet_of(*s).comments.contains(C("A3")));
  EXPECT_EQ(sheet_of(*s).cell(2, 2)->formula->text_at({2, 2}), "B3");  // moved with its row and re-aimed there

  // Compared by column A alone, the rows are Anna, Bob and Bob, so the second Bob goes now.
  EXPECT_EQ(ok(*s, "data.removeDuplicates", {{"range", "A1:C4"}, {"header", true}, {"columns", Json::array({"A"})}}),
            (Json{{"removed", 1}, {"remaining", 2}}));
  // Refused are an empty list, an entry that is not a column name, and a column outside A to C.
  for (const Json& cols : {Json::array(), Json::array({true}), Json::array({"F"})})
    EXPECT_EQ(fail(*s, "data.removeDuplicates", {{"range", "A1:C4"}, {"columns", cols}}).to_string(),
              "invalid parameters for `data.removeDuplicates`: `columns` must name at least one column of the range");
  // A range that is nothing but its header has no rows to compare and succeeds with zero counts.
  EXPECT_EQ(ok(*s, "data.removeDuplicates", {{"range", "A1:C1"}, {"header", true}}),
            (Json{{"removed", 0}, {"remaining", 0}}));

  // Through a table: its data rows without the totals row.
  auto t = open(sales());
  ok(*t, "insert.table", {{"range", "A1:C4"}});
  // Rewrites row 3 as a copy of row 2 that differs only in the case of `north`.
  ok(*t, "cell.set", {{"cell", "A3"}, {"input", "north"}});
  ok(*t, "cell.set", {{"cell", "B3"}, {"input", "10"}});
  ok(*t, "cell.set", {{"cell", "C3"}, {"input", "100"}});
  t->active_doc()->selection = Selection::at(1, 0);
  EXPECT_EQ(ok(*t, "table.removeDuplicates"), (Json{{"removed", 1}, {"remaining", 2}}));
}

// A formula of a kept row reads its own row after the rows close up.
TEST(RemoveDuplicates, MovedFormulasFollowTheirRows) {
  Workbook wb;
  put(wb, "A1", Value::text("key"));
  put(wb, "A2", Value::text("a"));
  put(wb, "A3", Value::text("a"));
  put(wb, "A4", Value::text("b"));
  // Row 4 is the one that moves, to row 3. B4 reads its own row through a relative reference, and
  // C4 mixes an absolute with a relative one.
  wb.sheet_mut(0)->set_cell(3, 1, Cell::with_formula(Formula::make("A4&\"!\"")));
  wb.sheet_mut(0)->set_cell(3, 2, Cell::with_formula(Formula::make("$A$4&B4")));
  auto s = open(std::move(wb));
  EXPECT_EQ(ok(*s, "data.removeDuplicates", {{"range", "A1:C4"}, {"header", true}, {"columns", Json::array({"A"})}}),
            (Json{{"removed", 1}, {"remaining", 2}}));
  EXPECT_EQ(at(*s, "B3"), Value::text("b!"));
  // The relative part follows the row from B4 to B3, while `$A$4` stays as written even though A4
  // is now empty.
  EXPECT_EQ(sheet_of(*s).cell(2, 2)->formula->text_at({2, 2}), "$A$4&B3");
  EXPECT_TRUE(at(*s, "B4").is_empty());
}

// The table command works on the table it names, wherever the active cell
// is, and refuses a table the workbook does not hold.
TEST(RemoveDuplicates, TheNamedTable) {
  auto s = open(sales());
  ok(*s, "insert.table", {{"range", "A1:C4"}, {"name", "Sales"}});
  ok(*s, "cell.set", {{"cell", "A3"}, {"input", "north"}});
  ok(*s, "cell.set", {{"cell", "B3"}, {"input", "10"}});
  ok(*s, "cell.set", {{"cell", "C3"}, {"input", "100"}});
  // Fills the active cell's column with equal values. If the command worked from the selection
  // instead of the named table, J1:J4 would lose three of its four cells.
  for (const char* cell : {"J1", "J2", "J3", "J4"}) ok(*s, "cell.set", {{"cell", cell}, {"input", "same"}});
  s->active_doc()->selection = Selection::at(1, 9);
  EXPECT_EQ(ok(*s, "table.removeDuplicates", {{"table", "sales"}}), (Json{{"removed", 1}, {"remaining", 2}}));
  for (const char* cell : {"J1", "J2", "J3", "J4"}) EXPECT_EQ(at(*s, cell), Value::text("same")) << cell;
  EXPECT_EQ(at(*s, "A1"), Value::text("Region"));
  EXPECT_TRUE(at(*s, "A4").is_empty());
  // From another sheet too.
  ok(*s, "cell.set", {{"cell", "A3"}, {"input", "North"}});
  // Makes row 3 a copy of row 2 again. The table still includes row 4, left blank by the first
  // removal, so the next run compares North, North and a blank row: one goes, and the 2 remaining
  // include the blank one.
  ok(*s, "cell.set", {{"cell", "B3"}, {"input", "10"}});
  ok(*s, "cell.set", {{"cell", "C3"}, {"input", "100"}});
  ok(*s, "home.insertSheet", {{"name", "Other"}});
  // The new sheet has to be the active one here, or the next call would not show that the table is
  // found from another sheet.
  ASSERT_NE(s->active_doc()->workbook->active_index(), std::optional<std::size_t>(0));
  EXPECT_EQ(ok(*s, "table.removeDuplicates", {{"table", "Sales"}}), (Json{{"removed", 1}, {"remaining", 2}}));
  const auto steps = s->active_doc()->undo.size();
  EXPECT_EQ(fail(*s, "table.removeDuplicates", {{"table", "Nope"}}).to_string(),
            "invalid parameters for `table`: no table named `Nope`");
  // The refused command adds no undo step.
  EXPECT_EQ(s->active_doc()->undo.size(), steps);
}

// Equal numbers under other formats show other texts and stay; a number
// showing the text of another one goes.
TEST(RemoveDuplicates, EqualValuesUnderOtherFormats) {
  Workbook wb;
  quarn_model::style::Style whole;
  whole.num_fmt = quarn_model::NumFmt("0");
  const auto rounded = wb.styles.intern(whole);
  // The flag marks the format `0`. The shown texts are 1.5, 2, 2, 1.5 and 2, so the first two rows
  // stay and three go, although 1.5 occurs in both kept rows and 2.4 equals none of the others.
  const std::pair<double, bool> rows[] = {{1.5, false}, {1.5, true}, {2, false}, {1.5, false}, {2.4, true}};
  for (std::uint32_t r = 0; r < 5; ++r)
    wb.sheet_mut(0)->set_cell(r, 0, Cell(Value::number(rows[r].first), rows[r].second ? rounded : 0));
  put(wb, "B5", Value::text("beside"));
  auto s = open(std::move(wb));
  EXPECT_EQ(ok(*s, "data.removeDuplicates", {{"range", "A1:A5"}, {"header", false}}),
            (Json{{"removed", 3}, {"remaining", 2}}));
  EXPECT_EQ(at(*s, "A1"), Value::number(1.5));
  // The kept row has its own format still, so A2 goes on showing 2 for the value 1.5.
  EXPECT_EQ(sheet_of(*s).cell(1, 0)->style, rounded);
  EXPECT_TRUE(at(*s, "A3").is_empty());
  EXPECT_EQ(at(*s, "B5"), Value::text("beside"));
}

// Random rows of mixed values (texts in two cases, numbers under a
// rounding format and a row format, blanks, logicals, errors) keep exactly
// the rows a plain walk keeps: the first of each key, a key being the
// lower-cased texts the key cells show.
TEST(RemoveDuplicates, RandomRowsMatchAPlainFirstSeenWalk) {
  // A small xorshift generator with a fixed start value, so each run builds the same rows. The
  // start value must not be zero, since the shifts would then yield zero for ever.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  const auto pick = [&](std::uint64_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<std::uint32_t>(x % n);
  };
  // Several entries differ in type or value but can show one text: the text `1` beside the number
  // 1, with 1.4 and 0.6 joining them under the rounding format, and likewise TRUE and #N/A as
  // values and as texts.
  const Value pool[] = {Value::text("Anna"), Value::text("anna"), Value::text("1"), Value::number(1),
                        Value::number(1.4), Value::number(0.6), Value(), Value::boolean(true),
                        Value::text("TRUE"), Value::error(CellError::NA), Value::text("#N/A"), Value::text("bob")};
  for (int round = 0; round < 16; ++round) {
    Workbook wb;
    quarn_model::style::Style whole;
    whole.num_fmt = quarn_model::NumFmt("0");
    const auto rounded = wb.styles.intern(whole);
    Sheet& sh = *wb.sheet_mut(0);
    const std::uint32_t rows = 50 + pick(400), cols = 3;
    // Row formats give the blank cells of some rows the rounding format.
    sh.rows.update(5, 9, [&](quarn_model::LineInfo& l) { l.style = rounded; });
    for (std::uint32_t r = 0; r < rows; ++r)
      for (std::uint32_t c = 0; c < cols; ++c) {
        const Value& v = pool[pick(std::size(pool))];
        // Half of the blanks are left out altogether and half are stored as empty cells, so both
        // kinds of blank meet in the comparison.
        if (v.is_empty() && pick(2) == 0) continue;
        sh.set_cell(r, c, Cell(v, pick(4) == 0 ? rounded : 0));
      }
    std::vector<std::uint32_t> keys;
    // Column A is always a key, so the list passed to the command is never empty, which would be
    // refused.
    for (std::uint32_t c = 0; c < cols; ++c)
      if (c == 0 || pick(2) == 0) keys.push_back(c);
    // The plain walk: each row's key texts, the rows kept in order.
    std::vector<std::vector<Value>> want;
    std::set<std::vector<std::string>> seen;
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::vector<std::string> key;
      // The keys have to be taken here, while `wb` still holds the rows; further down it is moved
      // into the session.
      for (const std::uint32_t c : keys) key.push_back(quarn_core::unicode::lower(display::value_text(wb, sh, r, c)));
      if (!seen.insert(key).second) continue;
      std::vector<Value> row;
      for (std::uint32_t c = 0; c < cols; ++c) row.push_back(sh.value(r, c));
      want.push_back(row);
    }
    Json columns = Json::array();
    // Turns the index into a column letter, which works because there are just three columns.
    for (const std::uint32_t c : keys) columns.push_back(std::string(1, static_cast<char>('A' + c)));
    auto s = open(std::move(wb));
    ok(*s, "data.removeDuplicates",
       {{"range", RangeRef{CellRef{0, 0}, CellRef{rows - 1, cols - 1}}.a1()}, {"header", false}, {"columns", columns}});
    std::vector<std::vector<Value>> got;
    for (std::uint32_t r = 0; r < want.size(); ++r) {
      std::vector<Value> row;
      for (std::uint32_t c = 0; c < cols; ++c) row.push_back(sheet_of(*s).value(r, c));
      got.push_back(row);
    }
    EXPECT_EQ(got, want) << "round " << round;
    // The row after the last kept one must have no cells at all, not merely empty ones: the rows
    // freed at the bottom are really cleared.
    for (std::uint32_t c = 0; c < cols; ++c)
      EXPECT_EQ(sheet_of(*s).cell(static_cast<std::uint32_t>(want.size()), c), nullptr) << "round " << round;
  }
}

// A large area is recalculated as one block: formulas reading it from
// outside see the closed-up rows, and a formula inside moves with its row.
TEST(RemoveDuplicates, LargeAreaRecalculatesItsReaders) {
  Workbook wb;
  // Rows 1-100 hold each key twice, rows 101-200 once: 50 rows go and the
  // last hundred move up by 50.
  for (std::uint32_t r = 0; r < 200; ++r) {
    // Integer division pairs the first hundred rows as 0, 0, 1, 1 up to 49, 49. The others use
    // their own index from 100 up, so they meet no earlier key.
    wb.sheet_mut(0)->set_cell(r, 0, Cell(Value::number(r < 100 ? r / 2 : r)));
    wb.sheet_mut(0)->set_cell(r, 1, Cell(Value::number(1)));
  }
  // B151 is the one cell of column B that is not a 1, and its value tells which row it stands in.
  // The two readers sit in column D, outside the range, so they do not move.
  wb.sheet_mut(0)->set_cell(150, 1, Cell::with_formula(Formula::make("ROW()")));
  wb.sheet_mut(0)->set_cell(0, 3, Cell::with_formula(Formula::make("SUM(B1:B200)")));
  wb.sheet_mut(0)->set_cell(1, 3, Cell::with_formula(Formula::make("COUNT(A1:A200)")));
  auto s = open(std::move(wb));
  // 199 ones and the 151 from ROW() make 350.
  EXPECT_EQ(at(*s, "D1"), Value::number(199 + 151));
  EXPECT_EQ(ok(*s, "data.removeDuplicates", {{"range", "A1:B200"}, {"header", false}, {"columns", Json::array({"A"})}}),
            (Json{{"removed", 50}, {"remaining", 150}}));
  // The formula moved from row 151 to row 101 and was calculated anew there. D1 now adds 149 ones
  // and 101, which is 250, so a reader that kept its old value would be caught.
  EXPECT_EQ(at(*s, "B101"), Value::number(101));
  EXPECT_EQ(at(*s, "D1"), Value::number(149 + 101));
  EXPECT_EQ(at(*s, "D2"), Value::number(150));
  EXPECT_TRUE(at(*s, "A151").is_empty());
  // Undo has to recalculate the readers as well, not just put the rows back.
  ok(*s, "edit.undo");
  EXPECT_EQ(at(*s, "D1"), Value::number(199 + 151));
}

}  // namespace
}  // namespace tables_cmd_test
}  // namespace quarn_engine::testing
