#pragma once
// Creating PivotTables from a range or a table, on a new sheet or at a
// cell, and the JSON a PivotTable is described to callers with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/command.h"
#include "model/features/pivot.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::pivot::create {

using quarn_model::PivotTable;
using quarn_model::Workbook;

// insert.pivotTable → {id, name, sheet, anchor, range, source, fields}.
Result<Json> insert_pivot(Session& session, const Json& params);
// table.summarizePivot: insert.pivotTable with the table as its source.
Result<Json> summarize_table(Session& session, const Json& params);

// pivot.options → {enableShowDetails}: reads or sets whether Show Details may list records.
Result<Json> options(Session& session, const Json& params);

// pivot.showDetails → {sheet, records}: the records behind a value cell on a new sheet.
Result<Json> show_details(Session& session, const Json& params);

// The source text: `source` (or `range`) qualified with the active sheet
// when it is a bare range, else the selection's table or region.
Result<std::string> source_param(const Session& session, const Json& params);
std::string next_pivot_name(const Workbook& workbook);
std::uint32_t next_pivot_id(const Workbook& workbook);
// A new empty sheet before the active one, which it becomes; its index.
std::size_t insert_sheet_before_active(Workbook& workbook);
// One area's entries: a string is one, an array its first 512.
std::vector<Json> field_list(const Json* param);

Json pivot_json(const std::vector<quarn_model::SheetRef>& sheets, std::size_t sheet, const PivotTable& pivot);

}  // namespace quarn_engine::cmd::pivot::create
