#pragma once
// Expression tree to formula text (no leading "="), in A1 or in R1C1
// relative to an anchor cell. The grouping of the text comes only from Paren
// nodes; no blanks are written but the intersection operator.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/addr.h"
#include "formula/ast.h"
#include "formula/structured.h"

namespace quarn_formula::printer {

using quarn_core::CellRef;

struct Notation {
  enum class Kind : uint8_t { A1, R1C1 };
  Kind kind = Kind::A1;
  CellRef anchor{};  // R1C1: the cell the formula is read from
  // A1: every part written without "$" printed moved by this much,
  // wrapping at the grid's edges (a tree held for another cell).
  int64_t rows = 0;
  int64_t cols = 0;

  static Notation a1() { return {}; }
  static Notation a1_moved(int64_t rows, int64_t cols) { return {Kind::A1, {}, rows, cols}; }
  static Notation r1c1(CellRef anchor) { return {Kind::R1C1, anchor}; }
};

// The tree in A1 notation.
std::string print(const Expr& e);
// Appends the tree's text; never recurses, whatever the depth of the tree.
void write_expr(std::string& out, const Expr& e, Notation notation);

// The pieces of reference text; `sep` stands where ":" would.
void push_range_a1(std::string& out, const Reference& r, std::string_view sep);
void push_anchor_a1(std::string& out, const RefAnchor& a);
void sheet_prefix(std::string& out, const SheetSel& sheet);
// With `force_quotes` the prefix is quoted even where the names need none.
void sheet_prefix(std::string& out, const SheetSel& sheet, bool force_quotes);
void range_r1c1(std::string& out, const Reference& r, std::string_view sep, CellRef anchor);
void anchor_r1c1(std::string& out, const RefAnchor& a, CellRef anchor);
void r1c1_part(std::string& out, char letter, uint32_t index, bool abs, uint32_t anchor_index);
// A number constant: the General text, or the shortest exact scientific
// text where the General text would read back as infinite.
void push_number(std::string& out, double x);

}  // namespace quarn_formula::printer

namespace quarn_formula {
using printer::print;
}  // namespace quarn_formula
