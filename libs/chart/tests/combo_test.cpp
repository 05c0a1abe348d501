// Charts of several groups: each group drawn as its own kind, direction
// and axes (the combinations of xlsxwriter's chart_bar24, chart_scatter07,
// chart_combined08, chart_combined10 and chart_stock02).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chart/render.h"
#include "chart/tests/chart_test_support.h"

namespace quarn_chart {
namespace combo_test {
namespace {

namespace f = quarn_model::features;
using K = f::ChartKind;
using test_support::all;
using test_support::HalfMeasure;
using test_support::texts;

constexpr Rgba kBlue{0x4F, 0x81, 0xBD, 255};
constexpr Rgba kRed{0xC0, 0x50, 0x4D, 255};
constexpr Rgba kGreen{0x9B, 0xBB, 0x59, 255};

SeriesData member(K kind, std::vector<std::optional<double>> values, Rgba color, bool secondary = false) {
  SeriesData s = test_support::series("S", std::move(values), color);
  s.kind = kind;
  s.secondary = secondary;
  return s;
}

f::Chart combo() {
  f::Chart c;
  c.kind = K::Combo;
  c.legend = f::LegendPos::None;
  return c;
}

bool shown(const std::vector<std::string>& t, std::string_view text) {
  return std::find(t.begin(), t.end(), text) != t.end();
}

template <class T>
std::vector<T> coloured(const std::vector<Prim>& prims, Rgba color) {
  std::vector<T> out;
  for (const T& p : all<T>(prims))
    if (p.fill == color) out.push_back(p);
  return out;
}

TEST(ChartCombo, HorizontalBarsOnTwoAxesStayHorizontal) {
  const HalfMeasure m;
  ChartData d;
  d.series = {member(K::BarClustered, {27.0, 33.0, 44.0, 12.0, 1.0}, kBlue),
              member(K::BarClustered, {6.0, 8.0, 6.0, 4.0, 2.0}, kRed, true)};
  const auto prims = render::render(combo(), d, 400, 300, m);
  const auto blue = coloured<prim::Rect>(prims, kBlue), red = coloured<prim::Rect>(prims, kRed);
  ASSERT_EQ(blue.size(), 5u);
  ASSERT_EQ(red.size(), 5u);
  // Bars across: wider than tall, from one left edge; the first category
  // at the bottom.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_GT(blue[i].w, blue[i].h);
  EXPECT_NEAR(blue[0].x, blue[1].x, 1e-3f);
  EXPECT_GT(blue[0].y, blue[4].y);
  // Each group on its own value axis, the secondary one's 8 about as long
  // as the primary one's 44: the groups overlap within the band.
  EXPECT_NEAR(red[1].y, blue[1].y, 1e-3f);
  EXPECT_GT(red[1].w, 0.6f * blue[2].w);
  const auto t = texts(prims);
  EXPECT_TRUE(shown(t, "50"));
  EXPECT_TRUE(shown(t, "10"));  // the secondary axis along the top
}

TEST(ChartCombo, AScatterOnSecondaryAxesKeepsItsXValues) {
  const HalfMeasure m;
  ChartData d;
  SeriesData a = member(K::Scatter, {6.0, 8.0, 6.0, 4.0, 2.0}, kBlue);
  a.x_values = Values{27.0, 33.0, 44.0, 12.0, 1.0};
  SeriesData b = member(K::Scatter, {0.0, 27.0, 23.0, 30.0, 40.0}, kRed, true);
  b.x_values = Values{20.0, 10.0, 30.0, 50.0, 40.0};
  d.series = {a, b};
  const auto prims = render::render(combo(), d, 400, 300, m);
  // Markers only, no line through them.
  EXPECT_TRUE(all<prim::Polyline>(prims).empty() ||
              std::none_of(all<prim::Polyline>(prims).begin(), all<prim::Polyline>(prims).end(),
                           [](const prim::Polyline& p) { return p.color == kBlue || p.color == kRed; }));
  const auto blue = coloured<prim::Circle>(prims, kBlue), red = coloured<prim::Circle>(prims, kRed);
  ASSERT_EQ(blue.size(), 5u);
  ASSERT_EQ(red.size(), 5u);
  // At their x values on one value axis: x 44 right of x 33 right of x 27.
  EXPECT_GT(blue[2].cx, blue[1].cx);
  EXPECT_GT(blue[1].cx, blue[0].cx);
  EXPECT_LT(blue[4].cx, blue[3].cx);
  EXPECT_GT(red[3].cx, blue[2].cx);  // x 50 is the rightmost
  // The secondary values on their own axis: 40 near the top, as 8 is on the primary.
  EXPECT_NEAR(red[4].cy, blue[1].cy, 25);
  const auto t = texts(prims);
  EXPECT_TRUE(shown(t, "50"));
}

TEST(ChartCombo, AMarkersOnlyScatterOverColumnsIsNoLine) {
  const HalfMeasure m;
  ChartData d;
  d.categories = {"2", "3", "4", "5", "6"};
  SeriesData s = member(K::Scatter, {5.0, 10.0, 15.0, 10.0, 5.0}, kRed, true);
  d.series = {member(K::ColumnClustered, {20.0, 25.0, 10.0, 10.0, 20.0}, kBlue), s};
  const auto prims = render::render(combo(), d, 400, 300, m);
  EXPECT_EQ(coloured<prim::Rect>(prims, kBlue).size(), 5u);
  EXPECT_EQ(coloured<prim::Circle>(prims, kRed).size(), 5u);
  for (const auto& p : all<prim::Polyline>(prims)) EXPECT_NE(p.color, kRed);
}

TEST(ChartCombo, ADoughnutOverAPieShowsBoth) {
  const HalfMeasure m;
  ChartData d;
  d.palette = {kBlue, kRed, kGreen, Rgba{0x80, 0x64, 0xA2, 255}};
  d.series = {member(K::Doughnut, {25.0, 50.0, 25.0, 100.0}, kBlue), member(K::Pie, {75.0, 1.0, 124.0}, kRed)};
  const auto prims = render::render(combo(), d, 400, 300, m);
  EXPECT_TRUE(all<prim::Rect>(prims).size() == 1u);  // the background: no columns
  const auto wedges = all<prim::Wedge>(prims);
  std::size_t solid = 0, ring = 0;
  for (const auto& w : wedges) (w.inner > 0 ? ring : solid)++;
  EXPECT_EQ(solid, 3u);  // the pie, under
  EXPECT_EQ(ring, 4u);   // the doughnut's ring, over it
  ASSERT_FALSE(wedges.empty());
  EXPECT_EQ(wedges.back().inner > 0, true);
}

TEST(ChartCombo, ADoughnutDrawsARingForEachSeries) {
  const HalfMeasure m;
  ChartData d;
  d.palette = {kBlue, kRed};
  d.series = {test_support::series("In", {1.0, 1.0}), test_support::series("Out", {1.0, 3.0})};
  f::Chart c;
  c.kind = K::Doughnut;
  c.legend = f::LegendPos::None;
  const auto wedges = all<prim::Wedge>(render::render(c, d, 400, 300, m));
  ASSERT_EQ(wedges.size(), 4u);
  EXPECT_NEAR(wedges[0].r, wedges[2].inner, 1e-3f);  // the first series inside the second
  EXPECT_GT(wedges[2].r, wedges[0].r);
}

TEST(ChartCombo, AStockGroupOnTwoAxesKeepsItsHighLowLines) {
  const HalfMeasure m;
  ChartData d;
  d.categories = {"1/1", "1/2", "1/3", "1/4", "1/5"};
  d.series = {member(K::Stock, {27.2, 25.03, 19.05, 20.34, 18.5}, kBlue),
              member(K::Stock, {23.49, 19.55, 15.12, 17.84, 16.34}, kRed),
              member(K::Stock, {25.45, 23.05, 17.32, 20.45, 17.34}, kGreen, true)};
  const auto prims = render::render(combo(), d, 400, 300, m);
  // No series drawn as a line of its own colour.
  for (const auto& p : all<prim::Polyline>(prims)) {
    EXPECT_NE(p.color, kBlue);
    EXPECT_NE(p.color, kRed);
    EXPECT_NE(p.color, kGreen);
  }
  // A high-low line at each category, upright; the close on its own axis.
  std::size_t upright = 0;
  for (const auto& p : all<prim::Polyline>(prims))
    if (p.points.size() == 2 && p.points[0][0] == p.points[1][0] && p.width > 1) ++upright;
  EXPECT_EQ(upright, 5u);
  EXPECT_EQ(coloured<prim::Circle>(prims, kGreen).size(), 5u);
}

}  // namespace
}  // namespace combo_test
}  // namespace quarn_chart
