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
#include <string_view>
#include <vector>

#include "formula/ast.h"

#include "model/features/chart.h"
#include "model/features/page_setup.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_xlsx::passthrough {

// A chart sheet's page setup before its part says anything: a worksheet's,
// but landscape.
inline quarn_model::features::PrintSettings chart_page_defaults() {
  quarn_model::features::PrintSettings p;
  p.orientation = quarn_model::features::Orientation::Landscape;
  return p;
}

struct ChartSheet {
  std::string name;
  std::size_t position = 0;  // model worksheets before it in the sheet order
  quarn_model::sheet::Visibility state{};
  // Its page setup, read as a worksheet's is (paper, margins, header and
  // footer), but landscape unless it says portrait, and a page margin of
  // three inches or more is not taken (the chart would have no room).
  quarn_model::features::PrintSettings print = chart_page_defaults();
  // None when its chart is missing or of no kind the reader knows.
  std::optional<quarn_model::features::Chart> chart;
};

// Every kept chart sheet in the file's order.
std::vector<ChartSheet> chart_sheets(const quarn_model::workbook::Workbook& workbook);

// A chart formula (the text of an "f" element, references resolved and
// blanks around it trimmed) as it reads after an edit.
using ChartFormulaRewrite = quarn_formula::ast::FnRef<std::string(std::string_view formula)>;
// The record with every formula of the charts its chart sheets draw
// through `rewrite`, each changed one written back in place of the old
// one; none when none changed. The parts changed get bytes of their own,
// so the record given (shared with earlier versions) stays as it was read.
std::optional<quarn_model::Preserved> rewrite_chart_sheet_formulas(const quarn_model::Preserved& record,
                                                                   ChartFormulaRewrite rewrite);

}  // namespace quarn_xlsx::passthrough
