/*
 * Rewrites the references in formula trees when lines, cells, blocks or sheets change, or when a
 * formula itself moves. Tree functions such as adjust hand map_refs a rule for one reference; the
 * rule answers with the new reference or with none, and none turns that node into #REF!. For grid
 * edits the rule is adjust_ref, which picks a helper by edit kind. cell_before_other runs the
 * mapping backwards for a single cell. PlacedKeeps tells, with a cache per tree, whether a formula
 * stored relative to its cell can stay as it is after an edit.
 */
#include "formula/adjust.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "core/unicode.h"

namespace quarn_formula::adjust {

namespace uni = quarn_core::unicode;
using quarn_core::CellError;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using K = Expr::Kind;

namespace {

bool same_sheet(std::string_view a, std::string_view b) { return uni::eq_ignore_ascii_case(a, b); }

enum class Axis { Rows, Cols };

uint32_t& coord(RefAnchor& a, Axis axis) { return axis == Axis::Rows ? a.row : a.col; }

// Inserting or deleting `count` lines at `at` along one axis.
std::optional<Reference> lines_edit(Reference r, Axis axis, bool insert, uint32_t at, uint32_t count) {
  if (count == 0) return r;
  RefKind& k = r.kind;
  // Whole columns have no row to move, and whole rows no column.
  if ((axis == Axis::Rows && k.is_cols()) || (axis == Axis::Cols && k.is_rows())) return r;
  const uint64_t last = axis == Axis::Rows ? kLastRow : kLastCol;
  // Summed in 64 bits, so a large at + count cannot wrap round to a small end.
  const uint64_t end = std::min<uint64_t>(uint64_t{at} + count, UINT32_MAX);
  if (k.is_cell()) {
    uint32_t& v = coord(k.a, axis);
    // An insertion goes in before `at`, so the line at `at` itself moves.
    if (v < at) return r;
    if (insert) {
      uint64_t moved = uint64_t{v} + count;
      if (moved > last) return std::nullopt;
      v = static_cast<uint32_t>(moved);
    } else {
      if (v < end) return std::nullopt;
      v -= count;
    }
    return r;
  }
  uint32_t* p1 = k.is_area() ? &coord(k.a, axis) : &k.first;
  uint32_t* p2 = k.is_area() ? &coord(k.b, axis) : &k.last;
  // The ends may stand in either order; the results are stored back with the lower line first.
  const uint64_t lo = std::min(*p1, *p2);
  const uint64_t hi = std::max(*p1, *p2);
  uint64_t top, bottom;
  if (insert) {
    // Inserting 2 lines at 3 turns 2..6 into 2..8 and 3..6 into 5..8. Only the bottom is held at
    // the grid's last line, so a range whose top is pushed beyond it ends with bottom < top and is
    // gone.
    top = lo >= at ? lo + count : lo;
    bottom = std::min(hi >= at ? hi + count : hi, last);
    if (bottom < top) return std::nullopt;
  } else {
    if (lo >= at && hi < end) return std::nullopt;
    top = lo < at ? lo : lo < end ? at : lo - count;
    bottom = hi < at ? hi : hi < end ? uint64_t{at} - 1 : hi - count;
  }
  *p1 = static_cast<uint32_t>(top);
  *p2 = static_cast<uint32_t>(bottom);
  return r;
}

// Several spans of lines deleted at once: a line in a span is gone, any
// other moves up by the lines deleted before it; a range keeps the lines
// of it that stay, and is gone when none stays.
std::optional<Reference> spans_edit(Reference r, Axis axis, const Edit& edit) {
  RefKind& k = r.kind;
  if ((axis == Axis::Rows && k.is_cols()) || (axis == Axis::Cols && k.is_rows())) return r;
  const auto& spans = edit.spans;
  // The first span ending after line v.
  const auto span_of = [&](uint64_t v) {
    return static_cast<std::size_t>(std::upper_bound(spans.begin(), spans.end(), v,
                                                     [](uint64_t x, const std::pair<uint32_t, uint32_t>& sp) {
                                                       return x < uint64_t{sp.first} + sp.second;
                                                     }) -
                                    spans.begin());
  };
  const auto deleted = [&](uint64_t v, std::size_t i) { return i < spans.size() && spans[i].first <= v; };
  if (spans.empty()) return r;
  // deleted_before[i] holds the lines in the spans before i, so the last entry plus the last
  // span's length is the sum of them all. It serves lines after the last span, which have no entry
  // to read.
  const uint64_t total = edit.deleted_before.back() + spans.back().second;
  // Line v, in no span and before span i, moves up by the spans before i.
  const auto moved = [&](uint64_t v, std::size_t i) {
    return static_cast<uint32_t>(v - (i < spans.size() ? edit.deleted_before[i] : total));
  };
  if (k.is_cell()) {
    uint32_t& v = coord(k.a, axis);
    const std::size_t i = span_of(v);
    if (deleted(v, i)) return std::nullopt;
    v = moved(v, i);
    return r;
  }
  uint32_t* p1 = k.is_area() ? &coord(k.a, axis) : &k.first;
  uint32_t* p2 = k.is_area() ? &coord(k.b, axis) : &k.last;
  uint64_t lo = std::min(*p1, *p2);
  uint64_t hi = std::max(*p1, *p2);
  std::size_t i = span_of(lo);
  // A deleted end is pulled in to the nearest line that stays: with spans 2..3 and 6..6, the range
  // 3..6 shrinks to 4..5 and then moves to 2..3. A single step is enough only when no two spans
  // touch, so edit.spans has to keep gaps between them.
  if (deleted(lo, i)) {
    lo = uint64_t{spans[i].first} + spans[i].second;
    ++i;
  }
  std::size_t j = span_of(hi);
  if (deleted(hi, j)) {
    // No line lies before a span that starts at 0, and the subtraction below would wrap.
    if (spans[j].first == 0) return std::nullopt;
    hi = spans[j].first - 1;
  }
  // Ends that lie in the same span cross over: for span 2..3 the range 2..3 gives lo 4 and hi 1.
  if (lo > hi) return std::nullopt;
  j = span_of(hi);
  *p1 = moved(lo, i);
  *p2 = moved(hi, j);
  return r;
}

// Lines inserted before several lines at once: a line moves down by the
// lines inserted before it and at it, a reference pushed past the grid's end
// is gone, a range's end stops there.
std::optional<Reference> spans_insert(Reference r, Axis axis, const Edit& edit) {
  RefKind& k = r.kind;
  if ((axis == Axis::Rows && k.is_cols()) || (axis == Axis::Cols && k.is_rows())) return r;
  const auto& spans = edit.spans;
  const uint64_t last = axis == Axis::Rows ? kLastRow : kLastCol;
  const auto moved = [&](uint64_t v) {
    const auto i = static_cast<std::size_t>(
        std::upper_bound(spans.begin(), spans.end(), v,
                         [](uint64_t x, const std::pair<uint32_t, uint32_t>& sp) { return x < sp.first; }) -
        spans.begin());
    return i == 0 ? v : v + edit.deleted_before[i - 1] + spans[i - 1].second;
  };
  if (k.is_cell()) {
    uint32_t& v = coord(k.a, axis);
    const uint64_t to = moved(v);
    if (to > last) return std::nullopt;
    v = static_cast<uint32_t>(to);
    return r;
  }
  uint32_t* p1 = k.is_area() ? &coord(k.a, axis) : &k.first;
  uint32_t* p2 = k.is_area() ? &coord(k.b, axis) : &k.last;
  const uint64_t top = moved(std::min(*p1, *p2));
  const uint64_t bottom = std::min(moved(std::max(*p1, *p2)), last);
  if (bottom < top) return std::nullopt;
  *p1 = static_cast<uint32_t>(top);
  *p2 = static_cast<uint32_t>(bottom);
  return r;
}

bool inside(const RangeRef& inner, const RangeRef& outer) {
  return inner.start.row >= outer.start.row && inner.end.row <= outer.end.row && inner.start.col >= outer.start.col &&
         inner.end.col <= outer.end.col;
}

// Writes v only when the result is on the grid; on false v is as it was.
bool move_by(uint32_t& v, int64_t d, uint64_t last) {
  int64_t moved;
  if (__builtin_add_overflow(static_cast<int64_t>(v), d, &moved) || moved < 0 || static_cast<uint64_t>(moved) > last)
    return false;
  v = static_cast<uint32_t>(moved);
  return true;
}

std::optional<Reference> move_block(Reference r, const RangeRef& from, CellRef to) {
  const int64_t dr = int64_t{to.row} - from.start.row;
  const int64_t dc = int64_t{to.col} - from.start.col;
  // The source is tested first, so where source and destination overlap, a reference inside the
  // source moves instead of being dropped. One wholly inside neither stays as it is. Moving rows
  // 0..1 down to row 3 sends a reference to row 1 to row 4, and drops one that named row 4 in the
  // same columns.
  if (!inside(r.range(), from)) {
    // The cells it named were overwritten by the block: they are gone.
    const RangeRef dest{to, CellRef{static_cast<uint32_t>(std::min<int64_t>(from.end.row + dr, kLastRow)),
                                    static_cast<uint32_t>(std::min<int64_t>(from.end.col + dc, kLastCol))}};
    if (inside(r.range(), dest)) return std::nullopt;
    return r;
  }
  RefKind& k = r.kind;
  bool ok = true;
  switch (k.kind) {
    case RefKind::Kind::Area:
      // The second corner moves here and the shared case below moves the first. If any part leaves
      // the grid the whole reference is given up, so a half-moved copy is not returned.
      ok = move_by(k.b.row, dr, kLastRow) && move_by(k.b.col, dc, kLastCol);
      [[fallthrough]];
    case RefKind::Kind::Cell: ok = ok && move_by(k.a.row, dr, kLastRow) && move_by(k.a.col, dc, kLastCol); break;
    case RefKind::Kind::Rows: ok = move_by(k.first, dr, kLastRow) && move_by(k.last, dr, kLastRow); break;
    case RefKind::Kind::Cols: ok = move_by(k.first, dc, kLastCol) && move_by(k.last, dc, kLastCol); break;
  }
  if (!ok) return std::nullopt;
  return r;
}

// A cells edit reaches a reference whose span across the shift lies
// within the edited range.
std::optional<Reference> cells_edit(Reference r, const RangeRef& range, bool cols, bool insert) {
  RangeRef rr = r.range();
  if (!cols) {
    // With cells in columns 2..4 pushed down, a reference over columns 3..4 follows them, while
    // one over 3..5 is left alone, since only part of it would move.
    if (rr.start.col < range.start.col || rr.end.col > range.end.col) return r;
    return lines_edit(std::move(r), Axis::Rows, insert, range.start.row, static_cast<uint32_t>(range.height()));
  }
  if (rr.start.row < range.start.row || rr.end.row > range.end.row) return r;
  return lines_edit(std::move(r), Axis::Cols, insert, range.start.col, static_cast<uint32_t>(range.width()));
}

// Rewrites every Ref node through f; none from f turns the node into #REF!.
// Nodes below which nothing changed are kept. The usual shallow tree is
// walked by direct recursion, which builds only the changed nodes; below
// kDirectDepth, and in array constants, the general rewrite takes over.
constexpr int kDirectDepth = 48;

template <class F>
Expr map_refs_general(Expr e, F& f) {
  return std::move(e).map([&](Expr x) {
    if (!x.is(K::Ref)) return x;
    std::optional<Reference> moved = f(x.ref());
    if (!moved) return Expr::error(CellError::Ref);
    if (*moved == x.ref()) return x;
    return Expr::ref(std::move(*moved));
  });
}

template <class F>
Expr map_refs_direct(const Expr& e, F& f, int depth);

// The list `kids` mapped, or none when no element changed.
template <class F>
std::optional<std::vector<Expr>> map_list(std::span<const Expr> kids, F& f, int depth) {
  std::vector<Expr> out;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    Expr k = map_refs_direct(kids[i], f, depth);
    // An empty `out` means no change so far. At the first changed element the unchanged ones
    // before it are copied in: if that is element 2, out gets elements 0 and 1, then the new 2,
    // and from there on each element is added.
    if (out.empty()) {
      if (k.same_node(kids[i])) continue;
      out.reserve(kids.size());
      out.assign(kids.begin(), kids.begin() + static_cast<std::ptrdiff_t>(i));
    }
    out.push_back(std::move(k));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

template <class F>
Expr map_refs_direct(const Expr& e, F& f, int depth) {
  switch (e.kind()) {
    case K::Ref: {
      std::optional<Reference> moved = f(e.ref());
      if (!moved) return Expr::error(CellError::Ref);
      // Handing back the same node is what lets the parents see, through same_node, that they need
      // no rebuilding.
      if (*moved == e.ref()) return e;
      return Expr::ref(std::move(*moved));
    }
    case K::Binary: {
      // The depth left falls by one per level, so the direct recursion stays bounded however
      // deeply a formula nests.
      if (depth == 0) return map_refs_general(e, f);
      Expr l = map_refs_direct(e.lhs(), f, depth - 1);
      Expr r = map_refs_direct(e.rhs(), f, depth - 1);
      if (l.same_node(e.lhs()) && r.same_node(e.rhs())) return e;
      return Expr::binary(e.binop(), std::move(l), std::move(r));
    }
    case K::Unary:
    case K::Paren: {
      if (depth == 0) return map_refs_general(e, f);
      Expr x = map_refs_direct(e.operand(), f, depth - 1);
      if (x.same_node(e.operand())) return e;
      return e.is(K::Unary) ? Expr::unary(e.unop(), std::move(x)) : Expr::paren(std::move(x));
    }
    case K::Call: {
      if (depth == 0) return map_refs_general(e, f);
      auto args = map_list(e.args(), f, depth - 1);
      if (!args) return e;
      return Expr::call(std::string(e.fn_name()), std::move(*args));
    }
    case K::Apply: {
      if (depth == 0) return map_refs_general(e, f);
      Expr callee = map_refs_direct(e.callee(), f, depth - 1);
      auto args = map_list(e.args(), f, depth - 1);
      if (!args && callee.same_node(e.callee())) return e;
      // When only the callee changed, the new node still needs its own list of the old arguments.
      return Expr::apply(std::move(callee), args ? std::move(*args) : Expr::to_vec(e.args()));
    }
    case K::Array: return map_refs_general(e, f);
    default: return e;
  }
}

template <class F>
Expr map_refs(Expr e, F&& f) {
  return map_refs_direct(e, f, kDirectDepth);
}

// Moves the relative parts of one reference; `step` moves one coordinate
// and answers false when it left the grid.
template <class Step>
std::optional<Reference> shift_ref(Reference r, int64_t dr, int64_t dc, Step step) {
  RefKind& k = r.kind;
  // Absolute parts skip `step`, so they neither move nor fail. A failure halfway leaves r partly
  // moved, but r is a copy and none is returned in its place.
  auto anchor = [&](RefAnchor& a) {
    return (a.row_abs || step(a.row, dr, kLastRow)) && (a.col_abs || step(a.col, dc, kLastCol));
  };
  bool ok = true;
  switch (k.kind) {
    case RefKind::Kind::Cell: ok = anchor(k.a); break;
    case RefKind::Kind::Area: ok = anchor(k.a) && anchor(k.b); break;
    case RefKind::Kind::Rows:
      ok = (k.first_abs || step(k.first, dr, kLastRow)) && (k.last_abs || step(k.last, dr, kLastRow));
      break;
    case RefKind::Kind::Cols:
      ok = (k.first_abs || step(k.first, dc, kLastCol)) && (k.last_abs || step(k.last, dc, kLastCol));
      break;
  }
  if (!ok) return std::nullopt;
  return r;
}

}  // namespace

// The sheet of r is not looked at: callers must pass only references that lie on the edited sheet,
// as adjust and PlacedKeeps::keeps do.
std::optional<Reference> adjust_ref(const Reference& r, const Edit& edit) {
  switch (edit.kind) {
    case Edit::Kind::InsertLines:
    case Edit::Kind::DeleteLines:
      return lines_edit(r, edit.cols ? Axis::Cols : Axis::Rows, edit.kind == Edit::Kind::InsertLines, edit.at, edit.count);
    case Edit::Kind::DeleteLineSpans: return spans_edit(r, edit.cols ? Axis::Cols : Axis::Rows, edit);
    case Edit::Kind::InsertLineSpans: return spans_insert(r, edit.cols ? Axis::Cols : Axis::Rows, edit);
    case Edit::Kind::MoveBlock: return move_block(r, edit.from, edit.to);
    case Edit::Kind::InsertCells: return cells_edit(r, edit.range, edit.cols, true);
    case Edit::Kind::DeleteCells: return cells_edit(r, edit.range, edit.cols, false);
    case Edit::Kind::MoveBlockToSheet: {
      // References outside the block return before move_block can test them against the
      // destination. The block lands on another sheet, so cells at the same address on this one
      // are not overwritten.
      if (!inside(r.range(), edit.from)) return r;
      auto moved = move_block(r, edit.from, edit.to);
      if (moved) moved->sheet = SheetSel::one(edit.sheet);
      return moved;
    }
  }
  return r;
}

// Treats the range as a relative area, so that it follows the same rules as a reference in a
// formula. Only coordinates come back: for a block moved to another sheet, the caller has to take
// the sheet from the edit.
std::optional<RangeRef> map_range(const RangeRef& range, const Edit& edit) {
  const Reference area{SheetSel::local(), RefKind::area(RefAnchor{range.start.row, range.start.col, false, false},
                                                        RefAnchor{range.end.row, range.end.col, false, false})};
  auto moved = adjust_ref(area, edit);
  if (!moved) return std::nullopt;
  return moved->range();
}

// Answers where the cell now at `after` was before the edit, or none when it had no place then, as
// in a newly inserted line.
std::optional<CellRef> detail::cell_before_other(CellRef after, const Edit& edit) {
  const auto on_axis = [&](bool cols, bool insert, uint32_t at, uint64_t count) -> std::optional<CellRef> {
    const auto v = detail::line_before(cols ? after.col : after.row, insert, at, count, cols ? kLastCol : kLastRow);
    if (!v) return std::nullopt;
    return cols ? CellRef{after.row, *v} : CellRef{*v, after.col};
  };
  switch (edit.kind) {
    case Edit::Kind::InsertLines:
    case Edit::Kind::DeleteLines:
      return cell_before(after, edit);
    case Edit::Kind::InsertCells:
    case Edit::Kind::DeleteCells: {
      // Only the cells across the shift from the block move.
      const RangeRef& b = edit.range;
      const bool within = edit.cols ? after.row >= b.start.row && after.row <= b.end.row
                                    : after.col >= b.start.col && after.col <= b.end.col;
      if (!within) return after;
      return on_axis(edit.cols, edit.kind == Edit::Kind::InsertCells, edit.cols ? b.start.col : b.start.row,
                     edit.cols ? b.width() : b.height());
    }
    case Edit::Kind::MoveBlock:
    case Edit::Kind::MoveBlockToSheet: {
      const RangeRef landed{edit.to, CellRef{edit.to.row + (edit.from.end.row - edit.from.start.row),
                                             edit.to.col + (edit.from.end.col - edit.from.start.col)}};
      if (!landed.contains(after)) return after;
      // The offset within the landed block leads back to the source: for a block moved from row 2
      // to row 7, row 8 was 2 + (8 - 7) = 3.
      return CellRef{edit.from.start.row + (after.row - edit.to.row), edit.from.start.col + (after.col - edit.to.col)};
    }
    case Edit::Kind::DeleteLineSpans:
    case Edit::Kind::InsertLineSpans: {
      // The last span at or before the line, in lines as they are now.
      const bool insert = edit.kind == Edit::Kind::InsertLineSpans;
      CellRef c = after;
      uint32_t& v = edit.cols ? c.col : c.row;
      const auto now_at = [&](std::size_t i) { return uint64_t{edit.spans[i].first} - (insert ? 0 : edit.deleted_before[i]); };
      std::size_t lo = 0, hi = edit.spans.size();
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if ((insert ? now_at(mid) + edit.deleted_before[mid] : now_at(mid)) <= v) lo = mid + 1;
        else hi = mid;
      }
      if (lo == 0) return c;
      const std::size_t i = lo - 1;
      const uint64_t count = edit.spans[i].second;
      if (insert) {
        const uint64_t first = uint64_t{edit.spans[i].first} + edit.deleted_before[i];  // the first inserted line
        if (v < first + count) return std::nullopt;
        v = static_cast<uint32_t>(v - edit.deleted_before[i] - count);
        return c;
      }
      const uint64_t was = uint64_t{v} + edit.deleted_before[i] + count;
      // Deleting draws fresh lines in at the grid's end, and those had no line before the edit.
      if (was > (edit.cols ? kLastCol : kLastRow)) return std::nullopt;
      v = static_cast<uint32_t>(was);
      return c;
    }
  }
  return std::nullopt;
}

// `lines_` marks the edits whose answers can be stored by line; for other kinds operator() works
// out every answer through keeps.
PlacedKeeps::PlacedKeeps(std::string_view formula_sheet, std::string_view edited_sheet, const Edit& edit, bool moved)
    : formula_sheet_(formula_sheet),
      edited_sheet_(edited_sheet),
      edit_(edit),
      moved_(moved),
      lines_(edit.kind == Edit::Kind::InsertLines || edit.kind == Edit::Kind::DeleteLines) {}

// Reads each stored reference as seen from `was`, applies the edit to it, and compares that with
// the unchanged tree read from `now`. Take a reference one row up, in row 10. Inserting a line at
// 5 moves its target from 9 to 10, still one up from the cell's new row 11, so the tree stays.
// Inserting at 10 leaves the target at 9, but the tree read from row 11 would give 10.
bool PlacedKeeps::keeps(const Expr& tree, CellRef was, CellRef now) const {
  const bool local_is_edited = !formula_sheet_.empty() && same_sheet(formula_sheet_, edited_sheet_);
  bool same = true;
  tree.walk([&](const Expr& x) {
    if (!same || !x.is(K::Ref)) return;
    const Reference& r = x.ref();
    const Reference before = shift_ref_wrapping(r, was.row, was.col);
    const bool on_edited =
        (r.sheet.is_local() && local_is_edited) || (r.sheet.is_one() && same_sheet(r.sheet.first(), edited_sheet_));
    const std::optional<Reference> adjusted = on_edited ? adjust_ref(before, edit_) : before;
    same = adjusted && *adjusted == shift_ref_wrapping(r, now.row, now.col);
  });
  return same;
}

// With `moved_` false the formula's own cell stays put. Otherwise none means that its line was
// deleted or pushed off the grid.
std::optional<CellRef> PlacedKeeps::after(CellRef was) const {
  if (!moved_) return was;
  uint32_t& v = edit_.cols ? was.col : was.row;
  const uint64_t last = edit_.cols ? kLastCol : kLastRow;
  if (v < edit_.at) return was;
  if (edit_.kind == Edit::Kind::InsertLines) {
    if (uint64_t{v} + edit_.count > last) return std::nullopt;
    v += edit_.count;
    return was;
  }
  // v is at least `at` here, so this subtraction cannot wrap, as the sum at + count could.
  if (v - edit_.at < edit_.count) return std::nullopt;
  v -= edit_.count;
  return was;
}

// Divides the cell's possible lines into stretches and records for each whether the tree keeps
// throughout, so that later cells sharing the tree need only a lookup. A later call for another
// tree may overwrite the returned entry, so it must not be held across calls.
PlacedKeeps::Stretches& PlacedKeeps::stretches_of(const Expr& tree, CellRef was) {
  for (Stretches& s : seen_)
    if (s.tree.same_node(tree)) return s;
  // The lines where some reference or the cell crosses a line the edit's
  // rule looks at: the edit's edges, the grid's, the other end of a range.
  const bool cols = edit_.cols;
  const uint64_t size = uint64_t{cols ? kLastCol : kLastRow} + 1;
  const uint64_t at = edit_.at;
  const uint64_t end = at + edit_.count;
  const uint64_t edges[] = {at, end, size > edit_.count ? size - edit_.count : 0, 0};
  // The cell's own: the edit's edges, and where an insertion pushes it off
  // the grid.
  std::vector<uint64_t> cuts{0, at, end, edges[2]};
  const auto cut_for = [&](uint64_t target, uint32_t base) {
    // The cell's line at which a part held as `base` reads `target`.
    cuts.push_back((target + size - base % size) % size);
  };
  for (const Reference* r : tree.references()) {
    const RefKind& k = r->kind;
    uint32_t parts[2];
    bool relative[2];
    std::size_t n = 0;
    if (k.is_cell() || k.is_area()) {
      parts[n] = cols ? k.a.col : k.a.row;
      relative[n++] = !(cols ? k.a.col_abs : k.a.row_abs);
      if (k.is_area()) {
        parts[n] = cols ? k.b.col : k.b.row;
        relative[n++] = !(cols ? k.b.col_abs : k.b.row_abs);
      }
    } else if (k.is_rows() != cols) {
      // Reached for whole rows under a row edit and whole columns under a column edit. In the
      // other pairing n stays 0 and the reference adds no cuts.
      parts[n] = k.first;
      relative[n++] = !k.first_abs;
      parts[n] = k.last;
      relative[n++] = !k.last_abs;
    }
    for (std::size_t i = 0; i < n; ++i) {
      // An absolute part reads the same line from every cell, so it makes no cut of its own.
      if (!relative[i]) continue;
      for (uint64_t e : edges) cut_for(e, parts[i]);
      // And where the other end of a range, held fixed, is passed.
      if (n == 2 && !relative[1 - i]) {
        cut_for(parts[1 - i], parts[i]);
        cut_for(uint64_t{parts[1 - i]} + 1, parts[i]);
      }
    }
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  while (!cuts.empty() && cuts.back() >= size) cuts.pop_back();
  Stretches s{tree, {}, {}, 0};
  s.starts.reserve(cuts.size());
  s.keeps.reserve(cuts.size());
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const uint64_t first = cuts[i];
    const uint64_t past = i + 1 < cuts.size() ? cuts[i + 1] : size;
    // Where every answer in the stretch is one of two straight lines in
    // the cell's line, the same answer at both ends is every line's.
    const auto kept = [&](uint64_t line) {
      // Only the line along the edit varies. The other coordinate comes from whichever cell asked
      // first, which does no harm to the answer: a line edit leaves it the same on both sides of
      // the comparison.
      CellRef p = was;
      (cols ? p.col : p.row) = static_cast<uint32_t>(line);
      const std::optional<CellRef> q = after(p);
      return q && keeps(tree, p, *q);
    };
    s.starts.push_back(static_cast<uint32_t>(first));
    // A 0 says only that one end of the stretch failed, not that every line in it does, so
    // operator() then checks the cell itself.
    s.keeps.push_back(kept(first) && kept(past - 1) ? 1 : 0);
  }
  if (seen_.size() < 16) {
    seen_.push_back(std::move(s));
    return seen_.back();
  }
  // Once 16 trees are held, the slots are reused in turn.
  seen_[next_] = std::move(s);
  Stretches& out = seen_[next_];
  next_ = (next_ + 1) % seen_.size();
  return out;
}

// For line edits `now` has to be the place that after() gives for `was`: a stored answer was
// worked out for that place and is returned without looking at `now`.
bool PlacedKeeps::operator()(const Expr& tree, CellRef was, CellRef now) {
  if (!lines_ || edit_.count == 0) return keeps(tree, was, now);
  Stretches& s = stretches_of(tree, was);
  const uint32_t line = edit_.cols ? was.col : was.row;
  // Cells come row by row: the stretch asked last, or the one after it.
  std::size_t i = s.last;
  if (!(s.starts[i] <= line && (i + 1 == s.starts.size() || line < s.starts[i + 1]))) {
    // upper_bound finds the first stretch that starts after the line, so the one before it holds
    // the line. Since starts[0] is 0, the subtraction has a stretch to land on.
    i = static_cast<std::size_t>(std::upper_bound(s.starts.begin(), s.starts.end(), line) - s.starts.begin()) - 1;
    s.last = i;
  }
  return s.keeps[i] != 0 || keeps(tree, was, now);
}

// With an empty formula_sheet, local references are not taken to be on the edited sheet and stay
// as they are. So do references to a span of sheets.
Expr adjust(Expr e, std::string_view formula_sheet, std::string_view edited_sheet, const Edit& edit) {
  const bool local_is_edited = !formula_sheet.empty() && same_sheet(formula_sheet, edited_sheet);
  return map_refs(std::move(e), [&](const Reference& r) -> std::optional<Reference> {
    bool on_edited = (r.sheet.is_local() && local_is_edited) || (r.sheet.is_one() && same_sheet(r.sheet.first(), edited_sheet));
    if (!on_edited) return r;
    return adjust_ref(r, edit);
  });
}

Expr shift_relative(Expr e, int64_t drow, int64_t dcol) {
  return map_refs(std::move(e), [&](const Reference& r) { return shift_ref(r, drow, dcol, move_by); });
}

// The references are stored relative to the formula's cell, so each is first placed as seen from
// (at_row, at_col), with wrapping, and only then moved without it. Testing the stored offsets
// directly would take "one row up", held near the grid's end, for a distant line.
bool shifts_on_grid(const Expr& e, int64_t at_row, int64_t at_col, int64_t drow, int64_t dcol) {
  if (drow == 0 && dcol == 0) return true;
  bool fits = true;
  e.walk([&](const Expr& x) {
    if (fits && x.is(K::Ref)) fits = shift_ref(shift_ref_wrapping(x.ref(), at_row, at_col), drow, dcol, move_by).has_value();
  });
  return fits;
}

Expr transpose_relative(Expr e, CellRef from, CellRef to) {
  const int64_t dr = int64_t{to.row} - from.row;
  const int64_t dc = int64_t{to.col} - from.col;
  return map_refs(std::move(e), [&](const Reference& r) -> std::optional<Reference> {
    // Whole rows and columns are moved along with the formula but not turned, so rows stay rows.
    if (r.kind.is_rows() || r.kind.is_cols()) return shift_ref(r, dr, dc, move_by);
    Reference out = r;
    auto turn = [&](RefAnchor& a) {
      // An anchor with an absolute part is not turned either; only its relative part, if it has
      // one, moves.
      if (a.row_abs || a.col_abs) {
        return (a.row_abs || move_by(a.row, dr, kLastRow)) && (a.col_abs || move_by(a.col, dc, kLastCol));
      }
      // The offset from the formula's cell turns with the block.
      const int64_t across = int64_t{a.row} - from.row;
      const int64_t down = int64_t{a.col} - from.col;
      a.row = to.row;
      a.col = to.col;
      return move_by(a.row, down, kLastRow) && move_by(a.col, across, kLastCol);
    };
    const bool ok = out.kind.is_cell() ? turn(out.kind.a) : turn(out.kind.a) && turn(out.kind.b);
    if (!ok) return std::nullopt;
    return out;
  });
}

Reference shift_ref_wrapping(const Reference& r, int64_t drow, int64_t dcol) {
  if (drow == 0 && dcol == 0) return r;
  auto wrap = [](uint32_t& v, int64_t d, uint64_t last) {
    v = wrapped(v, d, static_cast<uint32_t>(last));
    return true;
  };
  // `wrap` always answers true, so shift_ref has a value here to dereference.
  return *shift_ref(r, drow, dcol, wrap);
}

Expr shift_relative_wrapping(Expr e, int64_t drow, int64_t dcol) {
  if (drow == 0 && dcol == 0) return e;
  return map_refs(std::move(e), [&](const Reference& r) { return shift_ref_wrapping(r, drow, dcol); });
}

Expr rename_sheet(Expr e, std::string_view old_name, std::string_view new_name) {
  // Names need changing as well as references, so this goes through map itself; map_refs would
  // pass over them.
  return std::move(e).map([&](Expr x) {
    if (x.is(K::Ref)) {
      const Reference& r = x.ref();
      if (r.sheet.is_local()) return x;
      auto renamed = [&](const std::string& n) { return same_sheet(n, old_name) ? std::string(new_name) : n; };
      std::string first = renamed(r.sheet.first());
      std::string last = r.sheet.is_span() ? renamed(r.sheet.last()) : std::string();
      if (first == r.sheet.first() && last == r.sheet.last()) return x;
      Reference moved = r;
      moved.sheet = r.sheet.is_span() ? SheetSel::span(std::move(first), std::move(last)) : SheetSel::one(std::move(first));
      return Expr::ref(std::move(moved));
    }
    if (x.is(K::Name)) {
      // A name can carry a sheet in front: `Old!Rate` becomes `New!Rate`, with everything from the
      // bang on kept as written.
      std::string_view n = x.name();
      if (const auto bang = quarn_core::addr::sheet_bang(n);
          bang != std::string_view::npos && same_sheet(n.substr(0, bang), old_name))
        return Expr::name(std::string(new_name) + std::string(n.substr(bang)));
    }
    return x;
  });
}

// `sheets` must be the order from before the deletion, with `deleted` still in it, because the
// neighbour that takes over is found by position. A span with an end that is not in the list is
// left as it is.
Expr delete_sheet(Expr e, std::string_view deleted, std::span<const std::string> sheets) {
  auto position = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (same_sheet(sheets[i], name)) return i;
    return std::nullopt;
  };
  return map_refs(std::move(e), [&](const Reference& r) -> std::optional<Reference> {
    if (r.sheet.is_one()) {
      if (same_sheet(r.sheet.first(), deleted)) return std::nullopt;
      return r;
    }
    if (!r.sheet.is_span()) return r;
    const bool first_gone = same_sheet(r.sheet.first(), deleted);
    // A deleted sheet between the two ends needs no change, as the span is named by its ends
    // alone.
    if (!first_gone && !same_sheet(r.sheet.last(), deleted)) return r;
    auto i = position(r.sheet.first());
    auto j = position(r.sheet.last());
    if (!i || !j) return r;
    if (*i == *j) return std::nullopt;
    // Narrow the span by one sheet from the deleted end.
    std::size_t& end = first_gone ? *i : *j;
    // The deleted end steps towards the other one, whichever way round the span is written. With
    // sheets A, B, C, D, deleting A turns A:D into B:D, and deleting D turns C:D into plain C.
    std::size_t other = first_gone ? *j : *i;
    if (end < other)
      ++end;
    else
      --end;
    if (*i >= sheets.size() || *j >= sheets.size()) return std::nullopt;
    Reference moved = r;
    if (same_sheet(sheets[*i], sheets[*j]))
      moved.sheet = SheetSel::one(sheets[*i]);
    else
      moved.sheet = SheetSel::span(sheets[*i], sheets[*j]);
    return moved;
  });
}

bool has_relative_refs(const Expr& e) {
  bool found = false;
  e.walk([&](const Expr& x) {
    // The walk goes on after a match, so `found` is tested first to keep a later reference from
    // resetting it.
    if (!found && x.is(K::Ref)) found = has_relative_part(x.ref().kind);
  });
  return found;
}

}  // namespace quarn_formula::adjust
