#include "calc/recalc/graph.h"

namespace quarn_calc::recalc {

namespace {

constexpr uint32_t kNarrowCols = 64;

void add_sorted(DepList& list, const CellKey& k) {
  auto pos = std::lower_bound(list.begin(), list.end(), k);
  if (pos == list.end() || *pos != k) list.insert(pos, k);
}

void remove_sorted(DepList& list, const CellKey& k) {
  auto pos = std::lower_bound(list.begin(), list.end(), k);
  if (pos != list.end() && *pos == k) list.erase(pos);
}

bool wide_less(const Graph::WideEntry& a, const Graph::WideEntry& b) {
  return std::tie(a.sheet, a.range.start, a.range.end) < std::tie(b.sheet, b.range.start, b.range.end);
}

}  // namespace

Graph::Entries Graph::entries(const std::vector<Area>& areas) {
  Entries e;
  for (const Area& a : areas) {
    const RangeRef& r = a.range;
    if (r.start.row == r.end.row && r.start.col == r.end.col) {
      e.cells.push_back({a.sheet, r.start});
    } else if (r.end.col >= r.start.col && r.end.col - r.start.col < kNarrowCols) {
      for (uint32_t c = r.start.col;; ++c) {
        e.columns.push_back({a.sheet, c, r.start.row, r.end.row});
        if (c == r.end.col) break;
      }
    } else {
      e.wides.push_back({a.sheet, r});
    }
  }
  std::sort(e.cells.begin(), e.cells.end());
  e.cells.erase(std::unique(e.cells.begin(), e.cells.end()), e.cells.end());
  std::sort(e.columns.begin(), e.columns.end());
  e.columns.erase(std::unique(e.columns.begin(), e.columns.end()), e.columns.end());
  std::sort(e.wides.begin(), e.wides.end(), wide_less);
  e.wides.erase(std::unique(e.wides.begin(), e.wides.end()), e.wides.end());
  return e;
}

void Graph::insert(const CellKey& cell, Node node) {
  remove(cell);
  Entries e = entries(node.areas);
  for (const CellKey& k : e.cells) add_sorted(cell_dependents[k], cell);
  for (const ColumnEntry& c : e.columns) {
    ColumnKey key{c.sheet, c.col};
    column_intervals[key].insert({c.first_row, c.last_row, cell});
    dirty_columns.insert(key);
  }
  for (const WideEntry& w : e.wides) {
    wide_intervals[w.sheet].insert({w.range.start.row, w.range.end.row, WideRef{w.range.start.col, w.range.end.col, cell}});
    dirty_sheets.insert(w.sheet);
  }
  if (node.is_volatile) volatile_cells.insert(cell);
  nodes.insert_or_assign(cell, std::move(node));
}

void Graph::remove(const CellKey& cell) {
  auto it = nodes.find(cell);
  if (it == nodes.end()) return;
  Node node = std::move(it->second);
  nodes.erase(it);
  Entries e = entries(node.areas);
  for (const CellKey& k : e.cells) {
    auto d = cell_dependents.find(k);
    if (d == cell_dependents.end()) continue;
    remove_sorted(d->second, cell);
    if (d->second.empty()) cell_dependents.erase(d);
  }
  for (const ColumnEntry& c : e.columns) {
    ColumnKey key{c.sheet, c.col};
    auto iv = column_intervals.find(key);
    if (iv == column_intervals.end()) continue;
    iv->second.remove({c.first_row, c.last_row, cell});
    dirty_columns.insert(key);
  }
  for (const WideEntry& w : e.wides) {
    auto iv = wide_intervals.find(w.sheet);
    if (iv == wide_intervals.end()) continue;
    iv->second.remove({w.range.start.row, w.range.end.row, WideRef{w.range.start.col, w.range.end.col, cell}});
    dirty_sheets.insert(w.sheet);
  }
  volatile_cells.erase(cell);
}

void Graph::settle() {
  for (const ColumnKey& key : dirty_columns) {
    auto it = column_intervals.find(key);
    if (it != column_intervals.end() && it->second.settle()) column_intervals.erase(it);
  }
  for (std::size_t s : dirty_sheets) {
    auto it = wide_intervals.find(s);
    if (it != wide_intervals.end() && it->second.settle()) wide_intervals.erase(it);
  }
  dirty_columns.clear();
  dirty_sheets.clear();
}

void Graph::dependents(std::size_t sheet, uint32_t row, uint32_t col, std::vector<CellKey>& out) const {
  if (auto d = cell_dependents.find(CellKey{sheet, {row, col}}); d != cell_dependents.end())
    out.insert(out.end(), d->second.begin(), d->second.end());
  if (auto iv = column_intervals.find({sheet, col}); iv != column_intervals.end())
    iv->second.query(row, row, [&](const CellKey& k) { out.push_back(k); });
  if (auto iv = wide_intervals.find(sheet); iv != wide_intervals.end())
    iv->second.query(row, row, [&](const WideRef& w) {
      if (w.first_col <= col && col <= w.last_col) out.push_back(w.cell);
    });
}

void Graph::dependents_of_range(std::size_t sheet, const RangeRef& range, std::vector<CellKey>& out) const {
  if (range.is_inverted()) return;
  // Counted without the grid clip: a target range may run past the edge.
  uint64_t rows = uint64_t{range.end.row} - range.start.row + 1;
  uint64_t cols = uint64_t{range.end.col} - range.start.col + 1;
  if (rows * cols > 4096) {
    // Hash order; callers treat the result as a multiset.
    for (const auto& [k, list] : cell_dependents)
      if (k.sheet == sheet && range.contains(k.cell)) out.insert(out.end(), list.begin(), list.end());
  } else {
    for (uint32_t r = range.start.row;; ++r) {
      for (uint32_t c = range.start.col;; ++c) {
        if (auto d = cell_dependents.find(CellKey{sheet, {r, c}}); d != cell_dependents.end())
          out.insert(out.end(), d->second.begin(), d->second.end());
        if (c == range.end.col) break;
      }
      if (r == range.end.row) break;
    }
  }
  auto take = [&](const CellKey& k) { out.push_back(k); };
  if (column_intervals.size() < cols) {
    for (const auto& [key, iv] : column_intervals)
      if (key.first == sheet && key.second >= range.start.col && key.second <= range.end.col)
        iv.query(range.start.row, range.end.row, take);
  } else {
    for (uint32_t c = range.start.col;; ++c) {
      if (auto iv = column_intervals.find({sheet, c}); iv != column_intervals.end())
        iv->second.query(range.start.row, range.end.row, take);
      if (c == range.end.col) break;
    }
  }
  if (auto iv = wide_intervals.find(sheet); iv != wide_intervals.end())
    iv->second.query(range.start.row, range.end.row, [&](const WideRef& w) {
      if (w.first_col <= range.end.col && w.last_col >= range.start.col) out.push_back(w.cell);
    });
}

std::vector<Area> Graph::precedents_of(const CellKey& cell) const {
  auto it = nodes.find(cell);
  if (it == nodes.end()) return {};
  return it->second.areas;
}

}  // namespace quarn_calc::recalc
