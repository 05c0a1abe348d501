#pragma once
// Formulas read from files of programs without dynamic arrays (`Formula::
// legacy`): the tree the evaluator computes them by, with the implicit
// intersection of their writing program written in as "@", and the text
// that shows them so.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "formula/ast.h"

namespace quarn_model::workbook {
struct Workbook;
}
namespace quarn_model::cell {
struct Formula;
}
namespace quarn_functions {
struct FnSpec;
}

namespace quarn_calc::eval::legacy {

using quarn_formula::Expr;
using quarn_core::CellRef;

// What the rewrite asks of a function by its name, kept across the
// formulas of one pass: a column of formulas calls the same few functions.
// It depends on the function table alone, not on any workbook.
class Memo {
 public:
  struct Fn {
    std::string name;
    bool arrays = false;      // takes every argument as an array
    bool form = false;        // one of the evaluator's own forms
    bool gives_many = false;  // INDIRECT or a function giving an array
    const quarn_functions::FnSpec* spec = nullptr;  // its row in the function table, if any
  };
  const Fn& of(std::string_view name);

 private:
  static constexpr std::size_t kFns = 16;
  std::vector<Fn> fns_;
  std::size_t next_ = 0;  // the entry a new name replaces when all are used
};

// `tree` of a legacy formula on `sheet`, with its implicit intersections.
Expr tree(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, const Expr& tree);
Expr tree(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, const Expr& tree, Memo& memo);

// Whether `tree`, moved by any distance, is its own legacy tree: it holds
// no reference but to single cells, which stay single cells wherever they
// move, and nothing in it takes an implicit intersection. Then a formula
// sharing it computes by it with its distance, without a tree of its own.
bool moves_unchanged(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, const Expr& tree,
                     Memo& memo);

// The text of the formula of the cell `at` as a user reads and re-enters
// it: a legacy formula with its "@" operators, any other formula as
// stored. No leading "=".
std::string shown_text(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, CellRef at,
                       const quarn_model::cell::Formula& formula);

}  // namespace quarn_calc::eval::legacy
