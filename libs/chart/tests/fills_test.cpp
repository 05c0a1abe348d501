// What a chart part asks beyond flat colours and plain lines, read from the
// look the chart kept and drawn: pattern and gradient fills, filled radars
// and their labels, error bars, drop lines, high-low lines and up-down bars.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "chart/fill.h"
#include "chart/render.h"
#include "chart/render/errors.h"
#include "chart/resolve.h"
#include "chart/tests/chart_test_support.h"
#include "model/workbook.h"

namespace quarn_chart {
namespace fills_test {
namespace {

namespace f = quarn_model::features;
using quarn_core::Value;
using test_support::all;
using test_support::HalfMeasure;
using test_support::series;

constexpr std::string_view kValues = "Sheet1!$A$1:$A$3";

f::Chart with_look(f::ChartKind kind, std::vector<f::ChartLookPiece> pieces, std::optional<quarn_model::style::Color> color = {}) {
  f::Chart c;
  c.kind = kind;
  c.legend = f::LegendPos::None;
  f::Series s;
  s.values = std::string(kValues);
  s.color = color;
  c.series.push_back(s);
  c.look.pieces = std::make_shared<std::vector<f::ChartLookPiece>>(std::move(pieces));
  return c;
}

// A1:A3 hold 1, 2, 3; B1:B3 hold 0.5, 1, 1.5.
quarn_model::workbook::Workbook book() {
  quarn_model::workbook::Workbook wb;
  for (std::uint32_t r = 0; r < 3; ++r) {
    wb.sheet_mut(0)->set_value(r, 0, Value::number(r + 1.0));
    wb.sheet_mut(0)->set_value(r, 1, Value::number((r + 1.0) / 2));
  }
  return wb;
}

std::string key(std::string_view piece) { return "ser/" + std::string(kValues) + "/" + std::string(piece); }

constexpr std::string_view kPattern =
    R"(<c:spPr xmlns:c="urn:c" xmlns:a="urn:a"><a:pattFill prst="dkUpDiag"><a:fgClr><a:srgbClr val="FF0000"/></a:fgClr><a:bgClr><a:srgbClr val="FFFFFF"/></a:bgClr></a:pattFill></c:spPr>)";
constexpr std::string_view kGradient =
    R"(<c:spPr xmlns:c="urn:c" xmlns:a="urn:a"><a:gradFill><a:gsLst><a:gs pos="0"><a:srgbClr val="000000"/></a:gs><a:gs pos="100000"><a:srgbClr val="FFFFFF"/></a:gs></a:gsLst><a:lin ang="0"/></a:gradFill><a:ln><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></a:ln></c:spPr>)";

TEST(ChartFills, TilesAndMeans) {
  struct Case {
    std::string_view preset;
    float share;
  };
  for (const Case& c : {Case{"pct50", 0.5f}, Case{"horz", 0.125f}, Case{"narVert", 0.5f}, Case{"dkUpDiag", 0.5f},
                        Case{"pct5", 2.0f / 64}, Case{"no such tile", 0.5f}})
    EXPECT_FLOAT_EQ(fill::ink_share(c.preset), c.share) << c.preset;
  // Diagonals run the right way: an up diagonal rises to the right.
  EXPECT_EQ(fill::tile("upDiag")[7], 0x80);
  EXPECT_EQ(fill::tile("dnDiag")[7], 0x01);
  EXPECT_EQ(fill::mean(Pattern{"pct50", {0, 0, 0, 255}, {255, 255, 255, 255}}), (Rgba{128, 128, 128, 255}));
  // The end colours hold beyond the outer stops.
  const Gradient g{{{0.5f, Rgba{0, 0, 0, 255}}, {1.0f, Rgba{200, 100, 0, 255}}}, 0};
  EXPECT_EQ(fill::mean(g), (Rgba{50, 25, 0, 255}));
}

// chart_gradient04.xlsx: a path gradient from the bottom right corner;
// one without a fill-to rectangle spreads from the middle.
TEST(ChartFills, PathGradientsSpreadFromTheirFocus) {
  const quarn_model::style::Theme theme = quarn_model::style::Theme::builtin();
  const auto read = [&](std::string_view path) {
    return resolve::gradient_fill(
        std::string(R"(<c:spPr><a:gradFill><a:gsLst><a:gs pos="0"><a:srgbClr val="DDEBCF"/></a:gs><a:gs pos="100000"><a:srgbClr val="156B13"/></a:gs></a:gsLst>)") +
            std::string(path) + "</a:gradFill></c:spPr>",
        theme);
  };
  const auto corner = read(R"(<a:path path="circle"><a:fillToRect l="100000" t="100000"/></a:path><a:tileRect r="-100000" b="-100000"/>)");
  ASSERT_TRUE(corner);
  EXPECT_TRUE(corner->radial);
  EXPECT_EQ(corner->cx, 1);
  EXPECT_EQ(corner->cy, 1);
  const auto middle = read(R"(<a:path path="rect"/>)");
  ASSERT_TRUE(middle);
  EXPECT_TRUE(middle->radial);
  EXPECT_EQ(middle->cx, 0.5f);
  const auto linear = read(R"(<a:lin ang="5400000" scaled="0"/>)");
  ASSERT_TRUE(linear);
  EXPECT_FALSE(linear->radial);
}

// chart_pattern05.xlsx: bars filled with a pattern draw its tile; a page
// that cannot shows the tile's mean colour.
TEST(ChartFills, PatternedBarsDrawTheirTile) {
  const auto wb = book();
  const auto red = quarn_model::style::Color::rgb(0xFF0000);
  f::Chart bars = with_look(f::ChartKind::ColumnClustered,
                            {{key("spPr"), quarn_model::style::debug_repr(red), std::string(kPattern)}}, red);
  const ChartData data = resolve::resolve(bars, wb, 0);
  ASSERT_TRUE(data.series[0].pattern);
  EXPECT_EQ(*data.series[0].pattern, (Pattern{"dkUpDiag", {255, 0, 0, 255}, {255, 255, 255, 255}}));
  EXPECT_FALSE(data.series[0].gradient);
  const HalfMeasure m;
  const auto rects = all<prim::Rect>(render::render(bars, data, 400, 300, m));
  ASSERT_EQ(rects.size(), 4u);  // the background and three bars
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(rects[i].pattern, data.series[0].pattern);
    EXPECT_EQ(rects[i].fill, (Rgba{255, 128, 128, 255}));
  }
  // The legend's key shows the tile too.
  bars.legend = f::LegendPos::Right;
  const auto keyed = all<prim::Rect>(render::render(bars, data, 400, 300, m));
  ASSERT_EQ(keyed.size(), 5u);
  EXPECT_NEAR(keyed[1].w, 7.2f, 1e-3);
  EXPECT_EQ(keyed[1].pattern, data.series[0].pattern);
  EXPECT_EQ(keyed[1].fill, (Rgba{255, 128, 128, 255}));
  // Another colour chosen: the pattern is the file's no more.
  bars.series[0].color = quarn_model::style::Color::rgb(0x0000FF);
  EXPECT_FALSE(resolve::resolve(bars, wb, 0).series[0].pattern);
}

// Gradients and patterns beyond bars: an area, single pie slices, the
// chart's and the plot's backgrounds.
TEST(ChartFills, AreasSlicesAndBackgroundsTakeTheirFills) {
  const auto wb = book();
  const auto black = quarn_model::style::Color::rgb(0x000000);
  const std::string gradient(kGradient), pattern(kPattern);
  f::Chart area = with_look(f::ChartKind::Area,
                            {{key("spPr"), quarn_model::style::debug_repr(black), gradient},
                             {"space.spPr", "", pattern},
                             {"plot.spPr", "", gradient}},
                            black);
  area.gridlines = true;
  const ChartData data = resolve::resolve(area, wb, 0);
  ASSERT_TRUE(data.series[0].gradient);  // the outline's solid colour is not the fill
  ASSERT_TRUE(data.chart_paint.pattern);
  ASSERT_TRUE(data.plot_paint.gradient);
  const HalfMeasure m;
  const auto prims = render::render(area, data, 400, 300, m);
  const auto polygons = all<prim::Polygon>(prims);
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_EQ(polygons[0].gradient, data.series[0].gradient);
  const auto& back = std::get<prim::Rect>(prims[0]);
  EXPECT_EQ(back.pattern, data.chart_paint.pattern);
  EXPECT_EQ(back.w, 400);
  // The plot's background lies under the gridlines.
  std::size_t plot_at = prims.size(), first_line = prims.size();
  for (std::size_t i = 1; i < prims.size(); ++i) {
    if (const auto* r = std::get_if<prim::Rect>(&prims[i]); r && r->gradient == data.plot_paint.gradient && plot_at == prims.size())
      plot_at = i;
    if (std::holds_alternative<prim::Polyline>(prims[i]) && first_line == prims.size()) first_line = i;
  }
  ASSERT_LT(plot_at, prims.size());
  EXPECT_LT(plot_at, first_line);
  EXPECT_EQ(std::get<prim::Rect>(prims[plot_at]).fill, (Rgba{128, 128, 128, 255}));

  // A pie's second point with a pattern of its own, the third a gradient.
  const std::string points =
      R"(<c:dPt xmlns:c="urn:c" xmlns:a="urn:a"><c:idx val="1"/>)" + pattern + "</c:dPt>" +
      R"(<c:dPt xmlns:c="urn:c" xmlns:a="urn:a"><c:idx val="2"/>)" + gradient + "</c:dPt>";
  const f::Chart pie = with_look(f::ChartKind::Pie, {{key("dPt"), "", points}});
  const ChartData pd = resolve::resolve(pie, wb, 0);
  const auto wedges = all<prim::Wedge>(render::render(pie, pd, 400, 300, m));
  ASSERT_EQ(wedges.size(), 3u);
  EXPECT_FALSE(wedges[0].pattern || wedges[0].gradient);
  ASSERT_TRUE(wedges[1].pattern);
  EXPECT_EQ(wedges[1].pattern->preset, "dkUpDiag");
  EXPECT_EQ(wedges[1].fill, (Rgba{255, 128, 128, 255}));
  ASSERT_TRUE(wedges[2].gradient);
  EXPECT_EQ(wedges[2].fill, (Rgba{128, 128, 128, 255}));  // the gradient's mean, not its outline
}

// chart_radar03.xlsx: a filled radar draws each series as a closed shape;
// data labels show the values at their points.
TEST(ChartFills, FilledRadarWithLabels) {
  const auto wb = book();
  const std::string frame = "group/Radar|1|" + std::string(kValues) + "/";
  f::Chart radar = with_look(f::ChartKind::Radar, {{frame + "name", "", "radarChart"},
                                                   {frame + "head", "", R"(<c:radarStyle val="filled"/>)"}});
  radar.data_labels = true;
  const ChartData data = resolve::resolve(radar, wb, 0);
  EXPECT_TRUE(data.radar_filled);
  const HalfMeasure m;
  const auto prims = render::render(radar, data, 400, 300, m);
  const auto shapes = all<prim::Polygon>(prims);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].points.size(), 3u);
  EXPECT_EQ(shapes[0].fill, data.series[0].color);
  // The labels are what data labels add, after the shapes.
  radar.data_labels = false;
  auto texts = all<prim::Text>(prims);
  for (const auto& t : all<prim::Text>(render::render(radar, data, 400, 300, m))) std::erase(texts, t);
  ASSERT_EQ(texts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(texts[i].text, std::to_string(i + 1));
    // Just above its point.
    EXPECT_FLOAT_EQ(texts[i].x, shapes[0].points[i][0]);
    EXPECT_FLOAT_EQ(texts[i].y, shapes[0].points[i][1] - 4);
  }
  // Its legend keys are boxes.
  radar.legend = f::LegendPos::Right;
  const auto keys = all<prim::Rect>(render::render(radar, data, 400, 300, m));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].fill, data.series[0].color);
  radar.legend = f::LegendPos::None;
  // A radar with markers stays lines.
  radar.look.pieces = nullptr;
  EXPECT_TRUE(all<prim::Polygon>(render::render(radar, resolve::resolve(radar, wb, 0), 400, 300, m)).empty());
}

TEST(ChartFills, ErrorBarReach) {
  using A = ErrorBars::Amount;
  const Values values{2.0, 4.0, 6.0, std::nullopt};
  const render::errors::Spread s = render::errors::spread(values);
  EXPECT_DOUBLE_EQ(s.mean, 4);
  EXPECT_DOUBLE_EQ(s.deviation, 2);
  EXPECT_DOUBLE_EQ(s.error, 2 / std::sqrt(3.0));
  struct Case {
    A amount;
    double value;
    bool plus, minus;
    std::size_t i;
    double v;
    std::optional<std::pair<double, double>> want;
  };
  const std::vector<Case> cases = {
      {A::Fixed, 1.5, true, true, 0, 2, std::pair{0.5, 3.5}},
      {A::Fixed, 1.5, true, false, 0, 2, std::pair{2.0, 3.5}},
      {A::Fixed, 1.5, false, true, 0, 2, std::pair{0.5, 2.0}},
      {A::Fixed, 0, true, true, 0, 2, std::nullopt},
      {A::Percent, 50, true, true, 1, -4, std::pair{-6.0, -2.0}},
      // A standard deviation bar stands on the series' mean.
      {A::StdDev, 2, true, true, 0, 2, std::pair{0.0, 8.0}},
      {A::StdErr, 1, true, true, 2, 6, std::pair{6 - s.error, 6 + s.error}},
      {A::Custom, 1, true, true, 1, 4, std::pair{3.0, 4.5}},
      {A::Custom, 1, true, true, 5, 4, std::nullopt},  // beyond the lists: none
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    ErrorBars e;
    e.amount = c.amount;
    e.value = c.value;
    e.plus = c.plus;
    e.minus = c.minus;
    e.plus_values = {0.25, 0.5, 0.75};
    e.minus_values = {1.0, 1.0, 1.0};
    const auto got = render::errors::ends(e, s, c.i, c.v);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << k;
    if (!got) continue;
    EXPECT_NEAR(got->first, c.want->first, 1e-12) << k;
    EXPECT_NEAR(got->second, c.want->second, 1e-12) << k;
  }
  ErrorBars one;
  one.amount = A::Custom;
  one.plus_values = {2.0};  // a single amount for every point
  EXPECT_EQ(render::errors::ends(one, s, 7, 1), (std::pair{1.0, 3.0}));
}

// chart_errorbars02.xlsx and chart_errorbars10.xlsx: what the errBars
// element says, custom amounts from the cells their reference names.
TEST(ChartFills, ErrorBarsAreRead) {
  const auto wb = book();
  const std::string xml =
      R"(<c:errBars xmlns:c="urn:c" xmlns:a="urn:a"><c:errDir val="y"/><c:errBarType val="minus"/><c:errValType val="fixedVal"/><c:noEndCap val="1"/><c:val val="2"/><c:spPr><a:ln w="25400"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill><a:prstDash val="sysDot"/></a:ln></c:spPr></c:errBars>)"
      R"(<c:errBars xmlns:c="urn:c" xmlns:a="urn:a"><c:errDir val="x"/><c:errBarType val="both"/><c:errValType val="cust"/><c:plus><c:numRef><c:f>Sheet1!$B$1:$B$3</c:f><c:numCache><c:ptCount val="3"/><c:pt idx="0"><c:v>9</c:v></c:pt></c:numCache></c:numRef></c:plus><c:minus><c:numLit><c:ptCount val="2"/><c:pt idx="1"><c:v>4</c:v></c:pt></c:numLit></c:minus></c:errBars>)";
  const auto bars = resolve::error_bars(xml, wb, 0);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_FALSE(bars[0].along_x);
  EXPECT_FALSE(bars[0].plus);
  EXPECT_TRUE(bars[0].minus);
  EXPECT_FALSE(bars[0].cap);
  EXPECT_EQ(bars[0].amount, ErrorBars::Amount::Fixed);
  EXPECT_EQ(bars[0].value, 2);
  EXPECT_EQ(bars[0].color, (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(bars[0].width, 2);
  EXPECT_TRUE(bars[0].dashed);
  EXPECT_TRUE(bars[1].along_x);
  EXPECT_EQ(bars[1].amount, ErrorBars::Amount::Custom);
  EXPECT_EQ(bars[1].plus_values, (Values{0.5, 1.0, 1.5}));  // the cells, not the cache
  EXPECT_EQ(bars[1].minus_values, (Values{std::nullopt, 4.0}));
}

// Error bars of a column series stand on the bar's middle, a cap across
// each end; without caps one line each.
TEST(ChartFills, ErrorBarsOnBarsLinesAndScatters) {
  const HalfMeasure m;
  ErrorBars e;
  e.value = 1;
  for (const f::ChartKind kind :
       {f::ChartKind::ColumnClustered, f::ChartKind::Line, f::ChartKind::Scatter, f::ChartKind::Area}) {
    f::Chart chart;
    chart.kind = kind;
    chart.legend = f::LegendPos::None;
    f::Series fs;
    fs.values = "A1:A2";
    chart.series.push_back(fs);
    ChartData data;
    data.categories = {"a", "b"};
    data.series.push_back(series("S", {2.0, 3.0}, Rgba{0, 0, 255, 255}));
    const auto plain = render::render(chart, data, 400, 300, m);
    for (const bool cap : {true, false}) {
      e.cap = cap;
      data.series[0].error_bars = {e};
      const auto prims = render::render(chart, data, 400, 300, m);
      std::vector<prim::Polyline> added;
      for (const auto& l : all<prim::Polyline>(prims))
        if (l.color == e.color && l.points.size() == 2) added.push_back(l);
      for (const auto& l : all<prim::Polyline>(plain))
        if (l.color == e.color && l.points.size() == 2) std::erase(added, l);
      ASSERT_EQ(added.size(), cap ? 6u : 2u) << f::name(kind);
      // The first point's bar: upright, from value 1 to value 3.
      const prim::Polyline& bar = added[0];
      EXPECT_FLOAT_EQ(bar.points[0][0], bar.points[1][0]);
      const float unit = (bar.points[0][1] - bar.points[1][1]) / 2;
      EXPECT_GT(unit, 10);
      if (kind == f::ChartKind::ColumnClustered) {
        const auto rects = all<prim::Rect>(prims);
        ASSERT_GE(rects.size(), 2u);
        EXPECT_FLOAT_EQ(bar.points[0][0], rects[1].x + rects[1].w / 2);
        EXPECT_NEAR(bar.points[1][1], rects[1].y - unit, 0.01);
      }
      if (cap) {
        EXPECT_FLOAT_EQ(added[1].points[0][1], added[1].points[1][1]);  // across the lower end
        EXPECT_FLOAT_EQ(added[1].points[0][1], bar.points[0][1]);
      }
    }
  }
}

// chart_drop_lines01.xlsx, chart_high_low_lines01.xlsx, chart_up_down_bars02.xlsx:
// what a line group's tail asks for is drawn under its lines.
TEST(ChartFills, DropLinesHighLowLinesAndUpDownBars) {
  const HalfMeasure m;
  f::Chart chart;
  chart.kind = f::ChartKind::Line;
  chart.legend = f::LegendPos::None;
  const std::string frame = "group/Line|1|A1:A3|B1:B3/";
  chart.look.pieces = std::make_shared<std::vector<f::ChartLookPiece>>(std::vector<f::ChartLookPiece>{
      {frame + "name", "", "lineChart"},
      {frame + "tail", "",
       R"(<c:dropLines/><c:hiLowLines><c:spPr><a:ln w="12700"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:ln></c:spPr></c:hiLowLines>)"
       R"(<c:upDownBars><c:gapWidth val="100"/><c:upBars><c:spPr><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></c:spPr></c:upBars><c:downBars/></c:upDownBars>)"}});
  f::Series a, b;
  a.values = "Sheet1!$A$1:$A$3";
  b.values = "Sheet1!$B$1:$B$3";
  chart.series = {a, b};
  // Series A: 1, 2, 3; series B: 0.5, 1, 1.5, changed below.
  const auto wb = book();
  ChartData data = resolve::resolve(chart, wb, 0);
  ASSERT_TRUE(data.drop_lines);
  ASSERT_TRUE(data.high_low_lines);
  EXPECT_EQ(data.high_low_lines->color, (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(data.high_low_lines->width, 1);
  ASSERT_TRUE(data.up_down_bars);
  EXPECT_EQ(data.up_down_bars->gap, 1);
  EXPECT_EQ(data.up_down_bars->up, (Rgba{0, 255, 0, 255}));
  data.series[1].values[2] = 4.0;  // the last category's bar goes up
  data.series[0].values[0] = -1.0;  // the axis crosses at zero, over the foot
  const auto prims = render::render(chart, data, 400, 300, m);
  const auto lines = all<prim::Polyline>(prims);
  std::vector<prim::Polyline> drops, high_low;
  for (const auto& l : lines) {
    if (l.color == data.drop_lines->color && l.width == 0.75f) drops.push_back(l);
    if (l.color == data.high_low_lines->color) high_low.push_back(l);
  }
  ASSERT_EQ(drops.size(), 6u);  // two series, three points
  ASSERT_EQ(high_low.size(), 3u);
  const float foot = drops[0].points[1][1];
  EXPECT_LT(foot, drops[0].points[0][1]);  // up from the negative point
  for (const auto& d : drops) {
    EXPECT_FLOAT_EQ(d.points[0][0], d.points[1][0]);
    EXPECT_FLOAT_EQ(d.points[1][1], foot);
  }
  // The foot is where the category axis is drawn.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const prim::Polyline& l) { return l.points[0][1] == foot && l.points[1][1] == foot; }),
            1);
  std::vector<prim::Rect> bars;
  for (const auto& r : all<prim::Rect>(prims))
    if (r.fill == data.up_down_bars->up || r.fill == data.up_down_bars->down) bars.push_back(r);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].fill, data.up_down_bars->up);
  EXPECT_EQ(bars[1].fill, data.up_down_bars->down);
  EXPECT_EQ(bars[2].fill, data.up_down_bars->up);
  // Gap 100 %: a bar is half a category wide, centred on it.
  const float band = high_low[1].points[0][0] - high_low[0].points[0][0];
  EXPECT_NEAR(bars[0].w, band / 2, 1e-3);
  EXPECT_NEAR(bars[0].x + bars[0].w / 2, high_low[0].points[0][0], 1e-3);
  // High-low line from the higher to the lower value of the category.
  EXPECT_NEAR(high_low[0].points[0][1], bars[0].y, 1e-3);
  EXPECT_NEAR(high_low[0].points[1][1], bars[0].y + bars[0].h, 1e-3);
  // Everything of the group lies under the series lines.
  std::size_t last_extra = 0, first_series = prims.size();
  for (std::size_t i = 0; i < prims.size(); ++i) {
    if (const auto* r = std::get_if<prim::Rect>(&prims[i]); r && (r->fill == data.up_down_bars->down)) last_extra = i;
    if (const auto* l = std::get_if<prim::Polyline>(&prims[i]); l && l->width == 2.25f && first_series == prims.size())
      first_series = i;
  }
  EXPECT_LT(last_extra, first_series);
}

// chart_up_down_bars03.xlsx: a stock chart of high, low and close with
// up-down bars draws a body from the first series to the last in place of
// the close tick, coloured as the file's bars.
TEST(ChartFills, StockUpDownBarsOfThreeSeries) {
  const HalfMeasure m;
  f::Chart chart;
  chart.kind = f::ChartKind::Stock;
  chart.legend = f::LegendPos::None;
  ChartData data;
  data.categories = {"a", "b"};
  data.series = {series("high", {27.0, 25.0}), series("low", {23.0, 19.0}), series("close", {25.0, 26.0})};
  chart.series.resize(3);
  const auto ticks = [&](const std::vector<Prim>& prims) {
    std::size_t n = 0;
    for (const auto& l : all<prim::Polyline>(prims)) n += l.points.size() == 2 && l.points[0][1] == l.points[1][1] && l.width == 1.25f;
    return n;
  };
  EXPECT_EQ(ticks(render::render(chart, data, 400, 300, m)), 2u);
  data.up_down_bars = UpDownBars{};
  data.up_down_bars->down = Rgba{0, 0, 255, 255};
  const auto prims = render::render(chart, data, 400, 300, m);
  EXPECT_EQ(ticks(prims), 0u);
  std::vector<prim::Rect> bodies;
  for (const auto& r : all<prim::Rect>(prims))
    if (r.stroke) bodies.push_back(r);
  ASSERT_EQ(bodies.size(), 3u);  // the background and two bodies
  EXPECT_EQ(bodies[1].fill, (Rgba{0, 0, 255, 255}));  // close below the high
  EXPECT_EQ(bodies[2].fill, (Rgba{255, 255, 255, 255}));  // close above it
  const float unit = bodies[1].h / 2;  // 27 to 25
  EXPECT_NEAR(bodies[2].h, unit, 1e-3);
}

}  // namespace
}  // namespace fills_test
}  // namespace quarn_chart
