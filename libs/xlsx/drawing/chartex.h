#pragma once
// Extended chart parts (root cx:chartSpace): the histogram, waterfall,
// funnel, treemap, sunburst and box-and-whisker kinds, with their fixed
// chart-style and colour-style parts. Data formulas do not stand in the part:
// each cx:f holds "_xlchart.v1.N", a hidden workbook name the package
// writer defines from entry N of the save's formula list.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/features/chart.h"
#include "model/workbook.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::chartex {

// Appends each data formula to `formulas` and refers to it by position.
std::string write_chartex(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                          const quarn_model::features::Chart& chart, std::vector<std::string>& formulas);
std::string style_xml();
std::string colors_xml();

// One cx:f element for a reference text, appended to `formulas`.
std::string f_xml(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, std::string_view text,
                  std::vector<std::string>& formulas);
// A cx:spPr filled with a colour element (and outlined in it).
std::string fill_xml(std::string_view color, bool outline);

// The root of an extended chart part to a chart; none without a plot-area
// region or a series of a known layout.
std::optional<quarn_model::features::Chart> read_chartex(const xml::El& root,
                                                        const quarn_model::style::Theme* theme = nullptr);
// The reference text of a strDim or numDim element's `f`.
std::optional<std::string> formula(const xml::El& dimension);
// The text of a tx element: its txData formula or value, or its rich text.
std::optional<std::string> text(const xml::El& tx);

}  // namespace quarn_xlsx::chartex
