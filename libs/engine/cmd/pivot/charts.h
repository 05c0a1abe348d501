#pragma once
// Charts bound to a PivotTable's report.

#include "engine/command.h"

namespace quarn_engine::cmd::pivot::charts {

// insert.pivotChart → {chart, pivot, series}: a chart that follows the report.
Result<Json> insert_pivot_chart(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::pivot::charts
