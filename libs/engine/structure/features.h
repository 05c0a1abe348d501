#pragma once
// What hangs on cells, rows and columns moves with them. A structural change
// moves the cells in the sheet's store first; these functions then move
// the rest of that sheet (merges, rule, validation and allow-edit ranges,
// tables, the AutoFilter, cell pictures, comments, hyperlinks, sparkline
// cells, the print area, print titles and page breaks, and the formulas of
// rules and validations; for whole lines also the line information,
// drawing-object anchors and pivot placements), and the reference rewriter
// (structure/rewrite.h) follows for the workbook. Nothing here fails: what can
// no longer be placed is dropped, and the conditional formatting rules kept
// from a file that go so are named in the warnings returned. The only cells
// written are the header cells of inserted table columns, which hold the
// new columns' names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/addr.h"
#include "formula/adjust.h"
#include "model/features/anchor.h"

namespace quarn_model::sheet {
class Sheet;
}
namespace quarn_model::features {
struct Table;
}

namespace quarn_engine::structure {

using quarn_formula::Edit;
using quarn_model::features::Anchor;
using quarn_model::sheet::Sheet;

enum class Axis : std::uint8_t { Rows, Cols };

// The number of lines of an axis: 1,048,576 rows or 16,384 columns.
std::uint32_t line_limit(Axis axis);

// The line-index rule of whole-line changes: an index before `first`
// stays; inserting moves the others on by `count` (none when that
// overflows); deleting drops `first` .. first + count - 1 and moves the
// later ones back.
struct LineShift {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool inserting = true;

  std::optional<std::uint32_t> operator()(std::uint32_t index) const;
};

// Cells inserted or deleted with a shift, a block moved, a header row
// added to a table: the sheet's ranges and per-cell records move as a
// reference would. Line sizes, drawing objects and pivots stay.
std::vector<std::string> shift_cell_features(Sheet& sheet, const Edit& edit);
// Whole rows or columns inserted or deleted: everything shift_cell_features
// moves, and the line information, object anchors and pivot placements.
// Inserted lines get no line information here.
std::vector<std::string> shift_sheet_features(Sheet& sheet, Axis axis, std::uint32_t first, std::uint32_t count,
                                              bool inserting);
// A cut block pasted elsewhere (`edit` moves a block, on the sheet or to
// `to`): the print area of the cut sheet follows it as a reference to
// those cells would, and goes with the cells it named when the block lands
// on them. Moved to another sheet, it becomes that sheet's print area
// unless that sheet has one of its own. The rest of what hangs on the cut
// cells stays.
void follow_cut_print_area(Sheet& from, Sheet& to, const Edit& edit);
// The tables wholly inside the cut block go with it to where it lands, on
// the same sheet or another, keeping their names, so what reads them reads
// the pasted cells. False, with nothing changed, when one would overlap a
// table that stays where it lands.
bool follow_cut_tables(Sheet& from, Sheet& to, const Edit& edit);
// The columns an insertion added to a table's list: `count` from position
// `first`.
struct InsertedColumns {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};
// A table's column list for columns inserted or deleted at `at`, read
// against the table's range before the change.
InsertedColumns shift_table_columns(quarn_model::features::Table& table, std::uint32_t at, std::uint32_t count,
                                    bool inserting);

// Where an object's bottom-right corner lies: the cell and the offsets
// inside it.
struct Corner {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  float dx = 0;
  float dy = 0;
};
Corner anchor_corner(const Sheet& sheet, const Anchor& anchor);
// The anchor after a whole-line change, computed on the sheet's new line
// information; an index the change deletes becomes `fallback`.
Anchor shift_anchor(const Anchor& anchor, const Corner& corner, const Sheet& sheet, Axis axis, std::uint32_t fallback,
                    const LineShift& shift);

}  // namespace quarn_engine::structure
