#pragma once
// What the formula evaluator needs from its surroundings (the Host), the
// results it produces (Ev: a value, unread references or a lambda) and the
// entry points that evaluate one formula as if it stood in a given cell.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/addr.h"
#include "core/sums.h"
#include "core/value.h"
#include "formula/ast.h"

namespace quarn_functions::lookups {
class Memo;
}

namespace quarn_model::cell {
struct Cell;
}
namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_calc::eval {

using quarn_core::Array;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_formula::Expr;
using quarn_model::workbook::Workbook;

// Limits of one evaluation.
inline constexpr std::size_t kMaxDepth = 400;                 // nesting of eval
inline constexpr std::uintptr_t kStackLimit = 917'504;        // bytes of native stack
inline constexpr uint64_t kMaxCells = 16'000'000;             // cells read or built at once
inline constexpr std::size_t kMaxLambdaDepth = 140;           // lambda calls open at once
inline constexpr uint64_t kLambdaBudget = 16'000'000;         // lambda calls per evaluation,
                                                              // and per recalculation
inline constexpr uint64_t kLambdaWork = 128'000'000;          // work inside lambda calls per
                                                              // recalculation (LambdaPool)

// What the lambda calls of one whole calculation (every formula of a
// recalculation) may still do: how many calls, and how much work inside
// them, counting each expression evaluated within a call and each cell of
// an array it makes or a range it reads. Every cell of a runaway recursion
// then costs seconds at most, however heavy the body it repeats; a cell
// whose lambda calls find either spent shows #CALC!.
struct LambdaPool {
  uint64_t calls = kLambdaBudget;
  uint64_t work = kLambdaWork;
};

// One rectangle on one sheet (index into the workbook's sheet list).
struct Area {
  RangeRef range;
  std::size_t sheet = 0;

  friend bool operator==(const Area&, const Area&) = default;
};

using Areas = std::vector<Area>;

struct Lambda;
using LambdaRef = std::shared_ptr<const Lambda>;

// The result of evaluating an expression: a value, a reference that has not
// been read yet (usually one area; unions and 3-D references give several),
// or a lambda.
class Ev {
 public:
  Ev() = default;  // the Empty value
  Ev(Value v) : data_(std::move(v)) {}  // NOLINT: values convert implicitly
  static Ev error(CellError e) { return Ev(Value::error(e)); }
  static Ev areas(Areas a) {
    Ev ev;
    ev.data_ = std::move(a);
    return ev;
  }
  static Ev area(Area a) { return areas(Areas{a}); }
  static Ev lambda(LambdaRef l) {
    Ev ev;
    ev.data_ = std::move(l);
    return ev;
  }

  bool is_value() const noexcept { return data_.index() == 0; }
  bool is_areas() const noexcept { return data_.index() == 1; }
  bool is_lambda() const noexcept { return data_.index() == 2; }
  // An Ev holding an error value.
  bool is_error() const noexcept { return is_value() && value().is_error(); }

  // Accessors; each requires the matching variant.
  const Value& value() const noexcept { return *std::get_if<0>(&data_); }
  Value take_value() && noexcept { return std::move(*std::get_if<0>(&data_)); }
  const Areas& areas() const noexcept { return *std::get_if<1>(&data_); }
  const LambdaRef& lambda() const noexcept { return *std::get_if<2>(&data_); }

 private:
  std::variant<Value, Areas, LambdaRef> data_;
};

// A local binding: a LET name or a lambda parameter.
struct Binding {
  std::string name;
  Ev value;
};
using Bindings = std::vector<Binding>;

// An evaluated LAMBDA: its parameters, the bindings visible where it was
// written, and its body. Shared and immutable.
struct Lambda {
  std::vector<std::string> params;
  Bindings captured;
  Expr body;
  // How far the references of `body` move when it is read: the distance
  // of the formula it was written in, when that formula is held moved.
  std::int64_t moved_rows = 0;
  std::int64_t moved_cols = 0;
};

// The running total of SUM, COUNT and AVERAGE over their reference areas:
// the sum (compensated, so a long column keeps its digits) and count of the
// numbers met so far, and the first error of the area last added.
struct Tally {
  quarn_core::sums::Sum sum{0.0};
  uint64_t count = 0;
  std::optional<Value> error;
};

// Everything outside the formula: cells, clock, random numbers and the
// stack reference point. The recalculation pass implements it; tests and
// one-off evaluation have their own.
class Host {
 public:
  virtual ~Host() = default;

  // The workbook being calculated (read-only).
  virtual const Workbook& workbook() = 0;
  // The value of a cell as this calculation sees it; Empty for an unknown sheet.
  virtual Value cell_value(std::size_t sheet, uint32_t row, uint32_t col) = 0;
  // The current date-time serial of this calculation.
  virtual double now_serial() = 0;
  // The next pseudo-random number in [0, 1).
  virtual double random() = 0;
  // Marks the formula being evaluated as volatile; may be ignored.
  virtual void note_volatile() {}
  // The rectangle of the dynamic array anchored at that cell, if any.
  virtual std::optional<RangeRef> spill_range(std::size_t sheet, uint32_t row, uint32_t col) = 0;
  // Exactly rows x cols values of the rectangle, row by row.
  virtual std::vector<Value> range_values(std::size_t sheet, const RangeRef& range) = 0;
  // The rectangle's values as one array value, when the host keeps them:
  // the same shared array for as long as the cells keep their values, so
  // that many formulas reading one table neither copy it each time nor
  // defeat the lookups' indexes. None: build it from range_values.
  virtual std::optional<Value> range_array(std::size_t sheet, const RangeRef& range) {
    (void)sheet, (void)range;
    return std::nullopt;
  }
  // Where the lookup functions keep their indexes during this calculation.
  virtual quarn_functions::lookups::Memo* lookup_memo() { return nullptr; }
  // What the lambda calls of the whole calculation this evaluation is
  // part of may still do, counted down by each of its evaluations, so that
  // many cells of recursive lambdas cost no more than one budget; none: an
  // evaluation has only its own budget of calls.
  virtual LambdaPool* lambda_pool() { return nullptr; }
  // The rectangle covering the sheet's stored cells and spills.
  virtual std::optional<RangeRef> used_range(std::size_t sheet) = 0;
  // True: every number and error of the rectangle was passed to the visitor
  // (others may be passed or skipped), stopping when it answered false.
  // False: nothing was visited; the caller reads the rectangle itself.
  virtual bool visit_range(std::size_t sheet, const RangeRef& range,
                           quarn_formula::ast::FnRef<bool(const Value&)> visitor) = 0;
  // Calls visitor(row, col, cell, value) for every cell the store holds in
  // the rectangle, row by row, with the value this calculation sees for
  // it, stopping when it answers false: true. False: nothing was visited
  // (a spill meets the rectangle, or the host reads no store); the caller
  // reads the rectangle position by position.
  using CellVisitor =
      quarn_formula::ast::FnRef<bool(uint32_t row, uint32_t col, const quarn_model::cell::Cell& cell, const Value& value)>;
  virtual bool walk_cells(std::size_t sheet, const RangeRef& range, CellVisitor visitor) {
    (void)sheet, (void)range, (void)visitor;
    return false;
  }
  // Adds the numbers of the rectangle to `tally` in row-major order through
  // visit_range, stopping at the first error unless `skip_errors`, and puts
  // that error (or none) in `tally.error`. False: nothing was added; the
  // caller reads the rectangle itself. A host may answer from totals it
  // keeps, as long as the result is the same to the bit.
  virtual bool tally_range(std::size_t sheet, const RangeRef& range, bool skip_errors, Tally& tally);
  // The stack address to measure from when this evaluation is nested in
  // another one; none: measure from the evaluator's own outermost frame.
  virtual std::optional<std::uintptr_t> stack_top() = 0;
  // Told when the evaluator refused to go deeper for lack of stack.
  virtual void stack_exhausted() = 0;
};

// Evaluates `expr` as the formula of cell (row, col) on sheet `sheet` with a
// fresh evaluator (no bindings, all counters 0, the full lambda budget). The
// result may be a reference or a lambda.
Ev evaluate(Host& host, std::size_t sheet, uint32_t row, uint32_t col, const Expr& expr);
// The same, read as one value: one area gives its cell's value or the array
// of its values, several areas #VALUE!, a lambda #CALC!.
Value evaluate_value(Host& host, std::size_t sheet, uint32_t row, uint32_t col, const Expr& expr);
// evaluate_value() of the formula whose tree is `expr` with its relative
// parts moved by (rows, cols), wrapping at the grid's edges, without
// building that tree (Evaluator::move_references).
Value evaluate_moved_value(Host& host, std::size_t sheet, uint32_t row, uint32_t col, const Expr& expr,
                           std::int64_t rows, std::int64_t cols);

// The current stack position, for Host::stack_top reference points.
inline std::uintptr_t stack_position() noexcept {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

}  // namespace quarn_calc::eval

namespace quarn_calc {
using eval::Area;
using eval::Ev;
using eval::Host;
using eval::Lambda;
}  // namespace quarn_calc
