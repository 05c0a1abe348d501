#pragma once
// Bringing data into the workbook as tables: delimited text or a JSON array
// of objects (given inline or read from a file) and the displayed contents
// of a range each go to a new sheet and become a table there. The import
// never edits the workbook itself: it turns the data into rows of values
// and runs home.insertSheet, range.setValues, insert.table and
// home.autofitColumnWidth, so each step is recorded and undone like a
// direct call.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "engine/command.h"
#include "engine/session_fwd.h"

namespace quarn_engine::cmd::data::data_import {

// The rows an import writes: the header row first, each a JSON array, or
// the same rows as a block of cells typed as the reader typed them.
struct Rows {
  Json rows = Json::array();
  std::shared_ptr<session::CellBlock> block;  // when set, `rows` is unused
  std::size_t cols = 1;                // the longest row, at least 1
  std::vector<std::string> warnings;   // what the reader had to leave out or guess
};

// A JSON array of values: the member names of its objects, in key order,
// make the header row; each element gives one row (nulls for a member it
// lacks, a whole row of nulls for an element that is not an object).
// Refuses text that is not JSON with the reader's message and position.
Result<Rows> rows_from_json(std::string_view text);
// Delimited text: the rows of the used range the CSV reader makes of the
// bytes, values typed as the reader types them (dates in the date system
// `ds` of the workbook they go to), as a block. `separator` 0 guesses tab
// or comma from the first line.
Result<Rows> rows_from_delimited(std::string_view bytes, char32_t separator, quarn_core::date::DateSystem ds);

// data.fromTextCsv and data.getData: {text | path, delimiter?, sheet?} ->
// {sheet, rows, cols}; without data, the "open" dialog and null.
Result<Json> from_csv(Session& session, const Json& params);
// data.fromTableRange: {range?} -> the displayed cells of the range (a
// single cell: its current region) imported as from_csv imports text.
Result<Json> from_table_range(Session& session, const Json& params);
// data.queriesConnections: the workbook's tables [{name, sheet, range, rows}].
Result<Json> queries(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::data::data_import
