#pragma once
// The charts of the chart sheets a workbook keeps from its package, read
// from the kept parts so that pages and web pages can draw them; the parts
// themselves stay as they were read and are written back unchanged.
//
//   for (const auto& cs : passthrough::chart_sheets(workbook))
//     if (cs.chart) draw(*cs.chart);

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/features/chart.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_xlsx::passthrough {

struct ChartSheet {
  std::string name;
  std::size_t position = 0;  // model worksheets before it in the sheet order
  quarn_model::sheet::Visibility state{};
  // Its printed page in points: US Letter, landscape unless its page
  // setup says portrait, with its margins (left, right, top, bottom).
  float page_width = 792, page_height = 612;
  float margins[4] = {0.7f * 72, 0.7f * 72, 0.75f * 72, 0.75f * 72};
  // None when its chart is missing or of no kind the reader knows.
  std::optional<quarn_model::features::Chart> chart;
};

// Every kept chart sheet in the file's order.
std::vector<ChartSheet> chart_sheets(const quarn_model::workbook::Workbook& workbook);

}  // namespace quarn_xlsx::passthrough
