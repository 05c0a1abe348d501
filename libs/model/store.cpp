#include "model/store.h"

#include <algorithm>
#include <limits>

#include "core/saturate.h"

namespace quarn_model::store {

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

constexpr uint32_t kSlotMask = kPageBands - 1;

// The index of the first page whose key is >= key.
std::size_t key_lower(const std::vector<PageEntry>& pages, uint32_t key) {
  auto it = std::lower_bound(pages.begin(), pages.end(), key, [](const PageEntry& e, uint32_t k) { return e.key < k; });
  return static_cast<std::size_t>(it - pages.begin());
}

}  // namespace

// ---- inside a band -------------------------------------------------------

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
  std::size_t n = 0;
  for (const Span& s : spans_) n += size_of(s);
  return n;
}

void Band::grow(std::size_t ri) {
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
  grow(ri);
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
    ri = lower(row);
    spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(ri),
                  Span{row, static_cast<uint32_t>(cells_.size()), kPacked});
    cols_.push_back(col);
    cells_.push_back(std::move(cell));
    set_size(spans_[ri], 1, true);
    return true;
  }
  const Span& s = spans_[ri];
  const std::size_t n = size_of(s);
  const uint32_t* first = cols_.data() + s.begin;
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

bool Band::erase_in_row(std::size_t ri, std::size_t lo, std::size_t hi, std::vector<std::pair<CellRef, Cell>>* out) {
  Span& s = spans_[ri];
  const std::size_t n = size_of(s), cap = cap_of(s), b = s.begin, gone = hi - lo;
  if (gone == 0) return false;
  for (std::size_t k = lo; k < hi; ++k) {
    Cell c = std::exchange(cells_[b + k], Cell());
    if (out) out->emplace_back(CellRef{s.row, cols_[b + k]}, std::move(c));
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
  const std::size_t k = slot - spans_[ri].begin;
  erase_in_row(ri, k, k + 1, nullptr);
  settle();
  return out;
}

void Band::assign_row(std::size_t ri, std::vector<uint32_t>& cols, std::vector<Cell>& cells) {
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
  if (!spans_.empty() && spans_.back().row >= row) {
    for (std::size_t k = 0; k < n; ++k) put(row, cols[k], std::move(cells[k]));
    return;
  }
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
  return b;
}

void Band::settle() {
  if (unused_ >= 16 && unused_ * 2 > cells_.size()) compact();
}

void Band::compact() {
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

std::size_t CellStore::page_lower(uint32_t key) const { return key_lower(pages_, key); }

const BandPage* CellStore::page_at(uint32_t key) const {
  const std::size_t i = page_lower(key);
  return i < pages_.size() && pages_[i].key == key ? pages_[i].page.get() : nullptr;
}

const Band* CellStore::band_at(uint32_t key) const {
  const BandPage* p = page_at(page_key(key));
  return p ? p->bands[key & kSlotMask].get() : nullptr;
}

Band* CellStore::band_mut(uint32_t key) {
  const std::size_t i = page_lower(page_key(key));
  if (i >= pages_.size() || pages_[i].key != page_key(key) || !pages_[i].page->bands[key & kSlotMask]) return nullptr;
  return &pages_[i].page.make_mut().bands[key & kSlotMask].make_mut();
}

namespace {

// The handle of the key's band in its page, the page made unique (and
// created when missing); a band is made empty there when there was none.
BandRef& band_slot(std::vector<PageEntry>& pages, uint32_t key) {
  const uint32_t pk = page_key(key);
  const std::size_t i = key_lower(pages, pk);
  if (i >= pages.size() || pages[i].key != pk)
    pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(i), PageEntry{pk, PageRef::make()});
  BandPage& p = pages[i].page.make_mut();
  BandRef& h = p.bands[key & kSlotMask];
  if (!h) {
    h = BandRef::make();
    ++p.count;
  }
  return h;
}

}  // namespace

Band& CellStore::open_band(uint32_t key) { return band_slot(pages_, key).make_mut(); }

void CellStore::drop_band(uint32_t key) {
  const std::size_t i = page_lower(page_key(key));
  if (i >= pages_.size() || pages_[i].key != page_key(key) || !pages_[i].page->bands[key & kSlotMask]) return;
  BandPage& p = pages_[i].page.make_mut();
  p.bands[key & kSlotMask].reset();
  if (--p.count == 0) pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
}

void CellStore::replace_band(uint32_t key, Band band) {
  if (band.spans_.empty()) {
    drop_band(key);
    return;
  }
  band_slot(pages_, key) = BandRef::make(std::move(band));
}

std::vector<BandEntry> CellStore::bands() const {
  std::vector<BandEntry> out;
  for (const PageEntry& e : pages_)
    for (uint32_t slot = 0; slot < kPageBands; ++slot)
      if (e.page->bands[slot]) out.push_back({e.key * kPageBands + slot, e.page->bands[slot]});
  return out;
}

// ---- reading and writing -------------------------------------------------

const Cell* CellStore::get(uint32_t row, uint32_t col) const {
  const Band* b = band_at(band_key(row));
  return b ? b->find(row, col) : nullptr;
}

Cell* CellStore::get_mut(uint32_t row, uint32_t col) {
  // Look before writing, so that a miss copies nothing.
  if (!get(row, col)) return nullptr;
  return band_mut(band_key(row))->find_mut(row, col);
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
  if (!open_band(band_key(row)).put(row, col, std::move(cell))) return;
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
  const uint32_t key = band_key(row);
  // A cell inside the used range leaves it as it was.
  if (used_.known && used_.range) {
    const RangeRef& u = *used_.range;
    if (row == u.start.row || row == u.end.row || col == u.start.col || col == u.end.col) forget_used();
  }
  Band& b = *band_mut(key);
  std::optional<Cell> out = b.take(row, col);
  if (b.spans_.empty()) drop_band(key);
  if (len_ > 0) --len_;
  return out;
}

std::optional<RangeRef> CellStore::used_range() const {
  if (used_.known) return used_.range;
  std::optional<uint32_t> top, bottom, left, right;
  each_band(0, kMax32, [&](uint32_t, const Band& b) {
    for (const BandRow r : b.rows()) {
      if (r.cols.empty()) continue;
      if (!top) top = r.row;
      bottom = r.row;
      if (!left || r.cols.front() < *left) left = r.cols.front();
      if (!right || r.cols.back() > *right) right = r.cols.back();
    }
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
    for (BandRef& h : page.bands) {
      if (!h) continue;
      Band& b = h.make_mut();
      for (const Band::Span& r : b.spans_) {
        const std::size_t n = Band::size_of(r);
        if (r.row > kLastRow) {
          off_grid += n;
          continue;
        }
        for (std::size_t i = r.begin; i < r.begin + n; ++i) {
          if (b.cols_[i] > kLastCol) {
            ++off_grid;
            continue;
          }
          set(r.row, b.cols_[i], std::move(b.cells_[i]));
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
    const uint32_t pk = page_key(e.key);
    if (s.pages_.empty() || s.pages_.back().key != pk) s.pages_.push_back({pk, PageRef::make()});
    BandPage& p = s.pages_.back().page.make_mut();
    if (!p.bands[e.key & kSlotMask]) ++p.count;
    p.bands[e.key & kSlotMask] = std::move(e.band);
  }
  s.len_ = len;
  return s;
}

// ---- iteration -----------------------------------------------------------

CellIter::CellIter(const CellStore* s, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1)
    : store_(s), r0_(r0), r1_(r1), c0_(c0), c1_(c1) {
  if (r0 > r1 || c0 > c1 || s->pages_.empty()) return;
  last_key_ = band_key(r1);
  pi_ = s->page_lower(page_key(band_key(r0)));
  key_ = band_key(r0);
  seek();
  if (band_ != nullptr) enter_band();
  settle();
}

void CellIter::seek() {
  band_ = nullptr;
  const auto& pages = store_->pages_;
  for (; pi_ < pages.size() && pages[pi_].key <= page_key(last_key_); ++pi_) {
    const uint32_t pk = pages[pi_].key;
    if (pk < page_key(key_)) continue;
    const uint32_t from = pk == page_key(key_) ? key_ & kSlotMask : 0;
    for (uint32_t slot = from; slot < kPageBands; ++slot) {
      const uint32_t key = pk * kPageBands + slot;
      if (key > last_key_) return;
      if (const Band* b = pages[pi_].page->bands[slot].get()) {
        key_ = key;
        band_ = b;
        return;
      }
    }
  }
}

void CellIter::next_band() {
  if (key_ >= last_key_) {
    band_ = nullptr;
    return;
  }
  ++key_;
  seek();
}

bool CellIter::enter_band() {
  const Band& b = *band_;
  ri_ = r0_ == 0 ? 0 : b.lower(r0_);
  re_ = r1_ == kMax32 ? b.row_count() : b.lower(r1_ + 1);
  if (ri_ < re_) return enter_row();
  ci_ = ce_ = 0;
  return false;
}

IterView<CellIter> CellStore::iter_range(const RangeRef& range) const {
  return {CellIter(this, range.start.row, range.end.row, range.start.col, range.end.col)};
}

IterView<RowIter> CellStore::row(uint32_t row, uint32_t first, uint32_t last) const {
  if (first > last) return {};
  const Band* b = band_at(band_key(row));
  if (!b) return {};
  const std::size_t ri = b->index_of(row);
  if (ri == Band::npos) return {};
  const BandRow r = b->row_at(ri);
  const auto lo = std::lower_bound(r.cols.begin(), r.cols.end(), first);
  const auto hi = last == kMax32 ? r.cols.end() : std::lower_bound(lo, r.cols.end(), last + 1);
  return {RowIter(r, static_cast<std::size_t>(lo - r.cols.begin()), static_cast<std::size_t>(hi - r.cols.begin()))};
}

const Cell* CellCursor::get(uint32_t row, uint32_t col) {
  const uint32_t key = band_key(row);
  if (!has_band_ || key != key_) {
    band_ = store_->band_at(key);
    key_ = key;
    has_band_ = true;
    has_row_ = false;
  }
  if (band_ == nullptr) return nullptr;
  if (!has_row_ || row != row_) {
    // Walks go row after row: try the row after the last one first.
    const std::size_t next = has_row_ && ri_ != Band::npos ? next_row_ + 1 : 0;
    if (next != 0 && next < band_->row_count() && band_->spans_[next].row == row) {
      ri_ = next;
      next_row_ = next;
    } else {
      const std::size_t i = band_->lower(row);
      ri_ = i < band_->row_count() && band_->spans_[i].row == row ? i : Band::npos;
      next_row_ = i;
    }
    row_ = row;
    has_row_ = true;
  }
  if (ri_ == Band::npos) return nullptr;
  const std::size_t slot = band_->slot_of(ri_, col);
  return slot == Band::npos ? nullptr : &band_->cells_[slot];
}

const Cell* CellWriteCursor::get(uint32_t row, uint32_t col) {
  row_ = row;
  found_ = read_.get(row, col);
  return found_;
}

Cell* CellWriteCursor::writable() {
  const uint32_t key = band_key(row_);
  // The slot of the cell found: a band's copy keeps every slot where it
  // was, so the cell sits at the same slot of the unique band, which reads
  // go to from now on.
  const std::size_t slot = static_cast<std::size_t>(found_ - read_.band_->cells_.data());
  if (!has_unique_ || key != unique_key_) {
    unique_ = store_->band_mut(key);
    unique_key_ = key;
    has_unique_ = true;
    read_.band_ = unique_;
  }
  // The caller may give the cell a formula.
  unique_->code_ = true;
  return &unique_->cells_[slot];
}

// ---- building from rows --------------------------------------------------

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
  rows_.push_back({row_, static_cast<uint32_t>(n)});
  len_ += n;
  row_start_ = cols_.size();
}

void StoreBuilder::close_band() {
  if (rows_.empty()) return;
  if (merge_) {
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
  bands_.push_back({key_, BandRef::make(Band::of_rows(rows_, std::move(cols_), std::move(cells_)))});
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
  for (const Band::RowCount& r : rows_) {
    if (r.row == row) return among(begin, begin + r.cells);
    begin += r.cells;
  }
  return std::nullopt;
}

const Cell* StoreBuilder::get(uint32_t row, uint32_t col) const {
  if (direct_) return into_->get(row, col);
  if (const auto found = gathered(row, col)) return (*found)->is_empty() ? nullptr : *found;
  // Merged bands, and the bands not reached yet, are the store's.
  if (merge_) return into_->get(row, col);
  if (!started_ || row > row_ || band_key(row) == key_) return nullptr;
  const uint32_t key = band_key(row);
  const auto band = std::lower_bound(bands_.begin(), bands_.end(), key,
                                     [](const BandEntry& e, uint32_t k) { return e.key < k; });
  return band != bands_.end() && band->key == key ? band->band->find(row, col) : nullptr;
}

// ---- moving and taking ---------------------------------------------------

namespace {

// The offsets [lo, hi) of a row's cells with c0 <= column <= c1.
std::pair<std::size_t, std::size_t> col_window(const BandRow& r, uint32_t c0, uint32_t c1) {
  const auto lo = std::lower_bound(r.cols.begin(), r.cols.end(), c0);
  const auto hi = c1 == kMax32 ? r.cols.end() : std::lower_bound(lo, r.cols.end(), c1 + 1);
  return {static_cast<std::size_t>(lo - r.cols.begin()), static_cast<std::size_t>(hi - r.cols.begin())};
}

}  // namespace

std::vector<std::pair<CellRef, Cell>> CellStore::take_rect(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
  std::vector<std::pair<CellRef, Cell>> out;
  if (r0 > r1 || c0 > c1) return out;
  forget_used();
  const uint32_t first = band_key(r0), last = band_key(r1);
  bool emptied = false;
  for (std::size_t pi = page_lower(page_key(first)); pi < pages_.size() && pages_[pi].key <= page_key(last); ++pi) {
    for (uint32_t slot = 0; slot < kPageBands; ++slot) {
      const uint32_t key = pages_[pi].key * kPageBands + slot;
      if (key < first) continue;
      if (key > last) break;
      // Look before writing, so a band without cells in the rectangle stays
      // shared with every snapshot.
      const Band* cb = pages_[pi].page->bands[slot].get();
      if (!cb) continue;
      const std::size_t ri0 = cb->lower(r0), ri1 = r1 == kMax32 ? cb->row_count() : cb->lower(r1 + 1);
      bool any = false;
      for (std::size_t ri = ri0; ri < ri1 && !any; ++ri) {
        const auto [lo, hi] = col_window(cb->row_at(ri), c0, c1);
        any = lo < hi;
      }
      if (!any) continue;
      BandPage& page = pages_[pi].page.make_mut();
      Band& b = page.bands[slot].make_mut();
      for (std::size_t ri = ri0, end = ri1; ri < end;) {
        const auto [lo, hi] = col_window(b.row_at(ri), c0, c1);
        const std::size_t before = out.size();
        const bool gone = b.erase_in_row(ri, lo, hi, &out);
        const uint64_t taken = out.size() - before;
        len_ = len_ > taken ? len_ - taken : 0;
        if (gone)
          --end;
        else
          ++ri;
      }
      b.settle();
      if (b.spans_.empty()) {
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
  // rows stay in it.
  Band* band = nullptr;
  uint32_t band_key_now = 0;
  std::vector<uint32_t> merged_cols;
  std::vector<Cell> merged;
  std::size_t i = 0;
  while (i < cells.size()) {
    const uint32_t row = cells[i].first.row;
    std::size_t j = i;
    while (j < cells.size() && cells[j].first.row == row) ++j;
    // cells[i, j) belong to one row, columns ascending.
    if (band == nullptr || band_key(row) != band_key_now) {
      if (band != nullptr) band->settle();
      band = &open_band(band_key(row));
      band_key_now = band_key(row);
    }
    Band& b = *band;
    const std::size_t ri = b.index_of(row);
    if (ri == Band::npos || b.cols_[b.spans_[ri].begin + Band::size_of(b.spans_[ri]) - 1] < cells[i].first.col) {
      for (std::size_t k = i; k < j; ++k) {
        if (cells[k].second.is_empty()) continue;
        if (b.put(row, cells[k].first.col, std::move(cells[k].second))) ++len_;
      }
    } else {
      // Merge the two sorted runs; an incoming cell replaces a stored one.
      const Band::Span& sp = b.spans_[ri];
      const std::size_t n = Band::size_of(sp), base = sp.begin;
      merged_cols.clear();
      merged.clear();
      std::size_t a = 0, k = i;
      while (a < n || k < j) {
        if (k < j && cells[k].second.is_empty()) {
          ++k;
          continue;
        }
        if (k >= j || (a < n && b.cols_[base + a] < cells[k].first.col)) {
          merged_cols.push_back(b.cols_[base + a]);
          merged.push_back(std::exchange(b.cells_[base + a], Cell()));
          ++a;
        } else {
          if (a < n && b.cols_[base + a] == cells[k].first.col)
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
    if (b.spans_.empty()) {
      drop_band(band_key_now);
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
  const UsedRange used = std::exchange(used_, {});
  // The first row the shift writes to. Moving up onto rows that hold cells
  // merges rows cell by cell: the general path below does that.
  const uint32_t lowest = by > 0 ? at : static_cast<uint32_t>(std::max<int64_t>(0, int64_t{at} + by));
  if (lowest < at) {
    bool landing = false;
    each_band(band_key(lowest), band_key(at - 1), [&](uint32_t, const Band& b) {
      const std::size_t i = b.lower(lowest);
      landing = landing || (i < b.row_count() && b.spans_[i].row < at);
    });
    if (landing) {
      put_sorted(move_all(take_rect(at, kMax32, 0, kMax32), true, by));
      return;
    }
  }
  // Every band from the first one written on is rebuilt in one pass, rows in
  // order: the rows kept in place come before every moved one, so the rows
  // reach their new bands sorted and each band is made whole, its lists
  // sized once. Bands before stay shared; cells of a band no snapshot
  // shares are moved instead of copied.
  const uint32_t first_key = band_key(lowest);
  const std::size_t pi = page_lower(page_key(first_key));
  std::vector<PageEntry> tail(std::make_move_iterator(pages_.begin() + static_cast<std::ptrdiff_t>(pi)),
                              std::make_move_iterator(pages_.end()));
  pages_.resize(pi);
  PageRef head;  // the bands of the first page that come before first_key
  // The bands from first_key on in key order, each with itself writable
  // when no snapshot shares it (its cells are then moved, not copied).
  struct Source {
    const Band* band;
    Band* own;
  };
  std::vector<Source> sources;
  for (PageEntry& e : tail) {
    const bool page_own = e.page.unique();
    for (uint32_t slot = 0; slot < kPageBands; ++slot) {
      const BandRef& h = e.page->bands[slot];
      if (!h || e.key * kPageBands + slot < first_key) continue;
      sources.push_back({h.get(), page_own && h.unique() ? &e.page.make_mut().bands[slot].make_mut() : nullptr});
    }
  }
  // A row's new index, or -1 when it moves off the grid; |by| beyond 2^33
  // cannot land on the grid and is clamped to keep the sum exact.
  constexpr int64_t kFar = int64_t{1} << 33;
  const int64_t step = std::clamp(by, -kFar, kFar);
  const auto target = [&](uint32_t row) -> int64_t {
    if (row < at) return row;
    const int64_t to = int64_t{row} + step;
    return to < 0 || to > int64_t{kLastRow} ? -1 : to;
  };
  // First the size of every new band, then the bands themselves, each
  // filled packed in row order.
  struct Target {
    uint32_t key;
    std::size_t rows = 0, cells = 0;
  };
  std::vector<Target> targets;
  uint64_t dropped = 0;
  for (const Source& src : sources)
    for (const Band::Span& sp : src.band->spans_) {
      const int64_t to = target(sp.row);
      if (to < 0) {
        dropped += Band::size_of(sp);
        continue;
      }
      const uint32_t key = band_key(static_cast<uint32_t>(to));
      if (targets.empty() || targets.back().key != key) targets.push_back({key});
      ++targets.back().rows;
      targets.back().cells += Band::size_of(sp);
    }
  std::vector<BandEntry> built;
  built.reserve(targets.size());
  std::size_t ti = 0;
  Band band;
  std::size_t filled = 0;  // the band's slots, its stretch still to copy included
  // Rows whose slots follow one another in one old band and that land in
  // one new band are copied as one stretch: a row holds few cells, so
  // copying row by row would cost more in calls than in cells.
  const Source* run = nullptr;
  std::size_t run_from = 0, run_past = 0;
  const auto copy_run = [&] {
    if (run == nullptr || run_from == run_past) return;
    const auto from = static_cast<std::ptrdiff_t>(run_from), past = static_cast<std::ptrdiff_t>(run_past);
    const std::size_t at_slot = band.cells_.size();
    band.cols_.insert(band.cols_.end(), run->band->cols_.begin() + from, run->band->cols_.begin() + past);
    if (run->own)
      band.cells_.insert(band.cells_.end(), std::make_move_iterator(run->own->cells_.begin() + from),
                         std::make_move_iterator(run->own->cells_.begin() + past));
    else
      band.cells_.insert(band.cells_.end(), run->band->cells_.begin() + from, run->band->cells_.begin() + past);
    // Only cells of an old band marked as holding code can hold any.
    if (run->band->code_ && !band.code_)
      band.code_ = std::any_of(band.cells_.begin() + static_cast<std::ptrdiff_t>(at_slot), band.cells_.end(), holds_code);
    run = nullptr;
  };
  const auto close = [&] {
    copy_run();
    if (band.spans_.empty()) return;
    built.push_back({targets[ti].key, BandRef::make(std::move(band))});
    band = Band();
    filled = 0;
    ++ti;
  };
  for (const Source& src : sources)
    for (const Band::Span& sp : src.band->spans_) {
      const int64_t to = target(sp.row);
      if (to < 0) continue;
      const auto row = static_cast<uint32_t>(to);
      if (!band.spans_.empty() && band_key(row) != targets[ti].key) close();
      if (band.spans_.empty()) {
        band.spans_.reserve(targets[ti].rows);
        band.cols_.reserve(targets[ti].cells);
        band.cells_.reserve(targets[ti].cells);
      }
      const std::size_t n = Band::size_of(sp);
      band.spans_.push_back(Band::Span{row, static_cast<uint32_t>(filled), static_cast<uint32_t>(n) | Band::kPacked});
      filled += n;
      if (run != &src || sp.begin != run_past) {
        copy_run();
        run = &src;
        run_from = run_past = sp.begin;
      }
      run_past += n;
    }
  close();
  // The bands of the first page before first_key stay as they were.
  for (PageEntry& e : tail) {
    if (e.key != page_key(first_key)) break;
    for (uint32_t slot = 0; slot < (first_key & kSlotMask); ++slot)
      if (const BandRef& h = e.page->bands[slot]) {
        if (!head) head = PageRef::make();
        BandPage& p = head.make_mut();
        p.bands[slot] = h;
        ++p.count;
      }
  }
  tail.clear();
  if (head) pages_.push_back({page_key(first_key), std::move(head)});
  CellStore moved_part = from_parts(std::move(built), 0);
  for (PageEntry& e : moved_part.pages_) {
    if (pages_.empty() || pages_.back().key != e.key) {
      pages_.push_back(std::move(e));
      continue;
    }
    // The page of the first band rebuilt: its earlier bands stayed here.
    BandPage& into = pages_.back().page.make_mut();
    for (uint32_t slot = 0; slot < kPageBands; ++slot)
      if (e.page->bands[slot]) {
        into.bands[slot] = e.page->bands[slot];
        ++into.count;
      }
  }
  len_ = len_ >= dropped ? len_ - dropped : 0;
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

void CellStore::move_rows(uint32_t first, std::span<const uint32_t> from, uint32_t c0, uint32_t c1,
                          const MovedFn& moved) {
  if (from.empty() || c0 > c1) return;
  forget_used();
  const std::size_t n = from.size();
  const uint32_t last = static_cast<uint32_t>(first + (n - 1));
  const uint32_t k0 = band_key(first), k1 = band_key(last);
  const std::size_t nbands = std::size_t{k1} - k0 + 1;
  std::vector<const Band*> old(nbands, nullptr);
  // Each stored row of the block: how many of its cells lie left of the
  // window and inside it; and how many cells each row takes.
  std::vector<uint32_t> left(n, 0), inside(n, 0), take(n, 0);
  each_band(k0, k1, [&](uint32_t key, const Band& b) {
    old[key - k0] = &b;
    for (std::size_t ri = b.lower(first); ri < b.row_count() && b.spans_[ri].row <= last; ++ri) {
      const auto [lo, hi] = col_window(b.row_at(ri), c0, c1);
      left[b.spans_[ri].row - first] = static_cast<uint32_t>(lo);
      inside[b.spans_[ri].row - first] = static_cast<uint32_t>(hi - lo);
    }
  });
  // Rows whose source lies in another band than the row before's source
  // (or the band after it): jumps across the block.
  std::size_t jumps = 0;
  for (std::size_t i = 0, prev = 0; i < n; ++i) {
    if (from[i] == kNoRow) continue;
    const std::size_t key = band_key(from[i]);
    jumps += key != prev && key != prev + 1;
    prev = key;
  }
  // Row by row, each new band is written at once: the rows outside the
  // block whole, the rows of the block with their own cells around the
  // window they take, which `window(i, cols, cells)` appends.
  std::vector<Band> built(nbands);
  std::vector<Band::RowCount> rows;
  const auto write_band = [&](std::size_t bi, auto&& window) {
    const uint32_t key = static_cast<uint32_t>(k0 + bi);
    const Band* b = old[bi];
    const uint32_t lo = std::max(first, key << kBandShift);
    const uint32_t hi = std::min(last, (key << kBandShift) | (kBandRows - 1));
    std::size_t total = b ? b->cell_count() : 0;
    for (uint32_t row = lo;; ++row) {
      total = total + take[row - first] - inside[row - first];
      if (row == hi) break;
    }
    std::vector<uint32_t> cols;
    std::vector<Cell> cells;
    cols.reserve(total);
    cells.reserve(total);
    const auto own = [&](const BandRow& r, std::size_t from_at, std::size_t to) {
      cols.insert(cols.end(), r.cols.begin() + static_cast<std::ptrdiff_t>(from_at),
                  r.cols.begin() + static_cast<std::ptrdiff_t>(to));
      cells.insert(cells.end(), r.cells.begin() + static_cast<std::ptrdiff_t>(from_at),
                   r.cells.begin() + static_cast<std::ptrdiff_t>(to));
    };
    rows.clear();
    std::size_t ri = 0;
    const std::size_t rn = b ? b->row_count() : 0;
    const auto whole = [&](std::size_t at) {
      const BandRow r = b->row_at(at);
      rows.push_back({r.row, static_cast<uint32_t>(r.size())});
      own(r, 0, r.size());
    };
    for (; ri < rn && b->spans_[ri].row < lo; ++ri) whole(ri);
    for (uint32_t row = lo;; ++row) {
      const std::size_t i = row - first;
      const std::size_t before = cells.size();
      BandRow mine;
      if (ri < rn && b->spans_[ri].row == row) mine = b->row_at(ri++);
      own(mine, 0, left[i]);
      if (take[i] > 0) {
        window(i, cols, cells);
        if (moved)
          for (std::size_t q = cells.size() - take[i]; q < cells.size(); ++q) moved(cells[q], from[i], row);
      }
      own(mine, std::size_t{left[i]} + inside[i], mine.size());
      if (cells.size() > before) rows.push_back({row, static_cast<uint32_t>(cells.size() - before)});
      if (row == hi) break;
    }
    for (; ri < rn; ++ri) whole(ri);
    built[bi] = Band::of_rows(rows, std::move(cols), std::move(cells));
  };
  if (jumps <= nbands) {
    // The sources lie near one another (rows closing up): each window is
    // copied from its source directly.
    for (std::size_t i = 0; i < n; ++i)
      if (from[i] != kNoRow) take[i] = inside[from[i] - first];
    for (std::size_t bi = 0; bi < nbands; ++bi)
      write_band(bi, [&](std::size_t i, std::vector<uint32_t>& cols, std::vector<Cell>& cells) {
        const uint32_t src = from[i];
        const Band& b = *old[band_key(src) - k0];
        const BandRow r = b.row_at(b.index_of(src));
        const std::size_t at = left[src - first];
        cols.insert(cols.end(), r.cols.begin() + static_cast<std::ptrdiff_t>(at),
                    r.cols.begin() + static_cast<std::ptrdiff_t>(at + take[i]));
        cells.insert(cells.end(), r.cells.begin() + static_cast<std::ptrdiff_t>(at),
                     r.cells.begin() + static_cast<std::ptrdiff_t>(at + take[i]));
      });
  } else {
    // Sources all over the block: copied straight to their rows, nearly
    // every window would cost a walk of the page tables. They are copied
    // twice instead, each time in a near order: in source order into a
    // list per group of destination bands, then group by group into their
    // places.
    constexpr std::size_t kGroupBands = 64;
    const std::size_t ngroups = (nbands + kGroupBands - 1) / kGroupBands;
    const auto group_of = [&](std::size_t i) { return (band_key(static_cast<uint32_t>(first + i)) - k0) / kGroupBands; };
    // The row taking each source, and the rows taking a source again.
    std::vector<uint32_t> dest(n, kNoRow);
    std::vector<std::pair<uint32_t, uint32_t>> again;
    {
      std::vector<bool> seen(n, false);
      for (std::size_t i = 0; i < n; ++i) {
        if (from[i] == kNoRow) continue;
        const std::size_t s = from[i] - first;
        if (seen[s]) {
          again.emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(i));
        } else {
          seen[s] = true;
          dest[s] = static_cast<uint32_t>(i);
        }
      }
      std::sort(again.begin(), again.end());
    }
    // Calls f(row) for each row taking source s; the sources come in
    // order, `a` walking `again` alongside.
    const auto takers = [&](std::size_t s, std::size_t& a, auto&& f) {
      if (dest[s] != kNoRow) f(dest[s]);
      for (; a < again.size() && again[a].first <= s; ++a)
        if (again[a].first == s) f(again[a].second);
    };
    struct Arrivals {
      std::vector<uint32_t> rows;  // the rows the windows go to, in arrival order
      std::vector<uint32_t> cols;
      std::vector<Cell> cells;
    };
    std::vector<Arrivals> groups(ngroups);
    {
      // What each row takes and each group receives, the sources read in
      // order (the rows' counts are written scattered, never read so).
      std::vector<std::size_t> windows(ngroups, 0), held(ngroups, 0);
      std::size_t a = 0;
      for (std::size_t s = 0; s < n; ++s)
        if (inside[s] > 0)
          takers(s, a, [&](uint32_t i) {
            take[i] = inside[s];
            ++windows[group_of(i)];
            held[group_of(i)] += inside[s];
          });
      for (std::size_t g = 0; g < ngroups; ++g) {
        groups[g].rows.reserve(windows[g]);
        groups[g].cols.reserve(held[g]);
        groups[g].cells.reserve(held[g]);
      }
    }
    std::size_t a = 0;
    each_band(k0, k1, [&](uint32_t, const Band& b) {
      for (std::size_t ri = b.lower(first); ri < b.row_count() && b.spans_[ri].row <= last; ++ri) {
        const std::size_t s = b.spans_[ri].row - first;
        if (inside[s] == 0) continue;
        const std::size_t lo = b.spans_[ri].begin + left[s], hi = lo + inside[s];
        takers(s, a, [&](uint32_t i) {
          Arrivals& g = groups[group_of(i)];
          g.rows.push_back(i);
          g.cols.insert(g.cols.end(), b.cols_.begin() + static_cast<std::ptrdiff_t>(lo),
                        b.cols_.begin() + static_cast<std::ptrdiff_t>(hi));
          g.cells.insert(g.cells.end(), b.cells_.begin() + static_cast<std::ptrdiff_t>(lo),
                         b.cells_.begin() + static_cast<std::ptrdiff_t>(hi));
        });
      }
    });
    std::vector<uint32_t> place;  // where each row's window arrived in its group's list
    for (std::size_t g = 0; g < ngroups; ++g) {
      Arrivals& got = groups[g];
      const std::size_t b0 = g * kGroupBands, b1 = std::min(nbands, b0 + kGroupBands);
      const std::size_t i0 = std::max<std::size_t>(first, (k0 + b0) << kBandShift) - first;
      place.assign(std::min(n, ((k0 + b1) << kBandShift) - first) - i0, 0);
      uint32_t at = 0;
      for (const uint32_t i : got.rows) {
        place[i - i0] = at;
        at += take[i];
      }
      for (std::size_t bi = b0; bi < b1; ++bi)
        write_band(bi, [&](std::size_t i, std::vector<uint32_t>& cols, std::vector<Cell>& cells) {
          const std::size_t p = place[i - i0];
          cols.insert(cols.end(), got.cols.begin() + static_cast<std::ptrdiff_t>(p),
                      got.cols.begin() + static_cast<std::ptrdiff_t>(p + take[i]));
          cells.insert(cells.end(), std::make_move_iterator(got.cells.begin() + static_cast<std::ptrdiff_t>(p)),
                       std::make_move_iterator(got.cells.begin() + static_cast<std::ptrdiff_t>(p + take[i])));
        });
      got = {};
    }
  }
  // Every source read, the bands are filed.
  for (uint32_t key = k0; key <= k1; ++key) {
    const uint64_t was = old[key - k0] ? old[key - k0]->cell_count() : 0;
    Band& nb = built[key - k0];
    len_ = len_ - std::min(len_, was) + nb.cells_.size();
    replace_band(key, std::move(nb));
  }
}

void CellStore::set_band_rows(uint32_t key, std::span<const Band::RowCount> rows, std::span<const uint32_t> cols,
                              std::span<Cell> cells) {
  forget_used();
  // The old cells are moved when no other store shares the band, else
  // copied.
  Band* own = nullptr;
  const Band* old = nullptr;
  const std::size_t pi = page_lower(page_key(key));
  if (pi < pages_.size() && pages_[pi].key == page_key(key)) {
    PageRef& page = pages_[pi].page;
    const BandRef& h = page->bands[key & kSlotMask];
    old = h.get();
    if (old && page.unique() && h.unique()) own = &page.make_mut().bands[key & kSlotMask].make_mut();
  }
  std::vector<Band::RowCount> out_rows;
  std::vector<uint32_t> out_cols;
  std::vector<Cell> out_cells;
  const std::size_t was = old ? old->cell_count() : 0;
  out_rows.reserve((old ? old->row_count() : 0) + rows.size());
  out_cols.reserve(was + cells.size());
  out_cells.reserve(was + cells.size());
  const auto take_old = [&](std::size_t slot) {
    out_cols.push_back(old->cols_[slot]);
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
    const bool from_old = oi < on && (gi >= rows.size() || old->spans_[oi].row <= rows[gi].row);
    const bool from_new = gi < rows.size() && (oi >= on || rows[gi].row <= old->spans_[oi].row);
    const uint32_t row = from_new ? rows[gi].row : old->spans_[oi].row;
    std::size_t a = 0, an = 0, b = 0;
    if (from_old) {
      a = old->spans_[oi].begin;
      an = a + Band::size_of(old->spans_[oi]);
      ++oi;
    }
    const std::size_t k0 = at, kn = from_new ? at + rows[gi].cells : at;
    if (from_new) {
      at = kn;
      ++gi;
    }
    // Both rows' columns ascending: a new cell replaces (or removes) the
    // old one at its column.
    b = k0;
    while (a < an || b < kn) {
      if (b >= kn || (a < an && old->cols_[a] < cols[b])) {
        take_old(a++);
      } else {
        if (a < an && old->cols_[a] == cols[b]) ++a;
        take_new(b++);
      }
    }
    if (out_cells.size() > before) out_rows.push_back({row, static_cast<uint32_t>(out_cells.size() - before)});
  }
  len_ = len_ - std::min<uint64_t>(len_, was) + out_cells.size();
  replace_band(key, Band::of_rows(out_rows, std::move(out_cols), std::move(out_cells)));
}

std::vector<std::pair<CellRef, Cell>> CellStore::take_range(const RangeRef& range) {
  return take_rect(range.start.row, range.end.row, range.start.col, range.end.col);
}

// ---- comparing -----------------------------------------------------------

std::vector<CellRef> CellStore::diff(const CellStore& other) const {
  auto lookup = [](const Band* b, uint32_t row, uint32_t col) -> const Cell* { return b ? b->find(row, col) : nullptr; };
  std::vector<CellRef> out;
  auto compare = [&](const Band* ba, const Band* bb) {
    if (ba) {
      for (const BandRow r : ba->rows()) {
        for (std::size_t i = 0; i < r.size(); ++i) {
          const Cell* o = lookup(bb, r.row, r.cols[i]);
          if (!o || !(*o == r.cells[i])) out.push_back({r.row, r.cols[i]});
        }
      }
    }
    if (bb) {
      for (const BandRow r : bb->rows()) {
        for (std::size_t i = 0; i < r.size(); ++i)
          if (!lookup(ba, r.row, r.cols[i])) out.push_back({r.row, r.cols[i]});
      }
    }
  };
  // Both page lists in key order at once; a shared page holds no difference.
  std::size_t i = 0, j = 0;
  while (i < pages_.size() || j < other.pages_.size()) {
    const uint32_t ka = i < pages_.size() ? pages_[i].key : kMax32;
    const uint32_t kb = j < other.pages_.size() ? other.pages_[j].key : kMax32;
    const uint32_t key = std::min(ka, kb);
    const PageEntry* pa = ka == key && i < pages_.size() ? &pages_[i++] : nullptr;
    const PageEntry* pb = kb == key && j < other.pages_.size() ? &other.pages_[j++] : nullptr;
    if (pa && pb && pa->page.same(pb->page)) continue;
    for (uint32_t slot = 0; slot < kPageBands; ++slot) {
      const BandRef* ha = pa ? &pa->page->bands[slot] : nullptr;
      const BandRef* hb = pb ? &pb->page->bands[slot] : nullptr;
      const Band* ba = ha ? ha->get() : nullptr;
      const Band* bb = hb ? hb->get() : nullptr;
      if ((!ba && !bb) || (ba && bb && ha->same(*hb))) continue;
      compare(ba, bb);
    }
  }
  return out;
}

uint64_t CellStore::retained_bytes_against(const CellStore& earlier) const {
  uint64_t total = 0;
  // Only formulas, texts and arrays can share memory with the earlier cell.
  const auto may_share = [](const Cell& c) { return c.formula || c.value.is_text() || c.value.is_array(); };
  auto add_band = [&](const Band& band, const Band* prev) {
    total = sat_add(total, 24);
    // Both bands' rows and each row's columns ascend, so the earlier cell at
    // the same place is found by walking the earlier band alongside.
    const std::size_t prev_rows = prev ? prev->row_count() : 0;
    std::size_t pi = 0;
    for (const Band::Span& s : band.spans_) {
      const std::size_t n = Band::size_of(s);
      total = sat_add(total, sat_add(28, sat_mul(n, 76)));
      const Cell* cells = band.cells_.data() + s.begin;
      const uint32_t* cols = band.cols_.data() + s.begin;
      std::size_t i = 0;
      while (i < n && !may_share(cells[i])) ++i;
      if (i == n) continue;
      while (pi < prev_rows && prev->spans_[pi].row < s.row) ++pi;
      const BandRow pr = pi < prev_rows && prev->spans_[pi].row == s.row ? prev->row_at(pi) : BandRow{};
      std::size_t pk = 0;
      for (; i < n; ++i) {
        const Cell& c = cells[i];
        if (!may_share(c)) continue;
        while (pk < pr.size() && pr.cols[pk] < cols[i]) ++pk;
        const Cell* old = pk < pr.size() && pr.cols[pk] == cols[i] ? &pr.cells[pk] : nullptr;
        if (c.formula && !(old && old->formula.same(c.formula))) {
          total = sat_add(total, sat_add(56, c.formula->text.size()));
          if (c.formula->cached_expr) {
            uint64_t nodes = 0;
            c.formula->cached_expr->walk([&](const quarn_formula::Expr&) { ++nodes; });
            total = sat_add(total, sat_mul(nodes, 96));
          }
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
  for (const PageEntry& e : pages_) {
    const BandPage* prev_page = earlier.page_at(e.key);
    if (prev_page == e.page.get()) continue;
    for (uint32_t slot = 0; slot < kPageBands; ++slot) {
      const BandRef& h = e.page->bands[slot];
      if (!h) continue;
      const BandRef* prev = prev_page ? &prev_page->bands[slot] : nullptr;
      if (prev && prev->same(h)) continue;
      add_band(*h, prev ? prev->get() : nullptr);
    }
  }
  return total;
}

}  // namespace quarn_model::store
