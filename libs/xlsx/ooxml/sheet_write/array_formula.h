#pragma once
// Whether a formula stored in one cell must be saved as an array formula
// over that cell: a static look at its tree for an array meeting a place
// that takes one value, outside the functions that take arrays, so that
// other programs keep evaluating it as an array. Nothing is evaluated and
// nothing in the workbook changes.

#include <cstddef>
#include <cstdint>

#include "formula/ast.h"
#include "model/cell.h"
#include "model/workbook.h"

namespace quarn_xlsx::sheet_write::array_formula {

using quarn_formula::Expr;

// What the scan finds of one node.
struct Shape {
  bool array = false;   // array-shaped (several cells, or of unknown size)
  bool forced = false;  // an array meets a one-value place below this node
};

// False for a formula whose text does not parse.
bool needs_array(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, std::uint32_t row,
                 std::uint32_t col, const quarn_model::cell::Formula& formula);

// An INDEX row or column argument that surely picks one line: a number
// literal of at least 1, or a MATCH/XMATCH call whose shape is scalar.
bool positive_index(const Expr& node, const Shape* shape);

}  // namespace quarn_xlsx::sheet_write::array_formula
