#pragma once
// The chart parts of a sheet's drawing: classic charts as DrawingML chart
// parts, the extended kinds as chart-extension parts whose data formulas
// the workbook part carries as hidden names, with their fixed style and
// colour parts. Plot types, series references, titles, legend and axes are
// written; the rest of a chart's look is left to the reading program.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/features/chart.h"
#include "model/workbook.h"

namespace quarn_xlsx::chart {
// `file_name` is the workbook's own name as the package is written.
std::string write_chart(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                        const quarn_model::features::Chart& chart, std::string_view file_name);
}  // namespace quarn_xlsx::chart

namespace quarn_xlsx::chartex {
// Appends each data formula to `formulas` and refers to it as
// "_xlchart.v1." and its position.
std::string write_chartex(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                          const quarn_model::features::Chart& chart, std::vector<std::string>& formulas);
std::string style_xml();
std::string colors_xml();
}  // namespace quarn_xlsx::chartex
