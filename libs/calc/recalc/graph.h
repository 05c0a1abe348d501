#pragma once
// The dependency graph: for every formula and Python cell the reference
// areas it reads, indexed so that the formulas reading a cell or a
// rectangle are found fast. One-cell references go into a hash map, narrow
// rectangles (at most 64 columns) into one row-interval index per column,
// wide ones into one row-interval index per sheet.
//
// Every registered cell has a dense id and a generation. The indexes hold
// (id, generation) pairs; removing or re-registering a cell moves its
// generation on, which makes all its old entries stale at once. Stale
// entries are skipped by every query and dropped when an index is
// compacted, so neither insertion nor removal allocates per entry or
// searches a long list.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "calc/eval/host.h"
#include "calc/recalc/cell_map.h"
#include "calc/recalc/key.h"
#include "calc/recalc/pod_vec.h"

namespace quarn_calc::recalc {

using quarn_calc::eval::Area;

// What a formula cell is registered with.
struct Node {
  std::vector<Area> areas;  // as registered, duplicates included
  bool is_volatile = false;
};

using NodeId = uint32_t;
inline constexpr uint32_t kNoEdge = UINT32_MAX;

// One registration as the indexes hold it.
struct Reader {
  NodeId node = 0;
  uint32_t gen = 0;
  friend bool operator==(const Reader&, const Reader&) = default;
  friend auto operator<=>(const Reader&, const Reader&) = default;
};

// An index of closed row intervals, queried by row span. Insertions wait,
// unsorted, until settle() merges them into the sorted items, over which a
// tree of largest ends answers a query in O(log n + found). Items whose
// registration went stale are skipped by the caller and counted here, so
// that the index is compacted once they are many.
class Intervals {
 public:
  struct Item {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t first_col = 0;  // the column span of a wide rectangle
    uint32_t last_col = 0;
    Reader reader;
    friend bool operator==(const Item&, const Item&) = default;
  };

  // Which items one walk has used up: from the second question of the walk
  // on, found items leave a private copy of the tree, so each is visited at
  // most twice however often the index is asked (an index asked once costs
  // nothing more).
  class Taken {
   private:
    friend class Intervals;
    bool asked_ = false;
    std::vector<uint8_t> gone_;  // per tree entry: nothing left below
    std::vector<uint8_t> pending_gone_;
  };

  void insert(const Item& it) { pending_.push_back(it); }
  // One of the items went stale.
  void retire() { ++stale_; }
  // Compacts when more than 32 items wait or the stale ones pass the
  // threshold; `live(reader)` tells which items stay. True when nothing
  // live is left.
  template <class Live>
  bool settle(Live&& live) {
    const std::size_t threshold = items_.size() < 66 ? 32 : items_.size() / 2;
    if (pending_.size() > 32 || stale_ > threshold) rebuild(live);
    return live_count() == 0;
  }
  // Calls f(item) for every item meeting low..high, stale ones included:
  // waiting items first, then the sorted ones in ascending order.
  template <class F>
  void query(uint32_t low, uint32_t high, F&& f) const {
    for (const Item& p : pending_)
      if (p.start <= high && p.end >= low) f(p);
    walk(low, high, nullptr, [&](const Item& it) {
      f(it);
      return false;
    });
  }
  // The same within one walk: f(item) answers whether the item is used up
  // (it then never comes again through `taken`).
  template <class F>
  void query(Taken& taken, uint32_t low, uint32_t high, F&& f) const {
    if (taken.gone_.empty()) {
      if (!taken.asked_) {
        taken.asked_ = true;
        query(low, high, [&](const Item& it) { (void)f(it); });
        return;
      }
      start(taken);
    }
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const Item& p = pending_[i];
      if (!taken.pending_gone_[i] && p.start <= high && p.end >= low && f(p)) taken.pending_gone_[i] = 1;
    }
    walk(low, high, &taken, f);
  }

  std::size_t live_count() const { return items_.size() + pending_.size() - stale_; }

 private:
  static bool before(const Item& a, const Item& b) {
    return std::tie(a.start, a.end, a.reader) < std::tie(b.start, b.end, b.reader);
  }
  template <class Live>
  void rebuild(Live& live) {
    // A run of formulas down a column registers its items in order.
    if (!std::is_sorted(pending_.begin(), pending_.end(), before))
      std::sort(pending_.begin(), pending_.end(), before);
    std::vector<Item> all;
    all.reserve(live_count());
    auto keep = [&](const Item& it) { return live(it.reader); };
    std::size_t a = 0, b = 0;
    while (a < items_.size() || b < pending_.size()) {
      const bool take_pending = a >= items_.size() || (b < pending_.size() && before(pending_[b], items_[a]));
      const Item& it = take_pending ? pending_[b++] : items_[a++];
      if (keep(it)) all.push_back(it);
    }
    items_ = std::move(all);
    pending_.clear();
    stale_ = 0;
    leaves_ = std::bit_ceil(std::max<std::size_t>(items_.size(), 1));
    max_ends_.assign(2 * leaves_, 0);
    for (std::size_t i = 0; i < items_.size(); ++i) max_ends_[leaves_ + i] = items_[i].end;
    for (std::size_t k = leaves_ - 1; k >= 1; --k) max_ends_[k] = std::max(max_ends_[2 * k], max_ends_[2 * k + 1]);
  }
  void start(Taken& t) const {
    t.pending_gone_.assign(pending_.size(), 0);
    if (items_.empty()) {
      t.gone_.assign(2, 1);
      return;
    }
    t.gone_.assign(max_ends_.size(), 0);
    // Leaves past the last item hold nothing.
    for (std::size_t i = items_.size(); i < leaves_; ++i) t.gone_[leaves_ + i] = 1;
    for (std::size_t k = leaves_ - 1; k >= 1; --k) t.gone_[k] = t.gone_[2 * k] & t.gone_[2 * k + 1];
  }
  static void take(Taken& t, std::size_t node) {
    t.gone_[node] = 1;
    for (node /= 2; node >= 1 && t.gone_[2 * node] && t.gone_[2 * node + 1]; node /= 2) t.gone_[node] = 1;
  }
  // Visits the sorted items with start <= high and end >= low in ascending
  // order; f answers whether the item is used up.
  template <class F>
  void walk(uint32_t low, uint32_t high, Taken* taken, F&& f) const {
    if (items_.empty()) return;
    // Items with start <= high: a prefix of the sorted list.
    const std::size_t k = static_cast<std::size_t>(
        std::partition_point(items_.begin(), items_.end(), [&](const Item& x) { return x.start <= high; }) -
        items_.begin());
    if (k == 0) return;
    // An explicit stack: the tree is at most ~40 levels deep.
    struct Frame {
      std::size_t node, first, width;
    };
    Frame stack[80];
    std::size_t top = 0;
    stack[top++] = {1, 0, leaves_};
    while (top > 0) {
      const Frame fr = stack[--top];
      if (max_ends_[fr.node] < low || fr.first >= k || (taken && taken->gone_[fr.node])) continue;
      if (fr.width == 1) {
        const Item& it = items_[fr.first];
        if (it.end >= low && f(it) && taken) take(*taken, fr.node);
        continue;
      }
      const std::size_t half = fr.width / 2;
      // Right pushed first so the left subtree is visited first.
      stack[top++] = {2 * fr.node + 1, fr.first + half, half};
      stack[top++] = {2 * fr.node, fr.first, half};
    }
  }

  std::vector<Item> items_;  // sorted by (start, end, reader)
  std::vector<uint32_t> max_ends_;
  std::size_t leaves_ = 0;
  std::vector<Item> pending_;
  std::size_t stale_ = 0;
};

// The readers of one cell: a list through the graph's edge pool, newest
// first, with its live and stale counts.
struct ReaderList {
  uint32_t head = kNoEdge;
  uint32_t live = 0;
  uint32_t stale = 0;
};

class Graph {
 public:
  using ColumnKey = std::pair<std::size_t, uint32_t>;
  struct ColumnEntry {
    std::size_t sheet;
    uint32_t col;
    uint32_t first_row;
    uint32_t last_row;
    friend bool operator==(const ColumnEntry&, const ColumnEntry&) = default;
    friend auto operator<=>(const ColumnEntry&, const ColumnEntry&) = default;
  };
  struct WideEntry {
    std::size_t sheet;
    RangeRef range;
    friend bool operator==(const WideEntry& a, const WideEntry& b) { return a.sheet == b.sheet && a.range == b.range; }
  };
  struct Entries {
    std::vector<CellKey> cells;
    std::vector<ColumnEntry> columns;
    std::vector<WideEntry> wides;
  };

  // Registers (or registers anew) a formula cell.
  void insert(const CellKey& cell, const Node& node) { insert(cell, node.areas, node.is_volatile); }
  void insert(const CellKey& cell, std::span<const Area> areas, bool is_volatile);
  // Room for `nodes` more registered cells reading one area each, so that
  // building a graph for a whole workbook does not copy its tables as they
  // grow (untouched room costs address space, not memory).
  void reserve(std::size_t nodes);
  // Unregisters a formula cell; nothing happens for an unregistered one.
  void remove(const CellKey& cell);
  // Compacts the indexes changed since the last call that need it.
  void settle();
  void dependents(std::size_t sheet, uint32_t row, uint32_t col, std::vector<CellKey>& out) const;
  void dependents_of_range(std::size_t sheet, const RangeRef& range, std::vector<CellKey>& out) const;
  std::vector<Area> precedents_of(const CellKey& cell) const;
  // The same without a copy: valid until the graph next changes.
  std::span<const Area> areas_of(const CellKey& cell) const;
  // The areas by index form: single cells, per-column row spans, wide
  // rectangles; each list sorted, without repeats.
  static Entries entries(const std::vector<Area>& areas);

  bool has_node(const CellKey& cell) const { return node_of(cell) != kNoNode; }
  std::size_t node_count() const { return node_count_; }
  // The registered cells, by id.
  std::vector<CellKey> node_keys() const;
  // Each registered cell with its areas (as areas_of gives them), by id,
  // without a lookup per cell; the graph must not change meanwhile.
  template <class F>
  void each_node(F&& f) const {
    for (const Record& rec : records_)
      if (rec.live) f(rec.key, std::span<const Area>(areas_.data() + rec.first_area, rec.area_count));
  }
  // Whether some formula reads the cell through a one-cell reference.
  bool has_cell_readers(const CellKey& cell) const;

  // One walk over the graph that finds each formula cell at most once: the
  // dirty closure of a set of changed cells. Interval items already found
  // are not visited again, so the cost follows the cells reached, not the
  // number of (reader, rectangle) pairs between them.
  class Reach {
   public:
    explicit Reach(const Graph& g);
    // Marks the cell reached when it is a formula cell of the graph; true
    // the first time.
    bool reach(const CellKey& cell);
    // Reaches every formula cell reading the cell that was not reached
    // before, calling f(key) for each.
    template <class F>
    void dependents(const CellKey& cell, F&& f);

   private:
    bool mark(const Reader& r) {
      if (!g_.live(r) || g_.stamps_[r.node] == stamp_) return false;
      g_.stamps_[r.node] = stamp_;
      return true;
    }
    const Graph& g_;
    uint32_t stamp_;
    std::unordered_map<const Intervals*, Intervals::Taken> taken_;
  };

  // Read directly by the engine: membership, keys and counts.
  std::unordered_map<ColumnKey, Intervals, FxHash> column_intervals;
  std::unordered_map<std::size_t, Intervals, FxHash> wide_intervals;
  KeySet volatile_cells;
  std::unordered_set<ColumnKey, FxHash> dirty_columns;
  std::unordered_set<std::size_t, FxHash> dirty_sheets;

 private:
  struct Record {
    CellKey key;
    uint32_t first_area = 0;  // in areas_
    uint32_t area_count = 0;
    uint32_t gen = 0;
    bool live = false;
  };
  struct Edge {
    Reader reader;
    uint32_t next = kNoEdge;
  };
  static constexpr NodeId kNoNode = UINT32_MAX;
  // What the graph knows of one cell: its id when it is registered, and
  // the formulas reading it through a one-cell reference.
  struct Slot {
    NodeId id = kNoNode;
    ReaderList readers;
  };

  NodeId node_of(const CellKey& cell) const {
    const Slot* s = cells_.find(cell);
    return s ? s->id : kNoNode;
  }
  // Drops the cell's slot once it holds nothing.
  void drop_if_empty(const CellKey& cell, const Slot& s) {
    if (s.id == kNoNode && s.readers.live == 0) cells_.erase(cell);
  }

  bool live(const Reader& r) const {
    const Record& rec = records_[r.node];
    return rec.live && rec.gen == r.gen;
  }
  Reader reader_of(NodeId id) const { return {id, records_[id].gen}; }
  // Makes every index entry of the cell's current registration stale.
  void retire(NodeId id);
  // The index of a column (or a sheet's wide one), made when missing and
  // marked for settling.
  Intervals& column_index(const ColumnKey& key);
  Intervals& wide_index(std::size_t sheet);
  void push_edge(const CellKey& target, Reader r);
  void compact_list(ReaderList& list);
  void compact_edges();
  void compact_areas();
  template <class F>
  void each_live(const ReaderList& list, F&& f) const {
    for (uint32_t e = list.head; e != kNoEdge; e = edges_[e].next)
      if (live(edges_[e].reader)) f(edges_[e].reader);
  }

  CellMap<Slot> cells_;
  std::size_t node_count_ = 0;
  PodVec<Record> records_;  // by id
  std::vector<NodeId> free_ids_;
  PodVec<Area> areas_;
  std::size_t stale_areas_ = 0;
  PodVec<Edge> edges_;
  std::size_t stale_edges_ = 0;
  Entries scratch_;
  // The indexes used last, by column slot: a run of formulas reading the
  // same columns skips the hash lookups. Every cached index is already
  // marked dirty; settling (which may erase indexes) forgets them, and a
  // move forgets them on both sides.
  struct Recent {
    static constexpr std::size_t kSlots = 16;
    struct Column {
      ColumnKey key{};
      Intervals* index = nullptr;
    };
    std::array<Column, kSlots> columns{};
    std::size_t wide_sheet = 0;
    Intervals* wide = nullptr;
    Recent() = default;
    Recent(Recent&& o) noexcept { o.forget(); }
    Recent& operator=(Recent&& o) noexcept {
      forget();
      o.forget();
      return *this;
    }
    void forget() {
      columns.fill({});
      wide = nullptr;
    }
  };
  Recent recent_;
  // Marks of the walks (Reach): a record was reached by the current walk
  // when its stamp equals the walk's.
  mutable PodVec<uint32_t> stamps_;
  mutable uint32_t walks_ = 0;
};

template <class F>
void Graph::Reach::dependents(const CellKey& cell, F&& f) {
  auto give = [&](const Reader& r) {
    if (mark(r)) f(g_.records_[r.node].key);
  };
  if (const Slot* s = g_.cells_.find(cell)) g_.each_live(s->readers, give);
  const uint32_t row = cell.cell.row;
  const uint32_t col = cell.cell.col;
  // A graph of one-cell references alone (a chain, say) has no index to ask.
  if (g_.column_intervals.empty() && g_.wide_intervals.empty()) return;
  if (auto iv = g_.column_intervals.find({cell.sheet, col}); iv != g_.column_intervals.end()) {
    iv->second.query(taken_[&iv->second], row, row, [&](const Intervals::Item& it) {
      give(it.reader);
      return true;
    });
  }
  if (auto iv = g_.wide_intervals.find(cell.sheet); iv != g_.wide_intervals.end()) {
    iv->second.query(taken_[&iv->second], row, row, [&](const Intervals::Item& it) {
      if (!g_.live(it.reader)) return true;
      if (it.first_col > col || col > it.last_col) return false;
      give(it.reader);
      return true;
    });
  }
}

}  // namespace quarn_calc::recalc
