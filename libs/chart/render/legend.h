#pragma once
// The legend: which entries a chart gets, their keys, and where the entries
// go around the plot box; the colour and label of one category position,
// which the kinds that colour each point share.

#include <cstdint>
#include <string>
#include <vector>

#include "chart/render.h"
#include "chart/render/frame.h"

namespace quarn_chart::render::legend {

enum class Swatch : std::uint8_t { Box, Line, LineMarker, Marker };

struct Entry {
  std::string text;
  Rgba color;
  Swatch swatch = Swatch::Box;
  Paint paint = {};  // a box key's gradient or pattern
};

inline constexpr float kSwatchSize = 7.2f;

std::vector<Entry> legend_entries(const quarn_model::features::Chart& chart, const ChartData& data);
void draw_swatch(Canvas& ctx, Swatch swatch, float x, float y, float size, Rgba color, const Paint& paint = {});
// The key of a series drawn as `kind`.
Swatch series_swatch(quarn_model::features::ChartKind kind);
// The room an entry's key takes before its text.
float swatch_width(Swatch swatch);
// The colour of point i: the one the series (by default the first) gave
// it, else the first series' own for point 0 and the palette's after.
Rgba point_color(const ChartData& data, std::size_t i, std::size_t series = 0);
// The gradient or pattern point i of a series is filled with: its own,
// else none when it has a colour of its own, else the series' where the
// point takes the series' colour (every point of a bar series, the first
// of a pie's).
Paint point_paint(const ChartData& data, std::size_t i, std::size_t series, bool whole_series);
// The series' own gradient or pattern.
Paint series_paint(const SeriesData& series);
// The colour a shape filled with `paint` shows on a page of flat colours:
// a pattern's mean; otherwise `color` (a gradient's is chosen by the
// reader).
Rgba flat_fill(const Paint& paint, Rgba color);
std::string cat_label(const ChartData& data, std::size_t i);
// Draws the entries around `box` by the chart's legend position and gives
// the box left for the chart.
Bx place(Canvas& ctx, const quarn_model::features::Chart& chart, const std::vector<Entry>& entries, Bx box);

}  // namespace quarn_chart::render::legend
