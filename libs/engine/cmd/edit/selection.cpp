/*
 * Turns selection requests into changes of the active document's Selection: its ranges, the anchor
 * an extension stretches from, and the active cell. Each command finds its document or sheet,
 * returns the error if there is none, then edits the Selection and reports the result. Arrow moves
 * do the most work: positions are clamped to the grid, and hidden lines, merged areas and sheet
 * protection then adjust where the move lands. Selecting the region, whole rows, whole columns or
 * the grid replaces the ranges and the anchor but leaves the active cell alone.
 */
#include "engine/cmd/edit/selection.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/try.h"
#include "engine/params.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::edit::selection {

namespace {

namespace nav = quarn_engine::selection;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::sheet::Sheet;

// A signed integer parameter: absent or another type is 0, so is a number
// that is not an integer; huge values saturate.
std::int64_t i64_param(const Json& params, std::string_view key) {
  const Json* v = params::member(params, key);
  if (v == nullptr) return 0;
  // Unsigned is tested first because the JSON library also reports unsigned values as integers,
  // and reading one above the signed maximum directly would turn it negative.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return 0;
}

int sign(std::int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Moves an index by a signed step and keeps the result within 0 to `last`. From 5, a step of -8
// gives down = 8, which is at least 5, so the result is 0; from 3 below `last`, a step of 10 is
// cut to room = 3 and gives `last`.
std::uint32_t clamp_add(std::uint32_t at, std::int64_t by, std::uint32_t last) {
  // Saturating: a step of ±2^63 must not wrap.
  if (by >= 0) {
    const std::uint64_t room = last - std::min(at, last);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(last, at + std::min<std::uint64_t>(room, by)));
  }
  // Negating the smallest 64-bit integer would overflow, so its magnitude is written out as 2^63.
  const std::uint64_t down = by == std::numeric_limits<std::int64_t>::min()
                                 ? std::uint64_t{1} << 63
                                 : static_cast<std::uint64_t>(-by);
  return down >= at ? 0 : static_cast<std::uint32_t>(at - down);
}

CellRef step(CellRef c, std::int64_t dr, std::int64_t dc) {
  return CellRef{clamp_add(c.row, dr, kLastRow), clamp_add(c.col, dc, kLastCol)};
}

bool hidden_at(const Sheet& s, CellRef c) { return s.is_row_hidden(c.row) || s.is_col_hidden(c.col); }

// The last range counts as the current one; without ranges the active cell stands in for it.
RangeRef current_area(const Selection& sel) {
  return sel.ranges.empty() ? RangeRef::cell(sel.active) : sel.ranges.back();
}

Json answer(const Selection& sel, bool with_active) {
  Json out{{"selection", sel.text()}};
  if (with_active) out["active"] = sel.active.a1();
  return out;
}

// The active document with a sheet that exists.
Result<std::pair<DocState*, const Sheet*>> active_sheet(Session& session) {
  DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Sheet* sheet = doc->active();
  if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());
  return std::make_pair(doc, sheet);
}

// Replaces the selection with one area, anchored at its top-left corner,
// keeping the active cell.
Result<Json> select_only(Session& session, RangeRef area) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  Selection& sel = (*doc)->selection;
  sel.ranges = {area};
  sel.anchor = area.start;
  return answer(sel, false);
}

}  // namespace

bool cell_selectable(const quarn_model::style::StyleTable& styles, const Sheet& sheet, std::uint32_t row,
                     std::uint32_t col) {
  // Under protection the cell's own locked flag picks which of the two permissions applies, so
  // locked and unlocked cells can be allowed separately.
  if (!sheet.protection) return true;
  const bool locked = styles.get(sheet.style_id(row, col)).protection.locked;
  return locked ? sheet.protection->select_locked : sheet.protection->select_unlocked;
}

Result<Json> selection_set(Session& session, const Json& params) {
  auto target = params::target_sheet(session, params);
  QUARN_TRY(target);
  DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  doc->wb_switch_sheet(*target);

  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  // Read after the switch, so that `active` is resolved on the sheet that is now active.
  const std::size_t sheet_index = doc->active_index().value_or(0);
  auto given = params::cell_param_on(session, params, "active", sheet_index);
  QUARN_TRY(given);

  // The new selection is built and checked in `next`; a refused cell returns before doc->selection
  // is assigned.
  Selection next;
  next.ranges = std::move(*ranges);
  const CellRef corner = next.ranges.empty() ? doc->selection.active : next.ranges.back().start;
  next.active = *given ? **given : corner;
  next.anchor = next.ranges.empty() ? next.active : corner;
  if (const Sheet* sheet = doc->workbook->sheet(sheet_index)) {
    next.expand_merges(*sheet);
    if (!cell_selectable(doc->workbook->styles, *sheet, next.active.row, next.active.col))
      return std::unexpected(EngineError::message(std::string(kNotSelectable)));
  }
  doc->selection = std::move(next);
  return answer(doc->selection, true);
}

Result<Json> selection_move(Session& session, const Json& params) {
  auto found = active_sheet(session);
  QUARN_TRY(found);
  auto [doc, sheet] = *found;
  const std::int64_t dr = i64_param(params, "dr");
  const std::int64_t dc = i64_param(params, "dc");
  const bool extend = params::bool_param(params, "extend").value_or(false);
  const bool jump = params::bool_param(params, "jump").value_or(false);
  const int sr = sign(dr), sc = sign(dc);
  Selection& sel = doc->selection;

  // 1. where the move starts: with Shift, the corner facing the anchor.
  CellRef s = sel.active;
  // The moving corner is the one opposite the anchor, found separately for rows and columns. With
  // B2:D5 anchored at B2 it is D5, so dr = 1 leads to D6; anchored at D5 it is B2.
  if (extend && !sel.ranges.empty()) {
    const RangeRef& a = sel.ranges.back();
    s.row = sel.anchor.row == a.start.row ? a.end.row : a.start.row;
    s.col = sel.anchor.col == a.start.col ? a.end.col : a.start.col;
  }

  // 2. where it lands.
  CellRef t;
  if (jump) {
    t = nav::jump(*sheet, s.row, s.col, sr, sc);
  } else {
    t = step(s, dr, dc);
    // Past the full step, hidden lines are passed one cell at a time in the direction of the move.
    // At the grid's edge the clamped step returns the same cell, which ends the loop; so does a
    // move of 0, 0.
    for (std::uint32_t i = 0; i < kMaxHiddenSkips && hidden_at(*sheet, t); ++i) {
      const CellRef n = step(t, sr, sc);
      if (n == t) break;
      t = n;
    }
    // 3. moving down or right out of a merged area starts at its far edge.
    if (!extend) {
      // From B2 in a merged B2:B4, a plain step down lands on B3, which step 4 would send back to
      // B2, so the move could never leave. Counting from the far edge gives B5.
      if (const auto m = sheet->merge_at(s.row, s.col)) {
        if (dr > 0) t = CellRef{clamp_add(m->end.row, dr, kLastRow), s.col};
        else if (dc > 0) t = CellRef{s.row, clamp_add(m->end.col, dc, kLastCol)};
      }
    }
  }
  // 4. landing inside a merged area means its top-left cell.
  if (!extend)
    if (const auto m = sheet->merge_at(t.row, t.col)) t = m->start;

  // 5. Shift: the current area stretches from the anchor to the target.
  if (extend) {
    // An extension returns here, before the protection check, so only moves of a single cell are
    // subject to it.
    sel.extend_to(t.row, t.col);
    sel.expand_merges(*sheet);
    return answer(sel, true);
  }

  // 6. a protected sheet passes over cells it does not let be selected.
  const auto& styles = doc->workbook->styles;
  if (!cell_selectable(styles, *sheet, t.row, t.col)) {
    bool ok = false;
    // The search goes on in the direction of the move, so a jump or a move of 0, 0 has none and
    // ends with the selection unchanged.
    if (!jump && (dr != 0 || dc != 0)) {
      for (std::uint32_t i = 0; i < kMaxLockedSkips; ++i) {
        const CellRef n = step(t, sr, sc);
        if (n == t) break;
        t = n;
        // Hidden cells are passed over too, but each one still uses up one of the kMaxLockedSkips
        // steps.
        if (hidden_at(*sheet, t)) continue;
        if (cell_selectable(styles, *sheet, t.row, t.col)) {
          ok = true;
          break;
        }
      }
    }
    // `sel` has not been modified on this path, so the answer is the selection as it was.
    if (!ok) return answer(sel, true);
  }

  // 7. a single cell, or the merged area holding it.
  sel = Selection::at(t.row, t.col);
  if (const auto m = sheet->merge_at(t.row, t.col)) sel.ranges = {*m};
  return answer(sel, true);
}

Result<Json> selection_next(Session& session, const Json& params) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  const bool forward = params::bool_param(params, "forward").value_or(true);
  const bool by_row = params::bool_param(params, "byRow").value_or(false);
  Selection& sel = (*doc)->selection;
  sel.cycle(forward, by_row);
  return Json{{"active", sel.active.a1()}};
}

Result<Json> select_all(Session& session, const Json&) {
  auto found = active_sheet(session);
  QUARN_TRY(found);
  auto [doc, sheet] = *found;
  const Selection& sel = doc->selection;
  const RangeRef region = nav::current_region(*sheet, sel.active.row, sel.active.col);
  // A first call selects the region around the active cell, and a second finds that region already
  // current and takes the whole grid. A region of one cell goes straight to the whole grid.
  const bool single = region.start == region.end;
  const RangeRef choice = single || region == current_area(sel) ? RangeRef::all() : region;
  return select_only(session, choice);
}

Result<Json> select_region(Session& session, const Json&) {
  auto found = active_sheet(session);
  QUARN_TRY(found);
  auto [doc, sheet] = *found;
  return select_only(session, nav::current_region(*sheet, doc->selection.active.row, doc->selection.active.col));
}

Result<Json> select_row(Session& session, const Json&) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  Selection& sel = (*doc)->selection;
  // Only the current area counts, and other ranges are dropped: B2:D5 becomes rows 2 to 5. The
  // anchor moves to the first column, so that it is the top-left corner of the new range.
  const RangeRef a = current_area(sel);
  sel.ranges = {RangeRef::rows(a.start.row, a.end.row)};
  sel.anchor = CellRef{a.start.row, 0};
  return answer(sel, false);
}

Result<Json> select_col(Session& session, const Json&) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  Selection& sel = (*doc)->selection;
  // The same for columns: B2:D5 becomes columns B to D, with the anchor in the first row of column
  // B.
  const RangeRef a = current_area(sel);
  sel.ranges = {RangeRef::cols(a.start.col, a.end.col)};
  sel.anchor = CellRef{0, a.start.col};
  return answer(sel, false);
}

}  // namespace quarn_engine::cmd::edit::selection
