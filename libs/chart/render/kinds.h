#pragma once
// The chart kinds outside the category and scatter charts: pie, doughnut
// and sunburst rings, radar, stock, funnel, treemap, histogram, waterfall
// and box-and-whisker. Each draws into the box left after title and legend.

#include "chart/render.h"
#include "chart/render/frame.h"

namespace quarn_chart::render::kinds {

using quarn_model::features::Chart;

void pie(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot, float hole, bool category_labels);
void radar(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot);
void stock(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot);
void funnel(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot);
void treemap(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot);
void histogram(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot);
void waterfall(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot);
void box_whisker(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot);

// Quartile of sorted values at fraction f, by the inclusive or exclusive rule.
double quartile(const std::vector<double>& sorted, double f, bool inclusive);

}  // namespace quarn_chart::render::kinds
