#pragma once
// The cell and range parameters of the what-if tools (and of the solver,
// forecast and analysis tools that read theirs alike), and cell values as
// those tools take them from JSON and report them. Every reader names the
// command it reads for, so a mistake is reported for that command.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "engine/base/error.h"
#include "engine/session_fwd.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cell_args {

using Json = nlohmann::json;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::workbook::Workbook;

// A sheet and a range on it.
struct SheetRange {
  std::size_t sheet = 0;
  RangeRef range;
};
// A sheet and a cell on it.
struct SheetCell {
  std::size_t sheet = 0;
  CellRef cell;
};
// A sheet and distinct cells on it, in the order first met.
struct SheetCells {
  std::size_t sheet = 0;
  std::vector<CellRef> cells;
};

// The sheet named `name` (ASCII case ignored), or `fallback` without a
// name; "no sheet named `{}`" for `context` otherwise.
Result<std::size_t> sheet_named(const Workbook& workbook, const std::optional<std::string_view>& name,
                                std::size_t fallback, std::string_view context);

// A1 range text with an optional sheet before its last "!" (the active
// sheet without one); whole rows and columns are cut to the sheet's data.
Result<SheetRange> parse_range(const Workbook& workbook, std::string_view text, std::string_view context);

// The one cell under `key` of the active document's workbook.
Result<SheetCell> cell_arg(const session::Session& session, const Json& params, std::string_view key,
                           std::string_view context);

// Comma-separated cells and ranges, all on one sheet: at most `max` distinct
// cells, each once in the order met.
Result<SheetCells> cell_list(const Workbook& workbook, std::string_view text, std::string_view context,
                             std::size_t max);

// A JSON value as a cell value: strings are read as typed input in the
// workbook's date system, containers become their JSON text.
Value json_value(const Json& json, const Workbook& workbook);
// A cell value as the what-if tools report it: errors as their texts,
// arrays as their first element, numbers always as floats.
Json value_json(const Value& value);

// The active sheet's index of a workbook with at least one sheet.
std::size_t active_sheet(const Workbook& workbook);

}  // namespace quarn_engine::cell_args
