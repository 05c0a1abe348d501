#pragma once
// The forecast sheet: the sorted history, live exponential-smoothing
// forecast and confidence-bound formulas in a table, an optional block of
// model statistics and a chart of the value columns, inserted before the
// active sheet. Everything it needs is settled beforehand in a plan; the
// builder checks nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "engine/transaction.h"

namespace quarn_engine::cmd::forecast {

struct ForecastPlan {
  std::size_t position = 0;  // the new sheet goes before this one
  std::string timeline_format;
  std::string values_format;
  std::string sheet_name;
  std::vector<std::string> headers;  // 3, or 5 with the bounds
  std::vector<std::pair<double, quarn_core::Value>> history;  // sorted by timeline value
  std::uint32_t fit_end_row = 0;      // one-based row of the last fitted point
  std::optional<double> confidence;   // none: no bounds
  bool statistics = false;
  bool column_chart = false;
  std::string options = "1,1";        // seasonality, fill[, aggregation]
  std::uint32_t history_end_row = 0;  // one-based row of the last history point
  std::vector<double> future;
  std::uint32_t stats_col = 0;  // zero-based
  std::uint32_t col_count = 0;
  std::uint32_t last_row = 0;  // one-based
  std::uint32_t table_id = 0;
  std::string table_name;
  std::uint32_t chart_id = 0;
  std::uint32_t chart_col = 0;  // zero-based
};

// Builds and inserts the sheet inside an edit; its index.
std::size_t build_sheet(tx::Ctx& ctx, const ForecastPlan& plan);

}  // namespace quarn_engine::cmd::forecast
