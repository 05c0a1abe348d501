// Charts read from a chart part and drawn as the part says: series lines in
// their own colour or not at all, every DrawingML colour form with its
// opacity, axis bounds, number formats and titles, gaps in lines, and the
// automatic title.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "chart/render.h"
#include "chart/resolve.h"
#include "chart/tests/chart_test_support.h"
#include "core/value.h"
#include "engine/page/chart_svg.h"
#include "model/workbook.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/drawing/chart_look.h"
#include "xlsx/drawing/chart_write.h"
#include "xlsx/xml/xml.h"

namespace quarn_engine {
namespace chart_file_look_test {
namespace {

namespace f = quarn_model::features;
namespace prim = quarn_chart::prim;
using quarn_chart::Prim;
using quarn_chart::Rgba;
using quarn_chart::test_support::all;
using quarn_chart::test_support::texts;
using quarn_core::Value;
using quarn_model::workbook::Workbook;

// Sheet1!A1:A4 holds 1 to 4, B1:B4 10, 30, 20, 40.
Workbook book() {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  const double b[] = {10, 30, 20, 40};
  for (std::uint32_t r = 0; r < 4; ++r) {
    s.set_value(r, 0, Value::number(r + 1));
    s.set_value(r, 1, Value::number(b[r]));
  }
  return wb;
}

// A chart part around the chart element's children.
std::string part(std::string_view chart) {
  return fmt::format(
      R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
      R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart>{}<c:plotVisOnly val="1"/></c:chart></c:chartSpace>)",
      chart);
}

// A line chart of one series over B1:B4 with the given shape properties,
// and its two axes.
std::string line_chart(std::string_view series_look, std::string_view group = "lineChart",
                       std::string_view extra = {}) {
  return part(fmt::format(
      R"(<c:autoTitleDeleted val="1"/><c:plotArea><c:{0}><c:grouping val="standard"/><c:ser><c:idx val="0"/><c:order val="0"/>{1})"
      R"(<c:marker><c:symbol val="none"/></c:marker><c:val><c:numRef><c:f>Sheet1!$B$1:$B$4</c:f></c:numRef></c:val></c:ser>{2})"
      R"(<c:axId val="1"/><c:axId val="2"/></c:{0}><c:catAx><c:axId val="1"/><c:scaling><c:orientation val="minMax"/></c:scaling>)"
      R"(<c:axPos val="b"/><c:crossAx val="2"/></c:catAx><c:valAx><c:axId val="2"/><c:scaling><c:orientation val="minMax"/></c:scaling>)"
      R"(<c:axPos val="l"/><c:crossAx val="1"/></c:valAx></c:plotArea>)",
      group, series_look, extra));
}

// Reads a part as the drawing reader does: the model, then its look.
f::Chart read(const Workbook& wb, const std::string& text) {
  auto el = quarn_xlsx::xml::parse(text);
  EXPECT_TRUE(el);
  auto chart = quarn_xlsx::chart::read_chart(*el, &wb.theme);
  EXPECT_TRUE(chart);
  if (!chart) return {};
  quarn_xlsx::chart_look::keep(*chart, *el, text);
  chart->anchor.width = 480;
  chart->anchor.height = 300;
  return *chart;
}

std::vector<Prim> draw(const Workbook& wb, const f::Chart& chart) {
  const chart_svg::HelveticaMeasure m;
  return quarn_chart::render::render(chart, quarn_chart::resolve::resolve(chart, wb, 0), 480, 300, m);
}


// The polylines of the plotted series: wider than axis and grid lines.
std::vector<prim::Polyline> series_lines(const std::vector<Prim>& prims) {
  std::vector<prim::Polyline> out;
  for (const auto& p : all<prim::Polyline>(prims))
    if (p.width >= 2) out.push_back(p);
  return out;
}

bool has_text(const std::vector<Prim>& prims, std::string_view text) {
  return std::ranges::count(texts(prims), std::string(text)) > 0;
}

TEST(ChartFileLook, LinesTakeTheLineColourOrNone) {
  const Workbook wb = book();
  // Base colour of tx2 (dk2) at half its lightness.
  const auto tx2 = quarn_model::style::apply_transforms(
      *quarn_model::style::Color::theme(3, 0).resolve(wb.theme),
      std::vector{quarn_model::style::ColorTransform{quarn_model::style::ColorTransform::Kind::LumMod, 0.5}});
  struct Case {
    std::string_view name, look;
    std::optional<Rgba> line;  // none: no line drawn
  };
  const Case cases[] = {
      {"fill and line", R"(<c:spPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill><a:ln w="28575"><a:solidFill><a:srgbClr val="0000FF"/></a:solidFill></a:ln></c:spPr>)",
       Rgba{0, 0, 255, 255}},
      {"line off", R"(<c:spPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill><a:ln><a:noFill/></a:ln></c:spPr>)", std::nullopt},
      {"theme line", R"(<c:spPr><a:ln w="28575" cap="rnd"><a:solidFill><a:schemeClr val="tx2"><a:lumMod val="50000"/></a:schemeClr></a:solidFill><a:round/></a:ln><a:effectLst/></c:spPr>)",
       Rgba{tx2.rgb.r, tx2.rgb.g, tx2.rgb.b, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = series_lines(draw(wb, read(wb, line_chart(c.look))));
    if (!c.line) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].color, *c.line);
  }
  // A scatter series without its line keeps its markers only.
  const auto scatter = read(wb, line_chart(cases[1].look, "scatterChart", R"()"));
  EXPECT_TRUE(series_lines(draw(wb, scatter)).empty());
}

// A bar chart of one series over B1:B4 whose bars take `fill`.
std::string bar_chart(std::string_view fill) {
  return part(fmt::format(
      R"(<c:autoTitleDeleted val="1"/><c:plotArea><c:barChart><c:barDir val="col"/><c:grouping val="clustered"/><c:ser><c:idx val="0"/><c:order val="0"/>)"
      R"(<c:spPr>{}</c:spPr><c:val><c:numRef><c:f>Sheet1!$B$1:$B$4</c:f></c:numRef></c:val></c:ser>)"
      R"(<c:axId val="1"/><c:axId val="2"/></c:barChart><c:catAx><c:axId val="1"/><c:axPos val="b"/><c:crossAx val="2"/></c:catAx>)"
      R"(<c:valAx><c:axId val="2"/><c:axPos val="l"/><c:crossAx val="1"/></c:valAx></c:plotArea>)",
      fill));
}

// The fill of the bars: the rectangles in the plot that are neither the
// chart's nor the plot's white background.
std::vector<Rgba> bar_fills(const std::vector<Prim>& prims) {
  std::vector<Rgba> out;
  for (const auto& r : all<prim::Rect>(prims))
    if (r.fill && r.w < 200 && r.h > 1 && !(r.fill->r == 255 && r.fill->g == 255 && r.fill->b == 255))
      out.push_back(*r.fill);
  return out;
}

TEST(ChartFileLook, EveryColourFormWithItsOpacity) {
  const Workbook wb = book();
  struct Case {
    std::string_view name, colour;
    Rgba want;
  };
  const Case cases[] = {
      {"preset", R"(<a:prstClr val="red"/>)", Rgba{255, 0, 0, 255}},
      {"short preset", R"(<a:prstClr val="dkBlue"/>)", Rgba{0, 0, 0x8B, 255}},
      {"preset at 76%", R"(<a:prstClr val="red"><a:alpha val="76000"/></a:prstClr>)", Rgba{255, 0, 0, 194}},
      {"RGB at 50%", R"(<a:srgbClr val="00FF00"><a:alpha val="50000"/></a:srgbClr>)", Rgba{0, 255, 0, 128}},
      {"system", R"(<a:sysClr val="windowText" lastClr="102030"/>)", Rgba{0x10, 0x20, 0x30, 255}},
      {"system without its last value", R"(<a:sysClr val="windowText"/>)", Rgba{0, 0, 0, 255}},
      {"HSL", R"(<a:hslClr hue="7200000" sat="100000" lum="50000"/>)", Rgba{0, 255, 0, 255}},
      {"linear RGB", R"(<a:scrgbClr r="100000" g="0" b="0"/>)", Rgba{255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const f::Chart chart = read(wb, bar_chart(fmt::format("<a:solidFill>{}</a:solidFill>", c.colour)));
    const auto fills = bar_fills(draw(wb, chart));
    ASSERT_EQ(fills.size(), 4u);
    EXPECT_EQ(fills[0], c.want);
  }
  // Lines keep their opacity too.
  const auto lines = series_lines(draw(wb, read(wb, line_chart(
      R"(<c:spPr><a:ln w="28575"><a:solidFill><a:srgbClr val="0000FF"><a:alpha val="70000"/></a:srgbClr></a:solidFill></a:ln></c:spPr>)"))));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].color, (Rgba{0, 0, 255, 179}));
  // The SVG writes the opacity the page draws.
  const std::string svg = chart_svg::write_svg(draw(wb, read(wb, bar_chart(R"(<a:solidFill><a:prstClr val="red"><a:alpha val="76000"/></a:prstClr></a:solidFill>)"))), 480, 300, "");
  EXPECT_NE(svg.find(R"(fill="#ff0000" fill-opacity="0.76")"), std::string::npos) << svg;
}

TEST(ChartFileLook, TheAutomaticTitleIsANamedSeriesOnly) {
  const Workbook wb = book();
  const std::string unnamed = line_chart({});
  // No title element and no deleted automatic title: the only series' name
  // would stand as the title, and an unnamed series has none to give.
  std::string open = unnamed;
  open.replace(open.find(R"(<c:autoTitleDeleted val="1"/>)"), 29, R"(<c:autoTitleDeleted val="0"/>)");
  EXPECT_FALSE(has_text(draw(wb, read(wb, open)), "Series1"));
  EXPECT_FALSE(has_text(draw(wb, read(wb, unnamed)), "Series1"));
  std::string named = open;
  named.replace(named.find("<c:marker>"), 0, R"(<c:tx><c:v>Sales</c:v></c:tx>)");
  EXPECT_TRUE(has_text(draw(wb, read(wb, named)), "Sales"));
}

// The texts of the value axis' tick labels: those at the plot's left, as
// drawn from top to bottom.
std::vector<std::string> left_labels(const std::vector<Prim>& prims) {
  std::vector<prim::Text> found;
  for (const auto& t : all<prim::Text>(prims))
    if (t.anchor == quarn_chart::TextAnchor::End && t.baseline == quarn_chart::TextBaseline::Middle && t.rotation == 0)
      found.push_back(t);
  std::ranges::sort(found, {}, &prim::Text::y);
  std::vector<std::string> out;
  for (const auto& t : found) out.push_back(t.text);
  return out;
}

TEST(ChartFileLook, FixedBoundsAndStepsOfTheValueAxis) {
  const Workbook wb = book();
  struct Case {
    std::string_view name, scaling, unit;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"automatic", "", "", {"50", "40", "30", "20", "10", "0"}},
      {"both ends and a unit", R"(<c:max val="100"/><c:min val="0"/>)", R"(<c:majorUnit val="25"/>)",
       {"100", "75", "50", "25", "0"}},
      {"an end off the step", R"(<c:min val="5"/><c:max val="45"/>)", R"(<c:majorUnit val="10"/>)",
       {"45", "35", "25", "15", "5"}},
      {"the upper end only", R"(<c:max val="80"/>)", "", {"80", "60", "40", "20", "0"}},
      {"the lower end only", R"(<c:min val="15"/>)", "", {"45", "35", "25", "15"}},
      {"a unit only", "", R"(<c:majorUnit val="15"/>)", {"60", "45", "30", "15", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = line_chart({});
    text.replace(text.find(R"(<c:orientation val="minMax"/></c:scaling><c:axPos val="l"/>)"), 0,
                 std::string(c.scaling));
    text.replace(text.find(R"(</c:valAx>)"), 0, std::string(c.unit));
    EXPECT_EQ(left_labels(draw(wb, read(wb, text))), c.labels);
  }
}

TEST(ChartFileLook, LinesJoinAcrossNotAvailableAndBlanksAsTheFileSays) {
  Workbook wb = book();
  auto& s = *wb.sheet_mut(0);
  // B1:B6 is 10, #N/A, 20, (empty), 40, 50; C1:C3 a point alone between #N/A and a blank.
  s.set_value(1, 1, Value::error(quarn_core::CellError::NA));
  s.set_value(2, 1, Value::number(20));
  s.set_value(3, 1, Value());
  s.set_value(4, 1, Value::number(40));
  s.set_value(5, 1, Value::number(50));
  const auto with_range = [](std::string text, std::string_view range, std::string_view blanks) {
    text.replace(text.find("$B$1:$B$4"), 9, std::string(range));
    if (!blanks.empty())
      text.replace(text.find(R"(<c:plotVisOnly val="1"/>)"), 0, fmt::format(R"(<c:dispBlanksAs val="{}"/>)", blanks));
    return text;
  };
  struct Case {
    std::string_view blanks;
    std::vector<std::size_t> runs;  // points of each line drawn
  };
  const Case cases[] = {{"", {2, 2}}, {"gap", {2, 2}}, {"span", {4}}, {"zero", {5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blanks);
    const auto lines = series_lines(draw(wb, read(wb, with_range(line_chart({}), "$B$1:$B$6", c.blanks))));
    std::vector<std::size_t> runs;
    for (const auto& l : lines) runs.push_back(l.points.size());
    EXPECT_EQ(runs, c.runs);
  }
  // A point with a gap on both sides keeps a marker though its series
  // draws none.
  s.set_value(0, 2, Value());
  s.set_value(1, 2, Value::number(25));
  s.set_value(2, 2, Value());
  const auto alone = draw(wb, read(wb, with_range(line_chart({}), "$C$1:$C$3", "gap")));
  EXPECT_TRUE(series_lines(alone).empty());
  EXPECT_EQ(all<prim::Circle>(alone).size(), 1u);
}

TEST(ChartFileLook, AxesShowTheirFormatsAndTitlesOnTheirOwnSide) {
  Workbook wb = book();
  auto& s = *wb.sheet_mut(0);
  // A1:A4 dates 20 to 23 November 2023 in a date format.
  const auto date = wb.styles.intern([&] {
    auto st = wb.styles.get(0);
    st.num_fmt = quarn_model::style::NumFmt("d/m/yyyy");
    return st;
  }());
  for (std::uint32_t r = 0; r < 4; ++r) {
    s.set_value(r, 0, Value::number(45250 + r));
    s.set_style(r, 0, date);
  }
  // As openpyxl writes a scatter chart: both value axes at the left, the
  // group naming the horizontal one first.
  const auto scatter = [](std::string_view x_format) {
    return part(fmt::format(
        R"(<c:autoTitleDeleted val="1"/><c:plotArea><c:scatterChart><c:scatterStyle val="lineMarker"/><c:ser><c:idx val="0"/><c:order val="0"/>)"
        R"(<c:xVal><c:numRef><c:f>Sheet1!$A$1:$A$4</c:f></c:numRef></c:xVal><c:yVal><c:numRef><c:f>Sheet1!$B$1:$B$4</c:f></c:numRef></c:yVal></c:ser>)"
        R"(<c:axId val="10"/><c:axId val="20"/></c:scatterChart>)"
        R"(<c:valAx><c:axId val="10"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="l"/>)"
        R"(<c:title><c:tx><c:rich><a:p><a:r><a:t>Day</a:t></a:r></a:p></c:rich></c:tx></c:title>{}<c:crossAx val="20"/></c:valAx>)"
        R"(<c:valAx><c:axId val="20"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:axPos val="l"/>)"
        R"(<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title><c:crossAx val="10"/></c:valAx></c:plotArea>)",
        x_format));
  };
  for (const std::string_view format :
       {R"(<c:numFmt formatCode="General" sourceLinked="1"/>)", R"(<c:numFmt formatCode="d/m/yyyy" sourceLinked="0"/>)"}) {
    SCOPED_TRACE(format);
    const f::Chart chart = read(wb, scatter(format));
    EXPECT_EQ(chart.x_title, "Day");
    EXPECT_EQ(chart.y_title, "Sales");
    const auto prims = draw(wb, chart);
    EXPECT_TRUE(has_text(prims, "21/11/2023")) << fmt::format("{}", fmt::join(texts(prims), " | "));
    EXPECT_FALSE(has_text(prims, "45251"));
    // The horizontal axis' title lies flat below the plot, the vertical
    // one's turned at its side.
    for (const auto& t : all<prim::Text>(prims)) {
      if (t.text == "Day") { EXPECT_EQ(t.rotation, 0); }
      if (t.text == "Sales") { EXPECT_NE(t.rotation, 0); }
    }
  }
}

TEST(ChartFileLook, TheSecondaryValueAxisShowsItsTitle) {
  const Workbook wb = book();
  const std::string text = part(
      R"(<c:autoTitleDeleted val="1"/><c:plotArea><c:barChart><c:barDir val="col"/><c:grouping val="clustered"/><c:ser><c:idx val="0"/><c:order val="0"/>)"
      R"(<c:val><c:numRef><c:f>Sheet1!$A$1:$A$4</c:f></c:numRef></c:val></c:ser><c:axId val="1"/><c:axId val="2"/></c:barChart>)"
      R"(<c:lineChart><c:grouping val="standard"/><c:ser><c:idx val="1"/><c:order val="1"/><c:val><c:numRef><c:f>Sheet1!$B$1:$B$4</c:f></c:numRef></c:val></c:ser>)"
      R"(<c:axId val="3"/><c:axId val="4"/></c:lineChart>)"
      R"(<c:catAx><c:axId val="1"/><c:axPos val="b"/><c:crossAx val="2"/></c:catAx>)"
      R"(<c:valAx><c:axId val="2"/><c:axPos val="l"/><c:title><c:tx><c:rich><a:p><a:r><a:t>Units</a:t></a:r></a:p></c:rich></c:tx></c:title><c:crossAx val="1"/></c:valAx>)"
      R"(<c:catAx><c:axId val="3"/><c:delete val="1"/><c:axPos val="b"/><c:crossAx val="4"/></c:catAx>)"
      R"(<c:valAx><c:axId val="4"/><c:axPos val="r"/><c:title><c:tx><c:rich><a:p><a:r><a:t>Revenue </a:t></a:r><a:r><a:t>&amp; cost</a:t></a:r></a:p></c:rich></c:tx></c:title>)"
      R"(<c:crossAx val="3"/><c:crosses val="max"/></c:valAx></c:plotArea>)");
  const f::Chart chart = read(wb, text);
  const auto prims = draw(wb, chart);
  EXPECT_TRUE(has_text(prims, "Units"));
  const auto titles = all<prim::Text>(prims);
  const auto second = std::ranges::find(titles, std::string("Revenue & cost"), &prim::Text::text);
  ASSERT_NE(second, titles.end()) << fmt::format("{}", fmt::join(texts(prims), " | "));
  EXPECT_GT(second->x, 400);  // at the right, beside its axis
  // A save of the changed chart keeps that title where the file had it.
  f::Chart changed = chart;
  changed.title = "Changed";
  const std::string saved = quarn_xlsx::chart::write_chart(wb, 0, changed, "Book1.xlsx");
  EXPECT_NE(saved.find("Revenue "), std::string::npos);
}

}  // namespace
}  // namespace chart_file_look_test
}  // namespace quarn_engine
