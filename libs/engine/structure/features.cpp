#include "engine/structure/features.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/rule_formulas.h"
#include "engine/structure/rewrite.h"
#include "model/cell.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/sheet_objects.h"

namespace quarn_engine::structure {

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
  std::size_t kept = 0;
  for (const RangeRef& r : ranges)
    if (auto moved = map_range(r, edit)) ranges[kept++] = *moved;
  ranges.resize(kept);
}

// A range through the edit where a range over every row (or column) is a
// whole column (row), as a formula's E:E is: it stays whole whatever rows
// move. None when lost.
std::optional<RangeRef> map_keeping_whole_lines(const RangeRef& r, const Edit& edit) {
  using quarn_formula::RefAnchor;
  using quarn_formula::RefKind;
  RefKind kind =
      RefKind::area(RefAnchor{r.start.row, r.start.col, false, false}, RefAnchor{r.end.row, r.end.col, false, false});
  if (r.is_whole_cols()) kind = RefKind::cols(r.start.col, r.end.col);
  else if (r.is_whole_rows()) kind = RefKind::rows(r.start.row, r.end.row);
  const quarn_formula::Reference ref{quarn_formula::SheetSel::local(), kind};
  auto moved = quarn_formula::adjust::adjust_ref(ref, edit);
  if (!moved) return std::nullopt;
  return moved->range();
}

// A rule's range through the edit, whole lines kept whole. Cells shifted
// across part of a range take their part of it along: the range is split
// at the edges of the shifted band, the part inside moves with the cells
// and the rest stays, so a rule stays on the cells it covered. Appends the
// ranges that take the place of `range`; true when a part of it was lost.
bool map_rule_range(const RangeRef& range, const Edit& edit, std::vector<RangeRef>& out) {
  const bool cells_edit = edit.kind == Edit::Kind::InsertCells || edit.kind == Edit::Kind::DeleteCells;
  // The band's extent across the shift: rows for a shift right or left,
  // columns for one down or up.
  const auto across = [&](const RangeRef& r) {
    return edit.cols ? std::pair{r.start.row, r.end.row} : std::pair{r.start.col, r.end.col};
  };
  const auto [b0, b1] = across(edit.range);
  const auto [r0, r1] = across(range);
  if (!cells_edit || (b0 <= r0 && r1 <= b1) || r1 < b0 || b1 < r0) {
    auto moved = map_keeping_whole_lines(range, edit);
    if (moved) out.push_back(*moved);
    return !moved;
  }
  const auto piece = [&](std::uint32_t lo, std::uint32_t hi) {
    RangeRef p = range;
    (edit.cols ? p.start.row : p.start.col) = lo;
    (edit.cols ? p.end.row : p.end.col) = hi;
    return p;
  };
  const RangeRef inside = piece(std::max(r0, b0), std::min(r1, b1));
  const auto moved = map_keeping_whole_lines(inside, edit);
  if (moved && *moved == inside) {
    out.push_back(range);
    return false;
  }
  if (r0 < b0) out.push_back(piece(r0, b0 - 1));
  if (moved) out.push_back(*moved);
  if (b1 < r1) out.push_back(piece(b1 + 1, r1));
  return !moved;
}

// Every range of a rule through the edit; true when a part of one was lost.
bool map_rule_ranges(std::vector<RangeRef>& ranges, const Edit& edit) {
  std::vector<RangeRef> out;
  out.reserve(ranges.size());
  bool lost = false;
  for (const RangeRef& r : ranges) lost = map_rule_range(r, edit, out) || lost;
  ranges = std::move(out);
  return lost;
}

// "B2:B9, D2" for a message.
std::string ranges_text(const std::vector<RangeRef>& ranges) {
  std::string out;
  for (const RangeRef& r : ranges) {
    if (!out.empty()) out += ", ";
    out += r.a1();
  }
  return out;
}

// Merges lost or shrunk to one cell go.
void map_merges(std::vector<RangeRef>& merges, const Edit& edit) {
  map_ranges(merges, edit);
  std::erase_if(merges, [](const RangeRef& m) { return m.start == m.end; });
}

// A map keyed by cell rebuilt with new keys; none from `key` drops the entry.
template <class Map, class F>
void rekey(Map& map, F&& key) {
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
  if (!r || r->start.row > kLastRow || r->start.col > kLastCol) return std::nullopt;
  return r->start;
}

// A rule's formulas are written as seen from its top-left cell, so they
// follow the edit as the formula of a cell there would. That cell may be
// gone (its line deleted) or the top-left may move on its own (a range
// lost), so each formula is first re-anchored to the cell that lands on the
// new top-left, then adjusted, and so reads what it read for that cell.
// `each` calls its argument on every formula text of the rule.
template <class Each>
void follow_rule_formulas(const std::vector<RangeRef>& before, const std::vector<RangeRef>& after,
                          const std::string& sheet, const Edit& edit, Each&& each) {
  const std::optional<CellRef> old_anchor = RangeRef::top_left(before.begin(), before.end());
  const std::optional<CellRef> new_anchor = RangeRef::top_left(after.begin(), after.end());
  if (!old_anchor || !new_anchor) return;
  const std::optional<CellRef> source = quarn_formula::adjust::cell_before(*new_anchor, edit);
  // No cell lands there (an unmoved range whose top-left the edit filled
  // with new cells): the old top-left's formula, moved on from where the
  // edit put that cell.
  const CellRef from = source.value_or(*old_anchor);
  const std::optional<CellRef> landed = source ? new_anchor : map_cell(*old_anchor, edit);
  each([&](std::string& text) {
    std::string moved = rule_formulas::move_rule_formula(text, old_anchor->row, old_anchor->col, from.row, from.col);
    moved = rewrite_rule_formula(moved, sheet, sheet, edit);
    if (landed && *landed != *new_anchor)
      moved = rule_formulas::move_rule_formula(moved, landed->row, landed->col, new_anchor->row, new_anchor->col);
    text = std::move(moved);
  });
}

// Merges, rules (with their formulas), allow-edit ranges, validations and
// ignored error checks: the range steps both entry points share. Gives a
// warning for each kept rule that goes.
std::vector<std::string> map_range_lists(Sheet& s, const Edit& edit) {
  std::vector<std::string> warnings;
  map_merges(s.merges, edit);
  for (auto& cf : s.cond_formats) {
    const std::vector<RangeRef> before = cf.ranges;
    map_rule_ranges(cf.ranges, edit);
    follow_rule_formulas(before, cf.ranges, s.name, edit,
                         [&](auto&& follow) { rule_formulas::each_cf_formula(cf.rule, follow); });
  }
  for (auto& er : s.edit_ranges) map_ranges(er.ranges, edit);
  std::erase_if(s.edit_ranges, [](const auto& er) { return er.ranges.empty(); });
  std::erase_if(s.cond_formats, [](const auto& cf) { return cf.ranges.empty(); });
  // A kept extension rule is written back as it was read, so one that lost
  // a range to the edit would change meaning: it goes whole. Its formulas
  // follow as the model's rules' do, and so does the rule it extends, which
  // it stays linked to while the sheet still holds that rule.
  std::erase_if(s.kept_cond_formats, [&](auto& kept) {
    const std::vector<RangeRef> before = kept.ranges;
    if (map_rule_ranges(kept.ranges, edit)) {
      warnings.push_back(fmt::format("the conditional formatting rule of {} on sheet \"{}\" was dropped: the edit "
                                     "removed part of its range",
                                     ranges_text(before), s.name));
      return true;
    }
    follow_rule_formulas(before, kept.ranges, s.name, edit, [&](auto&& follow) {
      for (std::string& f : kept.formulas) follow(f);
    });
    if (kept.base) {
      const std::vector<RangeRef> base_before = kept.base->ranges;
      map_rule_ranges(kept.base->ranges, edit);
      follow_rule_formulas(base_before, kept.base->ranges, s.name, edit,
                           [&](auto&& follow) { rule_formulas::each_cf_formula(kept.base->rule, follow); });
    }
    return false;
  });
  for (auto& v : s.validations) {
    const std::vector<RangeRef> before = v.ranges;
    map_rule_ranges(v.ranges, edit);
    follow_rule_formulas(before, v.ranges, s.name, edit, [&](auto&& follow) {
      follow(v.f1);
      if (v.f2) follow(*v.f2);
    });
  }
  std::erase_if(s.validations, [](const auto& v) { return v.ranges.empty(); });
  for (auto& ie : s.ignored_errors) map_ranges(ie.ranges, edit);
  std::erase_if(s.ignored_errors, [](const auto& ie) { return ie.ranges.empty(); });
  // The last sort's settings move with the cells; an edit that removes
  // its range or a key's leaves settings that sort nothing, which go.
  if (auto& sort = s.kept.sort) {
    bool whole = true;
    if (auto r = map_range(sort->ref, edit)) sort->ref = *r;
    else whole = false;
    for (auto& [ref, attrs] : sort->conditions) {
      if (auto r = map_range(ref, edit)) ref = *r;
      else whole = false;
    }
    if (!whole) sort.reset();
  }
  return warnings;
}

void map_autofilter(Sheet& s, const Edit& edit) {
  if (s.autofilter) {
    if (auto r = map_range(s.autofilter->range, edit))
      s.autofilter->range = *r;
    else
      s.autofilter.reset();
  }
}

// The print area, the print titles and the manual page breaks: each
// follows the cells, rows or columns it names as a reference to them would;
// a lost one goes, and so does a break that lands on the first line, above
// which no page can begin.
void map_print_setup(Sheet& s, const Edit& edit) {
  auto& p = s.print;
  std::vector<RangeRef> areas;
  for (const RangeRef& area : p.print_areas())
    if (const auto moved = map_keeping_whole_lines(area, edit)) areas.push_back(*moved);
  p.set_print_areas(std::move(areas));
  using Band = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const auto band = [&](Band& lines, bool cols) {
    if (!lines) return;
    const auto r = map_range(cols ? RangeRef::cols(lines->first, lines->second)
                                  : RangeRef::rows(lines->first, lines->second), edit);
    if (!r)
      lines.reset();
    else
      lines = cols ? std::pair{r->start.col, r->end.col} : std::pair{r->start.row, r->end.row};
  };
  band(p.title_rows, false);
  band(p.title_cols, true);
  const auto breaks = [&](std::vector<std::uint32_t>& list, bool cols) {
    std::size_t kept = 0;
    for (const std::uint32_t at : list) {
      const auto r = map_range(cols ? RangeRef::cols(at, at) : RangeRef::rows(at, at), edit);
      const std::uint32_t to = r ? (cols ? r->start.col : r->start.row) : 0;
      if (to != 0) list[kept++] = to;
    }
    list.resize(kept);
  };
  breaks(p.row_breaks, false);
  breaks(p.col_breaks, true);
}

// Tables through the edit; `columns` adjusts a table's column list first,
// while it still has its old range, and gives the columns it inserted.
// Header cells are where column names come from, so an inserted column's
// name is written into its header cell: the names stay as chosen.
template <class Columns>
void map_tables(Sheet& s, const Edit& edit, Columns&& columns) {
  std::vector<bool> lost(s.tables.size(), false);
  for (std::size_t i = 0; i < s.tables.size(); ++i) {
    Table& t = s.tables[i];
    const InsertedColumns added = columns(t);
    if (auto r = map_range(t.range, edit))
      t.range = *r;
    else
      lost[i] = true;
    if (lost[i] || !t.header_row) continue;
    for (std::uint32_t k = 0; k < added.count; ++k) {
      const std::uint64_t col = std::uint64_t{t.range.start.col} + added.first + k;
      if (col > t.range.end.col) break;
      const auto c = static_cast<std::uint32_t>(col);
      const std::uint32_t row = t.range.start.row;
      s.set_cell(row, c, quarn_model::Cell(quarn_core::Value::text(t.columns[added.first + k].name), s.style_id(row, c)));
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.tables.size(); ++i)
    if (!lost[i] && !s.tables[i].columns.empty()) {
      if (kept != i) s.tables[kept] = std::move(s.tables[i]);
      ++kept;
    }
  s.tables.erase(s.tables.begin() + static_cast<std::ptrdiff_t>(kept), s.tables.end());
}

std::uint32_t& axis_of(CellRef& c, Axis axis) { return axis == Axis::Rows ? c.row : c.col; }

// A cell-keyed record after a whole-line change: none when its line is
// deleted or pushed off the grid.
std::optional<CellRef> shift_cell(CellRef c, Axis axis, const LineShift& shift) {
  auto moved = shift(axis_of(c, axis));
  if (!moved || *moved >= line_limit(axis)) return std::nullopt;
  axis_of(c, axis) = *moved;
  return c;
}

}  // namespace

std::uint32_t line_limit(Axis axis) { return axis == Axis::Rows ? kLastRow + 1 : kLastCol + 1; }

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

std::vector<std::string> shift_cell_features(Sheet& s, const Edit& edit) {
  std::vector<std::string> warnings = map_range_lists(s, edit);
  const bool cells_edit = edit.kind == Edit::Kind::InsertCells || edit.kind == Edit::Kind::DeleteCells;
  map_tables(s, edit, [&](Table& t) {
    // Cells shifted sideways across a table's whole height add or remove
    // its columns.
    if (!cells_edit || !edit.cols) return InsertedColumns{};
    if (edit.range.start.row > t.range.start.row || t.range.end.row > edit.range.end.row) return InsertedColumns{};
    return shift_table_columns(t, edit.range.start.col, static_cast<std::uint32_t>(edit.range.width()),
                               edit.kind == Edit::Kind::InsertCells);
  });
  map_autofilter(s, edit);
  const auto cell = [&](CellRef c) { return map_cell(c, edit); };
  rekey(s.cell_pictures, cell);
  rekey(s.comments, cell);
  rekey(s.hyperlinks, cell);
  for (auto& sp : s.sparklines)
    if (auto c = map_cell(sp.cell, edit)) sp.cell = *c;
  map_print_setup(s, edit);
  return warnings;
}

std::vector<std::string> shift_sheet_features(Sheet& s, Axis axis, std::uint32_t first, std::uint32_t count,
                                              bool inserting) {
  const bool cols = axis == Axis::Cols;
  const Edit edit = inserting ? Edit::insert_lines(cols, first, count) : Edit::delete_lines(cols, first, count);
  const LineShift shift{first, count, inserting};

  // Corners are measured on the geometry before anything moves.
  std::vector<Corner> corners;
  for (const Anchor& a : s.object_anchors()) corners.push_back(anchor_corner(s, a));

  (cols ? s.cols : s.rows).shift(first, count, inserting, line_limit(axis));
  if (!cols) s.kept_row_heights.reset();  // kept by row index

  std::vector<std::string> warnings = map_range_lists(s, edit);
  map_tables(s, edit, [&](Table& t) { return cols ? shift_table_columns(t, first, count, inserting) : InsertedColumns{}; });
  map_autofilter(s, edit);
  const auto cell = [&](CellRef c) { return shift_cell(c, axis, shift); };
  rekey(s.cell_pictures, cell);
  rekey(s.comments, cell);
  rekey(s.hyperlinks, cell);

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
  map_print_setup(s, edit);
  for (auto& p : s.pivots) {
    std::uint32_t& at = axis_of(p.anchor, axis);
    const auto to = shift(at);
    at = to ? std::min(*to, line_limit(axis) - 1) : first;
    if (p.last_range) p.last_range = map_range(*p.last_range, edit);
  }
  return warnings;
}

void follow_cut_print_area(Sheet& from, Sheet& to, const Edit& edit) {
  const std::vector<RangeRef> areas = from.print.print_areas();
  if (areas.empty()) return;
  const auto moved = [&] {
    std::vector<RangeRef> out;
    for (const RangeRef& area : areas)
      if (const auto m = map_keeping_whole_lines(area, edit)) out.push_back(*m);
    return out;
  };
  if (&from == &to) {
    from.print.set_print_areas(moved());
    return;
  }
  // Another sheet takes the print area when every area of it was cut.
  const auto cut = [&](const RangeRef& area) { return edit.from.contains(area.start) && edit.from.contains(area.end); };
  if (to.print.print_area || !std::ranges::all_of(areas, cut)) return;
  to.print.set_print_areas(moved());
  from.print.set_print_areas({});
}

bool follow_cut_tables(Sheet& from, Sheet& to, const Edit& edit) {
  const auto inside = [&](const Table& t) {
    return edit.from.contains(t.range.start) && edit.from.contains(t.range.end);
  };
  const auto& kept = std::as_const(from.tables);
  if (std::none_of(kept.begin(), kept.end(), inside)) return true;
  std::vector<Table> moving, staying;
  for (const Table& t : kept) (inside(t) ? moving : staying).push_back(t);
  for (Table& t : moving) {
    // Wholly inside the cut block, so the move never loses it.
    t.range = *map_range(t.range, edit);
    const std::vector<Table>& others = &from == &to ? staying : std::as_const(to.tables).vec();
    if (std::any_of(others.begin(), others.end(),
                    [&](const Table& o) { return RangeRef::intersection(o.range, t.range).has_value(); }))
      return false;
  }
  if (&from == &to) {
    staying.insert(staying.end(), std::make_move_iterator(moving.begin()), std::make_move_iterator(moving.end()));
    from.tables = std::move(staying);
    return true;
  }
  from.tables = std::move(staying);
  auto& list = to.tables.mut();
  list.insert(list.end(), std::make_move_iterator(moving.begin()), std::make_move_iterator(moving.end()));
  return true;
}

InsertedColumns shift_table_columns(Table& t, std::uint32_t at, std::uint32_t count, bool inserting) {
  const std::uint32_t c0 = t.range.start.col;
  const std::uint32_t c1 = t.range.end.col;
  if (!inserting) {
    const std::uint64_t lo = std::max(at, c0);
    const std::uint64_t hi = std::min<std::uint64_t>(std::min<std::uint64_t>(std::uint64_t{at} + count, UINT32_MAX),
                                                     std::uint64_t{c1} + 1);
    if (lo < hi && t.columns.size() >= hi - c0)
      t.columns.erase(t.columns.begin() + static_cast<std::ptrdiff_t>(lo - c0),
                      t.columns.begin() + static_cast<std::ptrdiff_t>(hi - c0));
    return {};
  }
  if (!(c0 < at && at <= c1) || count == 0) return {};
  const auto first = static_cast<std::uint32_t>(std::min<std::size_t>(at - c0, t.columns.size()));
  // New columns take the first free "ColumnN" names, counting on from the
  // table's width, as a new table's columns are named.
  std::uint64_t n = t.columns.size() + 1;
  const auto taken = [&](const std::string& name) {
    return std::any_of(t.columns.begin(), t.columns.end(),
                       [&](const TableColumn& c) { return quarn_core::unicode::eq_ignore_ascii_case(c.name, name); });
  };
  for (std::uint32_t k = 0; k < count; ++k) {
    std::string name = fmt::format("Column{}", n++);
    while (taken(name)) name = fmt::format("Column{}", n++);
    TableColumn col;
    col.name = std::move(name);
    const std::size_t pos = std::min<std::size_t>(std::size_t{at - c0} + k, t.columns.size());
    t.columns.insert(t.columns.begin() + static_cast<std::ptrdiff_t>(pos), std::move(col));
  }
  return {first, count};
}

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
  axis_of(end, axis) = move(axis_of(end, axis), axis_of(cell, axis));
  const double right = s.col_left(end.col) + double{corner.dx};
  const double bottom = s.row_top(end.row) + double{corner.dy};
  out.width = static_cast<float>(std::max(0.0, right - (s.col_left(cell.col) + double{a.dx})));
  out.height = static_cast<float>(std::max(0.0, bottom - (s.row_top(cell.row) + double{a.dy})));
  return out;
}

}  // namespace quarn_engine::structure
