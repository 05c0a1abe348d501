/*
 * Lays out and draws the surroundings of an axis-based plot: gutters sized from measured label
 * widths, then gridlines, value labels, the base line and the category texts. The box that remains
 * is returned, and the chart kinds place their data in it. Axis titles work the same way, taking
 * strips off a box and handing back the rest. Output is appended to the canvas's primitive list,
 * whose order decides what covers what; the plot background is the exception and is inserted
 * further down the list.
 */
#include "chart/render/frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "chart/fill.h"
#include "core/unicode.h"

namespace quarn_chart::render {

namespace {

constexpr float kGap = 6;
// Bounds the measuring work for long category lists. A wider text past this count does not widen
// the gutter; it is cut to the room there is when drawn.
constexpr std::size_t kMeasured = 2000;

float widest(const Canvas& ctx, const std::vector<std::string>& texts) {
  float w = 0;
  for (std::size_t i = 0; i < texts.size() && i < kMeasured; ++i)
    w = std::max(w, ctx.tw(texts[i], frame::kLabelSize));
  return w;
}

float widest_label(const Canvas& ctx, const std::vector<std::pair<double, std::string>>& labels) {
  float w = 0;
  for (const auto& [t, text] : labels) w = std::max(w, ctx.tw(text, frame::kLabelSize));
  return w;
}

// The label step for a pitch over slots of length s; 0 when s is NaN-ish.
std::size_t thin_step(float pitch, float slot) {
  // The floor of 0.001 avoids a division by zero. A pitch of 30 over slots of 12 gives ceil(2.5) =
  // 3, so each third label is drawn.
  const double k = std::ceil(static_cast<double>(pitch) / std::max(static_cast<double>(slot), 0.001));
  if (!(k >= 0)) return 0;
  // Converting a double beyond the range of size_t is undefined, so huge steps are pinned to the
  // largest value.
  if (k >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(k);
}

// Keeps the step between 1 and n: a step of 0 would loop forever, and a step of n still draws the
// first label.
std::size_t cat_step(float pitch, float slot, std::size_t n) {
  const std::size_t k = thin_step(pitch, slot);
  return k == 0 ? 1 : std::min(k, std::max<std::size_t>(n, 1));
}

void label(Canvas& ctx, float x, float y, std::string text, TextAnchor anchor, TextBaseline baseline) {
  ctx.text(x, y, std::move(text), frame::kLabelSize, kTextColor, anchor, baseline);
}

// Null for an axis of numeric values, which has no category texts.
const std::vector<std::string>* cat_labels(const CatAxis& cat) {
  if (const auto* l = std::get_if<cat_axis::Labels>(&cat)) return &l->labels;
  if (const auto* t = std::get_if<cat_axis::Table>(&cat)) return &t->labels;
  return nullptr;
}

// Returns a reference, so the axes without outer levels share one static empty list instead of a
// temporary.
const std::vector<std::vector<std::string>>& cat_levels(const CatAxis& cat) {
  static const std::vector<std::vector<std::string>> none;
  if (const auto* l = std::get_if<cat_axis::Labels>(&cat)) return l->levels;
  return none;
}

float table_gutter(const CatAxis& cat) {
  if (const auto* t = std::get_if<cat_axis::Table>(&cat)) return t->gutter;
  return 0;
}

// Draws what stands below the plot: numeric ticks for a value axis, or category texts with their
// outer levels in further lines underneath.
void vertical_categories(Canvas& ctx, const CatAxis& cat, const Bx& plot) {
  const float bottom = plot.bottom();
  if (const auto* values = std::get_if<cat_axis::Values>(&cat)) {
    // ValAxis holds references, here into the scale and format owned by cat, which outlives this
    // call.
    const ValAxis xa{values->scale, values->fmt};
    const auto labels = xa.labels();
    const float pitch = labels.empty() ? kGap : widest_label(ctx, labels) + kGap;
    const float slot = plot.w / static_cast<float>(std::max<std::size_t>(labels.size(), 1));
    // The lower bound turns a step of 0 into 1. The upper bound, one more than the label count,
    // ends the loop after the first label without j overflowing.
    const std::size_t k = std::clamp<std::size_t>(thin_step(pitch, slot), 1, labels.size() + 1);
    for (std::size_t j = 0; j < labels.size(); j += k)
      label(ctx, plot.x + values->scale.frac(labels[j].first) * plot.w, bottom + 3, labels[j].second,
            TextAnchor::Middle, TextBaseline::Top);
    // The vertical axis line at x = 0, drawn when the scale includes zero.
    if (values->scale.min <= 0 && 0 <= values->scale.max)
      ctx.vline(plot.x + values->scale.frac(0) * plot.w, plot.y, bottom, kBorderColor, kThin);
    return;
  }
  const auto* labels = std::get_if<cat_axis::Labels>(&cat);
  if (!labels) return;  // a data table draws its own texts
  const std::size_t n = labels->labels.size();
  if (n == 0) return;
  const float slot = plot.w / static_cast<float>(n);
  const std::size_t k = cat_step(widest(ctx, labels->labels) + kGap, slot, n);
  for (std::size_t i = 0; i < n; i += k) {
    // A drawn label may spread over the k slots up to the next one, less 2 so that neighbours do
    // not touch: k = 3 and slots of 20 leave 58.
    const float room = static_cast<float>(k) * slot - 2;
    label(ctx, plot.x + (static_cast<float>(i) + 0.5f) * slot, bottom + 3,
          ctx.fit(labels->labels[i], frame::kLabelSize, room), TextAnchor::Middle, TextBaseline::Top);
  }
  for (std::size_t l = 0; l < labels->levels.size(); ++l) {
    const auto& level = labels->levels[l];
    // Level 0 sits one line below the category labels, and each further level one line lower.
    const float yl = bottom + 3 + static_cast<float>(l + 1) * frame::kLineHeight;
    for (const auto& [s, e] : frame::level_groups(level, n)) {
      const float xs = plot.x + static_cast<float>(s) * slot, xe = plot.x + static_cast<float>(e) * slot;
      // The first group can begin without a text, when the level's first entry is empty or the
      // level has no entries.
      if (s < level.size() && !level[s].empty())
        label(ctx, (xs + xe) / 2, yl,
              ctx.fit(level[s], frame::kLabelSize, static_cast<float>(e - s) * slot - 2), TextAnchor::Middle,
              TextBaseline::Top);
      // A separator at the start of each group but the first; the right edge of the plot is closed
      // after the loop.
      if (s > 0) ctx.vline(xs, bottom, yl + 10.6f, kBorderColor, kThin);
    }
    ctx.vline(plot.right(), bottom, yl + 10.6f, kBorderColor, kThin);
  }
}

// `room` is the width each category label is cut to, `g1` the gutter
// that holds them.
void horizontal_categories(Canvas& ctx, const CatAxis& cat, const Bx& plot, float g1, float room,
                           const std::vector<float>& level_widths) {
  // Positions count upwards from the bottom edge: with slots of 20, label 0 is centred 10 above it
  // and label 1 is centred 30 above it.
  const auto* labels = cat_labels(cat);
  if (!labels) return;
  const float bottom = plot.bottom();
  const std::size_t n = labels->size();
  const float slot = plot.h / static_cast<float>(std::max<std::size_t>(n, 1));
  if (n > 0) {
    const std::size_t k = cat_step(frame::kLineHeight, slot, n);
    for (std::size_t i = 0; i < n; i += k) {
      label(ctx, plot.x - 4, bottom - (static_cast<float>(i) + 0.5f) * slot,
            ctx.fit((*labels)[i], frame::kLabelSize, room), TextAnchor::End, TextBaseline::Middle);
    }
  }
  const auto& levels = cat_levels(cat);
  // Moves left by one level's width per round, starting at the outer edge of the category gutter.
  float edge = plot.x - g1;
  for (std::size_t l = 0; l < levels.size() && l < level_widths.size(); ++l) {
    const float lw = level_widths[l];
    const float left = edge - lw;
    const float cx = left + lw / 2;
    for (const auto& [s, e] : frame::level_groups(levels[l], std::max<std::size_t>(n, 1))) {
      // The middle of the group in slots: [2, 4) with slots of 20 is centred 60 above the bottom.
      if (s < levels[l].size() && !levels[l][s].empty())
        label(ctx, cx, bottom - static_cast<float>(s + e) / 2 * slot,
              ctx.fit(levels[l][s], frame::kLabelSize, lw - 4), TextAnchor::Middle, TextBaseline::Middle);
      if (s > 0) {
        const float ys = bottom - static_cast<float>(s) * slot;
        ctx.prims.emplace_back(prim::Polyline{{Point{left, ys}, Point{plot.x, ys}}, kBorderColor, kThin, false});
      }
    }
    // Closes the topmost group, since the loop above draws lines at group starts other than 0.
    ctx.hline(left, plot.x, plot.y, kBorderColor, kThin);
    edge = left;
  }
}

}  // namespace

// Compares a weighted brightness with 150 and ignores alpha. The green (62, 155, 95) comes to
// about 120 and gets white text.
Rgba label_on(Rgba fill) {
  const float lum = 0.299f * static_cast<float>(fill.r) + 0.587f * static_cast<float>(fill.g) +
                    0.114f * static_cast<float>(fill.b);
  return lum < 150 ? kWhite : kDarkText;
}

// The explicit finite tests are for infinity, which would pass the size comparisons.
bool Bx::usable() const { return std::isfinite(w) && std::isfinite(h) && w > 4 && h > 4; }

std::vector<std::pair<double, std::string>> ValAxis::labels() const {
  std::vector<std::pair<double, std::string>> out;
  for (double t : scale.ticks()) out.emplace_back(t, fmt.format_num(t, scale.label_step()));
  return out;
}

namespace frame {

// Inserting moves the primitives from `from` on up by one, so indexes a caller holds into that
// part of the list go stale. A paint that is not empty must hold a pattern or a gradient, as one
// of them is dereferenced for the flat colour.
void plot_background(Canvas& ctx, const Paint& paint, Bx plot, std::size_t from) {
  if (paint.empty()) return;
  const Rgba flat = paint.pattern ? fill::mean(*paint.pattern) : fill::mean(*paint.gradient);
  from = std::min(from, ctx.prims.size());
  ctx.prims.insert(ctx.prims.begin() + static_cast<std::ptrdiff_t>(from),
                   prim::Rect{plot.x, plot.y, plot.w, plot.h, 0, flat, std::nullopt, paint.gradient, paint.pattern});
}

// A file line colour with alpha 0 means no outline, which is returned as an absent stroke.
std::pair<Rgba, std::optional<Stroke>> body_look(const ChartData& data, bool down) {
  constexpr Rgba kInk{0x40, 0x40, 0x40, 255};
  if (!data.up_down_bars) return {down ? kInk : kWhite, Stroke{kInk, 1}};
  const UpDownBars& ud = *data.up_down_bars;
  const LineStyle& line = down ? ud.down_line : ud.up_line;
  std::optional<Stroke> stroke;
  if (line.color.a != 0) stroke = Stroke{line.color, line.width};
  return {down ? ud.down : ud.up, stroke};
}

// Measures first and draws afterwards, because the gridlines and labels need the final box. A box
// too small to use is returned with nothing drawn, so callers have to test usable() before placing
// data in it.
Bx frame(Canvas& ctx, Bx area, const CatAxis& cat, const ValAxis& val, const std::optional<ValAxis>& val2,
         bool horizontal, bool gridlines) {
  const auto labels = val.labels();
  const float W = area.w, H = area.h;
  Bx plot;
  float g1 = 0, cat_room = 0;
  std::vector<float> level_widths;
  if (!horizontal) {
    float left = labels.empty() ? kGap : widest_label(ctx, labels) + kGap;
    // The 40 percent cap applies to the measured labels alone. A data table's gutter is taken in
    // full, even beyond the cap.
    left = std::max(std::min(left, 0.4f * W), table_gutter(cat));
    float right = 4;
    if (val2) {
      const auto l2 = val2->labels();
      right = std::min(l2.empty() ? kGap : widest_label(ctx, l2) + kGap, 0.3f * W);
    } else if (const auto* values = std::get_if<cat_axis::Values>(&cat)) {
      // The label at the scale's high end is centred on the right edge, so half of it hangs over
      // and needs room.
      right = std::min(0.5f * ctx.tw(values->fmt.format_num(values->scale.max, values->scale.step), kLabelSize),
                       0.2f * W);
    }
    const float extra =
        std::holds_alternative<cat_axis::Labels>(cat) ? kLineHeight * static_cast<float>(cat_levels(cat).size()) : 0;
    // Value labels are centred on their gridlines, so 6.3, half a line height, keeps the top one
    // inside the area. The 18.9 is that half line plus the 12.6 line below the plot.
    plot = Bx{area.x + left, area.y + 6.3f, W - left - right, H - 18.9f - 4 - extra};
  } else {
    const auto* cl = cat_labels(cat);
    const float widest_cat = cl && !cl->empty() ? widest(ctx, *cl) : 0;
    g1 = std::min(widest_cat + kGap, 0.35f * W);
    // The widest label itself when the gutter is not capped: g1 - kGap
    // can come out a hair narrower than it and drop the label.
    cat_room = std::min(widest_cat, 0.35f * W - kGap);
    float sum = 0;
    // The widths are kept for horizontal_categories, so that the texts are cut to the same columns
    // that were reserved here.
    for (const auto& level : cat_levels(cat)) {
      const float lw = std::min(level.empty() ? kGap : widest(ctx, level) + kGap, 0.15f * W);
      level_widths.push_back(lw);
      sum += lw;
    }
    const float left = std::max(g1 + sum, table_gutter(cat));
    // Room for the overhanging half of the last value label, capped at a fifth of the width.
    const float right =
        std::min(0.5f * (labels.empty() ? 0.0f : ctx.tw(labels.back().second, kLabelSize)), 0.2f * W) + 2;
    plot = Bx{area.x + left, area.y + 2, W - left - right, H - kLineHeight - 6};
    // A secondary value axis runs along the top.
    if (val2) {
      plot.y += kLineHeight + 2;
      plot.h -= kLineHeight + 2;
    }
  }
  if (!plot.usable()) return plot;
  const float bottom = plot.bottom(), right = plot.right();

  if (!horizontal) {
    for (const auto& [t, text] : labels) {
      const float y = bottom - val.scale.frac(t) * plot.h;
      if (gridlines) ctx.hline(plot.x, right, y, kGridColor, kThin);
      label(ctx, plot.x - 4, y, text, TextAnchor::End, TextBaseline::Middle);
    }
    if (val2)
      for (const auto& [t, text] : val2->labels())
        label(ctx, right + 4, bottom - val2->scale.frac(t) * plot.h, text, TextAnchor::Start, TextBaseline::Middle);
  }
  // The axis line stands at zero if the scale includes it, otherwise at the scale's low end: for a
  // scale from 20 to 80 it is at 20.
  const double base = val.scale.min <= 0 && 0 <= val.scale.max ? 0.0 : val.scale.min;
  if (!horizontal)
    ctx.hline(plot.x, right, bottom - val.scale.frac(base) * plot.h, kBorderColor, kThin);
  else
    ctx.vline(plot.x + val.scale.frac(base) * plot.w, plot.y, bottom, kBorderColor, kThin);

  if (!horizontal) {
    vertical_categories(ctx, cat, plot);
  } else {
    const float pitch = widest_label(ctx, labels) + kGap;
    // Thins the labels only; the loop below still draws a gridline for every tick.
    std::size_t k = thin_step(pitch, plot.w / static_cast<float>(std::max<std::size_t>(labels.size(), 1)));
    if (k == 0) k = 1;
    for (std::size_t j = 0; j < labels.size(); ++j) {
      const float x = plot.x + val.scale.frac(labels[j].first) * plot.w;
      if (gridlines) ctx.vline(x, plot.y, bottom, kGridColor, kThin);
      if (j % k == 0) label(ctx, x, bottom + 3, labels[j].second, TextAnchor::Middle, TextBaseline::Top);
    }
    // The secondary axis is thinned by its own label widths and gets no gridlines.
    if (val2) {
      const auto l2 = val2->labels();
      std::size_t k2 = thin_step(widest_label(ctx, l2) + kGap, plot.w / static_cast<float>(std::max<std::size_t>(l2.size(), 1)));
      if (k2 == 0) k2 = 1;
      for (std::size_t j = 0; j < l2.size(); ++j)
        if (j % k2 == 0)
          label(ctx, plot.x + val2->scale.frac(l2[j].first) * plot.w, plot.y - 3, l2[j].second, TextAnchor::Middle,
                TextBaseline::Bottom);
    }
    horizontal_categories(ctx, cat, plot, g1, cat_room, level_widths);
  }
  return plot;
}

// A NaN in first place is replaced by the next entry: NaN, 3, 1 gives 1 and 3. A list of nothing
// but NaN gives a NaN pair, not an empty result.
std::optional<std::pair<double, double>> value_range(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double lo = values[0], hi = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double v = values[i];
    if (v < lo || std::isnan(lo)) lo = v;
    if (v > hi || std::isnan(hi)) hi = v;
  }
  return std::pair{lo, hi};
}

// A text that is not empty opens a group, and empty ones extend the current group. For "A", "",
// "B" over 4 positions the groups are [0, 2) and [2, 4), so they cover 0 to n without gaps.
std::vector<std::pair<std::size_t, std::size_t>> level_groups(const std::vector<std::string>& texts, std::size_t n) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (n == 0) return out;
  std::size_t start = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (i < texts.size() && !texts[i].empty()) {
      out.emplace_back(start, i);
      start = i;
    }
  }
  out.emplace_back(start, n);
  return out;
}

// A title that is blank after trimming gives no title at all and does not fall back to the series
// name.
std::optional<std::string> chart_title(const quarn_model::features::Chart& chart, const ChartData& data) {
  if (chart.title) {
    const std::string_view t = quarn_core::unicode::trim(*chart.title);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  // The automatic title: the only series' own name.
  if (data.series.size() == 1 && data.series[0].named) return data.series[0].name;
  return std::nullopt;
}

// The order matters, as each title shrinks the box for the next. The right-hand title narrows the
// width in which the horizontal title is centred, and that one lowers the height to which the left
// title is cut.
Bx axis_titles(Canvas& ctx, const quarn_model::features::Chart& chart, const ChartData& data, Bx box) {
  constexpr float kSize = 10;
  const bool secondary = std::ranges::any_of(data.series, [](const SeriesData& s) { return s.secondary; });
  if (data.y2_title && secondary) {
    const std::string_view t = quarn_core::unicode::trim(*data.y2_title);
    // The text is turned by a quarter, so it runs along the height and is cut to box.h. The strip
    // of 16 is taken only if some text is left.
    if (std::string cut = ctx.fit(t, kSize, box.h); !cut.empty()) {
      ctx.prims.emplace_back(prim::Text{std::move(cut), box.right(), box.y + box.h / 2, kSize, kTextColor,
                                        std::numbers::pi_v<float> / 2, false, TextAnchor::Middle, TextBaseline::Top});
      box.w -= 16;
    }
  }
  if (chart.x_title) {
    const std::string_view t = quarn_core::unicode::trim(*chart.x_title);
    if (!t.empty()) {
      ctx.text(box.x + box.w / 2, box.y + box.h, ctx.fit(t, kSize, box.w), kSize, kTextColor, TextAnchor::Middle,
               TextBaseline::Bottom);
      box.h -= 16;
    }
  }
  if (chart.y_title) {
    const std::string_view t = quarn_core::unicode::trim(*chart.y_title);
    if (!t.empty()) {
      std::string cut = ctx.fit(t, kSize, box.h);
      if (!cut.empty())
        ctx.prims.emplace_back(prim::Text{std::move(cut), box.x, box.y + box.h / 2, kSize, kTextColor,
                                          -std::numbers::pi_v<float> / 2, false, TextAnchor::Middle,
                                          TextBaseline::Top});
      box.x += 16;
      box.w -= 16;
    }
  }
  return box;
}

}  // namespace frame
}  // namespace quarn_chart::render
