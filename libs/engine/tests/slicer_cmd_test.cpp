// Slicers: placing one on a table column, toggling its values one at a time
// and several, clearing and deleting it, the texts it offers, and the
// refusals that leave the workbook as it was.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/base/slicers.h"
#include "engine/session.h"
#include "model/features/filter.h"
#include "model/features/slicer.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace slicer_cmd_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Sheet;
namespace features = quarn_model::features;

// Needs an open document. Commands may put another workbook in its place, so the tests call this
// again after a command.
const Sheet& sheet_of(const Session& s) { return *s.active_doc()->workbook->sheet(0); }
// New slicers are appended, so this is the one inserted last. There must be at least one.
const features::Slicer& last_slicer(const Session& s) { return sheet_of(s).slicers.back(); }

// B2:D8 a table "Sales" of Name, Region and Units; the regions East, West,
// North, east (the same value as East), West, and one empty cell.
std::unique_ptr<Session> sales() {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  // "east" checks that values are matched without regard to case, the second "West" that
  // duplicates are merged, and "" that a blank cell is not offered as a value.
  const std::vector<std::string> regions = {"East", "West", "North", "east", "West", ""};
  sh.set_value(1, 1, Value::text("Name"));
  sh.set_value(1, 2, Value::text("Region"));
  sh.set_value(1, 3, Value::text("Units"));
  for (std::uint32_t i = 0; i < regions.size(); ++i) {
    sh.set_value(i + 2, 1, Value::text("n" + std::to_string(i)));
    // The last Region cell is left unset instead of being given an empty text.
    if (!regions[i].empty()) sh.set_value(i + 2, 2, Value::text(regions[i]));
    // Units equals the row's position, 0 to 5, which is also its index in shown().
    sh.set_value(i + 2, 3, Value::number(i));
  }
  auto s = open(std::move(wb));
  ok(*s, "insert.table", {{"range", "B2:D8"}, {"name", "Sales"}});
  // C5, in the Region column: commands called without a table or column take them from this cell.
  s->active_doc()->selection = Selection::at(4, 2);
  return s;
}

// Which data rows (sheet rows 3..8) show.
std::vector<bool> shown(const Session& s) {
  std::vector<bool> out;
  for (std::uint32_t r = 2; r <= 7; ++r) out.push_back(!sheet_of(s).is_row_hidden(r));
  return out;
}

TEST(Slicer, InsertDefaultsAndLimits) {
  auto s = sales();
  const Json r = ok(*s, "insert.slicer");
  const features::Slicer& sl = last_slicer(*s);
  EXPECT_EQ(r, (Json{{"slicer", sl.id}}));
  // Slicers and tables on a sheet must not share an id.
  EXPECT_NE(sl.id, sheet_of(*s).tables[0].id);
  EXPECT_EQ(sl.table, "Sales");
  EXPECT_EQ(sl.column, "Region");
  EXPECT_EQ(sl.caption, "Region");
  // The table ends in column D, index 3. The default place leaves column E free and lines up with
  // the table's first row.
  EXPECT_EQ(sl.anchor.cell, (CellRef{1, 5}));  // F2
  EXPECT_EQ(sl.anchor.dx, 4);
  EXPECT_EQ(sl.anchor.dy, 4);
  EXPECT_EQ(sl.anchor.width, 168);
  EXPECT_EQ(sl.anchor.height, 200);
  EXPECT_EQ(sl.anchor.mode, features::AnchorMode::MoveOnly);
  // `selected` is optional. Unset means no filtering, which differs from an empty list: that one
  // hides all the data rows, as the multi-toggle test shows.
  EXPECT_FALSE(sl.selected);
  EXPECT_EQ(sl.columns, 1u);
  EXPECT_FALSE(sheet_of(*s).autofilter);  // inserting filters nothing

  // By name in another case: the names as the table stores them; limits.
  s->active_doc()->selection = Selection::at(20, 20);
  // Out-of-range sizes are clamped, not refused: columns 0 becomes 1, width 20 becomes 60 and
  // height 20000 becomes 10000. K3 is row 2, column 10 counted from zero.
  ok(*s, "table.insertSlicer",
     {{"table", "SALES"}, {"column", "units"}, {"columns", 0}, {"width", 20}, {"height", 20000}, {"at", "K3"}});
  EXPECT_EQ(last_slicer(*s).column, "Units");
  EXPECT_EQ(last_slicer(*s).columns, 1u);
  EXPECT_EQ(last_slicer(*s).anchor.width, 60);
  EXPECT_EQ(last_slicer(*s).anchor.height, 10000);
  EXPECT_EQ(last_slicer(*s).anchor.cell, (CellRef{2, 10}));
  // Wrong JSON types count as absent; outside the table the first column.
  ok(*s, "insert.slicer", {{"table", "Sales"}, {"columns", 25}, {"width", "wide"}, {"column", 3}});
  // 25 is brought down to 10, the upper limit for the number of columns.
  EXPECT_EQ(last_slicer(*s).columns, 10u);
  // The number 3 is not a column name and is ignored. The selection lies outside the table, so
  // there is no column to take from it and the first one is used.
  EXPECT_EQ(last_slicer(*s).column, "Name");
  EXPECT_EQ(last_slicer(*s).anchor.width, 168);

  // A table in the grid's last columns anchors in the last column.
  Workbook wb;
  // Column 16383, counted from zero, is XFD, the last one in the grid. The usual gap of one column
  // to the right of the table would fall outside it.
  wb.sheet_mut(0)->set_value(0, 16383, Value::text("H"));
  wb.sheet_mut(0)->set_value(1, 16383, Value::text("v"));
  auto edge = open(std::move(wb));
  ok(*edge, "insert.table", {{"range", "XFD1:XFD2"}});
  ok(*edge, "insert.slicer", {{"table", "Table1"}});
  EXPECT_EQ(last_slicer(*edge).anchor.cell, (CellRef{0, 16383}));
}

TEST(Slicer, RefusalsChangeNothing) {
  auto s = sales();
  // With a slicer present, the cases with id 999 fail because of the id and not because the sheet
  // has none.
  ok(*s, "insert.slicer");
  struct Case {
    std::string_view id;
    Json params;
    std::string message;
  };
  // table.insertSlicer reports its errors under the name insert.slicer. Bad `sheet`, `at` and
  // `slicer` values are reported under the parameter's kind, not under the command.
  const std::vector<Case> cases = {
      {"insert.slicer", {{"table", "Nope"}}, "invalid parameters for `insert.slicer`: no table named `Nope`"},
      {"insert.slicer", {{"column", "Price"}}, "invalid parameters for `insert.slicer`: table has no column `Price`"},
      {"table.insertSlicer", {{"column", "Price"}}, "invalid parameters for `insert.slicer`: table has no column `Price`"},
      {"insert.slicer", {{"sheet", "Other"}}, "invalid parameters for `sheet`: no sheet named `Other`"},
      {"insert.slicer", {{"at", "A1:B2"}}, "invalid parameters for `cell`: invalid cell reference `A1:B2` for `at`"},
      {"slicer.toggle", {{"slicer", 999}, {"value", "East"}}, "invalid parameters for `slicer`: no slicer on this sheet"},
      {"slicer.delete", {{"slicer", 999}}, "invalid parameters for `slicer`: no slicer on this sheet"},
      {"slicer.clear", {{"slicer", 999}}, "invalid parameters for `slicer`: no slicer on this sheet"},
      {"slicer.toggle", {{"value", 3}}, "invalid parameters for `slicer.toggle`: missing `value`"},
      {"slicer.toggle", {{"value", "South"}}, "invalid parameters for `slicer.toggle`: value is not in the column"},
  };
  // An unchanged address shows that a refused command did not put a new workbook in the document,
  // not even one with equal contents.
  const auto* before = s->active_doc()->workbook.get();
  for (const auto& c : cases) {
    EXPECT_EQ(fail(*s, c.id, c.params).to_string(), c.message) << c.id << " " << c.params.dump();
    EXPECT_EQ(s->active_doc()->workbook.get(), before) << c.id;
  }
  // A1 lies outside B2:D8, so neither a parameter nor the selection names a table.
  s->active_doc()->selection = Selection::at(0, 0);
  EXPECT_EQ(fail(*s, "insert.slicer").to_string(), "Select a cell inside a table first, or pass `table`.");

  auto empty = open();
  EXPECT_EQ(fail(*empty, "slicer.selectAll").to_string(), "invalid parameters for `slicer`: no slicer on this sheet");
  // With no workbook open the command is refused before its parameters matter.
  Session none;
  EXPECT_EQ(fail(none, "slicer.toggle", {{"value", "East"}}).to_string(),
            "command `slicer.toggle` is not available right now: no workbook open");
}

TEST(Slicer, SingleToggleFiltersTheTable) {
  auto s = sales();
  ok(*s, "insert.slicer");
  EXPECT_EQ(ok(*s, "slicer.toggle", {{"value", "East"}}), Json(nullptr));
  ASSERT_TRUE(sheet_of(*s).autofilter);
  const auto& af = *sheet_of(*s).autofilter;
  // The sheet had no AutoFilter, so the first toggle creates one over the whole table, header row
  // included.
  EXPECT_EQ(af.range, *RangeRef::parse("B2:D8"));
  ASSERT_EQ(af.criteria.size(), 1u);
  // The column is counted from the left edge of the filter range: Region is column C, one past B.
  EXPECT_EQ(af.criteria[0].first, 1u);
  EXPECT_EQ(af.criteria[0].second, features::FilterCriterion(features::FilterValues{{"East"}, false}));
  // Rows 0 and 3 hold "East" and "east", and both pass the single value "East".
  EXPECT_EQ(shown(*s), (std::vector<bool>{true, false, false, true, false, false}));

  // Another value replaces it; the same one alone turns the filter off.
  ok(*s, "slicer.toggle", {{"value", "north"}});
  // The selection keeps the spelling it was given, although the cell says "North".
  EXPECT_EQ(last_slicer(*s).selected, (std::vector<std::string>{"north"}));
  EXPECT_EQ(shown(*s), (std::vector<bool>{false, false, true, false, false, false}));
  ok(*s, "slicer.toggle", {{"value", "NORTH"}});
  EXPECT_FALSE(last_slicer(*s).selected);
  // Turning the value off removes the criterion but leaves the AutoFilter in place.
  EXPECT_TRUE(sheet_of(*s).autofilter->criteria.empty());
  EXPECT_EQ(shown(*s), (std::vector<bool>(6, true)));

  // One undo step per toggle.
  ok(*s, "edit.undo");
  // The undone toggle was the one that switched the filter off, so the selection "north" and its
  // hidden rows return together.
  EXPECT_EQ(last_slicer(*s).selected, (std::vector<std::string>{"north"}));
  EXPECT_EQ(shown(*s), (std::vector<bool>{false, false, true, false, false, false}));
}

TEST(Slicer, MultiToggleAndClear) {
  auto s = sales();
  // The id is needed from here on, because the slicer inserted next becomes the default for calls
  // that name none.
  const auto id = ok(*s, "insert.slicer")["slicer"].get<std::uint32_t>();
  ok(*s, "insert.slicer", {{"column", "Name"}});  // the last slicer now
  const Json mine = {{"slicer", id}, {"multi", true}};
  // Adds a value to a copy of `mine`, so each call carries the same slicer id and the multi flag.
  auto with = [&](std::string value) {
    Json p = mine;
    p["value"] = std::move(value);
    return p;
  };
  // In multi mode an unset selection counts as all values being on, so the first toggle takes East
  // away and leaves West and North.
  ok(*s, "slicer.toggle", with("East"));
  const auto& region = sheet_of(*s).slicers.front();
  EXPECT_EQ(region.selected, (std::vector<std::string>{"West", "North"}));
  // The row with the blank Region, index 5, is hidden too: a blank is not among the listed values.
  EXPECT_EQ(shown(*s), (std::vector<bool>{false, true, true, false, true, false}));
  ok(*s, "slicer.toggle", with("EAST"));  // every value again: no selection
  EXPECT_FALSE(sheet_of(*s).slicers.front().selected);
  EXPECT_EQ(shown(*s), (std::vector<bool>(6, true)));

  for (const char* v : {"East", "West", "North"}) ok(*s, "slicer.toggle", with(v));
  // Switching off the values one by one ends in an empty list, not in an unset one, and no row
  // passes it.
  EXPECT_EQ(sheet_of(*s).slicers.front().selected, (std::vector<std::string>{}));
  EXPECT_EQ(shown(*s), (std::vector<bool>(6, false)));

  // A `slicer` given as text means the last slicer, which filters nothing yet.
  ok(*s, "slicer.clear", {{"slicer", std::to_string(id)}});
  EXPECT_EQ(sheet_of(*s).slicers.front().selected, (std::vector<std::string>{}));
  // Given as a number, the id is honoured and the Region slicer goes back to unset.
  ok(*s, "slicer.selectAll", {{"slicer", id}});
  EXPECT_FALSE(sheet_of(*s).slicers.front().selected);
  EXPECT_EQ(shown(*s), (std::vector<bool>(6, true)));
}

TEST(Slicer, DeleteTakesItsCriterionAndKeepsTheFilter) {
  auto s = sales();
  ok(*s, "insert.slicer");
  ok(*s, "slicer.toggle", {{"value", "West"}});
  ok(*s, "data.filterBy", {{"column", "D"}, {"values", {"1", "2", "4"}}});
  // A row must pass both criteria. West is in rows 1 and 4, and both 1 and 4 are among the
  // permitted Units.
  EXPECT_EQ(shown(*s), (std::vector<bool>{false, true, false, false, true, false}));
  ok(*s, "slicer.delete");
  EXPECT_TRUE(sheet_of(*s).slicers.empty());
  ASSERT_TRUE(sheet_of(*s).autofilter);
  EXPECT_EQ(sheet_of(*s).autofilter->criteria.size(), 1u);
  // Without the Region criterion the one on Units stays in force and lets rows 1, 2 and 4 through.
  EXPECT_EQ(shown(*s), (std::vector<bool>{false, true, true, false, true, false}));

  // Also a criterion another command set on the slicer's column; object.delete
  // removes a slicer the same way.
  const auto id = ok(*s, "insert.slicer", {{"column", "Units"}})["slicer"].get<std::uint32_t>();
  const Json moved = ok(*s, "object.move", {{"kind", "slicer"}, {"id", id}, {"at", "H9"}});
  EXPECT_EQ(last_slicer(*s).anchor.cell, (CellRef{8, 7}));
  (void)moved;
  ok(*s, "object.delete", {{"kind", "slicer"}, {"id", id}});
  EXPECT_TRUE(sheet_of(*s).slicers.empty());
  // This slicer was never toggled. The criterion that disappears is the one data.filterBy put on
  // Units.
  EXPECT_TRUE(sheet_of(*s).autofilter->criteria.empty());
  EXPECT_EQ(sheet_of(*s).autofilter->range, *RangeRef::parse("B2:D8"));
  EXPECT_EQ(shown(*s), (std::vector<bool>(6, true)));
}

// With the sheet's AutoFilter over other cells, a slicer filters its own
// table through the table's filter: the other filter's rows and criteria
// stay its own, a row under both shows only when both pass it, and the
// slicer's criterion is saved with the table.
TEST(Slicer, FiltersItsOwnTableBesideAnotherFilter) {
  auto s = sales();
  // Fills G2 with the header and G3 to G12 with k2 to k11. The number is the row index counted
  // from zero, so k3 stands in sheet row 4.
  for (std::uint32_t r = 1; r <= 11; ++r)
    ok(*s, "cell.set", {{"cell", "G" + std::to_string(r + 1)}, {"input", r == 1 ? "Key" : "k" + std::to_string(r)}});
  s->active_doc()->selection = Selection::at(1, 6);
  ok(*s, "data.filter", {{"range", "G2:G12"}});
  // Back into the Region column, from which insert.slicer takes its table.
  s->active_doc()->selection = Selection::at(4, 2);
  ok(*s, "insert.slicer");
  ok(*s, "slicer.toggle", {{"value", "West"}});
  EXPECT_EQ(shown(*s), (std::vector<bool>{false, true, false, false, true, false}));
  ASSERT_TRUE(sheet_of(*s).autofilter);
  EXPECT_EQ(sheet_of(*s).autofilter->range, *RangeRef::parse("G2:G12"));
  // The sheet's AutoFilter belongs to G2:G12 and gains nothing from the toggle; the criterion is
  // in the table's own filter, checked next.
  EXPECT_TRUE(sheet_of(*s).autofilter->criteria.empty());
  const auto& table = std::as_const(sheet_of(*s).tables)[0];
  ASSERT_EQ(table.filter.size(), 1u);
  EXPECT_EQ(table.filter[0].first, 1u);
  EXPECT_FALSE(sheet_of(*s).is_row_hidden(9));  // G10: only the sheet's filter rules there

  // The sheet's filter hides row 4 (k3) too; reapplying it keeps the
  // slicer's rows hidden.
  ok(*s, "data.filterBy", {{"column", 0}, {"values", {"k2", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11"}}});
  // k3 is left out, which hides sheet row 4, index 1 here. The slicer lets West through in rows 1
  // and 4, so row 4 alone passes both.
  EXPECT_EQ(shown(*s), (std::vector<bool>{false, false, false, false, true, false}));
  ok(*s, "data.reapply");
  EXPECT_EQ(shown(*s), (std::vector<bool>{false, false, false, false, true, false}));
  ok(*s, "slicer.clear");
  // Clearing the slicer brings back the rows it had hidden. Row 1 stays hidden because the sheet's
  // filter still excludes k3.
  EXPECT_EQ(shown(*s), (std::vector<bool>{true, false, true, true, true, true}));
  EXPECT_TRUE(std::as_const(sheet_of(*s).tables)[0].filter.empty());

  ok(*s, "slicer.toggle", {{"value", "North"}});
  TempDir dir;
  const std::string path = dir.path("sliced.xlsx");
  ok(*s, "file.saveAs", {{"path", path}});
  // Reading the file in a fresh session means that what is checked below came from the file and
  // not from memory.
  Session back;
  ok(back, "file.open", {{"path", path}});
  const Sheet& read = *back.active_doc()->workbook->sheet(0);
  ASSERT_EQ(read.tables.size(), 1u);
  const auto& filter = std::as_const(read.tables)[0].filter;
  ASSERT_EQ(filter.size(), 1u);
  EXPECT_EQ(filter[0].first, 1u);
  // get_if gives null if the criterion came back as another kind, which the assertion catches
  // before it is used.
  const auto* values = std::get_if<features::FilterValues>(&filter[0].second.v);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->values, (std::vector<std::string>{"North"}));
  ASSERT_TRUE(read.autofilter);
  EXPECT_EQ(read.autofilter->range, *RangeRef::parse("G2:G12"));
}

// With the sheet's AutoFilter elsewhere, a table whose filter buttons are
// off keeps its slicer's criterion in its own filter through a save, and
// comes back without buttons and with its rows hidden.
TEST(Slicer, CriterionOfATableWithoutButtonsIsSaved) {
  auto s = sales();
  ok(*s, "cell.set", {{"cell", "G2"}, {"input", "Key"}});
  ok(*s, "cell.set", {{"cell", "G3"}, {"input", "k"}});
  s->active_doc()->selection = Selection::at(1, 6);
  // Takes up the sheet's AutoFilter with cells outside the table, so the slicer's criterion has to
  // go into the table's filter.
  ok(*s, "data.filter", {{"range", "G2:G3"}});
  s->active_doc()->selection = Selection::at(4, 2);
  // Switching off the header row also switches off the filter buttons, the state this test needs;
  // the assertion confirms it.
  ok(*s, "table.headerRow", {{"on", false}});
  ASSERT_FALSE(std::as_const(sheet_of(*s).tables)[0].filter_button);
  ok(*s, "insert.slicer");
  ok(*s, "slicer.toggle", {{"value", "West"}});
  const std::vector<bool> west = {false, true, false, false, true, false};
  EXPECT_EQ(shown(*s), west);
  ASSERT_EQ(std::as_const(sheet_of(*s).tables)[0].filter.size(), 1u);
  TempDir dir;
  const std::string path = dir.path("buttons_off.xlsx");
  ok(*s, "file.saveAs", {{"path", path}});
  Session back;
  ok(back, "file.open", {{"path", path}});
  // The hidden rows come back with the file, without the filter being applied again by a command.
  EXPECT_EQ(shown(back), west);
  const Sheet& read = *back.active_doc()->workbook->sheet(0);
  ASSERT_EQ(read.tables.size(), 1u);
  const auto& table = std::as_const(read.tables)[0];
  EXPECT_FALSE(table.filter_button);
  ASSERT_EQ(table.filter.size(), 1u);
  EXPECT_EQ(table.filter[0].first, 1u);
  const auto* values = std::get_if<features::FilterValues>(&table.filter[0].second.v);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->values, (std::vector<std::string>{"West"}));
  ASSERT_TRUE(read.autofilter);
  EXPECT_EQ(read.autofilter->range, *RangeRef::parse("G2:G3"));
}

TEST(Slicer, FollowsARenamedTableAndColumn) {
  auto s = sales();
  ok(*s, "insert.slicer");
  ok(*s, "table.rename", {{"name", "Orders"}});
  // The slicer refers to its table by name, so the rename has to update it. The toggle that
  // follows would otherwise find no such column.
  EXPECT_EQ(last_slicer(*s).table, "Orders");
  ok(*s, "slicer.toggle", {{"value", "West"}});
  EXPECT_EQ(shown(*s), (std::vector<bool>{false, true, false, false, true, false}));
  // A header typed over keeps the slicer on its column.
  ok(*s, "cell.set", {{"cell", "C2"}, {"input", "Area"}});
  EXPECT_EQ(last_slicer(*s).column, "Area");
  // The slicer finds its values under the new header, which shows that the stored column name is
  // usable and not just changed in text.
  ok(*s, "slicer.toggle", {{"value", "North"}});
  EXPECT_EQ(shown(*s), (std::vector<bool>{false, false, true, false, false, false}));
}

TEST(Slicer, WithoutItsTable) {
  auto s = sales();
  ok(*s, "insert.slicer");
  ok(*s, "slicer.toggle", {{"value", "West"}});
  // The slicer stays on the sheet, but the table it names is gone.
  ok(*s, "table.convertToRange");
  // A copy, not a reference, so it can be compared after later commands have changed the workbook.
  const auto filter = sheet_of(*s).autofilter;
  // A value is checked against the table's column. With no table there are no values, so even
  // West, which is selected, is refused.
  EXPECT_EQ(fail(*s, "slicer.toggle", {{"value", "West"}}).to_string(),
            "invalid parameters for `slicer.toggle`: value is not in the column");
  ok(*s, "slicer.clear");
  EXPECT_FALSE(last_slicer(*s).selected);
  // Clearing and deleting still work on the slicer itself, but without a table they leave the
  // AutoFilter and its criteria as they were.
  EXPECT_EQ(sheet_of(*s).autofilter, filter);
  ok(*s, "slicer.delete");
  EXPECT_TRUE(sheet_of(*s).slicers.empty());
  EXPECT_EQ(sheet_of(*s).autofilter, filter);
}

TEST(Slicer, ColumnValuesAreShownTexts) {
  auto s = sales();
  const auto& wb = *s->active_doc()->workbook;
  // Values are listed once, in order of first appearance and with the first spelling: "east"
  // merges into "East", and the blank cell is left out. Table and column names match in any case.
  EXPECT_EQ(slicers::column_values(wb, 0, "sales", "REGION"), (std::vector<std::string>{"East", "West", "North"}));
  // An unknown column, a sheet index past the end and an unknown table give an empty list, not an
  // error.
  EXPECT_TRUE(slicers::column_values(wb, 0, "Sales", "Price").empty());
  EXPECT_TRUE(slicers::column_values(wb, 1, "Sales", "Region").empty());
  EXPECT_TRUE(slicers::column_values(wb, 0, "Other", "Region").empty());

  // Formatted numbers by their display text; formulas when the sheet shows them.
  ok(*s, "home.numberFormat", {{"range", "D3:D8"}, {"code", "0.0"}});
  ok(*s, "cell.set", {{"cell", "D4"}, {"input", "=1+1"}});
  // D4 now yields 2, the same as D5, so D3 to D8 show 0.0, 2.0, 2.0, 3.0, 4.0 and 5.0, and the
  // repeated text is listed once.
  EXPECT_EQ(slicers::column_values(*s->active_doc()->workbook, 0, "Sales", "Units"),
            (std::vector<std::string>{"0.0", "2.0", "3.0", "4.0", "5.0"}));
  ok(*s, "formulas.showFormulas", {{"on", true}});
  // D4 now shows its formula text, which no longer equals D5's, so it takes second place in the
  // list on its own.
  EXPECT_EQ(slicers::column_values(*s->active_doc()->workbook, 0, "Sales", "Units")[1], "=1+1");
}

}  // namespace
}  // namespace slicer_cmd_test
}  // namespace quarn_engine::testing
