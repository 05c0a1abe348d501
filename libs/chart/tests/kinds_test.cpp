// The other chart kinds, trendline fits and their texts, the data table and
// sparklines, against worked examples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "chart/render.h"
#include "chart/render/kinds.h"
#include "chart/render/trend.h"
#include "chart/resolve.h"
#include "chart/sparkline.h"
#include "chart/tests/chart_test_support.h"
#include "chart/trend.h"
#include "model/workbook.h"

namespace quarn_chart {
namespace kinds_test {
namespace {

namespace f = quarn_model::features;
using test_support::all;
using test_support::HalfMeasure;
using test_support::series;
using test_support::texts;

// Builds the smallest chart description a test needs. The legend is switched off so that no legend
// entry can add to the texts and shapes the tests count, and data labels stay off unless a test
// reads them.
f::Chart chart_of(f::ChartKind kind, bool labels = false) {
  f::Chart c;
  c.kind = kind;
  c.legend = f::LegendPos::None;
  c.data_labels = labels;
  return c;
}

// Compares whole strings, so a search for "5" is not met by "-5" or "[1.0, 2.3]".
bool has(const std::vector<std::string>& t, const std::string& s) {
  return std::find(t.begin(), t.end(), s) != t.end();
}

// Slices are sized by magnitude: -3 and 1 give 3 + 1 = 4, so the first wedge ends at 3/4 of a turn
// and the second closes the circle. The missing value yields no wedge.
TEST(ChartKinds, PieAngles) {
  const HalfMeasure m;
  ChartData d;
  d.series = {series("S", {-3.0, 1.0, std::nullopt})};
  const auto prims = render::render(chart_of(f::ChartKind::Pie, true), d, 400, 300, m);
  const auto wedges = all<prim::Wedge>(prims);
  ASSERT_EQ(wedges.size(), 2u);
  constexpr float kTau = 2 * std::numbers::pi_v<float>;
  EXPECT_FLOAT_EQ(wedges[0].start, 0);
  EXPECT_NEAR(wedges[0].end, 0.75f * kTau, 1e-5f);
  EXPECT_NEAR(wedges[1].end, kTau, 1e-5f);
  EXPECT_EQ(wedges[0].inner, 0);
  // The label keeps the sign that the wedge's size discards.
  EXPECT_TRUE(has(texts(prims), "-3"));
  const auto ring = all<prim::Wedge>(render::render(chart_of(f::ChartKind::Doughnut), d, 400, 300, m));
  ASSERT_EQ(ring.size(), 2u);
  // A doughnut is the same set of wedges with a hole of half the radius, where a pie has an inner
  // radius of 0.
  EXPECT_FLOAT_EQ(ring[0].inner, ring[0].r * 0.5f);
  // With a total of zero there is no share to compute, so nothing is drawn instead of dividing by
  // zero.
  d.series = {series("Z", {0.0, 0.0})};
  EXPECT_TRUE(all<prim::Wedge>(render::render(chart_of(f::ChartKind::Pie), d, 400, 300, m)).empty());
}

// Each step floats from the previous running total: 0 to 10, 10 to 6, 6 to 12. A closing "Total"
// bar, which is not in the data, then runs from 0 to 12, making four bars from three values.
TEST(ChartKinds, WaterfallRunningTotals) {
  const HalfMeasure m;
  ChartData d;
  d.categories = {"A", "B", "C"};
  d.series = {series("S", {10.0, -4.0, 6.0})};
  const auto prims = render::render(chart_of(f::ChartKind::Waterfall, true), d, 400, 300, m);
  const auto t = texts(prims);
  for (const char* want : {"10", "-4", "6", "12", "Total"}) EXPECT_TRUE(has(t, want)) << want;
  auto bars = all<prim::Rect>(prims);
  bars.erase(bars.begin());  // the background
  ASSERT_EQ(bars.size(), 4u);
  // The falling step (-4) is told apart by its own fill colour.
  EXPECT_EQ(bars[1].fill, (Rgba{0xD6, 0x4F, 0x45, 255}));
  EXPECT_NEAR(bars[3].h, bars[0].h * 1.2f, 1e-3f);  // the total 12 against the first step 10
}

// Five values from 1 to 5 fall into three bins of width 4/3 with edges 1, 2.33, 3.67 and 5. They
// hold {1, 2}, {3} and {4, 5}, hence heights in the ratio 2 : 1 : 2.
TEST(ChartKinds, HistogramBins) {
  const HalfMeasure m;
  ChartData d;
  d.series = {series("S", {1.0, 2.0, 3.0, 4.0, 5.0})};
  const auto prims = render::render(chart_of(f::ChartKind::Histogram, true), d, 400, 300, m);
  auto bars = all<prim::Rect>(prims);
  // The first rectangle is the background, so it has to go before bars are counted or indexed.
  bars.erase(bars.begin());
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_NEAR(bars[0].h, bars[1].h * 2, 1e-3f);
  EXPECT_NEAR(bars[2].h, bars[0].h, 1e-3f);
  const auto t = texts(prims);
  // Only the first bin is closed on both sides, since otherwise the minimum would belong to no
  // bin. Later bins exclude their lower bound, so a value on an edge is counted once.
  EXPECT_TRUE(has(t, "[1.0, 2.3]")) << ::testing::PrintToString(t);  // bounds at a tenth of the bin width
  EXPECT_TRUE(has(t, "(3.7, 5.0]"));
  // Equal values have no range to divide into bins, yet the count of 5 must still be shown.
  d.series = {series("S", {7.0, 7.0, 7.0, 7.0, 7.0})};
  EXPECT_TRUE(has(texts(render::render(chart_of(f::ChartKind::Histogram, true), d, 400, 300, m)), "5"));
}

// The last argument picks the method: true is inclusive, false exclusive. Both interpolate between
// sorted neighbours at a 1-based rank, which is p(n + 1) for exclusive and 1 + p(n - 1) for
// inclusive.
TEST(ChartKinds, Quartiles) {
  std::vector<double> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back(i);
  // Exclusive rank 0.25 × 11 = 2.75 lies three quarters of the way from 2 to 3.
  EXPECT_DOUBLE_EQ(render::kinds::quartile(ten, 0.25, false), 2.75);
  EXPECT_DOUBLE_EQ(render::kinds::quartile(ten, 0.5, false), 5.5);
  EXPECT_DOUBLE_EQ(render::kinds::quartile(ten, 0.75, false), 8.25);
  // Inclusive rank 1 + 0.25 × 9 = 3.25, a quarter of the way from 3 to 4.
  EXPECT_DOUBLE_EQ(render::kinds::quartile(ten, 0.25, true), 3.25);
  EXPECT_DOUBLE_EQ(render::kinds::quartile(ten, 0.75, true), 7.75);
  // Rank 0.75 × 6 = 4.5 is halfway between 4 and 100, which gives 52.
  EXPECT_DOUBLE_EQ(render::kinds::quartile({1, 2, 3, 4, 100}, 0.75, false), 52);
  // With two values the exclusive ranks are 0.75 and 2.25, outside 1 to 2, so the result is held
  // at the nearest end value.
  EXPECT_DOUBLE_EQ(render::kinds::quartile({4, 9}, 0.25, false), 4);
  EXPECT_DOUBLE_EQ(render::kinds::quartile({4, 9}, 0.75, false), 9);

  const HalfMeasure m;
  ChartData d;
  d.series = {series("S", {1.0, 2.0, 3.0, 4.0, 100.0})};
  f::Chart c = chart_of(f::ChartKind::BoxWhisker);
  // Per-series options live in the chart, apart from the values in ChartData, so the entry for the
  // first series must exist before its quartile method can be set.
  c.series.resize(1);
  // Inclusive quartiles are 2 and 4, so a fence 1.5 box heights above the box is at 4 + 3 = 7 and
  // 100 is drawn as an outlier.
  c.series[0].quartiles = f::QuartileMethod::Inclusive;
  const auto outliers = all<prim::Circle>(render::render(c, d, 400, 300, m));
  EXPECT_EQ(outliers.size(), 1u);
  // Exclusive quartiles of the same data are 1.5 and 52. The fence moves to 52 + 1.5 × 50.5 =
  // 127.75, so 100 now falls within the whisker.
  c.series[0].quartiles = f::QuartileMethod::Exclusive;
  EXPECT_TRUE(all<prim::Circle>(render::render(c, d, 400, 300, m)).empty());
}

TEST(ChartKinds, StockRadarFunnelTreemap) {
  const HalfMeasure m;
  ChartData d;
  d.categories = {"a", "b"};
  // The series are read by position as open, high, low and close.
  d.series = {series("O", {5.0, 2.0}), series("H", {9.0, 8.0}), series("L", {1.0, 1.0}), series("C", {3.0, 6.0})};
  auto bodies = all<prim::Rect>(render::render(chart_of(f::ChartKind::Stock), d, 400, 300, m));
  // The background plus one body per category. The first category falls from 5 to 3 and is filled
  // dark, while the second rises from 2 to 6 and is white.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1].fill, (Rgba{0x40, 0x40, 0x40, 255}));  // close below open
  EXPECT_EQ(bodies[2].fill, (Rgba{255, 255, 255, 255}));

  ChartData tri;
  tri.categories = {"x", "y", "z"};
  // Values of 50 and 60 would allow an axis starting well above zero, which is why the "0" label
  // is checked below.
  tri.series = {series("S", {50.0, 60.0, std::nullopt})};
  f::Chart radar = chart_of(f::ChartKind::Radar);
  radar.gridlines = true;
  const auto rp = render::render(radar, tri, 400, 300, m);
  EXPECT_TRUE(has(texts(rp), "0"));  // the scale starts at 0
  const auto lines = all<prim::Polyline>(rp);
  ASSERT_FALSE(lines.empty());
  // The first point is repeated to close the shape, and the category without a value still takes a
  // corner: 3 + 1 = 4.
  EXPECT_EQ(lines.back().points.size(), 4u);  // closed triangle through three spokes

  ChartData fun;
  fun.series = {series("S", {10.0, -5.0, std::nullopt})};
  // Bar widths follow magnitude, so -5 is half as wide as 10. The missing value gets no bar,
  // leaving two after the background.
  auto fb = all<prim::Rect>(render::render(chart_of(f::ChartKind::Funnel, true), fun, 400, 300, m));
  ASSERT_EQ(fb.size(), 3u);
  EXPECT_NEAR(fb[2].w * 2, fb[1].w, 1e-3f);

  ChartData tm;
  // Zero and negative values can't have an area, so seven of the nine values get a cell, and those
  // seven add up to 24.
  tm.series = {series("S", {6.0, 6.0, 4.0, 3.0, 2.0, 2.0, 1.0, 0.0, -1.0})};
  auto cells = all<prim::Rect>(render::render(chart_of(f::ChartKind::Treemap), tm, 600, 400, m));
  cells.erase(cells.begin());
  ASSERT_EQ(cells.size(), 7u);
  EXPECT_FLOAT_EQ(cells[0].x, cells[1].x);  // the two 6s share the first column
  // Shares are measured against the summed area of the cells, so the check doesn't depend on how
  // much of the 600 × 400 surface the plot uses. The first cell must cover 6/24, a quarter.
  double area = 0;
  for (const auto& r : cells) area += static_cast<double>(r.w) * r.h;
  EXPECT_NEAR(cells[0].w * cells[0].h / area, 6.0 / 24, 1e-3);
}

// The fits agree with the worksheet's own LINEST and LOGEST of the same cells.
TEST(ChartTrend, FitsMatchLinestAndLogest) {
  // The same points go into cells A1:B6 and into the vector given to the fit, so both calculations
  // see identical doubles.
  quarn_model::workbook::Workbook wb;
  auto& sheet = *wb.sheet_mut(0);
  const std::vector<double> xs{1, 2, 3, 4, 5, 6}, ys{2.1, 3.9, 6.2, 7.8, 10.1, 12.2};
  std::vector<trend::TrendPoint> pts;
  for (std::uint32_t i = 0; i < xs.size(); ++i) {
    sheet.set_value(i, 0, quarn_core::Value::number(xs[i]));
    sheet.set_value(i, 1, quarn_core::Value::number(ys[i]));
    pts.emplace_back(xs[i], ys[i]);
  }
  // Turns a result that isn't a number into NaN, which fails every EXPECT_NEAR, so a worksheet
  // error can't pass for a coefficient.
  auto worksheet = [&](std::string_view formula) {
    std::vector<double> out;
    for (const auto& v : resolve::eval_list_in(wb, 0, formula, 0))
      out.push_back(v.is_number() ? v.as_number() : std::nan(""));
    return out;
  };
  const auto linest = worksheet("LINEST(B1:B6,A1:A6)");
  ASSERT_EQ(linest.size(), 2u);
  f::Trendline linear;
  const auto fit = trend::fit_trendline(linear, pts);
  ASSERT_TRUE(fit);
  // The orders are opposite: LINEST returns the slope first and the intercept last, while coef is
  // indexed by power, constant first.
  EXPECT_NEAR(fit->coef[1], linest[0], 1e-9);
  EXPECT_NEAR(fit->coef[0], linest[1], 1e-9);
  // 10 is beyond the last x of 6, so this also covers extrapolation.
  EXPECT_NEAR(*fit->eval(10), linest[0] * 10 + linest[1], 1e-9);

  const auto logest = worksheet("LOGEST(B1:B6,A1:A6)");
  ASSERT_EQ(logest.size(), 2u);
  f::Trendline expo;
  expo.kind = f::TrendlineKind::exponential();
  const auto efit = trend::fit_trendline(expo, pts);
  ASSERT_TRUE(efit);
  // LOGEST returns m and b of y = b·m^x. The fit keeps their natural logarithms, so both need exp
  // before they can be compared.
  EXPECT_NEAR(std::exp(efit->coef[1]), logest[0], 1e-9);
  EXPECT_NEAR(std::exp(efit->coef[0]), logest[1], 1e-9);

  // Raising a column to the row constant {1,2} makes a six-by-two array of x and x², which turns
  // LINEST into a quadratic regression.
  const auto poly = worksheet("LINEST(B1:B6,A1:A6^{1,2})");
  ASSERT_EQ(poly.size(), 3u);
  f::Trendline quad;
  quad.kind = f::TrendlineKind::polynomial(2);
  const auto qfit = trend::fit_trendline(quad, pts);
  ASSERT_TRUE(qfit);
  EXPECT_NEAR(qfit->coef[2], poly[0], 1e-8);
  EXPECT_NEAR(qfit->coef[1], poly[1], 1e-8);
  EXPECT_NEAR(qfit->coef[0], poly[2], 1e-8);
}

// Badly conditioned polynomials. The fit shares the regression functions'
// least-squares solver: NIST's Wampler1 (y = 1 + x + ... + x⁵ at x = 0 ..
// 20, every coefficient 1) comes out as LINEST gives it, and a sixth-order
// fit over x = 1, 2, 4, ... 2²⁰ (its powers of u = (x - center) / span near
// dependent) matches LINEST of the same powers of u where normal equations
// keep about 6 digits. A power the others explain gives no trendline.
TEST(ChartTrend, BadlyConditionedFitsMatchTheRegressionFunctions) {
  // Each call builds its own workbook, so no cells are left over from another data set. The powers
  // argument is the text of an array constant such as "{1,2,3}".
  auto linest = [](const std::vector<double>& xs, const std::vector<double>& ys, std::string_view powers) {
    quarn_model::workbook::Workbook wb;
    auto& sheet = *wb.sheet_mut(0);
    for (std::uint32_t i = 0; i < xs.size(); ++i) {
      sheet.set_value(i, 0, quarn_core::Value::number(xs[i]));
      sheet.set_value(i, 1, quarn_core::Value::number(ys[i]));
    }
    const std::string rows = std::to_string(xs.size());
    std::vector<double> out;
    for (const auto& v : resolve::eval_list_in(wb, 0, "LINEST(B1:B" + rows + ",A1:A" + rows + "^" + std::string(powers) + ")", 0))
      out.push_back(v.is_number() ? v.as_number() : std::nan(""));
    return out;
  };
  auto points = [](const std::vector<double>& xs, const std::vector<double>& ys) {
    std::vector<trend::TrendPoint> pts;
    for (std::size_t i = 0; i < xs.size(); ++i) pts.emplace_back(xs[i], ys[i]);
    return pts;
  };

  std::vector<double> xs, ys;
  for (int i = 0; i <= 20; ++i) {
    const double x = i;
    xs.push_back(x);
    // Nested multiplication keeps every step a whole number, at most 3,368,421 at x = 20. A double
    // holds these exactly, so any error found later comes from the solver and not from the data.
    ys.push_back(1 + x * (1 + x * (1 + x * (1 + x * (1 + x)))));
  }
  f::Trendline quintic;
  quintic.kind = f::TrendlineKind::polynomial(5);
  const auto fit = trend::fit_trendline(quintic, points(xs, ys));
  ASSERT_TRUE(fit);
  const auto wampler = linest(xs, ys, "{1,2,3,4,5}");
  ASSERT_EQ(fit->coef.size(), 6u);
  ASSERT_EQ(wampler.size(), 6u);
  for (std::size_t k = 0; k <= 5; ++k) {
    EXPECT_NEAR(fit->coef[k], 1, 1e-9) << "x^" << k;
    EXPECT_NEAR(fit->coef[k], wampler[5 - k], 1e-9) << "x^" << k;
  }
  EXPECT_EQ(fit->r_squared(), "R\u00b2 = 1");
  // In the fit's own variable u = (x - 10) / 10 the coefficients are the
  // whole numbers sum over k of C(k, j)·10^k.
  ASSERT_EQ(fit->center, 10);
  ASSERT_EQ(fit->span, 10);
  // The constant is 1 + 10 + 100 + 1000 + 10000 + 100000 = 111111, and the u coefficient is 10 +
  // 200 + 3000 + 40000 + 500000 = 543210. The tolerance below is relative because the entries
  // differ in size.
  const double exact[] = {111111, 543210, 1063100, 1041000, 510000, 100000};
  for (std::size_t j = 0; j <= 5; ++j) EXPECT_NEAR(fit->ncoef[j], exact[j], 1e-14 * exact[j]) << "u^" << j;

  xs.clear();
  ys.clear();
  for (int i = 0; i <= 20; ++i) {
    xs.push_back(std::ldexp(1.0, i));
    // The logarithm and sine are not a polynomial in x, so the fit has real residuals, unlike the
    // exact quintic above.
    ys.push_back(std::log(xs.back()) + std::sin(i));
  }
  f::Trendline sextic;
  sextic.kind = f::TrendlineKind::polynomial(6);
  const auto wide = trend::fit_trendline(sextic, points(xs, ys));
  ASSERT_TRUE(wide);
  std::vector<double> us;
  // Using the fit's own centre and span gives LINEST the same columns to solve, so ncoef can be
  // compared directly without converting back to powers of x.
  for (const double x : xs) us.push_back((x - wide->center) / wide->span);
  const auto same = linest(us, ys, "{1,2,3,4,5,6}");
  ASSERT_EQ(same.size(), 7u);
  ASSERT_EQ(wide->ncoef.size(), 7u);
  for (std::size_t j = 0; j <= 6; ++j)
    EXPECT_NEAR(wide->ncoef[j], same[6 - j], 1e-9 * std::fabs(same[6 - j])) << "u^" << j;

  // x² is x itself where x is only ever 0 or 1.
  f::Trendline quad;
  quad.kind = f::TrendlineKind::polynomial(2);
  // Four points are enough for three coefficients, so the refusal comes from the dependent columns
  // and not from too little data.
  EXPECT_FALSE(trend::fit_trendline(quad, {{0, 1}, {1, 2}, {0, 1.5}, {1, 2.5}}));
}

// In equations a zero constant is left out and a coefficient of 1 is not written, so the wording
// depends on the fitted values.
TEST(ChartTrend, TextsAndNames) {
  f::Trendline linear;
  const auto fit = trend::fit_trendline(linear, {{1, 2}, {2, 4}, {3, 6}});
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->equation(), "y = 2x");
  EXPECT_EQ(fit->r_squared(), "R\u00b2 = 1");
  f::Trendline flat;
  const auto constant = trend::fit_trendline(flat, {{1, 5}, {2, 5}, {3, 5}});
  ASSERT_TRUE(constant);
  // When every y is equal there is no variation to explain and R² would be 0/0. The line itself is
  // still valid, so only its text says #N/A.
  EXPECT_EQ(constant->r_squared(), "R\u00b2 = #N/A");
  EXPECT_FALSE(trend::fit_trendline(flat, {{1, 5}, {1, 6}}));  // no spread of x
  f::Trendline forced;
  forced.intercept = 1;
  // With the intercept held at 1 only the slope is fitted: (3.5 - 1) / 1, (6 - 1) / 2 and (8.5 -
  // 1) / 3 all give 2.5.
  EXPECT_EQ(trend::fit_trendline(forced, {{1, 3.5}, {2, 6}, {3, 8.5}})->equation(), "y = 2.5x + 1");

  // Logarithmic and power fits use only the points they can take the log of.
  f::Trendline log_fit;
  log_fit.kind = f::TrendlineKind::logarithmic();
  // The points at x = -1 and 0 are dropped. The rest have ln(x) of 0, 1 and 2, equal to their y,
  // so the slope is 1 and the constant 0.
  const auto logs = trend::fit_trendline(log_fit, {{-1, 3}, {0, 1}, {1, 0}, {std::exp(1.0), 1}, {std::exp(2.0), 2}});
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->equation(), "y = ln(x)");
  EXPECT_FALSE(logs->eval(-2));
  f::Trendline power;
  power.kind = f::TrendlineKind::power();
  // A power fit takes the log of both x and y. The third point has a positive x but a negative y,
  // so none of the three remains.
  EXPECT_FALSE(trend::fit_trendline(power, {{-1, -3}, {-2, -5}, {3, -1}}));

  // Very large and very small magnitudes switch to scientific form with at least two exponent
  // digits. Other values are rounded to four decimals.
  EXPECT_EQ(trend::num_text(1.5e12), "1.5E+12");
  EXPECT_EQ(trend::num_text(2.5e-5), "2.5E-05");
  EXPECT_EQ(trend::num_text(1e-7), "1E-07");
  EXPECT_EQ(trend::num_text(-0.00001), "-1E-05");
  EXPECT_EQ(trend::num_text(3.14159265), "3.1416");
  EXPECT_EQ(trend::num_text(std::nan("")), "#NUM!");
  // Each pair is a coefficient and its symbol, with an empty symbol for the constant. Zero terms
  // vanish, a negative term joins with " - ", and if nothing remains the text is "y = 0".
  EXPECT_EQ(trend::terms({{-1, "x"}, {0, ""}}), "y = -x");
  EXPECT_EQ(trend::terms({{0, "x"}, {0, ""}}), "y = 0");
  EXPECT_EQ(trend::terms({{1, "x\u00b2"}, {-2, "x"}, {3, ""}}), "y = x\u00b2 - 2x + 3");
  // A period of 300 is named as 255, the upper limit.
  EXPECT_EQ(trend::auto_name(f::TrendlineKind::moving_average(300), "Sales"), "255 per. Mov. Avg. (Sales)");
  // Each average sits at the x of the window's last point, so a period of 2 gives nothing at x =
  // 1, then (1 + 3) / 2 at 2 and (3 + 5) / 2 at 3.
  EXPECT_EQ(trend::moving_average({{1, 1}, {2, 3}, {3, 5}}, 2), (std::vector<trend::TrendPoint>{{2, 2}, {3, 4}}));
  // A window's sum keeps the digits a running total loses.
  EXPECT_EQ(trend::moving_average({{1, 0.1}, {2, 1e16}, {3, -1e16}}, 3), (std::vector<trend::TrendPoint>{{3, 0.1 / 3}}));
  // A small chart still gets 32 forward slots, 100 slots allow four times as many, and at 25,000
  // no extension is left.
  EXPECT_EQ(render::trend::max_forward_slots(5), 32u);
  EXPECT_EQ(render::trend::max_forward_slots(100), 400u);
  EXPECT_EQ(render::trend::max_forward_slots(25'000), 0u);
}

TEST(ChartTrend, DrawnWithSlotsAndLabels) {
  const HalfMeasure m;
  ChartData d;
  std::vector<std::optional<double>> v;
  // The values 2, 4, ... 20 lie on y = 2x when categories count from 1, which fixes the equation
  // and R² texts below.
  for (int i = 1; i <= 10; ++i) v.push_back(i * 2.0);
  d.series = {series("S", v)};
  f::Trendline t;
  t.forward = 2;
  t.display_equation = true;
  t.display_r_squared = true;
  t.width = 40;
  // The colour 1, 1, 1 serves as a tag by which the trendline is found among the other polylines.
  d.series[0].trendlines.push_back(TrendlineData{t, Rgba{1, 1, 1, 255}});
  const auto prims = render::render(chart_of(f::ChartKind::ColumnClustered), d, 400, 300, m);
  const auto t2 = texts(prims);
  ASSERT_FALSE(t2.empty());
  EXPECT_TRUE(std::any_of(t2.begin(), t2.end(), [](const std::string& s) { return s.starts_with("y = 2x"); }))
      << ::testing::PrintToString(t2);
  EXPECT_TRUE(has(t2, "R\u00b2 = 1")) << ::testing::PrintToString(t2);
  const auto lines = all<prim::Polyline>(prims);
  const auto trendline = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
    return l.color == Rgba{1, 1, 1, 255};
  });
  ASSERT_NE(trendline, lines.end());
  // The requested width of 40 is limited to 12 when drawn.
  EXPECT_EQ(trendline->width, 12.0f);
  auto bars = all<prim::Rect>(prims);
  // Twelve slots: the line reaches past the last bar by two slots.
  const float slot = (bars[2].x - bars[1].x);
  EXPECT_NEAR(trendline->points.back()[0] - (bars.back().x + bars.back().w / 2), 2 * slot, 0.5f);
}

TEST(ChartTable, ReservesOrExplains) {
  const HalfMeasure m;
  ChartData d;
  d.categories = {"a", "b", "c"};
  d.series = {series("North", {1.0, std::nullopt, 3.0}), series("South", {2.0, 2.0, 2.0})};
  f::Chart c = chart_of(f::ChartKind::ColumnClustered);
  c.data_table = f::ChartDataTable{};
  const auto t = texts(render::render(c, d, 400, 300, m));
  EXPECT_TRUE(has(t, "North"));
  // Category names must appear once: with a table, they are not drawn a second time as axis
  // labels.
  EXPECT_EQ(std::count(t.begin(), t.end(), "a"), 1);
  // Forty more series make 42 table rows, too many for a height of 300, so a message takes the
  // table's place.
  for (int i = 0; i < 40; ++i) d.series.push_back(series("S", {1.0}));
  EXPECT_TRUE(has(texts(render::render(c, d, 400, 300, m)), "Data table needs more space"));
  // A pie doesn't show the message even though the data table is still set and the series are just
  // as many.
  c.kind = f::ChartKind::Pie;
  EXPECT_FALSE(has(texts(render::render(c, d, 400, 300, m)), "Data table needs more space"));
}

TEST(ChartSparkline, Kinds) {
  using K = f::SparklineKind;
  const Rgba c{0x15, 0x60, 0x82, 255};
  // A single value has no line to draw and no range to scale by, so it becomes a dot in the middle
  // of the 60 × 20 area.
  const auto one = sparkline::render_sparkline(K::Line, {5.0}, c, false, 60, 20);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FLOAT_EQ(std::get<prim::Circle>(one[0]).cx, 30);
  EXPECT_FLOAT_EQ(std::get<prim::Circle>(one[0]).cy, 10);
  // The gap splits the line. The lone 1 can't form a segment, so only 3 to 4 is a polyline, while
  // markers appear at all three values.
  const auto gap = sparkline::render_sparkline(K::Line, {1.0, std::nullopt, 3.0, 4.0}, c, true, 60, 20);
  EXPECT_EQ(all<prim::Polyline>(gap).size(), 1u);
  EXPECT_EQ(all<prim::Circle>(gap).size(), 3u);
  const auto cols = all<prim::Rect>(sparkline::render_sparkline(K::Column, {2.0, -1.0, 0.0}, c, false, 60, 20));
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[1].fill, (Rgba{0xD6, 0x4F, 0x45, 255}));
  // A zero column keeps a height of half a unit so that it stays visible.
  EXPECT_FLOAT_EQ(cols[2].h, 0.5f);
  const auto wl = all<prim::Rect>(sparkline::render_sparkline(K::WinLoss, {5.0, -0.1, 0.0}, c, false, 60, 20));
  // Win/loss shows only the sign: 5 and -0.1 get equal bars, and zero gets none.
  ASSERT_EQ(wl.size(), 2u);
  EXPECT_FLOAT_EQ(wl[0].h, wl[1].h);
  // An area narrower than one unit, or a list without any value, produces no shapes.
  EXPECT_TRUE(sparkline::render_sparkline(K::Line, {1.0, 2.0}, c, false, 0.5f, 20).empty());
  EXPECT_TRUE(sparkline::render_sparkline(K::Line, {std::nullopt}, c, false, 60, 20).empty());
  Values big(150'000, 1.0);
  // The number of shapes is bounded by kMaxValues, so a very long range can't produce one column
  // per cell.
  EXPECT_LE(sparkline::render_sparkline(K::Column, big, c, false, 600, 20).size(), sparkline::kMaxValues);
}

}  // namespace
}  // namespace kinds_test
}  // namespace quarn_chart
