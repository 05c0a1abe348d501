/*
 * Lays out and paints a grid of text under a plot box, in two steps that must agree. reserve
 * measures the series names, decides whether the rows and columns fit, and takes their height off
 * the bottom of the box; draw then needs that reduced box together with the layout returned beside
 * it. Rows run from the outermost category level down to the categories and then the series. A
 * column is an equal share of the plot width.
 */
#include "chart/render/table.h"

#include <algorithm>

#include "chart/axis.h"
#include "chart/render/legend.h"

namespace quarn_chart::render::table {

namespace {

using quarn_model::features::ChartKind;

constexpr float kRow = 16.6f;
constexpr std::size_t kMaxSeries = 32;
constexpr std::size_t kMaxColumns = 128;

// Only the three line kinds get a line key. Anything else falls to a box, Combo included, which is
// why draw passes the series' own kind in a combo chart.
legend::Swatch key_of(ChartKind k) {
  switch (k) {
    case ChartKind::LineMarkers: return legend::Swatch::LineMarker;
    case ChartKind::Line:
    case ChartKind::LineStacked: return legend::Swatch::Line;
    default: return legend::Swatch::Box;
  }
}

void cell(Canvas& ctx, float x, float y, std::string text, float room, TextAnchor anchor) {
  ctx.text(x, y, ctx.fit(text, frame::kLabelSize, room), frame::kLabelSize, kTextColor, anchor, TextBaseline::Middle);
}

}  // namespace

std::pair<Bx, std::optional<TableLayout>> reserve(Canvas& ctx, const quarn_model::features::Chart& chart,
                                                   const ChartData& data, Bx plot, std::size_t columns) {
  if (!chart.data_table) return {plot, std::nullopt};
  if (!chart.supports_data_table()) return {plot, std::nullopt};
  float widest = 0;
  for (std::size_t i = 0; i < data.series.size() && i < kMaxSeries; ++i)
    widest = std::max(widest, ctx.tw(data.series[i].name, frame::kLabelSize));
  // With keys, draw starts the name 25 in and stops 4 short of the plot, so a name of width w gets
  // w + 32 - 29, 3 more than it needs; without keys it gets w + 10 - 8.
  float key = widest + (chart.data_table->show_keys ? 22.0f : 0.0f) + 10;
  // The upper bound is itself held to at least 24, since std::clamp needs its bounds in order: a
  // plot 60 wide would otherwise give 18.
  key = std::clamp(key, 24.0f, std::max(24.0f, 0.3f * plot.w));
  const std::size_t header = data.levels.size() + 1;
  const float height = static_cast<float>(data.levels.size() + data.series.size() + 1) * kRow;
  // The test for at least one column comes before the division by columns. The width test limits
  // their number: a plot 600 wide gives 360 / columns >= 18, so at most 20.
  const bool fits = columns >= 1 && columns <= kMaxColumns && data.series.size() <= kMaxSeries &&
                    height <= plot.h / 2 && 0.6f * plot.w / static_cast<float>(columns) >= 18;
  if (!fits) {
    ctx.text(plot.x + plot.w / 2, plot.bottom(), ctx.fit("Data table needs more space", frame::kLabelSize, plot.w),
             frame::kLabelSize, kTextColor, TextAnchor::Middle, TextBaseline::Bottom);
    plot.h -= kRow;
    return {plot, std::nullopt};
  }
  plot.h -= height;
  // plot.h is already reduced here, so the table's top is the new bottom edge of the plot.
  return {plot, TableLayout{header, columns, plot.y + plot.h, kRow, key}};
}

void draw(Canvas& ctx, const quarn_model::features::Chart& chart, const ChartData& data, Bx plot,
          const std::optional<TableLayout>& layout) {
  if (!layout || !chart.data_table) return;
  const auto& opts = *chart.data_table;
  const float cw = plot.w / static_cast<float>(layout->columns);
  const float key_left = plot.x - layout->key_width;
  auto centre = [&](std::size_t row) { return layout->top + (static_cast<float>(row) + 0.5f) * kRow; };
  for (std::size_t l = 0; l < data.levels.size(); ++l) {
    // levels holds the level nearest the categories first, so reading it backwards puts the
    // outermost one in the top row.
    const auto& level = data.levels[data.levels.size() - 1 - l];
    for (const auto& [s, e] : frame::level_groups(level, layout->columns))
      cell(ctx, plot.x + static_cast<float>(s + e) * cw / 2, centre(l), s < level.size() ? level[s] : std::string(),
           static_cast<float>(e - s) * cw - 4, TextAnchor::Middle);
  }
  std::size_t longest = data.categories.size();
  for (const SeriesData& s : data.series) longest = std::max(longest, s.values.size());
  const std::size_t cat_row = layout->header_rows - 1;
  for (std::size_t i = 0; i < layout->columns; ++i)
    cell(ctx, plot.x + (static_cast<float>(i) + 0.5f) * cw, centre(cat_row),
         i < longest ? legend::cat_label(data, i) : std::string(), cw - 4, TextAnchor::Middle);
  const bool combo = chart.kind == ChartKind::Combo;
  for (std::size_t j = 0; j < data.series.size(); ++j) {
    const SeriesData& s = data.series[j];
    const float y = centre(layout->header_rows + j);
    if (opts.show_keys) legend::draw_swatch(ctx, key_of(combo ? s.kind : chart.kind), key_left + 4, y, 7, s.color);
    const float name_x = key_left + (opts.show_keys ? 25.0f : 4.0f);
    cell(ctx, name_x, y, s.name, plot.x - name_x - 4, TextAnchor::Start);
    const Fmt fmt = Fmt::make(s.number_format);
    for (std::size_t i = 0; i < layout->columns; ++i)
      if (i < s.values.size() && s.values[i])
        cell(ctx, plot.x + (static_cast<float>(i) + 0.5f) * cw, y, fmt.format_num(*s.values[i], std::nullopt),
             cw - 4, TextAnchor::Middle);
  }
  const std::size_t rows = layout->header_rows + data.series.size();
  const float bottom = layout->top + static_cast<float>(rows) * kRow;
  if (opts.horizontal_border && rows > 1)
    for (std::size_t r = 1; r < rows; ++r)
      ctx.hline(key_left, plot.right(), layout->top + static_cast<float>(r) * kRow, kBorderColor, kThin);
  if (opts.vertical_border) {
    ctx.vline(plot.x, layout->top, bottom, kBorderColor, kThin);
    // These lines start at the category row, so they do not cut through group labels that span
    // several columns above it.
    for (std::size_t i = 1; i < layout->columns; ++i)
      ctx.vline(plot.x + static_cast<float>(i) * cw, layout->top + static_cast<float>(cat_row) * kRow, bottom,
                kBorderColor, kThin);
  }
  if (opts.outline) {
    ctx.hline(key_left, plot.right(), layout->top, kBorderColor, kThin);
    ctx.hline(key_left, plot.right(), bottom, kBorderColor, kThin);
    ctx.vline(key_left, layout->top, bottom, kBorderColor, kThin);
    ctx.vline(plot.right(), layout->top, bottom, kBorderColor, kThin);
  }
}

}  // namespace quarn_chart::render::table
