// The chart layout: frame, lines, legend, the entry and the category charts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "chart/render.h"
#include "chart/render/cartesian.h"
#include "chart/render/frame.h"
#include "chart/render/legend.h"
#include "chart/render/lines.h"
#include "chart/tests/chart_test_support.h"

namespace quarn_chart {
namespace render_test {
namespace {

namespace f = quarn_model::features;
using render::Bx;
using render::Canvas;
using test_support::all;
using test_support::HalfMeasure;
using test_support::series;
using test_support::texts;

// Legends are off unless asked for, so tests that count drawn texts or shapes see none from a
// legend. The chart gets no series of its own; the tests pass the numbers separately as ChartData.
f::Chart chart_of(f::ChartKind kind, f::LegendPos legend = f::LegendPos::None) {
  f::Chart c;
  c.kind = kind;
  c.legend = legend;
  return c;
}

TEST(ChartFrame, GroupsRangesAndTitles) {
  using G = std::vector<std::pair<std::size_t, std::size_t>>;
  // Groups are half-open index ranges. A non-empty name opens one and the blanks after it extend
  // it: "A" covers 0 to 2, "B" covers 3 and 4.
  EXPECT_EQ(render::frame::level_groups({"A", "", "", "B", ""}, 5), (G{{0, 3}, {3, 5}}));
  // Blanks ahead of the first name form a group of their own instead of joining it.
  EXPECT_EQ(render::frame::level_groups({"", "x"}, 2), (G{{0, 1}, {1, 2}}));
  EXPECT_EQ(render::frame::level_groups({}, 3), (G{{0, 3}}));
  EXPECT_TRUE(render::frame::level_groups({"a"}, 0).empty());

  const double nan = std::nan("");
  // A NaN among real numbers is skipped, and the pair comes back as lowest, then highest.
  EXPECT_EQ(render::frame::value_range({3, nan, -1}), (std::pair<double, double>{-1, 3}));
  EXPECT_FALSE(render::frame::value_range({}));
  // With nothing but NaN there is still a range, holding NaN, unlike the empty list above, so a
  // caller has to check for both.
  EXPECT_TRUE(std::isnan(render::frame::value_range({nan})->first));

  ChartData one;
  one.series.push_back(series("Sales", {1.0}));
  f::Chart c;
  // The title is still unset here, so the only series lends its name.
  EXPECT_EQ(render::frame::chart_title(c, one), "Sales");
  c.title = "   ";
  // A title of blanks counts as set: it trims to nothing and also stops the fall back to the
  // series name.
  EXPECT_FALSE(render::frame::chart_title(c, one));
  c.title = " Q1 ";
  EXPECT_EQ(render::frame::chart_title(c, one), "Q1");
}

TEST(ChartFrame, PlotBoxAndAxisLine) {
  const HalfMeasure m;
  // The scale spans 18 units with 0 lying 6 above its bottom, which is where the third checked
  // below comes from.
  const Scale s{-6, 12, 2};
  const Fmt fmt = Fmt::make("General");
  std::vector<Prim> prims;
  Canvas ctx{prims, m};
  const Bx plot = render::frame::frame(ctx, Bx{0, 0, 200, 40}, render::cat_axis::Labels{{"a", "b"}, {}},
                                       render::ValAxis{s, fmt}, std::nullopt, false, true);
  EXPECT_NEAR(plot.h, 17.1f, 1e-4f);
  // The category axis line runs through 0, a third of the way up.
  bool found = false;
  for (const auto& l : all<prim::Polyline>(prims))
    if (l.color == render::kBorderColor && std::abs(l.points[0][1] - (plot.bottom() - plot.h / 3)) < 1e-3f)
      found = true;
  EXPECT_TRUE(found);

  // The canvas writes into this same vector, so it must be emptied before the second frame for the
  // emptiness check to mean anything.
  prims.clear();
  // The box is 14 lower than the first. With the same room taken around the plot, about 3 of the
  // 17.1 would be left, too little to use, so nothing at all is drawn, not even an axis line.
  const Bx none = render::frame::frame(ctx, Bx{0, 0, 200, 26}, render::cat_axis::Labels{{"a"}, {}},
                                       render::ValAxis{s, fmt}, std::nullopt, false, true);
  EXPECT_FALSE(none.usable());
  EXPECT_TRUE(prims.empty());
}

// Every character `units` thousandths of the text size wide, as a face's
// advance widths give: widths that do not come out exactly in floats.
class UnitsMeasure final : public Measure {
 public:
  explicit UnitsMeasure(unsigned units) : units_(units) {}
  float text_width(std::string_view text, float size, bool) const override {
    // Width goes by characters, not bytes, and ignores the last argument. Four characters of 556
    // units at size 10 come to 10 * 2224 / 1000 = 22.24.
    return size * static_cast<float>(units_ * quarn_core::unicode::length(text)) / 1000.0f;
  }

 private:
  unsigned units_;
};

TEST(ChartFrame, HorizontalCategoryLabelsKeepTheirWholeText) {
  // A bar chart's category labels (1, 2, 3 when the data has no category
  // column) fit the gutter measured for them, whatever the face's widths.
  const Scale s{0, 16, 2};
  const Fmt fmt = Fmt::make("General");
  for (const unsigned units : {278u, 500u, 556u, 611u, 667u, 722u}) {
    for (const std::vector<std::string>& labels :
         {std::vector<std::string>{"1", "2", "3", "4", "5"}, std::vector<std::string>{"East", "West", "Nord"}}) {
      const UnitsMeasure m(units);
      std::vector<Prim> prims;
      Canvas ctx{prims, m};
      render::frame::frame(ctx, Bx{0, 0, 400, 300}, render::cat_axis::Labels{labels, {}}, render::ValAxis{s, fmt},
                           std::nullopt, true, false);
      std::vector<std::string> drawn;
      // In this sideways layout the end-anchored texts are the category labels. Comparing them
      // whole and in order catches a label that was shortened, dropped or moved.
      for (const auto& t : all<prim::Text>(prims))
        if (t.anchor == TextAnchor::End) drawn.push_back(t.text);
      EXPECT_EQ(drawn, labels) << units;
    }
  }
}

TEST(ChartFrame, ThinsCategoryLabels) {
  const HalfMeasure m;
  const Scale s{0, 10, 2};
  const Fmt fmt = Fmt::make("General");
  std::vector<std::string> labels;
  // Twelve names share a width of at most 300, so each has 25 or less for ten or eleven characters
  // and some must be left out.
  for (int i = 0; i < 12; ++i) labels.push_back("Category " + std::to_string(i));
  std::vector<Prim> prims;
  Canvas ctx{prims, m};
  render::frame::frame(ctx, Bx{0, 0, 300, 200}, render::cat_axis::Labels{labels, {}}, render::ValAxis{s, fmt},
                       std::nullopt, false, false);
  std::size_t drawn = 0;
  for (const auto& t : all<prim::Text>(prims))
    if (t.anchor == TextAnchor::Middle) ++drawn;
  EXPECT_GT(drawn, 1u);
  EXPECT_LT(drawn, 12u);
}

TEST(ChartLines, Decimation) {
  std::vector<Point> few(2000);
  for (std::size_t i = 0; i < few.size(); ++i) few[i] = {static_cast<float>(i), static_cast<float>(i % 7)};
  // A list exactly as long as the budget comes back untouched; thinning starts only above it.
  EXPECT_EQ(render::lines::decimate(few, 2000), few);

  // The fixed seed repeats the same points on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> y(0, 100);
  std::vector<Point> many(10000);
  // At 0.1 apart, ten points share each column one unit wide, and the 10,000 points span about
  // 1,000 columns.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = {static_cast<float>(i) * 0.1f, y(rng)};
  const auto kept = render::lines::decimate(many, 2000);
  std::map<int, int> per_column;
  for (const Point& p : kept) ++per_column[static_cast<int>(std::floor(p[0]))];
  // Up to four points a column are enough for its first, last, lowest and highest, which keeps the
  // outline of a noisy line.
  for (const auto& [col, count] : per_column) EXPECT_LE(count, 4) << col;

  // A rising column keeps only its first and last points.
  std::vector<Point> rising(3000);
  for (std::size_t i = 0; i < rising.size(); ++i)
    rising[i] = {static_cast<float>(i) * 0.1f, static_cast<float>(i)};
  // 3,000 points at 0.1 apart fill 300 columns, and two from each make 600. That is over the
  // budget of 200 but under four times it, so no second thinning follows.
  EXPECT_EQ(render::lines::decimate(rising, 200).size(), 600u);
  // Past four times the budget the kept points are thinned again, the last kept.
  const auto thinned = render::lines::decimate(rising, 10);
  // Here 600 is well past 4 * 10, so the second pass runs. The extra one in the bound leaves room
  // for the last point, without which the line would stop short of its end.
  EXPECT_LE(thinned.size(), 2u * 10u + 1u);
  EXPECT_EQ(thinned.back(), rising.back());

  const std::vector<Point> top{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
  const std::vector<Point> bottom{{0, 10}, {1, 11}, {2, 12}};
  // The longer edge is cut to the three points both have. The bottom edge then follows in reverse,
  // so the outline runs out along the top and back along the bottom without crossing itself.
  EXPECT_EQ(render::lines::decimate_area(top, bottom, 4000),
            (std::vector<Point>{{0, 0}, {1, 1}, {2, 2}, {2, 12}, {1, 11}, {0, 10}}));

  std::vector<Point> wide_top(100000), wide_bottom(100000);
  for (std::size_t i = 0; i < wide_top.size(); ++i) {
    wide_top[i] = {static_cast<float>(i), y(rng)};
    wide_bottom[i] = {static_cast<float>(i), 200 + y(rng)};
  }
  // Each edge may keep four times the budget of 4,000, that is 16,000, and the outline holds two
  // edges.
  EXPECT_LE(render::lines::decimate_area(wide_top, wide_bottom, 4000).size(), 2u * 16000u);
}

TEST(ChartLines, RunsSmoothingAndMarkers) {
  const HalfMeasure m;
  std::vector<Prim> prims;
  Canvas ctx{prims, m};
  using P = render::lines::OptPoint;
  // Empty points split the line into runs. The lone point at 1, 1 has nothing to join and draws
  // nothing, which leaves one line of two points.
  render::lines::draw_runs(ctx, {P{}, Point{1, 1}, P{}, Point{2, 2}, Point{3, 3}}, Rgba{}, 2, Bx{0, 0, 10, 10});
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(std::get<prim::Polyline>(prims[0]).points.size(), 2u);
  prims.clear();
  render::lines::draw_runs(ctx, {Point{0, 5}, Point{5, 0}, Point{10, 5}}, Rgba{}, 2, Bx{0, 1, 10, 9});
  ASSERT_EQ(prims.size(), 1u);
  const auto& curve = std::get<prim::Polyline>(prims[0]).points;
  // Three points are smoothed into a curve: 201 is the first point plus 100 for each of the two
  // gaps.
  EXPECT_EQ(curve.size(), 201u);
  for (const Point& p : curve) EXPECT_GE(p[1], 1.0f);  // flattened against the top edge
  prims.clear();
  render::lines::draw_markers(ctx, {Point{0.1f, 0}, Point{1.6f, 0}, Point{1.9f, 0}, Point{2.1f, 0}}, 3, Rgba{});
  // Markers that nearly coincide are drawn once. Rounded to whole units the positions are 0, 2, 2
  // and 2, hence two markers; rounding down would give 0, 1, 1, 2 and so three.
  EXPECT_EQ(prims.size(), 2u);
}

TEST(ChartLegend, EntriesAndLabels) {
  ChartData d;
  d.categories = {"a", "b", "c"};
  d.series.push_back(series("Sales", {1.0, 2.0, 3.0, 4.0, 5.0}, Rgba{1, 2, 3, 255}));
  d.palette = {Rgba{9, 9, 9, 255}, Rgba{8, 8, 8, 255}};
  const auto pie = render::legend::legend_entries(chart_of(f::ChartKind::Pie, f::LegendPos::Right), d);
  // A pie has an entry for each value, not each category. With five values and three names, the
  // fourth entry falls back to its position, "4".
  ASSERT_EQ(pie.size(), 5u);
  EXPECT_EQ(pie[3].text, "4");
  // The first slice takes the series' own colour; the second takes the palette's entry at its own
  // index.
  EXPECT_EQ(pie[0].color, (Rgba{1, 2, 3, 255}));
  EXPECT_EQ(pie[1].color, (Rgba{8, 8, 8, 255}));
  const auto fall = render::legend::legend_entries(chart_of(f::ChartKind::Waterfall, f::LegendPos::Right), d);
  ASSERT_EQ(fall.size(), 3u);
  EXPECT_EQ(fall[0].text, "Increase");
  EXPECT_EQ(fall[2].text, "Total");
  EXPECT_TRUE(render::legend::legend_entries(chart_of(f::ChartKind::Histogram, f::LegendPos::Right), d).empty());
  EXPECT_TRUE(render::legend::legend_entries(chart_of(f::ChartKind::Line, f::LegendPos::None), d).empty());

  // Added only after the counts above. The trendline has no points, yet still earns a legend entry
  // on a clustered chart, though not on a stacked one.
  d.series[0].trendlines.push_back(TrendlineData{{}, Rgba{}});
  const auto clustered =
      render::legend::legend_entries(chart_of(f::ChartKind::ColumnClustered, f::LegendPos::Right), d);
  ASSERT_EQ(clustered.size(), 2u);
  EXPECT_EQ(clustered[1].text, "Linear (Sales)");
  EXPECT_EQ(render::legend::legend_entries(chart_of(f::ChartKind::ColumnStacked, f::LegendPos::Right), d).size(), 1u);
}

TEST(ChartLegend, RightColumnShowsWhatFits) {
  const HalfMeasure m;
  ChartData d;
  for (int i = 0; i < 30; ++i) d.series.push_back(series("S" + std::to_string(i), {1.0}));
  std::vector<Prim> prims;
  Canvas ctx{prims, m};
  const auto chart = chart_of(f::ChartKind::Line, f::LegendPos::Right);
  const Bx left = render::legend::place(ctx, chart, render::legend::legend_entries(chart, d), Bx{0, 0, 400, 144});
  // A height of 144 holds ten of the thirty names; the rest are dropped with no text to mark it.
  // The box returned is what remains for the plot.
  EXPECT_EQ(all<prim::Text>(prims).size(), 10u);
  EXPECT_LT(left.w, 400.0f);
}

TEST(ChartRender, SizesMarginsAndTitle) {
  const HalfMeasure m;
  ChartData d;
  f::Chart c = chart_of(f::ChartKind::ColumnClustered);
  c.title = "Title";
  EXPECT_TRUE(render::render(c, d, 0.5f, 100, m).empty());
  EXPECT_TRUE(render::render(c, d, 100, 20'000'000, m).empty());
  // NaN fails every ordered comparison, so a plain "too small" or "too large" test would let it
  // through.
  EXPECT_TRUE(render::render(c, d, std::nanf(""), 100, m).empty());
  const auto prims = render::render(c, d, 400, 300, m);
  ASSERT_EQ(prims.size(), 2u);  // background and title: no series, nothing else
  const auto& title = std::get<prim::Text>(prims[1]);
  EXPECT_EQ(title.size, 14.0f);
  EXPECT_EQ(title.y, 10.0f);
  // The background comes first, so index 1 is the title. Its distance from the top fits 4% of the
  // shorter side held between 2 and 10: 30 gives 1.2, raised to 2; 100 gives 4; 300 gives 12, cut
  // to 10.
  EXPECT_EQ(std::get<prim::Text>(render::render(c, d, 40, 30, m)[1]).y, 2.0f);
  EXPECT_EQ(std::get<prim::Text>(render::render(c, d, 200, 100, m)[1]).y, 4.0f);
}

TEST(ChartCategory, StackingAndBars) {
  const HalfMeasure m;
  ChartData d;
  d.categories = {"a"};
  d.series = {series("A", {3.0}), series("B", {-2.0}), series("C", {4.0})};
  const auto prims = render::render(chart_of(f::ChartKind::ColumnStacked), d, 400, 300, m);
  const auto bars = all<prim::Rect>(prims);
  ASSERT_EQ(bars.size(), 4u);  // background and three bars
  // Heights in units of one value: 3, 2 below zero, then 4 on top of 3.
  const float unit = bars[1].h / 3;
  EXPECT_NEAR(bars[2].h, 2 * unit, 1e-3f);
  // y grows downwards, so the negative bar starts at the zero line, where the first bar ends.
  EXPECT_NEAR(bars[2].y, bars[1].y + bars[1].h, 1e-3f);
  // Positive and negative values stack apart: C rests on A's top as if B were not there.
  EXPECT_NEAR(bars[3].y + bars[3].h, bars[1].y, 1e-3f);
  // One shared slot: bars as wide as a band over 2.5.
  EXPECT_EQ(bars[1].w, bars[3].w);

  d.series = {series("A", {1.0}), series("B", {2.0}), series("C", {3.0})};
  const auto clustered = all<prim::Rect>(render::render(chart_of(f::ChartKind::ColumnClustered), d, 400, 300, m));
  ASSERT_EQ(clustered.size(), 4u);
  EXPECT_NEAR(clustered[2].x, clustered[1].x + clustered[1].w, 1e-3f);
}

TEST(ChartCategory, HundredPercentAxis) {
  const HalfMeasure m;
  ChartData d;
  d.categories = {"a", "b"};
  // Category "a" totals 0, so its shares would be 0 / 0; the axis must still run from 0% to 100%.
  d.series = {series("A", {0.0, 1.0}), series("B", {0.0, 3.0})};
  const auto t = texts(render::render(chart_of(f::ChartKind::ColumnStacked100), d, 400, 300, m));
  EXPECT_NE(std::find(t.begin(), t.end(), "100%"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "0%"), t.end());
}

// Whatever the data, every kind draws inside its box and within caps.
TEST(ChartRender, BadInputStaysInsideTheBox) {
  const HalfMeasure m;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<ChartData> datas(5);
  // Both 1e308 and -1e308 are finite, but their distance, 2e308, overflows a double to infinity,
  // so a range can break even after infinities are filtered out.
  datas[0].series.push_back(series("odd", {inf, -inf, std::nan(""), 1e308, -1e308, std::nullopt, 0.0}));
  datas[1].series.push_back(series("empty", {}));
  std::vector<std::optional<double>> big(1'000'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::sin(static_cast<double>(i) * 0.01) * 100;
  datas[2].series.push_back(series("big", big));
  for (int i = 0; i < 300; ++i) datas[3].series.push_back(series("s" + std::to_string(i), {1.0, -2.0, 3.0}));
  // All values equal leaves an axis range of no height, a possible division by zero.
  datas[4].series.push_back(series("zeros", {0.0, 0.0, 0.0}));
  for (std::size_t k = 0; k < quarn_model::features::kChartKindNames.size(); ++k) {
    // The cast needs the kinds to be numbered from 0 without gaps, as the names are. Legend,
    // labels and gridlines are all on so that each kind draws as much as it can.
    auto chart = chart_of(static_cast<f::ChartKind>(k), f::LegendPos::Bottom);
    chart.data_labels = true;
    chart.gridlines = true;
    for (const ChartData& d : datas)
      for (const auto& [w, h] : std::vector<std::pair<float, float>>{{400, 300}, {0, 300}, {100000, 100000}, {3, 3}}) {
        // The million points once per family of kinds: the sanitizers make each pass slow.
        const bool million = &d == &datas[2];
        const auto kind = chart.kind;
        // The big set is told by its address, so the loop must take the data by reference; with a
        // copy the skip would never apply.
        if (million && (w != 400 || (kind != f::ChartKind::Line && kind != f::ChartKind::ScatterLines &&
                                 kind != f::ChartKind::Pie && kind != f::ChartKind::Histogram &&
                                 kind != f::ChartKind::AreaStacked)))
          continue;
        const auto prims = render::render(chart, d, w, h, m);
        EXPECT_LT(prims.size(), 200'000u) << k;
        for (const auto& r : all<prim::Rect>(prims)) {
          EXPECT_GE(r.x, 0.0f);
          // The slack is relative because x + w is rounded in floats, and at a width of 100,000
          // the error can exceed a small fixed margin.
          EXPECT_LE(r.x + r.w, w * 1.0001f);
        }
        for (const auto& l : all<prim::Polyline>(prims)) {
          EXPECT_LE(l.points.size(), 20'000u);
          // Written as "inside" comparisons, this also fails for a NaN coordinate, which a search
          // for points outside the box would miss.
          for (const Point& p : l.points) EXPECT_TRUE(p[0] >= 0 && p[0] <= w && p[1] >= 0 && p[1] <= h);
        }
      }
  }
}

}  // namespace
}  // namespace render_test
}  // namespace quarn_chart
