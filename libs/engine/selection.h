#pragma once
// The selection an open document keeps (active cell, anchor, selected
// areas) and the two navigation searches of the grid: the current region
// around a cell and the jump to the edge of a data block.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/addr.h"

namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::selection {

using quarn_core::addr::CellRef;
using quarn_core::addr::RangeRef;

struct Selection {
  CellRef active{};
  CellRef anchor{};
  // The last range is the current one; an empty list means the cell `active`.
  std::vector<RangeRef> ranges{RangeRef::cell(CellRef{})};

  // A1 active, A1 anchor, the one range A1.
  static Selection a1() { return Selection{}; }
  static Selection at(std::uint32_t row, std::uint32_t col);
  static Selection range(const RangeRef& r);

  // "B2,A:C,1:5"; empty for no ranges.
  std::string text() const;
  // The smallest rectangle around every range; the active cell without ranges.
  RangeRef bounds() const;
  // The last range becomes the rectangle of the anchor and the cell.
  void extend_to(std::uint32_t row, std::uint32_t col);
  // Moves the active cell one step inside the current range, wrapping.
  void cycle(bool forward, bool by_row);
  // Grows every range that is not whole rows or columns to whole merges.
  void expand_merges(const quarn_model::sheet::Sheet& sheet);

  // {"active": {"row", "col"}, "anchor": ..., "ranges": [{"start", "end"}]}
  nlohmann::json to_json() const;

  friend bool operator==(const Selection&, const Selection&) = default;
};

// The block of occupied cells around (row, col), corners included.
RangeRef current_region(const quarn_model::sheet::Sheet& sheet, std::uint32_t row, std::uint32_t col);
// The cell a control-arrow move from (row, col) by the steps reaches.
CellRef jump(const quarn_model::sheet::Sheet& sheet, std::uint32_t row, std::uint32_t col, int row_step,
             int col_step);

// The JSON form of a cell and of a range.
nlohmann::json cell_json(const CellRef& c);
nlohmann::json range_json(const RangeRef& r);

}  // namespace quarn_engine::selection

namespace quarn_engine {
using selection::Selection;
}  // namespace quarn_engine
