#pragma once
// Chart parts written from chart definitions: every kind but the extended
// ones (chartex.h) as one c:chartSpace with fixed styling. What varies is
// what the model holds: plot groups, series with their data references and
// cached points, colours, trendlines, titles, legend, axes, data table,
// style number and pivot source.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "model/features/chart.h"
#include "model/workbook.h"

namespace quarn_xlsx::chart {

// One chart group element to write.
struct ChartGroup {
  enum class Kind : std::uint8_t { Bar, Line, Pie, Doughnut, Area, Scatter, Bubble, Radar, Stock };
  Kind kind = Kind::Bar;
  bool horizontal = false;  // bar: horizontal bars
  bool stacked = false;     // line
  bool lines = false;       // scatter: series drawn with lines
  bool markers = false;     // line: series keep their markers
  std::string_view grouping = "clustered";  // bar and area
};

// One axis to write.
struct AxisSpec {
  std::optional<std::string> title;
  std::string_view position;  // "b", "t", "l", "r"
  std::uint32_t id = 0;
  std::uint32_t cross = 0;
  bool category = false;
  bool deleted = false;
  bool gridlines = false;
  bool crosses_max = false;  // else "autoZero"
  std::optional<double> log_base;  // a logarithmic axis of this base
};

// The whole chart part; `file_name` is the package's own name (the pivot
// source carries it).
std::string write_chart(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                        const quarn_model::features::Chart& chart, std::string_view file_name);
// With a `frame` (a group basis, chart_look::group_basis) whose element
// the `look` kept, that element (a 3-D group, its shape, gaps, lines and
// labels) around the series; its third axis id, when it had one, is
// `series_axis`.
std::string group_xml(const ChartGroup& group,
                      std::span<const std::pair<std::size_t, const quarn_model::features::Series*>> series,
                      bool data_labels, std::uint32_t axis1, std::uint32_t axis2,
                      const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                      const quarn_model::features::ChartLook* look = nullptr,
                      const quarn_model::features::ChartLook* group_look = nullptr, std::string_view frame = {},
                      std::uint32_t series_axis = 0);
// One c:ser; `position` is the series' index in the whole chart. With a
// kept `look`, the series' own look from the file where the model's colour
// and data-label flag still match it.
std::string series_xml(std::size_t position, const quarn_model::features::Series& series, const ChartGroup& group,
                       const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                       const quarn_model::features::ChartLook* look = nullptr, bool data_labels = false);
// With a kept `look`, the axis `which` ("x" or "y") takes the scale,
// number format, lines and fonts the file gave it.
std::string axis_xml(const AxisSpec& axis, const quarn_model::features::ChartLook* look = nullptr,
                     std::string_view which = {});
// A c:title with one paragraph per line of the text.
std::string title_xml(std::string_view text);

}  // namespace quarn_xlsx::chart
