/*
 * Draws pies and rings, radars, stock charts, funnels, treemaps, histograms, waterfalls and box
 * plots as primitives appended to the canvas. The functions share one pattern: gather the values,
 * return early when there is nothing to show or no room, derive a scale or proportions, then emit
 * shapes and texts. Stock, histogram, waterfall and box plots get their axes and plot box from
 * framed and map values through its y. The others divide the given box themselves. What is
 * appended later lies on top, so lines and texts that must stay visible come after the shapes
 * under them.
 */
#include "chart/render/kinds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "chart/axis.h"
#include "chart/render/legend.h"
#include "core/unicode.h"

namespace quarn_chart::render::kinds {

namespace {

using quarn_model::features::ChartKind;
using quarn_model::features::QuartileMethod;

// Bounds the points drawn, so that a huge series cannot fill the canvas with primitives.
constexpr std::size_t kMaxPositions = 20'000;
// Above this many points, the pie, radar and waterfall leave out their data labels.
constexpr std::size_t kMaxLabelled = 200;
constexpr std::size_t kMaxRings = 16;
constexpr float kTau = 2 * std::numbers::pi_v<float>;
constexpr Rgba kInk{0x40, 0x40, 0x40, 255};
constexpr Rgba kIncrease{0x3E, 0x9B, 0x5F, 255};
constexpr Rgba kDecrease{0xD6, 0x4F, 0x45, 255};
constexpr float kLabel = frame::kLabelSize;

// The longer of the category list and the series decides: 3 categories and 5 values give 5
// positions. With first_only the later series do not count.
std::size_t positions(const ChartData& data, bool first_only, std::size_t cap) {
  std::size_t longest = 0;
  for (const SeriesData& s : data.series) {
    longest = std::max(longest, s.values.size());
    if (first_only) break;
  }
  return std::min(std::max(data.categories.size(), longest), cap);
}

// A missing value and a position past the end both count as 0.
double value_or_zero(const SeriesData& s, std::size_t i) {
  return i < s.values.size() && s.values[i] ? *s.values[i] : 0.0;
}

std::vector<std::string> cat_labels(const ChartData& data, std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(legend::cat_label(data, i));
  return out;
}

// Pools the present values of all series, so that one scale can cover them together.
std::vector<double> present(const ChartData& data) {
  std::vector<double> out;
  for (const SeriesData& s : data.series)
    for (const auto& v : s.values)
      if (v) out.push_back(*v);
  return out;
}

void label(Canvas& ctx, float x, float y, std::string text, Rgba color, TextAnchor a, TextBaseline b,
           float size = kLabel) {
  ctx.text(x, y, std::move(text), size, color, a, b);
}

std::string first_format(const ChartData& data) {
  return data.series.empty() ? std::string("General") : data.series[0].number_format;
}

// The frame of the kinds with one value axis, labels below and no levels.
struct Framed {
  Bx plot;
  Scale scale;
  // Canvas y grows downwards, so the height is taken off the bottom edge.
  float y(double v) const { return plot.bottom() - scale.frac(v) * plot.h; }
};

// The scale is stored in f first because ValAxis refers to it by reference during the frame call.
// An empty result means the box was too small, and the callers then stop.
std::optional<Framed> framed(Canvas& ctx, const Chart& chart, Bx area, std::vector<std::string> labels, Scale scale,
                             const Fmt& fmt) {
  Framed f{{}, scale};
  f.plot = frame::frame(ctx, area, cat_axis::Labels{std::move(labels), {}}, ValAxis{f.scale, fmt}, std::nullopt,
                        false, chart.gridlines);
  if (!f.plot.usable()) return std::nullopt;
  return f;
}

void cross_polyline(Canvas& ctx, std::vector<Point> pts, Rgba color, float width) {
  ctx.prims.emplace_back(prim::Polyline{std::move(pts), color, width, false});
}

}  // namespace

// Slices are sized by absolute value, so -3 and 1 take 75 and 25 percent of the turn. A hole above
// 0 turns the pie into rings.
void pie(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot, float hole, bool category_labels) {
  if (data.series.empty()) return;
  const float r = std::min(plot.w, plot.h) * 0.5f * 0.92f;
  // The negated comparison also stops on a NaN radius.
  if (!(r >= 2)) return;
  const float cx = plot.x + plot.w / 2, cy = plot.y + plot.h / 2, inner = hole * r;
  const bool sunburst = chart.kind == ChartKind::Sunburst;
  // A doughnut draws each series as a ring of its own, the first innermost;
  // a pie shows its first series.
  const std::size_t rings = hole > 0 && !sunburst ? std::min<std::size_t>(data.series.size(), kMaxRings) : 1;
  // Label texts wait here until the wedges of all rings are in place, so that no later slice
  // covers them.
  std::vector<prim::Text> texts;
  for (std::size_t ring = 0; ring < rings; ++ring) {
    const SeriesData& s = data.series[ring];
    const std::size_t n = std::min(s.values.size(), kMaxPositions);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) total += std::abs(value_or_zero(s, i));
    // A ring without a usable total is skipped, but its band stays empty and the other rings do
    // not move.
    if (!std::isfinite(total) || !(total > 0)) continue;
    const float width = (r - inner) / static_cast<float>(rings);
    // With r = 90, a hole of 0.5 and three rings, the bands are 45 to 60, 60 to 75 and 75 to 90.
    const float in = inner + width * static_cast<float>(ring), out = in + width;
    const bool labels = n <= kMaxLabelled && (chart.data_labels || category_labels);
    const Fmt fmt = Fmt::make(s.number_format);
    const float label_r = hole > 0 ? (out + in) / 2 : 0.65f * r;
    // The first slice starts at the file's angle, clockwise from 12 o'clock.
    const float first = data.first_slice / 360.0f * kTau;
    float angle = first;
    for (std::size_t i = 0; i < n; ++i) {
      const float sweep = static_cast<float>(std::abs(value_or_zero(s, i)) / total) * kTau;
      const float start = angle;
      // The angle moves on before the skip below, so a slice too thin to draw still takes its
      // share of the turn.
      angle += sweep;
      if (!(sweep > 0.0001f)) continue;
      const Rgba color = legend::point_color(data, i, ring);
      const Paint paint = legend::point_paint(data, i, ring, false);
      // The end is capped at one full turn, since summed rounding in the float angles could carry
      // the last slice over the first.
      ctx.prims.emplace_back(prim::Wedge{cx, cy, out, in, start, std::min(start + sweep, first + kTau),
                                         legend::flat_fill(paint, color), Stroke{kWhite, 1.5f}, paint.gradient,
                                         paint.pattern});
      if (!labels) continue;
      std::string text = chart.data_labels && !sunburst ? fmt.format_num(value_or_zero(s, i), std::nullopt)
                                                        : legend::cat_label(data, i);
      // Length of the slice at the label's radius: a sweep of 0.5 at radius 60 gives 30. The text
      // must fit that length or the band's thickness, whichever is larger, and is dropped rather
      // than cut.
      const float arc = sweep * label_r;
      if (!(arc >= 9) || ctx.tw(text, kLabel) > std::max(arc, out - in) || text.empty()) continue;
      const float mid = start + sweep / 2;
      // Sine for x and minus cosine for y put angle 0 at the top and run clockwise.
      texts.push_back(prim::Text{std::move(text), cx + label_r * std::sin(mid), cy - label_r * std::cos(mid), kLabel,
                                 label_on(color), 0, false, TextAnchor::Middle, TextBaseline::Middle});
    }
  }
  for (prim::Text& t : texts) ctx.prims.emplace_back(std::move(t));
}

// Places position i on spoke i of n and a value at its scale fraction of the radius R. Rings and
// spokes go first, then the series in order, then the data labels.
void radar(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot) {
  const std::size_t n = positions(data, false, 1000);
  if (n == 0) return;
  const std::vector<std::string> labels = cat_labels(data, n);
  float widest = 0;
  for (const auto& l : labels) widest = std::max(widest, ctx.tw(l, kLabel));
  const float u = std::min(widest, 0.2f * plot.w);
  // Leaves 8 plus the label width on both sides. In a plot of 200 by 200 with labels 20 wide, the
  // width gives 144 and the height 162.8, so R is 72.
  const float R = std::max(0.0f, std::min(plot.w - 2 * (8 + u), plot.h - 37.2f) / 2);
  if (!(R >= 5)) return;
  const float cx = plot.x + plot.w / 2, cy = plot.y + plot.h / 2;
  const auto range = frame::value_range(present(data)).value_or(std::pair{0.0, 0.0});
  const Scale scale = axis::nice_scale(range.first, range.second, true);
  const Fmt fmt = Fmt::make(first_format(data));
  auto at = [&](float a, float d) { return Point{cx + d * std::sin(a), cy - d * std::cos(a)}; };
  auto spoke = [&](std::size_t i) { return static_cast<float>(i) / static_cast<float>(n) * kTau; };
  const std::vector<double> rings = scale.ticks();
  const float gap = rings.size() > 1 ? R / static_cast<float>(rings.size() - 1) : R;
  // Keeps ring labels at least 11.7 apart: with rings 5 apart, ceil(2.34) = 3 labels each third
  // ring.
  const std::size_t every =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(11.7f / std::max(gap, 0.001f))));
  for (std::size_t j = 0; j < rings.size(); ++j) {
    const float d = scale.frac(rings[j]) * R;
    // A ring at the centre has no size and is skipped, though it can still get its label below.
    if (d > 0.5f && chart.gridlines) {
      std::vector<Point> pts;
      // One or two spokes enclose no area, so the ring is drawn as a circle of 48 segments
      // instead.
      if (n > 2) {
        for (std::size_t i = 0; i < n; ++i) pts.push_back(at(spoke(i), d));
        pts.push_back(pts.front());
      } else {
        for (int k = 0; k <= 48; ++k) pts.push_back(at(static_cast<float>(k) / 48 * kTau, d));
      }
      ctx.line(std::move(pts), kGridColor, kThin);
    }
    if (j % every == 0)
      label(ctx, cx - 3, cy - d, fmt.format_num(rings[j], scale.step), kTextColor, TextAnchor::End,
            TextBaseline::Middle, 8.1f);
  }
  // n / 72 rounded up, which limits the drawn spokes to 72: 100 positions give a step of 2 and 50
  // spokes.
  const std::size_t step = std::max<std::size_t>(1, (n + 71) / 72);
  for (std::size_t i = 0; i < n; i += step) {
    const float a = spoke(i);
    ctx.line({Point{cx, cy}, at(a, R)}, kGridColor, kThin);
    const float sn = std::sin(a), cs = std::cos(a);
    const Point p = at(a, R + 6);
    // The text grows away from the chart: it starts at the point on the right side and ends there
    // on the left, and near the vertical it is centred.
    label(ctx, p[0], p[1], ctx.fit(labels[i], kLabel, std::max(u, 20.0f)), kTextColor,
          sn > 0.1f ? TextAnchor::Start : sn < -0.1f ? TextAnchor::End : TextAnchor::Middle,
          cs > 0.1f ? TextBaseline::Bottom : cs < -0.1f ? TextBaseline::Top : TextBaseline::Middle);
  }
  const bool labelled = chart.data_labels && n <= kMaxLabelled;
  std::vector<prim::Text> texts;
  for (std::size_t j = 0; j < data.series.size(); ++j) {
    const SeriesData& s = data.series[j];
    std::vector<Point> pts;
    pts.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
      // A missing value is drawn at the scale's low end, so the shape keeps n corners, but it gets
      // no label.
      const double v = i < s.values.size() && s.values[i] ? *s.values[i] : scale.min;
      pts.push_back(at(spoke(i), scale.frac(v) * R));
      if (labelled && i < s.values.size() && s.values[i])
        if (std::string text = Fmt::make(s.number_format).format_num(*s.values[i], std::nullopt); !text.empty())
          texts.push_back(prim::Text{std::move(text), pts.back()[0], pts.back()[1] - 4, kLabel, kTextColor, 0, false,
                                     TextAnchor::Middle, TextBaseline::Bottom});
    }
    if (data.radar_filled) {
      // Filled series lie over each other in order, each a closed shape.
      const Paint paint = legend::point_paint(data, 0, j, true);
      ctx.prims.emplace_back(prim::Polygon{std::move(pts), legend::flat_fill(paint, s.color), std::nullopt,
                                           paint.gradient, paint.pattern});
      // pts has been moved into the polygon, so the outline code below must not run.
      continue;
    }
    // Repeats the first point to close the line.
    pts.push_back(pts.front());
    ctx.prims.emplace_back(prim::Polyline{std::move(pts), s.color, 2, false});
  }
  // Labels over every series.
  for (prim::Text& t : texts) ctx.prims.emplace_back(std::move(t));
}

// A series' role follows from its place in the list and not from its name. Missing values drop
// just the marks that need them.
void stock(Canvas& ctx, const Chart& chart, const ChartData& data, Bx area) {
  const std::size_t n = positions(data, false, kMaxPositions);
  if (n == 0 || data.series.empty()) return;
  const auto range = frame::value_range(present(data));
  if (!range) return;
  const Fmt fmt = Fmt::make(first_format(data));
  const auto f =
      framed(ctx, chart, area, cat_labels(data, n), axis::nice_scale(range->first, range->second, false), fmt);
  if (!f) return;
  const std::size_t count = data.series.size();
  auto at = [&](std::size_t role, std::size_t i) -> std::optional<double> {
    const auto& v = data.series[role].values;
    return i < v.size() ? v[i] : std::nullopt;
  };
  const float cw = f->plot.w / static_cast<float>(n);
  // Body and close tick take a half and a quarter of the slot, but at least 1, so that they stay
  // visible with many points.
  const float b = std::max(0.5f * cw, 1.0f), t = std::max(0.25f * cw, 1.0f);
  // Four or more series are read as open, high, low, close; three as high, low, close; two as high
  // and low; a single one as close. With two series the close index is a filler, as no close mark
  // is drawn.
  const std::size_t high = count >= 4 ? 1 : 0, low = count >= 4 ? 2 : 1, close = count >= 4 ? 3 : count == 3 ? 2 : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = f->plot.x + (static_cast<float>(i) + 0.5f) * cw;
    if (count >= 2)
      if (auto h = at(high, i), l = at(low, i); h && l) ctx.vline(x, f->y(*h), f->y(*l), kInk, 1.25f);
    const auto c = at(close, i);
    if (count >= 4) {
      // Without an open value the point falls through to the close tick further down. With an open
      // but no close it keeps just its high-low line.
      if (const auto o = at(0, i)) {
        if (c) {
          const float y1 = std::min(f->y(*o), f->y(*c)), y2 = std::max(f->y(*o), f->y(*c));
          const auto [fill, stroke] = frame::body_look(data, *c < *o);
          // The minimum height of 0.75 keeps a body visible when open and close are equal.
          ctx.prims.emplace_back(prim::Rect{x - b / 2, y1, b, std::max(y2 - y1, 0.75f), 0, fill, stroke});
        }
        continue;
      }
    }
    // Up-down bars asked of three series stand between the first and the
    // last, in place of the close tick.
    if (count == 3 && data.up_down_bars) {
      if (const auto first = at(0, i); first && c) {
        const float y1 = std::min(f->y(*first), f->y(*c)), y2 = std::max(f->y(*first), f->y(*c));
        const auto [fill, stroke] = frame::body_look(data, *c < *first);
        ctx.prims.emplace_back(prim::Rect{x - b / 2, y1, b, std::max(y2 - y1, 0.75f), 0, fill, stroke});
      }
      // Skips the close tick even where the first or last value is missing and no body was drawn.
      continue;
    }
    if (count >= 3 && c) ctx.hline(x, x + t, f->y(*c), kInk, 1.25f);
    if (count == 1 && c) ctx.prims.emplace_back(prim::Circle{x, f->y(*c), 2.5f, kInk, std::nullopt});
  }
}

// Stacks one centred bar per position, as wide as its share of the largest absolute value.
// Category texts stand in a gutter at the left.
void funnel(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot) {
  if (data.series.empty()) return;
  const SeriesData& s = data.series[0];
  const std::size_t n = positions(data, true, kMaxPositions);
  if (n == 0) return;
  double top = 0;
  for (std::size_t i = 0; i < n; ++i) top = std::max(top, std::abs(value_or_zero(s, i)));
  if (!(top > 0)) return;
  const std::vector<std::string> labels = cat_labels(data, n);
  float widest = 0;
  for (std::size_t i = 0; i < labels.size() && i < 2000; ++i) widest = std::max(widest, ctx.tw(labels[i], kLabel));
  const float lw = std::min(widest + 8, 0.35f * plot.w);
  const float left = plot.x + lw, wb = plot.w - lw;
  if (!(std::isfinite(wb) && wb > 4 && std::isfinite(plot.h) && plot.h > 4)) return;
  const float sh = plot.h / static_cast<float>(n);
  const Fmt fmt = Fmt::make(s.number_format);
  const Rgba inside = label_on(s.color);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = value_or_zero(s, i);
    // Each slot is split into 7.5 percent of space, 85 percent of bar and 7.5 percent of space.
    const float y = plot.y + static_cast<float>(i) * sh + 0.075f * sh, h = 0.85f * sh;
    // Values 100 and 25 over a width of 200 give bars of 200 and 50, the second starting 75 in
    // from the left.
    const float w = static_cast<float>(std::abs(v) / top) * wb;
    if (w > 0) ctx.prims.emplace_back(prim::Rect{left + (wb - w) / 2, y, w, h, 0, s.color, std::nullopt});
    // Slots lower than 8.1 have no room for text, so the bar stands alone.
    if (!(sh >= 8.1f)) continue;
    if (chart.data_labels) {
      std::string text = fmt.format_num(v, std::nullopt);
      // A text wider than the bar spills onto the background, where the colour chosen for the
      // bar's fill could be unreadable.
      const Rgba color = w >= ctx.tw(text, kLabel) + 4 ? inside : kTextColor;
      label(ctx, left + wb / 2, y + h / 2, std::move(text), color, TextAnchor::Middle, TextBaseline::Middle);
    }
    label(ctx, left - 6, y + h / 2, ctx.fit(labels[i], kLabel, lw - 8), kTextColor, TextAnchor::End,
          TextBaseline::Middle);
  }
}

// A squarified treemap: values become areas, and rows of cells are grown as long as their shapes
// do not get worse. Zero, negative and missing values get no cell.
void treemap(Canvas& ctx, const Chart& chart, const ChartData& data, Bx plot) {
  if (data.series.empty()) return;
  const SeriesData& s = data.series[0];
  std::vector<std::pair<std::size_t, double>> items;
  for (std::size_t i = 0; i < s.values.size() && i < 5000; ++i)
    if (s.values[i] && *s.values[i] > 0) items.emplace_back(i, *s.values[i]);
  // Largest first, so that big cells are placed before the free space gets small. The stable sort
  // keeps equal values in series order.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  double total = 0;
  for (const auto& it : items) total += it.second;
  const double area = static_cast<double>(plot.w) * static_cast<double>(plot.h);
  if (!(total > 0) || !(area > 0)) return;
  struct Cell {
    std::size_t pos;
    double area;
  };
  // The space still free. lay_out cuts each finished row off its left or top.
  struct Box {
    double x, y, w, h;
  } box{plot.x, plot.y, plot.w, plot.h};
  std::vector<std::pair<std::size_t, Box>> placed;
  // The worst ratio of long to short edge if the row fills `side`. Areas 8 and 2 along a side of 5
  // form a band 2 thick with cells 4 by 2 and 1 by 2, and both terms give 2.
  auto worst = [](const std::vector<Cell>& row, double side) {
    double sum = 0, hi = 0, lo = std::numeric_limits<double>::infinity();
    for (const Cell& c : row) {
      sum += c.area;
      hi = std::max(hi, c.area);
      lo = std::min(lo, c.area);
    }
    // With no side left both compared rows are infinitely bad, so the test in the loop holds and
    // the remaining cells join one row.
    if (!(side > 0) || !(sum > 0)) return std::numeric_limits<double>::infinity();
    return std::max(side * side * hi / (sum * sum), sum * sum / (side * side * lo));
  };
  // Sets the row along the shorter side of the free box, as a column at the left when it is wide
  // or as a row at the top when it is tall. It then shrinks the box, with negative leftovers from
  // rounding held at 0.
  auto lay_out = [&](const std::vector<Cell>& row) {
    double sum = 0;
    for (const Cell& c : row) sum += c.area;
    if (box.w >= box.h) {
      const double cw = sum / std::max(box.h, 0.000001);
      double y = box.y;
      for (const Cell& c : row) {
        const double h = c.area / std::max(cw, 0.000001);
        placed.emplace_back(c.pos, Box{box.x, y, cw, h});
        y += h;
      }
      box.x += cw;
      box.w = std::max(box.w - cw, 0.0);
    } else {
      const double rh = sum / std::max(box.w, 0.000001);
      double x = box.x;
      for (const Cell& c : row) {
        const double w = c.area / std::max(rh, 0.000001);
        placed.emplace_back(c.pos, Box{x, box.y, w, rh});
        x += w;
      }
      box.y += rh;
      box.h = std::max(box.h - rh, 0.0);
    }
  };
  std::vector<Cell> row;
  for (const auto& [pos, value] : items) {
    // Scaled so that the cell areas add up to the area of the plot.
    const Cell cell{pos, value * area / total};
    if (row.empty()) {
      row.push_back(cell);
      continue;
    }
    const double side = std::min(box.w, box.h);
    std::vector<Cell> grown = row;
    grown.push_back(cell);
    // Ties join the row. Once a cell would worsen it, the row is laid out first, because the next
    // row is judged by the side of the box then left.
    if (worst(grown, side) <= worst(row, side)) {
      row = std::move(grown);
    } else {
      lay_out(row);
      row = {cell};
    }
  }
  // The last row is still pending when the items run out.
  if (!row.empty()) lay_out(row);
  const Fmt fmt = Fmt::make(s.number_format);
  for (const auto& [pos, b] : placed) {
    const Rgba fill = legend::point_color(data, pos);
    const float x = static_cast<float>(b.x), y = static_cast<float>(b.y);
    const float w = static_cast<float>(b.w), h = static_cast<float>(b.h);
    ctx.prims.emplace_back(prim::Rect{x, y, w, h, 0, fill, Stroke{kWhite, 1.5f}});
    if (!(w > 24 && h > 14.4f)) continue;
    const Rgba color = label_on(fill);
    label(ctx, x + 4, y + 4, ctx.fit(legend::cat_label(data, pos), kLabel, w - 8), color, TextAnchor::Start,
          TextBaseline::Top);
    // The value goes on a second line if the cell is tall enough. Reading it is fine without a
    // test, as only present values became items.
    if (h > 28.8f && chart.data_labels)
      label(ctx, x + 4, y + 16.6f, ctx.fit(fmt.format_num(*s.values[pos], std::nullopt), kLabel, w - 8), color,
            TextAnchor::Start, TextBaseline::Top);
  }
}

// Sorts the first series into bins of equal width and draws the counts as bars that touch each
// other.
void histogram(Canvas& ctx, const Chart& chart, const ChartData& data, Bx area) {
  if (data.series.empty()) return;
  const SeriesData& s = data.series[0];
  std::vector<double> values;
  for (const auto& v : s.values)
    if (v) values.push_back(*v);
  if (values.empty()) return;
  const auto [lo, hi] = *frame::value_range(values);
  const double span = hi - lo;
  const bool spread = std::isfinite(span) && span > 0;
  // The square root of the count, rounded up and held to 1 to 100: 30 values give 6 bins. Equal
  // values, or a span that is not finite, share a single bin.
  const std::size_t k =
      spread ? std::clamp<std::size_t>(
                   static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(values.size())))), 1, 100)
             : 1;
  const double w = span > 0 ? span / static_cast<double>(k) : 1;
  std::vector<double> upper;
  for (std::size_t i = 0; i + 1 < k; ++i) upper.push_back(lo + static_cast<double>(i + 1) * w);
  // The last edge is the largest value itself, as lo + k * w could round to just below it. The
  // other operand keeps the edges in ascending order, which lower_bound needs.
  upper.push_back(std::max(hi, lo + static_cast<double>(k - 1) * w));
  std::vector<std::size_t> counts(k, 0);
  for (double v : values) {
    // Finds the first edge not below v, so a value on an edge belongs to the lower bin: with edges
    // 2, 4 and 6, a 4 goes into the second bin.
    const auto below = static_cast<std::size_t>(std::lower_bound(upper.begin(), upper.end(), v) - upper.begin());
    ++counts[std::min(below, k - 1)];
  }
  const Fmt fmt = Fmt::make(s.number_format);
  std::vector<std::string> labels;
  // The first label opens with a square bracket because that bin includes the smallest value; the
  // others exclude their lower edge.
  for (std::size_t i = 0; i < k; ++i)
    labels.push_back(fmt::format("{}{}, {}]", i == 0 ? '[' : '(',
                                 fmt.format_num(lo + static_cast<double>(i) * w, w / 10),
                                 fmt.format_num(upper[i], w / 10)));
  const std::size_t most = *std::max_element(counts.begin(), counts.end());
  const Fmt general = Fmt::make("General");
  const auto f =
      framed(ctx, chart, area, std::move(labels), axis::nice_scale(0, static_cast<double>(most), true), general);
  if (!f) return;
  const float bw = f->plot.w / static_cast<float>(k);
  for (std::size_t i = 0; i < k; ++i) {
    const float x = f->plot.x + static_cast<float>(i) * bw, top = f->y(static_cast<double>(counts[i]));
    ctx.prims.emplace_back(prim::Rect{x, top, bw, f->plot.bottom() - top, 0, s.color, Stroke{kWhite, kThin}});
    if (chart.data_labels)
      label(ctx, x + bw / 2, top - 2, fmt::format("{}", counts[i]), kTextColor, TextAnchor::Middle,
            TextBaseline::Bottom);
  }
}

// Each bar starts where the one before ended, and the last bar shows the total from zero.
void waterfall(Canvas& ctx, const Chart& chart, const ChartData& data, Bx area) {
  if (data.series.empty()) return;
  const SeriesData& s = data.series[0];
  const std::size_t n = positions(data, true, kMaxPositions);
  if (n == 0) return;
  std::vector<std::string> labels = cat_labels(data, n);
  std::vector<double> values;
  for (std::size_t i = 0; i < n; ++i) values.push_back(value_or_zero(s, i));
  // The last category counts as the series' own total if its label contains "total" in any ASCII
  // case, so "Subtotal" matches as well. labels is not empty here, since n is above 0.
  const bool own_total = quarn_core::unicode::ascii_lower(labels.back()).find("total") != std::string::npos;
  if (!own_total) {
    labels.emplace_back("Total");
    // A placeholder: the loop below replaces it with the running sum.
    values.push_back(0);
  }
  enum class Step : std::uint8_t { Total, Increase, Decrease };
  struct Bar {
    double start, end;
    Step kind;
  };
  std::vector<Bar> bars;
  std::vector<double> ends;
  double r = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    if (i + 1 == values.size()) {
      // A total of 0 or a missing one is also replaced by the running sum: 10 and -4 before it
      // give 6.
      const double t = own_total && v != 0 ? v : r;
      bars.push_back(Bar{0, t, Step::Total});
      r = t;
    } else {
      double sum = r + v;
      // A sum that is not finite restarts at 0, and the clamp keeps later sums and the scale's
      // span finite.
      sum = std::isfinite(sum) ? std::clamp(sum, -1e300, 1e300) : 0.0;
      bars.push_back(Bar{r, sum, v < 0 ? Step::Decrease : Step::Increase});
      r = sum;
    }
    // Both ends of each bar enter the range, so the scale also covers zero, where the total
    // starts.
    ends.push_back(bars.back().start);
    ends.push_back(bars.back().end);
  }
  const auto range = frame::value_range(ends).value_or(std::pair{0.0, 0.0});
  const Fmt fmt = Fmt::make(s.number_format);
  // Read before labels is moved into framed.
  const std::size_t m = labels.size();
  const auto f = framed(ctx, chart, area, std::move(labels), axis::nice_scale(range.first, range.second, true), fmt);
  if (!f) return;
  const float cw = f->plot.w / static_cast<float>(m), b = cw / 1.5f;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Bar& bar = bars[i];
    const float x = f->plot.x + (static_cast<float>(i) + 0.5f) * cw - b / 2;
    const float y1 = std::min(f->y(bar.start), f->y(bar.end)), y2 = std::max(f->y(bar.start), f->y(bar.end));
    const Rgba color = bar.kind == Step::Total ? s.color : bar.kind == Step::Increase ? kIncrease : kDecrease;
    ctx.prims.emplace_back(prim::Rect{x, y1, b, std::max(y2 - y1, 0.5f), 0, color, std::nullopt});
    // A dashed link at the bar's end level, from its right edge to the left edge of the next bar,
    // which is one slot on from x. Beyond 500 bars the links are left out.
    if (m <= 500 && i + 1 < bars.size())
      ctx.prims.emplace_back(prim::Polyline{{Point{x + b, f->y(bar.end)}, Point{x + cw, f->y(bar.end)}},
                                            kBorderColor, kThin, true});
    if (m <= kMaxLabelled && chart.data_labels)
      label(ctx, x + b / 2, y1 - 2,
            fmt.format_num(bar.kind == Step::Total ? bar.end : bar.end - bar.start, std::nullopt), kTextColor,
            TextAnchor::Middle, TextBaseline::Bottom);
  }
}

// Interpolates between neighbours of x, which must be sorted and not empty. For 1, 2, 3, 4 and f =
// 0.25 the inclusive position is 0.75 and gives 1.75, the exclusive one is 0.25 and gives 1.25.
double quartile(const std::vector<double>& x, double f, bool inclusive) {
  const double n = static_cast<double>(x.size());
  // The exclusive position can leave the list: two values at 0.25 give -0.25, which the clamp
  // moves to 0.
  const double p = inclusive ? (n - 1) * f : std::clamp((n + 1) * f - 1, 0.0, n - 1);
  const auto i = static_cast<std::size_t>(std::floor(p));
  const double next = i + 1 < x.size() ? x[i + 1] : x[i];
  return x[i] + (next - x[i]) * (p - std::floor(p));
}

// Draws one box per series over a scale shared by all series, with the series names as the
// category labels.
void box_whisker(Canvas& ctx, const Chart& chart, const ChartData& data, Bx area) {
  std::vector<std::string> names;
  for (const SeriesData& s : data.series) names.push_back(s.name);
  const auto range = frame::value_range(present(data));
  if (!range || names.empty()) return;
  const Fmt fmt = Fmt::make(first_format(data));
  // Taken before names is moved into framed.
  const std::size_t count = names.size();
  const auto f = framed(ctx, chart, area, std::move(names), axis::nice_scale(range->first, range->second, false), fmt);
  if (!f) return;
  const float sw = f->plot.w / static_cast<float>(count), b = std::min(0.4f * sw, 80.0f);
  for (std::size_t i = 0; i < count; ++i) {
    const SeriesData& s = data.series[i];
    std::vector<double> x;
    for (const auto& v : s.values)
      if (v) x.push_back(*v);
    if (x.empty()) continue;
    std::sort(x.begin(), x.end());
    // Settings are matched to data by index; a series without settings uses the exclusive method.
    const bool inclusive = i < chart.series.size() && chart.series[i].quartiles == QuartileMethod::Inclusive;
    const double q1 = quartile(x, 0.25, inclusive), med = quartile(x, 0.5, inclusive),
                 q3 = quartile(x, 0.75, inclusive);
    // Quartiles of 10 and 20 put the fences at -5 and 35.
    const double iqr = q3 - q1, lo_fence = q1 - 1.5 * iqr, hi_fence = q3 + 1.5 * iqr;
    // Whiskers end at the outermost values inside the fences, not at the fences. As x is sorted,
    // the first hit from either end is that value.
    double lo_end = q1, hi_end = q3;
    for (double v : x)
      if (v >= lo_fence) {
        lo_end = v;
        break;
      }
    for (auto it = x.rbegin(); it != x.rend(); ++it)
      if (*it <= hi_fence) {
        hi_end = *it;
        break;
      }
    double sum = 0;
    for (double v : x) sum += v;
    // The mean includes the outliers.
    const double mean = sum / static_cast<double>(x.size());
    const float cx = f->plot.x + (static_cast<float>(i) + 0.5f) * sw;
    const Rgba c = s.color;
    ctx.vline(cx, f->y(hi_end), f->y(q3), c, 1.25f);
    ctx.vline(cx, f->y(q1), f->y(lo_end), c, 1.25f);
    ctx.hline(cx - b / 4, cx + b / 4, f->y(hi_end), c, 1.25f);
    ctx.hline(cx - b / 4, cx + b / 4, f->y(lo_end), c, 1.25f);
    ctx.prims.emplace_back(
        prim::Rect{cx - b / 2, f->y(q3), b, std::max(f->y(q1) - f->y(q3), 0.5f), 0, c, std::nullopt});
    // The median and the mean's cross are white, so they have to come after the filled box to show
    // on it.
    ctx.hline(cx - b / 2, cx + b / 2, f->y(med), kWhite, 1.5f);
    const float ym = f->y(mean);
    cross_polyline(ctx, {Point{cx - 3, ym - 3}, Point{cx + 3, ym + 3}}, kWhite, 1.25f);
    cross_polyline(ctx, {Point{cx - 3, ym + 3}, Point{cx + 3, ym - 3}}, kWhite, 1.25f);
    std::size_t outliers = 0;
    for (double v : x) {
      if (!(v < lo_fence || v > hi_fence)) continue;
      // Limits the circles per series; further outliers are not drawn.
      if (++outliers > 5000) break;
      ctx.prims.emplace_back(prim::Circle{cx, f->y(v), 2.5f, std::nullopt, Stroke{c, 1}});
    }
  }
}

}  // namespace quarn_chart::render::kinds
