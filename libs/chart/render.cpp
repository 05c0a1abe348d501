/*
 * Gathers drawing primitives in a shared list, copies chart data into a bounded form, and cleans
 * the finished list before a page draws it. Canvas appends to a list it only borrows and checks
 * little, so shapes may lie outside the box or hold infinite numbers until finalize runs. finalize
 * must therefore come after the last append: it sends each primitive through the matching
 * Box::keep, which repairs it in place or rejects it, and closes the gaps without changing the
 * paint order.
 */
#include "chart/render.h"

#include <algorithm>
#include <cmath>

#include "core/unicode.h"

namespace quarn_chart {

Measure::~Measure() = default;

namespace render {
namespace {

namespace uc = quarn_core::unicode;

constexpr std::size_t kMaxCategories = 100'000;
constexpr std::size_t kMaxList = 100'000;

bool finite(float v) { return std::isfinite(v); }

// Copies at most n leading elements; a shorter list is copied whole.
template <class T>
std::vector<T> first(const std::vector<T>& v, std::size_t n) {
  return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), n)));
}

std::optional<Values> sanitize_opt(const std::optional<Values>& v) {
  if (!v) return std::nullopt;
  return sanitize_vals(*v);
}

// Each keep overload returns false for a shape to drop and otherwise edits it in place. Finiteness
// is tested before cx or cy is called, since a NaN passes through their min and max unchanged.
struct Box {
  float width, height;
  float cx(float x) const { return std::min(std::max(x, 0.0f), width); }
  float cy(float y) const { return std::min(std::max(y, 0.0f), height); }

  bool points(std::vector<Point>& pts, std::size_t at_least) const {
    if (pts.size() < at_least) return false;
    for (const Point& p : pts)
      if (!finite(p[0]) || !finite(p[1])) return false;
    // Points are pulled to the border one by one rather than cut where a segment crosses it, so a
    // segment leaving the box changes its slope: in a 100 × 100 box, (90, 10) to (120, 40) ends at
    // (100, 40).
    for (Point& p : pts) p = {cx(p[0]), cy(p[1])};
    return true;
  }
  // The centre clamped and the radius shrunk until the circle fits.
  bool circle(float& x, float& y, float& r) const {
    if (!finite(x) || !finite(y) || !finite(r)) return false;
    x = cx(x);
    y = cy(y);
    // The radius can't exceed the distance to the nearest edge: in a 100 × 100 box a circle at
    // (95, 50) of radius 10 becomes 5. A centre on or beyond an edge leaves 0, and the circle is
    // dropped.
    r = std::min({r, x, width - x, y, height - y});
    return r > 0;
  }

  bool keep(prim::Rect& p) const {
    if (!finite(p.x) || !finite(p.y) || !finite(p.w) || !finite(p.h)) return false;
    // Taking the min and max of both edges accepts a negative width: x 10 and w −4 span 6 to 10.
    const float left = cx(std::min(p.x, p.x + p.w)), right = cx(std::max(p.x, p.x + p.w));
    const float top = cy(std::min(p.y, p.y + p.h)), bottom = cy(std::max(p.y, p.y + p.h));
    // A rectangle without area goes, so a caller that wants a flat bar seen must give it a minimum
    // height itself.
    if (!(right - left > 0) || !(bottom - top > 0)) return false;
    p.x = left;
    p.y = top;
    p.w = right - left;
    p.h = bottom - top;
    p.radius = finite(p.radius) ? std::min(std::max(p.radius, 0.0f), std::min(p.w, p.h) / 2) : 0.0f;
    p.stroke = clamp_stroke(p.stroke);
    return true;
  }
  bool keep(prim::Polyline& p) const {
    if (!finite(p.width) || !points(p.points, 2)) return false;
    p.width = std::min(std::max(p.width, kMinLine), kMaxStroke);
    return true;
  }
  bool keep(prim::Polygon& p) const {
    if (!points(p.points, 3)) return false;
    p.stroke = clamp_stroke(p.stroke);
    return true;
  }
  bool keep(prim::Wedge& p) const {
    if (!finite(p.inner) || !finite(p.start) || !finite(p.end) || !circle(p.cx, p.cy, p.r)) return false;
    // Must follow circle(), which may have shrunk r; the hole can't be larger than the wedge.
    p.inner = std::min(std::max(p.inner, 0.0f), p.r);
    p.stroke = clamp_stroke(p.stroke);
    return true;
  }
  bool keep(prim::Circle& p) const {
    if (!circle(p.cx, p.cy, p.r)) return false;
    p.stroke = clamp_stroke(p.stroke);
    return true;
  }
  bool keep(prim::Text& p) const {
    if (!finite(p.x) || !finite(p.y) || !finite(p.size) || !finite(p.rotation) || p.text.empty()) return false;
    // Only the anchor point is held inside the box; the glyphs may still reach past it.
    p.x = cx(p.x);
    p.y = cy(p.y);
    p.size = std::min(std::max(p.size, kMinText), kMaxText);
    return true;
  }
};

}  // namespace

float Canvas::tw(std::string_view text, float size) const {
  const float w = measure.text_width(text, size, false);
  return std::isfinite(w) && w > 0 ? w : 0.0f;
}

std::string Canvas::fit(std::string_view text, float size, float max) const {
  if (text.empty()) return {};
  if (tw(text, size) <= max) return std::string(text);
  // Byte offsets of the first kMaxFitChars character boundaries.
  std::vector<std::size_t> ends;
  // The text isn't empty here, so at least one offset is stored and ends.size() - 1 below can't
  // wrap.
  for (std::size_t i = 0; i < text.size() && ends.size() < kMaxFitChars;) {
    uc::decode(text, i);
    ends.push_back(i);
  }
  // k counts the characters kept, ends[k - 1] being the offset after the k-th. A text of 5
  // characters is tried with 4, 3, 2 and 1 of them; a very long one keeps at most kMaxFitChars -
  // 1.
  for (std::size_t k = ends.size() - 1; k >= 1; --k) {
    std::string candidate(text.substr(0, ends[k - 1]));
    candidate += "\u2026";
    if (tw(candidate, size) <= max) return candidate;
  }
  return {};
}

void Canvas::line(std::vector<Point> points, Rgba color, float width) {
  if (points.size() < 2) return;
  prims.emplace_back(prim::Polyline{std::move(points), color, width, false});
}

void Canvas::rect(float x, float y, float w, float h, Rgba fill, std::optional<Stroke> stroke) {
  prims.emplace_back(prim::Rect{x, y, w, h, 0, fill, stroke});
}

void Canvas::text(float x, float y, std::string text, float size, Rgba color, TextAnchor anchor, TextBaseline baseline) {
  if (text.empty()) return;
  prims.emplace_back(prim::Text{std::move(text), x, y, size, color, 0, false, anchor, baseline});
}

void Canvas::hline(float x1, float x2, float y, Rgba color, float width) {
  prims.emplace_back(prim::Polyline{{Point{x1, y}, Point{x2, y}}, color, width, false});
}

void Canvas::vline(float x, float y1, float y2, Rgba color, float width) {
  prims.emplace_back(prim::Polyline{{Point{x, y1}, Point{x, y2}}, color, width, false});
}

Values sanitize_vals(const Values& values) {
  Values out;
  out.reserve(std::min(values.size(), kMaxList));
  // A bad number becomes a gap instead of being removed, so later values keep the index that ties
  // them to categories, x values and point colours.
  for (std::size_t i = 0; i < values.size() && i < kMaxList; ++i) {
    const auto& v = values[i];
    if (v && std::isfinite(*v))
      out.push_back(std::clamp(*v, -kMaxMagnitude, kMaxMagnitude));
    else
      out.push_back(std::nullopt);
  }
  return out;
}

ChartData sanitize(const ChartData& data) {
  ChartData out;
  out.categories = first(data.categories, kMaxCategories);
  for (std::size_t i = 0; i < data.levels.size() && i < resolve::kMaxLevels; ++i)
    out.levels.push_back(first(data.levels[i], kMaxCategories));
  const std::size_t n = std::min(data.series.size(), resolve::kMaxSeries);
  out.series.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const SeriesData& s = data.series[i];
    SeriesData c;
    c.name = s.name;
    c.named = s.named;
    c.number_format = s.number_format;
    c.x_number_format = s.x_number_format;
    c.values = sanitize_vals(s.values);
    if (!s.passed.empty()) {
      c.passed = s.passed;
      // A list that isn't empty gets one entry per kept value; an empty one stays empty.
      c.passed.resize(c.values.size());
    }
    c.line_color = s.line_color;
    c.line_off = s.line_off;
    c.x_values = sanitize_opt(s.x_values);
    c.bubble_sizes = sanitize_opt(s.bubble_sizes);
    c.trendlines = first(s.trendlines, resolve::kMaxTrendlines);
    c.color = s.color;
    c.secondary = s.secondary;
    c.smooth = s.smooth;
    c.kind = s.kind;
    c.point_colors = first(s.point_colors, resolve::kMaxValues);
    c.gradient = s.gradient;
    c.pattern = s.pattern;
    c.point_paints = first(s.point_paints, resolve::kMaxValues);
    c.labels = s.labels;
    for (std::size_t k = 0; k < s.error_bars.size() && k < 2; ++k) {
      ErrorBars e = s.error_bars[k];
      e.plus_values = sanitize_vals(e.plus_values);
      e.minus_values = sanitize_vals(e.minus_values);
      e.value = std::isfinite(e.value) ? std::clamp(e.value, 0.0, kMaxMagnitude) : 0.0;
      e.width = std::isfinite(e.width) ? std::clamp(e.width, kMinLine, kMaxStroke) : 1.0f;
      c.error_bars.push_back(std::move(e));
    }
    out.series.push_back(std::move(c));
  }
  out.palette = first(data.palette, kMaxList);
  out.first_slice = std::isfinite(data.first_slice) ? std::clamp(data.first_slice, 0.0f, 360.0f) : 0.0f;
  out.chart_paint = data.chart_paint;
  out.plot_paint = data.plot_paint;
  out.radar_filled = data.radar_filled;
  out.lines_percent = data.lines_percent;
  out.kept_labels = data.kept_labels;
  out.drop_lines = data.drop_lines;
  out.high_low_lines = data.high_low_lines;
  out.up_down_bars = data.up_down_bars;
  out.x_axis = data.x_axis;
  out.y_axis = data.y_axis;
  out.y2_axis = data.y2_axis;
  out.y2_title = data.y2_title;
  return out;
}

std::optional<Stroke> clamp_stroke(const std::optional<Stroke>& stroke) {
  if (!stroke || !std::isfinite(stroke->width) || !(stroke->width > 0)) return std::nullopt;
  return Stroke{stroke->color, std::min(stroke->width, kMaxStroke)};
}

void finalize(std::vector<Prim>& prims, float width, float height) {
  const Box box{width, height};
  std::size_t kept = 0;
  for (Prim& p : prims) {
    if (!std::visit([&](auto& x) { return box.keep(x); }, p)) continue;
    // Skips moving an element onto itself, which could empty its vectors or strings.
    if (&prims[kept] != &p) prims[kept] = std::move(p);
    ++kept;
  }
  prims.resize(kept);
}

}  // namespace render
}  // namespace quarn_chart
