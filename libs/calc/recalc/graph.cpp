/*
 * Keeps, for formulas, the areas they read and answers which formulas read a given cell or range.
 * One-cell reads become edges in a shared pool, linked from the slot of the cell read; narrow
 * ranges go to an interval index per column, and wider ones to an index per sheet. Removal is
 * lazy: retiring a node raises its generation, so its old edges and intervals fail the liveness
 * test and queries skip them. settle later cleans the indexes marked dirty and compacts the pools,
 * and it has to run before the cached index pointers can outlive an erased index.
 */
#include "calc/recalc/graph.h"

#include <span>

namespace quarn_calc::recalc {

namespace {

// A range of up to 64 columns gets one entry per column: columns 0 to 63 differ by 63 and are
// narrow, columns 0 to 64 go to the sheet's wide index.
constexpr uint32_t kNarrowCols = 64;
// Pools are compacted only past this many stale entries, and when those
// are the larger part.
constexpr std::size_t kCompactFloor = 4096;

bool wide_less(const Graph::WideEntry& a, const Graph::WideEntry& b) {
  return std::tie(a.sheet, a.range.start, a.range.end) < std::tie(b.sheet, b.range.start, b.range.end);
}

// Splits areas into cell, column and wide entries without duplicates. insert and retire both
// derive entries this way from the same areas, which keeps the live and stale counts matched: a
// formula reading A1 twice adds one edge and later retires one.
void fill_entries(std::span<const Area> areas, Graph::Entries& e) {
  e.cells.clear();
  e.columns.clear();
  e.wides.clear();
  for (const Area& a : areas) {
    const RangeRef& r = a.range;
    if (r.start.row == r.end.row && r.start.col == r.end.col) {
      e.cells.push_back({a.sheet, r.start});
    } else if (r.end.col >= r.start.col && r.end.col - r.start.col < kNarrowCols) {
      // The end test sits inside the loop so that an end column at the largest uint32_t cannot
      // wrap the counter and loop forever.
      for (uint32_t c = r.start.col;; ++c) {
        e.columns.push_back({a.sheet, c, r.start.row, r.end.row});
        if (c == r.end.col) break;
      }
    } else {
      e.wides.push_back({a.sheet, r});
    }
  }
  // Formulas mostly read one or two areas: skip the sorting then.
  if (e.cells.size() > 1) {
    std::sort(e.cells.begin(), e.cells.end());
    e.cells.erase(std::unique(e.cells.begin(), e.cells.end()), e.cells.end());
  }
  if (e.columns.size() > 1) {
    std::sort(e.columns.begin(), e.columns.end());
    e.columns.erase(std::unique(e.columns.begin(), e.columns.end()), e.columns.end());
  }
  if (e.wides.size() > 1) {
    std::sort(e.wides.begin(), e.wides.end(), wide_less);
    e.wides.erase(std::unique(e.wides.begin(), e.wides.end()), e.wides.end());
  }
}

}  // namespace

Graph::Entries Graph::entries(const std::vector<Area>& areas) {
  Entries e;
  fill_entries(areas, e);
  return e;
}

// Registers a formula or replaces its earlier registration. A replaced node keeps its id, so edges
// from other formulas that point at its slot are untouched.
void Graph::insert(const CellKey& cell, std::span<const Area> areas, bool is_volatile) {
  Slot& slot = cells_.get(cell);
  NodeId id = slot.id;
  if (id == kNoNode) {
    if (!free_ids_.empty()) {
      id = free_ids_.back();
      free_ids_.pop_back();
    } else {
      id = static_cast<NodeId>(records_.size());
      records_.emplace_back();
      // Zero is never a walk's number, so a new node starts unmarked.
      stamps_.push_back(0);
    }
    slot.id = id;
    ++node_count_;
  } else {
    // Retiring touches only other cells' readers and keeps this slot.
    retire(id);
  }
  Record& rec = records_[id];
  rec.key = cell;
  rec.live = true;
  rec.first_area = static_cast<uint32_t>(areas_.size());
  rec.area_count = static_cast<uint32_t>(areas.size());
  areas_.append(areas.begin(), areas.end());

  // Taken after any retire, so the reader carries the new generation; one taken earlier would
  // count as stale at once.
  const Reader r = reader_of(id);
  if (is_volatile) volatile_cells.insert(cell);
  // A formula reading one cell (a chain, a filled run of "=A1+1") has
  // nothing to sort or index: its one edge is the whole registration.
  if (areas.size() == 1 && areas[0].range.start == areas[0].range.end) {
    push_edge({areas[0].sheet, areas[0].range.start}, r);
    return;
  }
  fill_entries(areas, scratch_);
  for (const CellKey& k : scratch_.cells) push_edge(k, r);
  for (const ColumnEntry& c : scratch_.columns)
    column_index({c.sheet, c.col}).insert({c.first_row, c.last_row, 0, 0, r});
  for (const WideEntry& w : scratch_.wides)
    wide_index(w.sheet).insert({w.range.start.row, w.range.end.row, w.range.start.col, w.range.end.col, r});
}

// Allows for one area and one edge per node; formulas that read more make the pools grow as usual.
void Graph::reserve(std::size_t nodes) {
  records_.reserve(records_.size() + nodes);
  stamps_.reserve(stamps_.size() + nodes);
  areas_.reserve(areas_.size() + nodes);
  edges_.reserve(edges_.size() + nodes);
}

// A hit in the small cache skips both the map lookup and the dirty mark. That holds because the
// miss that filled the slot marked the column, and settle empties the cache and the dirty set
// together.
Intervals& Graph::column_index(const ColumnKey& key) {
  Recent::Column& slot = recent_.columns[(key.second ^ key.first) % Recent::kSlots];
  if (slot.index && slot.key == key) return *slot.index;
  Intervals& index = column_intervals[key];
  dirty_columns.insert(key);
  slot = {key, &index};
  return index;
}

Intervals& Graph::wide_index(std::size_t sheet) {
  if (recent_.wide && recent_.wide_sheet == sheet) return *recent_.wide;
  Intervals& index = wide_intervals[sheet];
  dirty_sheets.insert(sheet);
  recent_.wide_sheet = sheet;
  recent_.wide = &index;
  return index;
}

// The slot may outlive the formula, since other formulas can still read the cell. The freed id can
// be reused because retire has already raised its generation, so leftover entries never match the
// new owner.
void Graph::remove(const CellKey& cell) {
  const NodeId id = node_of(cell);
  if (id == kNoNode) return;
  retire(id);
  // Found again: retiring may have dropped other slots.
  Slot* slot = cells_.find(cell);
  slot->id = kNoNode;
  drop_if_empty(cell, *slot);
  --node_count_;
  records_[id].live = false;
  free_ids_.push_back(id);
}

// Withdraws what a node reads, working from its stored areas. The generation must rise first,
// because compact_list below relies on the node's edges already testing as stale.
void Graph::retire(NodeId id) {
  Record& rec = records_[id];
  // From here on every entry made under the old generation is stale.
  ++rec.gen;
  fill_entries(std::span<const Area>(areas_.data() + rec.first_area, rec.area_count), scratch_);
  stale_areas_ += rec.area_count;
  for (const CellKey& k : scratch_.cells) {
    Slot* s = cells_.find(k);
    if (!s || s->readers.live == 0) continue;
    ReaderList& list = s->readers;
    --list.live;
    ++list.stale;
    ++stale_edges_;
    if (list.live == 0) {
      // Its stale edges are dropped with it (they stay counted in the pool).
      list = ReaderList{};
      drop_if_empty(k, *s);
    } else if (list.stale > list.live && list.stale > 8) {
      compact_list(list);
    }
  }
  for (const ColumnEntry& c : scratch_.columns) {
    ColumnKey key{c.sheet, c.col};
    auto iv = column_intervals.find(key);
    if (iv == column_intervals.end()) continue;
    iv->second.retire();
    dirty_columns.insert(key);
  }
  for (const WideEntry& w : scratch_.wides) {
    auto iv = wide_intervals.find(w.sheet);
    if (iv == wide_intervals.end()) continue;
    iv->second.retire();
    dirty_sheets.insert(w.sheet);
  }
  // insert adds the cell again if its new formula is volatile, so one that stopped being volatile
  // drops out.
  volatile_cells.erase(rec.key);
}

void Graph::push_edge(const CellKey& target, Reader r) {
  ReaderList& list = cells_.get(target).readers;
  edges_.push_back({r, list.head});
  list.head = static_cast<uint32_t>(edges_.size() - 1);
  ++list.live;
}

// Relinks the list past its stale edges in place: a, b, c with b stale becomes a, c. The link
// pointer stays valid because the pool does not grow here.
void Graph::compact_list(ReaderList& list) {
  // The stale edges stay in the pool, already counted, until it is compacted.
  uint32_t* link = &list.head;
  for (uint32_t e = list.head; e != kNoEdge; e = edges_[e].next) {
    if (!live(edges_[e].reader)) continue;
    *link = e;
    link = &edges_[e].next;
  }
  *link = kNoEdge;
  list.stale = 0;
}

// Rebuilds the pool by walking the lists, renumbering edges and keeping their order. Edges
// unlinked earlier are reached from no list and so vanish.
void Graph::compact_edges() {
  PodVec<Edge> kept;
  kept.reserve(edges_.size() - stale_edges_);
  cells_.for_each([&](const CellKey&, Slot& slot) {
    ReaderList& list = slot.readers;
    uint32_t head = kNoEdge;
    uint32_t last = kNoEdge;
    for (uint32_t e = list.head; e != kNoEdge; e = edges_[e].next) {
      if (!live(edges_[e].reader)) continue;
      const auto at = static_cast<uint32_t>(kept.size());
      kept.push_back({edges_[e].reader, kNoEdge});
      if (last == kNoEdge)
        head = at;
      else
        kept[last].next = at;
      last = at;
    }
    list.head = head;
    list.stale = 0;
  });
  edges_ = std::move(kept);
  stale_edges_ = 0;
}

// Removed records keep outdated offsets, which is harmless: insert sets them afresh before the
// record is live again.
void Graph::compact_areas() {
  PodVec<Area> kept;
  kept.reserve(areas_.size() - stale_areas_);
  for (Record& rec : records_) {
    if (!rec.live) continue;
    const auto first = static_cast<uint32_t>(kept.size());
    kept.append(areas_.begin() + rec.first_area, areas_.begin() + rec.first_area + rec.area_count);
    rec.first_area = first;
  }
  areas_ = std::move(kept);
  stale_areas_ = 0;
}

void Graph::settle() {
  // The cache holds pointers to indexes that the loops below may erase, and forgetting them makes
  // the next insert mark its index dirty again.
  recent_.forget();
  auto is_live = [this](const Reader& r) { return live(r); };
  for (const ColumnKey& key : dirty_columns) {
    auto it = column_intervals.find(key);
    if (it != column_intervals.end() && it->second.settle(is_live)) column_intervals.erase(it);
  }
  for (std::size_t s : dirty_sheets) {
    auto it = wide_intervals.find(s);
    if (it != wide_intervals.end() && it->second.settle(is_live)) wide_intervals.erase(it);
  }
  dirty_columns.clear();
  dirty_sheets.clear();
  // With 5000 stale edges, a pool of 9000 is compacted and one of 12000 is left.
  if (stale_edges_ > kCompactFloor && stale_edges_ > edges_.size() / 2) compact_edges();
  if (stale_areas_ > kCompactFloor && stale_areas_ > areas_.size() / 2) compact_areas();
}

// Appends to out without clearing it. A formula may appear more than once: one reading both A1 and
// A1:A3 is pushed twice for A1.
void Graph::dependents(std::size_t sheet, uint32_t row, uint32_t col, std::vector<CellKey>& out) const {
  auto push = [&](const Reader& r) { out.push_back(records_[r.node].key); };
  if (const Slot* s = cells_.find(CellKey{sheet, {row, col}})) each_live(s->readers, push);
  if (auto iv = column_intervals.find({sheet, col}); iv != column_intervals.end())
    iv->second.query(row, row, [&](const Intervals::Item& it) {
      if (live(it.reader)) push(it.reader);
    });
  if (auto iv = wide_intervals.find(sheet); iv != wide_intervals.end())
    iv->second.query(row, row, [&](const Intervals::Item& it) {
      // The wide index is searched by rows alone, so the columns are tested here.
      if (it.first_col <= col && col <= it.last_col && live(it.reader)) push(it.reader);
    });
}

void Graph::dependents_of_range(std::size_t sheet, const RangeRef& range, std::vector<CellKey>& out) const {
  if (range.is_inverted()) return;
  auto push = [&](const Reader& r) { out.push_back(records_[r.node].key); };
  // Counted without the grid clip: a target range may run past the edge.
  const uint64_t rows = uint64_t{range.end.row} - range.start.row + 1;
  const uint64_t cols = uint64_t{range.end.col} - range.start.col + 1;
  // Up to 4096 cells are looked up one by one; beyond that, walking the whole slot table is
  // preferred. A block of 64 by 64 is still looked up, 65 by 64 is not.
  if (rows * cols > 4096) {
    // In no order; callers treat the result as a multiset.
    cells_.for_each([&](const CellKey& k, const Slot& s) {
      if (k.sheet == sheet && range.contains(k.cell)) each_live(s.readers, push);
    });
  } else {
    for (uint32_t r = range.start.row;; ++r) {
      for (uint32_t c = range.start.col;; ++c) {
        if (const Slot* s = cells_.find(CellKey{sheet, {r, c}})) each_live(s->readers, push);
        if (c == range.end.col) break;
      }
      if (r == range.end.row) break;
    }
  }
  auto take = [&](const Intervals::Item& it) {
    if (live(it.reader)) push(it.reader);
  };
  // Takes the shorter way: with 3 indexed columns and a range 500 wide, 3 keys are tested instead
  // of 500 looked up.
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
    iv->second.query(range.start.row, range.end.row, [&](const Intervals::Item& it) {
      // Two column spans overlap when each starts no later than the other ends: 2 to 80 meets 70
      // to 90.
      if (it.first_col <= range.end.col && it.last_col >= range.start.col && live(it.reader)) push(it.reader);
    });
}

// The order follows node ids, which are reused, so it says nothing about position in the sheet.
std::vector<CellKey> Graph::node_keys() const {
  std::vector<CellKey> out;
  out.reserve(node_count_);
  for (const Record& rec : records_)
    if (rec.live) out.push_back(rec.key);
  return out;
}

// Counts one-cell reads only; a cell read solely through a larger range gives false.
bool Graph::has_cell_readers(const CellKey& cell) const {
  const Slot* s = cells_.find(cell);
  return s && s->readers.live > 0;
}

std::vector<Area> Graph::precedents_of(const CellKey& cell) const {
  const std::span<const Area> areas = areas_of(cell);
  return {areas.begin(), areas.end()};
}

// The view points into the area pool, so a later insert or settle can invalidate it; precedents_of
// returns a copy instead. Empty when the cell has no node.
std::span<const Area> Graph::areas_of(const CellKey& cell) const {
  const NodeId id = node_of(cell);
  if (id == kNoNode) return {};
  const Record& rec = records_[id];
  return {areas_.data() + rec.first_area, rec.area_count};
}

// A fresh number per walk makes the marks of earlier walks outdated without clearing the stamps.
Graph::Reach::Reach(const Graph& g) : g_(g) {
  if (++g.walks_ == 0) {
    // After four billion walks the stamps start over.
    std::fill(g.stamps_.begin(), g.stamps_.end(), 0);
    g.walks_ = 1;
  }
  stamp_ = g.walks_;
}

// False for a cell that has no node; otherwise the answer is that of mark.
bool Graph::Reach::reach(const CellKey& cell) {
  const NodeId id = g_.node_of(cell);
  return id != kNoNode && mark(g_.reader_of(id));
}

}  // namespace quarn_calc::recalc
