#pragma once
// Trendlines drawn into a plot box, clipped to it, with their equation and
// R² texts stacked in the plot's top right corner; and how far trendlines
// reach past the data.

#include <functional>
#include <string>
#include <vector>

#include "chart/render.h"
#include "chart/render/frame.h"
#include "chart/trend.h"

namespace quarn_chart::render::trend {

using quarn_chart::trend::TrendPoint;
// Data (x, y) to fractions of the plot box, 0..1 inside.
using ToUnit = std::function<std::pair<double, double>(double, double)>;
// Fractions of the plot box to chart points.
using ToChart = std::function<Point(double, double)>;

void draw_trendlines(Canvas& ctx, const SeriesData& series, const std::vector<TrendPoint>& points,
                     const ToUnit& to_unit, const ToChart& to_chart, std::vector<std::string>& labels, double lo,
                     double hi);
void draw_trend_labels(Canvas& ctx, Bx plot, const std::vector<std::string>& labels);
double max_forward(const SeriesData& series);
double max_backward(const SeriesData& series);
std::size_t max_forward_slots(std::size_t n);

}  // namespace quarn_chart::render::trend
