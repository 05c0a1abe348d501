#pragma once
// The stored cells of one sheet. The sheet is cut into bands of up to 64
// rows; each band sits behind a shared handle, so copying a store (a
// snapshot) copies only handles, and a band is copied when it is first
// written while another store still shares it. A band keeps its rows as
// offsets from its origin, so rows inserted or deleted above it move the
// band by moving its origin, the band itself untouched and still shared.
//
// Bands are filed in pages of 64 slots, slot s of a page holding the band
// whose origin is the page's base + 64 * s. A page holds the rows of a
// stretch [lo, hi) within its 4,096 rows from the base; the stretches of
// the pages are disjoint and the pages kept in their order, so finding a
// band costs a search of the page list and one index step, and a snapshot
// copies one entry per page. A new row outside every page opens a page at
// row & ~4095, cut to the rows its neighbours leave free, so a sheet never
// shifted has each band at a multiple of 64. Shifting rows splits the page
// that holds the line in two and moves the pages after it; only the band
// across the line is rebuilt. Inside a band, rows and cells are flat
// vectors sorted by row and by column.
//
// Invariants (kept by every operation; a store read from JSON holds them
// only after rebuild()):
//  1. every row of a band lies within its page's stretch and within 64 rows
//     of its origin, base <= lo < hi <= base + 4096, and the stretches of
//     the pages ascend without overlapping;
//  2. no stored cell is empty (set() removes instead);
//  3. no row, no band and no page is empty;
//  4. len() is the number of stored cells.
//
// Point operations accept any 32-bit position; rebuild() and the shifts drop
// cells that fall outside the grid.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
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

// One stored row as seen from outside its band: columns ascending,
// cells[i] at column cols[i]. A view: any change to the band invalidates it.
struct BandRow {
  // The whole-sheet row index in the store's walks; read from a Band
  // itself, the row's offset from the band's origin.
  uint32_t row = 0;
  std::span<const uint32_t> cols;
  std::span<const Cell> cells;

  std::size_t size() const { return cols.size(); }
};

// The cells of up to 64 rows in three flat arrays: one span per stored row
// (its offset from the band's origin, where its cells start, how many),
// and a column key and a cell per slot. Each row's cells sit together,
// columns ascending; rows may sit anywhere in the slots. A band whose rows
// all hold the same columns, packed one after another (a table read from a
// file), keeps those columns once instead of once per row, and no spans
// when its rows follow one another, until a change of its columns or rows
// gives every slot its own column and every row its span again. A row
// added after the others, or grown while its cells are the last slots,
// extends the slots in place ("packed": exactly as many slots as cells),
// so rows entered in order leave no gap. A row that must grow elsewhere
// moves to the end with room for twice its cells; the slots it leaves
// stay empty until so many are unused that the band is packed again. A
// row thus grows in amortised constant time whatever order its cells come
// in, and finding a row is a search of one small array.
class Band {
 public:
  struct Span {
    uint32_t row;    // the offset from the band's origin, below 64
    uint32_t begin;  // first slot
    uint32_t bits;   // cell count, and kPacked when its slots are exactly that many
  };

  // The rows, ascending, as views; every row number of a Band is an
  // offset from its origin.
  class Rows {
   public:
    struct Iter {
      using value_type = BandRow;
      using reference = BandRow;
      using difference_type = std::ptrdiff_t;
      using iterator_category = std::input_iterator_tag;
      const Band* band;
      std::size_t i;
      BandRow operator*() const { return band->row_at(i); }
      Iter& operator++() {
        ++i;
        return *this;
      }
      friend bool operator==(const Iter&, const Iter&) = default;
    };
    explicit Rows(const Band& b) : b_(&b) {}
    std::size_t size() const { return b_->row_count(); }
    bool empty() const { return b_->row_count() == 0; }
    BandRow operator[](std::size_t i) const { return b_->row_at(i); }
    BandRow front() const { return b_->row_at(0); }
    BandRow back() const { return b_->row_at(size() - 1); }
    Iter begin() const { return {b_, 0}; }
    Iter end() const { return {b_, size()}; }

   private:
    const Band* b_;
  };

  Band() = default;
  Band(const Band&) = default;
  Band(Band&&) noexcept = default;
  Band& operator=(const Band&) = default;
  Band& operator=(Band&&) noexcept = default;
  ~Band();

  Rows rows() const { return Rows(*this); }
  std::size_t row_count() const { return run_ != 0 ? run_ : spans_.size(); }
  BandRow row_at(std::size_t i) const {
    const Span s = span(i);
    return {s.row, {cols_of(s), size_of(s)}, {cells_.data() + s.begin, size_of(s)}};
  }
  // The index of the first row >= row.
  std::size_t lower(uint32_t row) const {
    if (run_ != 0) return row <= first_row_ ? 0 : std::min<std::size_t>(row - first_row_, run_);
    auto it = std::lower_bound(spans_.begin(), spans_.end(), row, [](const Span& s, uint32_t v) { return s.row < v; });
    return static_cast<std::size_t>(it - spans_.begin());
  }
  // The index of the row, or npos.
  std::size_t index_of(uint32_t row) const {
    if (run_ != 0) return row >= first_row_ && row - first_row_ < run_ ? row - first_row_ : npos;
    // Reads and writes mostly go to the last row (entry in row order).
    if (spans_.empty()) return npos;
    if (spans_.back().row == row) return spans_.size() - 1;
    // A band whose rows are all stored holds each at its offset: one read
    // instead of a search (sorted rows are read from bands in any order).
    if (const uint32_t guess = row - spans_.front().row; row >= spans_.front().row && guess < spans_.size() &&
                                                           spans_[guess].row == row)
      return guess;
    const std::size_t i = lower(row);
    return i < spans_.size() && spans_[i].row == row ? i : npos;
  }
  // The slot of the column in the row at index ri, or npos.
  std::size_t slot_of(std::size_t ri, uint32_t col) const {
    const Span s = span(ri);
    const uint32_t* first = cols_of(s);
    const uint32_t* last = first + size_of(s);
    if (first == last || last[-1] < col) return npos;
    const uint32_t* it = last[-1] == col ? last - 1 : std::lower_bound(first, last, col);
    return *it == col ? s.begin + static_cast<std::size_t>(it - first) : npos;
  }
  const Cell* find(uint32_t row, uint32_t col) const;
  std::size_t cell_count() const;
  // Whether a cell of the band may hold a formula or Python code: true
  // whenever one does (a band handed out for writing counts as one), so a
  // walk over the code of a sheet skips the bands without.
  bool may_hold_code() const { return code_; }

  // Adds a row after every stored one, its columns ascending and distinct;
  // the cells are moved in. A row out of order is merged cell by cell.
  void push_row(uint32_t row, std::span<const uint32_t> cols, std::span<Cell> cells);

  // One row of a band built whole: its index and how many cells it has.
  struct RowCount {
    uint32_t row;
    uint32_t cells;
  };
  // A band of whole rows at once, taking the slots as they are: the rows
  // ascending and within one band, their cells one row after another in
  // `cols` and `cells` (columns ascending within a row, no cell empty).
  static Band of_rows(std::span<const RowCount> rows, std::vector<uint32_t> cols, std::vector<Cell> cells);
  // Replaces every cell's format id s by f(s), f(0) being 0: for a band
  // being built, before a store holds it (a reader that numbers its
  // formats only once every band is read).
  template <class F>
  void map_styles(F&& f) {
    for (Cell& c : cells_) c.style = f(c.style);
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  friend class CellStore;
  friend class CellIter;
  friend class CellCursor;
  friend class CellWriteCursor;
  static constexpr uint32_t kPacked = 1u << 31;
  static std::size_t size_of(const Span& s) { return s.bits & ~kPacked; }
  static std::size_t cap_of(const Span& s) {
    const std::size_t n = size_of(s);
    return (s.bits & kPacked) != 0 ? n : std::bit_ceil(n);
  }
  void set_size(Span& s, std::size_t n, bool packed) {
    s.bits = static_cast<uint32_t>(n) | (packed ? kPacked : 0u);
  }
  // The row at index i, its cells' columns, and the column of a slot's cell.
  Span span(std::size_t i) const {
    if (run_ == 0) return spans_[i];
    const auto w = static_cast<uint32_t>(cols_.size());
    return {first_row_ + static_cast<uint32_t>(i), static_cast<uint32_t>(i) * w, w | kPacked};
  }
  const uint32_t* cols_of(const Span& s) const { return cols_.data() + (one_cols_ ? 0 : s.begin); }
  uint32_t col_at(std::size_t slot) const { return one_cols_ ? cols_[slot % cols_.size()] : cols_[slot]; }
  // Keeps the columns once when every row holds the same ones, packed in
  // order, and no spans when the rows follow one another; gives every slot
  // its column and every row its span again before the columns or rows
  // change (every change of the layout starts with own_cols).
  void share_cols();
  void own_cols();

  Cell* find_mut(uint32_t row, uint32_t col);
  // Stores the cell; true when the position was new.
  bool put(uint32_t row, uint32_t col, Cell&& cell);
  std::optional<Cell> take(uint32_t row, uint32_t col);
  // Inserts at offset k of the row at index ri.
  void insert_at(std::size_t ri, std::size_t k, uint32_t col, Cell&& cell);
  // Makes room for one more cell in the row at index ri.
  void grow(std::size_t ri);
  // Moves out the cells at offsets [lo, hi) of the row at index ri (to
  // `out` when given, at their rows from `origin`) and closes the gap; an
  // emptied row leaves the band. Gives whether the row is gone.
  bool erase_in_row(std::size_t ri, std::size_t lo, std::size_t hi, std::vector<std::pair<CellRef, Cell>>* out,
                    int64_t origin = 0);
  // A copy of the rows with offsets in [from, to), their cells packed.
  Band part(uint32_t from, uint32_t to) const;
  // Replaces every cell of the row at index ri (cols ascending, none empty).
  void assign_row(std::size_t ri, std::vector<uint32_t>& cols, std::vector<Cell>& cells);
  // Packs the rows again when most slots are unused.
  void settle();
  void compact();

  std::vector<Span> spans_;   // ascending by row, rows distinct, none empty
  std::vector<uint32_t> cols_;
  std::vector<Cell> cells_;   // slots outside every row's cells hold empty cells
  std::size_t unused_ = 0;    // slots that belong to no row
  bool code_ = false;         // see may_hold_code()
  bool one_cols_ = false;     // cols_ holds every row's columns once
  // With one_cols_, rows first_row_ .. first_row_ + run_ - 1 and spans_
  // empty; 0 while spans_ lists the rows.
  uint32_t first_row_ = 0, run_ = 0;
};

using BandRef = Shared<Band>;

inline constexpr uint32_t kPageShift = 6;
inline constexpr uint32_t kPageBands = 1u << kPageShift;
inline constexpr uint32_t kPageRows = kPageBands * kBandRows;

// The handles of 64 consecutive bands (null where a band is absent).
struct BandPage {
  std::array<BandRef, kPageBands> bands{};
  uint32_t count = 0;  // the handles that are not null
};
using PageRef = Shared<BandPage>;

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
struct DroppedRows;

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
  bool done() const { return band_ == nullptr; }
  void settle();  // moves to the first cell at or after the cursor
  // Moves to the first band at or after page pi_, slot slot_ that may hold
  // rows up to r1_ (band_ null when none).
  void seek();
  void next_band();
  bool enter_band();
  bool enter_row();

  const CellStore* store_ = nullptr;
  uint32_t r0_ = 0, r1_ = 0, c0_ = 0, c1_ = 0;
  std::size_t pi_ = 0;            // page index
  uint32_t slot_ = 0;             // the current band's slot in its page
  int64_t origin_ = 0;            // the current band's origin
  const Band* band_ = nullptr;    // the current band; null: done
  std::size_t ri_ = 0, re_ = 0;  // row indexes in the current band
  std::size_t ci_ = 0, ce_ = 0;  // slots of the current row's cells
  const uint32_t* row_cols_ = nullptr;  // the current row's columns
  std::size_t row_begin_ = 0;           // the slot of its first cell
  uint32_t row_ = 0;                    // its offset from the band's origin
};

class RowIter {
 public:
  using value_type = RowItem;
  using reference = RowItem;
  using difference_type = std::ptrdiff_t;
  using iterator_concept = std::input_iterator_tag;

  RowIter() = default;
  RowItem operator*() const { return {row_.cols[i_], row_.cells[i_]}; }
  RowIter& operator++() {
    ++i_;
    return *this;
  }
  void operator++(int) { ++i_; }
  friend bool operator==(const RowIter& it, std::default_sentinel_t) { return it.i_ >= it.e_; }

 private:
  friend class CellStore;
  RowIter(BandRow row, std::size_t i, std::size_t e) : row_(row), i_(i), e_(e) {}
  BandRow row_;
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
  // A band and where it lies: its rows are origin + their offsets.
  struct BandEntry {
    int64_t origin;
    BandRef band;
    uint32_t first_row() const { return static_cast<uint32_t>(origin + band->row_at(0).row); }
  };
  struct PageEntry {
    int64_t base;  // the origin of slot 0; below zero after deleting rows above the page
    uint32_t lo;   // the page's stretch of rows: [lo, hi)
    uint64_t hi;
    PageRef page;

    int64_t origin(uint32_t slot) const { return base + (int64_t{slot} << kBandShift); }
    // The rows [first, past) the slot's band can hold.
    std::pair<uint64_t, uint64_t> rows_of(uint32_t slot) const {
      return {static_cast<uint64_t>(std::max<int64_t>(origin(slot), lo)),
              std::min<uint64_t>(static_cast<uint64_t>(origin(slot) + kBandRows), hi)};
    }
    // The first slot that can hold rows from `row` on, and the last that
    // can hold rows up to `row`, within the stretch (a band holds rows
    // within 64 of its origin); `row` must not lie before the stretch for
    // the last, nor past it for the first.
    uint32_t first_slot(uint32_t row) const {
      return static_cast<uint32_t>((std::max<int64_t>(row, lo) - base) >> kBandShift);
    }
    uint32_t last_slot(uint32_t row) const {
      return static_cast<uint32_t>((std::min<int64_t>(row, static_cast<int64_t>(hi) - 1) - base) >> kBandShift);
    }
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
  // The rows [first, past) around `row` that one page of the store files,
  // or that lie between two pages. CellWriteCursors on several threads,
  // each keeping to stretches of its own, touch no part of the store
  // together (their reads and the bands they make unique are their
  // stretches' alone).
  std::pair<uint64_t, uint64_t> page_stretch(uint32_t row) const;
  bool empty() const { return pages_.empty(); }
  // The bands in row order.
  std::vector<BandEntry> bands() const;
  // A store of whole bands, as a file reader builds them: origins distinct
  // multiples of 64, ascending, rows and columns inside the bands sorted;
  // nothing else is checked until rebuild().
  static CellStore from_parts(std::vector<BandEntry> bands, uint64_t len);
  // The first and the last stored row.
  std::optional<std::pair<uint32_t, uint32_t>> row_bounds() const;
  // Whether a cell of the rows r0..r1 may hold a formula or Python code
  // (see Band::may_hold_code).
  bool may_hold_code(uint32_t r0, uint32_t r1) const;

  // ---- iteration (row-major, every stored cell, bounds inclusive) ----
  IterView<CellIter> iter() const;
  // Nothing for an inverted rectangle.
  IterView<CellIter> iter_range(const RangeRef& range) const;
  // The row's cells with first <= column <= last; nothing when first > last.
  IterView<RowIter> row(uint32_t row, uint32_t first, uint32_t last) const;

  // Calls f(const BandRow&) for every stored row of r0..r1 in order, its
  // row the whole-sheet index.
  template <class F>
  void each_row(uint32_t r0, uint32_t r1, F&& f) const;

  // Calls f(CellRef, const Cell&) for every cell of the rows r0..r1 and
  // columns c0..c1 holding a formula or Python code, row-major; bands
  // marked as holding none are passed over unread, so a walk for the code
  // of a sheet of values costs a look at each band.
  template <class F>
  void each_code_cell(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, F&& f) const;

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
  // Rewrites the rows first .. first + from.size() - 1 within the columns
  // c0..c1, each of their bands built once: row first + i takes the cells that
  // row from[i] held there (none when from[i] is kNoRow), each handed to
  // `moved` (when given) with its column, old and new row; `moved` must leave the
  // cell non-empty. Cells of those rows outside the columns stay; cells of
  // the block that no row takes are dropped. Every from[i] other than
  // kNoRow lies in those rows, and the last row lies on the grid. Bands
  // outside the rows stay shared.
  static constexpr uint32_t kNoRow = UINT32_MAX;
  using MovedFn = std::function<void(Cell&, uint32_t col, uint32_t from, uint32_t to)>;
  void move_rows(uint32_t first, std::span<const uint32_t> from, uint32_t c0, uint32_t c1,
                 const MovedFn& moved = {});
  // move_rows done inside the bands as they stand, so the old rows are
  // never held beside the new ones, when every band that may hold rows of
  // the block is held by this store alone and either every row of the
  // block is taken once (a sort) or the rows close up (each row taking one
  // takes it from its own row or one below, in order, the last rows taking
  // nothing: rows removed). Cells only trade places, so a row takes as many
  // cells within c0..c1 as it holds there; a close-up needs every row of the
  // block to hold as many, and hands the cells of the rows no row took to
  // `dropped` (which must hold nothing there), whole bands where it can.
  // False, with nothing changed, otherwise.
  bool move_rows_in_place(uint32_t first, std::span<const uint32_t> from, uint32_t c0, uint32_t c1,
                          const MovedFn& moved, DroppedRows& dropped);
  // Whether `copy`, a copy of this store, holds every band that may hold
  // rows of r0..r1 where this store does and no other store holds them,
  // so that once this store lets go of them (release_rows) the copy holds
  // them alone.
  bool shares_only_with(const CellStore& copy, uint32_t r0, uint32_t r1) const;
  // Lets go of every band that may hold rows of r0..r1 (the bands
  // each_row_banded_with walks): their cells leave this store, the other
  // bands stay.
  void release_rows(uint32_t r0, uint32_t r1);
  // Calls f(const BandRow&) for every stored row, in order, of the bands
  // that may hold rows of r0..r1, rows outside r0..r1 included.
  template <class F>
  void each_row_banded_with(uint32_t r0, uint32_t r1, F&& f) const;
  // Writes whole rows of the rows key * 64 .. key * 64 + 63 at once, as
  // set() on each of their cells in turn would: the rows given by their
  // offsets from key * 64, ascending,
  // their cells one row after another in `cols` and `cells` (columns
  // ascending and distinct within a row); an empty cell removes what is
  // stored there. The band is rebuilt in one pass over its rows; every
  // other band stays shared (bands a shift left across those rows are
  // first filed again at the multiple of 64).
  void set_band_rows(uint32_t key, std::span<const Band::RowCount> rows, std::span<const uint32_t> cols,
                     std::span<Cell> cells);
  // Positions whose cells differ: first this store's cells that are
  // missing or unequal in `other`, then `other`'s cells that are missing
  // here, each row-major; bands the two share where they lie are passed
  // over.
  // At most `limit` of them, in the same order.
  std::vector<CellRef> diff(const CellStore& other, std::size_t limit = SIZE_MAX) const;
  // Whether the two hold the same cells (diff finds nothing).
  bool same_cells(const CellStore& other) const { return len() == other.len() && diff(other, 1).empty(); }
  // A band, where it lies and its first row.
  struct Placed {
    int64_t origin;
    const Band* band;
    int64_t first;
  };
  // The bands of this store, in row order, that `other` does not hold
  // where they lie: outside them a position holds the very same cell in
  // both stores, or none in either.
  std::vector<Placed> bands_apart(const CellStore& other) const;
  // Positions, row-major, where the code of the two differs: a formula or
  // Python code in one and not the other, or another record of either (by
  // handle). Bands the two share where they lie are passed over; the
  // others are walked side by side, cell by cell, without a lookup. None
  // once more than `limit` are found.
  std::optional<std::vector<CellRef>> code_differences(const CellStore& other, std::size_t limit) const;
  // Bytes held by this store that `earlier` does not share (pages and bands
  // wherever they lie, and formulas, texts, arrays and Python code at the
  // same position, compared by handle); saturating.
  uint64_t retained_bytes_against(const CellStore& earlier) const;

 private:
  friend class CellIter;
  friend class CellCursor;
  friend class CellWriteCursor;
  friend class StoreBuilder;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // The band of a group of 64 rows with rows written over `old`'s (none:
  // an empty band), as set_band_rows() takes them; `old`'s cells are moved
  // from `own` when given (the same band, held by no one else), else
  // copied. Touches nothing but its arguments.
  static Band merged_band(const Band* old, Band* own, std::span<const Band::RowCount> rows,
                          std::span<const uint32_t> cols, std::span<Cell> cells);
  // The first half of set_band_rows() for a band merged elsewhere: the
  // group `key` filed at its multiple of 64, and its band (null when there
  // is none), held so that nothing changes it meanwhile.
  BandRef group_for_merge(uint32_t key);
  // The second half: files the merged band of the group in place of the
  // old one, which held `was` cells.
  void file_group(uint32_t key, Band band, uint64_t was);
  // Where a row's cells are filed: the page whose stretch holds it (npos
  // when none does), the slot and that slot's origin.
  struct Place {
    std::size_t page = npos;
    uint32_t slot = 0;
    int64_t origin = 0;
  };
  Place place_of(uint32_t row) const;
  // The index of the page whose stretch holds the row, or npos.
  std::size_t page_holding(uint32_t row) const;
  // The index of the first page whose stretch ends past the row.
  std::size_t page_after(uint32_t row) const;
  // The band holding the row's cells, if any, and where it lies.
  const Band* band_of(uint32_t row, int64_t* origin = nullptr) const;
  // The band holding the row made unique; null when there is none.
  Band* band_mut(const Place& at);
  // The band for the row made unique, created empty (its page too) when
  // missing.
  Band& open_band(uint32_t row, Place* at);
  // Takes the (emptied) band out, and its page when that empties too.
  void drop_band(const Place& at);
  // Files the rows first .. last (whole 64-row groups) again so that each
  // group lies in one band at its multiple of 64, in a page whose base is
  // one too; bands already so stay as they are.
  void align(uint32_t first, uint32_t last);
  // Whether the rows first .. last (whole 64-row groups) already lie so.
  bool aligned(uint32_t first, uint32_t last) const;
  // The two ways of move_rows_in_place (`taken`: which rows of the block
  // some row takes): windows of equal size swapped inside the bands, for a
  // sort (false when a row would take another number of cells), and a
  // close-up, whose rows no row took end at the block's last rows.
  bool swap_windows(uint32_t first, std::span<const uint32_t> from, uint32_t c0, uint32_t c1, const MovedFn& moved);
  bool close_up(uint32_t first, std::span<const uint32_t> from, uint32_t c0, uint32_t c1, const MovedFn& moved,
                const std::vector<bool>& taken, DroppedRows& dropped);
  // Moves the cells of rows r0..r1 within c0..c1 into `into`, which holds
  // nothing there: a band holding nothing else and lying at a multiple of
  // 64 goes over whole.
  void hand_over_rows(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, CellStore& into);
  // The page holding the row made unique, created when no page does.
  BandPage& page_for(uint32_t row, Place* at);
  // After align(): the band of the group `key`.
  const Band* group_band(uint32_t key) const;
  // Files a band of the group in place of any there (none when it is
  // empty); len() is the caller's to adjust.
  void replace_group(uint32_t key, Band band);
  // Calls f(origin, band) for every band that may hold rows of r0..r1, in
  // row order.
  template <class F>
  void each_band(uint32_t r0, uint32_t r1, F&& f) const;
  // Removes the cells of the rectangle, row-major.
  std::vector<std::pair<CellRef, Cell>> take_rect(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1);
  // Stores row-major sorted, distinct cells; each replaces what is there.
  void put_sorted(std::vector<std::pair<CellRef, Cell>> cells);

  // Marks the used range to be walked again: a change may have moved it.
  void forget_used() { used_.known = false; }

  std::vector<PageEntry> pages_;  // ascending by stretch, none empty
  uint64_t len_ = 0;
  // The used range as last found, kept while no change can have moved it:
  // formulas over whole columns ask for it on every evaluation.
  struct UsedRange {
    bool known = false;
    std::optional<RangeRef> range;
  };
  mutable UsedRange used_;
};

// What a close-up done in place leaves of the rows no row took: their cells
// within the block's columns at the block's last rows (those taking
// nothing), the k-th stored row holding the cells of row rows[k].
struct DroppedRows {
  CellStore cells;
  std::vector<uint32_t> rows;
};

// Point reads along a walk over nearby positions (a sorted list of cells, a
// column read row after row): the band and row of the last read are kept,
// so a read in the same row or band skips their searches. Any change to the
// store invalidates the cursor.
class CellCursor {
 public:
  explicit CellCursor(const CellStore& store) : store_(&store) {}
  const Cell* get(uint32_t row, uint32_t col);

 private:
  friend class CellWriteCursor;
  const CellStore* store_;
  // The rows [lo_, hi_) looked up last, all filed in band_ (null: none)
  // from origin_.
  bool has_band_ = false;
  uint64_t lo_ = 0, hi_ = 0;
  int64_t origin_ = 0;
  const Band* band_ = nullptr;
  bool has_row_ = false;
  uint32_t row_ = 0;
  std::size_t next_row_ = 0;  // the index where the last row was looked for
  std::size_t ri_ = Band::npos;  // the last row's index in the band, or npos
};

// Writes to existing cells along a walk over nearby positions, as
// CellCursor reads them: a cell is found in the band as it stands, and its
// band is made unique only when the cell is first written there, once per
// band, so the bands a walk never writes stay shared. The empty-cell rule
// is not applied (as get_mut). Any other change to the store invalidates
// the cursor.
//
//   CellWriteCursor w(sheet.cells);
//   if (const Cell* c = w.get(row, col); c && !c->value.eq(v)) w.writable()->value = v;
class CellWriteCursor {
 public:
  explicit CellWriteCursor(CellStore& store) : store_(&store), read_(store) {}
  // The stored cell, read only.
  const Cell* get(uint32_t row, uint32_t col);
  // The cell the last get found (it must have found one), made writable.
  Cell* writable();

 private:
  CellStore* store_;
  CellCursor read_;
  uint32_t row_ = 0;          // the row of the last get
  const Cell* found_ = nullptr;  // what it found, in the band read
  Band* unique_ = nullptr;  // the band made unique last
};

// Builds a store from cells met row by row, as file readers meet them:
// each band's cells gather in the two lists that then become the band as
// they are (Band::of_rows), and the bands are filed into the store at once
// by flush(). A cell out of that order (an earlier row, or a column not to
// the right of its row's last) first hands everything gathered to the
// store, which then takes every cell one by one: any order gives the same
// store, rows in order are only faster. The store must outlive the builder
// and holds the cells only after flush() (the destructor does not flush).
//
//   StoreBuilder cells(sheet.cells);
//   cells.set(row, col, std::move(cell));  // as CellStore::set
//   cells.flush();
//
// A store that already holds cells takes every cell directly, or, built
// with Existing::ByBand (a block of cells written over a sheet), each
// band's gathered rows at once when the cells move past the band
// (CellStore::set_band_rows); the bands before the current one are then
// in the store already. Given more than one thread (0: one per core, the
// caller's own among them), a ByBand builder over a long block merges its
// bands with the store's on the others while the cells of the next bands
// come, and files them all at flush(); what the store and get() hold is
// the same, only sooner.
class StoreBuilder {
 public:
  enum class Existing { Direct, ByBand };
  explicit StoreBuilder(CellStore& into, Existing existing = Existing::Direct, std::size_t threads = 1);
  ~StoreBuilder();
  StoreBuilder(const StoreBuilder&) = delete;
  StoreBuilder& operator=(const StoreBuilder&) = delete;

  // The bands a ByBand builder merges by itself before it starts its
  // helper threads: a short block never starts them.
  static constexpr std::size_t kBandsBeforeThreads = 16;

  // As CellStore::set: the cell replaces what is there; an empty one removes.
  void set(uint32_t row, uint32_t col, Cell cell) {
    if (!direct_ && started_ && row == row_ && col > cols_.back()) {
      // A new position: an empty cell has nothing to remove, unless the
      // store holds cells (it is kept to remove one when the band merges).
      if (merge_ || !cell.is_empty()) {
        cols_.push_back(col);
        cells_.push_back(std::move(cell));
      }
      return;
    }
    set_other(row, col, std::move(cell));
  }
  // The cell set there so far, gathered or stored.
  const Cell* get(uint32_t row, uint32_t col) const;
  // Files the gathered cells into the store; later cells go there directly.
  void flush();
  // The room the first band is given at once, when the caller knows how
  // many cells a band will gather (a rectangle written row by row).
  void expect_band_cells(std::size_t n) {
    if (last_band_cells_ == 0) last_band_cells_ = n;
  }

 private:
  void set_other(uint32_t row, uint32_t col, Cell&& cell);
  // The gathered entry at the position, or none when none is gathered.
  std::optional<const Cell*> gathered(uint32_t row, uint32_t col) const;
  // Starts gathering a row after every gathered one.
  void start_row(uint32_t row);
  void close_row();
  void close_band();

  // The bands handed to helper threads (defined in store.cpp).
  struct Merges;

  CellStore* into_;
  bool direct_;
  bool merge_;  // bands merge into the cells the store held
  std::size_t threads_;  // threads asked for, the caller's included; 0: one per core
  std::size_t closed_ = 0;  // bands merged so far
  std::unique_ptr<Merges> merges_;  // once the helpers started
  bool started_ = false;  // a row is being gathered (it has a cell)
  std::vector<CellStore::BandEntry> bands_;  // complete bands, ascending
  uint64_t len_ = 0;  // cells in bands_ and rows_
  // The band being gathered: its rows before the current one (as offsets
  // from key_ * 64), their cells one row after another, then the current
  // row's cells from row_start_ on.
  uint32_t key_ = 0;
  std::vector<Band::RowCount> rows_;
  std::vector<uint32_t> cols_;
  std::vector<Cell> cells_;
  std::size_t row_start_ = 0;
  uint32_t row_ = 0;  // the current row
  std::size_t last_band_cells_ = 0;  // the room the next band is given at once
};

inline IterView<CellIter> CellStore::iter() const { return {CellIter(this, 0, UINT32_MAX, 0, UINT32_MAX)}; }

// The steps of the rectangle cursor are inline: whole-sheet and range reads
// (every aggregate over a range) run through them once per cell.
inline bool CellIter::enter_row() {
  const Band::Span s = band_->span(ri_);
  const uint32_t* first = band_->cols_of(s);
  const uint32_t* last = first + Band::size_of(s);
  const uint32_t* lo = c0_ == 0 ? first : std::lower_bound(first, last, c0_);
  const uint32_t* hi = c1_ == UINT32_MAX || last[-1] <= c1_ ? last : std::lower_bound(lo, last, c1_ + 1);
  row_cols_ = first;
  row_begin_ = s.begin;
  row_ = s.row;
  ci_ = s.begin + static_cast<std::size_t>(lo - first);
  ce_ = s.begin + static_cast<std::size_t>(hi - first);
  return ci_ < ce_;
}

inline void CellIter::settle() {
  while (band_ != nullptr) {
    if (ri_ < re_) {
      if (ci_ < ce_) return;
      ++ri_;
      if (ri_ < re_) {
        enter_row();
        continue;
      }
    }
    next_band();
    if (band_ != nullptr) enter_band();
  }
}

inline CellItem CellIter::operator*() const {
  return {CellRef{static_cast<uint32_t>(origin_ + row_), row_cols_[ci_ - row_begin_]}, band_->cells_[ci_]};
}

inline CellIter& CellIter::operator++() {
  ++ci_;
  if (ci_ >= ce_) settle();
  return *this;
}

template <class F>
void CellStore::each_band(uint32_t r0, uint32_t r1, F&& f) const {
  if (r0 > r1) return;
  for (std::size_t pi = page_after(r0); pi < pages_.size() && pages_[pi].lo <= r1; ++pi) {
    const PageEntry& e = pages_[pi];
    for (uint32_t slot = e.first_slot(r0), last = e.last_slot(r1); slot <= last; ++slot)
      if (const Band* b = e.page->bands[slot].get()) f(e.origin(slot), *b);
  }
}

template <class F>
void CellStore::each_row(uint32_t r0, uint32_t r1, F&& f) const {
  each_band(r0, r1, [&](int64_t origin, const Band& b) {
    for (BandRow r : b.rows()) {
      r.row = static_cast<uint32_t>(origin + r.row);
      if (r.row < r0) continue;
      if (r.row > r1) return;
      f(std::as_const(r));
    }
  });
}

template <class F>
void CellStore::each_row_banded_with(uint32_t r0, uint32_t r1, F&& f) const {
  each_band(r0, r1, [&](int64_t origin, const Band& b) {
    for (BandRow r : b.rows()) {
      r.row = static_cast<uint32_t>(origin + r.row);
      f(std::as_const(r));
    }
  });
}

template <class F>
void CellStore::each_code_cell(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, F&& f) const {
  if (r0 > r1 || c0 > c1) return;
  each_band(r0, r1, [&](int64_t origin, const Band& b) {
    if (!b.may_hold_code()) return;
    for (const BandRow r : b.rows()) {
      const auto row = static_cast<uint32_t>(origin + r.row);
      if (row < r0 || row > r1) continue;
      for (std::size_t k = 0; k < r.size(); ++k)
        if (r.cols[k] >= c0 && r.cols[k] <= c1 && (r.cells[k].formula || r.cells[k].py))
          f(CellRef{row, r.cols[k]}, r.cells[k]);
    }
  });
}

}  // namespace quarn_model::store

// The iterators point into the store, not into the view.
template <class It>
inline constexpr bool std::ranges::enable_borrowed_range<quarn_model::store::IterView<It>> = true;

namespace quarn_model {
using store::Band;
using store::BandRef;
using store::BandRow;
using store::CellCursor;
using store::CellWriteCursor;
using store::CellStore;
using store::DroppedRows;
using store::StoreBuilder;
}  // namespace quarn_model
