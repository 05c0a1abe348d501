// The one entry of the chart renderer: background, title and legend, then
// the chart kind's own drawing in the box they leave.

#include <algorithm>
#include <cmath>

#include "chart/fill.h"
#include "chart/render.h"
#include "chart/render/cartesian.h"
#include "chart/render/frame.h"
#include "chart/render/kinds.h"
#include "chart/render/legend.h"

namespace quarn_chart::render {

namespace {

using quarn_model::features::Chart;
using quarn_model::features::ChartKind;

// Longest side render accepts, itself included; a larger width or height yields an empty list.
constexpr float kMaxSide = 10'000'000;

bool circular(ChartKind k) { return k == ChartKind::Pie || k == ChartKind::Doughnut; }
bool two_values(ChartKind k) { return k == ChartKind::Scatter || k == ChartKind::ScatterLines || k == ChartKind::Bubble; }
bool across(ChartKind k) {
  return k == ChartKind::BarClustered || k == ChartKind::BarStacked || k == ChartKind::BarStacked100;
}

// A chart of several groups, each drawn as its own kind on its own axes:
// pies under doughnut rings; scatter groups on two value axes; the rest on
// categories, across when its first primary group is of horizontal bars.
void combo(Canvas& ctx, const Chart& chart, const ChartData& data, Bx box) {
  // True for an empty series list as well, so combo relies on render calling draw_kind only when
  // there is at least one series.
  const auto all = [&](auto&& pred) {
    return std::all_of(data.series.begin(), data.series.end(), [&](const SeriesData& s) { return pred(s.kind); });
  };
  if (all(circular)) {
    // Full copies, so both halves keep everything in the data but the series, which are then dealt
    // out by kind in their original order.
    ChartData pies = data, rings = data;
    pies.series.clear();
    rings.series.clear();
    for (const SeriesData& s : data.series) (s.kind == ChartKind::Pie ? pies : rings).series.push_back(s);
    // Pies go first so that the rings, drawn into the same box, land on top. The 0 and 0.5 match
    // what draw_kind passes for a plain pie or doughnut.
    if (!pies.series.empty()) kinds::pie(ctx, chart, pies, box, 0, false);
    if (!rings.series.empty()) kinds::pie(ctx, chart, rings, box, 0.5f, false);
    return;
  }
  // Comes after the circular branch because pies have no axes to title. The titles take room, so
  // the box has to be tested again.
  box = frame::axis_titles(ctx, chart, data, box);
  if (!box.usable()) return;
  if (all(two_values)) {
    cartesian::scatter(ctx, chart, data, box);
    return;
  }
  // Groups that mix scatter with category kinds also end here. If every series is secondary, the
  // search finds nothing and the chart is drawn upright.
  const auto first = std::find_if(data.series.begin(), data.series.end(), [](const SeriesData& s) { return !s.secondary; });
  cartesian::cartesian(ctx, chart, data, box, first != data.series.end() && across(first->kind));
}

// Kinds in the first switch get the whole box; those in the second get what the axis titles leave.
// Combo must return from the first, since it places its own axis titles and would otherwise get
// them twice.
void draw_kind(Canvas& ctx, const Chart& chart, const ChartData& data, Bx box) {
  switch (chart.kind) {
    case ChartKind::Combo: combo(ctx, chart, data, box); return;
    case ChartKind::Pie: kinds::pie(ctx, chart, data, box, 0, false); return;
    case ChartKind::Doughnut: kinds::pie(ctx, chart, data, box, 0.5f, false); return;
    case ChartKind::Sunburst: kinds::pie(ctx, chart, data, box, 0.2f, true); return;
    case ChartKind::Radar: kinds::radar(ctx, chart, data, box); return;
    case ChartKind::Funnel: kinds::funnel(ctx, chart, data, box); return;
    case ChartKind::Treemap: kinds::treemap(ctx, chart, data, box); return;
    default: break;
  }
  box = frame::axis_titles(ctx, chart, data, box);
  if (!box.usable()) return;
  switch (chart.kind) {
    case ChartKind::BarClustered:
    case ChartKind::BarStacked:
    case ChartKind::BarStacked100: cartesian::cartesian(ctx, chart, data, box, true); return;
    case ChartKind::Scatter:
    case ChartKind::ScatterLines:
    case ChartKind::Bubble: cartesian::scatter(ctx, chart, data, box); return;
    case ChartKind::Histogram: kinds::histogram(ctx, chart, data, box); return;
    case ChartKind::Waterfall: kinds::waterfall(ctx, chart, data, box); return;
    case ChartKind::BoxWhisker: kinds::box_whisker(ctx, chart, data, box); return;
    case ChartKind::Stock: kinds::stock(ctx, chart, data, box); return;
    // Takes columns, lines, areas and any kind not named above, all with upright values.
    default: cartesian::cartesian(ctx, chart, data, box, false); return;
  }
}

}  // namespace

std::vector<Prim> render(const Chart& chart, const ChartData& raw, float width, float height,
                         const Measure& measure) {
  std::vector<Prim> prims;
  // NaN compares false with everything, so the range tests alone would let it through; isfinite
  // stops it.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > kMaxSide ||
      height > kMaxSide)
    return prims;
  // Everything below reads this sanitized copy, never raw.
  const ChartData data = sanitize(raw);
  Canvas ctx{prims, measure};
  // The background must be the first primitive, as later ones paint over it.
  if (data.chart_paint.empty())
    prims.emplace_back(prim::Rect{0, 0, width, height, 0, kWhite, Stroke{kGridColor, 1}});
  else
    prims.emplace_back(prim::Rect{0, 0, width, height, 0, fill::flat(data.chart_paint, kWhite), Stroke{kGridColor, 1},
                                  data.chart_paint.gradient, data.chart_paint.pattern});
  // Margin of 4% of the shorter side, held between 2 and 10: 200 by 100 gives 4, 400 by 300 gives
  // 10 rather than 12.
  const float m = std::min(10.0f, std::max(2.0f, 0.04f * std::min(width, height)));
  Bx box{m, m, width - 2 * m, height - 2 * m};
  if (const auto title = frame::chart_title(chart, data)) {
    // At a height of 100 the text size is 12, so the title takes 1.3 * 12 + 4 = 19.6 off the top
    // of the box.
    const float s = std::max(4.0f, std::min(14.0f, 0.12f * height));
    ctx.text(width / 2, m, ctx.fit(*title, s, box.w), s, kTextColor, TextAnchor::Middle, TextBaseline::Top);
    box.y += 1.3f * s + 4;
    box.h -= 1.3f * s + 4;
  }
  // Placed after the title, so the legend only competes for the space below it.
  box = legend::place(ctx, chart, legend::legend_entries(chart, data), box);
  // With no series or no room left, the background, title and legend are still returned.
  if (box.usable() && !data.series.empty()) draw_kind(ctx, chart, data, box);
  // Runs last because it works on the complete list.
  finalize(prims, width, height);
  return prims;
}

}  // namespace quarn_chart::render
