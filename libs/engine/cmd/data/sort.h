#pragma once
// Sorting a block of cells by up to 64 keys (values, fill colour or font
// colour, a custom order, by rows or by columns, with or without case). The
// block's rows (or columns) move as wholes: each cell with its value,
// formula (re-anchored), format, code, picture, note and link; row records
// travel with rows and objects anchored in the block follow their lines.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "engine/command.h"

namespace quarn_model::sheet {
class Sheet;
}
namespace quarn_model::features {
struct Anchor;
}
namespace quarn_model::cell {
struct Cell;
}

namespace quarn_engine::cmd::data::sort {

using quarn_core::RangeRef;
using quarn_core::CellRef;

struct SortKey {
  std::string by = "values";  // "values", "cellColor", "fontColor"; any other compares all equal
  std::optional<std::vector<std::string>> custom_list;
  std::uint32_t line = 0;  // the sheet column read (sorting rows), the sheet row (sorting columns)
  bool descending = false;
};

// data.sortAscending / data.sortDescending: {range?, column?} → {sorted}.
Result<Json> quick_sort(Session& session, const Json& params, bool ascending);
// data.sort: {range?, header?, keys, orientation?, matchCase?} → {sorted}, or
// null with a "sort" dialog request when no key is usable.
Result<Json> sort(Session& session, const Json& params);
// The block and sheet of the three sort commands; errors name data.sort.
Result<std::pair<std::size_t, RangeRef>> sort_target(Session& session, const Json& params);
// Checks and sorts the block in one edit transaction: {"sorted": "A2:C10"}.
Result<Json> do_sort(Session& session, std::size_t sheet, RangeRef block, bool header, std::vector<SortKey> keys,
                     bool by_cols, bool match_case);
// A formula cell moved from `from` to `to` re-anchored there: its relative
// references and array range shifted by as much; other cells unchanged.
void reanchor(quarn_model::cell::Cell& cell, CellRef from, CellRef to);
// The tie order of case-sensitive sorting: a lower-case letter first.
std::weak_ordering case_order(std::string_view a, std::string_view b);

}  // namespace quarn_engine::cmd::data::sort
