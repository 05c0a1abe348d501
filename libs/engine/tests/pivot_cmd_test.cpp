// The pivot commands through the session: creating PivotTables, finding
// them, describing and listing them, placing, removing and moving fields,
// refreshing, changing the source and deleting; every change one undo step
// and every refusal leaving the workbook as it was.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "model/features/pivot.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace pivot_cmd_test {
namespace {

using quarn_model::PivotTable;
using quarn_model::Sheet;

// Sheet1 A1:C7: Date (serials formatted as dates), Region and Sales; the
// active cell inside the list.
std::unique_ptr<Session> sales() {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  // The style is registered in this workbook, so its id is of use only for cells of the same one.
  const auto date = format(wb, "yyyy-mm-dd");
  sh.set_value(0, 0, Value::text("Date"));
  sh.set_value(0, 1, Value::text("Region"));
  sh.set_value(0, 2, Value::text("Sales"));
  // Two dates fall in each of three quarters. By region the sales add up to East 100, West 70 and
  // North 40, 210 in all, which later tests count on.
  const double dates[] = {45292, 45300, 45383, 45390, 45474, 45480};  // Jan, Jan, Apr, Apr, Jul, Jul 2024
  const char* regions[] = {"East", "West", "East", "North", "West", "East"};
  const double amounts[] = {10, 20, 30, 40, 50, 60};
  for (std::uint32_t i = 0; i < 6; ++i) {
    sh.set_value(i + 1, 0, Value::number(dates[i]));
    // A date is stored as a plain number, and the format is what marks the column as dates.
    sh.set_style(i + 1, 0, date);
    sh.set_value(i + 1, 1, Value::text(regions[i]));
    sh.set_value(i + 1, 2, Value::number(amounts[i]));
  }
  auto s = open(std::move(wb));
  // Selects B3, so a command called without `source` finds the list around the active cell.
  s->active_doc()->selection = Selection::at(2, 1);
  return s;
}

// The reference belongs to the version current at the time of the call. A change installs another
// Workbook, so call this again after each command that edits.
const Workbook& book(const Session& s) { return *s.active_doc()->workbook; }
// Searches the sheets in order and returns the first PivotTable found. With several reports that
// is the first one of the first sheet that has any, so tests that need another one index the
// sheet's list instead.
const PivotTable& only_pivot(const Session& s) {
  for (const auto& sh : book(s).sheets)
    if (!sh->pivots.empty()) return sh->pivots.front();
  throw std::runtime_error("no PivotTable");
}

// The text or number of a cell of the sheet at `sheet`, as a JSON value.
Json cell(const Session& s, std::size_t sheet, std::string_view a1) {
  // A malformed address throws here, so a typing mistake in a test does not pass as an empty cell.
  const auto at = quarn_core::CellRef::parse(a1).value();
  const Value v = book(s).sheet(sheet)->value(at.row, at.col);
  if (v.is_text()) return std::string(v.as_text());
  // An empty cell becomes null, which lets a test tell it from a cell holding zero.
  if (v.is_empty()) return nullptr;
  return v.as_number();
}

// Writes a value straight into the first sheet, as data the user typed.
void put(Session& s, std::uint32_t row, std::uint32_t col, Value v) {
  // Works on a copy, because the present version may also be held by the undo history or by a test
  // comparing pointers. No command runs, so no undo step is added and no report is refreshed.
  Workbook wb = book(s).clone();
  wb.sheet_mut(0)->set_value(row, col, std::move(v));
  s.active_doc()->workbook = std::make_shared<Workbook>(std::move(wb));
}

// Runs a command that must fail, checks its display text and that the
// workbook stayed the very same version.
void refused(Session& s, std::string_view id, const Json& params, std::string_view text) {
  s.active_doc()->selection = Selection::at(2, 1);  // back inside the list
  // Holding the shared pointer keeps the old version alive, so its address cannot be reused and an
  // equal address really means the same workbook.
  const auto before = s.active_doc()->workbook;
  const EngineError e = fail(s, id, params);
  EXPECT_EQ(e.to_string(), text) << id << " " << params.dump();
  EXPECT_EQ(s.active_doc()->workbook.get(), before.get()) << id << " " << params.dump();
}

// Runs a command that must succeed, then checks one undo step gives back
// the version before it and redo the version after it.
Json undoable(Session& s, std::string_view id, const Json& params) {
  // Versions are compared by address and not by content: undo must bring back the very same
  // object, not an equal rebuild. The session is left in the redone state, so a test can go on
  // from the change.
  const auto before = s.active_doc()->workbook;
  Json out = ok(s, id, params);
  const auto after = s.active_doc()->workbook;
  EXPECT_NE(after.get(), before.get()) << id;
  ok(s, "edit.undo");
  EXPECT_EQ(s.active_doc()->workbook.get(), before.get()) << id;
  ok(s, "edit.redo");
  EXPECT_EQ(s.active_doc()->workbook.get(), after.get()) << id;
  return out;
}

// Runs a command that must succeed and find nothing to change: the workbook
// stays the very same version, so no undo step is left.
Json unchanged(Session& s, std::string_view id, const Json& params) {
  // Holds on to the version before the command, so that a replacement with equal content is
  // noticed too.
  const auto before = s.active_doc()->workbook;
  Json out = ok(s, id, params);
  EXPECT_EQ(s.active_doc()->workbook.get(), before.get()) << id;
  return out;
}

TEST(PivotCmd, CreateOnNewSheetWritesTheReport) {
  auto s = sales();
  // Neither `source` nor `destination` is given, so the list comes from the active cell and the
  // report goes to a sheet of its own. A field is found in any case, and `avg` is accepted for the
  // average.
  const Json r = undoable(*s, "insert.pivotTable",
                          {{"rows", "Region"}, {"values", Json::array({Json{{"field", "sales"}, {"func", "avg"}}})}});
  EXPECT_EQ(r["name"], "PivotTable1");
  EXPECT_EQ(r["sheet"], "Sheet2");
  // The report starts at A3, so its header is on row 3 and the regions fill rows 4 to 6.
  EXPECT_EQ(r["anchor"], "A3");
  EXPECT_EQ(r["source"], "Sheet1!$A$1:$C$7");
  EXPECT_EQ(r["fields"], Json::array({"Date", "Region", "Sales"}));
  ASSERT_EQ(book(*s).sheet_count(), 2u);
  EXPECT_EQ(book(*s).sheet(0)->name, "Sheet2");  // before the active sheet, and active now
  EXPECT_EQ(book(*s).active_sheet(), 0u);
  EXPECT_EQ(s->active_doc()->sheet_selections.size() >= 1, true);
  const PivotTable& p = only_pivot(*s);
  ASSERT_EQ(p.values.size(), 1u);
  EXPECT_EQ(p.values[0].name, "Average of Sales");
  EXPECT_EQ(p.values[0].source_col, "Sales");  // the header's own spelling
  // East 10, 30, 60; North 40; West 20, 50.
  EXPECT_EQ(cell(*s, 0, "A4"), "East");
  // Three East records, 10 + 30 + 60 over 3.
  EXPECT_EQ(cell(*s, 0, "B4"), 100.0 / 3);
  EXPECT_EQ(cell(*s, 0, "A5"), "North");
  EXPECT_EQ(cell(*s, 0, "B6"), 35.0);
  // The range in the answer is the one stored on the PivotTable, which later refreshes and
  // deletion work from.
  EXPECT_EQ(r["range"], p.last_range->a1());
}

TEST(PivotCmd, CreateAtACellGroupsDatesAndNamesTheNext) {
  auto s = sales();
  // A range as destination counts as its top-left cell, the name is trimmed, and a leading equals
  // sign on the source is allowed.
  ok(*s, "insert.pivotTable", {{"destination", "Sheet1!H3:K9"}, {"name", "  Sales  "}, {"source", "=A1:C7"},
                               {"rows", Json::array({Json{{"field", "Date"}, {"group", "quarters"}}})},
                               {"values", "Sales"}});
  const PivotTable& p = only_pivot(*s);
  EXPECT_EQ(p.name, "Sales");
  EXPECT_EQ(p.anchor.a1(), "H3");
  EXPECT_EQ(p.rows[0].date_group, quarn_model::PivotDateGroup::Quarters);
  EXPECT_EQ(book(*s).sheet_count(), 1u);
  // Creating the report moves the active cell onto it, so the next call has to name its source.
  EXPECT_EQ(s->active_doc()->selection.active.a1(), "H3");
  EXPECT_EQ(cell(*s, 0, "H4"), "Qtr1");
  // The first quarter holds the two January records, 10 and 20.
  EXPECT_EQ(cell(*s, 0, "I4"), 30.0);
  // A text column is placed without its grouping, and the next free name is taken.
  const Json r = ok(*s, "insert.pivotTable", {{"source", "A1:C7"}, {"rows", Json::array({Json{{"field", "Region"}, {"group", "months"}}})}});
  // Automatic names count on their own: the first report was called Sales, so PivotTable1 is still
  // free.
  EXPECT_EQ(r["name"], "PivotTable1");
}

// Two levels of one date (years, then months) are two row fields, so each
// January stays in its own year.
TEST(PivotCmd, CreateKeepsEveryDateLevelOfOneField) {
  auto s = sales();
  // The added cell has no date format, yet the column goes on counting as dates and this record is
  // grouped under 2025.
  put(*s, 7, 0, Value::number(45658));  // 2025-01-01
  put(*s, 7, 1, Value::text("East"));
  put(*s, 7, 2, Value::number(5));
  ok(*s, "insert.pivotTable", {{"destination", "Sheet1!H3"}, {"source", "A1:C8"},
                               {"rows", Json::array({Json{{"field", "Date"}, {"group", "years"}},
                                                     Json{{"field", "date"}, {"group", "months"}}})},
                               {"values", "Sales"}});
  const PivotTable& p = only_pivot(*s);
  // A field is normally placed once per area; here the two entries differ in grouping, so both
  // stay, in the order given.
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].source_col, "Date");
  EXPECT_EQ(p.rows[0].date_group, quarn_model::PivotDateGroup::Years);
  EXPECT_EQ(p.rows[1].source_col, "Date");
  EXPECT_EQ(p.rows[1].date_group, quarn_model::PivotDateGroup::Months);
  // 2024: Jan 30, Apr 70, Jul 110; 2025: Jan 5.
  std::vector<std::pair<Json, Json>> lines;
  // In this layout years and months share column H. The loop reads one line past the grand total,
  // so the final pair of nulls proves that the report ends there.
  for (std::uint32_t r = 4; r <= 11; ++r)
    lines.emplace_back(cell(*s, 0, fmt::format("H{}", r)), cell(*s, 0, fmt::format("I{}", r)));
  const std::vector<std::pair<Json, Json>> want = {{"2024", 210.0}, {"Jan", 30.0}, {"Apr", 70.0}, {"Jul", 110.0},
                                                   {"2025", 5.0},   {"Jan", 5.0},  {"Grand Total", 215.0},
                                                   {nullptr, nullptr}};
  EXPECT_EQ(lines, want);
  // The same level twice is placed once.
  ok(*s, "insert.pivotTable", {{"destination", "Sheet1!N3"}, {"source", "A1:C8"}, {"name", "Twice"},
                               {"rows", Json::array({Json{{"field", "Date"}, {"group", "years"}},
                                                     Json{{"field", "Date"}, {"group", "years"}}})},
                               {"values", "Sales"}});
  // The newest PivotTable is at the back of the sheet's list.
  EXPECT_EQ(book(*s).sheet(0)->pivots.back().rows.size(), 1u);
}

TEST(PivotCmd, CreateRefusalsChangeNothing) {
  auto s = sales();
  // Gives the cases below something to collide with: a report called Sales that starts at H3.
  ok(*s, "insert.pivotTable", {{"destination", "Sheet1!H3"}, {"name", "Sales"}, {"rows", "Region"}});
  // These cases cover unknown fields, functions and groupings, names taken in another case, bad
  // destinations, and overlap with the source or the first report. Those without `source` depend
  // on the helper putting the active cell back into the list.
  const struct {
    Json params;
    std::string text;
  } cases[] = {
      {{{"rows", Json::array({"Region", "Nope"})}},
       "invalid parameters for `insert.pivotTable`: no field `Nope` in the source data"},
      {{{"values", Json::array({Json{{"field", "Sales"}, {"func", "median"}}})}},
       "invalid parameters for `insert.pivotTable`: unknown function `median`"},
      {{{"rows", Json::array({7})}}, "invalid parameters for `insert.pivotTable`: fields are names or {field, func?, name?}"},
      {{{"filters", Json::array({Json{{"func", "sum"}}})}},
       "invalid parameters for `insert.pivotTable`: a field object needs `field`"},
      // A grouping it does not know is refused, naming those it does.
      {{{"rows", Json::array({Json{{"field", "Date"}, {"group", "weeks"}}})}},
       "invalid parameters for `insert.pivotTable`: unknown grouping `weeks` (years|quarters|months|days|none)"},
      {{{"rows", Json::array({Json{{"field", "Date"}, {"group", 7}}})}},
       "invalid parameters for `insert.pivotTable`: unknown grouping `7` (years|quarters|months|days|none)"},
      {{{"name", "SALES"}}, "A PivotTable with that name already exists."},
      {{{"destination", "Nowhere!A1"}}, "invalid parameters for `insert.pivotTable`: no sheet named `Nowhere`"},
      {{{"destination", "Sheet1!??"}}, "invalid parameters for `insert.pivotTable`: not a cell: `Sheet1!??`"},
      {{{"destination", "Sheet1!B2"}, {"rows", "Region"}},
       "The PivotTable report can't overlap its source data. Choose a different location."},
      {{{"destination", "Sheet1!H2"}, {"rows", "Region"}},
       "A PivotTable report cannot overlap another PivotTable report."},
      {{{"source", "Sheet1!Z90:Z90"}},
       "The PivotTable field name is not valid. To create a PivotTable, you must use data that is organized as a list "
       "with labeled columns."},
  };
  // The helper also checks after each case that the workbook is the same object, so a command may
  // not leave a new sheet behind when it fails.
  for (const auto& c : cases) refused(*s, "insert.pivotTable", c.params, c.text);
  // Data in the way is kept unless `replace` says otherwise.
  put(*s, 20, 0, Value::number(1));
  refused(*s, "insert.pivotTable", {{"destination", "Sheet1!A20"}, {"rows", "Region"}},
          "There's already data in Sheet1!A21. Do you want to replace it? (Run again with replace: true to overwrite.)");
  // Lets the report overwrite the cell in A21. The source overlap and the overlap with another
  // report are separate refusals with no such question.
  ok(*s, "insert.pivotTable", {{"source", "A1:C7"}, {"destination", "Sheet1!A20"}, {"rows", "Region"}, {"replace", true}});
  // Summarize: a table by name, else the table at the active cell.
  refused(*s, "table.summarizePivot", Json::object(), "command `table.summarizePivot` is not available right now: select a cell in a table");
}

TEST(PivotCmd, SummarizeTable) {
  auto s = sales();
  // Turns the list into a named table, which the next command finds by name in any case.
  ok(*s, "insert.table", {{"range", "A1:C7"}, {"name", "Orders"}});
  const Json r = ok(*s, "table.summarizePivot", {{"table", "orders"}, {"destination", "Sheet1!H2"}});
  // The source of the PivotTable is the table's name and not the cells it covers now.
  EXPECT_EQ(r["source"], "Orders");
}

TEST(PivotCmd, LookupByNameIdAndActiveCell) {
  auto s = sales();
  // Said without naming a command the caller did not run.
  for (const char* id : {"pivot.refresh", "pivot.calculatedField"})
    refused(*s, id, Json::object(),
            "There is no PivotTable on this sheet: select a cell in a PivotTable, or pass `pivot` (its name or id).");
  // The name is the text 3 on purpose, so that finding a report by number and by name can be told
  // apart.
  ok(*s, "insert.pivotTable", {{"destination", "Sheet1!H2"}, {"name", "3"}, {"rows", "Region"}});
  ok(*s, "insert.pivotTable", {{"source", "A1:C7"}, {"destination", "Sheet1!M2"}, {"name", "Second"}, {"rows", "Date"}});
  // The reference stays valid because the commands below only read and do not replace the
  // workbook.
  const auto& pivots = book(*s).sheet(0)->pivots;
  const Json list = ok(*s, "pivot.list");
  ASSERT_EQ(list.size(), 2u);
  // A number is an id, a string a name in any case; without `pivot` the
  // report at the active cell, else the last.
  const std::uint32_t first_id = pivots[0].id;
  // The id is passed as a JSON number, so it is not compared with the names, even though one of
  // them is a digit.
  EXPECT_EQ(ok(*s, "pivot.fields", {{"pivot", first_id}})["name"], "3");
  EXPECT_EQ(ok(*s, "pivot.fields", {{"pivot", "second"}})["name"], "Second");
  EXPECT_EQ(ok(*s, "pivot.fields")["name"], "Second");
  // Moves the active cell to H3, inside the first report, which then wins over the later one.
  s->active_doc()->selection = Selection::at(2, 7);
  EXPECT_EQ(ok(*s, "pivot.fields")["name"], "3");
  // A boolean or a fraction is neither an id nor a name. It is refused as an unknown PivotTable
  // instead of falling back to the active cell.
  EXPECT_EQ(fail(*s, "pivot.fields", {{"pivot", true}}).to_string(),
            "invalid parameters for `pivot`: no PivotTable `true`");
  EXPECT_EQ(fail(*s, "pivot.fields", {{"pivot", 2.5}}).to_string(),
            "invalid parameters for `pivot`: no PivotTable `2.5`");
}

TEST(PivotCmd, DescriptionAndFieldList) {
  auto s = sales();
  // Uses every column once, so each of the three fields can be checked for the one area it is in.
  ok(*s, "insert.pivotTable", {{"destination", "Sheet1!H2"}, {"rows", "Region"}, {"values", "Sales"},
                               {"filters", "Date"}});
  const Json f = ok(*s, "pivot.fields");
  EXPECT_EQ(f["records"], 6);
  EXPECT_EQ(f["range"], only_pivot(*s).last_range->a1());
  EXPECT_EQ(f["subtotals"], "top");
  EXPECT_EQ(f["layout"], "compact");
  EXPECT_EQ(f["valuesPosition"], nullptr);
  // Compares the whole object, so the defaults are fixed as well: sum as function, an automatic
  // caption, no number format and normal display.
  EXPECT_EQ(f["values"][0], (Json{{"field", "Sales"}, {"func", "sum"}, {"name", "Sum of Sales"},
                                  {"numberFormat", nullptr}, {"showAs", "normal"}}));
  EXPECT_EQ(f["rows"][0], (Json{{"collapsed", Json::array()}, {"field", "Region"}, {"group", "none"}, {"sort", "asc"}}));
  // `selected` is null when every item is shown; `report` marks a filter that was placed in the
  // filters area.
  EXPECT_EQ(f["filters"][0], (Json{{"field", "Date"}, {"report", true}, {"selected", nullptr}}));
  ASSERT_EQ(f["fields"].size(), 3u);
  // The samples are the distinct labels, not the first three records.
  EXPECT_EQ(f["fields"][1], (Json{{"areas", Json::array({"rows"})}, {"date", false}, {"name", "Region"},
                                  {"numeric", false}, {"samples", Json::array({"East", "North", "West"})}}));
  EXPECT_EQ(f["fields"][0]["date"], true);
  EXPECT_EQ(f["fields"][0]["areas"], Json::array({"filters"}));
  EXPECT_EQ(f["fields"][2]["areas"], Json::array({"values"}));
  // The count fails when a key is added or lost, which the checks of single keys would not notice.
  EXPECT_EQ(f.size(), 22u);  // the 20 description keys, fields and records
}

// A PivotTable at Sheet1!H2 with Region on the rows and Sales summed.
std::unique_ptr<Session> with_pivot() {
  auto s = sales();
  // The report covers H2:I6: the header on row 2, East, North and West on rows 3 to 5 and the
  // grand total on row 6. Tests below address these cells directly.
  ok(*s, "insert.pivotTable", {{"destination", "Sheet1!H2"}, {"rows", "Region"}, {"values", "Sales"}});
  return s;
}

// Reduces the fields of an area to their source columns, so that their order can be compared in
// one step.
std::vector<std::string> cols(const std::vector<quarn_model::PivotField>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.source_col);
  return out;
}

TEST(PivotCmd, AddRemoveAndMoveFields) {
  auto s = with_pivot();
  // `Data` is accepted as another word for the values area. Sales is summed there already, and
  // since captions must differ the second one gets a 2 at its end.
  Json r = undoable(*s, "pivot.addField", {{"field", "sales"}, {"area", "Data"}});
  EXPECT_EQ(r["field"], "Sales");
  EXPECT_EQ(r["area"], "values");
  EXPECT_EQ(r["range"], only_pivot(*s).last_range->a1());
  EXPECT_EQ(only_pivot(*s).values[1].name, "Sum of Sales2");
  // Positions count from zero, so this places Date before Region.
  undoable(*s, "pivot.addField", {{"field", "Date"}, {"area", "rows"}, {"position", 0}});
  EXPECT_EQ(cols(only_pivot(*s).rows), (std::vector<std::string>{"Date", "Region"}));
  // Placing a field again in its area moves it instead of doubling it.
  ok(*s, "pivot.addField", {{"field", "DATE"}, {"area", "rows"}, {"position", 99}});
  EXPECT_EQ(cols(only_pivot(*s).rows), (std::vector<std::string>{"Region", "Date"}));
  // The field is taken out before the position is applied: Region leaves Date alone in the list
  // and goes back in at 1, behind it.
  ok(*s, "pivot.moveField", {{"field", "Region"}, {"from", "rows"}, {"to", "rows"}, {"position", 1}});
  EXPECT_EQ(cols(only_pivot(*s).rows), (std::vector<std::string>{"Date", "Region"}));
  // With Sales in the values twice, the caption says which one is meant. The answer gives the
  // source column instead, since the caption is lost on leaving the values area.
  r = undoable(*s, "pivot.moveField", {{"field", "Sum of Sales2"}, {"from", "values"}, {"to", "columns"}});
  EXPECT_EQ(r["field"], "Sales");
  EXPECT_EQ(r["to"], "columns");
  EXPECT_EQ(cols(only_pivot(*s).columns), (std::vector<std::string>{"Sales"}));
  // Only the second value field was moved; the first sum of Sales is still in place.
  EXPECT_EQ(only_pivot(*s).values.size(), 1u);
  ok(*s, "pivot.removeField", {{"field", "Sales"}, {"area", "columns"}});
  // Σ Values to the rows before the first field, and back after the last column.
  r = ok(*s, "pivot.moveField", {{"field", "\u03a3 Values"}, {"from", "columns"}, {"to", "rows"}, {"position", 0}});
  EXPECT_TRUE(only_pivot(*s).values_on_rows);
  EXPECT_EQ(only_pivot(*s).values_position, 0u);
  // The plain word works in place of the Σ caption. The columns area is empty at this point, so
  // there is no place to remember and the position is cleared.
  ok(*s, "pivot.moveField", {{"field", "values"}, {"from", "rows"}, {"to", "columns"}, {"position", 0}});
  EXPECT_FALSE(only_pivot(*s).values_on_rows);
  EXPECT_FALSE(only_pivot(*s).values_position);
  // A row field moved to the columns keeps its sort; to the filters it starts over.
  ok(*s, "pivot.removeField", {{"field", "Sum of Sales"}});
  EXPECT_TRUE(only_pivot(*s).values.empty());
  ok(*s, "pivot.moveField", {{"field", "Region"}, {"from", "rows"}, {"to", "filters"}});
  EXPECT_EQ(only_pivot(*s).filters.size(), 1u);
  // The field is found among the filters without being told where to look.
  ok(*s, "pivot.removeField", {{"field", "region"}});
  EXPECT_TRUE(only_pivot(*s).filters.empty());
}

TEST(PivotCmd, FieldRefusalsChangeNothing) {
  auto s = with_pivot();
  // The cases cover missing and unknown parameters, fields absent from the named area, and
  // captions already taken, where a source column's name counts as taken too. The Σ Values entry
  // is on the columns at the start, so moving it from the rows fails.
  const struct {
    std::string id;
    Json params;
    std::string text;
  } cases[] = {
      {"pivot.addField", {{"area", "rows"}}, "invalid parameters for `pivot.addField`: missing `field`"},
      {"pivot.addField", {{"field", "Region"}},
       "invalid parameters for `pivot.addField`: missing `area` (rows|columns|values|filters)"},
      {"pivot.addField", {{"field", "Region"}, {"area", " rows"}},
       "invalid parameters for `pivot.addField`: unknown area ` rows` (rows|columns|values|filters)"},
      {"pivot.addField", {{"field", "Sales"}, {"area", "values"}, {"func", ""}},
       "invalid parameters for `pivot.addField`: unknown function ``"},
      {"pivot.addField", {{"field", "Nope"}, {"area", "rows"}},
       "invalid parameters for `pivot.addField`: no field `Nope` in the source data"},
      {"pivot.addField", {{"field", "Sales"}, {"area", "values"}, {"name", "region"}},
       "PivotTable field name already exists."},
      {"pivot.addField", {{"pivot", "Nope"}, {"field", "Sales"}, {"area", "values"}},
       "invalid parameters for `pivot`: no PivotTable `Nope`"},
      {"pivot.removeField", {{"field", "Date"}}, "invalid parameters for `pivot.removeField`: `Date` isn't in the PivotTable"},
      {"pivot.removeField", {{"field", "Sales"}, {"area", "rows"}},
       "invalid parameters for `pivot.removeField`: `Sales` isn't in the rows area"},
      {"pivot.moveField", {{"field", "Region"}, {"to", "rows"}},
       "invalid parameters for `pivot.moveField`: missing `area` (rows|columns|values|filters)"},
      {"pivot.moveField", {{"field", "Date"}, {"from", "rows"}, {"to", "columns"}},
       "invalid parameters for `pivot.moveField`: `Date` isn't in the rows area"},
      {"pivot.moveField", {{"field", "\u03a3 Values"}, {"from", "rows"}, {"to", "columns"}},
       "invalid parameters for `pivot.moveField`: `\u03a3 Values` isn't in the rows area"},
      {"pivot.moveField", {{"field", "\u03a3 Values"}, {"from", "columns"}, {"to", "filters"}},
       "The field you are moving cannot be placed in that PivotTable area."},
  };
  for (const auto& c : cases) refused(*s, c.id, c.params, c.text);
  // A change whose report would cover data is refused until `replace`.
  put(*s, 9, 7, Value::text("in the way"));
  refused(*s, "pivot.addField", {{"field", "Date"}, {"area", "rows"}},
          "There's already data in Sheet1!H10. Do you want to replace it? (Run again with replace: true to overwrite.)");
  // The same call goes through once overwriting is allowed, so the data was the only obstacle.
  ok(*s, "pivot.addField", {{"field", "Date"}, {"area", "rows"}, {"replace", true}});
}

TEST(PivotCmd, RefreshChangeSourceAndDelete) {
  auto s = with_pivot();
  // A second report built on the Date column, which loses its field when the source is narrowed
  // below.
  ok(*s, "insert.pivotTable", {{"source", "A1:C7"}, {"destination", "Sheet1!M2"}, {"name", "Other"}, {"rows", "Date"}});
  put(*s, 7, 1, Value::text("South"));
  put(*s, 7, 2, Value::number(5));
  // The source range is fixed: row 8 lies outside it, so the report is
  // the same and the refresh leaves no step.
  Json r = unchanged(*s, "pivot.refresh", {{"pivot", "PivotTable1"}});
  EXPECT_EQ(r["records"], 6);
  // Now row 8 is included, and South comes third, after East and North, in H5.
  r = undoable(*s, "pivot.changeSource", {{"pivot", "PivotTable1"}, {"source", "A1:C8"}});
  EXPECT_EQ(r["source"], "Sheet1!$A$1:$C$8");
  EXPECT_EQ(r["dropped"], Json::array());
  EXPECT_EQ(cell(*s, 0, "H5"), "South");
  // `range` is accepted in place of `source`. The new source starts at column B, so Date no longer
  // exists and its placement is dropped and reported.
  r = ok(*s, "pivot.changeSource", {{"pivot", "Other"}, {"range", "B1:C8"}});
  EXPECT_EQ(r["dropped"], Json::array({"Date"}));
  refused(*s, "pivot.changeSource", {{"pivot", "Other"}}, "invalid parameters for `pivot.changeSource`: missing `source`");
  // Both reports are counted as refreshed although neither changed; the count says how many were
  // recomputed.
  r = unchanged(*s, "data.refreshAll", Json::object());
  EXPECT_EQ(r, (Json{{"errors", Json::array()}, {"refreshed", 2}}));
  // Deleting takes the report off the sheet and leaves the other PivotTable.
  const auto range = book(*s).sheet(0)->pivots[0].last_range.value();
  r = undoable(*s, "pivot.delete", {{"pivot", "pivottable1"}});
  EXPECT_EQ(r, Json::object());
  ASSERT_EQ(book(*s).sheet(0)->pivots.size(), 1u);
  EXPECT_EQ(book(*s).sheet(0)->pivots[0].name, "Other");
  EXPECT_EQ(cell(*s, 0, range.start.a1()), nullptr);
  // The source data must survive the deletion of a report built on it.
  EXPECT_EQ(cell(*s, 0, "A2").is_number(), true);
}

TEST(PivotCmd, ValueSettings) {
  auto s = with_pivot();
  // The one value field needs no `field`; an automatic caption follows the function.
  Json r = undoable(*s, "pivot.valueSettings", {{"func", "average"}});
  EXPECT_EQ(r["name"], "Average of Sales");
  EXPECT_EQ(r["range"], "H2:I6");
  EXPECT_EQ(cell(*s, 0, "I3"), 100.0 / 3);
  // The caption Average of Sales is taken by the first field, so this one gets a number at its
  // end.
  ok(*s, "pivot.addField", {{"field", "Sales"}, {"area", "values"}, {"func", "average"}});
  EXPECT_EQ(only_pivot(*s).values[1].name, "Average of Sales2");
  // Count of Sales is free, so the number goes away; changing back to the average meets the same
  // clash and brings it back.
  EXPECT_EQ(ok(*s, "pivot.valueSettings", {{"index", 1}, {"func", "count"}})["name"], "Count of Sales");
  EXPECT_EQ(ok(*s, "pivot.valueSettings", {{"index", 1}, {"func", "avg"}})["name"], "Average of Sales2");
  // A caption of the user's own stays; `index` decides over `field`.
  ok(*s, "pivot.valueSettings", {{"index", 0}, {"field", "Average of Sales2"}, {"name", "  Revenue "}});
  EXPECT_EQ(only_pivot(*s).values[0].name, "Revenue");
  // Sets several properties in one call. Revenue was given by the user, so changing the function
  // leaves it alone.
  ok(*s, "pivot.valueSettings", {{"field", "revenue"}, {"func", "max"}, {"showAs", "PercentOfGrandTotal"},
                                 {"numberFormat", "0.0%"}});
  const auto& v = only_pivot(*s).values[0];
  EXPECT_EQ(v.name, "Revenue");
  EXPECT_EQ(v.func, quarn_model::PivotFunc::Max);
  EXPECT_EQ(v.show_as, quarn_model::PivotShowAs::PercentOfGrandTotal);
  EXPECT_EQ(v.number_format, "0.0%");
  // An empty format code clears the number format.
  ok(*s, "pivot.valueSettings", {{"field", "Revenue"}, {"numberFormat", ""}});
  EXPECT_FALSE(only_pivot(*s).values[0].number_format);
  // Two value fields exist by now, so a call that names neither is refused. An index of 1.0 does
  // not count as an index, since it is stored as floating point. New captions are checked against
  // source columns and other captions in any case.
  const struct {
    Json params;
    std::string text;
  } cases[] = {
      {{{"func", "median"}}, "invalid parameters for `pivot.valueSettings`: unknown function `median`"},
      {{{"showAs", "percent of row total"}},
       "invalid parameters for `pivot.valueSettings`: unknown showAs `percent of row total`"},
      {{{"func", "sum"}}, "invalid parameters for `pivot.valueSettings`: pass `field` or `index`"},
      {{{"index", 1.0}, {"func", "sum"}}, "invalid parameters for `pivot.valueSettings`: pass `field` or `index`"},
      {{{"index", 5}}, "invalid parameters for `pivot.valueSettings`: no value field at that index"},
      {{{"field", "Date"}}, "invalid parameters for `pivot.valueSettings`: `Date` isn't in the values area"},
      {{{"index", 0}, {"name", "  "}}, "The name isn't valid."},
      {{{"index", 0}, {"name", "REGION"}}, "PivotTable field name already exists."},
      {{{"index", 0}, {"name", "average of sales2"}}, "PivotTable field name already exists."},
      {{{"index", 0}, {"numberFormat", 0}},
       "invalid parameters for `pivot.valueSettings`: `numberFormat` is a format code or null"},
      {{{"index", 0}, {"numberFormat", std::string(256, '0')}},
       "invalid parameters for `pivot.valueSettings`: `numberFormat` is a format code or null"},
  };
  for (const auto& c : cases) refused(*s, "pivot.valueSettings", c.params, c.text);
}

TEST(PivotCmd, FilterSortAndGroup) {
  auto s = with_pivot();
  // Filtering a field that sits on the rows leaves out lines: East and West remain, and the total
  // moves up to row 5 with 100 + 70 = 170.
  Json r = undoable(*s, "pivot.filter", {{"field", "region"}, {"selected", Json::array({"East", "West"})}});
  EXPECT_EQ(r["field"], "Region");
  EXPECT_EQ(cell(*s, 0, "H4"), "West");
  EXPECT_EQ(cell(*s, 0, "I5"), 170.0);  // the grand total of East and West
  ok(*s, "pivot.filter", {{"field", "Region"}});  // every item again: a row field's selection goes
  EXPECT_TRUE(only_pivot(*s).filters.empty());
  // Labels are kept as text, so null becomes (blank) and the number 7 becomes its digits. Date is
  // in no area yet, so the filter places it as a report filter.
  ok(*s, "pivot.filter", {{"field", "Date"}, {"selected", Json::array({nullptr, 7})}});
  EXPECT_EQ(only_pivot(*s).filters[0].selected, (std::vector<std::string>{"(blank)", "7"}));
  ok(*s, "pivot.filter", {{"field", "Date"}, {"selected", nullptr}});
  ASSERT_EQ(only_pivot(*s).filters.size(), 1u);  // a report filter stays, with every item
  EXPECT_FALSE(only_pivot(*s).filters[0].selected);
  // Takes the filter away again, since its selection of labels would otherwise affect the steps
  // that follow.
  ok(*s, "pivot.removeField", {{"field", "Date"}, {"area", "filters"}});

  // Z-A is a spelling of descending, so West comes first.
  undoable(*s, "pivot.sort", {{"field", "Region"}, {"order", "Z-A"}});
  EXPECT_EQ(cell(*s, 0, "H3"), "West");
  // An order that is not a string is not refused but read as ascending, unlike an unknown word,
  // which fails below.
  ok(*s, "pivot.sort", {{"field", "Region"}, {"order", 5}});
  EXPECT_EQ(cell(*s, 0, "H3"), "East");

  ok(*s, "pivot.addField", {{"field", "Date"}, {"area", "rows"}, {"position", 0}});
  // The singular and a capital letter are accepted. With Date first, the report opens with the
  // first quarter.
  undoable(*s, "pivot.group", {{"field", "Date"}, {"by", "Quarter"}});
  EXPECT_EQ(only_pivot(*s).rows[0].date_group, quarn_model::PivotDateGroup::Quarters);
  EXPECT_EQ(cell(*s, 0, "H3"), "Qtr1");
  // Without `by` the dates are grouped by months.
  ok(*s, "pivot.group", {{"field", "Date"}});
  EXPECT_EQ(only_pivot(*s).rows[0].date_group, quarn_model::PivotDateGroup::Months);
  // Taking the grouping off a text column is allowed, as there is nothing to do; asking for years
  // on the same column fails below.
  ok(*s, "pivot.group", {{"field", "Region"}, {"by", "none"}});

  // A selection must be null or a list that is neither empty nor longer than the limit, which
  // 100,001 items exceed. Grouping by date needs a field that holds dates and is on the rows or
  // columns.
  const struct {
    std::string id;
    Json params;
    std::string text;
  } cases[] = {
      {"pivot.filter", Json::object(), "invalid parameters for `pivot.filter`: missing `field`"},
      {"pivot.filter", {{"field", "Region"}, {"selected", Json::array()}}, "You must select at least one item."},
      {"pivot.filter", {{"field", "Region"}, {"selected", true}},
       "invalid parameters for `pivot.filter`: `selected` is a list of item labels or null"},
      {"pivot.filter", {{"field", "Region"}, {"selected", Json(std::vector<int>(100'001, 1))}},
       "invalid parameters for `pivot.filter`: too many items"},
      {"pivot.filter", {{"field", "Nope"}, {"selected", "x"}},
       "invalid parameters for `pivot.filter`: no field `Nope` in the source data"},
      {"pivot.sort", {{"field", "Region"}, {"order", "Up"}},
       "invalid parameters for `pivot.sort`: unknown order `up` (asc|desc|none)"},
      {"pivot.sort", {{"field", "Sales"}}, "invalid parameters for `pivot.sort`: `Sales` isn't in the rows or columns area"},
      {"pivot.group", {{"field", "Date"}, {"by", "Weeks"}},
       "invalid parameters for `pivot.group`: unknown grouping `Weeks` (years|quarters|months|days|none)"},
      {"pivot.group", {{"field", "Region"}, {"by", "years"}}, "Cannot group that selection."},
      {"pivot.group", {{"field", "Nope"}, {"by", "years"}},
       "invalid parameters for `pivot.group`: no field `Nope` in the source data"},
      {"pivot.group", {{"field", "Sales"}, {"by", "years"}},
       "invalid parameters for `pivot.group`: `Sales` isn't in the rows or columns area"},
  };
  for (const auto& c : cases) refused(*s, c.id, c.params, c.text);
}

TEST(PivotCmd, CollapseAndLayout) {
  auto s = with_pivot();
  // Gives the regions a level below them, so there is something to collapse.
  ok(*s, "pivot.addField", {{"field", "Date"}, {"area", "rows"}});
  // The number in the list is passed over and the two labels are collapsed.
  Json r = undoable(*s, "pivot.collapse", {{"field", "Region"}, {"items", Json::array({"East", 5, "West"})}});
  EXPECT_EQ(r["collapsed"], Json::array({"East", "West"}));
  // East is collapsed already and is matched in any case, so it is not entered twice.
  ok(*s, "pivot.collapse", {{"field", "region"}, {"items", Json::array({"east"})}});
  EXPECT_EQ(only_pivot(*s).rows[0].collapsed_items.size(), 2u);
  // With `collapse` false the listed items are expanded and the others keep their state.
  r = ok(*s, "pivot.collapse", {{"field", "Region"}, {"items", Json::array({"EAST"})}, {"collapse", false}});
  EXPECT_EQ(r["collapsed"], Json::array({"West"}));
  // Without `items` every label is meant. West was collapsed before and keeps its place at the
  // front; the missing ones are added after it.
  r = ok(*s, "pivot.collapse", {{"field", "Region"}});
  EXPECT_EQ(r["collapsed"], Json::array({"West", "East", "North"}));
  r = ok(*s, "pivot.collapse", {{"field", "Region"}, {"collapse", false}});
  EXPECT_EQ(r["collapsed"], Json::array());

  // Switching to the tabular layout moves the subtotals off the top unless the call says where
  // they go. A style name of 64 characters still passes; 65 are refused below.
  r = undoable(*s, "pivot.layout", {{"layout", "Tabular"}, {"style", std::string(64, 's')}});
  EXPECT_EQ(r["layout"], "tabular");
  EXPECT_FALSE(only_pivot(*s).subtotals_top);
  ok(*s, "pivot.layout", {{"layout", "tabular"}, {"subtotals", "top"}});
  EXPECT_TRUE(only_pivot(*s).subtotals_top);
  // Changing the style alone leaves the layout as it was.
  EXPECT_EQ(ok(*s, "pivot.style", {{"style", "PivotStyleMedium9"}})["layout"], "tabular");
  EXPECT_EQ(only_pivot(*s).style, "PivotStyleMedium9");
  ok(*s, "pivot.reportLayout", {{"layout", "outline"}, {"showHeaders", false}});
  EXPECT_EQ(only_pivot(*s).layout, quarn_model::PivotLayout::Outline);
  EXPECT_FALSE(only_pivot(*s).show_headers);
  // Switching subtotals on and placing them are two flags: bottom keeps them on and clears the top
  // flag, while none turns them off.
  ok(*s, "pivot.subtotals", {{"mode", "Bottom"}});
  EXPECT_TRUE(only_pivot(*s).subtotals);
  EXPECT_FALSE(only_pivot(*s).subtotals_top);
  ok(*s, "pivot.subtotals", {{"mode", "none"}});
  EXPECT_FALSE(only_pivot(*s).subtotals);
  // Without a mode the subtotals come back on, at the top.
  ok(*s, "pivot.subtotals");
  EXPECT_TRUE(only_pivot(*s).subtotals_top);
  // The mode sets both totals at once, columns on and rows off, whereas `cols` on its own changes
  // just that one.
  ok(*s, "pivot.grandTotals", {{"mode", "Columns"}});
  EXPECT_FALSE(only_pivot(*s).grand_totals_rows);
  EXPECT_TRUE(only_pivot(*s).grand_totals_cols);
  ok(*s, "pivot.grandTotals", {{"cols", false}});
  EXPECT_FALSE(only_pivot(*s).grand_totals_cols);

  // The subtotals and style commands share the checks of the layout command, so their messages
  // name `pivot.layout`.
  const struct {
    std::string id;
    Json params;
    std::string text;
  } cases[] = {
      {"pivot.collapse", Json::object(), "invalid parameters for `pivot.collapse`: missing `field`"},
      {"pivot.collapse", {{"field", "Sales"}}, "invalid parameters for `pivot.collapse`: `Sales` isn't in the rows or columns area"},
      {"pivot.layout", {{"layout", "Grid"}}, "invalid parameters for `pivot.layout`: unknown layout `grid` (compact|outline|tabular)"},
      {"pivot.subtotals", {{"mode", "sideways"}},
       "invalid parameters for `pivot.layout`: unknown subtotals `sideways` (top|bottom|none)"},
      {"pivot.style", {{"style", std::string(65, 's')}}, "invalid parameters for `pivot.layout`: style name too long"},
      {"pivot.grandTotals", {{"mode", "both"}},
       "invalid parameters for `pivot.grandTotals`: unknown mode `both` (off|on|rows|columns)"},
  };
  for (const auto& c : cases) refused(*s, c.id, c.params, c.text);
}

TEST(PivotCmd, Options) {
  auto s = with_pivot();
  const auto before = s->active_doc()->workbook;
  // Without the option, or with null, the command only reports the present setting and keeps the
  // version.
  EXPECT_EQ(ok(*s, "pivot.options"), (Json{{"enableShowDetails", true}}));
  EXPECT_EQ(ok(*s, "pivot.options", {{"enableShowDetails", nullptr}}), (Json{{"enableShowDetails", true}}));
  EXPECT_EQ(s->active_doc()->workbook.get(), before.get());
  EXPECT_EQ(undoable(*s, "pivot.options", {{"enableShowDetails", false}}), (Json{{"enableShowDetails", false}}));
  EXPECT_FALSE(only_pivot(*s).enable_show_details);
  // The text false is not taken for a boolean; guessing here could turn the option the wrong way.
  refused(*s, "pivot.options", {{"enableShowDetails", "false"}},
          "invalid parameters for `pivot.options`: `enableShowDetails` must be true or false");
  // The PivotTable is looked up before the option is checked, so of two mistakes the unknown
  // report is the one named.
  refused(*s, "pivot.options", {{"pivot", "Nope"}, {"enableShowDetails", 0}},
          "invalid parameters for `pivot`: no PivotTable `Nope`");
}

TEST(PivotCmd, CalculatedField) {
  auto s = with_pivot();
  // The name is trimmed and the formula gets its leading equals sign. Creating the field also
  // places it in the values area, where its sum becomes the third column of the report, J.
  Json r = undoable(*s, "pivot.calculatedField", {{"name", " Bonus "}, {"formula", "Sales*0.1"}});
  EXPECT_EQ(r["name"], "Bonus");
  EXPECT_EQ(r["formula"], "=Sales*0.1");
  EXPECT_EQ(r["calculatedFields"], Json::array({Json{{"formula", "=Sales*0.1"}, {"name", "Bonus"}}}));
  EXPECT_EQ(r["range"], only_pivot(*s).last_range->a1());
  ASSERT_EQ(only_pivot(*s).values.size(), 2u);
  EXPECT_EQ(only_pivot(*s).values[1].name, "Sum of Bonus");
  // Compared with a tolerance because 0.1 has no exact binary form.
  EXPECT_DOUBLE_EQ(cell(*s, 0, "J3").get<double>(), 10.0);  // East: 100 * 0.1
  // The same name again changes the formula only.
  ok(*s, "pivot.calculatedField", {{"name", "bonus"}, {"formula", "=Sales*0.2"}});
  EXPECT_EQ(only_pivot(*s).calculated_fields[0].name, "Bonus");
  // Updating the formula must not place the field a second time.
  EXPECT_EQ(only_pivot(*s).values.size(), 2u);
  // Without a name: the dialog with a free name, nothing changed.
  s->ui_requests.clear();
  const auto before = s->active_doc()->workbook;
  // Called directly because the answer is null and the result lies in the request left for the
  // user interface.
  auto asked = s->execute("pivot.calculatedField", Json::object());
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, Json(nullptr));
  EXPECT_EQ(s->active_doc()->workbook.get(), before.get());
  ASSERT_EQ(s->ui_requests.size(), 1u);
  const auto* dialog = std::get_if<session::UiDialog>(&s->ui_requests[0]);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->kind, "pivotCalculatedField");
  EXPECT_EQ(dialog->params, (Json{{"formula", "= 0"}, {"name", "Field1"}, {"pivot", "PivotTable1"}}));
  // The length is checked after trimming, so spaces alone are too short and 256 characters too
  // long. A formula is required unless the field is being deleted, and a formula using its own
  // field is refused because it could not be worked out.
  const struct {
    Json params;
    std::string text;
  } cases[] = {
      {{{"name", "  "}, {"formula", "1"}}, "invalid parameters for `pivot.calculatedField`: `name` must be 1 to 255 characters"},
      {{{"name", std::string(256, 'x')}, {"formula", "1"}},
       "invalid parameters for `pivot.calculatedField`: `name` must be 1 to 255 characters"},
      {{{"name", "Other"}}, "invalid parameters for `pivot.calculatedField`: missing `formula`"},
      {{{"name", "sales"}, {"formula", "1"}}, "PivotTable field name already exists."},
      {{{"name", "Bonus"}, {"formula", "=Bonus+1"}},
       "invalid parameters for `pivot.calculatedField`: `Bonus` refers to itself through its formula"},
      {{{"name", "Other"}, {"delete", true}}, "invalid parameters for `pivot.calculatedField`: no calculated field `Other`"},
  };
  for (const auto& c : cases) refused(*s, "pivot.calculatedField", c.params, c.text);
  // Deleting the field also takes its sum out of the values area, leaving the sum of Sales.
  r = undoable(*s, "pivot.calculatedField", {{"name", "BONUS"}, {"delete", true}});
  EXPECT_EQ(r["deleted"], true);
  EXPECT_TRUE(only_pivot(*s).calculated_fields.empty());
  EXPECT_EQ(only_pivot(*s).values.size(), 1u);
}

TEST(PivotCmd, ShowDetails) {
  auto s = with_pivot();
  // H3 holds a region label, and a label stands for no records to list.
  refused(*s, "pivot.showDetails", {{"cell", "H3"}},
          "command `pivot.showDetails` is not available right now: select a value cell in a PivotTable");
  // The records go to a new sheet in front of the active one, so index 0 is Sheet2 from here on
  // and the report's own sheet moves to index 1.
  const Json r = undoable(*s, "pivot.showDetails", {{"cell", "I3"}});  // East: three records
  EXPECT_EQ(r, (Json{{"records", 3}, {"sheet", "Sheet2"}}));
  EXPECT_EQ(book(*s).sheet(0)->name, "Sheet2");
  EXPECT_EQ(cell(*s, 0, "B1"), "Region");
  // The details have a header and three East records in source order, 10, 30 and 60, so the last
  // amount is in C4 and row 5 is empty.
  EXPECT_EQ(cell(*s, 0, "C4"), 60.0);
  EXPECT_EQ(cell(*s, 0, "A5"), nullptr);
  // Takes the details sheet away again, so the next commands start from the sheet with the report.
  ok(*s, "edit.undo");
  ok(*s, "pivot.options", {{"enableShowDetails", false}});
  refused(*s, "pivot.showDetails", {{"cell", "I3"}}, "Show Details is turned off for this PivotTable.");
}

TEST(PivotCmd, PivotChartFollowsAndIsUnboundOnDelete) {
  auto s = with_pivot();
  // Here `pivot` is a cell address, and I4 lies inside the report, which is enough to find it.
  const Json r = undoable(*s, "insert.pivotChart", {{"pivot", "Sheet1!I4"}, {"type", "pie"}});
  EXPECT_EQ(r["pivot"], "PivotTable1");
  EXPECT_EQ(r["series"], 1);
  const auto& chart = book(*s).sheet(0)->charts.back();
  EXPECT_EQ(chart.id, r["chart"].get<std::uint32_t>());
  EXPECT_EQ(chart.title, "Total");
  // The report ends in column I, so the chart starts at K, level with the report's first row.
  EXPECT_EQ(chart.anchor.cell.a1(), "K2");  // two columns right of the report
  EXPECT_EQ(chart.legend, quarn_model::features::LegendPos::Right);
  EXPECT_TRUE(chart.pivot);
  refused(*s, "insert.pivotChart", {{"pivot", "Sheet1!A20"}},
          "invalid parameters for `insert.pivotChart`: Sheet1!A20 is not in a PivotTable");
  // A chart needs numbers, so with the values area empty a second chart is refused.
  ok(*s, "pivot.removeField", {{"field", "Sum of Sales"}});
  refused(*s, "insert.pivotChart", Json::object(),
          "Add a field to the Values area and one to Rows or Columns before creating a PivotChart.");
  ok(*s, "pivot.delete");
  // Deleting the PivotTable keeps the chart but clears its link, so it does not point at a report
  // that no longer exists.
  ASSERT_EQ(book(*s).sheet(0)->charts.size(), 1u);
  EXPECT_FALSE(book(*s).sheet(0)->charts[0].pivot);
}

// Sheet1: Region (4 texts), Product (10 texts), Date, Sales and Cost over
// 500 records; `with_date` false leaves the Date column out.
std::unique_ptr<Session> orders(bool with_date) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  const auto date = format(wb, "yyyy-mm-dd");
  std::vector<std::string> heads = {"Region", "Product", "Date", "Sales", "Cost"};
  // Removes the third heading; the loop below skips the same column, so headings and values stay
  // aligned.
  if (!with_date) heads.erase(heads.begin() + 2);
  for (std::uint32_t c = 0; c < heads.size(); ++c) sh.set_value(0, c, Value::text(heads[c]));
  for (std::uint32_t r = 1; r <= 500; ++r) {
    std::uint32_t c = 0;
    // The remainders repeat, giving 4 region and 10 product labels over the 500 records, so both
    // columns pass as categories.
    sh.set_value(r, c++, Value::text("Region " + std::to_string(r % 4)));
    sh.set_value(r, c++, Value::text("Product " + std::to_string(r % 10)));
    if (with_date) {
      // One date a day. The column number moves on only with the style, so value and format land
      // in the same cell.
      sh.set_value(r, c, Value::number(45292 + r));
      sh.set_style(r, c++, date);
    }
    sh.set_value(r, c++, Value::number(r));
    sh.set_value(r, c++, Value::number(r % 7));
  }
  auto s = open(std::move(wb));
  // Places the active cell in B4, inside the list, so a command may leave out its source.
  s->active_doc()->selection = Selection::at(3, 1);
  return s;
}

// Takes the titles in the order listed, since that order is also the index used to apply a
// suggestion.
std::vector<std::string> titles(const Json& listing) {
  std::vector<std::string> out;
  for (const Json& sug : listing["suggestions"]) out.push_back(sug["title"]);
  return out;
}

// The records behind the grand total of 500 fill eight bands of rows made
// apart: each record in its row, values and formats as in the source, a
// blank cell left out.
TEST(PivotCmd, ShowDetailsOfManyRecordsKeepsEachInItsRow) {
  auto s = orders(true);
  // Blanks E71, one Cost cell in the middle of the data, to see whether the gap stays in its own
  // row.
  put(*s, 70, 4, Value());
  ok(*s, "insert.pivotTable", {{"source", "Sheet1!$A$1:$E$501"}, {"rows", {"Region"}}, {"values", {"Sales"}}});
  ok(*s, "pivot.options", {{"enableShowDetails", true}});
  // The last cell of the report is the grand total, which stands for all 500 records.
  const Json r = undoable(*s, "pivot.showDetails", {{"cell", only_pivot(*s).last_range->end.a1()}});
  EXPECT_EQ(r["records"], 500);
  const Workbook& wb = book(*s);
  // New sheets go in front of the active one, so both sheets are looked up by name and not by a
  // fixed index.
  const Sheet& source = *wb.sheet(*wb.sheet_index("Sheet1"));
  const Sheet& details = *wb.sheet(*wb.sheet_index(r["sheet"].get<std::string>()));
  // A header and 500 records of five columns, less the one blank cell. The count also shows that
  // the gap was not stored as an empty cell.
  EXPECT_EQ(details.cells.len(), 501u * 5 - 1);
  for (std::uint32_t row = 0; row <= 500; ++row) {
    for (std::uint32_t col = 0; col < 5; ++col) {
      // Details and source are compared at the same row and column, so a record in the wrong place
      // fails even if none is missing.
      ASSERT_TRUE(details.value(row, col).eq(source.value(row, col))) << row << "," << col;
      if (row > 0) {
        EXPECT_EQ(wb.styles.get(details.style_id(row, col)).num_fmt.code(), col == 2 ? "yyyy-mm-dd" : "General")
            << row << "," << col;
      }
    }
  }
  EXPECT_EQ(details.cells.get(70, 4), nullptr);
}

TEST(PivotCmd, RecommendedPivotTablesByColumnKinds) {
  auto s = orders(true);
  // Without `apply` the command only lists its suggestions, so no undo step may appear.
  const Json listed = unchanged(*s, "insert.recommendedPivotTables", Json::object());
  EXPECT_EQ(listed["source"], "Sheet1!$A$1:$E$501");
  EXPECT_EQ(titles(listed), (std::vector<std::string>{"Sum of Sales by Region", "Sum of Sales by Region and Product",
                                                      "Sum of Sales by Date (quarters)",
                                                      "Sum of Sales and Cost by Region", "Count of Region by Region"}));
  const Json& quarters = listed["suggestions"][2];
  // The raw strings need their own delimiter because the title ends in a closing bracket and a
  // quote, which would end a plain raw string early.
  const Json want_quarters = Json::parse(
      R"j({"columns":[],"index":2,"rows":[{"field":"Date","group":"quarters"}],"title":"Sum of Sales by Date )j"
      R"j((quarters)","values":[{"field":"Sales","func":"sum"}]})j");
  EXPECT_EQ(quarters, want_quarters);
  EXPECT_EQ(listed["suggestions"][1]["columns"], Json::array({"Product"}));
  EXPECT_EQ(listed["suggestions"][4]["values"], Json::parse(R"([{"field":"Region","func":"count"}])"));
  // Without a date column the quarters suggestion is gone and an average by Product joins the end
  // of the list.
  EXPECT_EQ(titles(unchanged(*orders(false), "insert.recommendedPivotTables", Json::object())),
            (std::vector<std::string>{"Sum of Sales by Region", "Sum of Sales by Region and Product",
                                      "Sum of Sales and Cost by Region", "Count of Region by Region",
                                      "Average of Sales by Product"}));
  // Not a whole number that is not negative: refused.
  for (const Json& apply : {Json(1.0), Json(-1), Json("0")})
    EXPECT_EQ(fail(*s, "insert.recommendedPivotTables", {{"apply", apply}}).kind(), ErrorKind::InvalidParams)
        << apply;

  // Only numbers; numbers and dates; texts naming every record apart, or
  // more than 1,000 labels; one or two records count as categories. Column
  // B holds dates when `dates` (its first value formatted as one).
  const auto titles_of = [](const std::vector<std::vector<Value>>& rows, bool dates = true) {
    // Builds a small workbook from rows of values, the first row being the headings, and returns
    // the titles suggested for its first three columns.
    Workbook wb;
    for (std::uint32_t r = 0; r < rows.size(); ++r)
      for (std::uint32_t c = 0; c < rows[r].size(); ++c) wb.sheet_mut(0)->set_value(r, c, rows[r][c]);
    // Only B2 gets the date format. That is enough, as the first value decides for the column.
    if (dates) wb.sheet_mut(0)->set_style(1, 1, format(wb, "d-mmm-yy"));
    auto t = open(std::move(wb));
    return titles(ok(*t, "insert.recommendedPivotTables", {{"source", "A1:C" + std::to_string(rows.size())}}));
  };
  const auto T = [](std::string_view x) { return Value::text(x); };
  const auto N = [](double x) { return Value::number(x); };
  // There is no column to group by, so one plain sum of the first column is left.
  EXPECT_EQ(titles_of({{T("A"), T("B"), T("C")}, {N(1), N(2), N(3)}, {N(4), N(5), N(6)}}, false),
            (std::vector<std::string>{"Sum of A"}));
  // Column B now counts as dates, so it groups the sum and is not summed itself.
  EXPECT_EQ(titles_of({{T("A"), T("B"), T("C")}, {N(1), N(45000), N(3)}, {N(4), N(45100), N(6)}}),
            (std::vector<std::string>{"Sum of A by B (quarters)"}));
  // Three records with three different ids: such a column names records instead of sorting them
  // into groups, so it is not suggested for the rows.
  EXPECT_EQ(titles_of({{T("Id"), T("X"), T("N")}, {T("a"), N(45000), N(1)}, {T("b"), N(45001), N(2)},
                       {T("c"), N(45002), N(3)}}),
            (std::vector<std::string>{"Sum of N by X (quarters)"}));
  // With two records the same column does count as a category, even though its labels still
  // differ.
  EXPECT_EQ(titles_of({{T("Id"), T("X"), T("N")}, {T("a"), N(45000), N(1)}, {T("b"), N(45001), N(2)}}),
            (std::vector<std::string>{"Sum of N by Id", "Sum of N by X (quarters)", "Count of Id by Id"}));
  std::vector<std::vector<Value>> many = {{T("Name"), T("X"), T("N")}};
  // Each of the 1,001 names appears twice, so they do not name every record apart; it is the limit
  // of 1,000 labels that rules the column out.
  for (int i = 0; i < 2'002; ++i) many.push_back({T("n" + std::to_string(i % 1'001)), N(45000), N(i)});
  EXPECT_EQ(titles_of(many), (std::vector<std::string>{"Sum of N by X (quarters)"}));
}

TEST(PivotCmd, RecommendedPivotTableApplied) {
  auto s = orders(true);
  // There are five suggestions, numbered from 0 to 4, so 5 is the first index past the end.
  refused(*s, "insert.recommendedPivotTables", {{"apply", 5}},
          "invalid parameters for `insert.recommendedPivotTables`: no suggestion with that index");
  refused(*s, "insert.recommendedPivotTables", {{"source", "Nowhere!A1:B2"}}, "The reference isn't valid.");
  // Applying suggestion 1 places Region on the rows and Product on the columns. `destination` is
  // handed on to the creation of the report, which keeps it on Sheet1.
  const Json r = undoable(*s, "insert.recommendedPivotTables", {{"apply", 1}, {"destination", "Sheet1!H2"}});
  EXPECT_EQ(r["name"], "PivotTable1");
  EXPECT_EQ(r["suggestion"]["title"], "Sum of Sales by Region and Product");
  const PivotTable& p = only_pivot(*s);
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].source_col, "Region");
  ASSERT_EQ(p.columns.size(), 1u);
  EXPECT_EQ(p.columns[0].source_col, "Product");
  ASSERT_EQ(p.values.size(), 1u);
  EXPECT_EQ(p.values[0].name, "Sum of Sales");
  // The applied quarters suggestion groups its date rows on a new sheet.
  const Json q = ok(*s, "insert.recommendedPivotTables", {{"source", "Sheet1!A1:E501"}, {"apply", 2}});
  EXPECT_EQ(q["name"], "PivotTable2");
  // The new sheet is in front at index 0 and its report starts at A3, so the first quarter is on
  // row 4.
  EXPECT_EQ(cell(*s, 0, "A4"), "Qtr1");
  // Data in the way refuses unless `replace` is passed on.
  refused(*s, "insert.recommendedPivotTables", {{"source", "Sheet1!A1:E501"}, {"apply", 0}, {"destination", "Sheet1!A3"}},
          "The PivotTable report can't overlap its source data. Choose a different location.");
}

}  // namespace
}  // namespace pivot_cmd_test
}  // namespace quarn_engine::testing
