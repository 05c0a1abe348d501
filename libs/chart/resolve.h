#pragma once
// A chart of the sheet model resolved against its workbook: the series'
// reference texts evaluated into plain numbers and labels, names and
// colours settled, the category table built. The renderer reads nothing
// else of the workbook; resolution changes nothing and keeps nothing.
//
//   const ChartData data = resolve::resolve(chart, workbook, sheet_index);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chart/axis.h"
#include "core/addr.h"
#include "core/value.h"
#include "model/features/chart.h"

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_model::style {
struct Theme;
}

namespace quarn_chart {

// A colour of the chart: red, green, blue, alpha (255 opaque).
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A gradient fill: colours at positions 0 to 1 along a direction `angle`
// degrees clockwise from left to right; or, `radial`, outwards from a
// focus at (`cx`, `cy`) (fractions of the shape's box) to its farthest
// corner.
struct Gradient {
  std::vector<std::pair<float, Rgba>> stops;  // in position order, at least two
  float angle = 0;
  bool radial = false;
  float cx = 0.5f, cy = 0.5f;
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

// A preset pattern fill: a tile of the foreground colour over the
// background, named as the file names it ("pct50", "dkUpDiag", ...).
struct Pattern {
  std::string preset;
  Rgba fg, bg{255, 255, 255, 255};
  friend bool operator==(const Pattern&, const Pattern&) = default;
};

// A fill beyond one flat colour; at most one of the two is set.
struct Paint {
  std::optional<Gradient> gradient;
  std::optional<Pattern> pattern;
  bool empty() const { return !gradient && !pattern; }
  friend bool operator==(const Paint&, const Paint&) = default;
};

// Bars of uncertainty drawn at each point of a series.
struct ErrorBars {
  enum class Amount : std::uint8_t { Fixed, Percent, StdDev, StdErr, Custom };
  bool along_x = false;  // across the values of a bar chart or scatter x
  bool plus = true, minus = true;
  bool cap = true;
  Amount amount = Amount::Fixed;
  double value = 1;  // the fixed amount, the percentage or the deviations' multiple
  std::vector<std::optional<double>> plus_values, minus_values;  // Custom; one value stands for every point
  Rgba color{0x40, 0x40, 0x40, 255};
  float width = 1;
  bool dashed = false;
  friend bool operator==(const ErrorBars&, const ErrorBars&) = default;
};

// A line the file styled: drop lines, high-low lines.
struct LineStyle {
  Rgba color{0x40, 0x40, 0x40, 255};
  float width = 0.75f;
  bool dashed = false;
  friend bool operator==(const LineStyle&, const LineStyle&) = default;
};

// Bars between the first and the last line series of a group at each
// category: up where the last is higher, down where it is lower.
struct UpDownBars {
  float gap = 1.5f;  // the gap between bars, in bar widths
  Rgba up{255, 255, 255, 255}, down{0x40, 0x40, 0x40, 255};
  LineStyle up_line, down_line;
  friend bool operator==(const UpDownBars&, const UpDownBars&) = default;
};

struct TrendlineData {
  quarn_model::features::Trendline trendline;
  Rgba color;
  friend bool operator==(const TrendlineData&, const TrendlineData&) = default;
};

// One value per point; none is a gap.
using Values = std::vector<std::optional<double>>;

// What a file's data-labels element asks of one series' labels: the
// parts of the text, their separator, a number format of the labels' own
// and where a label stands against its point.
struct LabelSpec {
  enum class Pos { Auto, InBase, InEnd, Centre, OutEnd, Above, Below, Left, Right };
  bool value = true, category = false, series = false;
  std::string separator = ", ";
  std::optional<std::string> format;  // none: the values' own format
  Pos pos = Pos::Auto;
  friend bool operator==(const LabelSpec&, const LabelSpec&) = default;
};

struct SeriesData {
  std::string name;  // never empty
  bool named = false;  // the name is the series' own, not "Series{n}"
  Values values;
  // The positions without a point that a line passes over rather than
  // breaking at (#N/A, and empty cells where the file spans them), as long
  // as `values`; empty: none.
  std::vector<bool> passed;
  std::vector<TrendlineData> trendlines;
  std::string number_format;  // of the values' first cell, "General" otherwise
  std::string x_number_format;  // of the categories' first cell, likewise
  std::optional<Values> x_values;      // scatter and bubble series with numeric categories
  std::optional<Values> bubble_sizes;  // series with a bubble-size text
  Rgba color;
  // The series' line as the file's kept shape draws it: its own colour
  // (none: `color`), or no line at all.
  std::optional<Rgba> line_color;
  bool line_off = false;
  bool secondary = false;
  bool smooth = false;
  quarn_model::features::ChartKind kind = quarn_model::features::ChartKind::ColumnClustered;
  // The colours of single points the file gave (point index, colour), in
  // index order; from the look the chart kept.
  std::vector<std::pair<std::size_t, Rgba>> point_colors;
  // The series' gradient fill, while the file's fill is still its colour;
  // `color` is the mean of its stops.
  std::optional<Gradient> gradient;
  // Its pattern fill, likewise; `color` is the pattern's foreground.
  std::optional<Pattern> pattern;
  // The gradients and patterns of single points, in index order.
  std::vector<std::pair<std::size_t, Paint>> point_paints;
  std::vector<ErrorBars> error_bars;  // at most two: along y and along x
  // The series' labels as the file's kept data-labels elements give them;
  // with `ChartData::kept_labels` set, none means no labels.
  std::optional<LabelSpec> labels;
  // The colour its line is drawn in.
  Rgba line() const { return line_color.value_or(color); }
  friend bool operator==(const SeriesData&, const SeriesData&) = default;
};

// What a file's kept axis says beyond the model: the bounds and step it
// fixes and the number format of its labels (none: the data's own, as a
// format linked to its source cells is).
struct AxisLook {
  axis::Fixed fixed;
  std::optional<std::string> format;
  friend bool operator==(const AxisLook&, const AxisLook&) = default;
};

struct ChartData {
  std::vector<std::string> categories;           // innermost labels, one per position
  std::vector<std::vector<std::string>> levels;  // outer levels, nearest first, at most 3
  std::vector<SeriesData> series;                // at most 255
  std::vector<Rgba> palette;                     // default point colours
  float first_slice = 0;                         // degrees clockwise from 12 o'clock: a pie's first edge
  Paint chart_paint, plot_paint;                 // the chart's and the plot area's backgrounds
  bool radar_filled = false;                     // radar series as filled shapes
  bool lines_percent = false;                    // stacked lines as shares of each position's total
  bool kept_labels = false;                      // the file's data-labels elements decide per series
  // What the file gave the line groups.
  std::optional<LineStyle> drop_lines, high_low_lines;
  std::optional<UpDownBars> up_down_bars;
  // The value axes as the file keeps them: the horizontal one of scatter
  // and bubble charts, the vertical one and the secondary vertical one.
  AxisLook x_axis, y_axis, y2_axis;
  std::optional<std::string> y2_title;  // the secondary vertical axis' title
  friend bool operator==(const ChartData&, const ChartData&) = default;
};

namespace resolve {

inline constexpr std::size_t kMaxSeries = 255;
inline constexpr std::size_t kMaxValues = 100'000;
inline constexpr std::size_t kMaxTrendlines = 16;
inline constexpr std::size_t kMaxNamePieces = 8;
inline constexpr std::size_t kMaxPalette = 36;
inline constexpr std::size_t kMaxUnionDepth = 3;
inline constexpr std::size_t kMaxLevels = 3;

using quarn_model::workbook::Workbook;

// Never fails: what does not resolve shows as gaps, error texts or defaults.
ChartData resolve(const quarn_model::features::Chart& chart, const Workbook& workbook, std::size_t sheet);

// A reference text ("=Sheet1!$A$1:$A$4", "B2:B5") to its sheet and range;
// none when the sheet is unknown or the rest is not one range.
std::optional<std::pair<std::size_t, quarn_core::RangeRef>> parse_ref(const Workbook& workbook, std::size_t sheet,
                                                                      std::string_view text);
// The values a text evaluates to in `sheet`, unions "(a,b)" split, at most
// kMaxValues.
std::vector<quarn_core::Value> eval_list_in(const Workbook& workbook, std::size_t sheet, std::string_view text,
                                            std::size_t depth);
// eval_list_in with every finite number kept and everything else a gap.
Values nums(const Workbook& workbook, std::size_t sheet, std::string_view text);
// The label of a value: General numbers, texts, TRUE/FALSE, error texts.
std::string value_text(const quarn_core::Value& value);
// The default colour of the series (or point) at `index` of `count` places
// in the chart style `style` (quarn_model::features::default_series_rgb).
Rgba series_color(const quarn_model::style::Theme& theme, std::uint32_t style, std::size_t index, std::size_t count);
// The default colours of n points, one place each.
std::vector<Rgba> default_palette(const quarn_model::style::Theme& theme, std::uint32_t style, std::size_t n);
// The point colours of kept dPt elements (each an idx and a solid fill of
// an RGB or theme colour), in index order.
std::vector<std::pair<std::size_t, Rgba>> point_colors(std::string_view points, const quarn_model::style::Theme& theme);
// The linear gradient of a kept shape-properties element; none for any
// other fill or fewer than two stops.
std::optional<Gradient> gradient_fill(std::string_view shape, const quarn_model::style::Theme& theme);
// The pattern fill of a kept shape-properties element; none for any other
// fill.
std::optional<Pattern> pattern_fill(std::string_view shape, const quarn_model::style::Theme& theme);
// The error bars of a kept series (its errBars elements, at most two);
// custom amounts referring to cells are evaluated in `sheet`.
std::vector<ErrorBars> error_bars(std::string_view xml, const Workbook& workbook, std::size_t sheet);
// The labels a kept data-labels element turns on; none when it deletes them
// or shows no value, category or series name. Single points' dLbl elements
// are not read.
std::optional<LabelSpec> label_spec(std::string_view xml);
// One label's text: the series name, the category and the value, those the
// spec shows, joined by its separator.
std::string label_text(const LabelSpec& spec, std::string_view series, std::string_view category,
                       std::string_view value);

}  // namespace resolve
}  // namespace quarn_chart
