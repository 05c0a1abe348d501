// The unary operators and the binary operators of formulas: value operators
// over values and arrays, reference operators over areas.

#include <vector>

#include "calc/eval/array.h"
#include "calc/eval/evaluator.h"
#include "core/inline_stack.h"

namespace quarn_calc::eval {

using quarn_formula::BinOp;
using quarn_formula::TrimMode;
using quarn_formula::UnOp;
using quarn_formula::UnOpKind;

namespace {

// The test rests on the declaration order of BinOp: an operator counts as a value operator only if
// it stands at or before Ge, so where a new enumerator is placed decides how binary treats it.
bool is_value_op(BinOp op) { return static_cast<int>(op) <= static_cast<int>(BinOp::Ge); }

// The error rule of reference operators applied to non-references.
Ev non_reference(const Ev& l, const Ev& r) {
  if (l.is_error()) return l;
  if (r.is_error()) return r;
  return Ev::error(CellError::Value);
}

}  // namespace

// Reference operators are settled first because they need their operands as areas. The others go
// through value(), which yields what array::binary_values can compute on.
Ev Evaluator::binary(const Expr& node) {
  BinOp op = node.binop();
  if (op == BinOp::Range || op == BinOp::Union || op == BinOp::Isect) {
    Ev l = eval(node.lhs());
    Ev r = eval(node.rhs());
    if (!l.is_areas() || !r.is_areas()) return non_reference(l, r);
    const Areas& la = l.areas();
    const Areas& ra = r.areas();
    if (op == BinOp::Range) {
      // The result is the smallest box around the areas of both sides, so B2 joined with D1:D5
      // gives B1:D5. One box can lie on one sheet only, hence the error when any area is
      // elsewhere.
      Areas all = la;
      all.insert(all.end(), ra.begin(), ra.end());
      if (all.empty()) return Ev::error(CellError::Ref);
      RangeRef box = all[0].range;
      for (const Area& a : all) {
        if (a.sheet != all[0].sheet) return Ev::error(CellError::Value);
        box = RangeRef::union_of(box, a.range);
      }
      return Ev::area({box, all[0].sheet});
    }
    if (op == BinOp::Union) {
      // Areas are appended left then right without merging, so a cell that lies in both operands
      // appears twice in the result.
      Areas all = la;
      all.insert(all.end(), ra.begin(), ra.end());
      return Ev::areas(std::move(all));
    }
    if (la.empty() || ra.empty()) return Ev::error(CellError::Null);
    Areas out;
    // Each left area meets each right one, so (A1:C3,E1:E5) crossed with A2:E2 gives the two areas
    // A2:C2 and E2. Pairs on different sheets have nothing in common.
    for (const Area& a : la)
      for (const Area& b : ra) {
        if (a.sheet != b.sheet) continue;
        if (auto x = RangeRef::intersection(a.range, b.range)) out.push_back({*x, a.sheet});
      }
    if (out.empty()) return Ev::error(CellError::Null);
    return Ev::areas(std::move(out));
  }
  // One operator over operands that are no such chain (the commonest).
  if (!node.lhs().is(Expr::Kind::Binary) || !is_value_op(node.lhs().binop())) {
    Value l = value(node.lhs());
    Value r = value(node.rhs());
    return made(array::binary_values(op, l, r, date_system()));
  }
  // A left-nested chain of value operators is walked without recursion; a
  // short one (nearly every formula) without a heap allocation either.
  quarn_core::InlineStack<const Expr*, 16> chain;
  // The walk down pushes the outermost operator first, so popping starts at the innermost. For
  // 1-2-3 it stops at 1, then computes 1-2 = -1 and -1-3 = -4. Right operands are evaluated just
  // before use, which keeps evaluation left to right.
  const Expr* left = &node;
  while (left->is(Expr::Kind::Binary) && is_value_op(left->binop())) {
    chain.push_back(left);
    left = &left->lhs();
  }
  Value acc = value(*left);
  while (!chain.empty()) {
    const Expr* step = chain.back();
    chain.pop_back();
    Value r = value(step->rhs());
    acc = array::binary_values(step->binop(), acc, r, date_system());
  }
  return made(std::move(acc));
}

Ev Evaluator::unary(UnOp op, const Expr& operand) {
  switch (op.kind) {
    case UnOpKind::Neg:
      return array::map_unary(value(operand), [](double x) { return array::sign(UnOpKind::Neg, x); }, false,
                              date_system());
    case UnOpKind::Plus:
      return array::map_unary(value(operand), [](double x) { return array::sign(UnOpKind::Plus, x); }, true,
                              date_system());
    case UnOpKind::Percent:
      return array::map_unary(value(operand), [](double x) { return array::sign(UnOpKind::Percent, x); }, false,
                              date_system());
    // A lambda or a single value passes through, and an array gives its first element, or a blank
    // when it has none.
    case UnOpKind::At: {
      Ev ev = eval(operand);
      if (ev.is_lambda()) return ev;
      if (ev.is_value()) {
        if (!ev.value().is_array()) return ev;
        const Array& a = ev.value().as_array();
        return a.data().empty() ? Value() : a.data()[0];
      }
      if (ev.areas().size() != 1) return Ev::error(CellError::Value);
      const Area& a = ev.areas()[0];
      const RangeRef& r = a.range;
      if (r.start == r.end) return host_.cell_value(a.sheet, r.start.row, r.start.col);
      // A single column is read in the formula's own row: @A1:A10 in C4 reads A4, while in C12 it
      // is #VALUE!. A single row works the same way by column. A block with several rows and
      // columns has no such line and ends in the error below.
      if (r.start.col == r.end.col) {
        if (row_ >= r.start.row && row_ <= r.end.row) return host_.cell_value(a.sheet, row_, r.start.col);
      } else if (r.start.row == r.end.row) {
        if (col_ >= r.start.col && col_ <= r.end.col) return host_.cell_value(a.sheet, r.start.row, col_);
      }
      return Ev::error(CellError::Value);
    }
    case UnOpKind::Spill: {
      Ev ev = eval(operand);
      if (ev.is_error()) return ev;
      if (!ev.is_areas() || ev.areas().size() != 1) return Ev::error(CellError::Ref);
      const Area& a = ev.areas()[0];
      // Only one cell can anchor a spill. The host then reports the range spilled from it, and
      // having none is #REF!.
      if (a.range.start != a.range.end) return Ev::error(CellError::Ref);
      auto s = host_.spill_range(a.sheet, a.range.start.row, a.range.start.col);
      if (!s) return Ev::error(CellError::Ref);
      return Ev::area({*s, a.sheet});
    }
    case UnOpKind::Trim: {
      Ev ev = eval(operand);
      // A mode other than the two one-sided ones sets both flags, so it trims at both ends. The
      // same pair serves both dimensions.
      bool lead = op.mode != TrimMode::Trailing;
      bool trail = op.mode != TrimMode::Leading;
      auto r = trim_ev(ev, TrimFlags{lead, trail, lead, trail});
      if (!r) return Ev::error(r.error());
      return std::move(*r);
    }
  }
  return Ev::error(CellError::Value);
}

}  // namespace quarn_calc::eval
