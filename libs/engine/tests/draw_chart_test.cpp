// The chart design commands: elements, trendlines, quick layouts, colours,
// one series' colour, the type, selecting data and moving a chart.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "model/features/chart.h"
#include "model/sheet.h"
#include "model/style/color.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace draw_chart_test {
namespace {

using quarn_core::CellRef;
using quarn_model::Chart;
using quarn_model::ChartKind;
using quarn_model::LegendPos;
using quarn_model::Sheet;
using quarn_model::SheetRef;
using quarn_model::TrendlineKind;
using quarn_model::style::Color;

// Sheet1: labels in A2:A7, three text-headed number columns B:D; Sheet2 the
// same block. One chart of A1:D7 (three series) on Sheet1.
std::unique_ptr<Session> with_chart() {
  // A default workbook already holds one sheet, so the pushed Sheet2 gets index 1 and the loop
  // below fills both sheets alike.
  Workbook wb;
  wb.sheets.push_back(SheetRef::make(Sheet("Sheet2")));
  for (std::size_t s = 0; s < 2; ++s) {
    Sheet& sh = *wb.sheet_mut(s);
    // A1 stays empty and the headers H1 to H4 go into B1:E1. The block reaches E10, past the
    // charted A1:D7, so a test can later select a larger range.
    for (std::uint32_t c = 1; c <= 4; ++c) sh.set_value(0, c, Value::text("H" + std::to_string(c)));
    for (std::uint32_t r = 1; r <= 9; ++r) {
      sh.set_value(r, 0, Value::text("L" + std::to_string(r)));
      // Each number is row index times column index, so D7 (r = 6, c = 3) holds 18.
      for (std::uint32_t c = 1; c <= 4; ++c) sh.set_value(r, c, Value::number(r * c));
    }
  }
  auto s = open(std::move(wb));
  ok(*s, "insert.chart", {{"range", "A1:D7"}});
  return s;
}
// Returns the last chart in the sheet's list, so the list must not be empty. The reference points
// into the current workbook, which a command may replace: call this again after each command
// instead of keeping the result.
const Chart& chart(const Session& s, std::size_t sheet = 0) {
  return s.active_doc()->workbook->sheet(sheet)->charts.back();
}
std::string err(Session& s, std::string_view id, Json p) { return fail(s, id, std::move(p)).to_string(); }

TEST(ChartElements, OnAndOff) {
  auto s = with_chart();
  // With no parameters the command switches the title on. The calls below clear it and set it
  // again in the same way, without naming an element.
  EXPECT_EQ(ok(*s, "chart.addElement"), (Json{{"chart", 1}}));
  EXPECT_EQ(chart(*s).title, "Chart Title");  // three series: the default title stays
  ok(*s, "chart.addElement", {{"on", false}});
  EXPECT_EQ(chart(*s).title, "");
  ok(*s, "chart.addElement");
  EXPECT_EQ(chart(*s).title, "Chart Title");
  // Positions are matched by exact case: `Right` leaves the legend at the bottom, and only `right`
  // moves it.
  ok(*s, "chart.addElement", {{"element", "legend"}, {"position", "Right"}});
  EXPECT_EQ(chart(*s).legend, LegendPos::Bottom);
  ok(*s, "chart.addElement", {{"element", "legend"}, {"position", "right"}});
  EXPECT_EQ(chart(*s).legend, LegendPos::Right);
  ok(*s, "chart.addElement", {{"element", "axisTitles"}});
  EXPECT_EQ(chart(*s).x_title, "Axis Title");
  // Switching axis titles off empties the optional, whereas the chart title above becomes an empty
  // string.
  ok(*s, "chart.addElement", {{"element", "axisTitles"}, {"on", false}});
  EXPECT_FALSE(chart(*s).y_title);
  // No series is named, so the last of the three is checked to show that the command reaches
  // beyond the first.
  ok(*s, "chart.addElement", {{"element", "smooth"}});
  EXPECT_TRUE(chart(*s).series[2].smooth);
  ok(*s, "chart.addElement", {{"element", "dataTable"}, {"dataTableOutline", false}});
  // Stops the test here if there is no table, because the next line dereferences the optional.
  ASSERT_TRUE(chart(*s).data_table);
  EXPECT_FALSE(chart(*s).data_table->outline);
  EXPECT_EQ(err(*s, "chart.addElement", {{"element", "Title"}}),
            "invalid parameters for `chart.addElement`: unknown element `Title`");
  // A bad chart id is reported against the `chart` parameter, not against the command's name.
  EXPECT_EQ(err(*s, "chart.addElement", {{"chart", 5}}), "invalid parameters for `chart`: no chart on this sheet");
}

TEST(ChartElements, Trendlines) {
  auto s = with_chart();
  // `params` holds only what differs between cases; the loop adds the element and the series.
  // `kind` and `forward` are what must be stored.
  struct Case {
    Json params;
    TrendlineKind kind;
    double forward;
  };
  // Out-of-range numbers are clamped, not refused: order 9 becomes 6 and -3 becomes 2, period 1000
  // becomes 255, and forward is held between 0 and 100000. A missing type means linear, and
  // `linearForecast` looks 2 ahead unless told otherwise.
  const std::vector<Case> cases = {
      {{{"type", "polynomial"}, {"order", 9}}, TrendlineKind::polynomial(6), 0},
      {{{"type", "polynomial"}, {"order", -3}}, TrendlineKind::polynomial(2), 0},
      {{{"type", "movingAverage"}, {"period", 1000}}, TrendlineKind::moving_average(255), 0},
      {{{"type", "linearForecast"}}, TrendlineKind::linear(), 2},
      {{{"type", "linearForecast"}, {"forward", 3}}, TrendlineKind::linear(), 3},
      {{{"forward", -5}}, TrendlineKind::linear(), 0},
      {{{"forward", 250000}}, TrendlineKind::linear(), 100000},
  };
  for (const Case& c : cases) {
    Json p = c.params;
    p["element"] = "trendline";
    p["series"] = 1;
    ok(*s, "chart.addElement", p);
    // A new trendline goes to the end of the list, so `back()` is the one this pass added.
    const auto& t = chart(*s).series[1].trendlines.back();
    EXPECT_EQ(t.kind, c.kind) << p.dump();
    EXPECT_EQ(t.forward, c.forward) << p.dump();
  }
  EXPECT_EQ(chart(*s).series[1].trendlines.size(), cases.size());  // each added
  EXPECT_TRUE(chart(*s).series[0].trendlines.empty());
  // Without `series` the trendline goes to every series that can take one, so series 0 gets its
  // first here.
  ok(*s, "chart.addElement", {{"element", "trendline"}});
  EXPECT_EQ(chart(*s).series[0].trendlines.size(), 1u);
  // Switching off without `series` clears whole lists: series 1 loses all the trendlines gathered
  // in the loop, not just the latest.
  ok(*s, "chart.addElement", {{"element", "trendline"}, {"on", false}});
  EXPECT_TRUE(chart(*s).series[1].trendlines.empty());

  // The series index is checked when switching off too, so index 5 of three series is an error and
  // not a silent no-op.
  EXPECT_EQ(err(*s, "chart.addElement", {{"element", "trendline"}, {"series", 5}, {"on", false}}),
            "invalid parameters for `chart.addElement`: no such series");
  EXPECT_EQ(err(*s, "chart.addElement", {{"element", "trendline"}, {"type", "cubic"}}),
            "invalid parameters for `chart.addElement`: unknown trendline type `cubic`");
  ok(*s, "chart.set", {{"type", "pie"}});
  EXPECT_EQ(err(*s, "chart.addElement", {{"element", "trendline"}}),
            "invalid parameters for `chart.addElement`: trendlines need a 2-D column, bar, line, area, scatter or "
            "bubble series");
  // A combo chart: only the series drawn as a kind that takes trendlines.
  ok(*s, "chart.set", {{"type", "combo"}});
  // The series kinds are set directly on a copy, which then replaces the document's workbook.
  // `series` refers into `wb`, so it must not be used after the move below.
  Workbook wb = s->active_doc()->workbook->clone();
  auto& series = wb.sheet_mut(0)->charts.back().series;
  series[0].kind = ChartKind::ColumnStacked;
  series[1].kind = ChartKind::Line;
  s->active_doc()->workbook = std::make_shared<Workbook>(std::move(wb));
  // All lists were emptied earlier, so the counts show this call alone: none for the stacked
  // column, one for the line, and one for series 2, whose kind was left as the combo set it.
  ok(*s, "chart.addElement", {{"element", "trendline"}});
  EXPECT_EQ(chart(*s).series[0].trendlines.size(), 0u);
  EXPECT_EQ(chart(*s).series[1].trendlines.size(), 1u);
  EXPECT_EQ(chart(*s).series[2].trendlines.size(), 1u);
}

TEST(ChartLayoutsAndColours, QuickLayoutsPalettesAndSeries) {
  auto s = with_chart();
  // Set beforehand to show that layout 5 keeps an axis title that exists and fills in only the
  // missing one.
  ok(*s, "chart.set", {{"xTitle", "Kept"}});
  ok(*s, "chart.quickLayout", {{"layout", 5}});
  EXPECT_EQ(chart(*s).legend, LegendPos::None);
  EXPECT_EQ(chart(*s).x_title, "Kept");
  EXPECT_EQ(chart(*s).y_title, "Axis Title");
  // Layouts 0 and 7 give the same result, and both remove the axis titles, including the one that
  // layout 5 kept.
  for (int n : {0, 7}) {
    ok(*s, "chart.quickLayout", {{"layout", n}});
    EXPECT_EQ(chart(*s).legend, LegendPos::Right);
    EXPECT_FALSE(chart(*s).x_title);
  }
  ok(*s, "chart.quickLayout", {{"layout", 2}});
  EXPECT_TRUE(chart(*s).data_labels);

  // Applies one colour choice and returns each series' own colour in order; nullopt means the
  // series has none. Every call starts from the colours the previous one left.
  auto colours = [&](Json p) {
    ok(*s, "chart.changeColors", std::move(p));
    std::vector<std::optional<Color>> out;
    for (const auto& x : chart(*s).series) out.push_back(x.color);
    return out;
  };
  const Color red = Color::rgb(0xFF0000), green = Color::rgb(0x00FF00);
  // Entries that are not colours (3 and `nope`) are dropped, and the `#` is optional. The two left
  // are repeated over the series, so series 2 takes entry 2 % 2 = 0, red.
  EXPECT_EQ(colours({{"colors", {"#FF0000", 3, "nope", "00FF00"}}}),
            (std::vector<std::optional<Color>>{red, green, red}));
  // `accentN` maps to theme colour N + 3, so accent3 gives 6. Over three series the tint climbs
  // from -500 in steps of 250.
  EXPECT_EQ(colours({{"palette", "accent3"}}), (std::vector<std::optional<Color>>{
                                                   Color::theme(6, -500), Color::theme(6, -250), Color::theme(6, 0)}));
  // Names without a usable number fall back to theme colour 4, the same as accent1.
  for (const char* p : {"accent", "accent0", "accentX", "accent256", "accentaccent1"})
    EXPECT_EQ(colours({{"palette", p}})[0], Color::theme(4, -500)) << p;
  // A number that is merely too high is held at accent6, so the result is theme colour 6 + 3 = 9.
  EXPECT_EQ(colours({{"palette", "accent9"}})[0], Color::theme(9, -500));
  // The monochrome ramp starts at -400 and rises by 200 per series, so series 2 lands on 0.
  EXPECT_EQ(colours({{"palette", "monochrome"}})[2], Color::theme(4, 0));
  // Palette names are case-sensitive; this unknown one clears the series' colours instead of
  // raising an error.
  EXPECT_EQ(colours({{"palette", "Monochrome"}})[0], std::nullopt);
  // An empty `colors` list does not count as a choice, so `palette` decides.
  EXPECT_EQ(colours({{"colors", Json::array()}, {"palette", "monochrome"}})[0], Color::theme(4, -400));

  ok(*s, "chart.formatSelection", {{"series", 1}, {"color", "#0000FF"}});
  EXPECT_EQ(chart(*s).series[1].color, Color::rgb(0x0000FF));
  // A series index past the end is accepted here and the chart id still comes back, unlike the
  // trendline command, which refuses it.
  EXPECT_EQ(ok(*s, "chart.formatSelection", {{"series", 10}, {"color", "#0000FF"}}), (Json{{"chart", 1}}));
  // Leaving out `color` takes the series' own colour away.
  ok(*s, "chart.formatSelection", {{"series", 1}});
  EXPECT_EQ(chart(*s).series[1].color, std::nullopt);
}

TEST(ChartLayoutsAndColours, MonochromeRampStops) {
  Workbook wb;
  // Column GR is number 7 × 26 + 18 = 200, so A1:GR1 covers exactly these cells. Switching rows
  // and columns then makes each cell a series of its own.
  for (std::uint32_t c = 0; c < 200; ++c) wb.sheet_mut(0)->set_value(0, c, Value::number(c));
  auto s = open(std::move(wb));
  ok(*s, "insert.chart", {{"range", "A1:GR1"}, {"type", "line"}});
  ok(*s, "chart.switchRowColumn");
  ASSERT_EQ(chart(*s).series.size(), 200u);
  ok(*s, "chart.changeColors", {{"palette", "monochrome"}});
  // Series 5 gets -400 + 5 × 200 = 600 and series 6 gets 800. There the ramp stops, so series 199
  // has 800 as well.
  EXPECT_EQ(chart(*s).series[5].color, Color::theme(4, 600));
  EXPECT_EQ(chart(*s).series[6].color, Color::theme(4, 800));
  EXPECT_EQ(chart(*s).series[199].color, Color::theme(4, 800));
}

TEST(ChartType, ChangeTypeIsChartSet) {
  // Two sessions built alike, so that the results and the whole charts can be compared with each
  // other.
  auto a = with_chart(), b = with_chart();
  const Json p = {{"type", "pie"}, {"title", "T"}};
  EXPECT_EQ(ok(*a, "chart.changeType", p), ok(*b, "chart.set", p));
  EXPECT_EQ(chart(*a), chart(*b));
  EXPECT_EQ(chart(*a).kind, ChartKind::Pie);
}

TEST(ChartData, SelectData) {
  auto s = with_chart();
  // The leading `=` is dropped and the sheet is found regardless of case; the source is stored
  // with the sheet's own spelling.
  ok(*s, "chart.selectData", {{"range", "=sheet2!B1:E10"}});
  EXPECT_EQ(chart(*s).source, "Sheet2!B1:E10");
  EXPECT_EQ(chart(*s).series.size(), 4u);
  EXPECT_EQ(chart(*s).series[0].values, "Sheet2!$B$2:$B$10");
  struct Orientation {
    std::string range;
    Json by_rows;
    bool rows;
  };
  // Each range is judged afresh, whatever the one before it chose. Being wider than tall is not
  // enough to read by rows: A1:D3 stays by columns while A1:E3 does not. An explicit `byRows`
  // overrides the guess.
  for (const auto& o : std::vector<Orientation>{{"A1:D7", nullptr, false},
                                                {"A1:E3", nullptr, true},
                                                {"A1:D3", nullptr, false},
                                                {"A1:D7", true, true}}) {
    Json p = {{"range", o.range}};
    if (!o.by_rows.is_null()) p["byRows"] = o.by_rows;
    ok(*s, "chart.selectData", p);
    EXPECT_EQ(chart(*s).by_rows, o.rows) << o.range;
  }
  // The indices refer to the list as the new range built it. The repeated 2 counts once, and -1
  // and the text "1" are skipped, so B and D go and C remains.
  ok(*s, "chart.selectData", {{"range", "A1:D7"}, {"categories", "A2:A7"}, {"removeSeries", {2, 0, 2, -1, "1"}}});
  ASSERT_EQ(chart(*s).series.size(), 1u);
  EXPECT_EQ(chart(*s).series[0].values, "Sheet1!$C$2:$C$7");
  EXPECT_EQ(chart(*s).series[0].categories, "Sheet1!$A$2:$A$7");
  ok(*s, "chart.selectData", {{"removeSeries", {0}}});  // never the last series
  EXPECT_EQ(chart(*s).series.size(), 1u);
  // Once the equals signs and spaces are stripped nothing is left, and an empty text clears the
  // categories.
  ok(*s, "chart.selectData", {{"categories", " == "}});
  EXPECT_FALSE(chart(*s).series[0].categories);

  // A scatter chart loses the first series to the X values.
  ok(*s, "chart.set", {{"type", "scatter"}});
  ok(*s, "chart.selectData", {{"range", "B2:D7"}});
  ASSERT_EQ(chart(*s).series.size(), 2u);
  EXPECT_EQ(chart(*s).series[0].categories, "Sheet1!$B$2:$B$7");

  // Holds the workbook pointer. The comparison at the end is by address, so it shows that no
  // refused call put a new workbook in place.
  const auto before = s->active_doc()->workbook;
  struct Case {
    Json params;
    std::string error;
  };
  // In the last two cases `removeSeries` is present but has no usable index, which counts as not
  // given at all.
  for (const Case& c : std::vector<Case>{
           {{{"range", "A:D"}}, "range too large for a chart"},
           {{{"range", "Nope!A1:B2"}}, "no such sheet"},
           {{{"range", "A1:B2:C3"}}, "not a range"},
           {{{"categories", "A1,B2"}}, "`categories` is not a range"},
           {{{"removeSeries", Json::array()}}, "missing `range`, `categories` or `removeSeries`"},
           {{{"removeSeries", {-1, "2"}}}, "missing `range`, `categories` or `removeSeries`"},
       })
    EXPECT_EQ(err(*s, "chart.selectData", c.params), "invalid parameters for `chart.selectData`: " + c.error);
  EXPECT_EQ(s->active_doc()->workbook, before);
}

TEST(ChartData, MoveBetweenSheets) {
  auto s = with_chart();
  // Gives Sheet1 a second chart behind the first, so that a move to the end of the list can be
  // seen.
  ok(*s, "insert.chart", {{"range", "A1:B7"}});
  EXPECT_EQ(err(*s, "chart.move", {{"sheet", "Sheet2"}, {"at", "Sheet1!B2"}}),
            "invalid parameters for `cell`: `Sheet1!B2` for `at` names a sheet other than the one this command works on");
  EXPECT_EQ(err(*s, "chart.move", {{"sheet", "Sheet3"}}), "invalid parameters for `chart.move`: no such sheet");
  // Without sheet or at: to the end of its own list, so it is picked next.
  ok(*s, "chart.move", {{"chart", 1}, {"sheet", 1}});
  EXPECT_EQ(chart(*s).id, 1u);
  // No chart is named, so the last in the list is taken: chart 1, which the call above put there.
  EXPECT_EQ(ok(*s, "chart.move", {{"sheet", "sheet2"}, {"at", "B2"}}), Json(nullptr));
  EXPECT_EQ(s->active_doc()->workbook->sheet(0)->charts.size(), 1u);
  EXPECT_EQ(chart(*s, 1).id, 1u);
  EXPECT_EQ(chart(*s, 1).anchor.cell, (CellRef{1, 1}));
  // The series' ranges carry their sheet name, so the chart still draws Sheet1's data after moving
  // to Sheet2.
  EXPECT_EQ(chart(*s, 1).series[0].values, "Sheet1!$B$2:$B$7");
}

}  // namespace
}  // namespace draw_chart_test
}  // namespace quarn_engine::testing
