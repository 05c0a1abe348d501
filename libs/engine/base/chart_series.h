#pragma once
// Chart series made from cells: the one builder that inserting a chart,
// recommending one, switching rows and columns and selecting new data all
// use. A series is reference text only ("Sheet1!$B$2:$B$7"); nothing here
// reads more of a range than its first row and column.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "engine/base/error.h"
#include "model/features/chart.h"

namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::chart_series {

using quarn_core::RangeRef;
using quarn_model::ChartKind;
using quarn_model::Series;
using quarn_model::sheet::Sheet;

// The block the series came from, their orientation and the series.
struct Built {
  RangeRef block;
  bool by_rows = false;
  std::vector<Series> series;
};

// The series of one range: a header row and a label column when the first
// row and column hold texts, then one series per data column (or row).
// Never empty.
std::vector<Series> from_range(const Sheet& sheet, const RangeRef& range, bool by_rows);
// One area: along rows when it is at least two columns wider than high.
// Several: a text category column followed by equal-height series columns
// with text headers. Refusals name `insert.chart`.
Result<Built> from_areas(const Sheet& sheet, const std::vector<RangeRef>& areas);
// Scatter charts take their X values from the first series when it has no
// categories of its own: that series goes and lends its values to the rest.
void scatter_x_from_first(ChartKind kind, std::vector<Series>& series);

// The source text "Sheet!A1:C7" of a chart without one, from its series'
// references: none unless every reference names one and the same sheet.
// `by_rows` when every series' values are one row at least two cells wide.
std::optional<std::pair<std::string, bool>> block_of(const std::vector<Series>& series);

// "Sheet1!A1:C7": the quoted sheet name and the range without dollars.
std::string source_text(std::string_view sheet, const RangeRef& range);
// "Sheet1!$A$2:$A$7", a single cell too.
std::string rect_ref(std::string_view sheet, const RangeRef& range);

}  // namespace quarn_engine::chart_series
