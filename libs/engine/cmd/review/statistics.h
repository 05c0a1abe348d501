#pragma once
// What a workbook holds, and its accessibility issues: pictures without
// alternative text, merged cells and default sheet names. Both only read.

#include "engine/command.h"

namespace quarn_engine::cmd::review::statistics {

// `review.workbookStatistics` → {sheet: {name, endOfSheet, cellsWithData,
// tables, formulas, charts, comments}, workbook: {sheets, cellsWithData,
// tables, charts, names}}.
Result<Json> stats(Session& session, const Json& params);
// `review.checkAccessibility` → [{sheet, issue, object? | count?}].
Result<Json> accessibility(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::review::statistics
