#pragma once
// A replay's cells compiled once into steps over plain numbers: each run of
// a what-if trial computes them in an order found beforehand, reading its
// inputs and the other cells' numbers from one array, with no tree walk, no
// values boxed and no bookkeeping per cell. Only formulas whose every part
// the steps compute exactly as the evaluator does are compiled: numbers,
// one-cell references of the formula's own sheet, the arithmetic and sign
// operators, comparisons of numbers (inside IF and arithmetic), IF, functions
// of one number (FnSpec::number), SUM, AVERAGE, MIN and MAX over such values
// and over rectangles of its own sheet, and VLOOKUP, MATCH and INDEX over
// rectangles of its own sheet whose searched cells hold numbers that stay
// the same from run to run. A run meeting anything else (an input that is
// no number, a result the evaluator would turn into an error or no number,
// an IF branch the steps do not compute) gives up, and the evaluator
// computes that run instead.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "calc/recalc/key.h"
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

  // The steps and what they read, kept apart from this header.
  struct Program;
  explicit Compiled(std::unique_ptr<const Program> program);
  ~Compiled();

 private:
  std::unique_ptr<const Program> program_;
};

}  // namespace quarn_calc::recalc
