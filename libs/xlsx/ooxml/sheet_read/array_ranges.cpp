/*
 * Remembers the multi-cell array ranges of a sheet and finds the one over a cell, or starting at
 * it, without scanning them all. Each range picks a grid of blocks sized to it and is filed under
 * the blocks of its corners, at most four; a lookup then probes one block per grid in use. Indexes
 * grow with each record, so every block's list ascends, which the early exits of both lookups rely
 * on. Removal only marks an entry dead.
 */
#include "xlsx/ooxml/sheet_read/array_ranges.h"

#include <algorithm>

namespace quarn_xlsx::sheet_read {

namespace {

// The smallest power of two whose blocks put `lo` and `hi` at most one
// block apart.
std::uint8_t span_level(std::uint32_t lo, std::uint32_t hi) {
  // For 3 and 10 the blocks at levels 0, 1 and 2 lie 7, 4 and 2 apart, and level 3 gives blocks 0
  // and 1. With no block between the two, the ends' blocks cover every value in the range.
  std::uint8_t level = 0;
  while ((hi >> level) - (lo >> level) > 1) ++level;
  return level;
}

std::uint64_t cell_count(const RangeRef& r) {
  // Widened before multiplying, as a whole sheet exceeds 32 bits. An inverted range gives a
  // meaningless count, which record discards.
  return (static_cast<std::uint64_t>(r.end.row) - r.start.row + 1) *
         (static_cast<std::uint64_t>(r.end.col) - r.start.col + 1);
}

}  // namespace

// The four coordinates mixed (the finalizer of splitmix64), so ranges that
// differ only in their rows spread over the buckets.
std::size_t ArrayRanges::RangeHash::operator()(const RangeRef& r) const {
  auto mix = [](std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  };
  // Mixing b before the xor matters: with a plain a ^ b, rows 0-1 and rows 2-3 of one column would
  // give the same value.
  const std::uint64_t a = (std::uint64_t{r.start.row} << 32) | r.start.col;
  const std::uint64_t b = (std::uint64_t{r.end.row} << 32) | r.end.col;
  return static_cast<std::size_t>(mix(a ^ mix(b)));
}

ArrayRanges::Grid ArrayRanges::grid_of(const RangeRef& range) {
  return {span_level(range.start.row, range.end.row), span_level(range.start.col, range.end.col)};
}

// Levels take 5 bits each, a row block 20 and a column block 14.
std::uint64_t ArrayRanges::block_key(Grid grid, std::uint32_t row, std::uint32_t col) {
  // The levels in the key keep blocks of different grids apart in the one map.
  return (std::uint64_t{grid.rows} << 59) | (std::uint64_t{grid.cols} << 54) |
         (std::uint64_t{row >> grid.rows} << 20) | (col >> grid.cols);
}

// Inverted, single-cell and repeated ranges, and those beyond the limits, are ignored silently.
void ArrayRanges::record(const RangeRef& range) {
  const std::uint64_t n = cell_count(range);
  if (range.is_inverted() || n < 2 || live_ >= kMaxArrayRanges) return;
  if (cells_ + n > kMaxArrayCells || recorded_.contains(range)) return;
  const auto index = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back({range, true});
  recorded_.insert(range);
  cells_ += n;
  ++live_;
  const Grid grid = grid_of(range);
  if (std::find(grids_.begin(), grids_.end(), grid) == grids_.end()) grids_.push_back(grid);
  const std::uint32_t rows[2] = {range.start.row, range.end.row};
  const std::uint32_t cols[2] = {range.start.col, range.end.col};
  // Corners may share a block: rows 3-10 of one column give two keys, not four. Filing an index
  // twice would only lengthen the list.
  std::uint64_t filed[4];
  std::size_t count = 0;
  for (std::uint32_t row : rows)
    for (std::uint32_t col : cols) {
      const std::uint64_t key = block_key(grid, row, col);
      if (std::find(filed, filed + count, key) != filed + count) continue;
      filed[count++] = key;
      blocks_[key].push_back(index);
    }
}

// The earliest live range that covers the cell without starting there, or null.
const RangeRef* ArrayRanges::first_over(CellRef cell) const {
  if (live_ == 0) return nullptr;
  std::optional<std::uint32_t> best;
  for (const Grid grid : grids_) {
    const auto it = blocks_.find(block_key(grid, cell.row, cell.col));
    if (it == blocks_.end()) continue;
    for (const std::uint32_t i : it->second) {
      // Later entries in this list are higher still, so none can beat the best so far.
      if (best && i >= *best) break;
      const Entry& e = entries_[i];
      if (e.live && e.range.contains(cell) && e.range.start != cell) {
        best = i;
        break;
      }
    }
  }
  return best ? &entries_[*best].range : nullptr;
}

std::optional<std::uint32_t> ArrayRanges::last_index_at(CellRef cell) const {
  if (live_ == 0) return std::nullopt;
  std::optional<std::uint32_t> best;
  for (const Grid grid : grids_) {
    const auto it = blocks_.find(block_key(grid, cell.row, cell.col));
    if (it == blocks_.end()) continue;
    // Walks from the newest entry back, the mirror of first_over.
    for (auto i = it->second.rbegin(); i != it->second.rend(); ++i) {
      if (best && *i <= *best) break;
      const Entry& e = entries_[*i];
      if (e.live && e.range.start == cell) {
        best = *i;
        break;
      }
    }
  }
  return best;
}

const RangeRef* ArrayRanges::last_at(CellRef cell) const {
  const auto i = last_index_at(cell);
  return i ? &entries_[*i].range : nullptr;
}

// An older live range with the same start becomes the last one again. Erasing from recorded_ lets
// the same range be recorded anew, while its index stays in the blocks and is skipped as dead.
void ArrayRanges::remove_last_at(CellRef cell) {
  const auto i = last_index_at(cell);
  if (!i) return;
  Entry& e = entries_[*i];
  e.live = false;
  recorded_.erase(e.range);
  --live_;
}

}  // namespace quarn_xlsx::sheet_read
