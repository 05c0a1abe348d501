#pragma once
// Before a full recalculation pass computes its formulas one by one, the
// plain ones among them are computed on worker threads: formulas of
// operators (but those of references), constants, references of their own
// sheet and calls of the function table's functions that are not volatile
// (the evaluator's own forms of references and lambdas are no rows of it),
// whose every one-cell reference reads a cell holding a value of its own
// (no formula, no Python code, not empty) or a plain formula computed
// before it, and whose every reference to more cells is read whole as an
// array of cells holding values of their own (a table a lookup searches).
// Nothing such a formula reads changes during the pass, and it draws on no
// clock, random number, spill or budget of lambda calls, so the evaluator
// gives it the value the pass would; the pass then finds it computed.
// Everything else, and a formula one of whose reads meets anything else,
// is left to the pass.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "calc/recalc/key.h"
#include "calc/recalc/results.h"
#include "model/workbook.h"

namespace quarn_model::cell {
struct Cell;
}
namespace quarn_formula {
class Expr;
}

namespace quarn_calc::recalc {

// What a node of a plain formula's tree is: a constant or parentheses, an
// operator over values, a one-cell reference of the formula's own sheet, a
// rectangle of it, a call, or anything else (an operator over references,
// a name, whole rows or columns, a reference to another sheet).
enum class PlainNode { Leaf, Operator, Cell, Area, Call, Other };
PlainNode plain_node(const quarn_formula::Expr& e);

// Fewer formulas than this are computed as fast by the pass alone as the
// threads take to start.
inline constexpr std::size_t kPlainAheadFloor = 8192;

// Formulas a worker computes at a time, at most.
inline constexpr std::size_t kPlainAheadBlock = 16384;

// Computes the plain formulas among `cells` (sorted; `stored[i]` the stored
// cell of `cells[i]`) of `workbook` into `computed` on up to `threads`
// threads (0: one per core), when there are at least `floor` cells; the
// number computed. The cells go to the workers in blocks of `block`, or
// smaller ones, one per worker, when they are fewer than that many; a
// formula reading a formula of a block before (a chain down a column) is
// computed once that block's are, in order. Given `left`, when the number
// computed is not 0, it gets the positions in `cells` of those not
// computed, in order: what the pass still has to compute.
std::size_t compute_plain_ahead(const quarn_model::workbook::Workbook& workbook, std::span<const CellKey> cells,
                                std::span<const quarn_model::cell::Cell* const> stored, Results& computed,
                                std::size_t threads = 0, std::size_t floor = kPlainAheadFloor,
                                std::size_t block = kPlainAheadBlock, std::vector<std::uint32_t>* left = nullptr);

}  // namespace quarn_calc::recalc
