#include "model/store.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/saturate.h"
#include "core/workers.h"
#include "model/store_windows.h"

namespace quarn_model::store {

using quarn_core::Value;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;

namespace {

using quarn_core::saturate::sat_add;
using quarn_core::saturate::sat_mul;

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();


// A coordinate moved by a signed count, when it stays within [0, limit].
std::optional<uint32_t> moved(uint32_t x, int64_t by, uint32_t limit) {
  // |by| beyond 2^33 cannot land on the grid; clamp to keep the sum exact.
  constexpr int64_t kFar = int64_t{1} << 33;
  const int64_t d = std::clamp(by, -kFar, kFar);
  const int64_t n = static_cast<int64_t>(x) + d;
  if (n < 0 || n > static_cast<int64_t>(limit)) return std::nullopt;
  return static_cast<uint32_t>(n);
}

using BandEntry = CellStore::BandEntry;
using PageEntry = CellStore::PageEntry;

}  // namespace

// ---- inside a band -------------------------------------------------------

Band::~Band() {
  // The last band holding a text or formula frees it; any other lowers its
  // count. A band whose rows came from all over a sheet (a sort) meets
  // those blocks scattered, and waiting on each in turn costs more than
  // the rest of the band: each is asked for some cells ahead.
  constexpr std::size_t kAhead = 32;
  const std::size_t n = cells_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      const Cell& ahead = cells_[i + kAhead];
      if (ahead.value.is_text()) __builtin_prefetch(ahead.value.as_text().data() - 1, 1);
      if (ahead.formula) __builtin_prefetch(ahead.formula.get(), 1);
    }
    cells_[i].value = Value();
    cells_[i].formula = FormulaRef();
  }
}

const Cell* Band::find(uint32_t row, uint32_t col) const {
  const std::size_t ri = index_of(row);
  if (ri == npos) return nullptr;
  const std::size_t slot = slot_of(ri, col);
  return slot == npos ? nullptr : &cells_[slot];
}

Cell* Band::find_mut(uint32_t row, uint32_t col) {
  Cell* c = const_cast<Cell*>(std::as_const(*this).find(row, col));
  // The caller may give the cell a formula.
  code_ = code_ || c != nullptr;
  return c;
}

namespace {

bool holds_code(const Cell& c) { return c.formula || c.py; }

}  // namespace

std::size_t Band::cell_count() const {
  if (run_ != 0) return cells_.size();
  std::size_t n = 0;
  for (const Span& s : spans_) n += size_of(s);
  return n;
}

void Band::grow(std::size_t ri) {
  own_cols();
  Span& s = spans_[ri];
  const std::size_t n = size_of(s), cap = cap_of(s);
  if (n < cap) return;
  if (s.begin + cap == cells_.size()) {
    // The row's slots are the last ones: one more slot, still packed.
    cols_.push_back(0);
    cells_.emplace_back();
    set_size(s, n, true);
    return;
  }
  // Elsewhere: the row moves to the end with room to double.
  const std::size_t to = cells_.size(), room = std::bit_ceil(n + 1);
  cols_.resize(to + room);
  cells_.resize(to + room);
  for (std::size_t k = 0; k < n; ++k) {
    cols_[to + k] = cols_[s.begin + k];
    cells_[to + k] = std::exchange(cells_[s.begin + k], Cell());
  }
  unused_ += cap;
  s.begin = static_cast<uint32_t>(to);
  // Marked unpacked; its size reaches n + 1 (room's power of two) next.
  set_size(s, n, false);
}

void Band::insert_at(std::size_t ri, std::size_t k, uint32_t col, Cell&& cell) {
  grow(ri);  // gives every slot its column
  Span& s = spans_[ri];
  const std::size_t n = size_of(s), b = s.begin;
  for (std::size_t j = b + n; j > b + k; --j) {
    cols_[j] = cols_[j - 1];
    cells_[j] = std::move(cells_[j - 1]);
  }
  cols_[b + k] = col;
  cells_[b + k] = std::move(cell);
  set_size(s, n + 1, (s.bits & kPacked) != 0);
}

bool Band::put(uint32_t row, uint32_t col, Cell&& cell) {
  code_ = code_ || holds_code(cell);
  std::size_t ri = index_of(row);
  if (ri == npos) {
    own_cols();
    ri = lower(row);
    spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(ri),
                  Span{row, static_cast<uint32_t>(cells_.size()), kPacked});
    cols_.push_back(col);
    cells_.push_back(std::move(cell));
    set_size(spans_[ri], 1, true);
    return true;
  }
  const Span s = span(ri);
  const std::size_t n = size_of(s);
  const uint32_t* first = cols_of(s);
  // Rows are mostly filled left to right: appending is the common case.
  if (first[n - 1] < col) {
    insert_at(ri, n, col, std::move(cell));
    settle();
    return true;
  }
  const std::size_t k = static_cast<std::size_t>(std::lower_bound(first, first + n, col) - first);
  if (first[k] == col) {
    cells_[s.begin + k] = std::move(cell);
    return false;
  }
  insert_at(ri, k, col, std::move(cell));
  settle();
  return true;
}

bool Band::erase_in_row(std::size_t ri, std::size_t lo, std::size_t hi, std::vector<std::pair<CellRef, Cell>>* out,
                        int64_t origin) {
  if (lo == hi) return false;
  own_cols();
  Span& s = spans_[ri];
  const std::size_t n = size_of(s), cap = cap_of(s), b = s.begin, gone = hi - lo;
  for (std::size_t k = lo; k < hi; ++k) {
    Cell c = std::exchange(cells_[b + k], Cell());
    if (out) out->emplace_back(CellRef{static_cast<uint32_t>(origin + s.row), cols_[b + k]}, std::move(c));
  }
  for (std::size_t k = hi; k < n; ++k) {
    cols_[b + k - gone] = cols_[b + k];
    cells_[b + k - gone] = std::exchange(cells_[b + k], Cell());
  }
  const bool packed = (s.bits & kPacked) != 0;
  set_size(s, n - gone, packed);
  const std::size_t left = n == gone ? 0 : cap_of(s);
  if (b + cap == cells_.size()) {
    // The last slots: give them back instead of leaving them unused.
    cols_.resize(b + left);
    cells_.resize(b + left);
  } else {
    unused_ += cap - left;
  }
  if (n == gone) {
    spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(ri));
    return true;
  }
  return false;
}

std::optional<Cell> Band::take(uint32_t row, uint32_t col) {
  const std::size_t ri = index_of(row);
  if (ri == npos) return std::nullopt;
  const std::size_t slot = slot_of(ri, col);
  if (slot == npos) return std::nullopt;
  Cell out = std::exchange(cells_[slot], Cell());
  const std::size_t k = slot - span(ri).begin;
  erase_in_row(ri, k, k + 1, nullptr);
  settle();
  return out;
}

void Band::assign_row(std::size_t ri, std::vector<uint32_t>& cols, std::vector<Cell>& cells) {
  own_cols();
  Span& s = spans_[ri];
  const std::size_t n = size_of(s), cap = cap_of(s), m = std::min(cols.size(), cells.size());
  std::size_t b = s.begin;
  for (std::size_t k = 0; k < n; ++k) cells_[b + k] = Cell();
  if (b + cap == cells_.size()) {
    cols_.resize(b + m);
    cells_.resize(b + m);
  } else if (m <= cap) {
    unused_ += cap - m;
  } else {
    unused_ += cap;
    b = cells_.size();
    cols_.resize(b + m);
    cells_.resize(b + m);
  }
  for (std::size_t k = 0; k < m; ++k) {
    cols_[b + k] = cols[k];
    code_ = code_ || holds_code(cells[k]);
    cells_[b + k] = std::move(cells[k]);
  }
  s.begin = static_cast<uint32_t>(b);
  set_size(s, m, true);
}

void Band::push_row(uint32_t row, std::span<const uint32_t> cols, std::span<Cell> cells) {
  const std::size_t n = std::min(cols.size(), cells.size());
  if (n == 0) return;
  if (row_count() != 0 && span(row_count() - 1).row >= row) {
    for (std::size_t k = 0; k < n; ++k) put(row, cols[k], std::move(cells[k]));
    return;
  }
  own_cols();
  const std::size_t b = cells_.size();
  spans_.push_back(Span{row, static_cast<uint32_t>(b), 0});
  set_size(spans_.back(), n, true);
  cols_.insert(cols_.end(), cols.begin(), cols.begin() + static_cast<std::ptrdiff_t>(n));
  // No exact reserve: rows come one after another, and growing by exactly
  // one row each time would copy the band once per row.
  for (std::size_t k = 0; k < n; ++k) {
    code_ = code_ || holds_code(cells[k]);
    cells_.push_back(std::move(cells[k]));
  }
}

Band Band::of_rows(std::span<const RowCount> rows, std::vector<uint32_t> cols, std::vector<Cell> cells) {
  Band b;
  b.spans_.reserve(rows.size());
  uint32_t begin = 0;
  for (const RowCount& r : rows) {
    if (r.cells == 0) continue;
    b.spans_.push_back(Span{r.row, begin, 0});
    b.set_size(b.spans_.back(), r.cells, true);
    begin += r.cells;
  }
  b.cols_ = std::move(cols);
  b.cells_ = std::move(cells);
  b.code_ = std::ranges::any_of(b.cells_, holds_code);
  b.share_cols();
  return b;
}

Band Band::part(uint32_t from, uint32_t to) const {
  Band b;
  const std::size_t first = lower(from), last = lower(to);
  b.spans_.reserve(last - first);
  for (std::size_t ri = first; ri < last; ++ri) {
    const BandRow r = row_at(ri);
    b.spans_.push_back(Span{r.row, static_cast<uint32_t>(b.cells_.size()), 0});
    b.set_size(b.spans_.back(), r.size(), true);
    b.cols_.insert(b.cols_.end(), r.cols.begin(), r.cols.end());
    b.cells_.insert(b.cells_.end(), r.cells.begin(), r.cells.end());
  }
  b.code_ = code_ && std::ranges::any_of(b.cells_, holds_code);
  b.share_cols();
  return b;
}

void Band::share_cols() {
  if (one_cols_ || spans_.empty() || unused_ != 0) return;
  const std::size_t w = size_of(spans_.front());
  if (w == 0 || cells_.size() != w * spans_.size() || cols_.size() != cells_.size()) return;
  bool run = true;
  for (std::size_t ri = 0; ri < spans_.size(); ++ri) {
    if (spans_[ri].begin != ri * w || size_of(spans_[ri]) != w) return;
    run = run && spans_[ri].row == spans_.front().row + ri;
  }
  for (std::size_t i = w; i < cols_.size(); ++i)
    if (cols_[i] != cols_[i - w]) return;
  cols_.resize(w);
  cols_.shrink_to_fit();
  one_cols_ = true;
  if (run) {
    first_row_ = spans_.front().row;
    run_ = static_cast<uint32_t>(spans_.size());
    std::vector<Span>().swap(spans_);
  }
}

void Band::own_cols() {
  if (!one_cols_) return;
  if (run_ != 0) {
    spans_.reserve(run_);
    for (std::size_t ri = 0; ri < run_; ++ri) spans_.push_back(span(ri));
    run_ = 0;
  }
  std::vector<uint32_t> cols;
  cols.reserve(cells_.size());
  for (std::size_t ri = 0; ri < spans_.size(); ++ri) cols.insert(cols.end(), cols_.begin(), cols_.end());
  cols_ = std::move(cols);
  one_cols_ = false;
}

void Band::settle() {
  if (unused_ >= 16 && unused_ * 2 > cells_.size()) compact();
}

void Band::compact() {
  own_cols();
  std::vector<uint32_t> cols;
  std::vector<Cell> cells;
  const std::size_t live = cells_.size() - unused_;
  cols.reserve(live);
  cells.reserve(live);
  for (Span& s : spans_) {
    const std::size_t n = size_of(s), b = s.begin;
    s.begin = static_cast<uint32_t>(cells.size());
    for (std::size_t k = 0; k < n; ++k) {
      cols.push_back(cols_[b + k]);
      cells.push_back(std::move(cells_[b + k]));
    }
    set_size(s, n, true);
  }
  cols_ = std::move(cols);
  cells_ = std::move(cells);
  unused_ = 0;
}

// ---- pages and bands -----------------------------------------------------

std::size_t CellStore::page_after(uint32_t row) const {
  auto it = std::upper_bound(pages_.begin(), pages_.end(), row,
                             [](uint32_t r, const PageEntry& e) { return r < e.hi; });
  return static_cast<std::size_t>(it - pages_.begin());
}

std::pair<uint64_t, uint64_t> CellStore::page_stretch(uint32_t row) const {
  const std::size_t i = page_after(row);
  if (i < pages_.size() && pages_[i].lo <= row) return {pages_[i].lo, pages_[i].hi};
  return {i > 0 ? pages_[i - 1].hi : 0, i < pages_.size() ? pages_[i].lo : uint64_t{1} << 32};
}

std::size_t CellStore::page_holding(uint32_t row) const {
  const std::size_t i = page_after(row);
  return i < pages_.size() && pages_[i].lo <= row ? i : npos;
}

CellStore::Place CellStore::place_of(uint32_t row) const {
  Place at;
  at.page = page_holding(row);
  if (at.page != npos) {
    at.slot = pages_[at.page].first_slot(row);
    at.origin = pages_[at.page].origin(at.slot);
  }
  return at;
}

const Band* CellStore::band_of(uint32_t row, int64_t* origin) const {
  const std::size_t i = page_holding(row);
  if (i == npos) return nullptr;
  const int64_t off = int64_t{row} - pages_[i].base;
  if (origin != nullptr) *origin = int64_t{row} - (off & (kBandRows - 1));
  return pages_[i].page->bands[static_cast<std::size_t>(off >> kBandShift)].get();
}

Band* CellStore::band_mut(const Place& at) {
  if (at.page == npos || !pages_[at.page].page->bands[at.slot]) return nullptr;
  return &pages_[at.page].page.make_mut().bands[at.slot].make_mut();
}

BandPage& CellStore::page_for(uint32_t row, Place* at) {
  std::size_t i = page_holding(row);
  if (i == npos) {
    // A page at the row's multiple of 4,096, cut to the rows its
    // neighbours leave free: the page before ends at or before the row,
    // the page after starts past it.
    i = page_after(row);
    const int64_t base = int64_t{row} & ~int64_t{kPageRows - 1};
    uint64_t lo = static_cast<uint64_t>(base), hi = lo + kPageRows;
    if (i > 0) lo = std::max(lo, pages_[i - 1].hi);
    if (i < pages_.size()) hi = std::min<uint64_t>(hi, pages_[i].lo);
    pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(i),
                  PageEntry{base, static_cast<uint32_t>(lo), hi, PageRef::make()});
  }
  // Filled field by field: a Place built apart and copied in whole is read
  // back before its parts have reached memory, a stall on every set().
  PageEntry& e = pages_[i];
  const int64_t off = int64_t{row} - e.base;
  at->page = i;
  at->slot = static_cast<uint32_t>(off >> kBandShift);
  at->origin = int64_t{row} - (off & (kBandRows - 1));
  return e.page.make_mut();
}

Band& CellStore::open_band(uint32_t row, Place* at) {
  BandPage& p = page_for(row, at);
  BandRef& h = p.bands[at->slot];
  if (!h) {
    h = BandRef::make();
    ++p.count;
  }
  return h.make_mut();
}

void CellStore::drop_band(const Place& at) {
  if (at.page == npos || !pages_[at.page].page->bands[at.slot]) return;
  BandPage& p = pages_[at.page].page.make_mut();
  p.bands[at.slot].reset();
  if (--p.count == 0) pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(at.page));
}

namespace {

// The page of one side of a page cut in two: the page itself when the
// other side holds nothing, as this side then holds every band unchanged.
PageRef side_page(const PageRef& whole, BandPage& side, const BandPage& other) {
  return other.count == 0 ? whole : PageRef::make(std::move(side));
}

}  // namespace

bool CellStore::aligned(uint32_t first, uint32_t last) const {
  const auto lined_up = [&](const PageEntry& e) {
    return (e.base & (kBandRows - 1)) == 0 && (e.lo <= first || (e.lo & (kBandRows - 1)) == 0) &&
           (e.hi > uint64_t{last} || (e.hi & (kBandRows - 1)) == 0);
  };
  for (std::size_t i = page_after(first); i < pages_.size() && pages_[i].lo <= last; ++i)
    if (!lined_up(pages_[i])) return false;
  return true;
}

void CellStore::align(uint32_t first, uint32_t last) {
  if (aligned(first, last)) return;
  const std::size_t pi = page_after(first);
  // The rows' cells go out and come back; the used range stays as it is.
  const UsedRange used = used_;
  std::vector<std::pair<CellRef, Cell>> cells = take_rect(first, last, 0, kMax32);
  // Every band left in a page reaching into the rows lies wholly before
  // them (its origin before `first`: a band holds rows within 64 of it) or
  // wholly after; each page keeps the stretch on its bands' side.
  std::vector<PageEntry> pages;
  pages.reserve(pages_.size() + 1);
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    PageEntry& e = pages_[i];
    if (i < pi || e.lo > last) {
      pages.push_back(std::move(e));
      continue;
    }
    const BandPage& page = *e.page;
    BandPage before, after;
    for (uint32_t slot = 0; slot < kPageBands; ++slot) {
      if (!page.bands[slot]) continue;
      BandPage& side = e.origin(slot) < int64_t{first} ? before : after;
      side.bands[slot] = page.bands[slot];
      ++side.count;
    }
    if (before.count > 0)
      pages.push_back({e.base, e.lo, std::min<uint64_t>(e.hi, first), side_page(e.page, before, after)});
    if (after.count > 0)
      pages.push_back({e.base, static_cast<uint32_t>(std::max<uint64_t>(e.lo, uint64_t{last} + 1)), e.hi,
                       side_page(e.page, after, before)});
  }
  pages_ = std::move(pages);
  // Rows outside every page open pages at their multiples of 4,096.
  put_sorted(std::move(cells));
  used_ = used;
}

const Band* CellStore::group_band(uint32_t key) const { return band_of(key << kBandShift); }

void CellStore::replace_group(uint32_t key, Band band) {
  const uint32_t row = key << kBandShift;
  if (band.row_count() == 0) {
    drop_band(place_of(row));
    return;
  }
  Place at;
  BandPage& p = page_for(row, &at);
  if (!p.bands[at.slot]) ++p.count;
  p.bands[at.slot] = BandRef::make(std::move(band));
}

std::vector<BandEntry> CellStore::bands() const {
  std::vector<BandEntry> out;
  for (const PageEntry& e : pages_)
    for (uint32_t slot = 0; slot < kPageBands; ++slot)
      if (e.page->bands[slot]) out.push_back({e.origin(slot), e.page->bands[slot]});
  return out;
}

std::optional<std::pair<uint32_t, uint32_t>> CellStore::row_bounds() const {
  if (pages_.empty()) return std::nullopt;
  const auto end_row = [](const PageEntry& e, bool first) {
    for (uint32_t k = 0; k < kPageBands; ++k) {
      const uint32_t slot = first ? k : kPageBands - 1 - k;
      if (const Band* b = e.page->bands[slot].get()) {
        const uint32_t off = b->span(first ? 0 : b->row_count() - 1).row;
        return static_cast<uint32_t>(e.origin(slot) + off);
      }
    }
    return uint32_t{0};
  };
  return std::pair{end_row(pages_.front(), true), end_row(pages_.back(), false)};
}

bool CellStore::may_hold_code(uint32_t r0, uint32_t r1) const {
  bool code = false;
  each_band(r0, r1, [&](int64_t, const Band& b) { code = code || b.may_hold_code(); });
  return code;
}

// ---- reading and writing -------------------------------------------------

namespace {

// The offset of a row from an origin at or before it.
uint32_t offset(uint32_t row, int64_t origin) { return static_cast<uint32_t>(int64_t{row} - origin); }

using windows::rows_within;

}  // namespace

const Cell* CellStore::get(uint32_t row, uint32_t col) const {
  int64_t origin = 0;
  const Band* b = band_of(row, &origin);
  return b ? b->find(offset(row, origin), col) : nullptr;
}

Cell* CellStore::get_mut(uint32_t row, uint32_t col) {
  // Look before writing, so that a miss copies nothing.
  if (!get(row, col)) return nullptr;
  const Place at = place_of(row);
  return band_mut(at)->find_mut(offset(row, at.origin), col);
}

bool CellStore::has(uint32_t row, uint32_t col) const {
  const Cell* c = get(row, col);
  return c != nullptr && c->has_content();
}

void CellStore::set(uint32_t row, uint32_t col, Cell cell) {
  if (cell.is_empty()) {
    remove(row, col);
    return;
  }
  Place at;
  Band& b = open_band(row, &at);
  if (!b.put(offset(row, at.origin), col, std::move(cell))) return;
  ++len_;
  if (!used_.known) return;
  if (!used_.range) {
    used_.range = RangeRef{{row, col}, {row, col}};
    return;
  }
  RangeRef& u = *used_.range;
  u.start.row = std::min(u.start.row, row);
  u.end.row = std::max(u.end.row, row);
  u.start.col = std::min(u.start.col, col);
  u.end.col = std::max(u.end.col, col);
}

std::optional<Cell> CellStore::remove(uint32_t row, uint32_t col) {
  if (!get(row, col)) return std::nullopt;
  // A cell inside the used range leaves it as it was.
  if (used_.known && used_.range) {
    const RangeRef& u = *used_.range;
    if (row == u.start.row || row == u.end.row || col == u.start.col || col == u.end.col) forget_used();
  }
  const Place at = place_of(row);
  Band& b = *band_mut(at);
  std::optional<Cell> out = b.take(offset(row, at.origin), col);
  if (b.row_count() == 0) drop_band(at);
  if (len_ > 0) --len_;
  return out;
}

std::optional<RangeRef> CellStore::used_range() const {
  if (used_.known) return used_.range;
  std::optional<uint32_t> top, bottom, left, right;
  each_row(0, kMax32, [&](const BandRow& r) {
    if (r.cols.empty()) return;
    if (!top) top = r.row;
    bottom = r.row;
    if (!left || r.cols.front() < *left) left = r.cols.front();
    if (!right || r.cols.back() > *right) right = r.cols.back();
  });
  used_.known = true;
  used_.range.reset();
  if (left) used_.range = RangeRef{{*top, *left}, {*bottom, *right}};
  return used_.range;
}

uint64_t CellStore::rebuild() {
  forget_used();
  std::vector<PageEntry> old = std::move(pages_);
  pages_.clear();
  len_ = 0;
  uint64_t off_grid = 0;
  for (auto& e : old) {
    // A band read from a document has one holder and is emptied in place;
    // a shared one is copied first, leaving the other holders' band intact.
    BandPage& page = e.page.make_mut();
    for (uint32_t slot = 0; slot < kPageBands; ++slot) {
      BandRef& h = page.bands[slot];
      if (!h) continue;
      Band& b = h.make_mut();
      const int64_t origin = e.origin(slot);
      for (std::size_t ri = 0; ri < b.row_count(); ++ri) {
        const Band::Span r = b.span(ri);
        const std::size_t n = Band::size_of(r);
        const int64_t row = origin + r.row;
        if (row < 0 || row > int64_t{kLastRow}) {
          off_grid += n;
          continue;
        }
        for (std::size_t i = r.begin; i < r.begin + n; ++i) {
          const uint32_t col = b.col_at(i);
          if (col > kLastCol) {
            ++off_grid;
            continue;
          }
          set(static_cast<uint32_t>(row), col, std::move(b.cells_[i]));
        }
      }
    }
  }
  return off_grid;
}

CellStore CellStore::from_parts(std::vector<BandEntry> bands, uint64_t len) {
  CellStore s;
  for (BandEntry& e : bands) {
    if (!e.band) continue;
    const int64_t base = e.origin & ~int64_t{kPageRows - 1};
    if (s.pages_.empty() || s.pages_.back().base != base)
      s.pages_.push_back({base, static_cast<uint32_t>(base), static_cast<uint64_t>(base) + kPageRows, PageRef::make()});
    BandPage& p = s.pages_.back().page.make_mut();
    const auto slot = static_cast<std::size_t>((e.origin - base) >> kBandShift);
    if (!p.bands[slot]) ++p.count;
    p.bands[slot] = std::move(e.band);
  }
  s.len_ = len;
  return s;
}

// ---- iteration -----------------------------------------------------------

CellIter::CellIter(const CellStore* s, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1)
    : store_(s), r0_(r0), r1_(r1), c0_(c0), c1_(c1) {
  if (r0 > r1 || c0 > c1 || s->pages_.empty()) return;
  pi_ = s->page_after(r0);
  if (pi_ < s->pages_.size()) {
    slot_ = s->pages_[pi_].first_slot(r0);
  }
  seek();
  if (band_ != nullptr) enter_band();
  settle();
}

void CellIter::seek() {
  band_ = nullptr;
  const auto& pages = store_->pages_;
  while (pi_ < pages.size() && pages[pi_].lo <= r1_) {
    const CellStore::PageEntry& e = pages[pi_];
    for (const uint32_t last = e.last_slot(r1_); slot_ <= last; ++slot_)
      if (const Band* b = e.page->bands[slot_].get()) {
        origin_ = e.origin(slot_);
        band_ = b;
        return;
      }
    if (++pi_ < pages.size()) slot_ = pages[pi_].first_slot(r0_);
  }
}

void CellIter::next_band() {
  ++slot_;
  seek();
}

bool CellIter::enter_band() {
  std::tie(ri_, re_) = rows_within(*band_, origin_, r0_, r1_);
  if (ri_ < re_) return enter_row();
  ci_ = ce_ = 0;
  return false;
}

IterView<CellIter> CellStore::iter_range(const RangeRef& range) const {
  return {CellIter(this, range.start.row, range.end.row, range.start.col, range.end.col)};
}

IterView<RowIter> CellStore::row(uint32_t row, uint32_t first, uint32_t last) const {
  if (first > last) return {};
  int64_t origin = 0;
  const Band* b = band_of(row, &origin);
  if (!b) return {};
  const std::size_t ri = b->index_of(offset(row, origin));
  if (ri == Band::npos) return {};
  BandRow r = b->row_at(ri);
  r.row = row;
  const auto lo = std::lower_bound(r.cols.begin(), r.cols.end(), first);
  const auto hi = last == kMax32 ? r.cols.end() : std::lower_bound(lo, r.cols.end(), last + 1);
  return {RowIter(r, static_cast<std::size_t>(lo - r.cols.begin()), static_cast<std::size_t>(hi - r.cols.begin()))};
}

const Cell* CellCursor::get(uint32_t row, uint32_t col) {
  if (!has_band_ || row < lo_ || row >= hi_) {
    // The rows filed in the row's band: its slot cut to its page's
    // stretch; outside every page, the rows between the pages.
    const auto& pages = store_->pages_;
    const std::size_t i = store_->page_after(row);
    if (i < pages.size() && pages[i].lo <= row) {
      const CellStore::PageEntry& e = pages[i];
      const uint32_t slot = e.first_slot(row);
      origin_ = e.origin(slot);
      std::tie(lo_, hi_) = e.rows_of(slot);
      band_ = e.page->bands[slot].get();
    } else {
      lo_ = i > 0 ? pages[i - 1].hi : 0;
      hi_ = i < pages.size() ? pages[i].lo : uint64_t{1} << 32;
      band_ = nullptr;
    }
    has_band_ = true;
    has_row_ = false;
  }
  if (band_ == nullptr) return nullptr;
  if (!has_row_ || row != row_) {
    const uint32_t off = offset(row, origin_);
    // Walks go row after row: try the row after the last one first.
    const std::size_t next = has_row_ && ri_ != Band::npos ? next_row_ + 1 : 0;
    if (next != 0 && next < band_->row_count() && band_->span(next).row == off) {
      ri_ = next;
      next_row_ = next;
    } else if (const std::size_t found = band_->index_of(off); found != Band::npos) {
      ri_ = found;
      next_row_ = found;
    } else {
      ri_ = Band::npos;
      next_row_ = band_->lower(off);
    }
    row_ = row;
    has_row_ = true;
  }
  if (ri_ == Band::npos) return nullptr;
  // A row whose columns are all stored holds each at its offset from the
  // first: one read instead of a search along a wide row.
  const Band::Span span = band_->span(ri_);
  const uint32_t* cols = band_->cols_of(span);
  if (const uint32_t first = cols[0], guess = col - first;
      col >= first && guess < Band::size_of(span) && cols[guess] == col)
    return &band_->cells_[span.begin + guess];
  const std::size_t slot = band_->slot_of(ri_, col);
  return slot == Band::npos ? nullptr : &band_->cells_[slot];
}

const Cell* CellWriteCursor::get(uint32_t row, uint32_t col) {
  row_ = row;
  found_ = read_.get(row, col);
  return found_;
}

Cell* CellWriteCursor::writable() {
  // The slot of the cell found: a band's copy keeps every slot where it
  // was, so the cell sits at the same slot of the unique band, which reads
  // go to from now on.
  const std::size_t slot = static_cast<std::size_t>(found_ - read_.band_->cells_.data());
  if (unique_ != read_.band_) {
    unique_ = store_->band_mut(store_->place_of(row_));
    read_.band_ = unique_;
  }
  // The caller may give the cell a formula.
  unique_->code_ = true;
  return &unique_->cells_[slot];
}

// ---- building from rows --------------------------------------------------

// The bands of a ByBand builder merged on helper threads, in the order
// they were closed (ascending groups): each job holds the rows gathered for
// its group and a handle on the group's band as the store filed it, so the
// builder's thread may go on changing the store (filing later groups)
// while the helpers read. Every merged band waits in its job until
// finish() files them in that order.
struct StoreBuilder::Merges {
  struct Job {
    uint32_t key = 0;
    BandRef old;
    std::vector<Band::RowCount> rows;
    std::vector<uint32_t> cols;
    std::vector<Cell> cells;
    Band built;
    uint64_t was = 0;  // the cells of the old band
    bool done = false;
  };
  // Lists a job gave back, for the builder to gather the next band into.
  struct Lists {
    std::vector<Band::RowCount> rows;
    std::vector<uint32_t> cols;
    std::vector<Cell> cells;
  };

  explicit Merges(std::size_t helpers) {
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
      try {
        threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the helpers started carry the work; with none, add() merges
      } catch (...) {
        stop();
        throw;
      }
    }
  }
  ~Merges() { stop(); }

  void stop() {
    {
      const std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    wake.notify_all();
    for (std::jthread& t : threads)
      if (t.joinable()) t.join();
    threads.clear();
  }

  void work() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      ++idle;
      wake.wait(hold, [&] { return stopping || next < jobs.size(); });
      --idle;
      if (stopping) return;
      // A run of jobs at a time: waking a helper costs more than a band.
      const std::size_t first = next, past = std::min(jobs.size(), next + kJobsPerWake);
      next = past;
      // Found while the builder cannot add any.
      std::vector<Job*> mine;
      mine.reserve(past - first);
      for (std::size_t k = first; k < past; ++k) mine.push_back(&jobs[k]);
      hold.unlock();
      std::vector<Lists> lists;
      lists.reserve(mine.size());
      for (Job* j : mine) {
        try {
          merge(*j);
        } catch (...) {
          const std::lock_guard<std::mutex> again(lock);
          if (!failed) failed = std::current_exception();
        }
        // Emptied here, the lists go back for the builder to fill again.
        j->rows.clear();
        j->cols.clear();
        j->cells.clear();
        lists.push_back({std::move(j->rows), std::move(j->cols), std::move(j->cells)});
      }
      hold.lock();
      for (Job* j : mine) j->done = true;
      for (Lists& l : lists) spare.push_back(std::move(l));
      finished += mine.size();
      if (waiting) settled.notify_all();
    }
  }

  static void merge(Job& j) {
    j.was = j.old ? j.old->cell_count() : 0;
    j.built = CellStore::merged_band(j.old.get(), nullptr, j.rows, j.cols, j.cells);
    j.old.reset();
  }

  // Takes the gathered lists of group `key` for merging; the builder's
  // lists come back empty (with room when a job gave its lists back).
  // Jobs reach the helpers a run at a time, with one lock and one wake.
  void add(CellStore& into, uint32_t key, std::vector<Band::RowCount>& rows, std::vector<uint32_t>& cols,
           std::vector<Cell>& cells) {
    Job j;
    j.key = key;
    j.old = into.group_for_merge(key);
    j.rows = std::move(rows);
    j.cols = std::move(cols);
    j.cells = std::move(cells);
    if (threads.empty()) {
      // No helper could start: the job is merged here.
      merge(j);
      j.done = true;
      j.rows.clear();
      j.cols.clear();
      j.cells.clear();
      rows = std::move(j.rows);
      cols = std::move(j.cols);
      cells = std::move(j.cells);
      jobs.push_back(std::move(j));
      ++next;
      ++finished;
      return;
    }
    pending.push_back(std::move(j));
    rows.clear();
    cols.clear();
    cells.clear();
    if (!reusable.empty()) {
      rows = std::move(reusable.back().rows);
      cols = std::move(reusable.back().cols);
      cells = std::move(reusable.back().cells);
      reusable.pop_back();
    }
    if (pending.size() >= kJobsPerWake) hand_over(false);
  }

  // Hands the jobs added since the last time to the helpers, waking one
  // that sleeps (or all; a busy one looks for jobs before it sleeps), and
  // takes the lists they gave back.
  void hand_over(bool all) {
    if (pending.empty()) return;
    bool sleeping = false;
    {
      const std::lock_guard<std::mutex> hold(lock);
      for (Job& j : pending) jobs.push_back(std::move(j));
      for (Lists& l : spare) reusable.push_back(std::move(l));
      spare.clear();
      sleeping = idle > 0;
    }
    pending.clear();
    if (all)
      wake.notify_all();
    else if (sleeping)
      wake.notify_one();
  }

  // The merged job of the group, once done; null when no job is for it.
  const Job* job_of(uint32_t key) {
    hand_over(true);
    std::unique_lock<std::mutex> hold(lock);
    const auto it = std::lower_bound(jobs.begin(), jobs.end(), key, [](const Job& j, uint32_t k) { return j.key < k; });
    if (it == jobs.end() || it->key != key) return nullptr;
    waiting = true;
    settled.wait(hold, [&] { return it->done; });
    waiting = false;
    if (failed) std::rethrow_exception(failed);
    return &*it;
  }

  // Waits for every job and files the merged bands into the store.
  void finish(CellStore& into) {
    hand_over(true);
    {
      std::unique_lock<std::mutex> hold(lock);
      waiting = true;
      settled.wait(hold, [&] { return finished == jobs.size(); });
      waiting = false;
    }
    stop();
    if (failed) std::rethrow_exception(failed);
    for (Job& j : jobs) into.file_group(j.key, std::move(j.built), j.was);
    jobs.clear();
  }

  static constexpr std::size_t kJobsPerWake = 64;
  std::mutex lock;
  std::condition_variable wake;     // jobs were handed over, or the helpers stop
  std::condition_variable settled;  // a job is done
  std::deque<Job> jobs;             // references stay valid as jobs are added
  std::size_t next = 0;             // the first job no helper took
  std::size_t finished = 0;
  bool stopping = false;
  bool waiting = false;
  std::size_t idle = 0;             // helpers waiting for jobs
  std::exception_ptr failed;
  std::vector<Lists> spare;         // lists the helpers gave back
  // The builder's own: jobs not handed over yet, and lists to fill.
  std::vector<Job> pending;
  std::vector<Lists> reusable;
  std::vector<std::jthread> threads;
};

StoreBuilder::StoreBuilder(CellStore& into, Existing existing, std::size_t threads)
    : into_(&into), direct_(!into.empty() && existing == Existing::Direct), merge_(!into.empty()),
      threads_(threads) {}

StoreBuilder::~StoreBuilder() = default;

void StoreBuilder::set_other(uint32_t row, uint32_t col, Cell&& cell) {
  if (!direct_ && (!started_ || row > row_)) {
    if (cell.is_empty() && !merge_) return;
    start_row(row);
    cols_.push_back(col);
    cells_.push_back(std::move(cell));
    return;
  }
  flush();
  into_->set(row, col, std::move(cell));
}

void StoreBuilder::start_row(uint32_t row) {
  if (started_) {
    close_row();
    if (band_key(row) != key_) close_band();
  }
  if (rows_.empty() && cols_.empty()) {
    key_ = band_key(row);
    // Bands of a sheet tend to hold alike many cells: the next one gets
    // that room at once rather than growing into it.
    if (last_band_cells_ > 0) {
      cols_.reserve(last_band_cells_);
      cells_.reserve(last_band_cells_);
    }
  }
  started_ = true;
  row_ = row;
}

void StoreBuilder::close_row() {
  const std::size_t n = cols_.size() - row_start_;
  if (n == 0) return;
  rows_.push_back({row_ - (key_ << kBandShift), static_cast<uint32_t>(n)});
  len_ += n;
  row_start_ = cols_.size();
}

void StoreBuilder::close_band() {
  if (rows_.empty()) return;
  if (merge_) {
    ++closed_;
    if (merges_ == nullptr && threads_ != 1 && closed_ > kBandsBeforeThreads) {
      const std::size_t threads = std::max<std::size_t>(2, quarn_core::workers::count(threads_));
      merges_ = std::make_unique<Merges>(threads - 1);
    }
    if (merges_ != nullptr) {
      merges_->add(*into_, key_, rows_, cols_, cells_);
      row_start_ = 0;
      return;
    }
    into_->set_band_rows(key_, rows_, cols_, cells_);
    // The lists keep their room for the next band.
    rows_.clear();
    cols_.clear();
    cells_.clear();
    row_start_ = 0;
    return;
  }
  const std::size_t n = cells_.size();
  // Trimmed when the guess of its size left much unused.
  if (cells_.capacity() > n + n / 4) {
    cells_.shrink_to_fit();
    cols_.shrink_to_fit();
  }
  bands_.push_back(
      {int64_t{key_} << kBandShift, BandRef::make(Band::of_rows(rows_, std::move(cols_), std::move(cells_)))});
  rows_.clear();
  cols_ = {};
  cells_ = {};
  row_start_ = 0;
  last_band_cells_ = n;
}

void StoreBuilder::flush() {
  if (direct_) return;
  direct_ = true;
  if (started_) close_row();
  close_band();
  started_ = false;
  if (merges_ != nullptr) {
    merges_->finish(*into_);
    merges_.reset();
  }
  if (merge_ || bands_.empty()) return;
  *into_ = CellStore::from_parts(std::move(bands_), len_);
  bands_ = {};
}

std::optional<const Cell*> StoreBuilder::gathered(uint32_t row, uint32_t col) const {
  if (!started_ || row > row_ || band_key(row) != key_) return std::nullopt;
  const auto among = [&](std::size_t begin, std::size_t end) -> std::optional<const Cell*> {
    const auto first = cols_.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = cols_.begin() + static_cast<std::ptrdiff_t>(end);
    const auto it = std::lower_bound(first, last, col);
    if (it == last || *it != col) return std::nullopt;
    return &cells_[static_cast<std::size_t>(it - cols_.begin())];
  };
  if (row == row_) return among(row_start_, cols_.size());
  std::size_t begin = 0;
  const uint32_t off = row - (key_ << kBandShift);
  for (const Band::RowCount& r : rows_) {
    if (r.row == off) return among(begin, begin + r.cells);
    begin += r.cells;
  }
  return std::nullopt;
}

const Cell* StoreBuilder::get(uint32_t row, uint32_t col) const {
  if (direct_) return into_->get(row, col);
  if (const auto found = gathered(row, col)) return (*found)->is_empty() ? nullptr : *found;
  // Merged bands, and the bands not reached yet, are the store's, but for
  // those the helpers merge.
  if (merge_) {
    if (merges_ != nullptr)
      if (const Merges::Job* j = merges_->job_of(band_key(row)))
        return j->built.find(row & (kBandRows - 1), col);
    return into_->get(row, col);
  }
  if (!started_ || row > row_ || band_key(row) == key_) return nullptr;
  const int64_t origin = int64_t{band_key(row)} << kBandShift;
  const auto band = std::lower_bound(bands_.begin(), bands_.end(), origin,
                                     [](const BandEntry& e, int64_t o) { return e.origin < o; });
  return band != bands_.end() && band->origin == origin ? band->band->find(offset(row, origin), col) : nullptr;
}

// ---- moving and taking ---------------------------------------------------

namespace {
using windows::col_window;
}  // namespace

std::vector<std::pair<CellRef, Cell>> CellStore::take_rect(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
  std::vector<std::pair<CellRef, Cell>> out;
  if (r0 > r1 || c0 > c1) return out;
  forget_used();
  bool emptied = false;
  for (std::size_t pi = page_after(r0); pi < pages_.size() && pages_[pi].lo <= r1; ++pi) {
    PageEntry& e = pages_[pi];
    for (uint32_t slot = e.first_slot(r0), last = e.last_slot(r1); slot <= last; ++slot) {
      // Look before writing, so a band without cells in the rectangle stays
      // shared with every snapshot.
      const Band* cb = e.page->bands[slot].get();
      if (!cb) continue;
      const int64_t origin = e.origin(slot);
      const auto [ri0, ri1] = rows_within(*cb, origin, r0, r1);
      bool any = false;
      for (std::size_t ri = ri0; ri < ri1 && !any; ++ri) {
        const auto [lo, hi] = col_window(cb->row_at(ri), c0, c1);
        any = lo < hi;
      }
      if (!any) continue;
      BandPage& page = e.page.make_mut();
      Band& b = page.bands[slot].make_mut();
      for (std::size_t ri = ri0, end = ri1; ri < end;) {
        const auto [lo, hi] = col_window(b.row_at(ri), c0, c1);
        const std::size_t before = out.size();
        const bool gone = b.erase_in_row(ri, lo, hi, &out, origin);
        const uint64_t taken = out.size() - before;
        len_ = len_ > taken ? len_ - taken : 0;
        if (gone)
          --end;
        else
          ++ri;
      }
      b.settle();
      if (b.row_count() == 0) {
        page.bands[slot].reset();
        emptied = --page.count == 0 || emptied;
      }
    }
  }
  // Emptied pages leave in one pass, whatever their number.
  if (emptied) std::erase_if(pages_, [](const PageEntry& e) { return e.page->count == 0; });
  return out;
}

void CellStore::put_sorted(std::vector<std::pair<CellRef, Cell>> cells) {
  forget_used();
  // Cells come row-major: the band of the previous row is kept while the
  // rows stay in the rows it files.
  Band* band = nullptr;
  Place at;
  uint64_t band_lo = 0, band_hi = 0;
  std::vector<uint32_t> merged_cols;
  std::vector<Cell> merged;
  std::size_t i = 0;
  while (i < cells.size()) {
    const uint32_t row = cells[i].first.row;
    std::size_t j = i;
    while (j < cells.size() && cells[j].first.row == row) ++j;
    // cells[i, j) belong to one row, columns ascending.
    if (band == nullptr || row < band_lo || row >= band_hi) {
      if (band != nullptr) band->settle();
      band = &open_band(row, &at);
      std::tie(band_lo, band_hi) = pages_[at.page].rows_of(at.slot);
    }
    Band& b = *band;
    const uint32_t off = offset(row, at.origin);
    const std::size_t ri = b.index_of(off);
    if (ri == Band::npos || b.cols_of(b.span(ri))[Band::size_of(b.span(ri)) - 1] < cells[i].first.col) {
      for (std::size_t k = i; k < j; ++k) {
        if (cells[k].second.is_empty()) continue;
        if (b.put(off, cells[k].first.col, std::move(cells[k].second))) ++len_;
      }
    } else {
      // Merge the two sorted runs; an incoming cell replaces a stored one.
      const Band::Span sp = b.span(ri);
      const std::size_t n = Band::size_of(sp), base = sp.begin;
      const uint32_t* cols = b.cols_of(sp);
      merged_cols.clear();
      merged.clear();
      std::size_t a = 0, k = i;
      while (a < n || k < j) {
        if (k < j && cells[k].second.is_empty()) {
          ++k;
          continue;
        }
        if (k >= j || (a < n && cols[a] < cells[k].first.col)) {
          merged_cols.push_back(cols[a]);
          merged.push_back(std::exchange(b.cells_[base + a], Cell()));
          ++a;
        } else {
          if (a < n && cols[a] == cells[k].first.col)
            ++a;
          else
            ++len_;
          merged_cols.push_back(cells[k].first.col);
          merged.push_back(std::move(cells[k].second));
          ++k;
        }
      }
      b.assign_row(ri, merged_cols, merged);
    }
    if (b.row_count() == 0) {
      drop_band(at);
      band = nullptr;
    }
    i = j;
  }
  if (band != nullptr) band->settle();
}

namespace {

// Keeps the cells whose moved row (or column) stays on the grid; the order
// stays row-major because every cell moves by the same amount.
std::vector<std::pair<CellRef, Cell>> move_all(std::vector<std::pair<CellRef, Cell>> cells, bool rows, int64_t by) {
  std::vector<std::pair<CellRef, Cell>> out;
  out.reserve(cells.size());
  for (auto& [pos, cell] : cells) {
    CellRef p = pos;
    auto n = rows ? moved(p.row, by, kLastRow) : moved(p.col, by, kLastCol);
    if (!n) continue;
    (rows ? p.row : p.col) = *n;
    out.emplace_back(p, std::move(cell));
  }
  return out;
}

}  // namespace

void CellStore::shift_rows(uint32_t at, int64_t by) {
  if (by == 0 || pages_.empty()) return;
  // |by| beyond 2^33 cannot land on the grid; clamped, every sum is exact.
  constexpr int64_t kFar = int64_t{1} << 33;
  const int64_t step = std::clamp(by, -kFar, kFar);
  const UsedRange used = std::exchange(used_, {});
  // The rows that would leave the grid go first: those moved above the
  // first row and those moved past the last.
  uint64_t dropped = 0;
  if (step < 0 && int64_t{at} < -step)
    dropped += take_rect(at, static_cast<uint32_t>(std::min<int64_t>(-step - 1, kMax32)), 0, kMax32).size();
  if (const int64_t past = int64_t{kLastRow} + 1 - step; past <= int64_t{kMax32})
    dropped += take_rect(static_cast<uint32_t>(std::max<int64_t>(at, past)), kMax32, 0, kMax32).size();
  // Where the rows before the line end after the shift: moving up, the
  // rows they give up must hold nothing, or the rows merge cell by cell.
  const int64_t cut = std::max<int64_t>(0, step < 0 ? int64_t{at} + step : int64_t{at});
  if (step < 0 && cut < int64_t{at}) {
    bool landing = false;
    each_row(static_cast<uint32_t>(cut), at - 1, [&](const BandRow&) { landing = true; });
    if (landing) {
      put_sorted(move_all(take_rect(at, kMax32, 0, kMax32), true, step));
      return;
    }
  }
  // The pages after the line move whole, still shared; the page holding
  // the line splits into the bands before it and the bands from it on,
  // the one band across it cut in two.
  std::vector<PageEntry> pages;
  pages.reserve(pages_.size() + 1);
  const auto moved_page = [&](PageEntry& e, uint32_t lo) {
    e.base += step;
    e.lo = lo;
    e.hi = std::min<uint64_t>(static_cast<uint64_t>(static_cast<int64_t>(e.hi) + step), uint64_t{1} << 32);
  };
  for (PageEntry& e : pages_) {
    if (e.hi <= at) {
      e.hi = std::min<uint64_t>(e.hi, static_cast<uint64_t>(cut));
      pages.push_back(std::move(e));
      continue;
    }
    if (e.lo >= at) {
      moved_page(e, static_cast<uint32_t>(std::max<int64_t>(cut, int64_t{e.lo} + step)));
      pages.push_back(std::move(e));
      continue;
    }
    const uint32_t line = e.first_slot(at);
    const uint32_t off = offset(at, e.origin(line));
    BandPage before, after;
    for (uint32_t slot = 0; slot < kPageBands; ++slot) {
      const BandRef& h = e.page->bands[slot];
      if (!h) continue;
      if (slot != line) {
        BandPage& side = slot < line ? before : after;
        side.bands[slot] = h;
        ++side.count;
        continue;
      }
      // Rows keep their offsets on both sides: the page after moves its
      // origin with them.
      const std::size_t k = h->lower(off);
      if (k > 0) {
        before.bands[slot] = k == h->row_count() ? h : BandRef::make(h->part(0, off));
        ++before.count;
      }
      if (k < h->row_count()) {
        after.bands[slot] = k == 0 ? h : BandRef::make(h->part(off, kBandRows));
        ++after.count;
      }
    }
    PageEntry later{e.base, at, e.hi, {}};
    if (before.count > 0)
      pages.push_back({e.base, e.lo, static_cast<uint64_t>(cut), side_page(e.page, before, after)});
    if (after.count > 0) {
      later.page = side_page(e.page, after, before);
      moved_page(later, static_cast<uint32_t>(cut > int64_t{at} + step ? cut : int64_t{at} + step));
      pages.push_back(std::move(later));
    }
  }
  pages_ = std::move(pages);
  // Rows moved down without losing any: the used range moves with them.
  if (used.known && used.range && by > 0 && dropped == 0) {
    RangeRef u = *used.range;
    if (u.start.row >= at) u.start.row = static_cast<uint32_t>(u.start.row + by);
    if (u.end.row >= at) u.end.row = static_cast<uint32_t>(u.end.row + by);
    used_ = {true, u};
  }
}

void CellStore::shift_cols(uint32_t at, int64_t by) {
  put_sorted(move_all(take_rect(0, kMax32, at, kMax32), false, by));
}

void CellStore::shift_rows_in_cols(uint32_t c1, uint32_t c2, uint32_t at, int64_t by) {
  const RangeRef rect = RangeRef::make({at, c1}, {kLastRow, c2});
  put_sorted(move_all(take_rect(rect.start.row, rect.end.row, rect.start.col, rect.end.col), true, by));
}

void CellStore::shift_cols_in_rows(uint32_t r1, uint32_t r2, uint32_t at, int64_t by) {
  const RangeRef rect = RangeRef::make({r1, at}, {r2, kLastCol});
  put_sorted(move_all(take_rect(rect.start.row, rect.end.row, rect.start.col, rect.end.col), false, by));
}

namespace {

// Appends the cells at offsets [lo, hi) of the row. Inlined: it runs a
// few times for every row a sort moves.
[[gnu::always_inline]] inline void append_cells(const BandRow& r, std::size_t lo, std::size_t hi, std::vector<uint32_t>& cols,
                  std::vector<Cell>& cells) {
  cols.insert(cols.end(), r.cols.begin() + static_cast<std::ptrdiff_t>(lo),
              r.cols.begin() + static_cast<std::ptrdiff_t>(hi));
  cells.insert(cells.end(), r.cells.begin() + static_cast<std::ptrdiff_t>(lo),
               r.cells.begin() + static_cast<std::ptrdiff_t>(hi));
}

// The rows of a block taking each of its source rows (both offsets from
// the block's first row): one taker per source, and the rows taking a
// source again, in source order.
class SourceTakers {
 public:
  SourceTakers(std::span<const uint32_t> from, uint32_t first) : dest_(from.size(), CellStore::kNoRow) {
    std::vector<bool> seen(from.size(), false);
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (from[i] == CellStore::kNoRow) continue;
      const std::size_t s = from[i] - first;
      if (seen[s]) {
        again_.emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(i));
      } else {
        seen[s] = true;
        dest_[s] = static_cast<uint32_t>(i);
      }
    }
    std::sort(again_.begin(), again_.end());
  }

  // Calls f(row) for each row taking source s. One walk asks for the
  // sources in order, `cursor` (0 at its start) walking the rows taking
  // one again alongside.
  template <class F>
  void each(std::size_t s, std::size_t& cursor, F&& f) const {
    if (dest_[s] != CellStore::kNoRow) f(dest_[s]);
    for (; cursor < again_.size() && again_[cursor].first <= s; ++cursor)
      if (again_[cursor].first == s) f(again_[cursor].second);
  }

 private:
  std::vector<uint32_t> dest_;
  std::vector<std::pair<uint32_t, uint32_t>> again_;  // (source, row), ascending
};

// The new bands of CellStore::move_rows, built from the bands its block
// held (`old`: one per 64-row group of the block, in order, null where a
// group holds none). Row by row, each new band is written at once: the
// rows outside the block whole, the rows of the block with their own cells
// around the window of columns they take.
class BlockMove {
 public:
  BlockMove(std::span<const Band* const> old, uint32_t first, std::span<const uint32_t> from, uint32_t c0,
            uint32_t c1, const CellStore::MovedFn& moved)
      : old_(old),
        from_(from),
        moved_(moved),
        first_(first),
        last_(static_cast<uint32_t>(first + (from.size() - 1))),
        k0_(band_key(first)),
        n_(from.size()),
        left_(n_, 0),
        inside_(n_, 0),
        take_(n_, 0),
        built_(old.size()) {
    measure_windows(c0, c1);
  }

  // The new band of each group, in the order of `old`.
  std::vector<Band> build() {
    if (sources_near())
      copy_from_sources();
    else
      copy_through_groups();
    return std::move(built_);
  }

 private:
  // The windows of a group of destination bands, gathered in source order.
  struct Arrivals {
    std::vector<uint32_t> rows;  // the rows the windows go to, in arrival order
    std::vector<uint32_t> cols;
    std::vector<Cell> cells;
  };
  // How many bands share one list of arrivals; how many such groups one
  // job writes, and on how many threads at most.
  static constexpr std::size_t kGroupBands = 64;
  static constexpr std::size_t kGroupsPerJob = 16;
  static constexpr std::size_t kMaxThreads = 8;

  // Calls f(band, index, row) for each stored row of the block, in order.
  template <class F>
  void each_block_row(F&& f) const {
    for (std::size_t bi = 0; bi < old_.size(); ++bi) {
      const Band* b = old_[bi];
      if (b == nullptr) continue;
      const uint32_t key = static_cast<uint32_t>(k0_ + bi);
      const int64_t origin = int64_t{key} << kBandShift;
      const auto [ri0, ri1] = rows_within(*b, origin, first_, last_);
      for (std::size_t ri = ri0; ri < ri1; ++ri) f(*b, ri, static_cast<uint32_t>(origin + b->row_at(ri).row));
    }
  }

  // Each stored row of the block: how many of its cells lie left of the
  // window and inside it.
  void measure_windows(uint32_t c0, uint32_t c1) {
    each_block_row([&](const Band& b, std::size_t ri, uint32_t row) {
      const auto [lo, hi] = col_window(b.row_at(ri), c0, c1);
      left_[row - first_] = static_cast<uint32_t>(lo);
      inside_[row - first_] = static_cast<uint32_t>(hi - lo);
    });
  }

  // Whether the sources lie near one another (rows closing up): few rows
  // take a source from another band than the row before's source or the
  // band after it.
  bool sources_near() const {
    std::size_t jumps = 0;
    for (std::size_t i = 0, prev = 0; i < n_; ++i) {
      if (from_[i] == CellStore::kNoRow) continue;
      const std::size_t key = band_key(from_[i]);
      jumps += key != prev && key != prev + 1;
      prev = key;
    }
    return jumps <= old_.size();
  }

  // How many cells a new band holds: those of the old band `b`, the rows
  // lo..hi of the block in it taking their windows in place of their own.
  std::size_t band_cells(const Band* b, uint32_t lo, uint32_t hi) const {
    std::size_t total = b ? b->cell_count() : 0;
    for (uint32_t row = lo;; ++row) {
      total = total + take_[row - first_] - inside_[row - first_];
      if (row == hi) break;
    }
    return total;
  }

  // Writes the new band `bi`, `window(i, cols, cells)` appending the
  // take_[i] cells that block row i takes.
  template <class Window>
  void write_band(std::size_t bi, Window&& window) {
    const uint32_t key = static_cast<uint32_t>(k0_ + bi);
    const uint32_t origin = key << kBandShift;
    const Band* b = old_[bi];
    const uint32_t lo = std::max(first_, key << kBandShift);
    const uint32_t hi = std::min(last_, (key << kBandShift) | (kBandRows - 1));
    const std::size_t total = band_cells(b, lo, hi);
    std::vector<uint32_t> cols;
    std::vector<Cell> cells;
    cols.reserve(total);
    cells.reserve(total);
    std::vector<Band::RowCount> rows;
    rows.reserve(kBandRows);
    std::size_t ri = 0;
    const std::size_t rn = b ? b->row_count() : 0;
    const auto whole = [&](std::size_t at) {
      const BandRow r = b->row_at(at);
      rows.push_back({r.row, static_cast<uint32_t>(r.size())});
      append_cells(r, 0, r.size(), cols, cells);
    };
    for (; ri < rn && origin + b->row_at(ri).row < lo; ++ri) whole(ri);
    for (uint32_t row = lo;; ++row) {
      const std::size_t i = row - first_;
      const std::size_t before = cells.size();
      BandRow mine;
      if (ri < rn && origin + b->row_at(ri).row == row) mine = b->row_at(ri++);
      append_cells(mine, 0, left_[i], cols, cells);
      if (take_[i] > 0) {
        window(i, cols, cells);
        if (moved_)
          for (std::size_t q = cells.size() - take_[i]; q < cells.size(); ++q)
            moved_(cells[q], cols[q], from_[i], row);
      }
      append_cells(mine, std::size_t{left_[i]} + inside_[i], mine.size(), cols, cells);
      if (cells.size() > before) rows.push_back({row - origin, static_cast<uint32_t>(cells.size() - before)});
      if (row == hi) break;
    }
    for (; ri < rn; ++ri) whole(ri);
    built_[bi] = Band::of_rows(rows, std::move(cols), std::move(cells));
  }

  // Each window copied from its source directly.
  void copy_from_sources() {
    for (std::size_t i = 0; i < n_; ++i)
      if (from_[i] != CellStore::kNoRow) take_[i] = inside_[from_[i] - first_];
    each_job([&](std::size_t g0, std::size_t g1) {
      for (std::size_t bi = g0 * kGroupBands; bi < std::min(old_.size(), g1 * kGroupBands); ++bi)
        write_band(bi, [&](std::size_t i, std::vector<uint32_t>& cols, std::vector<Cell>& cells) {
          const uint32_t src = from_[i];
          const Band& b = *old_[band_key(src) - k0_];
          const std::size_t at = left_[src - first_];
          append_cells(b.row_at(b.index_of(src & (kBandRows - 1))), at, at + take_[i], cols, cells);
        });
    });
  }

  // Sources all over the block: copied straight to their rows, nearly
  // every window would cost a walk of the page tables. They are copied
  // twice instead, each time in a near order: in source order into a list
  // per group of destination bands, then group by group into their places.
  void copy_through_groups() {
    const SourceTakers takers(from_, first_);
    std::vector<std::size_t> windows, held;
    plan_arrivals(takers, windows, held);
    each_job([&](std::size_t g0, std::size_t g1) {
      std::vector<Arrivals> groups(g1 - g0);
      for (std::size_t g = g0; g < g1; ++g) {
        groups[g - g0].rows.reserve(windows[g]);
        groups[g - g0].cols.reserve(held[g]);
        groups[g - g0].cells.reserve(held[g]);
      }
      gather_arrivals(takers, g0, groups);
      // A group's lists are freed once its bands are written, so the bands
      // after it are made in memory already at hand.
      for (std::size_t g = g0; g < g1; ++g) {
        write_group(g, groups[g - g0]);
        groups[g - g0] = {};
      }
    });
  }

  // The groups of destination bands split into jobs of neighbouring
  // groups, f(first, past) called for each: on several threads when the
  // block is long and no cell is handed to `moved_` (which may not be
  // called from several threads at once). Each job writes only its own
  // bands, so the bands are the same whichever thread writes them.
  template <class F>
  void each_job(F&& f) const {
    const std::size_t ngroups = (old_.size() + kGroupBands - 1) / kGroupBands;
    const std::size_t threads =
        moved_ || ngroups < kGroupsPerJob * 2 ? 1 : std::min(kMaxThreads, quarn_core::workers::count(0));
    if (threads == 1) {
      f(std::size_t{0}, ngroups);
      return;
    }
    const std::size_t jobs = (ngroups + kGroupsPerJob - 1) / kGroupsPerJob;
    quarn_core::workers::run(jobs, threads, [&](std::size_t job, std::size_t) {
      f(job * kGroupsPerJob, std::min(ngroups, (job + 1) * kGroupsPerJob));
    });
  }

  // The group of destination bands of block row i.
  std::size_t group_of(std::size_t i) const {
    return (band_key(static_cast<uint32_t>(first_ + i)) - k0_) / kGroupBands;
  }

  // What each row takes, and how many windows and cells each group
  // receives, the sources read in order (the rows' counts are written
  // scattered, never read so).
  void plan_arrivals(const SourceTakers& takers, std::vector<std::size_t>& windows,
                     std::vector<std::size_t>& held) {
    const std::size_t ngroups = (old_.size() + kGroupBands - 1) / kGroupBands;
    windows.assign(ngroups, 0);
    held.assign(ngroups, 0);
    std::size_t cursor = 0;
    for (std::size_t s = 0; s < n_; ++s)
      if (inside_[s] > 0)
        takers.each(s, cursor, [&](uint32_t i) {
          take_[i] = inside_[s];
          ++windows[group_of(i)];
          held[group_of(i)] += inside_[s];
        });
  }

  // Every source's window appended to the list of each group from g0 on
  // (`groups`) taking it; the sources are all read, in order, the cells
  // only of those windows.
  void gather_arrivals(const SourceTakers& takers, std::size_t g0, std::vector<Arrivals>& groups) const {
    std::size_t cursor = 0;
    each_block_row([&](const Band& b, std::size_t ri, uint32_t row) {
      const std::size_t s = row - first_;
      if (inside_[s] == 0) return;
      takers.each(s, cursor, [&](uint32_t i) {
        const std::size_t g = group_of(i);
        if (g < g0 || g >= g0 + groups.size()) return;
        Arrivals& got = groups[g - g0];
        got.rows.push_back(i);
        append_cells(b.row_at(ri), left_[s], std::size_t{left_[s]} + inside_[s], got.cols, got.cells);
      });
    });
  }

  // The bands of group g written, each window moved from where it arrived.
  void write_group(std::size_t g, Arrivals& got) {
    const std::size_t b0 = g * kGroupBands, b1 = std::min(old_.size(), b0 + kGroupBands);
    const std::size_t i0 = std::max<std::size_t>(first_, (k0_ + b0) << kBandShift) - first_;
    std::vector<uint32_t> place(std::min(n_, ((k0_ + b1) << kBandShift) - first_) - i0, 0);
    uint32_t at = 0;
    for (const uint32_t i : got.rows) {
      place[i - i0] = at;
      at += take_[i];
    }
    for (std::size_t bi = b0; bi < b1; ++bi)
      write_band(bi, [&](std::size_t i, std::vector<uint32_t>& cols, std::vector<Cell>& cells) {
        const std::size_t p = place[i - i0];
        cols.insert(cols.end(), got.cols.begin() + static_cast<std::ptrdiff_t>(p),
                    got.cols.begin() + static_cast<std::ptrdiff_t>(p + take_[i]));
        cells.insert(cells.end(), std::make_move_iterator(got.cells.begin() + static_cast<std::ptrdiff_t>(p)),
                     std::make_move_iterator(got.cells.begin() + static_cast<std::ptrdiff_t>(p + take_[i])));
      });
  }

  std::span<const Band* const> old_;
  std::span<const uint32_t> from_;
  const CellStore::MovedFn& moved_;
  uint32_t first_, last_, k0_;
  std::size_t n_;
  // Each stored row of the block: how many of its cells lie left of the
  // window and inside it; and how many cells each row takes.
  std::vector<uint32_t> left_, inside_, take_;
  std::vector<Band> built_;
};

}  // namespace

void CellStore::move_rows(uint32_t first, std::span<const uint32_t> from, uint32_t c0, uint32_t c1,
                          const MovedFn& moved) {
  if (from.empty() || c0 > c1) return;
  forget_used();
  const uint32_t last = static_cast<uint32_t>(first + (from.size() - 1));
  const uint32_t k0 = band_key(first), k1 = band_key(last);
  // Each new band is built whole in its 64 rows.
  align(k0 << kBandShift, (k1 << kBandShift) | (kBandRows - 1));
  std::vector<const Band*> old(std::size_t{k1} - k0 + 1, nullptr);
  for (uint32_t key = k0; key <= k1; ++key) old[key - k0] = group_band(key);
  std::vector<Band> built = BlockMove(old, first, from, c0, c1, moved).build();
  // Every source read, the bands are filed.
  for (uint32_t key = k0; key <= k1; ++key) {
    const uint64_t was = old[key - k0] ? old[key - k0]->cell_count() : 0;
    Band& nb = built[key - k0];
    len_ = len_ - std::min(len_, was) + nb.cells_.size();
    replace_group(key, std::move(nb));
  }
}

void CellStore::set_band_rows(uint32_t key, std::span<const Band::RowCount> rows, std::span<const uint32_t> cols,
                              std::span<Cell> cells) {
  forget_used();
  align(key << kBandShift, (key << kBandShift) | (kBandRows - 1));
  // The old cells are moved when no other store shares the band, else
  // copied.
  Band* own = nullptr;
  const Band* old = nullptr;
  if (const Place at = place_of(key << kBandShift); at.page != npos) {
    PageRef& page = pages_[at.page].page;
    const BandRef& h = page->bands[at.slot];
    old = h.get();
    if (old && page.unique() && h.unique()) own = &page.make_mut().bands[at.slot].make_mut();
  }
  const std::size_t was = old ? old->cell_count() : 0;
  file_group(key, merged_band(old, own, rows, cols, cells), was);
}

BandRef CellStore::group_for_merge(uint32_t key) {
  forget_used();
  align(key << kBandShift, (key << kBandShift) | (kBandRows - 1));
  const Place at = place_of(key << kBandShift);
  return at.page == npos ? BandRef() : pages_[at.page].page->bands[at.slot];
}

void CellStore::file_group(uint32_t key, Band band, uint64_t was) {
  len_ = len_ - std::min<uint64_t>(len_, was) + band.cells_.size();
  replace_group(key, std::move(band));
}

Band CellStore::merged_band(const Band* old, Band* own, std::span<const Band::RowCount> rows,
                            std::span<const uint32_t> cols, std::span<Cell> cells) {
  std::vector<Band::RowCount> out_rows;
  std::vector<uint32_t> out_cols;
  std::vector<Cell> out_cells;
  const std::size_t was = old ? old->cell_count() : 0;
  out_rows.reserve((old ? old->row_count() : 0) + rows.size());
  out_cols.reserve(was + cells.size());
  out_cells.reserve(was + cells.size());
  const auto take_old = [&](std::size_t slot, uint32_t col) {
    out_cols.push_back(col);
    if (own)
      out_cells.push_back(std::move(own->cells_[slot]));
    else
      out_cells.push_back(old->cells_[slot]);
  };
  const auto take_new = [&](std::size_t k) {
    if (cells[k].is_empty()) return;
    out_cols.push_back(cols[k]);
    out_cells.push_back(std::move(cells[k]));
  };
  const std::size_t on = old ? old->row_count() : 0;
  std::size_t oi = 0, gi = 0, at = 0;
  while (oi < on || gi < rows.size()) {
    const std::size_t before = out_cells.size();
    const Band::Span os = oi < on ? old->span(oi) : Band::Span{};
    const bool from_old = oi < on && (gi >= rows.size() || os.row <= rows[gi].row);
    const bool from_new = gi < rows.size() && (oi >= on || rows[gi].row <= os.row);
    const uint32_t row = from_new ? rows[gi].row : os.row;
    std::size_t a = 0, an = 0, b = 0;
    const uint32_t* old_cols = nullptr;  // of the old row, from slot a on
    if (from_old) {
      a = os.begin;
      an = a + Band::size_of(os);
      old_cols = old->cols_of(os);
      ++oi;
    }
    const std::size_t a0 = a;
    const std::size_t k0 = at, kn = from_new ? at + rows[gi].cells : at;
    if (from_new) {
      at = kn;
      ++gi;
    }
    // Both rows' columns ascending: a new cell replaces (or removes) the
    // old one at its column.
    b = k0;
    while (a < an || b < kn) {
      if (b >= kn || (a < an && old_cols[a - a0] < cols[b])) {
        take_old(a, old_cols[a - a0]);
        ++a;
      } else {
        if (a < an && old_cols[a - a0] == cols[b]) ++a;
        take_new(b++);
      }
    }
    if (out_cells.size() > before) out_rows.push_back({row, static_cast<uint32_t>(out_cells.size() - before)});
  }
  return Band::of_rows(out_rows, std::move(out_cols), std::move(out_cells));
}

std::vector<std::pair<CellRef, Cell>> CellStore::take_range(const RangeRef& range) {
  return take_rect(range.start.row, range.end.row, range.start.col, range.end.col);
}

// ---- comparing -----------------------------------------------------------

namespace {

using Placed = CellStore::Placed;

// Calls f(row, col, cell) for every cell of the band, rows from `origin`.
template <class F>
void each_placed_cell(const Band& b, int64_t origin, F&& f) {
  for (const BandRow r : b.rows())
    for (std::size_t i = 0; i < r.size(); ++i) f(static_cast<uint32_t>(origin + r.row), r.cols[i], r.cells[i]);
}

}  // namespace

std::vector<CellStore::Placed> CellStore::bands_apart(const CellStore& other) const {
  std::vector<Placed> out;
  for (const PageEntry& e : pages_) {
    const auto it = std::lower_bound(other.pages_.begin(), other.pages_.end(), e.lo,
                                     [](const PageEntry& p, uint32_t lo) { return p.lo < lo; });
    if (it != other.pages_.end() && it->page.same(e.page) && it->base == e.base && it->lo == e.lo && it->hi == e.hi)
      continue;
    for (uint32_t slot = 0; slot < kPageBands; ++slot)
      if (const Band* b = e.page->bands[slot].get()) {
        const int64_t origin = e.origin(slot);
        const int64_t first = origin + b->span(0).row;
        int64_t there = 0;
        if (other.band_of(static_cast<uint32_t>(first), &there) == b && there == origin) continue;
        out.push_back({origin, b, first});
      }
  }
  return out;
}

std::vector<CellRef> CellStore::diff(const CellStore& other, std::size_t limit) const {
  std::vector<CellRef> out;
  CellCursor there(other), here(*this);
  for (const Placed& p : bands_apart(other)) {
    if (out.size() >= limit) break;
    each_placed_cell(*p.band, p.origin, [&](uint32_t row, uint32_t col, const Cell& c) {
      if (out.size() >= limit) return;
      const Cell* o = there.get(row, col);
      if (!o || !Cell::same_at(*o, c, {row, col})) out.push_back({row, col});
    });
  }
  for (const Placed& p : other.bands_apart(*this)) {
    if (out.size() >= limit) break;
    each_placed_cell(*p.band, p.origin, [&](uint32_t row, uint32_t col, const Cell&) {
      if (out.size() >= limit) return;
      if (!here.get(row, col)) out.push_back({row, col});
    });
  }
  return out;
}

namespace {

// The rows of a list of bands that may hold code, one after another in
// row order, their row numbers the whole sheet's.
class CodeRows {
 public:
  explicit CodeRows(const std::vector<Placed>& bands) : bands_(bands) { settle(); }
  bool done() const { return bi_ >= bands_.size(); }
  uint32_t row() const { return static_cast<uint32_t>(bands_[bi_].origin + row_.row); }
  const BandRow& cells() const { return row_; }
  void next() {
    ++ri_;
    settle();
  }

 private:
  void settle() {
    for (; bi_ < bands_.size(); ++bi_, ri_ = 0) {
      const Band& b = *bands_[bi_].band;
      if (b.may_hold_code() && ri_ < b.row_count()) {
        row_ = b.row_at(ri_);
        return;
      }
    }
  }
  const std::vector<Placed>& bands_;
  std::size_t bi_ = 0, ri_ = 0;
  BandRow row_;
};

bool is_code(const Cell& c) { return c.formula || c.py; }

}  // namespace

std::optional<std::vector<CellRef>> CellStore::code_differences(const CellStore& other, std::size_t limit) const {
  // A position outside the bands apart holds the very same cell in both,
  // or none in either.
  const std::vector<Placed> mine = bands_apart(other), theirs = other.bands_apart(*this);
  std::vector<CellRef> out;
  const auto add = [&](uint32_t row, uint32_t col) {
    out.push_back({row, col});
    return out.size() <= limit;
  };
  // The code of a row only one side holds differs cell by cell.
  const auto lone = [&](uint32_t row, const BandRow& r) {
    for (std::size_t k = 0; k < r.size(); ++k)
      if (is_code(r.cells[k]) && !add(row, r.cols[k])) return false;
    return true;
  };
  CodeRows a(mine), b(theirs);
  while (!a.done() || !b.done()) {
    if (b.done() || (!a.done() && a.row() < b.row())) {
      if (!lone(a.row(), a.cells())) return std::nullopt;
      a.next();
      continue;
    }
    if (a.done() || b.row() < a.row()) {
      if (!lone(b.row(), b.cells())) return std::nullopt;
      b.next();
      continue;
    }
    // A row both hold: its columns side by side.
    const uint32_t row = a.row();
    const BandRow& x = a.cells();
    const BandRow& y = b.cells();
    std::size_t i = 0, k = 0;
    while (i < x.size() || k < y.size()) {
      if (k >= y.size() || (i < x.size() && x.cols[i] < y.cols[k])) {
        if (is_code(x.cells[i]) && !add(row, x.cols[i])) return std::nullopt;
        ++i;
      } else if (i >= x.size() || y.cols[k] < x.cols[i]) {
        if (is_code(y.cells[k]) && !add(row, y.cols[k])) return std::nullopt;
        ++k;
      } else {
        const Cell& c = x.cells[i];
        const Cell& d = y.cells[k];
        if ((!c.formula.same(d.formula) || !c.py.same(d.py)) && !add(row, x.cols[i])) return std::nullopt;
        ++i;
        ++k;
      }
    }
    a.next();
    b.next();
  }
  return out;
}

uint64_t CellStore::retained_bytes_against(const CellStore& earlier) const {
  // A page or band that `earlier` holds anywhere is shared with it, moved
  // by a shift or not; only bands of the pages that differ can be. An edit
  // changes a few pages and keeps the order of the others, so the pages
  // both lists start and end with are passed over first.
  const std::vector<PageEntry>& now = pages_;
  const std::vector<PageEntry>& then = earlier.pages_;
  std::size_t head = 0, tail = 0;
  while (head < now.size() && head < then.size() && now[head].page.same(then[head].page)) ++head;
  while (tail < now.size() - head && tail < then.size() - head &&
         now[now.size() - 1 - tail].page.same(then[then.size() - 1 - tail].page))
    ++tail;
  const auto page_list = [&](const std::vector<PageEntry>& pages) {
    std::vector<const BandPage*> v;
    v.reserve(pages.size() - head - tail);
    for (std::size_t i = head; i < pages.size() - tail; ++i) v.push_back(pages[i].page.get());
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<const BandPage*> pages_then = page_list(then), pages_now = page_list(now);
  std::vector<const Band*> bands_then;
  for (std::size_t i = head; i < then.size() - tail; ++i) {
    if (std::binary_search(pages_now.begin(), pages_now.end(), then[i].page.get())) continue;
    for (const BandRef& h : then[i].page->bands)
      if (h) bands_then.push_back(h.get());
  }
  std::sort(bands_then.begin(), bands_then.end());
  // Only formulas, texts and arrays can share memory with the earlier cell.
  const auto may_share = [](const Cell& c) { return c.formula || c.value.is_text() || c.value.is_array(); };
  // Reading a text's length touches its block, a cache miss each when the
  // texts are many and scattered (a sorted list): the block of a cell some
  // way ahead is asked for early. The length sits just before the bytes.
  // The cells themselves are asked for further ahead still: a band is a
  // few kilobytes, too short for the hardware to find the stream, and the
  // bands of an old version are seldom in the cache.
  constexpr std::size_t kAhead = 16, kCellsAhead = 128;
  const auto add_band = [&](const Band& band, int64_t origin, CellCursor& was, uint64_t& total) {
    total = sat_add(total, 24);
    // The cells of a run share one placed record: it is weighed at the
    // first of them in the band (held by `earlier` there too, or counted),
    // and a later cell holding it and no text or array costs no look-up.
    std::array<const quarn_model::cell::Formula*, 8> placed{};
    std::size_t next_placed = 0;
    const std::size_t cells = band.cells_.size();
    for (std::size_t ri = 0; ri < band.row_count(); ++ri) {
      const Band::Span s = band.span(ri);
      const std::size_t n = Band::size_of(s);
      total = sat_add(total, sat_add(28, sat_mul(n, 76)));
      const auto row = static_cast<uint32_t>(origin + s.row);
      for (std::size_t i = s.begin; i < s.begin + n; ++i) {
        if (i + kCellsAhead < cells) __builtin_prefetch(&band.cells_[i + kCellsAhead]);
        if (i + kAhead < cells && band.cells_[i + kAhead].value.is_text())
          __builtin_prefetch(band.cells_[i + kAhead].value.as_text().data() - 1);
        const Cell& c = band.cells_[i];
        if (!may_share(c)) continue;
        const quarn_model::cell::Formula* f = c.formula.get();
        const bool weighed = f && f->is_placed() && std::find(placed.begin(), placed.end(), f) != placed.end();
        if (weighed && !c.value.is_text() && !c.value.is_array()) continue;
        const Cell* old = was.get(row, band.cols_of(s)[i - s.begin]);
        if (f && !weighed) {
          if (f->is_placed()) {
            placed[next_placed] = f;
            next_placed = (next_placed + 1) % placed.size();
          }
          if (!(old && old->formula.same(c.formula))) total = sat_add(total, f->retained_bytes());
        }
        if (c.value.is_text()) {
          if (!(old && old->value.same_block(c.value))) total = sat_add(total, c.value.as_text().size());
        } else if (c.value.is_array()) {
          if (!(old && old->value.same_block(c.value))) {
            const auto& a = c.value.as_array();
            total = sat_add(total, sat_add(40, sat_mul(sat_mul(a.rows(), a.cols()), 24)));
          }
        }
      }
    }
  };
  // The pages that differ are counted in pieces, on several threads when
  // they are many; sums of counts that saturate add up alike in any order.
  const std::size_t first = head, past = now.size() - tail;
  constexpr std::size_t kPagesPerJob = 4;
  const std::size_t jobs = (past - first + kPagesPerJob - 1) / kPagesPerJob;
  std::vector<uint64_t> totals(jobs, 0);
  const auto count_pages = [&](std::size_t job, std::size_t) {
    CellCursor was(earlier);
    for (std::size_t i = first + job * kPagesPerJob; i < std::min(past, first + (job + 1) * kPagesPerJob); ++i) {
      const PageEntry& e = now[i];
      if (std::binary_search(pages_then.begin(), pages_then.end(), e.page.get())) continue;
      for (uint32_t slot = 0; slot < kPageBands; ++slot) {
        const BandRef& h = e.page->bands[slot];
        if (!h || std::binary_search(bands_then.begin(), bands_then.end(), h.get())) continue;
        add_band(*h, e.origin(slot), was, totals[job]);
      }
    }
  };
  constexpr std::size_t kJobsForThreads = 8;
  quarn_core::workers::run(jobs, jobs < kJobsForThreads ? 1 : std::min<std::size_t>(8, quarn_core::workers::count(0)),
                           count_pages);
  uint64_t total = 0;
  for (const uint64_t t : totals) total = sat_add(total, t);
  return total;
}

}  // namespace quarn_model::store
