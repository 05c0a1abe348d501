/*
 * Works out what a chart's legend lists and draws it around the plot. legend_entries builds the
 * list by chart kind: the points of the first series, three fixed waterfall keys, or the series
 * followed by their trendlines. place measures those entries, lays them out in centred rows or in
 * one column, draws them, and returns the box reduced by the room they took, so it has to run
 * before the chart is drawn into that box. The point colour and paint lookups use binary search,
 * so a series' point lists must be sorted by index.
 */
#include "chart/render/legend.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "chart/fill.h"
#include "chart/trend.h"
#include "model/features/chart_colors.h"
#include "model/style/theme.h"

namespace quarn_chart::render::legend {

namespace {

using quarn_model::features::Chart;
using quarn_model::features::ChartKind;
using quarn_model::features::LegendPos;

// Bounds the list for kinds keyed by point, because place may measure the text of every entry
// before it drops those that don't fit.
constexpr std::size_t kMaxPointEntries = 20'000;
// Twice kSwatchSize, so the key and text that draw_entry centres at top + kSwatchSize sit midway
// down the row.
constexpr float kRow = 14.4f;
constexpr float kEntryGap = 11.7f;

// A combo chart lists the trendlines of the series drawn as such kinds.
bool trend_entries(ChartKind k) { return k == ChartKind::Combo || quarn_chart::trend::shows_trendlines(k); }

// One entry's slot in a row or column. It points into the caller's entries, which must stay in
// place until drawing is done.
struct Placed {
  float x, top, width;
  const Entry* entry;
};

void draw_entry(Canvas& ctx, const Placed& p, float text_room) {
  const float sw = swatch_width(p.entry->swatch);
  draw_swatch(ctx, p.entry->swatch, p.x, p.top + kSwatchSize, kSwatchSize, p.entry->color, p.entry->paint);
  ctx.text(p.x + sw, p.top + kSwatchSize, ctx.fit(p.entry->text, frame::kLabelSize, text_room), frame::kLabelSize,
           kTextColor, TextAnchor::Start, TextBaseline::Middle);
}

}  // namespace

Swatch series_swatch(ChartKind kind) {
  switch (kind) {
    case ChartKind::Line:
    case ChartKind::LineStacked:
    case ChartKind::ScatterLines:
    case ChartKind::Radar: return Swatch::Line;
    case ChartKind::LineMarkers: return Swatch::LineMarker;
    case ChartKind::Scatter:
    case ChartKind::Bubble: return Swatch::Marker;
    default: return Swatch::Box;
  }
}

// The key's own extent plus a gap of 4: a box is 7.2 wide, giving 11.2, and a line is twice that,
// giving 18.4. A lone marker takes the line's room, so their texts line up in a column that mixes
// them.
float swatch_width(Swatch swatch) { return swatch == Swatch::Box ? 11.2f : 18.4f; }

Rgba point_color(const ChartData& data, std::size_t i, std::size_t series) {
  if (series < data.series.size()) {
    const auto& own = data.series[series].point_colors;
    const auto at = std::lower_bound(own.begin(), own.end(), i, [](const auto& p, std::size_t k) { return p.first < k; });
    if (at != own.end() && at->first == i) return at->second;
  }
  // Reads series 0 whichever series was asked for, so the default colour of point 0 doesn't vary
  // by series.
  if (i == 0 && !data.series.empty()) return data.series[0].color;
  // The palette repeats: with 6 colours, point 7 takes entry 1.
  if (!data.palette.empty()) return data.palette[i % data.palette.size()];
  static const quarn_model::style::Theme theme = quarn_model::style::Theme::builtin();
  return resolve::series_color(theme, quarn_model::features::kDefaultChartStyle, i, i + 1);
}

Paint point_paint(const ChartData& data, std::size_t i, std::size_t series, bool whole_series) {
  if (series >= data.series.size()) return {};
  const SeriesData& s = data.series[series];
  const auto& own = s.point_paints;
  const auto at = std::lower_bound(own.begin(), own.end(), i, [](const auto& p, std::size_t k) { return p.first < k; });
  if (at != own.end() && at->first == i) return at->second;
  const auto& colours = s.point_colors;
  const auto c = std::lower_bound(colours.begin(), colours.end(), i, [](const auto& p, std::size_t k) { return p.first < k; });
  // A flat colour set on the point has to suppress the series' gradient or pattern, or the point
  // would be painted with that instead.
  if (c != colours.end() && c->first == i) return {};
  if (!whole_series && i != 0) return {};
  return series_paint(s);
}

Paint series_paint(const SeriesData& series) {
  // A gradient wins over a pattern, so the result never carries both.
  return Paint{series.gradient, series.gradient ? std::nullopt : series.pattern};
}

Rgba flat_fill(const Paint& paint, Rgba color) { return paint.pattern ? fill::mean(*paint.pattern) : color; }

std::string cat_label(const ChartData& data, std::size_t i) {
  if (i < data.categories.size()) return data.categories[i];
  // Numbered from 1, so index 4 without a category reads "5".
  return fmt::format("{}", i + 1);
}

std::vector<Entry> legend_entries(const Chart& chart, const ChartData& data) {
  std::vector<Entry> out;
  if (chart.legend == LegendPos::None) return out;
  switch (chart.kind) {
    case ChartKind::Pie:
    case ChartKind::Doughnut:
    case ChartKind::Treemap:
    case ChartKind::Sunburst:
      if (!data.series.empty())
        for (std::size_t i = 0; i < data.series[0].values.size() && i < kMaxPointEntries; ++i)
          out.push_back(Entry{cat_label(data, i), point_color(data, i), Swatch::Box, point_paint(data, i, 0, false)});
      return out;
    // An empty list makes place hand back the full box, so these kinds give up no room to a
    // legend.
    case ChartKind::Histogram:
    case ChartKind::Funnel:
    case ChartKind::Stock: return out;
    case ChartKind::Waterfall:
      if (!data.series.empty()) {
        out.push_back(Entry{"Increase", Rgba{0x3E, 0x9B, 0x5F, 255}, Swatch::Box});
        out.push_back(Entry{"Decrease", Rgba{0xD6, 0x4F, 0x45, 255}, Swatch::Box});
        out.push_back(Entry{"Total", data.series[0].color, Swatch::Box});
      }
      return out;
    default: break;
  }
  const bool combo = chart.kind == ChartKind::Combo;
  const std::size_t n = std::min(data.series.size(), resolve::kMaxSeries);
  for (std::size_t i = 0; i < n; ++i) {
    const SeriesData& s = data.series[i];
    // A filled radar's series are shapes.
    const ChartKind kind = combo ? s.kind : chart.kind;
    Swatch swatch = kind == ChartKind::Radar && data.radar_filled ? Swatch::Box : series_swatch(kind);
    // With its line off, a series is keyed by a marker. This has to come before lined is worked
    // out, so that the key also takes the fill colour and not the line's.
    if (s.line_off && (swatch == Swatch::Line || swatch == Swatch::LineMarker)) swatch = Swatch::Marker;
    const bool lined = swatch == Swatch::Line || swatch == Swatch::LineMarker;
    out.push_back(Entry{s.name, lined ? s.line() : s.color, swatch,
                        swatch == Swatch::Box ? series_paint(s) : Paint{}});
  }
  if (!trend_entries(chart.kind)) return out;
  // A second pass, so that trendlines follow all the series instead of mixing with them.
  for (std::size_t i = 0; i < n; ++i) {
    const SeriesData& s = data.series[i];
    // In a combo each series is judged by its own kind. A kind of Combo must be ruled out
    // separately, since trend_entries would accept it.
    if (combo && (s.kind == ChartKind::Combo || !trend_entries(s.kind))) continue;
    for (std::size_t t = 0; t < s.trendlines.size() && t < resolve::kMaxTrendlines; ++t) {
      const auto& tl = s.trendlines[t];
      out.push_back(
          Entry{tl.trendline.name ? *tl.trendline.name : quarn_chart::trend::auto_name(tl.trendline.kind, s.name),
                tl.color, Swatch::Line});
    }
  }
  return out;
}

// For each shape x is the left edge of the key's room and y its vertical centre. Lines span twice
// the size, and markers sit at the middle of that span.
void draw_swatch(Canvas& ctx, Swatch swatch, float x, float y, float size, Rgba color, const Paint& paint) {
  switch (swatch) {
    case Swatch::Box:
      ctx.prims.emplace_back(prim::Rect{x, y - 0.5f * size, size, size, 0, flat_fill(paint, color), std::nullopt,
                                        paint.gradient, paint.pattern});
      return;
    case Swatch::Line:
    case Swatch::LineMarker:
      ctx.prims.emplace_back(prim::Polyline{{Point{x, y}, Point{x + 2 * size, y}}, color, 2, false});
      if (swatch == Swatch::LineMarker)
        ctx.prims.emplace_back(prim::Circle{x + size, y, 0.35f * size, color, std::nullopt});
      return;
    case Swatch::Marker: ctx.prims.emplace_back(prim::Circle{x + size, y, 0.4f * size, color, std::nullopt}); return;
  }
}

Bx place(Canvas& ctx, const Chart& chart, const std::vector<Entry>& entries, Bx box) {
  if (entries.empty() || !std::isfinite(box.w) || !std::isfinite(box.h) || !(box.w > 4) || !(box.h > 4)) return box;
  const LegendPos pos = chart.legend;
  auto width_of = [&](const Entry& e) { return ctx.tw(e.text, frame::kLabelSize) + swatch_width(e.swatch); };
  if (pos == LegendPos::Top || pos == LegendPos::Bottom) {
    // Rows may use 30% of the height, but one is always allowed: a box 200 high gives 60 / 14.4,
    // so 4 rows.
    const std::size_t max_rows = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(0.3f * box.h / kRow)));
    std::vector<std::vector<Placed>> rows(1);
    float row_w = 0;
    for (const Entry& e : entries) {
      const float w = std::min(width_of(e), box.w);
      // The empty check keeps an entry as wide as the box from leaving a blank row before it. Once
      // the last allowed row is full, the remaining entries are dropped.
      if (!rows.back().empty() && row_w + kEntryGap + w > box.w) {
        if (rows.size() == max_rows) break;
        rows.emplace_back();
        row_w = 0;
      }
      row_w += (rows.back().empty() ? 0 : kEntryGap) + w;
      rows.back().push_back(Placed{0, 0, w, &e});
    }
    const float height = static_cast<float>(rows.size()) * kRow;
    float top = pos == LegendPos::Top ? box.y : box.y + box.h - height;
    for (auto& row : rows) {
      float sum = 0;
      for (const Placed& p : row) sum += p.width;
      // No row is empty, since each is opened just before an entry goes into it, so size() - 1
      // cannot wrap.
      sum += static_cast<float>(row.size() - 1) * kEntryGap;
      float x = box.x + std::max(box.w - sum, 0.0f) / 2;
      for (Placed& p : row) {
        p.x = x;
        p.top = top;
        // The extra half unit absorbs float rounding, so a text given its full measured width
        // isn't shortened.
        draw_entry(ctx, p, std::max(p.width - swatch_width(p.entry->swatch), 0.0f) + 0.5f);
        x += p.width + kEntryGap;
      }
      top += kRow;
    }
    box.h -= height + 4;
    // A top legend also has to push the box down, or the chart would be drawn over it.
    if (pos == LegendPos::Top) box.y += height + 4;
    return box;
  }
  if (pos != LegendPos::Left && pos != LegendPos::Right) return box;
  float col = 0;
  for (const Entry& e : entries) col = std::max(col, width_of(e));
  // Long names get at most 35% of the width; draw_entry fits their text to what the column leaves.
  col = std::min(col, 0.35f * box.w);
  const std::size_t rows = std::min(entries.size(),
                                    std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(box.h / kRow))));
  const float left = pos == LegendPos::Left ? box.x : box.x + box.w - col;
  float top = box.y + std::max(box.h - static_cast<float>(rows) * kRow, 0.0f) / 2;
  for (std::size_t i = 0; i < rows; ++i, top += kRow)
    draw_entry(ctx, Placed{left, top, col, &entries[i]},
               std::max(col - swatch_width(entries[i].swatch), 0.0f) + 0.5f);
  box.w -= col + 8;
  if (pos == LegendPos::Left) box.x += col + 8;
  return box;
}

}  // namespace quarn_chart::render::legend
