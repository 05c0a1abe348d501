#pragma once
// Writing a PivotTable's report onto its sheet: the source read afresh,
// the report computed, its place checked against the sheet's edges, other
// reports, protection, its own source, tables and data in the way; then
// the old report cleared, the new one written with its formats, columns
// widened, its range remembered and the charts bound to it rebuilt.

#include <cstddef>

#include "engine/transaction.h"
#include "pivot/source.h"

namespace quarn_engine::pivot {

using quarn_pivot::Answer;
using quarn_pivot::RangeRef;
using quarn_pivot::Workbook;

inline constexpr std::string_view kNoSuchPivot = "There's no such PivotTable.";
inline constexpr std::string_view kWillNotFitSheet =
    "The PivotTable report will not fit on the sheet. Choose a different location.";
inline constexpr std::string_view kOverlapsPivot = "A PivotTable report cannot overlap another PivotTable report.";
using tx::kProtectedSheet;
inline constexpr std::string_view kOverlapsSource =
    "The PivotTable report can't overlap its source data. Choose a different location.";
inline constexpr std::string_view kOverlapsTable = "A PivotTable report cannot overlap a table.";

// `workbook` is the edit's working copy; a refused refresh changes nothing.
Answer<RangeRef> refresh(Workbook& workbook, std::size_t sheet, std::size_t pivot, bool replace);

}  // namespace quarn_engine::pivot
