#pragma once
// A replay's cells compiled once into steps over plain numbers: each run of
// a what-if trial computes them in an order found beforehand, reading its
// inputs and the other cells' numbers from one array, with no tree walk, no
// values boxed and no bookkeeping per cell. Only formulas whose every part
// the steps compute exactly as the evaluator does are compiled: numbers,
// one-cell references of the formula's own sheet, the arithmetic and sign
// operators, functions of one number (FnSpec::number) and SUM over such
// values and over rectangles of its own sheet. A run meeting anything else
// (an input that is no number, a result the evaluator would turn into an
// error) gives up, and the evaluator computes that run instead.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "calc/recalc/key.h"
#include "core/value.h"
#include "model/workbook.h"

namespace quarn_calc::recalc {

using quarn_model::workbook::Workbook;

class Compiled {
 public:
  // The steps computing `cells` (sorted, the formula cells a change of
  // `changed` recomputes) over `workbook`, where the changed cells hold
  // values and every other cell holds what each run reads from it; none
  // when a cell's formula holds anything the steps do not compute, or the
  // cells read each other around a circle.
  static std::shared_ptr<const Compiled> of(const Workbook& workbook, std::span<const CellKey> cells,
                                            std::span<const CellKey> changed);

  // Computes the cells over `workbook` (a version differing from the one
  // compiled in the values of the changed cells alone) into `values`, by
  // the cells' order; false when a changed cell holds no number or some
  // step would not give a number: the evaluator is then the way.
  bool run(const Workbook& workbook, std::vector<double>& values) const;

  // One step: an operation on the operand stack (and on the open SUMs).
  enum class Op : std::uint8_t {
    Number,    // push `number`
    Read,      // push values[slot]
    Neg,       // the top negated
    Plus,      // the top as it is
    Percent,   // the top over 100
    Add,       // the two on top, the lower first
    Sub,
    Mul,
    Div,
    Pow,
    Call,      // fn(top)
    SumOpen,   // a new total
    SumTop,    // pop the top into the innermost total
    SumNumber, // add `number` to it as a rectangle's cell adds it
    SumRead,   // add values[slot] so
    SumClose,  // close the innermost total, push its value
    Store,     // pop the top into values[slot]
  };
  struct Step {
    Op op = Op::Number;
    std::uint32_t slot = 0;
    double number = 0;
    std::expected<double, quarn_core::CellError> (*fn)(double) = nullptr;
  };

 private:
  std::vector<Step> steps_;
  std::vector<CellKey> changed_;
  std::size_t cells_ = 0;
  std::size_t stack_ = 0;  // the deepest the operand stack grows
  std::size_t sums_ = 0;   // the most SUMs open at once
};

}  // namespace quarn_calc::recalc
