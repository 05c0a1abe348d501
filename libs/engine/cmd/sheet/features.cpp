/*
 * Carries the things attached to a sheet along when cells or whole lines are inserted or deleted,
 * and drops many of those whose place is gone. One entry point serves an edit given as an `Edit`,
 * the other whole rows or columns. Both send ranges through `map_range` and rebuild the maps keyed
 * by cell. The one for lines also shifts the line geometry, objects and pivots, and moves single
 * positions with `LineShift`. Object corners have to be measured before that geometry changes.
 */
#include "engine/cmd/sheet/features.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "engine/cmd/sheet/rewrite.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/sheet_objects.h"

namespace quarn_engine::cmd::sheet {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::features::AnchorMode;
using quarn_model::features::Table;
using quarn_model::features::TableColumn;

// Ranges through the edit; lost ones go.
void map_ranges(std::vector<RangeRef>& ranges, const Edit& edit) {
  // The list is compacted in place. `kept` never runs ahead of the range being read, so no range
  // is overwritten before its turn.
  std::size_t kept = 0;
  for (const RangeRef& r : ranges)
    if (auto moved = map_range(r, edit)) ranges[kept++] = *moved;
  ranges.resize(kept);
}

// Merges lost or shrunk to one cell go.
void map_merges(std::vector<RangeRef>& merges, const Edit& edit) {
  map_ranges(merges, edit);
  // Deleting column B leaves only A1 of the merge A1:B1, and a single cell is no merge.
  std::erase_if(merges, [](const RangeRef& m) { return m.start == m.end; });
}

// A map keyed by cell rebuilt with new keys; none from `key` drops the entry.
template <class Map, class F>
void rekey(Map& map, F&& key) {
  // A second map is needed because keys may clash halfway: with a row inserted, the entry of row 3
  // moves to row 4 while the old entry of row 4 is still waiting. Extracting the nodes changes the
  // keys without copying the values. If two entries end on one key, the first stays.
  Map moved;
  while (!map.empty()) {
    auto node = map.extract(map.begin());
    const std::optional<CellRef> to = key(node.key());
    if (!to) continue;
    node.key() = *to;
    moved.insert(std::move(node));
  }
  map = std::move(moved);
}

// The cell a cell-keyed record moves to: the top-left of its mapped range.
std::optional<CellRef> map_cell(CellRef c, const Edit& edit) {
  auto r = map_range(RangeRef::cell(c), edit);
  // A cell that ends up beyond the last row or column counts as lost.
  if (!r || r->start.row > kLastRow || r->start.col > kLastCol) return std::nullopt;
  return r->start;
}

// Merges, rules, allow-edit ranges and validations: the range steps both
// entry points share.
void map_range_lists(Sheet& s, const Edit& edit) {
  map_merges(s.merges, edit);
  for (auto& cf : s.cond_formats) map_ranges(cf.ranges, edit);
  for (auto& er : s.edit_ranges) map_ranges(er.ranges, edit);
  // Entries go only when no range is left; one that lost some of its ranges lives on with the
  // rest.
  std::erase_if(s.edit_ranges, [](const auto& er) { return er.ranges.empty(); });
  std::erase_if(s.cond_formats, [](const auto& cf) { return cf.ranges.empty(); });
  // A kept extension rule is written back as it was read, so one that lost
  // a range to the edit would change meaning: it goes whole.
  std::erase_if(s.kept_cond_formats, [&](auto& kept) {
    // Only the number of ranges is compared, so a rule whose ranges merely moved or shrank stays.
    // A rule on A1:A5 and C1:C5 drops from two ranges to one when column C is deleted, and is
    // removed.
    const std::size_t before = kept.ranges.size();
    map_ranges(kept.ranges, edit);
    return kept.ranges.size() != before;
  });
  for (auto& v : s.validations) map_ranges(v.ranges, edit);
  std::erase_if(s.validations, [](const auto& v) { return v.ranges.empty(); });
}

void map_autofilter(Sheet& s, const Edit& edit) {
  if (s.autofilter) {
    if (auto r = map_range(s.autofilter->range, edit))
      s.autofilter->range = *r;
    else
      s.autofilter.reset();
  }
}

void map_print_area(Sheet& s, const Edit& edit) {
  // A print area that is deleted whole maps to nothing, and the assignment then clears the
  // setting.
  if (s.print.print_area) s.print.print_area = map_range(*s.print.print_area, edit);
}

// Tables through the edit; `columns` adjusts a table's column list first,
// while it still has its old range.
template <class Columns>
void map_tables(Sheet& s, const Edit& edit, Columns&& columns) {
  std::vector<bool> lost(s.tables.size(), false);
  for (std::size_t i = 0; i < s.tables.size(); ++i) {
    Table& t = s.tables[i];
    columns(t);
    if (auto r = map_range(t.range, edit))
      t.range = *r;
    else
      lost[i] = true;
  }
  std::size_t kept = 0;
  // A table also goes when its column list has become empty, even if its range survived. The index
  // check avoids moving a table onto itself.
  for (std::size_t i = 0; i < s.tables.size(); ++i)
    if (!lost[i] && !s.tables[i].columns.empty()) {
      if (kept != i) s.tables[kept] = std::move(s.tables[i]);
      ++kept;
    }
  s.tables.erase(s.tables.begin() + static_cast<std::ptrdiff_t>(kept), s.tables.end());
}

// Gives a reference, so the same call serves to read and to set the coordinate.
std::uint32_t& axis_of(CellRef& c, Axis axis) { return axis == Axis::Rows ? c.row : c.col; }

// A cell-keyed record after a whole-line change: none when its line is
// deleted or pushed off the grid.
std::optional<CellRef> shift_cell(CellRef c, Axis axis, const LineShift& shift) {
  // `c` is a copy, so the caller's cell stays unchanged whether or not a new one is answered.
  auto moved = shift(axis_of(c, axis));
  if (!moved || *moved >= line_limit(axis)) return std::nullopt;
  axis_of(c, axis) = *moved;
  return c;
}

}  // namespace

// The number of lines, one more than the last valid index.
std::uint32_t line_limit(Axis axis) { return axis == Axis::Rows ? kLastRow + 1 : kLastCol + 1; }

// With `first` 3 and `count` 2, an insertion leaves index 2 alone and sends 3 to 5; a deletion has
// no answer for 3 and 4 and sends 5 to 3. An insertion that overflows the index gives nothing. The
// grid's edge is not checked here, so callers compare the result with `line_limit`.
std::optional<std::uint32_t> LineShift::operator()(std::uint32_t index) const {
  if (index < first) return index;
  if (inserting) {
    std::uint32_t moved = 0;
    if (__builtin_add_overflow(index, count, &moved)) return std::nullopt;
    return moved;
  }
  if (index - first < count) return std::nullopt;
  return index - count;
}

void shift_cell_features(Sheet& s, const Edit& edit) {
  map_range_lists(s, edit);
  const bool cells_edit = edit.kind == Edit::Kind::InsertCells || edit.kind == Edit::Kind::DeleteCells;
  map_tables(s, edit, [&](Table& t) {
    // Cells shifted sideways across a table's whole height add or remove
    // its columns.
    if (!cells_edit || !edit.cols) return;
    // The edit has to span all rows of the table. If it covers only some of them, the column list
    // stays as it is.
    if (edit.range.start.row > t.range.start.row || t.range.end.row > edit.range.end.row) return;
    shift_table_columns(t, edit.range.start.col, static_cast<std::uint32_t>(edit.range.width()),
                        edit.kind == Edit::Kind::InsertCells);
  });
  map_autofilter(s, edit);
  const auto cell = [&](CellRef c) { return map_cell(c, edit); };
  rekey(s.cell_pictures, cell);
  rekey(s.comments, cell);
  rekey(s.hyperlinks, cell);
  for (auto& sp : s.sparklines)
    if (auto c = map_cell(sp.cell, edit)) sp.cell = *c;
  map_print_area(s, edit);
}

void shift_sheet_features(Sheet& s, Axis axis, std::uint32_t first, std::uint32_t count, bool inserting) {
  const bool cols = axis == Axis::Cols;
  // The same change in two forms: `edit` for ranges, which can shrink or grow, and `shift` for
  // single line numbers.
  const Edit edit = inserting ? Edit::insert_lines(cols, first, count) : Edit::delete_lines(cols, first, count);
  const LineShift shift{first, count, inserting};

  // Corners are measured on the geometry before anything moves.
  std::vector<Corner> corners;
  // One corner per object, in the order of `object_anchors`; the placing step further down relies
  // on that order.
  for (const Anchor& a : s.object_anchors()) corners.push_back(anchor_corner(s, a));

  (cols ? s.cols : s.rows).shift(first, count, inserting, line_limit(axis));

  map_range_lists(s, edit);
  map_tables(s, edit, [&](Table& t) {
    if (cols) shift_table_columns(t, first, count, inserting);
  });
  map_autofilter(s, edit);
  const auto cell = [&](CellRef c) { return shift_cell(c, axis, shift); };
  rekey(s.cell_pictures, cell);
  rekey(s.comments, cell);
  rekey(s.hyperlinks, cell);

  // `k` pairs each object with its corner, so `each_object` has to visit the objects in the order
  // in which the corners were collected. An object type added to one walk must be added to the
  // other at the same place.
  std::size_t k = 0;
  const auto place = [&](Anchor& a) {
    a = shift_anchor(a, corners[k], s, axis, first, shift);
    ++k;
  };
  quarn_model::sheet::each_object(s, [&](auto& o) { place(o.anchor); });

  std::erase_if(s.sparklines, [&](auto& sp) {
    auto c = shift_cell(sp.cell, axis, shift);
    if (!c) return true;
    sp.cell = *c;
    return false;
  });
  map_print_area(s, edit);
  for (auto& p : s.pivots) {
    // A pivot is never dropped here. If its line is deleted, the anchor goes to `first`, the line
    // that takes the gap's place, and a line pushed off the grid becomes the last one.
    // `last_range` is cleared when nothing of it is left.
    std::uint32_t& at = axis_of(p.anchor, axis);
    const auto to = shift(at);
    at = to ? std::min(*to, line_limit(axis) - 1) : first;
    if (p.last_range) p.last_range = map_range(*p.last_range, edit);
  }
}

void shift_table_columns(Table& t, std::uint32_t at, std::uint32_t count, bool inserting) {
  const std::uint32_t c0 = t.range.start.col;
  const std::uint32_t c1 = t.range.end.col;
  if (!inserting) {
    // The deleted span is cut to the table's own columns. For a table on columns 2 to 5 and a
    // deletion of 1 to 3, `lo` is 2 and `hi` is 4, so the first two entries go. The sum is made in
    // 64 bits because `at + count` could overflow 32.
    const std::uint64_t lo = std::max(at, c0);
    const std::uint64_t hi = std::min<std::uint64_t>(std::min<std::uint64_t>(std::uint64_t{at} + count, UINT32_MAX),
                                                     std::uint64_t{c1} + 1);
    // Nothing is erased if the list is shorter than the range implies, as the iterators would run
    // past its end.
    if (lo < hi && t.columns.size() >= hi - c0)
      t.columns.erase(t.columns.begin() + static_cast<std::ptrdiff_t>(lo - c0),
                      t.columns.begin() + static_cast<std::ptrdiff_t>(hi - c0));
    return;
  }
  // Only an insertion strictly inside the table adds columns. At its first column the whole table
  // moves along, and behind its last one it isn't touched.
  if (!(c0 < at && at <= c1) || count == 0) return;
  // New columns take the first free "ColumnN" names, counting on from the
  // table's width, as a new table's columns are named.
  std::uint64_t n = t.columns.size() + 1;
  const auto taken = [&](const std::string& name) {
    return std::any_of(t.columns.begin(), t.columns.end(),
                       [&](const TableColumn& c) { return quarn_core::unicode::eq_ignore_ascii_case(c.name, name); });
  };
  for (std::uint32_t k = 0; k < count; ++k) {
    // `n` runs on from one new column to the next. A table of three columns starts with "Column4"
    // and goes on to "Column5" if that name is taken in any case.
    std::string name = fmt::format("Column{}", n++);
    while (taken(name)) name = fmt::format("Column{}", n++);
    TableColumn col;
    col.name = std::move(name);
    // For a table starting at column 2 and an insertion of two at column 4, the new entries take
    // positions 2 and 3. The limit keeps the position valid when the list is shorter than the
    // range.
    const std::size_t pos = std::min<std::size_t>(std::size_t{at - c0} + k, t.columns.size());
    t.columns.insert(t.columns.begin() + static_cast<std::ptrdiff_t>(pos), std::move(col));
  }
}

// Finds the object's bottom right point on the sheet and expresses it as a cell plus an offset
// inside it. In that form the corner can be shifted with its line, which a bare width or height
// could not. A negative size counts as zero.
Corner anchor_corner(const Sheet& s, const Anchor& a) {
  const double x = s.col_left(a.cell.col) + double{a.dx} + std::max(double{a.width}, 0.0);
  const double y = s.row_top(a.cell.row) + double{a.dy} + std::max(double{a.height}, 0.0);
  Corner c;
  c.col = s.col_at(x);
  c.row = s.row_at(y);
  c.dx = static_cast<float>(x - s.col_left(c.col));
  c.dy = static_cast<float>(y - s.row_top(c.row));
  return c;
}

// An absolute object stays put, a move-only one changes just its cell, and any other gets its size
// anew from its shifted corner. `s` must already have the new line geometry, while `corner` must
// come from the old one.
Anchor shift_anchor(const Anchor& a, const Corner& corner, const Sheet& s, Axis axis, std::uint32_t fallback,
                    const LineShift& shift) {
  if (a.mode == AnchorMode::Absolute) return a;
  // An index pushed past the grid stays on its last line.
  const auto move = [&](std::uint32_t i, std::uint32_t otherwise) {
    const auto to = shift(i);
    return to ? std::min(*to, line_limit(axis) - 1) : otherwise;
  };
  Anchor out = a;
  CellRef cell = a.cell;
  axis_of(cell, axis) = move(axis_of(cell, axis), fallback);
  out.cell = cell;
  if (a.mode == AnchorMode::MoveOnly) return out;
  CellRef end{corner.row, corner.col};
  // If the corner's line was deleted, the corner falls back to the line where the object now
  // starts.
  axis_of(end, axis) = move(axis_of(end, axis), axis_of(cell, axis));
  const double right = s.col_left(end.col) + double{corner.dx};
  const double bottom = s.row_top(end.row) + double{corner.dy};
  // The size follows from where both corners now lie: two columns inserted between them make the
  // object wider by the width of those columns. Offsets can put the far corner before the near one
  // after a deletion, so the size stops at zero.
  out.width = static_cast<float>(std::max(0.0, right - (s.col_left(cell.col) + double{a.dx})));
  out.height = static_cast<float>(std::max(0.0, bottom - (s.row_top(cell.row) + double{a.dy})));
  return out;
}

}  // namespace quarn_engine::cmd::sheet
