/*
 * Works out and draws error bars in three steps. A pass over the series gives its spread, ends
 * turns that and a point's value into a low and a high value, and draw takes those two as canvas
 * points and adds a line with caps. Nothing is kept between calls, so the spread must come from
 * the same series as the value.
 */
#include "chart/render/errors.h"

#include <cmath>

namespace quarn_chart::render::errors {

Spread spread(const Values& values) {
  Spread out;
  double sum = 0;
  std::size_t n = 0;
  for (const auto& v : values)
    if (v) {
      sum += *v;
      ++n;
    }
  if (n == 0) return out;
  out.mean = sum / static_cast<double>(n);
  if (n < 2) return out;
  double squares = 0;
  for (const auto& v : values)
    if (v) squares += (*v - out.mean) * (*v - out.mean);
  // The divisor is n - 1: for 2, 4 and 6 the mean is 4, the squares sum to 8 and the deviation is
  // 2.
  out.deviation = std::sqrt(squares / static_cast<double>(n - 1));
  out.error = out.deviation / std::sqrt(static_cast<double>(n));
  return out;
}

namespace {

// A custom amount of point i; a single amount stands for every point.
double custom(const Values& amounts, std::size_t i) {
  if (amounts.size() == 1) return amounts[0].value_or(0);
  return i < amounts.size() ? amounts[i].value_or(0) : 0;
}

}  // namespace

std::optional<std::pair<double, double>> ends(const ErrorBars& bars, const Spread& spread, std::size_t i, double v) {
  using A = ErrorBars::Amount;
  double centre = v, plus = 0, minus = 0;
  switch (bars.amount) {
    case A::Fixed: plus = minus = bars.value; break;
    // abs keeps the low end below the high one for negative values: 10 percent of -50 reaches 5
    // each way.
    case A::Percent: plus = minus = std::abs(v) * bars.value / 100; break;
    case A::StdDev:
      centre = spread.mean;
      plus = minus = bars.value * spread.deviation;
      break;
    case A::StdErr: plus = minus = spread.error; break;
    case A::Custom:
      plus = std::abs(custom(bars.plus_values, i));
      minus = std::abs(custom(bars.minus_values, i));
      break;
  }
  const double lo = centre - (bars.minus ? minus : 0), hi = centre + (bars.plus ? plus : 0);
  // Written as !(hi > lo), this also drops a bar with both halves switched off or a zero amount.
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return std::nullopt;
  return std::pair{lo, hi};
}

void draw(Canvas& ctx, const ErrorBars& bars, Point lo, Point hi, float cap) {
  if (bars.color.a == 0) return;
  ctx.prims.emplace_back(prim::Polyline{{lo, hi}, bars.color, bars.width, bars.dashed});
  if (!bars.cap || !(cap > 0)) return;
  const float dx = hi[0] - lo[0], dy = hi[1] - lo[1];
  const float len = std::hypot(dx, dy);
  // Two ends on one spot have no direction, and dividing by len would give NaN caps.
  if (!(len > 0)) return;
  // Across the bar.
  const float ux = -dy / len * cap, uy = dx / len * cap;
  const auto across = [&](Point p) {
    ctx.prims.emplace_back(
        prim::Polyline{{Point{p[0] - ux, p[1] - uy}, Point{p[0] + ux, p[1] + uy}}, bars.color, bars.width, false});
  };
  if (bars.minus) across(lo);
  if (bars.plus) across(hi);
}

}  // namespace quarn_chart::render::errors
