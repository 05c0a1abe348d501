#pragma once
// From a PivotTable definition and its source records to the finished
// report: fields resolved against the source, filters applied, every
// record accumulated into its cells with all subtotals and grand totals,
// the show-values-as modes and calculated fields evaluated, and the rows
// and columns laid out into an Output. Nothing here changes the workbook.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pivot/items.h"
#include "pivot/output.h"
#include "pivot/source.h"

namespace quarn_pivot {

inline constexpr std::size_t kMaxAxisFields = 32;
inline constexpr std::size_t kMaxValueFields = 256;
inline constexpr std::uint64_t kMaxMapCells = 5'000'000;

// How Show Details learns which records lie behind one report cell.
struct DetailProbe {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target;  // (grid row, grid column)
  // The target's (row key, column key), and per record aggregated: (record,
  // its full row key, its full column key), the keys as the computation's
  // own ids.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> captured;
  std::vector<std::array<std::uint32_t, 3>> records;
  std::vector<std::uint32_t> matched;  // the records under `captured`, ascending
};

Answer<Output> compute_from(const Workbook& workbook, const PivotTable& pivot, const Source& source,
                            DetailProbe* probe = nullptr);
// As compute_from, over a source read for this report alone: its records
// are let go once they are summed up.
Answer<Output> compute_from(const Workbook& workbook, const PivotTable& pivot, Source&& source);

// The show-as share: value ÷ total with the error and kind rules of reports.
Value ratio(const Value& value, const std::optional<Value>& total);

struct DetailRecords {
  Source source;
  std::vector<std::uint32_t> records;  // ascending indexes into source.records
};

inline constexpr std::string_view kOutOfDate = "The PivotTable report is out of date. Refresh it first.";

// The records of `source` (the pivot's, read afresh) behind the report cell
// at (grid row, grid column) of the pivot on `sheet`; nothing when the cell
// is no value cell with a value.
Answer<std::optional<DetailRecords>> detail_records(const Workbook& workbook, const PivotTable& pivot,
                                                    Source source, std::size_t sheet, std::uint32_t grid_row,
                                                    std::uint32_t grid_col);

}  // namespace quarn_pivot
