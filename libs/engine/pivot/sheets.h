#pragma once
// The pivot engine over the sheets as they show: a source's header cells
// give the field names the user sees (the formula where the sheet shows
// formulas), read through the engine's display rules.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pivot/compute.h"
#include "pivot/source.h"

namespace quarn_engine::pivot {

using quarn_pivot::Answer;
using quarn_pivot::DetailRecords;
using quarn_pivot::Output;
using quarn_pivot::Source;
using quarn_model::PivotTable;
using quarn_model::Workbook;

// The source text read with `sheet` as the default sheet.
Answer<Source> read_source(const Workbook& workbook, std::string_view text, std::size_t sheet);
// As read_source, without the data rows: the fields' names, formats and
// kinds only.
Answer<Source> read_fields(const Workbook& workbook, std::string_view text, std::size_t sheet);
// The pivot's source with its records left in the sheet, for a report
// computed before the workbook changes.
Answer<Source> read_for_report(const Workbook& workbook, const PivotTable& pivot, std::size_t sheet);
// The pivot's report over its source read afresh.
Answer<Output> compute(const Workbook& workbook, const PivotTable& pivot, std::size_t sheet);
// The records behind the report cell at (grid row, grid column); nothing
// when the cell is no value cell with a value.
Answer<std::optional<DetailRecords>> detail_records(const Workbook& workbook, const PivotTable& pivot,
                                                    std::size_t sheet, std::uint32_t grid_row,
                                                    std::uint32_t grid_col);

}  // namespace quarn_engine::pivot
