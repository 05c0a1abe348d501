// Charts made from cells: the series builder, insertion with its defaults,
// the recommendations, and the property, switch and delete commands.

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "engine/base/chart_series.h"
#include "engine/chart_edit.h"
#include "engine/cmd/insert/charts.h"
#include "engine/session.h"
#include "model/features/chart.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace insert_chart_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Chart;
using quarn_model::ChartKind;
using quarn_model::LegendPos;
using quarn_model::Sheet;

// For literals known to parse; the result is dereferenced without a check.
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }

// Fills cells from rows of texts: a number-looking text is a number, "" is empty.
void fill(Sheet& sh, std::string_view at, const std::vector<std::vector<std::string>>& rows) {
  const CellRef o = *CellRef::parse(at);
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < rows[r].size(); ++c) {
      const std::string& t = rows[r][c];
      // An empty text leaves the cell unset rather than storing an empty string, so corners and
      // gaps are truly empty cells.
      if (t.empty()) continue;
      double d = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      // The whole text has to be consumed. "12a" would parse as 12 with the end short of the last
      // character, and so stays text.
      const bool number = ec == std::errc() && end == t.data() + t.size();
      sh.set_value(o.row + r, o.col + c, number ? Value::number(d) : Value::text(t));
    }
}

// Sheet1 with Region/North.. labels, three series of four points in A1:D5.
Workbook sales() {
  Workbook wb;
  // The corner A1 is empty, row 1 holds the series names and column A the categories. By columns
  // this makes three series of four points, by rows four series of three.
  fill(*wb.sheet_mut(0), "A1",
       {{"", "Q1", "Q2", "Q3"}, {"North", "1", "2", "3"}, {"South", "4", "5", "6"}, {"East", "7", "8", "9"},
        {"West", "2", "3", "4"}});
  return wb;
}

// Reads the workbook the document holds now. Take the reference again after a command, since
// commands may put another workbook in its place.
const Sheet& sheet0(const Session& s) { return *s.active_doc()->workbook->sheet(0); }
// Needs at least one chart on the sheet. New charts are appended, so this is the one inserted
// last.
const Chart& last_chart(const Session& s) { return sheet0(s).charts.back(); }

// A dash stands for an absent text, which keeps it apart from a text that is present but empty.
std::string opt(const std::optional<std::string>& t) { return t.value_or("-"); }

TEST(ChartSeries, HeaderRowAndLabelColumn) {
  // Each case checks the first series in full and the others by their count.
  struct Case {
    std::vector<std::vector<std::string>> cells;
    std::string range;
    bool by_rows;
    // name | categories | values of the first series, and the count
    std::string first;
    std::size_t count;
  };
  // In the first case B1 names the first series, A2:A4 are its categories and B2:B4 its values;
  // columns C and D make the count three. Labels and headers are recognised by text or an empty
  // corner, so the number 5 in the fourth case rules out a label column but not a header row.
  const std::vector<Case> cases = {
      // The example block: empty corner, text headers and labels.
      {{{"", "a", "b", "c"}, {"x", "1", "2", "3"}, {"y", "4", "5", "6"}, {"z", "7", "8", "9"}},
       "A1:D4",
       false,
       "Sheet1!$B$1|Sheet1!$A$2:$A$4|Sheet1!$B$2:$B$4",
       3},
      // Numbers only: no names, no categories.
      {{{"1"}, {"2"}, {"3"}}, "A1:A3", false, "-|-|Sheet1!$A$1:$A$3", 1},
      // A text header over numbers.
      {{{"Sales"}, {"2"}, {"3"}}, "A1:A3", false, "Sheet1!$A$1|-|Sheet1!$A$2:$A$3", 1},
      // A header row whose first cell is a number: no label column.
      {{{"5", "a", "b"}, {"1", "2", "3"}}, "A1:C2", false, "Sheet1!$A$1|-|Sheet1!$A$2:$A$2", 3},
      // One row along rows: the label cell names it, no header row.
      {{{"Sales", "1", "2", "3", "4"}}, "A1:E1", true, "Sheet1!$A$1|-|Sheet1!$B$1:$E$1", 1},
      // Along rows with a header: categories from the header row.
      {{{"", "a", "b"}, {"x", "1", "2"}, {"y", "3", "4"}}, "A1:C3", true,
       "Sheet1!$A$2|Sheet1!$B$1:$C$1|Sheet1!$B$2:$C$2", 2},
  };
  for (const Case& c : cases) {
    Workbook wb;
    fill(*wb.sheet_mut(0), "A1", c.cells);
    const auto got = chart_series::from_range(*wb.sheet(0), R(c.range), c.by_rows);
    // Stops the test on a wrong count, so that front() is not called on an empty list.
    ASSERT_EQ(got.size(), c.count) << c.range;
    const auto& s = got.front();
    EXPECT_EQ(opt(s.name) + "|" + opt(s.categories) + "|" + s.values, c.first) << c.range;
  }
}

TEST(ChartSeries, OrientationAndScatterX) {
  Workbook wb;
  // All cells are numbers or empty, so no header or label affects the orientation tested below.
  fill(*wb.sheet_mut(0), "A1", {{"1", "2"}, {"3", "4"}, {"5", "6"}, {"7", "8"}, {"9", "10"}});
  const Sheet& sh = *wb.sheet(0);
  struct Case {
    std::string range;
    bool by_rows;
  };
  // Four columns by three rows and two by one are still read down the columns. Five by three and
  // three by one, with at least two columns more than rows, are read along the rows.
  for (const Case& c : std::vector<Case>{{"A1:E3", true}, {"A1:D3", false}, {"A1:C1", true}, {"A1:B1", false}})
    EXPECT_EQ(chart_series::from_areas(sh, {R(c.range)})->by_rows, c.by_rows) << c.range;

  auto two = chart_series::from_range(sh, R("A1:B5"), false);
  // For a line chart the call changes nothing and both series stay.
  chart_series::scatter_x_from_first(ChartKind::Line, two);
  EXPECT_EQ(two.size(), 2u);
  // For a scatter chart the first series stops being one and its values become the x values of the
  // rest, so two columns leave a single series.
  chart_series::scatter_x_from_first(ChartKind::Scatter, two);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(opt(two[0].categories), "Sheet1!$A$1:$A$5");
  EXPECT_EQ(two[0].values, "Sheet1!$B$1:$B$5");
}

TEST(ChartSeries, SourceOfSeriesWithoutOne) {
  // The series hold their ranges as text, so the temporary workbook may go away at the end of this
  // statement.
  auto s = chart_series::from_range(*sales().sheet(0), R("A1:D5"), false);
  // The block is rebuilt from the names, categories and values of the series. It is written
  // without dollar signs and paired with the orientation, false for columns.
  EXPECT_EQ(chart_series::block_of(s), (std::pair<std::string, bool>{"Sheet1!A1:D5", false}));
  // One series on another sheet is enough to leave no single block that covers them all.
  s[1].values = "Other!$C$2:$C$5";
  EXPECT_FALSE(chart_series::block_of(s));
  s[1].values = "sheet1!$C$2:$C$5";  // names compare without case
  EXPECT_TRUE(chart_series::block_of(s));
  EXPECT_FALSE(chart_series::block_of({}));
}

TEST(ChartKinds, NamesCompareExactly) {
  using chart_edit::chart_kind;
  struct Case {
    std::string type, subtype;
    ChartKind kind;
  };
  // A type that differs in case or has a trailing space falls back to a clustered column. A
  // subtype the type does not have is ignored, so "line" with "stacked100" is a plain line and
  // "pie" with "stacked" a plain pie.
  for (const Case& c : std::vector<Case>{{"column", "stacked", ChartKind::ColumnStacked},
                                         {"Column", "", ChartKind::ColumnClustered},
                                         {"Pie ", "", ChartKind::ColumnClustered},
                                         {"line", "stacked100", ChartKind::Line},
                                         {"line", "markers", ChartKind::LineMarkers},
                                         {"scatter", "lines", ChartKind::ScatterLines},
                                         {"pie", "stacked", ChartKind::Pie},
                                         {"bar", "stacked100", ChartKind::BarStacked100},
                                         {"boxWhisker", "", ChartKind::BoxWhisker},
                                         {"area", "clustered", ChartKind::Area}})
    EXPECT_EQ(chart_kind(c.type, c.subtype), c.kind) << c.type << "/" << c.subtype;
}

TEST(InsertChart, DefaultsFromTheBlock) {
  auto s = open(sales());
  // The result is the id of the new chart, not its position in the list.
  EXPECT_EQ(ok(*s, "insert.chart", {{"range", "A1:D5"}}), (Json{{"chart", 1}}));
  const Chart& c = last_chart(*s);
  EXPECT_EQ(c.kind, ChartKind::ColumnClustered);
  EXPECT_EQ(c.series.size(), 3u);
  EXPECT_EQ(c.anchor.cell, (CellRef{0, 5}));  // two columns right of D
  EXPECT_EQ(c.anchor.width, 480);
  EXPECT_EQ(c.anchor.height, 288);
  EXPECT_EQ(opt(c.title), "Chart Title");
  // The source is kept so that rows and columns can be switched later.
  EXPECT_EQ(opt(c.source), "Sheet1!A1:D5");
  EXPECT_EQ(c.legend, LegendPos::Bottom);
  EXPECT_TRUE(c.gridlines);
  EXPECT_EQ(c.style, 2u);  // the accents in turn, as a new chart of the file format

  // One named series: the evaluated header is the title; pie: legend right,
  // no gridlines; each new chart a new id after the last.
  EXPECT_EQ(ok(*s, "insert.chart", {{"range", "B1:B5"}, {"type", "pie"}, {"at", "H2"}}), (Json{{"chart", 2}}));
  // The title is the value of the header cell B1, not the reference to it.
  EXPECT_EQ(opt(last_chart(*s).title), "Q1");
  EXPECT_EQ(last_chart(*s).legend, LegendPos::Right);
  EXPECT_FALSE(last_chart(*s).gridlines);
  // H2 counted from zero is row 1, column 7.
  EXPECT_EQ(last_chart(*s).anchor.cell, (CellRef{1, 7}));
  // One unnamed series has no title; an empty title stays empty.
  ok(*s, "insert.chart", {{"range", "B2:B5"}});
  EXPECT_FALSE(last_chart(*s).title);
  ok(*s, "insert.chart", {{"range", "A1:D5"}, {"title", ""}, {"type", "funnel"}});
  // An absent title would read "-" here; the empty one was given on purpose and is kept.
  EXPECT_EQ(opt(last_chart(*s).title), "");
  EXPECT_FALSE(last_chart(*s).gridlines);
  EXPECT_EQ(last_chart(*s).legend, LegendPos::Bottom);
  EXPECT_EQ(sheet0(*s).charts.size(), 4u);
}

TEST(InsertChart, SelectionAreas) {
  Workbook wb;
  fill(*wb.sheet_mut(0), "A1", {{"Item", "Sales", "Cost"}, {"a", "1", "2"}, {"b", "3", "4"}});
  auto s = open(std::move(wb));
  // Whole column A cut to the used range.
  s->active_doc()->selection = Selection::range(R("B:B"));
  // With no range given the selection is used. B:B is cut to rows 1 to 3, and since B1 holds the
  // text "Sales" it becomes the name, which leaves B2:B3 as the values.
  ok(*s, "insert.chart");
  EXPECT_EQ(last_chart(*s).series.front().values, "Sheet1!$B$2:$B$3");
  // Two single-column areas: a category column and a series column.
  auto& sel = s->active_doc()->selection;
  // The areas are of equal height: A supplies the categories and C a series named by C1. The
  // unselected column B stays out.
  sel.ranges = {R("A1:A3"), R("C1:C3")};
  ok(*s, "insert.chart");
  const Chart& c = last_chart(*s);
  ASSERT_EQ(c.series.size(), 1u);
  EXPECT_EQ(opt(c.series[0].categories), "Sheet1!$A$2:$A$3");
  EXPECT_EQ(opt(c.series[0].name), "Sheet1!$C$1");
  // Two separate areas cannot be written as one block, so no source is stored.
  EXPECT_FALSE(c.source);

  // The heights match, but the second area is two columns wide; each series needs an area of its
  // own.
  sel.ranges = {R("A1:A3"), R("B1:C3")};
  EXPECT_EQ(fail(*s, "insert.chart").to_string(),
            "invalid parameters for `insert.chart`: multi-area charts require a text category column followed by "
            "equal-height series columns");
  // The height is again three rows, but the top cell B2 holds the number 1, so there is no header
  // text to name the series.
  sel.ranges = {R("A1:A3"), R("B2:B4")};
  EXPECT_EQ(fail(*s, "insert.chart").to_string(),
            "invalid parameters for `insert.chart`: multi-area series columns require headers");
}

TEST(InsertChart, RefusalsChangeNothing) {
  Workbook wb;
  fill(*wb.sheet_mut(0), "A1", {{"a", "b"}, {"c", "d"}});
  auto s = open(std::move(wb));
  // The pointer is kept so that even a replacement by an equal workbook would show up as a change.
  const auto before = s->active_doc()->workbook;
  struct Case {
    Json params;
    std::string error;
  };
  // Several cases test one rule each: the areas of the second hold 600000 + 400001 = 1000001 cells
  // together, "auto" finds no numbers among the texts, and type words must match in letter case as
  // well.
  const std::vector<Case> cases = {
      {{{"range", "A:A"}}, "invalid parameters for `insert.chart`: range too large for a chart"},
      {{{"range", "A1:A600000,B1:B400001"}}, "invalid parameters for `insert.chart`: range too large for a chart"},
      {{{"range", "A1:B2"}, {"type", "auto"}}, "Select data for the chart first."},
      {{{"range", "A1:B2"}, {"at", "nowhere"}}, "invalid parameters for `cell`: invalid cell reference `nowhere` for `at`"},
      {{{"range", "A1:B2"}, {"sheet", "Nope"}}, "invalid parameters for `sheet`: no sheet named `Nope`"},
      {{{"range", "A1:B2+"}}, "invalid parameters for `range`: not a range: `A1:B2+`"},
      // A word outside the listed ones draws no chart of another kind.
      {{{"range", "A1:B2"}, {"type", "lines"}},
       "invalid parameters for `insert.chart`: `type` cannot be \"lines\"; it takes: column, bar, line, pie, doughnut, area, scatter, bubble, radar, combo, histogram, waterfall, funnel, treemap, sunburst, boxWhisker, stock, auto"},
      {{{"range", "A1:B2"}, {"type", "Line"}},
       "invalid parameters for `insert.chart`: `type` cannot be \"Line\"; it takes: column, bar, line, pie, doughnut, area, scatter, bubble, radar, combo, histogram, waterfall, funnel, treemap, sunburst, boxWhisker, stock, auto"},
      {{{"range", "A1:B2"}, {"type", "column"}, {"subtype", "stack"}},
       "invalid parameters for `insert.chart`: `subtype` cannot be \"stack\"; it takes: clustered, stacked, "
       "stacked100, markers, lines"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fail(*s, "insert.chart", c.params).to_string(), c.error) << c.params.dump();
    // Compared after each case, so a change is reported next to the request that made it.
    EXPECT_EQ(s->active_doc()->workbook, before);
  }
  // An explicit type still charts texts.
  ok(*s, "insert.chart", {{"range", "A1:B2"}, {"type", "line"}});
}

TEST(ChartRecommendations, ByShapeAndSign) {
  // Joins the labels in order, because the order of the proposals matters: the first is the one
  // taken by default.
  auto labels = [](Session& s, Json p) {
    std::string out;
    for (const auto& r : ok(s, "insert.chartRecommendations", std::move(p))) out += r["label"].get<std::string>() + ";";
    return out;
  };
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  // Column A is a header with thirteen numbers below it, so ranges ending at row 13 or 14 have
  // twelve or thirteen points.
  sh.set_value(0, 0, Value::text("Sales"));
  for (std::uint32_t r = 1; r <= 13; ++r) sh.set_value(r, 0, Value::number(r));
  // The negative first value in column C is there to rule out pie and doughnut.
  sh.set_value(0, 2, Value::number(-1));
  for (std::uint32_t r = 1; r <= 12; ++r) sh.set_value(r, 2, Value::number(r));
  for (std::uint32_t r = 0; r < 5; ++r) {
    sh.set_value(r, 4, Value::number(r));
    sh.set_value(r, 5, Value::number(r * 2));
    sh.set_value(r, 6, Value::text("x"));
    sh.set_value(r, 7, Value::number(r));
    sh.set_value(r, 8, Value::number(r));
  }
  auto s = open(std::move(wb));
  // Twelve points below the header, none negative, still allow a pie.
  EXPECT_EQ(labels(*s, {{"range", "A1:A13"}}), "Clustered Column;Clustered Bar;Pie;Doughnut;Line with Markers;");
  // One more row makes thirteen points, and the proposals change to Line, Clustered Column and
  // Area.
  EXPECT_EQ(labels(*s, {{"range", "A1:A14"}}), "Line;Clustered Column;Area;");
  // Also twelve points, but one of them is -1, so Pie and Doughnut are missing.
  EXPECT_EQ(labels(*s, {{"range", "C1:C12"}}), "Clustered Column;Clustered Bar;Line with Markers;");
  // The single cell C5 holds the positive number 4 and still gets no Pie or Doughnut.
  EXPECT_EQ(labels(*s, {{"range", "C5"}}), "Clustered Column;Clustered Bar;Line with Markers;");
  // Two numeric columns without text put Scatter first.
  EXPECT_EQ(labels(*s, {{"range", "E1:F5"}}), "Scatter;Line with Markers;Clustered Column;");
  // The text column supplies categories and two series remain, which brings in the stacked kinds.
  EXPECT_EQ(labels(*s, {{"range", "G1:I5"}}),
            "Clustered Column;Clustered Bar;Stacked Column;Line with Markers;Stacked Bar;");
  // The same fourteen rows over more columns add Stacked Column to the proposals for a long
  // series.
  EXPECT_EQ(labels(*s, {{"range", "A1:C14"}}), "Line;Clustered Column;Area;Stacked Column;");
  // Texts alone leave nothing to draw.
  EXPECT_EQ(fail(*s, "insert.chartRecommendations", {{"range", "G1:G5"}}).to_string(),
            "Select data for the chart first.");
  // recommendedCharts without a type takes the first proposal.
  ok(*s, "insert.recommendedCharts", {{"range", "A1:A14"}});
  EXPECT_EQ(last_chart(*s).kind, ChartKind::Line);
  // A type that is not a text gives a clustered column, not the first proposal, which for this
  // range is Line.
  ok(*s, "insert.recommendedCharts", {{"range", "A1:A14"}, {"type", 3}});
  EXPECT_EQ(last_chart(*s).kind, ChartKind::ColumnClustered);
  ok(*s, "insert.chart", {{"range", "E1:F5"}, {"type", "auto"}});
  EXPECT_EQ(last_chart(*s).kind, ChartKind::Scatter);
  // The first column of E1:F5 became the x values, so one series is left.
  EXPECT_EQ(last_chart(*s).series.size(), 1u);
}

TEST(ChartSet, PropertiesInOneStep) {
  auto s = open(sales());
  ok(*s, "insert.chart", {{"range", "A1:D5"}});
  // Values out of range are brought to the nearest limit: style 0 becomes 1 and width 5 becomes
  // 20. "Top" with a capital leaves the legend at the bottom, and a null title removes the title.
  ok(*s, "chart.set", {{"legend", "Top"}, {"style", 0}, {"width", 5}, {"title", nullptr}, {"xTitle", "X"}});
  const Chart& c = last_chart(*s);
  EXPECT_EQ(c.legend, LegendPos::Bottom);
  EXPECT_EQ(c.style, 1u);
  EXPECT_EQ(c.anchor.width, 20);
  EXPECT_FALSE(c.title);
  EXPECT_EQ(opt(c.x_title), "X");
  // A size no chart can have is refused before anything changes.
  EXPECT_EQ(fail(*s, "chart.set", {{"legend", "none"}, {"width", 50000}}).to_string(),
            "invalid parameters for `width`: must be a number of points from 0 to 10000");
  // The same request also set the legend to none, which must not have been applied.
  EXPECT_EQ(last_chart(*s).legend, LegendPos::Bottom);
  // Style 99 is cut to 16, while width 10000 is the upper limit and is accepted as it is. The
  // position may name its sheet; B9 is row 8, column 1 counted from zero.
  ok(*s, "chart.set", {{"legend", "none"}, {"style", 99}, {"width", 10000}, {"dx", 3.5}, {"at", "Sheet1!B9"}});
  EXPECT_EQ(last_chart(*s).legend, LegendPos::None);
  EXPECT_EQ(last_chart(*s).style, 16u);
  EXPECT_EQ(last_chart(*s).anchor.width, 10000);
  EXPECT_EQ(last_chart(*s).anchor.dx, 3.5f);
  EXPECT_EQ(last_chart(*s).anchor.cell, (CellRef{8, 1}));
  // A style that is not a whole number leaves the old one. Setting one option of the data table
  // creates the table, with its other options at their defaults.
  ok(*s, "chart.set", {{"style", 3.5}, {"dataTableKeys", false}});
  EXPECT_EQ(last_chart(*s).style, 16u);
  // Stops the test when there is no data table, since the next lines dereference it.
  ASSERT_TRUE(last_chart(*s).data_table);
  EXPECT_FALSE(last_chart(*s).data_table->show_keys);
  EXPECT_TRUE(last_chart(*s).data_table->outline);

  // A refusal applies nothing of the request.
  const auto before = s->active_doc()->workbook;
  EXPECT_EQ(fail(*s, "chart.set", {{"type", "pie"}, {"dataTable", true}, {"title", "T"}}).to_string(),
            "invalid parameters for `chart`: data tables need a column, bar, line, area or compatible combo chart");
  EXPECT_EQ(fail(*s, "chart.set", {{"quartiles", "Exclusive"}}).to_string(),
            "invalid parameters for `quartiles`: expected exclusive or inclusive");
  EXPECT_EQ(fail(*s, "chart.set", {{"dataTableOutline", 1}}).to_string(),
            "invalid parameters for `chart`: `dataTableOutline` must be a boolean");
  EXPECT_EQ(fail(*s, "chart.set", {{"chart", 7}}).to_string(), "invalid parameters for `chart`: no such chart");
  // The pointer is still the same after all four refusals, though the first request also held a
  // valid title.
  EXPECT_EQ(s->active_doc()->workbook, before);
  // A pie loses its data table; "3" picks the last chart.
  ok(*s, "chart.set", {{"chart", "3"}, {"type", "pie"}, {"quartiles", "inclusive"}});
  // The number 7 was refused above as an unknown id. The text "3" is not read as an id, so the
  // request falls to the last chart.
  EXPECT_EQ(last_chart(*s).kind, ChartKind::Pie);
  EXPECT_FALSE(last_chart(*s).data_table);
  EXPECT_EQ(last_chart(*s).series[0].quartiles, quarn_model::QuartileMethod::Inclusive);
}

TEST(ChartSwitch, RowsAndColumnsAndBack) {
  auto s = open(sales());
  ok(*s, "insert.chart", {{"range", "A1:D5"}});
  ok(*s, "chart.switchRowColumn");
  // The four label rows now give the series, and the first takes its name from A2.
  EXPECT_TRUE(last_chart(*s).by_rows);
  ASSERT_EQ(last_chart(*s).series.size(), 4u);
  EXPECT_EQ(opt(last_chart(*s).series[0].name), "Sheet1!$A$2");
  // Switching again works from the same block, so the three original series come back.
  ok(*s, "chart.switchRowColumn");
  EXPECT_FALSE(last_chart(*s).by_rows);
  EXPECT_EQ(last_chart(*s).series.size(), 3u);

  // No source, series over two sheets: nothing changes.
  Chart c;
  c.id = 9;
  // The two series lie on different sheets and no source is set, so there is no block to read the
  // other way.
  c.series.resize(2);
  c.series[0].values = "Sheet1!$B$2:$B$5";
  c.series[1].values = "Other!$B$2:$B$5";
  Workbook wb = sales();
  wb.sheet_mut(0)->charts.push_back(c);
  auto t = open(std::move(wb));
  // The command succeeds with a null result rather than failing, and the chart compares equal to
  // the one put in.
  EXPECT_EQ(ok(*t, "chart.switchRowColumn"), Json(nullptr));
  EXPECT_EQ(last_chart(*t), c);
}

TEST(ChartDelete, LastOrById) {
  auto s = open(sales());
  ok(*s, "insert.chart", {{"range", "A1:D5"}});
  ok(*s, "insert.chart", {{"range", "A1:B5"}});
  // Here 1 is an id. The chart that remains keeps its id 2 although it is now first in the list.
  ok(*s, "chart.delete", {{"chart", 1}});
  ASSERT_EQ(sheet0(*s).charts.size(), 1u);
  EXPECT_EQ(sheet0(*s).charts[0].id, 2u);
  // Without an id the last chart goes, which empties the list and makes the next call a refusal.
  ok(*s, "chart.delete");
  EXPECT_EQ(fail(*s, "chart.delete").to_string(), "invalid parameters for `chart`: no such chart");
  // Undo brings the chart back.
  ok(*s, "edit.undo");
  // The refused delete in between left no undo step, so a single undo reverses the second delete
  // and one chart returns.
  EXPECT_EQ(sheet0(*s).charts.size(), 1u);
}

}  // namespace
}  // namespace insert_chart_test
}  // namespace quarn_engine::testing
