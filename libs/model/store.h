#pragma once
// The stored cells of one sheet. The sheet is cut into bands of 64 rows; each
// band sits behind a shared handle, so copying a store (a snapshot) copies
// only the band handles, and a band is copied when it is first written while
// another store still shares it. Inside a band, rows and cells are flat
// vectors sorted by row and by column.
//
// Invariants (kept by every operation; a store read from JSON holds them
// only after rebuild()):
//  1. every row of the band under key k has row >> 6 == k;
//  2. no stored cell is empty (set() removes instead);
//  3. no row and no band is empty;
//  4. len() is the number of stored cells.
//
// Point operations accept any 32-bit position; rebuild() and the shifts drop
// cells that fall outside the grid.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "model/cell.h"

namespace quarn_model::store {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::cell::Cell;
using quarn_model::cell::Shared;

inline constexpr uint32_t kBandShift = 6;
inline constexpr uint32_t kBandRows = 1u << kBandShift;
constexpr uint32_t band_key(uint32_t row) { return row >> kBandShift; }

// One stored row: columns ascending, cells[i] at column cols[i].
struct BandRow {
  uint32_t row = 0;  // the whole-sheet row index
  std::vector<uint32_t> cols;
  std::vector<Cell> cells;

  std::size_t size() const { return cols.size(); }
  // The index of the first column >= col.
  std::size_t lower(uint32_t col) const {
    return static_cast<std::size_t>(std::lower_bound(cols.begin(), cols.end(), col) - cols.begin());
  }
  const Cell* find(uint32_t col) const;
  friend bool operator==(const BandRow&, const BandRow&) = default;
};

struct Band {
  std::vector<BandRow> rows;  // ascending by row, rows distinct

  // The index of the first row >= row.
  std::size_t lower(uint32_t row) const {
    auto it = std::lower_bound(rows.begin(), rows.end(), row, [](const BandRow& r, uint32_t v) { return r.row < v; });
    return static_cast<std::size_t>(it - rows.begin());
  }
  const BandRow* find(uint32_t row) const;
  std::size_t cell_count() const;
};

using BandRef = Shared<Band>;

// One item of the whole-store and rectangle iterators.
struct CellItem {
  CellRef pos;
  const Cell& cell;
};
// One item of a row iterator.
struct RowItem {
  uint32_t col;
  const Cell& cell;
};

class CellStore;

// Row-major cursor over the stored cells inside inclusive bounds. Lazy: each
// step moves the cursor; a change to the store invalidates it.
class CellIter {
 public:
  using value_type = CellItem;
  using reference = CellItem;
  using difference_type = std::ptrdiff_t;
  using iterator_concept = std::input_iterator_tag;

  CellIter() = default;
  CellItem operator*() const;
  CellIter& operator++();
  void operator++(int) { ++*this; }
  friend bool operator==(const CellIter& it, std::default_sentinel_t) { return it.done(); }

 private:
  friend class CellStore;
  CellIter(const CellStore* s, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1);
  bool done() const { return store_ == nullptr || bi_ >= be_; }
  void settle();  // moves to the first cell at or after the cursor
  bool enter_band();
  bool enter_row();

  const CellStore* store_ = nullptr;
  uint32_t r0_ = 0, r1_ = 0, c0_ = 0, c1_ = 0;
  std::size_t bi_ = 0, be_ = 0;  // band indexes
  std::size_t ri_ = 0, re_ = 0;  // row indexes in the current band
  std::size_t ci_ = 0, ce_ = 0;  // cell indexes in the current row
};

class RowIter {
 public:
  using value_type = RowItem;
  using reference = RowItem;
  using difference_type = std::ptrdiff_t;
  using iterator_concept = std::input_iterator_tag;

  RowIter() = default;
  RowItem operator*() const { return {row_->cols[i_], row_->cells[i_]}; }
  RowIter& operator++() {
    ++i_;
    return *this;
  }
  void operator++(int) { ++i_; }
  friend bool operator==(const RowIter& it, std::default_sentinel_t) { return it.row_ == nullptr || it.i_ >= it.e_; }

 private:
  friend class CellStore;
  RowIter(const BandRow* row, std::size_t i, std::size_t e) : row_(row), i_(i), e_(e) {}
  const BandRow* row_ = nullptr;
  std::size_t i_ = 0, e_ = 0;
};

template <class It>
struct IterView {
  It first;
  It begin() const { return first; }
  std::default_sentinel_t end() const { return {}; }
};

class CellStore {
 public:
  struct BandEntry {
    uint32_t key;
    BandRef band;
  };

  CellStore() = default;

  // ---- reading and writing ----
  const Cell* get(uint32_t row, uint32_t col) const;
  // Makes the band unique first, only when the cell exists. The empty-cell
  // rule is not applied to a cell changed here: use set() or remove() when
  // it may become empty.
  Cell* get_mut(uint32_t row, uint32_t col);
  // A cell is stored there and has content (format-only cells do not count).
  bool has(uint32_t row, uint32_t col) const;
  // Stores the cell; an empty cell removes the position instead.
  void set(uint32_t row, uint32_t col, Cell cell);
  std::optional<Cell> remove(uint32_t row, uint32_t col);
  // The smallest rectangle holding every stored cell, format-only included.
  std::optional<RangeRef> used_range() const;
  // Re-files every cell by its row and column so the invariants hold again:
  // cells outside the grid and empty cells are dropped, len is recounted.
  // Gives how many cells were dropped for lying outside the grid.
  uint64_t rebuild();

  uint64_t len() const { return len_; }
  bool empty() const { return bands_.empty(); }
  // The bands in ascending key order.
  const std::vector<BandEntry>& bands() const { return bands_; }
  // A store as read from a document: bands must be distinct and ascending by
  // key, rows and columns inside them sorted; nothing else is checked until
  // rebuild().
  static CellStore from_parts(std::vector<BandEntry> bands, uint64_t len);

  // ---- iteration (row-major, every stored cell, bounds inclusive) ----
  IterView<CellIter> iter() const;
  // Nothing for an inverted rectangle.
  IterView<CellIter> iter_range(const RangeRef& range) const;
  // The row's cells with first <= column <= last; nothing when first > last.
  IterView<RowIter> row(uint32_t row, uint32_t first, uint32_t last) const;

  // ---- moving, taking and comparing ----
  // Cells with row >= at move to row + by; those leaving the grid are dropped.
  void shift_rows(uint32_t at, int64_t by);
  void shift_cols(uint32_t at, int64_t by);
  // Within the columns c1..c2 (either order), cells with row >= at move.
  void shift_rows_in_cols(uint32_t c1, uint32_t c2, uint32_t at, int64_t by);
  // Within the rows r1..r2 (either order), cells with column >= at move.
  void shift_cols_in_rows(uint32_t r1, uint32_t r2, uint32_t at, int64_t by);
  // Removes and returns the stored cells of the range, row-major.
  std::vector<std::pair<CellRef, Cell>> take_range(const RangeRef& range);
  // Positions whose cells differ: by band key; in a band first this store's
  // cells that are missing or unequal in `other`, then `other`'s cells that
  // are missing here.
  std::vector<CellRef> diff(const CellStore& other) const;
  // Bytes held by this store that `earlier` does not share (bands, formulas,
  // texts, arrays and Python code compared by handle); saturating.
  uint64_t retained_bytes_against(const CellStore& earlier) const;

 private:
  friend class CellIter;
  struct Found {
    std::size_t band;
    std::size_t row;
    std::size_t cell;
  };
  std::optional<Found> locate(uint32_t row, uint32_t col) const;
  std::size_t band_lower(uint32_t key) const;
  const Band* band_at(uint32_t key) const;
  // Removes the cells of the rectangle, row-major.
  std::vector<std::pair<CellRef, Cell>> take_rect(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1);
  // Stores row-major sorted, distinct cells; each replaces what is there.
  void put_sorted(std::vector<std::pair<CellRef, Cell>> cells);

  std::vector<BandEntry> bands_;
  uint64_t len_ = 0;
};

inline IterView<CellIter> CellStore::iter() const { return {CellIter(this, 0, UINT32_MAX, 0, UINT32_MAX)}; }

// The steps of the rectangle cursor are inline: whole-sheet and range reads
// (every aggregate over a range) run through them once per cell.
inline bool CellIter::enter_row() {
  const BandRow& r = store_->bands_[bi_].band->rows[ri_];
  const std::size_t n = r.cols.size();
  ci_ = c0_ == 0 ? 0 : r.lower(c0_);
  ce_ = c1_ == UINT32_MAX || (n != 0 && r.cols[n - 1] <= c1_) ? n : r.lower(c1_ + 1);
  return ci_ < ce_;
}

inline void CellIter::settle() {
  while (bi_ < be_) {
    if (ri_ < re_) {
      if (ci_ < ce_) return;
      ++ri_;
      if (ri_ < re_) {
        enter_row();
        continue;
      }
    }
    ++bi_;
    if (bi_ < be_) enter_band();
  }
}

inline CellItem CellIter::operator*() const {
  const BandRow& r = store_->bands_[bi_].band->rows[ri_];
  return {CellRef{r.row, r.cols[ci_]}, r.cells[ci_]};
}

inline CellIter& CellIter::operator++() {
  ++ci_;
  if (ci_ >= ce_) settle();
  return *this;
}

}  // namespace quarn_model::store

// The iterators point into the store, not into the view.
template <class It>
inline constexpr bool std::ranges::enable_borrowed_range<quarn_model::store::IterView<It>> = true;

namespace quarn_model {
using store::Band;
using store::BandRef;
using store::BandRow;
using store::CellStore;
}  // namespace quarn_model
