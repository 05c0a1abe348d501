#pragma once
// Before a full recalculation pass computes its formulas one by one, the
// plain ones among them are computed on worker threads: formulas of
// operators, constants and one-cell references of their own sheet
// (plain_refs) whose every reference reads a cell holding a value of its own
// (no formula, no Python code, not empty) or a plain formula computed before
// it. Nothing such a formula reads changes during the pass, and it draws on
// no clock, random number or spill, so the evaluator gives it the value the
// pass would; the pass then finds it computed. Everything else, and a
// formula one of whose reads meets anything else, is left to the pass.

#include <cstddef>
#include <span>
#include <vector>

#include "calc/recalc/key.h"
#include "calc/recalc/results.h"
#include "formula/ast.h"
#include "model/workbook.h"

namespace quarn_model::cell {
struct Cell;
}

namespace quarn_calc::recalc {

// Fewer formulas than this are computed as fast by the pass alone as the
// threads take to start.
inline constexpr std::size_t kPlainAheadFloor = 8192;

// Whether `tree` is built of operators, constants and one-cell references
// without a sheet alone, its references (at least one) put in `refs`.
bool plain_refs(const quarn_formula::Expr& tree, std::vector<const quarn_formula::Reference*>& refs);

// Formulas a worker computes at a time.
inline constexpr std::size_t kPlainAheadBlock = 16384;

// Computes the plain formulas among `cells` (sorted; `stored[i]` the stored
// cell of `cells[i]`) of `workbook` into `computed` on up to `threads`
// threads (0: one per core), when there are at least `floor` cells; the
// number computed. The cells go to the workers in blocks of `block`; a
// formula reading a formula of a block before (a chain down a column) is
// computed once that block's are, in order.
std::size_t compute_plain_ahead(const quarn_model::workbook::Workbook& workbook, std::span<const CellKey> cells,
                                std::span<const quarn_model::cell::Cell* const> stored, Results& computed,
                                std::size_t threads = 0, std::size_t floor = kPlainAheadFloor,
                                std::size_t block = kPlainAheadBlock);

}  // namespace quarn_calc::recalc
