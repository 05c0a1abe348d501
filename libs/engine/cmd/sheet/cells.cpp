/*
 * Inserts or deletes a block of cells and closes up or makes room by shifting its neighbours. Both
 * commands run through `shift_cells`, which reads the direction and the block and then either
 * hands whole rows or columns to the line commands or goes on itself. On that second path all
 * checks for tables, array formulas and content at the grid's edge come before the transaction.
 * Inside it the cells move first, then the features attached to them, then the references in
 * formulas.
 */
#include "engine/cmd/sheet/cells.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "engine/clipboard.h"
#include "engine/cmd/sheet/lines.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/structure/rewrite.h"
#include "engine/structure/table_names.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::sheet {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_core::addr::kMaxCols;
using quarn_core::addr::kMaxRows;

// Only the first two shift cells here; `Rows` and `Cols` turn the command into one on whole lines.
enum class Shift { Along, Across, Rows, Cols };  // Along: down or up; Across: right or left

// `across` is "right" for an insertion and "left" for a deletion. An absent or different word
// falls back to `Along`, so "down" and "up" need no case of their own.
Shift read_shift(const Json& params, std::string_view across) {
  const auto s = params::str_param(params, "shift");
  if (!s) return Shift::Along;
  if (*s == across) return Shift::Across;
  if (*s == "row" || *s == "entireRow") return Shift::Rows;
  if (*s == "column" || *s == "entireColumn") return Shift::Cols;
  return Shift::Along;
}

// The block's whole rows or columns handed to the line commands, on the
// sheet the caller's parameters name.
Result<Json> by_whole_lines(Session& session, const Json& params, const RangeRef& block, Shift shift, bool inserting) {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  if (shift == Shift::Rows) {
    // Rows count from zero in the block and from one in the parameter: rows 2 to 4 become "3:5".
    // The sheet goes along by index, so the line command works on the one resolved here.
    const Json p{{"rows", fmt::format("{}:{}", block.start.row + 1, block.end.row + 1)}, {"sheet", *index}};
    return inserting ? insert_lines(session, p, structure::Axis::Rows)
                     : delete_lines(session, p, structure::Axis::Rows);
  }
  const Json p{{"cols", RangeRef::cols(block.start.col, block.end.col).a1()}, {"sheet", *index}};
  return inserting ? insert_lines(session, p, structure::Axis::Cols) : delete_lines(session, p, structure::Axis::Cols);
}

// The cells a shift moves, from the block to the grid's edge.
RangeRef shifted_area(const Edit& edit) {
  const RangeRef& b = edit.range;
  // The block itself is part of the area. For B2:C3 with a sideways shift it runs from B2 to the
  // last column of row 3.
  return edit.cols ? RangeRef{b.start, CellRef{b.end.row, kLastCol}} : RangeRef{b.start, CellRef{kLastRow, b.end.col}};
}

bool inside(const RangeRef& inner, const RangeRef& outer) {
  // Ranges that don't meet give an empty intersection, which equals no range, so the answer is
  // then false.
  return RangeRef::intersection(inner, outer) == inner;
}

// Refuses a shift that would move only part of an array formula's cells:
// its range and its cells would part ways.
Result<void> check_array_shift(const Sheet& s, const Edit& edit) {
  const RangeRef moving = shifted_area(edit);
  const bool deleting = edit.kind == Edit::Kind::DeleteCells;
  for (const auto item : s.cells.iter()) {
    if (!item.cell.formula || !item.cell.formula->array) continue;
    const RangeRef& a = *item.cell.formula->array;
    if (!RangeRef::intersection(a, moving)) continue;
    const bool meets_block = RangeRef::intersection(a, edit.range).has_value();
    // When B2:B3 is deleted with cells moving up, an array on B2:B3 goes with the block and one on
    // B5:B6 moves as a whole. One on B3:B4 would lose a cell, so it is refused. An insertion only
    // asks that the whole array lies in the moving area.
    const bool whole = deleting ? inside(a, edit.range) || (inside(a, moving) && !meets_block) : inside(a, moving);
    if (!whole) return std::unexpected(EngineError::message(std::string(kPartOfArray)));
  }
  return {};
}

// Cells with content that an insertion would push off the grid.
bool pushes_content_off(const Sheet& s, const Edit& edit) {
  const RangeRef& b = edit.range;
  RangeRef edge;
  if (edit.cols) {
    // An insertion three columns wide pushes out whatever stands in the last three columns of its
    // rows. The strip never begins before the block, since cells ahead of it stay where they are.
    const std::uint32_t from = static_cast<std::uint32_t>(std::max<std::uint64_t>(kMaxCols - b.width(), b.start.col));
    edge = RangeRef{CellRef{b.start.row, from}, CellRef{b.end.row, kLastCol}};
  } else {
    const std::uint32_t from = static_cast<std::uint32_t>(std::max<std::uint64_t>(kMaxRows - b.height(), b.start.row));
    edge = RangeRef{CellRef{from, b.start.col}, CellRef{kLastRow, b.end.col}};
  }
  // Only cells with content count, so others at the edge don't block the insertion.
  for (const auto item : s.cells.iter_range(edge))
    if (item.cell.has_content()) return true;
  return false;
}

// The checks both commands make before changing anything; the target
// sheet's index.
Result<std::size_t> check_shift(Session& session, const Json& params, const Edit& edit) {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  auto doc = session.doc();
  QUARN_TRY(doc);
  if (const Sheet* s = (*doc)->workbook->sheet(*index)) {
    if (auto r = check_table_shift(s->tables, edit); !r) return std::unexpected(r.error());
    if (auto r = check_array_shift(*s, edit); !r) return std::unexpected(r.error());
    // Only insertions are tested, because a deletion moves cells towards the start of the sheet
    // and pushes none off the far edge.
    if (edit.kind == Edit::Kind::InsertCells && pushes_content_off(*s, edit))
      return std::unexpected(EngineError::message(std::string(kDataLoss)));
  }
  return *index;
}

Result<Json> shift_cells(Session& session, const Json& params, bool inserting) {
  const Shift shift = read_shift(params, inserting ? "right" : "left");
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  // Of several target ranges only the first is used.
  const RangeRef block = ranges->empty() ? RangeRef::cell(CellRef{}) : ranges->front();
  // Whole lines leave here, before the checks below, which are meant for a shifted block.
  if (shift == Shift::Rows || shift == Shift::Cols) return by_whole_lines(session, params, block, shift, inserting);

  const bool across = shift == Shift::Across;
  const Edit edit = inserting ? Edit::insert_cells(block, across) : Edit::delete_cells(block, across);
  auto index = check_shift(session, params, edit);
  QUARN_TRY(index);

  std::vector<std::string> warnings;
  auto done = tx::edit_sheet(session, *index, [&](tx::Ctx& ctx, tx::Sheet& s) -> Result<void> {
    // The name and the tables are taken before anything moves: the later steps need the tables as
    // they were, to follow the columns that got lost.
    const std::string name = s.name;
    const auto tables = s.tables;
    const auto h = static_cast<std::int64_t>(block.height());
    const auto w = static_cast<std::int64_t>(block.width());
    // An insertion moves everything from the block's own start. A deletion first takes the block's
    // cells out and then pulls in what lies behind it: deleting B2:C2 to the left starts at column
    // D with a shift of -2, so D2 lands in B2.
    if (inserting) {
      if (across)
        s.cells.shift_cols_in_rows(block.start.row, block.end.row, block.start.col, w);
      else
        s.cells.shift_rows_in_cols(block.start.col, block.end.col, block.start.row, h);
    } else {
      (void)s.take_cells(block);
      if (across)
        s.cells.shift_cols_in_rows(block.start.row, block.end.row, block.end.col + 1, -w);
      else
        s.cells.shift_rows_in_cols(block.start.col, block.end.col, block.end.row + 1, -h);
    }
    warnings = structure::shift_cell_features(s, edit);
    if (auto r = structure::rewrite(ctx, name, edit); !r) return r;
    // Cells moving up leave a table's columns in place, so names can only be lost when a deletion
    // shifts sideways.
    if (!inserting && across) table_names::follow_lost_columns(ctx.workbook, *index, tables);
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  // Reached only once the edit has gone through; a refused command leaves copy mode on.
  clipboard::cancel_copy_mode(session);
  return with_warnings(std::move(warnings));
}

}  // namespace

Result<Json> insert_cells(Session& session, const Json& params) { return shift_cells(session, params, true); }
Result<Json> delete_cells(Session& session, const Json& params) { return shift_cells(session, params, false); }

}  // namespace quarn_engine::cmd::sheet
