/*
 * Holds what is selected on a sheet and answers where a region or a jump from a cell ends. A
 * Selection has an active cell, an anchor and a list of ranges, of which the last is the one that
 * extend_to and cycle work on. current_region and jump don't touch a Selection: they read the
 * sheet's cells and spilled values and return a range or a cell. Rows and columns count from 0,
 * and range ends are inclusive.
 */
#include "engine/selection.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "model/sheet.h"

namespace quarn_engine::selection {

using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::sheet::Sheet;

Selection Selection::at(std::uint32_t row, std::uint32_t col) {
  const CellRef c{row, col};
  return Selection{c, c, {RangeRef::cell(c)}};
}

// The active cell and the anchor both start at the range's first cell, so a later extend_to grows
// from there.
Selection Selection::range(const RangeRef& r) { return Selection{r.start, r.start, {r}}; }

std::string Selection::text() const {
  std::string out;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i) out += ',';
    out += ranges[i].a1();
  }
  return out;
}

// The smallest rectangle around all ranges, including the gaps between them: A1:B2 and D5 give
// A1:D5. Without ranges it is the active cell.
RangeRef Selection::bounds() const {
  if (ranges.empty()) return RangeRef::cell(active);
  RangeRef b = ranges.front();
  for (const auto& r : ranges) {
    b.start.row = std::min(b.start.row, r.start.row);
    b.start.col = std::min(b.start.col, r.start.col);
    b.end.row = std::max(b.end.row, r.end.row);
    b.end.col = std::max(b.end.col, r.end.col);
  }
  return b;
}

// Replaces the last range with the one between the anchor and the given cell. Earlier ranges, the
// anchor and the active cell stay as they are.
void Selection::extend_to(std::uint32_t row, std::uint32_t col) {
  const RangeRef r = RangeRef::make(anchor, CellRef{row, col});
  if (ranges.empty()) ranges.push_back(r);
  else ranges.back() = r;
}

// Moves the active cell within the last range and leaves the ranges alone. In B2:C3, forward by
// row goes B2, C2, B3, C3 and back to B2.
void Selection::cycle(bool forward, bool by_row) {
  const RangeRef cur = ranges.empty() ? RangeRef::cell(active) : ranges.back();
  if (ranges.size() == 1 && cur.start == cur.end) return;
  const std::int64_t step = forward ? 1 : -1;
  // Signed 64-bit values let a step back from row or column 0 reach -1, where unsigned ones would
  // wrap to a huge number.
  const std::int64_t top = cur.start.row, bottom = cur.end.row, left = cur.start.col, right = cur.end.col;
  std::int64_t r = active.row, c = active.col;
  // One step along the minor axis, carrying into the major one; true when
  // the step ran past the last cell of the range.
  auto walk = [step](std::int64_t& minor, std::int64_t& major, std::int64_t lo, std::int64_t hi, std::int64_t mlo,
                     std::int64_t mhi) {
    std::int64_t m = minor + step;
    std::int64_t M = major;
    bool wrapped_all = false;
    if (m > hi) {
      M = major + 1;
      m = lo;
      // Past the end, minor and major are left out of range, and the caller puts the active cell
      // back at the top left.
      if (M > mhi) wrapped_all = true;
    } else if (m < lo) {
      // Going back from the first cell needs no such report: the major index falls below its
      // minimum and is set to the maximum below, which lands on the last cell.
      m = hi;
      M = major - 1;
    }
    if (!wrapped_all) {
      if (M > mhi) M = mlo;
      else if (M < mlo) M = mhi;
    }
    minor = m;
    major = M;
    return wrapped_all;
  };
  if (by_row) {
    if (walk(c, r, left, right, top, bottom)) {
      r = top;
      c = left;
    }
  } else {
    if (walk(r, c, top, bottom, left, right)) {
      r = top;
      c = left;
    }
  }
  active.row = static_cast<std::uint32_t>(std::clamp<std::int64_t>(r, 0, kLastRow));
  active.col = static_cast<std::uint32_t>(std::clamp<std::int64_t>(c, 0, kLastCol));
}

namespace {
bool overlaps(const RangeRef& a, const RangeRef& b) {
  return a.start.row <= b.end.row && b.start.row <= a.end.row && a.start.col <= b.end.col && b.start.col <= a.end.col;
}
}  // namespace

// Grows each range until no merge is cut by its border. Whole rows and columns are left as
// selected.
void Selection::expand_merges(const Sheet& sheet) {
  if (sheet.merges.empty()) return;
  for (auto& r : ranges) {
    if (r.is_whole_cols() || r.is_whole_rows()) continue;
    // One pass isn't enough, as growth can reach a merge already passed. For A1:B1 with merges
    // A2:A3 and B1:B2, the first pass gives A1:B2 and the second A1:B3. It ends because a range
    // only grows.
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& m : sheet.merges) {
        if (!overlaps(r, m)) continue;
        const RangeRef u = RangeRef::union_of(r, m);
        if (!(u == r)) {
          r = u;
          changed = true;
        }
      }
    }
  }
}

nlohmann::json cell_json(const CellRef& c) { return nlohmann::json{{"row", c.row}, {"col", c.col}}; }
nlohmann::json range_json(const RangeRef& r) {
  return nlohmann::json{{"start", cell_json(r.start)}, {"end", cell_json(r.end)}};
}

nlohmann::json Selection::to_json() const {
  nlohmann::json rs = nlohmann::json::array();
  for (const auto& r : ranges) rs.push_back(range_json(r));
  return nlohmann::json{{"active", cell_json(active)}, {"anchor", cell_json(anchor)}, {"ranges", std::move(rs)}};
}

namespace {

// Data for the current region: content, a formula, code, or any spill.
bool occupied(const Sheet& s, std::uint32_t row, std::uint32_t col) {
  if (const auto* c = s.cells.get(row, col); c && c->has_content()) return true;
  return s.spill_values.contains(CellRef{row, col});
}

// Data for a jump: a stored value, or a non-empty spill where no formula is.
bool filled(const Sheet& s, std::uint32_t row, std::uint32_t col) {
  const auto* c = s.cells.get(row, col);
  if (c && !c->value.is_empty()) return true;
  if (c && c->formula) return false;
  const auto it = s.spill_values.find(CellRef{row, col});
  return it != s.spill_values.end() && !it->second.is_empty();
}

bool any_in_row(const Sheet& s, std::uint32_t row, std::uint32_t c0, std::uint32_t c1) {
  // Tests the end before stepping, so c1 itself is included; c0 must not exceed c1.
  for (std::uint32_t c = c0;; ++c) {
    if (occupied(s, row, c)) return true;
    if (c == c1) return false;
  }
}
bool any_in_col(const Sheet& s, std::uint32_t col, std::uint32_t r0, std::uint32_t r1) {
  for (std::uint32_t r = r0;; ++r) {
    if (occupied(s, r, col)) return true;
    if (r == r1) return false;
  }
}

// The used range's rows only (columns unbounded): what a vertical jump
// needs, without the walk over every stored row that finding the used
// columns takes.
std::optional<RangeRef> used_rows(const Sheet& s) {
  std::optional<RangeRef> out;
  if (const auto rows = s.cells.row_bounds()) out = RangeRef::rows(rows->first, rows->second);
  // Spilled values are kept apart from the stored cells, so the stored row bounds alone could miss
  // rows they fill.
  for (const auto& [anchor, r] : s.spill_ranges) {
    (void)anchor;
    if (!out) out = RangeRef::rows(r.start.row, r.end.row);
    out->start.row = std::min(out->start.row, r.start.row);
    out->end.row = std::max(out->end.row, r.end.row);
  }
  return out;
}

}  // namespace

// Grows a rectangle from the given cell while a neighbouring row or column holds data. An empty
// cell with no data around it returns itself.
RangeRef current_region(const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  row = std::min(row, kLastRow);
  col = std::min(col, kLastCol);
  std::uint32_t top = row, bottom = row, left = col, right = col;
  for (;;) {
    const auto before = std::make_tuple(top, bottom, left, right);
    // The strip tested is one column wider on each side, so cells that touch only at a corner
    // join: from A1, data in B2 gives A1:B2.
    const std::uint32_t c0 = left > 0 ? left - 1 : 0;
    const std::uint32_t c1 = right < kLastCol ? right + 1 : kLastCol;
    while (top > 0 && any_in_row(sheet, top - 1, c0, c1)) --top;
    while (bottom < kLastRow && any_in_row(sheet, bottom + 1, c0, c1)) ++bottom;
    const std::uint32_t r0 = top > 0 ? top - 1 : 0;
    const std::uint32_t r1 = bottom < kLastRow ? bottom + 1 : kLastRow;
    while (left > 0 && any_in_col(sheet, left - 1, r0, r1)) --left;
    while (right < kLastCol && any_in_col(sheet, right + 1, r0, r1)) ++right;
    // Wider columns can bring new rows into reach and the other way round, so the rounds go on
    // until no side moves.
    if (before == std::make_tuple(top, bottom, left, right)) break;
  }
  return RangeRef{CellRef{top, left}, CellRef{bottom, right}};
}

// Follows the direction of the steps to the end of a filled block, else to the next filled cell,
// else to the sheet's edge. It returns the start when there is no room to move.
CellRef jump(const Sheet& sheet, std::uint32_t row, std::uint32_t col, int row_step, int col_step) {
  const CellRef start{row, col};
  if (row_step == 0 && col_step == 0) return start;
  struct P {
    std::int64_t r, c;
  };
  auto inside = [](P p) { return p.r >= 0 && p.r <= kLastRow && p.c >= 0 && p.c <= kLastCol; };
  auto next = [&](P p) { return P{p.r + row_step, p.c + col_step}; };
  auto is_filled = [&](P p) {
    return filled(sheet, static_cast<std::uint32_t>(p.r), static_cast<std::uint32_t>(p.c));
  };
  auto to_ref = [](P p) { return CellRef{static_cast<std::uint32_t>(p.r), static_cast<std::uint32_t>(p.c)}; };
  // Only the axis that moves goes to its limit; the other keeps its position.
  auto edge = [&](P p) {
    if (row_step < 0) p.r = 0;
    else if (row_step > 0) p.r = kLastRow;
    if (col_step < 0) p.c = 0;
    else if (col_step > 0) p.c = kLastCol;
    return to_ref(p);
  };
  const P s{row, col};
  if (!inside(s)) return start;
  const P n = next(s);
  if (!inside(n)) return start;
  // Inside a block, the jump stops at the last filled cell before a gap. If the start or its
  // neighbour is empty, the search below crosses the gap.
  if (is_filled(s) && is_filled(n)) {
    P p = n;
    while (inside(next(p)) && is_filled(next(p))) p = next(p);
    return to_ref(p);
  }
  // A vertical jump tests no column limits, so the cheaper row bounds are enough for it.
  const auto used = col_step == 0 ? used_rows(sheet) : sheet.used_range();
  if (!used) return is_filled(n) ? to_ref(n) : edge(n);
  for (P p = n;;) {
    if (is_filled(p)) return to_ref(p);
    // Past the used range no cell can be filled, so the walk ends here and goes to the edge
    // without visiting every empty cell on the way.
    const bool beyond = (row_step < 0 && p.r < used->start.row) || (row_step > 0 && p.r > used->end.row) ||
                        (col_step < 0 && p.c < used->start.col) || (col_step > 0 && p.c > used->end.col);
    if (beyond) return edge(p);
    if (!inside(next(p))) return to_ref(p);
    p = next(p);
  }
}

}  // namespace quarn_engine::selection
