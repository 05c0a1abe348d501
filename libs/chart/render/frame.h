#pragma once
// What the axis-based chart kinds share: the plot box left after the value
// and category labels, those labels, gridlines and the category axis line;
// the chart and axis titles; and the extent of a run of numbers.
//
//   const Bx plot = frame::frame(ctx, area, CatAxis::Labels{labels, {}}, ValAxis{scale, fmt}, {}, false, true);

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "chart/axis.h"
#include "chart/render.h"

namespace quarn_chart::render {

// The colours every kind writes with.
inline constexpr Rgba kTextColor{0x59, 0x59, 0x59, 255};
inline constexpr Rgba kGridColor{0xD9, 0xD9, 0xD9, 255};
inline constexpr Rgba kBorderColor{0xBF, 0xBF, 0xBF, 255};
inline constexpr Rgba kWhite{255, 255, 255, 255};
inline constexpr Rgba kDarkText{0x26, 0x26, 0x26, 255};
inline constexpr float kThin = 0.75f;

// The text colour for a label on an area of `fill`: white on dark fills.
Rgba label_on(Rgba fill);

// A rectangle of the chart box.
struct Bx {
  float x = 0, y = 0, w = 0, h = 0;
  float right() const { return x + w; }
  float bottom() const { return y + h; }
  // Finite and larger than 4 × 4 points: room to draw a plot.
  bool usable() const;
  friend bool operator==(const Bx&, const Bx&) = default;
};

struct ValAxis {
  const Scale& scale;
  const Fmt& fmt;
  std::vector<std::pair<double, std::string>> labels() const;
};

namespace cat_axis {
struct Labels {
  std::vector<std::string> labels;
  std::vector<std::vector<std::string>> levels;  // outer levels, nearest first
};
// A data table draws the category texts; the frame keeps `gutter` free on the left.
struct Table {
  std::vector<std::string> labels;
  float gutter = 0;
};
struct Values {
  Scale scale;
  Fmt fmt;
};
}  // namespace cat_axis
using CatAxis = std::variant<cat_axis::Labels, cat_axis::Table, cat_axis::Values>;

namespace frame {

inline constexpr float kLabelSize = 9;
inline constexpr float kLineHeight = 12.6f;

// Draws the frame into `area` and gives the plot box.
Bx frame(Canvas& ctx, Bx area, const CatAxis& cat, const ValAxis& val, const std::optional<ValAxis>& val2,
         bool horizontal, bool gridlines);
// The plot area's gradient or pattern, put under what was drawn from
// `from` on (the frame's gridlines and labels); nothing for an empty paint.
void plot_background(Canvas& ctx, const Paint& paint, Bx plot, std::size_t from);
// The fill and outline of a stock chart's open-close body: as the file's
// up-down bars give them, else dark when the close is lower and white
// otherwise, outlined dark.
std::pair<Rgba, std::optional<Stroke>> body_look(const ChartData& data, bool down);
// The smallest and largest number; NaN never replaces a number.
std::optional<std::pair<double, double>> value_range(const std::vector<double>& values);
// The groups [start, end) of one outer level over n positions.
std::vector<std::pair<std::size_t, std::size_t>> level_groups(const std::vector<std::string>& texts, std::size_t n);
std::optional<std::string> chart_title(const quarn_model::features::Chart& chart, const ChartData& data);
// Draws the axis titles and gives the box left: the horizontal axis' below,
// the vertical axis' at the left and, with series on the secondary axis,
// its title at the right.
Bx axis_titles(Canvas& ctx, const quarn_model::features::Chart& chart, const ChartData& data, Bx box);

}  // namespace frame
}  // namespace quarn_chart::render
