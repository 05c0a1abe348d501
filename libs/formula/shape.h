#pragma once
// The relative shape of a formula's text, which lets a column of formulas
// such as "A1*2+1", "A2*2+1", ... be entered without parsing each one: two
// texts of one shape, entered at two cells, parse to trees that differ only
// in the parts of their references written without "$", by the distance
// between the cells. So the second tree is the first one shifted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "formula/ast.h"

namespace quarn_formula::shape {

using quarn_core::CellRef;

// Writes the shape of `text` (a formula without its "=") entered at `at`
// into `out`: the text with each cell reference replaced by its column and
// row, as offsets from `at` where written without "$". Everything else is
// kept byte for byte. False (and `out` unspecified) when the text holds a
// cell reference not spelled as the printer spells it (lower case, leading
// zeros), since its tree would print differently from the text.
bool relative_shape(std::string_view text, CellRef at, std::string& out);

// Whether the references of `tree`, the parse of `text`, are exactly the
// cell references relative_shape() finds in `text`, in order and with the
// same "$" parts, and no whole rows or columns. Only then does an equal
// shape vouch for an equal tree up to the shift.
bool shape_covers(const Expr& tree, std::string_view text);
// The same for the tree `tree` moved by (rows, cols) as
// adjust::shift_relative_wrapping moves it, without building it.
bool moved_shape_covers(const Expr& tree, std::int64_t rows, std::int64_t cols, std::string_view text);

// The text of the formula `text` entered at `from` moved to `to`: each
// cell reference's parts written without "$" moved by the distance, the
// rest kept byte for byte, into `out`. When `text` prints from its tree
// and its shape covers that tree (shape_covers), this is the printed text
// of the tree shifted by the same distance, without building or printing
// it. False (and `out` unspecified) when a reference would leave the grid,
// where the shifted tree holds #REF! instead, or one is not spelled as the
// printer spells it.
bool shift_text(std::string_view text, CellRef from, CellRef to, std::string& out);

// The last formula parsed in each of a few columns. A formula with the
// same shape as the one remembered for its column, under the same caller
// key, takes that tree and the distance instead of a parse: a column of
// "A1*2+1", "A2*2+1", ... costs one parse, and each further cell shares
// that tree. The key is what else the caller's result depends on (a cell
// format); the value comes back with a hit (the format it derived).
// Valid while whatever the parse depends on stays (defined names).
//
// A text is compared with the remembered one piece by piece: the runs
// between references byte for byte, each reference read in place and held
// against the remembered one moved by the distance between the cells, so
// a hit builds no shape and copies no text.
//
//   Memo memo;
//   if (auto hit = memo.reuse(text, at)) use(hit->tree, hit->rows, hit->cols);
//   else if (auto tree = parse(text); tree && print(*tree) == text) memo.remember(text, at, *tree);
class Memo {
 public:
  // The remembered tree itself, shared, and the distance from its cell:
  // the text's tree is that tree with every part written without "$"
  // moved by (rows, cols). The text names each moved cell, so no part
  // leaves the grid and moving wraps nowhere.
  struct Hit {
    Expr tree;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::uint32_t value = 0;
  };
  // At most `columns` columns are remembered; a new one replaces the
  // oldest.
  explicit Memo(std::size_t columns = 8) : columns_(columns) {}

  // The tree of `text` entered at `at`, when the column's remembered
  // formula vouches for it.
  std::optional<Hit> reuse(std::string_view text, CellRef at, std::uint32_t key = 0);
  // Remembers `tree`, the parse of `text` at `at` that prints as `text`
  // itself (the caller checks that), when its shape covers it.
  void remember(std::string_view text, CellRef at, const Expr& tree, std::uint32_t key = 0, std::uint32_t value = 0);

 private:
  // A cell reference of the remembered text and the literal run before it
  // (offsets into the text).
  struct Piece {
    std::uint32_t lit_begin = 0;
    std::uint32_t lit_end = 0;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    bool row_abs = false;
    bool col_abs = false;
  };
  struct Entry {
    CellRef at;
    std::uint32_t key = 0;
    std::uint32_t value = 0;
    std::string text;
    std::vector<Piece> pieces;
    std::uint32_t tail = 0;  // where the literal run after the last reference starts
    Expr tree;
  };
  Entry* entry(std::uint32_t col);
  static bool matches(const Entry& e, std::string_view text, CellRef at);
  std::size_t columns_;
  std::vector<Entry> entries_;
  std::size_t next_ = 0;  // the entry a new column replaces when all are used
  std::vector<Piece> scratch_;
};

}  // namespace quarn_formula::shape
