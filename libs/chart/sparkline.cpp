/*
 * Turns optional values into primitives for a small box. The entry point checks the size, caps and
 * sanitizes the values, takes their lowest and highest, and passes them with a padded inner area
 * to the line or the bar drawer. Both place values through one helper, which flips y because the
 * box's y grows downward.
 */
#include "chart/sparkline.h"

#include <algorithm>
#include <cmath>

namespace quarn_chart::sparkline {

namespace {

using quarn_model::features::SparklineKind;

constexpr Rgba kNegative{0xD6, 0x4F, 0x45, 255};

struct Inner {
  float p, iw, ih;
  float x(std::size_t i, std::size_t n) const {
    // A single value sits in the middle; 0 / 0 would give NaN here.
    const float f = n == 1 ? 0.5f : static_cast<float>(i) / static_cast<float>(n - 1);
    return p + f * iw;
  }
  float y(double v, double a, double b) const {
    // Equal bounds would divide by zero, so a flat line runs at half height.
    if (!(b - a > 0)) return p + ih - 0.5f * ih;
    return p + ih - static_cast<float>((v - a) / (b - a)) * ih;
  }
};

void line(std::vector<Prim>& out, const Values& v, Rgba color, bool markers, const Inner& in, double lo, double hi,
          float height) {
  const std::size_t n = v.size();
  std::vector<std::size_t> run;
  auto flush = [&] {
    if (run.size() >= 2) {
      // Thins runs above 4000 values: 5000 gives a stride of 5000 / 2000 + 1 = 3, so 1667 points.
      const std::size_t s = run.size() <= 4000 ? 1 : run.size() / 2000 + 1;
      std::vector<Point> pts;
      for (std::size_t k = 0; k < run.size(); k += s) pts.push_back(Point{in.x(run[k], n), in.y(*v[run[k]], lo, hi)});
      out.emplace_back(prim::Polyline{std::move(pts), color, 1.25f, false});
    }
    run.clear();
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (v[i]) run.push_back(i);
    else flush();
  }
  // A run that reaches the last value has no gap after it to end it.
  flush();
  // A lone value makes no polyline, so its dot is drawn even without markers.
  if (!markers && n != 1) return;
  const float r = std::clamp(0.08f * height, 1.0f, 3.0f);
  const std::size_t s = std::max<std::size_t>(n / 500, 1);
  for (std::size_t i = 0; i < n; i += s)
    if (v[i]) out.emplace_back(prim::Circle{in.x(i, n), in.y(*v[i], lo, hi), r, color, std::nullopt});
}

void bars(std::vector<Prim>& out, SparklineKind kind, const Values& v, Rgba color, const Inner& in, double lo,
          double hi) {
  const std::size_t n = v.size();
  const float slot = in.iw / static_cast<float>(n), bw = std::max(0.8f * slot, 0.25f);
  const bool win_loss = kind == SparklineKind::WinLoss;
  // Columns grow from zero, so 2..5 is widened to 0..5 and -7..-3 to -7..0. Wins and losses use
  // -1..1, which puts their baseline at half height.
  const double a = win_loss ? -1 : std::min(lo, 0.0), b = win_loss ? 1 : std::max(hi, 0.0);
  const float y0 = b - a > 0 ? in.y(0, a, b) : in.p + in.ih;
  for (std::size_t i = 0; i < n; ++i) {
    if (!v[i]) continue;
    double value = *v[i];
    if (win_loss) {
      if (value == 0) continue;
      value = value > 0 ? 1 : -1;
    }
    const float yv = in.y(value, a, b);
    out.emplace_back(prim::Rect{in.p + static_cast<float>(i) * slot + (slot - bw) / 2, std::min(yv, y0), bw,
                                std::max(std::abs(yv - y0), 0.5f), 0, value < 0 ? kNegative : color, std::nullopt});
  }
}

}  // namespace

std::vector<Prim> render_sparkline(SparklineKind kind, const Values& values, Rgba color, bool markers, float width,
                                   float height) {
  std::vector<Prim> out;
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 1'000'000 ||
      height > 1'000'000)
    return out;
  Values v(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), kMaxValues)));
  v = render::sanitize_vals(v);
  double lo = 0, hi = 0;
  bool any = false;
  for (const auto& x : v) {
    if (!x) continue;
    // The first present value seeds both bounds; starting from 0 would stretch a 5..7 line down to
    // 0.
    lo = any ? std::min(lo, *x) : *x;
    hi = any ? std::max(hi, *x) : *x;
    any = true;
  }
  // Past this point the list is not empty, which the bars' division by its size needs.
  if (!any) return out;
  const float p = std::clamp(0.1f * height, 0.5f, 2.0f);
  const Inner in{p, std::max(width - 2 * p, 0.5f), std::max(height - 2 * p, 0.5f)};
  if (kind == SparklineKind::Line) line(out, v, color, markers, in, lo, hi, height);
  else bars(out, kind, v, color, in, lo, hi);
  render::finalize(out, width, height);
  return out;
}

}  // namespace quarn_chart::sparkline
