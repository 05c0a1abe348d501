#pragma once
// Formulas read from files of programs without dynamic arrays (`Formula::
// legacy`): the tree the evaluator computes them by, with the implicit
// intersection of their writing program written in as "@", and the text
// that shows them so.

#include <cstddef>
#include <cstdint>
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

// Whether the cells of a filled run compute by its shared tree moved to
// each (the tree seen from A1, moved by the cell's distance from there)
// without a legacy tree of their own: the rewrite leaves the moved tree as
// it is. The rewrite decides by which references stand for several cells
// (and, at INDEX, OFFSET and intersections, by their shapes and places). A
// reference to one cell, or one written all with "$", keeps its shape
// wherever it moves; a rectangle with a part written without "$" may stand
// for one cell in one place and for several in another (SUM(A$1:A1) filled
// down), so the answer is found by rewriting the first cell of each such
// shape, and kept for the others. A few trees are kept, for the runs of
// neighbouring columns that a pass meets row by row.
class MovedTrees {
 public:
  bool unchanged(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, const Expr& tree,
                 std::int64_t rows, std::int64_t cols, Memo& memo) {
    // A column of one formula asks about its tree cell after cell.
    if (last_ < trees_.size()) {
      const Learned& l = trees_[last_];
      if (!l.by_shape && l.sheet == sheet && l.tree.same_node(tree)) return l.always;
    }
    return found_out(workbook, sheet, tree, rows, cols, memo);
  }

 private:
  bool found_out(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, const Expr& tree,
                 std::int64_t rows, std::int64_t cols, Memo& memo);
  struct Shape {
    std::uint64_t many = 0;  // bit i: loose[i], moved, stands for several cells
    bool unchanged = false;
  };
  struct Learned {
    Expr tree;
    std::size_t sheet = 0;
    // Whether the shapes decide; otherwise `always` is the answer for
    // every distance.
    bool by_shape = false;
    bool always = false;
    // The references the answer hangs on: rectangles, whole lines and
    // spans of sheets with a part written without "$", at most 64.
    std::vector<const quarn_formula::Reference*> loose;  // into `tree`
    std::vector<Shape> shapes;
    std::size_t next_shape = 0;  // the shape a new one replaces when all are kept
  };
  Learned& learned(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, const Expr& tree, Memo& memo);
  static constexpr std::size_t kTrees = 16;
  static constexpr std::size_t kShapes = 8;
  std::vector<Learned> trees_;
  std::size_t next_ = 0;  // the tree a new one replaces when all are kept
  std::size_t last_ = 0;  // the tree asked about last: a column asks it again and again
};

// The text of the formula of the cell `at` as a user reads and re-enters
// it: a legacy formula with its "@" operators, any other formula as
// stored. No leading "=".
std::string shown_text(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, CellRef at,
                       const quarn_model::cell::Formula& formula);

}  // namespace quarn_calc::eval::legacy
