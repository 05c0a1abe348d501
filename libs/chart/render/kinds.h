#pragma once
// The chart kinds outside the category and scatter charts: pie, doughnut
// and sunburst rings, radar, stock, funnel, treemap, histogram, waterfall
// and box-and-whisker. Each draws into the box left after title and legend.

#include "chart/render.h"
#include "chart/render/frame.h"

namespace quarn_chart::render::kinds {

using quarn_model::features::Chart;

void pie(Ctx& ctx, const Chart& chart, const ChartData& data, Bx plot, float hole, bool category_labels);
void radar(Ctx& ctx, const Chart& chart, const ChartData& data, Bx plot);
void stock(Ctx& ctx, const Chart& chart, const ChartData& data, Bx plot);
void funnel(Ctx& ctx, const Chart& chart, const ChartData& data, Bx plot);
void treemap(Ctx& ctx, const Chart& chart, const ChartData& data, Bx plot);
void histogram(Ctx& ctx, const Chart& chart, const ChartData& data, Bx plot);
void waterfall(Ctx& ctx, const Chart& chart, const ChartData& data, Bx plot);
void box_whisker(Ctx& ctx, const Chart& chart, const ChartData& data, Bx plot);

// Quartile of sorted values at fraction f, by the inclusive or exclusive rule.
double quartile(const std::vector<double>& sorted, double f, bool inclusive);

}  // namespace quarn_chart::render::kinds
