/*
 * Clears the used part of each target range, first in the cells and then in the sheet's comments,
 * hyperlinks and merges. The command functions pass a word to clear, which turns it into a What,
 * settles for all ranges at once whether checkboxes are unticked or removed, and runs clear_range
 * on each range inside one sheet edit. The steps report whether they altered anything; when none
 * did, the workbook held from before the edit goes to the history.
 */
#include "engine/cmd/edit/clear.h"

#include <set>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/try.h"
#include "core/value.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::edit {

namespace {

namespace queries = quarn_model::queries;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;

enum class What { All, Formats, Contents, Comments, Hyperlinks };

// Any word not named here, "contents" included, means Contents; an unknown one raises no error.
What what_of(std::string_view kind) {
  if (kind == "all") return What::All;
  if (kind == "formats") return What::Formats;
  if (kind == "comments") return What::Comments;
  if (kind == "hyperlinks") return What::Hyperlinks;
  return What::Contents;
}

// The number format code alone makes a cell a checkbox, whatever value it holds.
bool is_checkbox(const quarn_model::style::StyleTable& styles, quarn_model::style::StyleId id) {
  return styles.get(id).num_fmt.code() == "checkbox";
}

// Removes the map entries keyed by a cell of `area` outside the filtered rows.
template <class Map>
bool erase_in(Map& map, const RangeRef& area, const std::set<std::uint32_t>& filtered) {
  const auto size = map.size();
  // The map is ordered by row, so the walk starts at column 0 of the first row and skips entries
  // outside the columns. erase returns the next entry, so the iterator is not advanced again after
  // it.
  for (auto it = map.lower_bound(CellRef{area.start.row, 0}); it != map.end() && it->first.row <= area.end.row;) {
    if (area.contains(it->first) && !filtered.contains(it->first.row)) it = map.erase(it);
    else ++it;
  }
  return map.size() != size;
}

// Clears one range; true when anything changed.
bool clear_range(tx::Ctx& ctx, std::size_t index, Sheet& sheet, const RangeRef& range, What what, bool untick) {
  // Whole columns shrink to the used part; a range without any returns before anything is touched.
  const auto clipped = queries::clip_to_used(sheet, range);
  if (!clipped) return false;
  bool changed = false;
  const RangeRef c = *clipped;
  const std::set<std::uint32_t> filtered = queries::filtered_rows(sheet, c);
  const RangeRef one[] = {c};
  auto cells = queries::cells_to_clear(sheet, std::span<const RangeRef>(one));

  auto& styles = ctx.workbook.styles;
  for (auto& [at, cell] : cells) {
    ctx.touch(index, at);
    switch (what) {
      case What::All:
        (void)sheet.remove_cell(at.row, at.col);
        changed = true;
        break;
      case What::Formats:
        changed = changed || cell.style != 0;
        cell.style = 0;
        sheet.set_cell(at.row, at.col, std::move(cell));
        break;
      case What::Contents: {
        // The old cell stays for the comparison below, and the copied style is what keeps the
        // formats.
        Cell next = cell;
        next.formula = {};
        next.py = {};
        // With A1 ticked and A2 not, the first clear has untick true and leaves FALSE in both. The
        // next finds no ticked box, so untick is false and both lose value and checkbox format.
        if (is_checkbox(styles, next.style) && untick) {
          next.value = Value::boolean(false);
        } else {
          next.value = Value();
          if (is_checkbox(styles, next.style))
            next.style = styles.derive(next.style, [](quarn_model::style::Style& s) { s.num_fmt = {}; });
        }
        // A cell in which a picture sits always changes: the picture goes.
        if (!(next == cell) || sheet.picture(at.row, at.col) != nullptr) {
          sheet.set_cell(at.row, at.col, std::move(next));
          changed = true;
        }
        break;
      }
      // These live in the sheet's maps, not in the cell, and go after the loop.
      case What::Comments:
      case What::Hyperlinks:
        break;
    }
  }
  // erase_in stands left of the || so that it runs even when `changed` is already true.
  if (what == What::All || what == What::Comments) changed = erase_in(sheet.comments, c, filtered) || changed;
  if (what == What::All || what == What::Hyperlinks) changed = erase_in(sheet.hyperlinks, c, filtered) || changed;
  if (what == What::All || what == What::Formats) {
    const auto before = sheet.merges.size();
    // A merge goes only when it lies wholly inside and no filtered row crosses it. For one over
    // rows 3 to 5, filtered row 4 keeps it; if the next filtered row is 7, it goes.
    std::erase_if(sheet.merges, [&](const RangeRef& m) {
      if (!c.contains(m.start) || !c.contains(m.end)) return false;
      const auto f = filtered.lower_bound(m.start.row);
      return f == filtered.end() || *f > m.end.row;
    });
    // A spill the merged area blocked can flow now.
    if (sheet.merges.size() != before) {
      changed = true;
      for (const auto& t : queries::blocked_spills(sheet, index, c, false)) ctx.touch(t.sheet, t.pos);
    }
  }
  return changed;
}

}  // namespace

Result<Json> clear(Session& session, const Json& params, std::string_view kind) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  const What what = what_of(kind);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());

  // One Clear Contents unticks the boxes when any is ticked, the next one
  // removes them.
  bool untick = false;
  if (what == What::Contents)
    if (const Sheet* s = doc->workbook->sheet(*sheet))
      untick = queries::has_checked_checkbox(*doc->workbook, *s, *ranges);

  const std::size_t index = *sheet;
  const WorkbookRef before = doc->workbook;
  bool changed = false;
  auto done = tx::edit_sheet(session, index, [&](tx::Ctx& ctx, tx::Sheet& target) -> Result<void> {
    // clear_range stands first here too, or ranges after the first changed one would be skipped.
    for (const RangeRef& r : *ranges) changed = clear_range(ctx, index, target, r, what, untick) || changed;
    return {};
  });
  QUARN_TRY(done);
  if (!changed)
    if (DocState* now = session.active_doc()) history::keep_unchanged(*now, before);
  return Json(nullptr);
}

Result<Json> clear_all(Session& session, const Json& params) { return clear(session, params, "all"); }
Result<Json> clear_formats(Session& session, const Json& params) { return clear(session, params, "formats"); }
Result<Json> clear_contents(Session& session, const Json& params) { return clear(session, params, "contents"); }
Result<Json> clear_comments(Session& session, const Json& params) { return clear(session, params, "comments"); }
Result<Json> clear_hyperlinks(Session& session, const Json& params) { return clear(session, params, "hyperlinks"); }

}  // namespace quarn_engine::cmd::edit
