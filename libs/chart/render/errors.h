#pragma once
// Error bars: how far each bar reaches from its point, and its drawing as a
// line with end caps across it.
//
//   const auto s = errors::spread(series.values);
//   if (const auto e = errors::ends(bars, s, i, v)) errors::draw(ctx, bars, lo_point, hi_point, 3);

#include <optional>
#include <utility>

#include "chart/render.h"

namespace quarn_chart::render::errors {

// The spread of a series' present values: their mean, sample standard
// deviation and standard error (0 with fewer than two values).
struct Spread {
  double mean = 0, deviation = 0, error = 0;
};
Spread spread(const Values& values);

// The low and high ends of the bar of point i whose value is v (a standard
// deviation bar stands on the series' mean); none when it reaches nowhere
// or is not finite.
std::optional<std::pair<double, double>> ends(const ErrorBars& bars, const Spread& spread, std::size_t i, double v);

// The bar from `lo` to `hi` in its colour, with a cap `cap` long to each
// side across each end the bar has (the minus end at `lo`, the plus end at
// `hi`).
void draw(Canvas& ctx, const ErrorBars& bars, Point lo, Point hi, float cap);

}  // namespace quarn_chart::render::errors
