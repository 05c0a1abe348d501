#pragma once
// Formulas read from files of programs without dynamic arrays (`Formula::
// legacy`): the tree the evaluator computes them by, with the implicit
// intersection of their writing program written in as "@", and the text
// that shows them so.

#include <cstddef>
#include <string>

#include "formula/ast.h"

namespace quarn_model::workbook {
struct Workbook;
}
namespace quarn_model::cell {
struct Formula;
}

namespace quarn_calc::eval::legacy {

using quarn_formula::Expr;

// `tree` of a legacy formula on `sheet`, with its implicit intersections.
Expr tree(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, const Expr& tree);

// The formula's text as a user reads and re-enters it: a legacy formula
// with its "@" operators, any other formula as stored. No leading "=".
std::string shown_text(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                       const quarn_model::cell::Formula& formula);

}  // namespace quarn_calc::eval::legacy
