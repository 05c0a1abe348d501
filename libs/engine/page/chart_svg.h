#pragma once
// A chart of a sheet as one SVG picture for the HTML page: resolved, laid
// out at its anchor's size with the Helvetica widths and written in one
// line, one user unit per point.
//
//   if (auto svg = chart_svg::chart_svg(workbook, sheet, chart, "position:absolute;..."))
//     page += *svg;

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chart/render.h"
#include "model/features/chart.h"
#include "model/workbook.h"

namespace quarn_engine::chart_svg {

// The chart text measure shared with printing: the Helvetica and
// Helvetica-Bold advance widths.
class HelveticaMeasure final : public quarn_chart::Measure {
 public:
  float text_width(std::string_view text, float size, bool bold) const override;
};

// None when the anchor is narrower or lower than 1; sizes are cut to 16384.
// `style` is written unescaped into the root's style attribute.
std::optional<std::string> chart_svg(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                                     const quarn_model::features::Chart& chart, std::string_view style);
// The SVG document of a primitive list for a box of width × height.
std::string write_svg(const std::vector<quarn_chart::Prim>& prims, float width, float height, std::string_view style);
// Two decimals, trailing zeros and point dropped; "0" when not finite.
std::string num(float v);
// The path of a pie slice or ring segment.
std::string wedge_path(const quarn_chart::prim::Wedge& w);

}  // namespace quarn_engine::chart_svg
