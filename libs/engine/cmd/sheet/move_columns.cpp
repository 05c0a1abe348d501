// Moving a block of whole columns in front of another column: blank
// columns are inserted at the destination, the block moves into them, and
// the emptied source columns are deleted, each step with its features and
// references following, all in one edit transaction.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/try.h"
#include "engine/clipboard.h"
#include "engine/cmd/sheet/lines.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/structure/rewrite.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/sheet_objects.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::sheet {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::addr::kMaxCols;
using quarn_model::features::AnchorMode;

constexpr std::string_view kMoveId = "sheet.moveColumns";

RangeRef columns(std::uint32_t first, std::uint32_t count) { return RangeRef::cols(first, first + count - 1); }

// The block of columns src .. src + count - 1 moved into the blank columns
// from `before` on: cells (array ranges with them), pictures, column
// information, what hangs on the cells and the anchors of objects placed
// in those columns.
Result<void> move_block(tx::Ctx& ctx, std::size_t index, std::uint32_t src, std::uint32_t count,
                        std::uint32_t before, std::vector<std::string>& warnings) {
  auto got = ctx.sheet_mut(index);
  QUARN_TRY(got);
  Sheet& s = **got;
  const std::string name = s.name;
  const RangeRef source = columns(src, count);
  const std::int64_t shift = std::int64_t{before} - src;
  const auto moved = [&](CellRef c) { return CellRef{c.row, static_cast<std::uint32_t>(c.col + shift)}; };

  std::vector<std::pair<CellRef, quarn_model::PictureRef>> pictures;
  for (const auto& [pos, pic] : s.cell_pictures)
    if (source.contains(pos)) pictures.emplace_back(pos, pic);
  auto cells = s.take_cells(source);
  // The column information, as runs relative to the block's first column.
  std::vector<quarn_model::lines::Run> infos;
  const std::uint32_t src_last = src + count - 1;
  for (const quarn_model::lines::Run& r : s.cols.overlapping(src, src_last))
    infos.push_back({std::max(r.first, src) - src, std::min(r.last, src_last) - src, r.info});
  s.cols.erase(src, src_last);
  const Edit edit = Edit::move_block(source, CellRef{0, before});
  for (std::string& w : structure::shift_cell_features(s, edit)) warnings.push_back(std::move(w));
  const auto place = [&](quarn_model::features::Anchor& a) {
    if (a.mode != AnchorMode::Absolute && source.contains(a.cell)) a.cell = moved(a.cell);
  };
  quarn_model::sheet::each_object(s, [&](auto& o) { place(o.anchor); });
  // Every cell moves by the same distance: the cells of a run that held one
  // placed record hold one record again.
  std::vector<std::pair<quarn_model::FormulaRef, quarn_model::FormulaRef>> replaced;
  for (auto& [pos, cell] : cells) {
    const CellRef to = moved(pos);
    if (cell.formula && cell.formula->is_placed()) {
      // Its references point where they did, until the rewrite below.
      auto it = std::find_if(replaced.begin(), replaced.end(), [&](const auto& r) { return r.first.same(cell.formula); });
      if (it == replaced.end()) {
        if (replaced.size() >= 16) replaced.erase(replaced.begin());
        replaced.emplace_back(cell.formula, quarn_model::FormulaRef::make(cell.formula->placed_at(pos, to)));
        it = replaced.end() - 1;
      }
      cell.formula = it->second;
    }
    // An array formula's range travels with its anchor cell.
    if (cell.formula && cell.formula->array) {
      quarn_model::Formula f = *cell.formula;
      if (auto start = f.array->start.offset(0, shift), end = f.array->end.offset(0, shift); start && end)
        f.array = RangeRef{*start, *end};
      cell.formula = quarn_model::FormulaRef::make(std::move(f));
    }
    s.cells.set(to.row, to.col, std::move(cell));
    ctx.touch(index, pos);
    ctx.touch(index, to);
  }
  for (auto& [pos, pic] : pictures) s.cell_pictures.insert_or_assign(moved(pos), std::move(pic));
  for (const auto& r : infos) s.cols.assign(before + r.first, before + r.last, r.info);
  return structure::rewrite(ctx, name, edit);
}

// Whole columns inserted (count blank ones at `at`) or deleted, with their
// features and references: the outer steps of a move.
Result<void> shift_columns(tx::Ctx& ctx, std::size_t index, std::uint32_t at, std::uint32_t count, bool inserting,
                           std::vector<std::string>& warnings) {
  auto got = ctx.sheet_mut(index);
  QUARN_TRY(got);
  Sheet& s = **got;
  const std::string name = s.name;
  if (inserting)
    s.cells.shift_cols(at, count);
  else
    s.cells.shift_cols(at + count, -std::int64_t{count});
  for (std::string& w : structure::shift_sheet_features(s, structure::Axis::Cols, at, count, inserting))
    warnings.push_back(std::move(w));
  return structure::rewrite(ctx, name,
                            inserting ? Edit::insert_lines(true, at, count) : Edit::delete_lines(true, at, count));
}

}  // namespace

Result<Json> move_columns(Session& session, const Json& params) {
  auto span = lines(session, params, structure::Axis::Cols);
  QUARN_TRY(span);
  const auto [first, count] = *span;
  const auto before = params::u32_param(params, "before");
  if (!before) return std::unexpected(bad(kMoveId, "missing `before`"));
  if (std::uint64_t{first} + count > kMaxCols)
    return std::unexpected(bad(kMoveId, "source columns are outside the worksheet"));
  if (*before >= kMaxCols || std::uint64_t{*before} + count > kMaxCols)
    return std::unexpected(bad(kMoveId, "destination columns are outside the worksheet"));
  if (first <= *before && std::uint64_t{*before} <= std::uint64_t{first} + count)
    return Json{{"cols", columns(first, count).a1()}};

  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  auto doc = session.doc();
  QUARN_TRY(doc);
  if (const Sheet* s = (*doc)->workbook->sheet(*index)) {
    const auto used = s->used_range();
    if (used && used->end.col >= *before && std::uint64_t{used->end.col} + count >= kMaxCols)
      return std::unexpected(
          EngineError::message("To prevent possible loss of data, columns cannot be shifted off of the worksheet."));
  }
  const Json at_dest{{"cols", columns(*before, 1).a1()}, {"sheet", *index}};
  if (auto r = check_lines_protection(session, at_dest, structure::Axis::Cols, *before, count, true); !r)
    return std::unexpected(r.error());
  const Json at_source{{"cols", columns(first, count).a1()}, {"sheet", *index}};
  if (auto r = check_lines_protection(session, at_source, structure::Axis::Cols, first, count, false); !r)
    return std::unexpected(r.error());
  const std::uint64_t src = first < *before ? first : std::uint64_t{first} + count;
  if (src + count > kMaxCols) return std::unexpected(bad(kMoveId, "the move is too close to the worksheet boundary"));
  const std::uint32_t dest = first < *before ? *before - count : *before;
  const std::uint32_t active_row = (*doc)->selection.active.row;

  std::vector<std::string> warnings;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    warnings.clear();
    const auto from = static_cast<std::uint32_t>(src);
    if (auto r = shift_columns(ctx, *index, *before, count, true, warnings); !r) return r;
    if (auto r = move_block(ctx, *index, from, count, *before, warnings); !r) return r;
    if (auto r = shift_columns(ctx, *index, from, count, false, warnings); !r) return r;
    ctx.selection = Selection::range(columns(dest, count));
    ctx.selection.active = ctx.selection.anchor = CellRef{active_row, dest};
    ctx.full_recalc = true;
    ctx.skip_protection = true;
    return {};
  });
  QUARN_TRY(done);
  clipboard::cancel_copy_mode(session);
  Json out{{"cols", columns(dest, count).a1()}};
  if (!warnings.empty()) out["warnings"] = std::move(warnings);
  return out;
}

}  // namespace quarn_engine::cmd::sheet
