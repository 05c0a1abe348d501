#pragma once
// The dependency graph: for every formula and Python cell the reference
// areas it reads, indexed so that the formulas reading a cell or a
// rectangle are found fast. One-cell references go into a hash map, narrow
// rectangles (at most 64 columns) into one row-interval index per column,
// wide ones into one row-interval index per sheet.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "calc/eval/host.h"
#include "calc/recalc/key.h"

namespace quarn_calc::recalc {

using quarn_calc::eval::Area;

// What the graph knows of one formula cell.
struct Node {
  std::vector<Area> areas;  // as registered, duplicates included
  bool is_volatile = false;
};

// An index of closed row intervals with payloads, queried by row span.
// Insertions wait in `pending` and removals are flagged until settle()
// merges them, so single edits stay cheap.
template <class T>
class Intervals {
 public:
  struct Item {
    uint32_t start = 0;
    uint32_t end = 0;
    T payload{};
    friend bool operator==(const Item&, const Item&) = default;
    friend auto operator<=>(const Item&, const Item&) = default;
  };

  void insert(const Item& it) {
    auto pos = std::lower_bound(items_.begin(), items_.end(), it);
    if (pos != items_.end() && *pos == it) {
      auto i = static_cast<std::size_t>(pos - items_.begin());
      if (removed_[i]) {
        removed_[i] = 0;
        --removed_count_;
      }
      return;
    }
    pending_.insert(it);
  }
  void remove(const Item& it) {
    auto pos = std::lower_bound(items_.begin(), items_.end(), it);
    if (pos != items_.end() && *pos == it) {
      auto i = static_cast<std::size_t>(pos - items_.begin());
      if (!removed_[i]) {
        removed_[i] = 1;
        ++removed_count_;
      }
      return;
    }
    pending_.erase(it);
  }
  // Rebuilds when enough has changed; true when nothing live is left.
  bool settle() {
    std::size_t threshold = items_.size() < 66 ? 32 : items_.size() / 2;
    if (pending_.size() > 32 || removed_count_ > threshold) rebuild();
    if (!pending_.empty()) return false;
    return removed_count_ == items_.size();
  }
  // Calls f(payload) for every live item meeting low..high, in ascending order
  // of the sorted items (pending items first).
  template <class F>
  void query(uint32_t low, uint32_t high, F&& f) const {
    for (const Item& p : pending_) {
      if (p.start > high) break;
      if (p.end >= low) f(p.payload);
    }
    if (items_.empty()) return;
    // Items with start <= high: a prefix of the sorted list.
    std::size_t k = static_cast<std::size_t>(
        std::partition_point(items_.begin(), items_.end(), [&](const Item& x) { return x.start <= high; }) -
        items_.begin());
    if (k == 0) return;
    walk(1, 0, leaves_, low, k, f);
  }
  std::size_t live_count() const { return items_.size() - removed_count_ + pending_.size(); }
  std::size_t item_count() const { return items_.size(); }
  std::size_t pending_count() const { return pending_.size(); }

 private:
  void rebuild() {
    std::vector<Item> all;
    all.reserve(items_.size() - removed_count_ + pending_.size());
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (!removed_[i]) all.push_back(items_[i]);
    for (const Item& p : pending_) all.push_back(p);
    std::stable_sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    items_ = std::move(all);
    removed_.assign(items_.size(), 0);
    removed_count_ = 0;
    pending_.clear();
    leaves_ = std::bit_ceil(std::max<std::size_t>(items_.size(), 1));
    max_ends_.assign(2 * leaves_, 0);
    for (std::size_t i = 0; i < items_.size(); ++i) max_ends_[leaves_ + i] = items_[i].end;
    for (std::size_t k = leaves_ - 1; k >= 1; --k) max_ends_[k] = std::max(max_ends_[2 * k], max_ends_[2 * k + 1]);
  }
  // Subtree `node` covers item positions first..first+width-1.
  template <class F>
  void walk(std::size_t node, std::size_t first, std::size_t width, uint32_t low, std::size_t k, F& f) const {
    // An explicit stack: the tree is at most ~40 levels, but this keeps the
    // frame small under sanitizers too.
    struct Frame {
      std::size_t node, first, width;
    };
    Frame stack[80];
    std::size_t top = 0;
    stack[top++] = {node, first, width};
    while (top > 0) {
      Frame fr = stack[--top];
      if (fr.node >= max_ends_.size() || max_ends_[fr.node] < low || fr.first >= k) continue;
      if (fr.width == 1) {
        std::size_t i = fr.first;
        if (i < items_.size() && i < removed_.size() && !removed_[i] && items_[i].end >= low) f(items_[i].payload);
        continue;
      }
      std::size_t half = fr.width / 2;
      // Right pushed first so the left subtree is visited first.
      stack[top++] = {2 * fr.node + 1, fr.first + half, half};
      stack[top++] = {2 * fr.node, fr.first, half};
    }
  }

  std::vector<Item> items_;
  std::vector<uint8_t> removed_;
  std::size_t removed_count_ = 0;
  std::vector<uint32_t> max_ends_;
  std::size_t leaves_ = 0;
  std::set<Item> pending_;
};

// The payload of a wide rectangle: its column span and the formula cell.
struct WideRef {
  uint32_t first_col = 0;
  uint32_t last_col = 0;
  CellKey cell;
  friend bool operator==(const WideRef&, const WideRef&) = default;
  friend auto operator<=>(const WideRef&, const WideRef&) = default;
};

// The formula cells reading one cell, sorted and without repeats.
using DepList = std::vector<CellKey>;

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

  void insert(const CellKey& cell, Node node);
  void remove(const CellKey& cell);
  void settle();
  void dependents(std::size_t sheet, uint32_t row, uint32_t col, std::vector<CellKey>& out) const;
  void dependents_of_range(std::size_t sheet, const RangeRef& range, std::vector<CellKey>& out) const;
  std::vector<Area> precedents_of(const CellKey& cell) const;
  static Entries entries(const std::vector<Area>& areas);

  bool has_node(const CellKey& cell) const { return nodes.contains(cell); }
  std::size_t node_count() const { return nodes.size(); }

  // Read directly by the engine: membership, keys and counts.
  KeyMap<Node> nodes;
  KeyMap<DepList> cell_dependents;
  std::unordered_map<ColumnKey, Intervals<CellKey>, FxHash> column_intervals;
  std::unordered_map<std::size_t, Intervals<WideRef>, FxHash> wide_intervals;
  KeySet volatile_cells;
  std::unordered_set<ColumnKey, FxHash> dirty_columns;
  std::unordered_set<std::size_t, FxHash> dirty_sheets;
};

}  // namespace quarn_calc::recalc
