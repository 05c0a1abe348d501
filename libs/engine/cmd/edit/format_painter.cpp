/*
 * Copies cell formats from a remembered range onto a target range, tiling the source pattern. One
 * command serves both halves: without a parsed target it stores the pick-up in session state, and
 * with one it builds a `Painter` and runs it in a transaction. Ordinary ranges are painted cell by
 * cell. Whole rows or whole columns get a style on the line itself, plus explicit styles on the
 * cells that need their own. The selection ends up on the painted range.
 */
#include "engine/cmd/edit/format_painter.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/try.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::edit {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::sheet::Sheet;
using quarn_model::style::StyleId;
using quarn_model::workbook::Workbook;

// Holds references into the picked-up workbook, so that workbook must outlive the painter; the
// command keeps its own copy of the pick for this. `copied` is mutable because `run` is const yet
// fills the cache as it goes.
struct Painter {
  const Workbook& from;
  const Sheet& src;
  RangeRef source;
  bool same_formats = false;

  // Formats copied into another table, once per source id.
  mutable std::unordered_map<StyleId, StyleId> copied;

  StyleId translate(StyleId id, Workbook& to) const {
    // A style id has meaning only within its own table. When the tables differ, the format is
    // looked up in the source and interned in the target, and the cache spares repeating this for
    // each cell with the same id.
    if (same_formats) return id;
    auto it = copied.find(id);
    if (it == copied.end()) it = copied.emplace(id, to.styles.intern(from.styles.get(id))).first;
    return it->second;
  }
  StyleId at(std::uint32_t row, std::uint32_t col, Workbook& to) const {
    return translate(src.style_id(row, col), to);
  }

  Result<void> run(tx::Ctx& ctx, std::size_t index, RangeRef t) const {
    const std::uint64_t h = source.height(), w = source.width();
    // A one-cell target stands for the top-left corner and grows to the size of the source,
    // clipped at the sheet's edge. A1:B3 painted onto D5 covers D5:E7.
    if (t.start == t.end) {
      t.end.row = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.start.row + h - 1, kLastRow));
      t.end.col = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.start.col + w - 1, kLastCol));
    }
    auto got = ctx.sheet_mut(index);
    QUARN_TRY(got);
    Sheet& dst = **got;
    // A target that spans the whole sheet is both whole rows and whole columns, so neither flag is
    // set and it takes the cell-by-cell path with its limit.
    const bool rows = t.is_whole_rows() && !t.is_whole_cols();
    const bool cols = t.is_whole_cols() && !t.is_whole_rows();
    if (!rows && !cols) {
      std::uint64_t painted = 0;
      for (CellRef p : t.iter()) {
        if (painted++ == kMaxPaintedCells) break;
        // The offset from the target's corner wraps around the source size. With a source two rows
        // high, the fourth target row has offset 3, and 3 % 2 = 1 picks the second source row.
        const std::uint32_t sr = static_cast<std::uint32_t>((p.row - t.start.row) % h + source.start.row);
        const std::uint32_t sc = static_cast<std::uint32_t>((p.col - t.start.col) % w + source.start.col);
        dst.set_style(p.row, p.col, at(sr, sc, ctx.workbook));
        ctx.touch(index, p);
      }
    } else {
      // From here one loop serves both directions: a line is a row or a column, and `n` and
      // `first` describe the source lines it cycles through. Source rows 2:3 onto rows 10:13 take
      // rows 2, 3, 2, 3 in turn.
      const std::uint64_t n = rows ? h : w;
      const std::uint32_t first = rows ? source.start.row : source.start.col;
      const bool whole = rows ? source.is_whole_rows() : source.is_whole_cols();
      const std::uint32_t l0 = rows ? t.start.row : t.start.col;
      const std::uint32_t l1 = rows ? t.end.row : t.end.col;
      for (std::uint64_t line = l0; line <= l1; ++line) {
        const auto l = static_cast<std::uint32_t>(line);
        const auto s = static_cast<std::uint32_t>((line - l0) % n + first);
        std::optional<StyleId> style;
        // A source of whole lines passes on the line's own style, and a line without one clears
        // the target's. Any other source has no line style to give, so the format of its first
        // cell on that line is used.
        if (whole) {
          const auto& infos = rows ? src.rows : src.cols;
          if (const auto* info = infos.find(s); info && info->style) style = translate(*info->style, ctx.workbook);
        } else {
          style = rows ? at(s, source.start.col, ctx.workbook) : at(source.start.row, s, ctx.workbook);
        }
        (rows ? dst.rows : dst.cols).update(l, [&](quarn_model::LineInfo& info) { info.style = style; });

        // Collects the cells that must be styled one by one: those stored in the target line, and,
        // for a whole-line source, the places where the source line has stored cells whose format
        // may differ from the line's.
        std::vector<CellRef> positions;
        if (rows) {
          for (auto item : dst.cells.row(l, 0, kLastCol)) positions.push_back(CellRef{l, item.col});
          if (whole)
            for (auto item : src.cells.row(s, 0, kLastCol)) positions.push_back(CellRef{l, item.col});
        } else {
          for (auto item : dst.cells.iter_range(RangeRef{CellRef{0, l}, CellRef{kLastRow, l}}))
            positions.push_back(item.pos);
          if (whole)
            for (auto item : src.cells.iter_range(RangeRef{CellRef{0, s}, CellRef{kLastRow, s}}))
              positions.push_back(CellRef{item.pos.row, l});
          // Where a row has a style of its own, the cell crossing this column is painted
          // explicitly instead of relying on the column's style.
          for (const auto& run : dst.rows.overlapping(0, kLastRow))
            if (run.info.style)
              for (std::uint64_t r = run.first; r <= std::min(run.last, kLastRow); ++r)
                positions.push_back(CellRef{static_cast<std::uint32_t>(r), l});
        }
        // The same position can come from more than one of these sources; sorting and removing
        // repeats paints and touches it once.
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        for (CellRef p : positions) {
          // Across the line the pattern repeats from the sheet's first row or column. With C1:D1
          // as the source, column A takes C, B takes D and C takes C again.
          const StyleId f = rows ? at(s, static_cast<std::uint32_t>(p.col % w + source.start.col), ctx.workbook)
                                 : at(static_cast<std::uint32_t>(p.row % h + source.start.row), s, ctx.workbook);
          dst.set_style(p.row, p.col, f);
          ctx.touch(index, p);
        }
        if (line == kLastRow) break;
      }
    }
    ctx.selection.ranges = {t};
    ctx.selection.active = t.start;
    ctx.selection.anchor = t.start;
    return {};
  }
};

}  // namespace

Result<Json> format_painter(Session& session, const Json& params) {
  std::optional<RangeRef> target;
  if (const auto text = params::str_param(params, "apply")) target = RangeRef::parse(*text);
  if (!target) {
    const DocState* doc = session.active_doc();
    if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
    const Selection& sel = doc->selection;
    // With several selected ranges the last one is picked up; with none, the active cell. A new
    // pick replaces the earlier one, including its sticky flag.
    session.state<FormatPainter>().pick = FormatPainter::Pick{
        doc->workbook, doc->active_index().value_or(0),
        sel.ranges.empty() ? RangeRef::cell(sel.active) : sel.ranges.back(),
        params::bool_param(params, "sticky").value_or(false)};
    return Json(nullptr);
  }
  std::optional<FormatPainter::Pick>& picked_up = session.state<FormatPainter>().pick;
  if (!picked_up) return std::unexpected(EngineError::message(std::string(kPickUpFirst)));
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  // The pick-up stays alive through the paint, whatever the body does.
  const FormatPainter::Pick picked = *picked_up;
  const Sheet* src = picked.workbook->sheet(picked.sheet);
  if (src == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  // Ids can be used unchanged if the workbook is still the picked-up one or both have equal style
  // tables.
  const Painter painter{*picked.workbook, *src, picked.range,
                        picked.workbook == doc->workbook || picked.workbook->styles == doc->workbook->styles, {}};
  const std::size_t index = doc->active_index().value_or(0);
  auto done = tx::edit(session, [&](tx::Ctx& ctx) { return painter.run(ctx, index, *target); });
  QUARN_TRY(done);
  // Reached only after a successful paint, so a failed one keeps the pick-up for another try.
  if (!picked.sticky) session.state<FormatPainter>().pick.reset();
  return Json(nullptr);
}

}  // namespace quarn_engine::cmd::edit
