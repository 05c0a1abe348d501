#pragma once
// The relative shape of a formula's text, which lets a column of formulas
// such as "A1*2+1", "A2*2+1", ... be entered without parsing each one: two
// texts of one shape, entered at two cells, parse to trees that differ only
// in the parts of their references written without "$", by the distance
// between the cells. So the second tree is the first one shifted.

#include <string>
#include <string_view>

#include "core/addr.h"
#include "formula/ast.h"

namespace quarn_formula::shape {

using quarn_core::CellRef;

// Writes the shape of `text` (a formula without its "=") entered at `at`
// into `out`: the text with each cell reference replaced by its column and
// row, as offsets from `at` where written without "$". Everything else is
// kept byte for byte. False (and `out` unspecified) when the text holds a
// cell reference not spelled as the printer spells it (lower case, leading
// zeros), since its tree would print differently from the text.
bool relative_shape(std::string_view text, CellRef at, std::string& out);

// Whether the references of `tree`, the parse of `text`, are exactly the
// cell references relative_shape() finds in `text`, in order and with the
// same "$" parts, and no whole rows or columns. Only then does an equal
// shape vouch for an equal tree up to the shift.
bool shape_covers(const Expr& tree, std::string_view text);

}  // namespace quarn_formula::shape
