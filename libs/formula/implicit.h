#pragma once
// Where a formula written by a program without dynamic arrays intersects
// implicitly. Such a program reads a multi-cell reference at a place that
// takes one value as the one cell in the formula's own row or column, and
// shows the first value of a multi-valued result. `legacy_form` writes that
// down with the "@" operator, so that the evaluator computes what the
// writing program computed, and the printed tree reads as a dynamic-array
// program shows the formula.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formula/ast.h"

namespace quarn_formula::implicit {

using ast::Expr;

// How a function takes one of its arguments.
enum class Param : uint8_t {
  One,      // one value: a multi-cell reference here is intersected
  Whole,    // a reference or an array taken whole (SUM's arguments)
  Arrays,   // evaluated as arrays: nothing below it intersects (SUMPRODUCT's)
  Through,  // handed on as the call's own result (IF's branches)
  Shape,    // a reference whose size shapes the result (ROW's): the call
            // gives its first value only
};

// What the rewrite needs to know of functions and names; the calculation
// engine answers from its function registry and the workbook.
class Signatures {
 public:
  virtual ~Signatures() = default;
  // How argument i of `count` arguments of function `fn` (upper case) is taken.
  virtual Param param(std::string_view fn, std::size_t i, std::size_t count) const = 0;
  // Whether a call (a Call node) may give a reference or an array whatever
  // its arguments hold (INDEX without both positions, OFFSET, TRANSPOSE).
  virtual bool gives_many(const Expr& call) const = 0;
  // Whether a name may stand for several cells or values.
  virtual bool name_gives_many(std::string_view name) const = 0;
};

// The tree with "@" where its writing program intersected: at multi-cell
// references and reference-giving calls in one-value places, and around a
// result that may hold several values. A tree that needs none comes back
// as the same nodes.
Expr legacy_form(const Expr& e, const Signatures& sig);

// Whether legacy_form may give another tree: false when nothing in the tree
// can stand for several cells or values (most formulas of such a program
// read single cells), which a walk tells without asking how every function
// takes each argument.
bool may_intersect(const Expr& e, const Signatures& sig);

// Whether the rewrite takes the reference for several cells: a span of
// sheets, whole rows or columns, or a rectangle whose corners differ.
bool stands_for_many(const ast::Reference& r);

}  // namespace quarn_formula::implicit
