#pragma once
// Static knowledge about function names: which calls the evaluator handles
// itself, which names are functions at all, and what a formula refers to as
// the dependency graph sees it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/eval/host.h"

namespace quarn_calc::eval::special {

// The 33 functions the evaluator handles itself, in catalogue order.
inline constexpr std::string_view kSpecialForms[] = {
    "IF",      "IFS",       "IFERROR",  "IFNA",      "CHOOSE",  "SWITCH",    "ROW",         "COLUMN",   "ROWS",
    "COLUMNS", "OFFSET",    "INDIRECT", "INDEX",     "SUBTOTAL", "AGGREGATE", "TEXT",       "LET",      "LAMBDA",
    "MAP",     "REDUCE",    "SCAN",     "BYROW",     "BYCOL",   "MAKEARRAY", "CELL",        "ISREF",    "ISFORMULA",
    "FORMULATEXT", "SHEET", "SHEETS",   "AREAS",     "TRIMRANGE", "ISOMITTED"};

// Exactly the 33 names above, compared byte for byte (callers upper-case).
bool is_special(std::string_view name);
// A special form or a registry row, after ASCII upper-casing.
bool is_known_function(std::string_view name);
// Whether the tree calls a function this engine cannot compute (a macro
// function, one of another program): no worksheet function, no defined
// name visible from sheet `sheet` (`is_name`) and no name the formula
// binds itself (LET, LAMBDA) has its name. Such a formula shows #NAME?
// here where the program that wrote it computed a value.
bool calls_unknown_function(const Expr& tree, quarn_formula::ast::FnRef<bool(std::string_view)> is_name);

struct Precedents {
  std::vector<Area> areas;  // in visiting order
  bool is_volatile = false;
  // The formula reads through a name or a structured reference, so that a
  // changed name or table may change what it reads.
  bool reads_names = false;
  // The formula's value hangs on places, not only on the cells it reads:
  // it asks where it or a reference lies (ROW, COLUMN, FORMULATEXT,
  // GETPIVOTDATA), or reads a 3-D span, which structural edits leave as
  // written. Moved, it may show another value though it reads the very
  // same cells.
  bool reads_position = false;
  // Of those, FORMULATEXT: it shows another cell's text, which a rewrite
  // may change.
  bool shows_text = false;

  // What the walk asks of a called function by its name, kept while the
  // same Precedents serves one formula after another: a column of formulas
  // calls the same few functions. It depends on the function table alone.
  struct Call {
    std::string name;
    bool is_volatile = false;
    bool known = false;  // a special form, XLOOKUP or a registry row
    bool position = false;  // see reads_position
    bool text = false;      // see shows_text
  };
  const Call& call(std::string_view name);

  // A filled run's shared tree as the walk sees it, gathered once and kept
  // (the run's formulas come one after another): when it reads nothing but
  // plain references, through no name, table or sum range, each formula of
  // the run costs its references moved, not a walk of the tree.
  struct Plan {
    Expr tree;  // held, so that no other tree takes its place
    std::vector<const quarn_formula::Reference*> refs;  // in visiting order
    bool plain = false;
    bool is_volatile = false;
    bool reads_position = false;
    bool shows_text = false;
  };
  const Plan& plan(const Expr& tree);

 private:
  static constexpr std::size_t kCalls = 16;
  static constexpr std::size_t kPlans = 32;
  std::vector<Call> calls_;
  std::size_t next_call_ = 0;  // the entry a new name replaces when all are used
  std::vector<Plan> plans_;
  std::size_t next_plan_ = 0;
};
// The areas a formula at `at` on sheet `sheet` may read, the cells behind
// its names and structured references included, and whether it must be
// recalculated on every pass.
Precedents precedents(const Workbook& workbook, std::size_t sheet, CellRef at, const Expr& expr);
// The same into `out`, whose area list keeps its storage: registering many
// formulas then allocates nothing per formula for it.
void precedents_into(const Workbook& workbook, std::size_t sheet, CellRef at, const Expr& expr, Precedents& out);
// The same for a formula whose tree is `expr` with its relative parts moved
// by (rows, cols), wrapping at the grid's edges, without building it.
void moved_precedents_into(const Workbook& workbook, std::size_t sheet, CellRef at, const Expr& expr,
                           std::int64_t rows, std::int64_t cols, Precedents& out);

// The rows x cols rectangle at the top-left corner of `range`, clamped to
// the grid (a sum range taking the shape of its criteria range).
RangeRef resized_sum_range(const RangeRef& range, uint64_t rows, uint64_t cols);

}  // namespace quarn_calc::eval::special
