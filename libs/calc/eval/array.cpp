/*
 * Applies the value operators to plain values and arrays, and supplies element-by-element loops
 * that run a caller's function over one, two or three values. A broadcast operator enters at
 * binary_values, which settles the result's shape and hands element pairs to binary_scalar; that
 * reads them as numbers or text, and arithmetic results leave through checked. Failures travel as
 * error values, so one bad element does not stop an array. Exceeding the cell limit or the text
 * budget is different: it replaces the whole result with #NUM!.
 */
#include "calc/eval/array.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/parse.h"
#include "core/try.h"
#include "core/unicode.h"

namespace quarn_calc::eval::array {

namespace {

using quarn_core::TextBudget;
using quarn_core::value::compare;

std::expected<double, CellError> text_number(std::string_view s, DateSystem ds) {
  auto n = quarn_core::parse::parse_numeric(quarn_core::unicode::trim(s), ds);
  if (!n) return std::unexpected(CellError::Value);
  return n->number;
}

// A plain value (arrays read through their first element, nested too).
Value first_of(const Value& v) {
  Value x = v;
  while (x.is_array()) {
    const Array& a = x.as_array();
    // An empty array reads as Empty, so arithmetic then takes it as 0.
    if (a.data().empty()) return Value();
    // The element is moved out through a separate value because a refers to the array held by x,
    // which the assignment replaces.
    Value next = a.data()[0];
    x = std::move(next);
  }
  return x;
}

// The defaults make a plain value 1 x 1, which shape_of relies on when it returns {}.
struct Shape {
  std::size_t rows = 1;
  std::size_t cols = 1;
};

Shape shape_of(const Value& v) {
  if (!v.is_array()) return {};
  return {v.as_array().rows(), v.as_array().cols()};
}

}  // namespace

Value element(const Value& v, std::size_t r, std::size_t c) {
  if (!v.is_array()) return v;
  const Array& a = v.as_array();
  // A single row or column answers for every index: a 1 x 3 array asked for (5, 2) reads (0, 2). A
  // longer side keeps its index and may run past the end, which gives #N/A below.
  std::size_t rr = a.rows() == 1 ? 0 : r;
  std::size_t cc = a.cols() == 1 ? 0 : c;
  const Value* e = a.at(rr, cc);
  return e ? *e : Value::error(CellError::NA);
}

Value sub_array(const Array& a, std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
  std::vector<Value> out;
  // Both bounds are inclusive, so rows 2 to 4 make 3 rows. The subtraction is unsigned, so callers
  // must keep r0 <= r1 and c0 <= c1.
  out.reserve((r1 - r0 + 1) * (c1 - c0 + 1));
  for (std::size_t r = r0; r <= r1; ++r)
    for (std::size_t c = c0; c <= c1; ++c) {
      const Value* e = a.at(r, c);
      out.push_back(e ? *e : Value());
    }
  return Value::array(Array::unchecked(r1 - r0 + 1, c1 - c0 + 1, std::move(out)));
}

std::optional<uint64_t> cells_within_limit(uint64_t rows, uint64_t cols) {
  // Dividing the limit first keeps the product below from wrapping around. Zero rows skip the
  // division and give a count of 0, not none, so callers that need cells test for 0 themselves.
  if (rows != 0 && cols > kMaxCells / rows) return std::nullopt;
  uint64_t n = rows * cols;
  if (n > kMaxCells) return std::nullopt;
  return n;
}

std::expected<double, CellError> operand_number(const Value& v, DateSystem ds) {
  Value x = first_of(v);
  switch (x.kind()) {
    case Value::Kind::Number:
      return x.as_number();
    case Value::Kind::Bool:
      return x.as_bool() ? 1.0 : 0.0;
    case Value::Kind::Empty:
      return 0.0;
    case Value::Kind::Text:
      return text_number(x.as_text(), ds);
    case Value::Kind::Error:
      return std::unexpected(x.as_error());
    case Value::Kind::Array:
      // first_of has already unwrapped arrays, so this case only completes the switch.
      break;
  }
  return 0.0;
}

Value checked(double x) {
  if (!std::isfinite(x)) return Value::error(CellError::Num);
  // Negative zero also compares equal to 0, so this line drops its sign.
  if (x == 0) return Value::number(0);
  return Value::number(x);
}

Value arithmetic(BinOp op, double x, double y) {
  switch (op) {
    case BinOp::Add:
      return checked(x + y);
    case BinOp::Sub:
      return checked(x - y);
    case BinOp::Mul:
      return checked(x * y);
    case BinOp::Div:
      if (y == 0) return Value::error(CellError::Div0);
      return checked(x / y);
    default:
      // Only Pow is expected here. The zero base is settled before std::pow, which would give 1
      // for 0^0 and infinity for 0^-1, where the results wanted are #NUM! and #DIV/0!. A negative
      // base with a fractional exponent gives NaN, which checked turns into #NUM!.
      if (x == 0 && y == 0) return Value::error(CellError::Num);
      if (x == 0 && y < 0) return Value::error(CellError::Div0);
      return checked(std::pow(x, y));
  }
}

Value sign(quarn_formula::UnOpKind op, double x) {
  switch (op) {
    case quarn_formula::UnOpKind::Neg: return checked(-x);
    case quarn_formula::UnOpKind::Percent: return checked(x / 100);
    default: return checked(x);
  }
}

namespace {

// A plain operand's text, without copying a text's characters.
struct OperandText {
  std::string made;
  std::string_view text;  // a text operand's own characters
  bool own = false;
  // The view is built on request because moving this struct can move the characters of a short
  // string. When own is false it borrows from the operand, which must outlive it.
  std::string_view view() const { return own ? std::string_view(made) : text; }
};
std::expected<OperandText, CellError> operand_text(const Value& v) {
  if (v.is_text()) return OperandText{{}, v.as_text(), false};
  auto t = v.to_text();
  QUARN_TRY(t);
  return OperandText{std::move(*t), {}, true};
}

}  // namespace

Value binary_scalar(BinOp op, const Value& lv, const Value& rv, DateSystem ds) {
  // Arrays stand for their first element.
  if (lv.is_array() || rv.is_array()) return binary_scalar(op, first_of(lv), first_of(rv), ds);
  const Value& l = lv;
  const Value& r = rv;
  // With errors on both sides the left one wins, here and in the conversions below.
  if (l.is_error()) return l;
  if (r.is_error()) return r;
  switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
    case BinOp::Div:
    case BinOp::Pow: {
      if (l.is_number() && r.is_number()) return arithmetic(op, l.as_number(), r.as_number());
      auto a = operand_number(l, ds);
      auto b = operand_number(r, ds);
      if (!a) return Value::error(a.error());
      if (!b) return Value::error(b.error());
      return arithmetic(op, *a, *b);
    }
    case BinOp::Concat: {
      auto a = operand_text(l);
      if (!a) return Value::error(a.error());
      auto b = operand_text(r);
      if (!b) return Value::error(b.error());
      const std::string_view x = a->view(), y = b->view();
      // The limit is tested before the shortcuts, so an overlong text joined to nothing is still
      // #VALUE!.
      if (x.size() + y.size() > kMaxJoinedText) return Value::error(CellError::Value);
      // Joining nothing to a text gives that very text.
      if (y.empty() && l.is_text()) return l;
      if (x.empty() && r.is_text()) return r;
      // Here the left operand is not a text, so its converted form is the result: 5 joined to an
      // empty text gives the text "5".
      if (y.empty()) return Value::text(x);
      std::string s;
      s.reserve(x.size() + y.size());
      s.append(x);
      s.append(y);
      return Value::text(s);
    }
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge: {
      auto ord = compare(l, r);
      bool res = false;
      switch (op) {
        case BinOp::Eq:
          res = ord == 0;
          break;
        case BinOp::Ne:
          res = ord != 0;
          break;
        case BinOp::Lt:
          res = ord < 0;
          break;
        case BinOp::Gt:
          res = ord > 0;
          break;
        case BinOp::Le:
          res = !(ord > 0);
          break;
        default:
          res = !(ord < 0);
          break;
      }
      return Value::boolean(res);
    }
    default:
      return Value::error(CellError::Value);
  }
}

Value binary_values(BinOp op, const Value& l, const Value& r, DateSystem ds) {
  if (!l.is_array() && !r.is_array()) return binary_scalar(op, l, r, ds);
  if (l.is_array() != r.is_array()) {
    const Array& a = l.is_array() ? l.as_array() : r.as_array();
    std::vector<Value> out;
    out.reserve(a.data().size());
    TextBudget budget;
    for (const Value& e : a.data()) {
      // The operands keep their sides, since Sub, Div, Pow, Concat and the orderings depend on
      // them.
      out.push_back(l.is_array() ? binary_scalar(op, e, r, ds) : binary_scalar(op, l, e, ds));
      if (!budget.take(out.back())) return Value::error(CellError::Num);
    }
    return Value::array(Array::unchecked(a.rows(), a.cols(), std::move(out)));
  }
  const Array& a = l.as_array();
  const Array& b = r.as_array();
  // A single row takes the other side's count, otherwise the larger count wins. So 1 x 3 with 2 x
  // 1 gives 2 x 3, while 2 x 2 with 3 x 2 gives 3 x 2 whose last row is #N/A. A single row against
  // zero rows gives zero, which is refused below.
  std::size_t rows = a.rows() == 1 ? b.rows() : (b.rows() == 1 ? a.rows() : std::max(a.rows(), b.rows()));
  std::size_t cols = a.cols() == 1 ? b.cols() : (b.cols() == 1 ? a.cols() : std::max(a.cols(), b.cols()));
  auto n = cells_within_limit(rows, cols);
  if (!n || *n == 0) return Value::error(CellError::Num);
  std::vector<Value> out;
  out.reserve(*n);
  TextBudget budget;
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      out.push_back(binary_scalar(op, element(l, i, j), element(r, i, j), ds));
      if (!budget.take(out.back())) return Value::error(CellError::Num);
    }
  return Value::array(Array::unchecked(rows, cols, std::move(out)));
}

Value map_unary(const Value& v, quarn_formula::ast::FnRef<Value(double)> f, bool keep_text, DateSystem ds) {
  if (v.is_error()) return v;
  if (v.is_array()) {
    const Array& a = v.as_array();
    std::vector<Value> out;
    out.reserve(a.data().size());
    // Each element goes through the same rules, so an error stays in its own cell and a nested
    // array stays nested.
    for (const Value& e : a.data()) out.push_back(map_unary(e, f, keep_text, ds));
    return Value::array(Array::unchecked(a.rows(), a.cols(), std::move(out)));
  }
  if (keep_text && v.is_text()) return v;
  auto x = operand_number(v, ds);
  if (!x) return Value::error(x.error());
  return f(*x);
}

std::optional<Value> single(const Value& v) {
  if (!v.is_array()) return v;
  const Array& a = v.as_array();
  if (a.data().empty()) return Value();
  // Only one level is opened: the element returned may itself be an array.
  if (a.data().size() == 1) return a.data()[0];
  return std::nullopt;
}

Value zip2(const Value& a, const Value& b, quarn_formula::ast::FnRef<Value(const Value&, const Value&)> f) {
  // Two plain values give f's result directly, not wrapped in a 1 x 1 array.
  if (!a.is_array() && !b.is_array()) return f(a, b);
  Shape sa = shape_of(a), sb = shape_of(b);
  std::size_t rows = std::max(sa.rows, sb.rows), cols = std::max(sa.cols, sb.cols);
  auto n = cells_within_limit(rows, cols);
  if (!n || *n == 0) return Value::error(CellError::Num);
  std::vector<Value> out;
  out.reserve(*n);
  TextBudget budget;
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      // Where one operand is too short, f receives #N/A for it, so f itself decides what errors
      // become.
      out.push_back(f(element(a, i, j), element(b, i, j)));
      if (!budget.take(out.back())) return Value::error(CellError::Num);
    }
  return Value::array(Array::unchecked(rows, cols, std::move(out)));
}

Value zip3(const Value& a, const Value& b, const Value& c,
           quarn_formula::ast::FnRef<Value(const Value&, const Value&, const Value&)> f) {
  // Unlike zip2 there is no shortcut for plain values: three of them still give a 1 x 1 array.
  Shape sa = shape_of(a), sb = shape_of(b), sc = shape_of(c);
  std::size_t rows = std::max({sa.rows, sb.rows, sc.rows}), cols = std::max({sa.cols, sb.cols, sc.cols});
  auto n = cells_within_limit(rows, cols);
  if (!n || *n == 0) return Value::error(CellError::Num);
  std::vector<Value> out;
  out.reserve(*n);
  TextBudget budget;
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      out.push_back(f(element(a, i, j), element(b, i, j), element(c, i, j)));
      if (!budget.take(out.back())) return Value::error(CellError::Num);
    }
  return Value::array(Array::unchecked(rows, cols, std::move(out)));
}

}  // namespace quarn_calc::eval::array
