/*
 * Evaluates a formula's expression tree as if it stood in one cell. eval() checks the limits and
 * hands each node to eval_node(), which gives a value, a list of areas or a lambda; value() wants
 * a plain value and sends areas and lambdas on through deref(), where cells are finally read from
 * the host. Sheet, binding frame and reference move are fields that every nested call reads, so
 * whoever changes them for a subtree must put them back. The free functions at the end build a
 * fresh evaluator for each evaluation.
 */
#include "calc/eval/evaluator.h"

#include <cmath>
#include <limits>
#include <vector>

#include "calc/eval/array.h"
#include "calc/eval/resolve.h"
#include "core/unicode.h"
#include "formula/adjust.h"
#include "formula/names.h"
#include "model/workbook.h"

namespace quarn_calc::eval {

using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_formula::Reference;
using quarn_formula::RefKind;
using quarn_formula::SheetSel;
using quarn_formula::StructRef;

int64_t to_int(double x) {
  if (std::isnan(x)) return 0;
  double t = std::trunc(x);
  // The literal is 2^63, one more than the largest int64_t, which a double cannot hold exactly.
  // Testing with >= therefore stops 2^63 itself from reaching the cast, where an out-of-range
  // value is undefined behaviour.
  if (t >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (t <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(t);
}

namespace {

// Byte-equal texts, compared inline: the names a formula binds and calls
// are short.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A signed char would make bytes from 0x80 up negative, hence the cast in the test.
bool ascii_only(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Restores a field on scope exit.
template <class T>
struct Restore {
  T& ref;
  // Copied when the guard is built, so the guard must be declared before the assignment it undoes.
  T saved;
  ~Restore() { ref = saved; }
};

}  // namespace

DateSystem Evaluator::date_system() {
  if (!date_system_known_) {
    date_system_ = host_.workbook().date_system;
    date_system_known_ = true;
  }
  return date_system_;
}

// Runs whenever depth_ is 0 and sets the base that deeper nodes measure from. When the host gives
// no stack top, the base is the current position and the use counted here is 0. The distance is
// taken in either direction, so it does not matter which way the stack grows.
bool Evaluator::room_for_first_node(std::uintptr_t here) {
  stack_base_ = host_.stack_top().value_or(here);
  std::uintptr_t used = here > stack_base_ ? here - stack_base_ : stack_base_ - here;
  if (used > kStackLimit) return stack_spent();
  return true;
}

bool Evaluator::stack_spent() {
  host_.stack_exhausted();
  return false;
}

// Both checks come before depth_ is raised, so a refused node leaves the count as it was. Every
// node costs one unit of lambda work, which is charged only inside a lambda call.
Ev Evaluator::eval(const Expr& e) {
  if (!room_for_node()) return Ev::error(CellError::Num);
  if (!lambda_work(1)) return Ev::error(CellError::Calc);
  ++depth_;
  Ev r = eval_node(e);
  --depth_;
  return r;
}


Ev Evaluator::eval_moved(const Expr& e, std::int64_t rows, std::int64_t cols) {
  Restore<std::int64_t> keep_rows{moved_rows_, moved_rows_};
  Restore<std::int64_t> keep_cols{moved_cols_, moved_cols_};
  moved_rows_ = rows;
  moved_cols_ = cols;
  return eval(e);
}

Reference Evaluator::placed(const Reference& r) const {
  return quarn_formula::adjust::shift_ref_wrapping(r, moved_rows_, moved_cols_);
}

bool Evaluator::moves(const Reference& r) const {
  return (moved_rows_ != 0 || moved_cols_ != 0) && quarn_formula::adjust::has_relative_part(r.kind);
}

// A reference that names a sheet is refused here, even if that sheet is the formula's own, and
// takes the longer way through reference_areas().
std::optional<CellRef> Evaluator::local_cell_of_ref(const Expr& e) const {
  if (e.ref().sheet.kind() != SheetSel::Kind::Local) return std::nullopt;
  const Reference& r = e.ref();
  if (r.kind.is_cell()) {
    // The commonest reference, moved without copying it.
    return quarn_formula::adjust::moved_cell(r.kind.a, moved_rows_, moved_cols_);
  }
  // The ends are compared after the move, so a range such as B2:B2 also counts as one cell.
  const RangeRef rect = moves(r) ? placed(r).range() : r.range();
  if (rect.start != rect.end) return std::nullopt;
  return rect.start;
}

Value Evaluator::value(const Expr& e) {
  // A reference to one cell of the formula's own sheet, the commonest
  // operand, reads the cell without making its list of areas.
  if (const std::optional<CellRef> c = local_cell(e)) {
    // The shortcuts skip eval(), so they make its checks here: the same limits hold and the same
    // unit of lambda work is spent.
    if (std::optional<Value> refused = leaf_refused()) return std::move(*refused);
    return host_.cell_value(sheet_, c->row, c->col);
  }
  // So is a literal, the next commonest, without its Ev, and a LET name or
  // a lambda's parameter bound to a value.
  switch (e.kind()) {
    case Expr::Kind::Number:
      if (std::optional<Value> refused = leaf_refused()) return std::move(*refused);
      return array::checked(e.number_value());
    case Expr::Kind::Text:
      if (std::optional<Value> refused = leaf_refused()) return std::move(*refused);
      return e.text_value();
    case Expr::Kind::Name:
      // A name bound to areas or to a lambda leaves the switch and goes through eval() and deref()
      // below.
      if (const Ev* bound = local(e.name()); bound && bound->is_value()) {
        if (std::optional<Value> refused = leaf_refused()) return std::move(*refused);
        return bound->value();
      }
      break;
    default:
      break;
  }
  Ev ev = eval(e);
  if (ev.is_value()) return std::move(ev).take_value();
  return deref(ev);
}

Ev Evaluator::eval_node(const Expr& e) {
  using K = Expr::Kind;
  switch (e.kind()) {
    case K::Number:
      return array::checked(e.number_value());
    case K::Text:
      return e.text_value();
    case K::Bool:
      return Value::boolean(e.bool_value());
    case K::Error:
      return Ev::error(e.error_value());
    case K::Array:
      return array_literal(e);
    // Only the areas are worked out here; no cell is read until deref() asks for values.
    case K::Ref: {
      // Most references are read unmoved: no copy of the reference then.
      auto a = moves(e.ref()) ? reference_areas(placed(e.ref())) : reference_areas(e.ref());
      if (!a) return Ev::error(a.error());
      return Ev::areas(std::move(*a));
    }
    case K::Name:
      return name(e.name());
    case K::Struct:
      return structured(e.struct_ref());
    case K::Unary:
      return unary(e.unop(), e.operand());
    case K::Binary:
      return binary(e);
    case K::Call:
      return call(e.fn_name(), e.args());
    // The arguments are handed to apply_lambda() unevaluated. An error in the callee's place is
    // the result itself; anything else that is not a lambda gives #VALUE!.
    case K::Apply: {
      Ev callee = eval(e.callee());
      if (callee.is_lambda()) return apply_lambda(callee.lambda(), e.args());
      if (callee.is_error()) return callee;
      return Ev::error(CellError::Value);
    }
    case K::Missing:
      return Value();
    // Goes back through eval(), so parentheses count as a level of nesting, and a reference inside
    // them stays a reference.
    case K::Paren:
      return eval(e.operand());
  }
  return Ev::error(CellError::Value);
}

Ev Evaluator::array_literal(const Expr& e) {
  std::size_t rows = e.array_row_count();
  // Must come before the width is read from row 0. For {1,2;3,4} rows and cols are both 2, and the
  // data is 1, 2, 3, 4, row by row.
  if (rows == 0) return Ev::error(CellError::Value);
  std::size_t cols = e.array_row(0).size();
  std::vector<Value> data;
  for (std::size_t r = 0; r < rows; ++r)
    for (const Expr& x : e.array_row(r)) data.push_back(value(x));
  auto a = Array::make(rows, cols, std::move(data));
  if (!a) return Ev::error(CellError::Value);
  return Value::array(std::move(*a));
}

Value Evaluator::deref(const Ev& ev) {
  if (ev.is_value()) return ev.value();
  if (ev.is_lambda()) return Value::error(CellError::Calc);
  // A list of several areas has no single value, so it gives #VALUE!, as an empty list does.
  if (ev.areas().size() != 1) return Value::error(CellError::Value);
  return area_value(ev.areas()[0]);
}

RangeRef Evaluator::clip_to_used(std::size_t sheet, const RangeRef& r) {
  if (sheet >= host_.workbook().sheets.size()) return r;
  RangeRef out = r;
  auto u = host_.used_range(sheet);
  // With no used range, the rectangle shrinks to its first cell and never becomes empty.
  if (!u) {
    out.end = out.start;
    return out;
  }
  // Only the end moves, and never before the start. With a used range ending in row 10, rows 1 to
  // 5000 become 1 to 10, while rows 20 to 5000 become row 20 alone.
  out.end.row = std::min(std::max(u->end.row, r.start.row), r.end.row);
  out.end.col = std::min(std::max(u->end.col, r.start.col), r.end.col);
  return out;
}

RangeRef Evaluator::read_rect(const Area& a) {
  const RangeRef& r = a.range;
  uint64_t cells = r.cell_count();
  // A range reaching the last row counts as large above 16,384 cells. Any other must also reach
  // the last column or exceed 1,048,576 cells: a block of 200 by 100 touching neither edge is read
  // whole.
  bool large = r.end.row == kLastRow ? cells > 16'384
                                     : cells > 16'384 && (r.end.col == kLastCol || cells > 1'048'576);
  return large ? clip_to_used(a.sheet, r) : r;
}

Value Evaluator::area_value(const Area& a) {
  // A reference to one cell gives the cell's own value, not an array of one.
  if (a.range.start == a.range.end) return host_.cell_value(a.sheet, a.range.start.row, a.range.start.col);
  const RangeRef r = read_rect(a);
  uint64_t rows = r.height(), cols = r.width();
  // The limit and the lambda work apply to the clipped size, and both are tested before any cell
  // of the range is fetched.
  if (rows * cols > kMaxCells) return Value::error(CellError::Num);
  if (!lambda_work(rows * cols)) return Value::error(CellError::Calc);
  if (rows == 0 || cols == 0) return Value::error(CellError::Value);
  if (rows == 1 && cols == 1) {
    // A clipped rectangle of one cell still reads as an array.
    std::vector<Value> one{host_.cell_value(a.sheet, r.start.row, r.start.col)};
    return Value::array(Array::unchecked(1, 1, std::move(one)));
  }
  // An array the host already has for this rectangle is used as it is; otherwise the values are
  // fetched and a new one is built.
  if (std::optional<Value> kept = host_.range_array(a.sheet, r)) return std::move(*kept);
  std::vector<Value> vals = host_.range_values(a.sheet, r);
  auto arr = Array::make(rows, cols, std::move(vals));
  if (!arr) return Value::error(CellError::Value);
  return Value::array(std::move(*arr));
}

std::expected<Areas, CellError> Evaluator::reference_areas(const Reference& ref) {
  RangeRef rect = ref.range();
  const Workbook& wb = host_.workbook();
  Areas out;
  switch (ref.sheet.kind()) {
    // Uses sheet_, which definition_value() switches while a name's definition is evaluated.
    case SheetSel::Kind::Local:
      out.push_back({rect, sheet_});
      break;
    case SheetSel::Kind::One: {
      auto s = wb.sheet_index(ref.sheet.first());
      if (!s) return std::unexpected(CellError::Ref);
      out.push_back({rect, *s});
      break;
    }
    case SheetSel::Kind::Span: {
      auto a = wb.sheet_index(ref.sheet.first());
      auto b = wb.sheet_index(ref.sheet.last());
      if (!a || !b) return std::unexpected(CellError::Ref);
      // The ends may be written in either order: sheets at 3 and 1 still give areas on 1, 2 and 3,
      // in that order.
      for (std::size_t s = std::min(*a, *b); s <= std::max(*a, *b); ++s) out.push_back({rect, s});
      break;
    }
  }
  return out;
}

const Ev* Evaluator::local(std::string_view name) const {
  // Runs from the newest binding down, so an inner one hides an outer one of the same name.
  // Counting with i - 1 keeps the unsigned index from passing below zero when frame_ is 0.
  for (std::size_t i = locals_.size(); i > frame_; --i) {
    const std::string& bound = locals_[i - 1].name;
    // Nearly always spelled as it was bound: compared byte for byte first.
    if (same_bytes(bound, name)) return &locals_[i - 1].value;
    // ASCII names of other lengths never match; letters outside ASCII may
    // fold to other lengths.
    if (bound.size() != name.size() && ascii_only(bound) && ascii_only(name)) continue;
    if (quarn_formula::same_name(bound, name)) return &locals_[i - 1].value;
  }
  return nullptr;
}

// Bindings win over the workbook's names, and a defined name wins over a table.
Ev Evaluator::name(std::string_view text) {
  if (const Ev* bound = local(text)) return *bound;
  // A name met before in this evaluation (a recursive LAMBDA calls itself
  // by name at every step) is neither looked up nor parsed again, and one
  // that is a LAMBDA gives the lambda it gave before.
  for (std::size_t i = 0; i < name_trees_.size(); ++i) {
    const NameTree& known = name_trees_[i];
    // The sheet is part of the key because a name is resolved from the sheet it is read on. The
    // text must match exactly, so another spelling gets an entry of its own.
    if (known.sheet != sheet_ || known.text != text) continue;
    // A definition that did not parse is remembered too, as an entry without a tree.
    if (!known.tree) return Ev::error(CellError::Name);
    if (known.lambda) return Ev::lambda(known.lambda);
    // A handle of its own: the list may grow while the tree is evaluated.
    const Expr tree = *known.tree;
    return definition_value(tree, known.target_sheet, i);
  }
  const resolve::NameTarget target = resolve::name(host_.workbook(), sheet_, text);
  if (target.defined) {
    auto e = resolve::definition(*target.defined, row_, col_);
    // This value means the tree is not kept: it is never below the list's size, so
    // definition_value() stores no lambda for it.
    std::size_t slot = kMaxNameTrees;
    if (name_trees_.size() < kMaxNameTrees) {
      // Made whole at once: the kept lambdas stay where they are while
      // they are called (named_lambda).
      name_trees_.reserve(kMaxNameTrees);
      slot = name_trees_.size();
      // Added before the definition is evaluated, so a definition that mentions its own name finds
      // the tree here.
      name_trees_.push_back({std::string(text), sheet_, target.sheet, e, nullptr});
    }
    if (!e) return Ev::error(CellError::Name);
    return definition_value(*e, target.sheet, slot);
  }
  if (target.table) return Ev::area(*target.table);
  return Ev::error(CellError::Name);
}

Ev Evaluator::definition_value(const Expr& tree, std::size_t sheet, std::size_t slot) {
  Restore<std::size_t> keep{sheet_, sheet_};
  // References without a sheet in the definition are now read on this sheet, while row_ and col_
  // stay those of the formula's cell.
  sheet_ = sheet;
  // A name means the same wherever it is used: the bindings of the formula
  // that uses it are not seen by its definition.
  Restore<std::size_t> keep_frame{frame_, frame_};
  frame_ = locals_.size();
  // Below, only a definition that is itself a LAMBDA call has its result kept; one that reaches a
  // lambda through another function, such as IF, is evaluated again at each use.
  Ev ev = eval_moved(tree, 0, 0);
  // A definition that is a LAMBDA makes the same lambda every time.
  if (slot < name_trees_.size() && ev.is_lambda() && tree.is(Expr::Kind::Call) &&
      quarn_core::unicode::eq_ignore_ascii_case(tree.fn_name(), "LAMBDA"))
    name_trees_[slot].lambda = ev.lambda();
  return ev;
}

// Null does not mean the name is undefined, only that no kept lambda can be used; name() still has
// to be asked. Bindings are searched only after an entry matches.
const LambdaRef* Evaluator::named_lambda(std::string_view text) const {
  for (const NameTree& known : name_trees_)
    if (known.lambda && known.sheet == sheet_ && same_bytes(known.text, text))
      return local(text) ? nullptr : &known.lambda;
  return nullptr;
}

Ev Evaluator::structured(const StructRef& s) {
  auto area = resolve::structured(host_.workbook(), sheet_, row_, col_, s);
  if (!area) return Ev::error(area.error());
  return Ev::area(*area);
}

std::expected<double, CellError> Evaluator::arg_num(std::span<const Expr> args, std::size_t i, double def) {
  // The default stands for an argument past the end and for one left empty, as the second in
  // F(1,,3). A reference to an empty cell is neither and is converted like any operand.
  if (i >= args.size() || args[i].is(Expr::Kind::Missing)) return def;
  return array::operand_number(value(args[i]), date_system());
}

// The result may still be a list of areas or a lambda, whereas evaluate_value() reads it down to a
// value.
Ev evaluate(Host& host, std::size_t sheet, uint32_t row, uint32_t col, const Expr& expr) {
  Evaluator ev(host, sheet, row, col);
  return ev.eval(expr);
}

Value evaluate_value(Host& host, std::size_t sheet, uint32_t row, uint32_t col, const Expr& expr) {
  return evaluate_moved_value(host, sheet, row, col, expr, 0, 0);
}

Value evaluate_moved_value(Host& host, std::size_t sheet, uint32_t row, uint32_t col, const Expr& expr,
                           std::int64_t rows, std::int64_t cols) {
  Evaluator ev(host, sheet, row, col);
  // Must be set before the tree is read. With rows 2 and cols 0, A1 is read as A3 while $A$1
  // stays.
  ev.move_references(rows, cols);
  return ev.value(expr);
}

}  // namespace quarn_calc::eval
