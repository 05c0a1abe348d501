/*
 * Turns fitted curves and moving averages into polylines that stay inside the plot.
 * draw_trendlines samples a trendline as fractions of the plot box, draw_clipped cuts the samples
 * to the unit square and gathers the rest into unbroken runs, and flush maps a run to chart
 * points, thins it and adds it to the canvas. Equation and R² texts are appended to the caller's
 * list on the way, so draw_trend_labels has to run afterwards.
 */
#include "chart/render/trend.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "chart/render/lines.h"

namespace quarn_chart::render::trend {

namespace {

using Type = quarn_model::features::TrendlineKind::Type;
using Unit = std::optional<std::pair<double, double>>;

constexpr double kMaxReach = 1e9;
constexpr int kSamples = 200;

// Anything not finite or not positive counts as no extension, and the cap keeps sums with the
// data's range within bounds.
double reach(double v) { return std::isfinite(v) && v > 0 ? std::min(v, kMaxReach) : 0.0; }

// Liang–Barsky clip of the segment a→b to the unit square: the parameter
// interval kept, or none.
std::optional<std::pair<double, double>> clip(std::pair<double, double> a, std::pair<double, double> b) {
  double t0 = 0, t1 = 1;
  const double dx = b.first - a.first, dy = b.second - a.second;
  // A negative p means the segment enters across that edge and raises t0, a positive one that it
  // leaves and lowers t1. From (-1, 0.5) to (1, 0.5) the first edge gives 1 / 2 and the second 2 /
  // 2, so t runs from 0.5 to 1.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.first, 1 - a.first, a.second, 1 - a.second};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this edge: the segment is either wholly outside it or not limited by it.
    if (p[i] == 0) {
      if (q[i] < 0) return std::nullopt;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, r);
    else t1 = std::min(t1, r);
  }
  if (t0 > t1) return std::nullopt;
  return std::pair{t0, t1};
}

void flush(Canvas& ctx, std::vector<std::pair<double, double>>& run, const ToChart& to_chart, Rgba color, float width,
           bool dashed) {
  if (run.size() >= 2) {
    std::vector<Point> pts;
    pts.reserve(run.size());
    for (const auto& [u, w] : run) pts.push_back(to_chart(u, w));
    pts = lines::decimate(pts, lines::kRunBudget);
    if (pts.size() >= 2) ctx.prims.emplace_back(prim::Polyline{std::move(pts), color, width, dashed});
  }
  run.clear();
}

void draw_clipped(Canvas& ctx, const std::vector<Unit>& samples, const ToChart& to_chart, Rgba color, float width,
                  bool dashed) {
  std::vector<std::pair<double, double>> run;
  auto bound = [](std::pair<double, double> p) {
    return std::pair{std::clamp(p.first, -kMaxReach, kMaxReach), std::clamp(p.second, -kMaxReach, kMaxReach)};
  };
  auto finite = [](const Unit& u) { return u && std::isfinite(u->first) && std::isfinite(u->second); };
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    if (!finite(samples[i]) || !finite(samples[i + 1])) {
      flush(ctx, run, to_chart, color, width, dashed);
      continue;
    }
    // Bounded so that the differences taken in clip and at stay finite for samples far off the
    // plot.
    const auto a = bound(*samples[i]), b = bound(*samples[i + 1]);
    const auto t = clip(a, b);
    if (!t) {
      flush(ctx, run, to_chart, color, width, dashed);
      continue;
    }
    auto at = [&](double s) {
      return std::pair{a.first + (b.first - a.first) * s, a.second + (b.second - a.second) * s};
    };
    // Entering partway means the line was outside just before, so the pending run ends first.
    // Otherwise the start is already the last point of a run in progress and only the end is
    // added.
    if (t->first > 0) flush(ctx, run, to_chart, color, width, dashed);
    if (run.empty()) run.push_back(at(t->first));
    run.push_back(at(t->second));
    if (t->second < 1) flush(ctx, run, to_chart, color, width, dashed);
  }
  flush(ctx, run, to_chart, color, width, dashed);
}

}  // namespace

void draw_trendlines(Canvas& ctx, const SeriesData& series, const std::vector<TrendPoint>& points,
                     const ToUnit& to_unit, const ToChart& to_chart, std::vector<std::string>& labels, double lo,
                     double hi) {
  if (points.empty()) return;
  std::vector<double> xs;
  for (const auto& p : points) xs.push_back(p.first);
  const auto [x_min, x_max] = *frame::value_range(xs);
  for (std::size_t t = 0; t < series.trendlines.size() && t < resolve::kMaxTrendlines; ++t) {
    const auto& tl = series.trendlines[t].trendline;
    std::vector<Unit> samples;
    if (tl.kind.type() == Type::MovingAverage) {
      for (const auto& [x, y] : quarn_chart::trend::moving_average(points, tl.kind.period()))
        samples.push_back(to_unit(x, y));
    } else {
      const auto fit = quarn_chart::trend::fit_trendline(tl, points);
      if (!fit) continue;
      const double x_lo = std::max(x_min - reach(tl.backward), lo), x_hi = std::min(x_max + reach(tl.forward), hi);
      if (tl.display_equation) labels.push_back(fit->equation());
      if (tl.display_r_squared) labels.push_back(fit->r_squared());
      for (int i = 0; i <= kSamples; ++i) {
        const double x = x_lo + i * (x_hi - x_lo) / kSamples;
        const auto y = fit->eval(x);
        // An x where the curve has no value becomes a gap, which splits the line instead of
        // bridging it.
        samples.push_back(y ? Unit(to_unit(x, *y)) : std::nullopt);
      }
    }
    const float width = std::clamp(tl.width && std::isfinite(*tl.width) ? *tl.width : 1.5f, 0.25f, 12.0f);
    const bool dashed = tl.dash && *tl.dash != quarn_model::features::LineDash::Solid;
    draw_clipped(ctx, samples, to_chart, series.trendlines[t].color, width, dashed);
  }
}

void draw_trend_labels(Canvas& ctx, Bx plot, const std::vector<std::string>& labels) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // In a plot 40 high the tops lie 4, 15.7 and 27.4 down; the third label ends at 39.1 and still
    // fits, a fourth would not.
    const float top = plot.y + 4 + 11.7f * static_cast<float>(i);
    if (top + 11.7f > plot.bottom()) break;
    ctx.text(plot.right() - 4, top, ctx.fit(labels[i], frame::kLabelSize, plot.w - 8), frame::kLabelSize, kTextColor,
             TextAnchor::End, TextBaseline::Top);
  }
}

double max_forward(const SeriesData& series) {
  double m = 0;
  for (const auto& t : series.trendlines)
    if (t.trendline.kind.type() != Type::MovingAverage) m = std::max(m, reach(t.trendline.forward));
  return m;
}

double max_backward(const SeriesData& series) {
  double m = 0;
  for (const auto& t : series.trendlines)
    if (t.trendline.kind.type() != Type::MovingAverage) m = std::max(m, reach(t.trendline.backward));
  return m;
}

std::size_t max_forward_slots(std::size_t n) {
  // Four times n, but at least 32, as long as n plus the result stays within 20000: 5 gives 32,
  // 100 gives 400, 18000 gives 2000, and more than 20000 gives 0. The first test keeps 4 * n from
  // wrapping around.
  const std::size_t four =
      n > std::numeric_limits<std::size_t>::max() / 4 ? std::numeric_limits<std::size_t>::max() : 4 * n;
  return std::min(std::max<std::size_t>(four, 32), n > 20'000 ? 0 : 20'000 - n);
}

}  // namespace quarn_chart::render::trend
