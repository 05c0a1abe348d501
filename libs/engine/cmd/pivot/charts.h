#pragma once
// Charts bound to a PivotTable's report, and the PivotTables proposed for a
// source range or table.

#include <vector>

#include "engine/command.h"
#include "model/workbook.h"

namespace quarn_pivot {
struct Source;
}  // namespace quarn_pivot

namespace quarn_engine::cmd::pivot::charts {

// insert.pivotChart → {chart, pivot, series}: a chart that follows the report.
Result<Json> insert_pivot_chart(Session& session, const Json& params);

// insert.recommendedPivotTables → {source, suggestions}; with `apply`, the
// result of insert.pivotTable for that suggestion plus `suggestion`.
Result<Json> recommended(Session& session, const Json& params);
// Up to five layouts {index, title, rows, columns, values} for a source, in
// the forms insert.pivotTable takes.
std::vector<Json> suggestions(const quarn_model::Workbook& workbook, const quarn_pivot::Source& source);

}  // namespace quarn_engine::cmd::pivot::charts
