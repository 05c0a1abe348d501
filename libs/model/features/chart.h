#pragma once
// Chart definitions: the chart types, the series a chart plots with their
// trendlines, and the chart-level options (titles, legend, labels,
// gridlines, data table, style). Cell references are kept as text; the
// chart renderer resolves them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/features/anchor.h"
#include "model/style/color.h"

namespace quarn_model::features {

enum class ChartKind : std::uint8_t {
  ColumnClustered,
  ColumnStacked,
  ColumnStacked100,
  BarClustered,
  BarStacked,
  BarStacked100,
  Line,
  LineMarkers,
  LineStacked,
  Pie,
  Doughnut,
  Area,
  AreaStacked,
  AreaStacked100,
  Scatter,
  ScatterLines,
  Bubble,
  Radar,
  Histogram,  // Histogram to BoxWhisker: the extended kinds (see is_extended)
  Waterfall,
  Funnel,
  Treemap,
  Sunburst,
  BoxWhisker,
  Stock,
  Combo,  // each series drawn as its own kind
};
inline constexpr std::array<std::string_view, 26> kChartKindNames = {
    "ColumnClustered", "ColumnStacked", "ColumnStacked100", "BarClustered", "BarStacked", "BarStacked100",
    "Line", "LineMarkers", "LineStacked", "Pie", "Doughnut", "Area", "AreaStacked", "AreaStacked100", "Scatter",
    "ScatterLines", "Bubble", "Radar", "Histogram", "Waterfall", "Funnel", "Treemap", "Sunburst", "BoxWhisker",
    "Stock", "Combo"};

// Quartile calculation of a box-and-whisker series.
enum class QuartileMethod : std::uint8_t { Exclusive, Inclusive };
inline constexpr std::array<std::string_view, 2> kQuartileMethodNames = {"Exclusive", "Inclusive"};

// The preset dash patterns of DrawingML, in that standard's order.
enum class LineDash : std::uint8_t {
  Solid,
  Dot,
  Dash,
  LgDash,
  DashDot,
  LgDashDot,
  LgDashDotDot,
  SysDash,
  SysDot,
  SysDashDot,
  SysDashDotDot,
};
inline constexpr std::array<std::string_view, 11> kLineDashNames = {
    "Solid", "Dot", "Dash", "LgDash", "DashDot", "LgDashDot", "LgDashDotDot", "SysDash", "SysDot", "SysDashDot",
    "SysDashDotDot"};

// The fitted curve of a trendline. Polynomial carries its order and
// MovingAverage its period; the model keeps any value (the chart commands
// clamp them).
class TrendlineKind {
 public:
  enum class Type : std::uint8_t { Linear, Exponential, Logarithmic, Polynomial, Power, MovingAverage };

  constexpr TrendlineKind() = default;  // Linear
  static constexpr TrendlineKind linear() { return {Type::Linear, 0}; }
  static constexpr TrendlineKind exponential() { return {Type::Exponential, 0}; }
  static constexpr TrendlineKind logarithmic() { return {Type::Logarithmic, 0}; }
  static constexpr TrendlineKind polynomial(std::uint8_t order) { return {Type::Polynomial, order}; }
  static constexpr TrendlineKind power() { return {Type::Power, 0}; }
  static constexpr TrendlineKind moving_average(std::uint32_t period) { return {Type::MovingAverage, period}; }

  constexpr Type type() const { return type_; }
  // 0 for the other types.
  constexpr std::uint8_t order() const {
    return type_ == Type::Polynomial ? static_cast<std::uint8_t>(param_) : 0;
  }
  constexpr std::uint32_t period() const { return type_ == Type::MovingAverage ? param_ : 0; }

  friend constexpr bool operator==(const TrendlineKind&, const TrendlineKind&) = default;

 private:
  constexpr TrendlineKind(Type t, std::uint32_t p) : type_(t), param_(p) {}
  Type type_ = Type::Linear;
  std::uint32_t param_ = 0;
};
inline constexpr std::array<std::string_view, 6> kTrendlineTypeNames = {
    "Linear", "Exponential", "Logarithmic", "Polynomial", "Power", "MovingAverage"};

struct Trendline {
  TrendlineKind kind;
  std::optional<std::string> name;  // own legend name
  double forward = 0;               // extension past the last point, x-axis units
  double backward = 0;              // extension before the first point
  std::optional<double> intercept;  // forced y-axis crossing; none: fitted freely
  bool display_equation = false;
  bool display_r_squared = false;
  std::optional<style::Color> color;  // none or Auto: the series' colour
  std::optional<float> width;         // points
  std::optional<LineDash> dash;

  // Floats by IEEE comparison: a NaN makes a trendline unequal to itself.
  friend bool operator==(const Trendline&, const Trendline&) = default;
};

// One series. References are A1 text, as a rule sheet-qualified
// ("Sheet1!A2:A7"), a leading "=" allowed.
struct Series {
  std::optional<std::string> name;        // reference text or the name itself
  std::optional<std::string> categories;  // category labels; x values of scatter and bubble series
  std::string values;                     // reference text or a formula giving a list
  std::optional<std::string> bubble_sizes;
  std::optional<style::Color> color;  // none or Auto: the chart style's colour for its index
  // The series' index as its file numbered it (c:idx), kept for saving
  // and for the default colour; none: its position.
  std::optional<std::uint32_t> index;
  bool secondary = false;             // plotted against the secondary value axis
  // The series' own type. None or Combo: it follows the chart; in a Combo
  // chart it is then drawn as ColumnClustered when first and Line otherwise.
  std::optional<ChartKind> kind;
  bool smooth = false;
  QuartileMethod quartiles = QuartileMethod::Exclusive;
  std::vector<Trendline> trendlines;  // in drawing order

  friend bool operator==(const Series&, const Series&) = default;
};

enum class LegendPos : std::uint8_t { None, Bottom, Top, Left, Right };
inline constexpr std::array<std::string_view, 5> kLegendPosNames = {"None", "Bottom", "Top", "Left", "Right"};

// The table of values under the plot area. Every flag reads as true when
// left out of its JSON form; a value-initialised table has all four set.
struct ChartDataTable {
  bool show_keys = true;  // legend key of each series
  bool horizontal_border = true;
  bool vertical_border = true;
  bool outline = true;
  friend bool operator==(const ChartDataTable&, const ChartDataTable&) = default;
};

// One element of a chart's look that the model does not hold (fills,
// fonts, number formats, point colours…), kept as XML from the file the
// chart was read from, with the model's value it went with: a writer puts
// it back only while that value is unchanged, so an edit of the model wins.
struct ChartLookPiece {
  std::string key;    // where it goes, e.g. "title", "y.numFmt", "ser/Sheet1!$B$2:$B$5/dPt"
  std::string basis;  // the model's value it belongs to, as the reader spelled it
  std::string xml;    // self-contained element text
};

// The kept look of a chart; shared between copies. Not saved in the JSON
// document and no part of the chart's value.
struct ChartLook {
  std::shared_ptr<const std::vector<ChartLookPiece>> pieces;

  // The piece of that key whose basis is `basis`, or null.
  const ChartLookPiece* find(std::string_view key, std::string_view basis = {}) const;
  friend bool operator==(const ChartLook&, const ChartLook&) { return true; }
};

struct Chart {
  std::uint32_t id = 0;  // workbook-wide object id
  ChartKind kind = ChartKind::ColumnClustered;
  Anchor anchor;
  // None: no title of its own (the renderer may show the only series' name).
  std::optional<std::string> title;
  std::vector<Series> series;  // plotting order
  LegendPos legend = LegendPos::Right;
  bool data_labels = false;
  std::optional<ChartDataTable> data_table;
  bool gridlines = false;  // major gridlines of the value axis
  std::uint32_t style = 2;  // chart style number (model/features/chart_colors.h), kept as read
  // Values in hidden rows and columns are left out of the plot.
  bool plot_visible_only = true;
  std::optional<std::string> x_title;
  std::optional<std::string> y_title;
  // A logarithmic value axis of this base (2 to 1,000); none: linear.
  std::optional<double> y_log_base;
  // Reference text of the range the series were built from.
  std::optional<std::string> source;
  bool by_rows = false;  // one series per row of `source`
  // Pivot charts: quoted sheet name, "!" and the pivot table's name.
  std::optional<std::string> pivot;
  ChartLook look;
  KeptName kept;

  // Whether the chart's kind can show a data table: the column, bar, line
  // and area kinds, and a Combo chart whose series all have no own kind or
  // one of those.
  bool supports_data_table() const;

  friend bool operator==(const Chart&, const Chart&) = default;
};

std::string_view name(ChartKind k);
std::string_view name(QuartileMethod m);
std::string_view name(LineDash d);
std::string_view name(LegendPos p);
std::string_view name(TrendlineKind::Type t);

// Whether the kind is one of the column, bar, line and area kinds.
bool is_column_bar_line_area(ChartKind k);
// Histogram, Waterfall, Funnel, Treemap, Sunburst and BoxWhisker, which a
// package keeps in extended chart parts.
bool is_extended(ChartKind k);

// Debug texts: a kind's name; "Polynomial(3)", "MovingAverage(12)".
std::string debug_repr(ChartKind k);
std::string debug_repr(const TrendlineKind& k);
std::string debug_repr(QuartileMethod m);
std::string debug_repr(LineDash d);
std::string debug_repr(LegendPos p);
std::string debug_repr(const Trendline& t);
std::string debug_repr(const Series& s);
std::string debug_repr(const ChartDataTable& t);
std::string debug_repr(const Chart& c);

}  // namespace quarn_model::features

// The containers the model keeps these records in, compiled once in the model
// library (chart.cpp) instead of in every unit that copies or destroys them.
extern template class std::vector<quarn_model::features::Series>;
extern template class std::vector<quarn_model::features::Chart>;

namespace quarn_model {
using features::Chart;
using features::ChartDataTable;
using features::ChartKind;
using features::LegendPos;
using features::LineDash;
using features::QuartileMethod;
using features::Series;
using features::Trendline;
using features::TrendlineKind;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::ChartKind> : UnitEnumCodec<quarn_model::features::ChartKind> {
  static constexpr const auto& kNames = quarn_model::features::kChartKindNames;
};
template <>
struct Codec<quarn_model::features::QuartileMethod> : UnitEnumCodec<quarn_model::features::QuartileMethod> {
  static constexpr const auto& kNames = quarn_model::features::kQuartileMethodNames;
};
template <>
struct Codec<quarn_model::features::LineDash> : UnitEnumCodec<quarn_model::features::LineDash> {
  static constexpr const auto& kNames = quarn_model::features::kLineDashNames;
};
template <>
struct Codec<quarn_model::features::LegendPos> : UnitEnumCodec<quarn_model::features::LegendPos> {
  static constexpr const auto& kNames = quarn_model::features::kLegendPosNames;
};

// "Linear", ..., {"Polynomial": order}, {"MovingAverage": period}.
template <>
struct Codec<quarn_model::features::TrendlineKind> {
  static Result<quarn_model::features::TrendlineKind> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::TrendlineKind& k);
};

// Records: every key written in declared order; see chart.cpp for which keys
// are required and which default.
template <>
struct Codec<quarn_model::features::Trendline> {
  static Result<quarn_model::features::Trendline> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Trendline& t);
};
template <>
struct Codec<quarn_model::features::Series> {
  static Result<quarn_model::features::Series> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Series& s);
};
template <>
struct Codec<quarn_model::features::ChartDataTable> {
  static Result<quarn_model::features::ChartDataTable> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::ChartDataTable& t);
};
template <>
struct Codec<quarn_model::features::Chart> {
  static Result<quarn_model::features::Chart> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Chart& c);
};

}  // namespace quarn_core::json
