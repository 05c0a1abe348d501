#pragma once
// Rewriting the references of a formula when rows, columns or cells move,
// when sheets are renamed or deleted, and when a formula is copied to
// another cell. A reference that loses its target becomes #REF!.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "formula/ast.h"

namespace quarn_formula::adjust {

using quarn_core::CellRef;
using quarn_core::RangeRef;

// One structural change of one sheet. `cols` false means rows (or cells
// shifting up or down), true columns (or cells shifting left or right).
struct Edit {
  enum class Kind : uint8_t {
    InsertLines,
    DeleteLines,
    MoveBlock,
    InsertCells,
    DeleteCells,
    MoveBlockToSheet,
    DeleteLineSpans,
    InsertLineSpans
  };
  Kind kind = Kind::InsertLines;
  bool cols = false;
  uint32_t at = 0;     // InsertLines, DeleteLines
  uint32_t count = 0;  // InsertLines, DeleteLines
  RangeRef from{};     // MoveBlock, MoveBlockToSheet: the block moved
  CellRef to{};        // MoveBlock, MoveBlockToSheet: where its top-left lands
  RangeRef range{};    // InsertCells, DeleteCells
  std::string sheet;   // MoveBlockToSheet: the sheet the block goes to
  // DeleteLineSpans: the spans (first line, count) in ascending order, apart
  // from one another, and the lines all spans before each one delete.
  // InsertLineSpans: the spans (line, count) in ascending order of line,
  // each line once, and the lines all spans before each one insert.
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  std::vector<uint64_t> deleted_before;

  // `count` lines inserted before line `at`.
  static Edit insert_lines(bool cols, uint32_t at, uint32_t count) { return lines(Kind::InsertLines, cols, at, count); }
  // Lines `at` to `at` + `count` - 1 deleted.
  static Edit delete_lines(bool cols, uint32_t at, uint32_t count) { return lines(Kind::DeleteLines, cols, at, count); }
  // Several spans of lines deleted at once, as deleting them one by one
  // from the last to the first would: `spans` (first line, count) ascending,
  // with at least one line between two spans. One span is a DeleteLines
  // edit.
  static Edit delete_line_spans(bool cols, std::vector<std::pair<uint32_t, uint32_t>> spans) {
    if (spans.size() == 1) return delete_lines(cols, spans[0].first, spans[0].second);
    Edit e;
    e.kind = Kind::DeleteLineSpans;
    e.cols = cols;
    uint64_t gone = 0;
    for (const auto& sp : spans) {
      e.deleted_before.push_back(gone);
      gone += sp.second;
    }
    e.spans = std::move(spans);
    return e;
  }
  // Lines inserted before several lines at once, as inserting them one by
  // one from the last line to the first would: `spans` (line, count) in
  // ascending order of line, each line once. One span is an InsertLines
  // edit.
  static Edit insert_line_spans(bool cols, std::vector<std::pair<uint32_t, uint32_t>> spans) {
    Edit e = delete_line_spans(cols, std::move(spans));
    if (e.kind == Kind::DeleteLines) e.kind = Kind::InsertLines;
    if (e.kind == Kind::DeleteLineSpans) e.kind = Kind::InsertLineSpans;
    return e;
  }
  // The block `from` moved with its top-left to `to`: references inside it
  // follow; on the same sheet, one inside the cells it lands on (and not
  // inside the block) becomes #REF!, as those cells were overwritten.
  static Edit move_block(RangeRef from, CellRef to) {
    Edit e;
    e.kind = Kind::MoveBlock;
    e.from = from;
    e.to = to;
    return e;
  }
  static Edit insert_cells(RangeRef range, bool cols) { return cells(Kind::InsertCells, range, cols); }
  static Edit delete_cells(RangeRef range, bool cols) { return cells(Kind::DeleteCells, range, cols); }
  static Edit move_block_to_sheet(std::string sheet, RangeRef from, CellRef to) {
    Edit e = move_block(from, to);
    e.kind = Kind::MoveBlockToSheet;
    e.sheet = std::move(sheet);
    return e;
  }
  friend bool operator==(const Edit&, const Edit&) = default;

 private:
  static Edit lines(Kind k, bool cols, uint32_t at, uint32_t count) {
    Edit e;
    e.kind = k;
    e.cols = cols;
    e.at = at;
    e.count = count;
    return e;
  }
  static Edit cells(Kind k, RangeRef range, bool cols) {
    Edit e;
    e.kind = k;
    e.range = range;
    e.cols = cols;
    return e;
  }
};

// Rewrites the references on `edited_sheet` in a formula held by
// `formula_sheet` (empty for a defined name, whose references without a
// sheet part belong to no sheet). Sheet names compare by ASCII letters
// without case; 3-D spans and other sheets are left alone.
Expr adjust(Expr e, std::string_view formula_sheet, std::string_view edited_sheet, const Edit& edit);
// The reference after the edit, none when its target is gone. The sheet
// part is not looked at except that MoveBlockToSheet sets it.
std::optional<Reference> adjust_ref(const Reference& r, const Edit& edit);
// A bare range of the edited sheet after the edit, moved as an area
// reference is (its row and column extents mapped independently); none
// when it is lost.
std::optional<RangeRef> map_range(const RangeRef& range, const Edit& edit);
namespace detail {
// Line `v` as it was before `count` lines were inserted (or deleted) at
// `at`: none for an inserted one.
inline std::optional<uint32_t> line_before(uint32_t v, bool insert, uint32_t at, uint64_t count, uint64_t last) {
  if (v < at) return v;
  if (insert) {
    if (v - at < count) return std::nullopt;
    return static_cast<uint32_t>(v - count);
  }
  if (v + count > last) return std::nullopt;
  return static_cast<uint32_t>(v + count);
}
// cell_before for the edits that do not insert or delete whole lines.
std::optional<CellRef> cell_before_other(CellRef after, const Edit& edit);
}  // namespace detail

// Where the cell that the edit put at `after` stood before it (a cell of a
// moved block's landing place: its cell in the block): none for a cell the
// edit inserted. Whole lines are answered inline: the rewrite asks it of
// every formula cell such an edit moves, and a returned place would be
// passed through memory in pieces, which stalls its reader.
inline std::optional<CellRef> cell_before(CellRef after, const Edit& edit) {
  if (edit.kind != Edit::Kind::InsertLines && edit.kind != Edit::Kind::DeleteLines)
    return detail::cell_before_other(after, edit);
  const bool insert = edit.kind == Edit::Kind::InsertLines;
  const auto v = detail::line_before(edit.cols ? after.col : after.row, insert, edit.at, edit.count,
                                     edit.cols ? quarn_core::addr::kLastCol : quarn_core::addr::kLastRow);
  if (!v) return std::nullopt;
  return edit.cols ? CellRef{after.row, *v} : CellRef{*v, after.col};
}
// Which cells holding a placed tree (its parts without "$" read relative
// to the cell holding it, as the cell at (r, c) reads it moved by (r, c))
// hold the same formula through the edit: every reference the cell read
// before the edit, adjusted, is the tree's reference read where the cell
// is after it. Asked of the cells of filled runs, which share few trees:
// for lines inserted or deleted, each tree's answer is found once per
// stretch of lines along the edit's axis in which it cannot change (no
// reference crosses an edge of the edit, of the grid or another part of
// its range, nor does the cell cross the edit), so a run of a million
// cells costs a look per cell; other edits answer each cell by its
// references, without building a tree.
class PlacedKeeps {
 public:
  // For formulas held on `formula_sheet`; `moved` whether the edit moved
  // that sheet's cells (it is the edited sheet, and the edit shifts lines
  // or cells).
  PlacedKeeps(std::string_view formula_sheet, std::string_view edited_sheet, const Edit& edit, bool moved);
  // Whether the placed tree, held at `was` before the edit and at `now`
  // after it, is the same formula there. False only when it is not; true
  // answers come from the exact test at both ends of a stretch.
  bool operator()(const Expr& tree, CellRef was, CellRef now);

 private:
  struct Stretches {
    Expr tree;
    std::vector<uint32_t> starts;  // ascending from 0: the first line of each stretch
    std::vector<uint8_t> keeps;    // per stretch: 1 when every line of it keeps the tree
    std::size_t last = 0;          // the stretch asked last
  };
  // The exact answer for one cell.
  bool keeps(const Expr& tree, CellRef was, CellRef now) const;
  Stretches& stretches_of(const Expr& tree, CellRef was);
  // Where the cell at `was` is after the edit; none when it is gone.
  std::optional<CellRef> after(CellRef was) const;

  std::string_view formula_sheet_;
  std::string_view edited_sheet_;
  Edit edit_;
  bool moved_ = false;
  bool lines_ = false;
  std::vector<Stretches> seen_;
  std::size_t next_ = 0;
};
// Moves every part without "$" by the offsets; a part moved off the grid
// turns its reference into #REF!.
Expr shift_relative(Expr e, int64_t drow, int64_t dcol);
// A formula at `from` pasted transposed at `to`: a reference relative in
// both row and column keeps its offset with rows and columns exchanged
// (so it names the transposed cell); the relative parts of any other
// reference move by to - from. A reference leaving the grid becomes #REF!.
Expr transpose_relative(Expr e, CellRef from, CellRef to);
// The same, but wrapping around the grid edges; nothing is lost.
Expr shift_relative_wrapping(Expr e, int64_t drow, int64_t dcol);
// Whether `e` moved by (at_row, at_col) wrapping, then by (drow, dcol) as
// shift_relative moves it, keeps every reference: no part written
// without "$" leaves the grid on the second move.
bool shifts_on_grid(const Expr& e, int64_t at_row, int64_t at_col, int64_t drow, int64_t dcol);
// One reference moved so, one coordinate (`last` the grid's last row or
// column) and one corner of a reference (the cell it names); the last two,
// asked per cell of every filled run a pass computes or the graph
// registers, inline.
Reference shift_ref_wrapping(const Reference& r, int64_t drow, int64_t dcol);
inline uint32_t wrapped(uint32_t v, int64_t d, uint32_t last) {
  const uint32_t sum = v + static_cast<uint32_t>(static_cast<uint64_t>(d));
  return sum & last;  // the grid sizes are powers of two
}
inline CellRef moved_cell(const RefAnchor& a, int64_t drow, int64_t dcol) {
  return CellRef{a.row_abs ? a.row : wrapped(a.row, drow, quarn_core::addr::kLastRow),
                 a.col_abs ? a.col : wrapped(a.col, dcol, quarn_core::addr::kLastCol)};
}
Expr rename_sheet(Expr e, std::string_view old_name, std::string_view new_name);
// `sheets` lists every sheet in workbook order as it was before deleting.
Expr delete_sheet(Expr e, std::string_view deleted, std::span<const std::string> sheets);
// Whether some part of the reference is written without "$": a reference
// without one means the same cells wherever its formula stands.
inline bool has_relative_part(const RefKind& k) {
  switch (k.kind) {
    case RefKind::Kind::Cell: return !k.a.row_abs || !k.a.col_abs;
    case RefKind::Kind::Area: return !k.a.row_abs || !k.a.col_abs || !k.b.row_abs || !k.b.col_abs;
    case RefKind::Kind::Rows:
    case RefKind::Kind::Cols: return !k.first_abs || !k.last_abs;
  }
  return false;
}
// Whether some reference has a part written without "$".
bool has_relative_refs(const Expr& e);

}  // namespace quarn_formula::adjust

namespace quarn_formula {
using adjust::Edit;
}  // namespace quarn_formula
