// What the chart part said beyond the model, drawn: the colours of single
// points and a pie's first slice angle, from the look the chart kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "chart/render.h"
#include "chart/resolve.h"
#include "chart/tests/chart_test_support.h"
#include "model/workbook.h"

namespace quarn_chart {
namespace look_test {
namespace {

namespace f = quarn_model::features;
using quarn_core::Value;
using test_support::all;
using test_support::HalfMeasure;

f::Chart with_look(f::ChartKind kind, std::vector<f::ChartLookPiece> pieces) {
  f::Chart c;
  c.kind = kind;
  c.legend = f::LegendPos::None;
  f::Series s;
  s.values = "Sheet1!$A$1:$A$3";
  c.series.push_back(s);
  c.look.pieces = std::make_shared<std::vector<f::ChartLookPiece>>(std::move(pieces));
  return c;
}

quarn_model::workbook::Workbook book() {
  quarn_model::workbook::Workbook wb;
  for (std::uint32_t r = 0; r < 3; ++r) wb.sheet_mut(0)->set_value(r, 0, Value::number(1));
  return wb;
}

// The corpus file 123233_charts.xlsx: a pie whose points each carry a colour.
const std::string kPoints =
    R"(<c:dPt xmlns:c="urn:c" xmlns:a="urn:a"><c:idx val="0"/><c:spPr><a:solidFill><a:srgbClr val="333399"/></a:solidFill><a:ln><a:noFill/></a:ln></c:spPr></c:dPt>)"
    R"(<c:dPt xmlns:c="urn:c" xmlns:a="urn:a"><c:idx val="2"/><c:spPr><a:solidFill><a:schemeClr val="accent2"/></a:solidFill></c:spPr></c:dPt>)";

TEST(ChartLook, PointsKeepTheirOwnColours) {
  const auto wb = book();
  const f::Chart pie = with_look(f::ChartKind::Pie, {{"ser/Sheet1!$A$1:$A$3/dPt", "", kPoints}});
  const ChartData data = resolve::resolve(pie, wb, 0);
  ASSERT_EQ(data.series.size(), 1u);
  ASSERT_EQ(data.series[0].point_colors.size(), 2u);
  EXPECT_EQ(data.series[0].point_colors[0].first, 0u);
  EXPECT_EQ(data.series[0].point_colors[0].second, (Rgba{0x33, 0x33, 0x99, 255}));
  EXPECT_EQ(data.series[0].point_colors[1].first, 2u);
  const HalfMeasure m;
  const auto wedges = all<prim::Wedge>(render::render(pie, data, 400, 300, m));
  ASSERT_EQ(wedges.size(), 3u);
  EXPECT_EQ(wedges[0].fill, (Rgba{0x33, 0x33, 0x99, 255}));
  EXPECT_EQ(wedges[2].fill, data.series[0].point_colors[1].second);
  EXPECT_EQ(wedges[1].fill, data.palette[1]);  // no colour of its own
  // Bars too.
  const f::Chart bars = with_look(f::ChartKind::ColumnClustered, {{"ser/Sheet1!$A$1:$A$3/dPt", "", kPoints}});
  const auto rects = all<prim::Rect>(render::render(bars, resolve::resolve(bars, wb, 0), 400, 300, m));
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_EQ(rects[1].fill, (Rgba{0x33, 0x33, 0x99, 255}));
  EXPECT_EQ(rects[2].fill, data.series[0].color);
}

// Colours in the kept pieces take their transforms: a point in a lighter
// shade of an accent, another half transparent.
TEST(ChartLook, PointColoursTakeTheirTransforms) {
  const auto wb = book();
  const std::string points =
      R"(<c:dPt xmlns:c="urn:c" xmlns:a="urn:a"><c:idx val="0"/><c:spPr><a:solidFill><a:schemeClr val="accent1"><a:lumMod val="60000"/><a:lumOff val="40000"/></a:schemeClr></a:solidFill></c:spPr></c:dPt>)"
      R"(<c:dPt xmlns:c="urn:c" xmlns:a="urn:a"><c:idx val="1"/><c:spPr><a:solidFill><a:srgbClr val="333399"><a:alpha val="50000"/></a:srgbClr></a:solidFill></c:spPr></c:dPt>)";
  const f::Chart pie = with_look(f::ChartKind::Pie, {{"ser/Sheet1!$A$1:$A$3/dPt", "", points}});
  const ChartData data = resolve::resolve(pie, wb, 0);
  ASSERT_EQ(data.series.size(), 1u);
  ASSERT_EQ(data.series[0].point_colors.size(), 2u);
  EXPECT_EQ(data.series[0].point_colors[0].second, (Rgba{0x46, 0xB1, 0xE1, 255}));
  EXPECT_EQ(data.series[0].point_colors[1].second, (Rgba{0x33, 0x33, 0x99, 128}));
}

// A percent-stacked line group is drawn as shares of each position's
// total, on an axis from 0 to 100 %.
TEST(ChartLook, PercentStackedLinesArePercentages) {
  quarn_model::workbook::Workbook wb;
  for (std::uint32_t r = 0; r < 3; ++r) {
    wb.sheet_mut(0)->set_value(r, 0, Value::number(10.0 * (r + 1)));
    wb.sheet_mut(0)->set_value(r, 1, Value::number(5));
  }
  f::Chart c;
  c.kind = f::ChartKind::LineStacked;
  c.legend = f::LegendPos::None;
  f::Series a, b;
  a.values = "Sheet1!$A$1:$A$3";
  b.values = "Sheet1!$B$1:$B$3";
  c.series = {a, b};
  const HalfMeasure m;
  const auto labels = [&](const f::Chart& chart) {
    return test_support::texts(render::render(chart, resolve::resolve(chart, wb, 0), 400, 300, m));
  };
  const auto stacked = labels(c);
  EXPECT_EQ(std::ranges::find(stacked, "100%"), stacked.end());
  const std::string frame = "group/LineStacked|1|Sheet1!$A$1:$A$3|Sheet1!$B$1:$B$3/";
  c.look.pieces = std::make_shared<std::vector<f::ChartLookPiece>>(std::vector<f::ChartLookPiece>{
      {frame + "name", "", "lineChart"},
      {frame + "head", "", R"(<c:grouping xmlns:c="urn:c" val="percentStacked"/>)"}});
  EXPECT_TRUE(resolve::resolve(c, wb, 0).lines_percent);
  const auto percent = labels(c);
  EXPECT_NE(std::ranges::find(percent, "100%"), percent.end());
  EXPECT_NE(std::ranges::find(percent, "0%"), percent.end());
}

TEST(ChartLook, APieStartsAtItsFirstSliceAngle) {
  const auto wb = book();
  const HalfMeasure m;
  const f::Chart turned = with_look(f::ChartKind::Pie, {{"grp.firstSliceAng", "", R"(<c:firstSliceAng xmlns:c="urn:c" val="90"/>)"}});
  const ChartData data = resolve::resolve(turned, wb, 0);
  EXPECT_EQ(data.first_slice, 90.0f);
  const auto wedges = all<prim::Wedge>(render::render(turned, data, 400, 300, m));
  ASSERT_EQ(wedges.size(), 3u);
  EXPECT_NEAR(wedges[0].start, std::numbers::pi_v<float> / 2, 1e-4f);
  EXPECT_NEAR(wedges[2].end, std::numbers::pi_v<float> * 2.5f, 1e-3f);
  // The value in either quote mark.
  const f::Chart single =
      with_look(f::ChartKind::Pie, {{"grp.firstSliceAng", "", R"(<c:firstSliceAng xmlns:c='urn:c' val='90'/>)"}});
  EXPECT_EQ(resolve::resolve(single, wb, 0).first_slice, 90.0f);
  // A setting inside a comment is no setting.
  const f::Chart commented = with_look(
      f::ChartKind::Pie,
      {{"grp.firstSliceAng", "", R"(<!-- <c:firstSliceAng val="45"/> --><c:firstSliceAng xmlns:c="urn:c" val="90"/>)"}});
  EXPECT_EQ(resolve::resolve(commented, wb, 0).first_slice, 90.0f);
  // Without one, at 12 o'clock.
  const f::Chart plain = with_look(f::ChartKind::Pie, {});
  EXPECT_EQ(resolve::resolve(plain, wb, 0).first_slice, 0.0f);
}

// chart_gradient01.xlsx: a series filled with a gradient of three stops,
// drawn with it while its colour is the one read.
TEST(ChartLook, GradientFillsAreDrawnWhileTheColourIsTheFiles) {
  const auto wb = book();
  const std::string sp =
      R"(<c:spPr xmlns:c="urn:c" xmlns:a="urn:a"><a:gradFill><a:gsLst><a:gs pos="0"><a:srgbClr val="DDEBCF"/></a:gs><a:gs pos="50000"><a:srgbClr val="9CB86E"/></a:gs><a:gs pos="100000"><a:srgbClr val="156B13"/></a:gs></a:gsLst><a:lin ang="5400000" scaled="0"/></a:gradFill></c:spPr>)";
  // The basis is the colour as the reader spelled it (chart_look::color_basis).
  const auto read_colour = quarn_model::style::Color::rgb(0x9CB86E);
  f::Chart bars = with_look(f::ChartKind::ColumnClustered,
                            {{"ser/Sheet1!$A$1:$A$3/spPr", quarn_model::style::debug_repr(read_colour), sp}});
  bars.series[0].color = read_colour;
  const ChartData data = resolve::resolve(bars, wb, 0);
  ASSERT_TRUE(data.series[0].gradient);
  EXPECT_EQ(data.series[0].gradient->stops.size(), 3u);
  EXPECT_EQ(data.series[0].gradient->stops[2].first, 1.0f);
  EXPECT_EQ(data.series[0].gradient->angle, 90.0f);
  const HalfMeasure m;
  const auto rects = all<prim::Rect>(render::render(bars, data, 400, 300, m));
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_EQ(rects[1].gradient, data.series[0].gradient);
  EXPECT_EQ(rects[1].fill, (Rgba{0x9C, 0xB8, 0x6E, 255}));  // what a page without gradients shows
  // Another colour chosen: the gradient is the file's no more.
  bars.series[0].color = quarn_model::style::Color::rgb(0xFF0000);
  EXPECT_FALSE(resolve::resolve(bars, wb, 0).series[0].gradient);
}

}  // namespace
}  // namespace look_test
}  // namespace quarn_chart
