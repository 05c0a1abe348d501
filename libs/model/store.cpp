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


std::size_t col_upper(const BandRow& r, uint32_t col) {
  if (col == kMax32) return r.cols.size();
  return r.lower(col + 1);
}

std::size_t row_upper(const Band& b, uint32_t row) {
  if (row == kMax32) return b.rows.size();
  return b.lower(row + 1);
}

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

// The index of the row in the band, inserted empty when missing.
std::size_t open_row(Band& b, uint32_t row) {
  const std::size_t ri = b.lower(row);
  if (ri >= b.rows.size() || b.rows[ri].row != row) {
    BandRow nr;
    nr.row = row;
    b.rows.insert(b.rows.begin() + static_cast<std::ptrdiff_t>(ri), std::move(nr));
  }
  return ri;
}

}  // namespace

const Cell* BandRow::find(uint32_t col) const {
  const std::size_t i = lower(col);
  if (i < cols.size() && cols[i] == col && i < cells.size()) return &cells[i];
  return nullptr;
}

const BandRow* Band::find(uint32_t row) const {
  const std::size_t i = lower(row);
  if (i < rows.size() && rows[i].row == row) return &rows[i];
  return nullptr;
}

std::size_t Band::cell_count() const {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.size();
  return n;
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

Band& CellStore::open_band(uint32_t key) {
  const uint32_t pk = page_key(key);
  const std::size_t i = page_lower(pk);
  if (i >= pages_.size() || pages_[i].key != pk)
    pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(i), PageEntry{pk, PageRef::make()});
  BandPage& p = pages_[i].page.make_mut();
  BandRef& h = p.bands[key & kSlotMask];
  if (!h) {
    h = BandRef::make();
    ++p.count;
  }
  return h.make_mut();
}

void CellStore::drop_band(uint32_t key) {
  const std::size_t i = page_lower(page_key(key));
  if (i >= pages_.size() || pages_[i].key != page_key(key) || !pages_[i].page->bands[key & kSlotMask]) return;
  BandPage& p = pages_[i].page.make_mut();
  p.bands[key & kSlotMask].reset();
  if (--p.count == 0) pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
}

template <class F>
void CellStore::each_band(uint32_t first, uint32_t last, F&& f) const {
  for (std::size_t pi = page_lower(page_key(first)); pi < pages_.size() && pages_[pi].key <= page_key(last); ++pi) {
    const BandPage& p = *pages_[pi].page;
    for (uint32_t slot = 0; slot < kPageBands; ++slot) {
      const uint32_t key = pages_[pi].key * kPageBands + slot;
      if (key < first) continue;
      if (key > last) return;
      if (const Band* b = p.bands[slot].get()) f(key, *b);
    }
  }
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
  if (!b) return nullptr;
  const BandRow* r = b->find(row);
  return r ? r->find(col) : nullptr;
}

Cell* CellStore::get_mut(uint32_t row, uint32_t col) {
  // Look before writing, so that a miss copies nothing.
  if (!get(row, col)) return nullptr;
  Band& b = *band_mut(band_key(row));
  BandRow& r = b.rows[b.lower(row)];
  return &r.cells[r.lower(col)];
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
  Band& b = open_band(band_key(row));
  BandRow& r = b.rows[open_row(b, row)];
  // Rows are mostly filled left to right: appending is the common case.
  if (r.cols.empty() || r.cols.back() < col) {
    r.cols.push_back(col);
    r.cells.push_back(std::move(cell));
    ++len_;
    return;
  }
  const std::size_t ci = r.lower(col);
  if (ci < r.cols.size() && r.cols[ci] == col) {
    r.cells[ci] = std::move(cell);
    return;
  }
  r.cols.insert(r.cols.begin() + static_cast<std::ptrdiff_t>(ci), col);
  r.cells.insert(r.cells.begin() + static_cast<std::ptrdiff_t>(ci), std::move(cell));
  ++len_;
}

std::optional<Cell> CellStore::remove(uint32_t row, uint32_t col) {
  if (!get(row, col)) return std::nullopt;
  const uint32_t key = band_key(row);
  Band& b = *band_mut(key);
  const std::size_t ri = b.lower(row);
  BandRow& r = b.rows[ri];
  const std::size_t ci = r.lower(col);
  Cell out = std::move(r.cells[ci]);
  r.cols.erase(r.cols.begin() + static_cast<std::ptrdiff_t>(ci));
  r.cells.erase(r.cells.begin() + static_cast<std::ptrdiff_t>(ci));
  if (r.cols.empty()) b.rows.erase(b.rows.begin() + static_cast<std::ptrdiff_t>(ri));
  if (b.rows.empty()) drop_band(key);
  if (len_ > 0) --len_;
  return out;
}

std::optional<RangeRef> CellStore::used_range() const {
  std::optional<uint32_t> top, bottom, left, right;
  each_band(0, kMax32, [&](uint32_t, const Band& b) {
    for (const auto& r : b.rows) {
      if (r.cols.empty()) continue;
      if (!top) top = r.row;
      bottom = r.row;
      if (!left || r.cols.front() < *left) left = r.cols.front();
      if (!right || r.cols.back() > *right) right = r.cols.back();
    }
  });
  if (!left) return std::nullopt;
  return RangeRef{{*top, *left}, {*bottom, *right}};
}

uint64_t CellStore::rebuild() {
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
      for (auto& r : b.rows) {
        const std::size_t n = std::min(r.cols.size(), r.cells.size());
        if (r.row > kLastRow) {
          off_grid += n;
          continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
          if (r.cols[i] > kLastCol) {
            ++off_grid;
            continue;
          }
          set(r.row, r.cols[i], std::move(r.cells[i]));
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
  ri_ = b.lower(r0_);
  re_ = row_upper(b, r1_);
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
  const BandRow* r = b->find(row);
  if (!r) return {};
  return {RowIter(r, r->lower(first), std::min(col_upper(*r, last), r->cells.size()))};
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
    const std::size_t next = has_row_ && band_row_ != nullptr ? next_row_ + 1 : 0;
    if (next != 0 && next < band_->rows.size() && band_->rows[next].row == row) {
      band_row_ = &band_->rows[next];
      next_row_ = next;
    } else {
      const std::size_t i = band_->lower(row);
      band_row_ = i < band_->rows.size() && band_->rows[i].row == row ? &band_->rows[i] : nullptr;
      next_row_ = i;
    }
    row_ = row;
    has_row_ = true;
  }
  return band_row_ != nullptr ? band_row_->find(col) : nullptr;
}

// ---- moving and taking ---------------------------------------------------

std::vector<std::pair<CellRef, Cell>> CellStore::take_rect(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
  std::vector<std::pair<CellRef, Cell>> out;
  if (r0 > r1 || c0 > c1) return out;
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
      const std::size_t ri0 = cb->lower(r0), ri1 = row_upper(*cb, r1);
      bool any = false;
      for (std::size_t ri = ri0; ri < ri1 && !any; ++ri) {
        const BandRow& r = cb->rows[ri];
        any = r.lower(c0) < col_upper(r, c1);
      }
      if (!any) continue;
      BandPage& page = pages_[pi].page.make_mut();
      Band& b = page.bands[slot].make_mut();
      for (std::size_t ri = ri0; ri < ri1; ++ri) {
        BandRow& r = b.rows[ri];
        const std::size_t n = std::min(r.cols.size(), r.cells.size());
        const std::size_t ci0 = std::min(r.lower(c0), n), ci1 = std::min(col_upper(r, c1), n);
        if (ci0 >= ci1) continue;
        for (std::size_t ci = ci0; ci < ci1; ++ci) out.emplace_back(CellRef{r.row, r.cols[ci]}, std::move(r.cells[ci]));
        r.cols.erase(r.cols.begin() + static_cast<std::ptrdiff_t>(ci0), r.cols.begin() + static_cast<std::ptrdiff_t>(ci1));
        r.cells.erase(r.cells.begin() + static_cast<std::ptrdiff_t>(ci0),
                      r.cells.begin() + static_cast<std::ptrdiff_t>(ci1));
        const uint64_t taken = ci1 - ci0;
        len_ = len_ > taken ? len_ - taken : 0;
      }
      std::erase_if(b.rows, [](const BandRow& r) { return r.cols.empty(); });
      if (b.rows.empty()) {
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
  // Cells come row-major: the band of the previous row is kept while the
  // rows stay in it.
  Band* band = nullptr;
  uint32_t band_key_now = 0;
  std::size_t i = 0;
  while (i < cells.size()) {
    const uint32_t row = cells[i].first.row;
    std::size_t j = i;
    while (j < cells.size() && cells[j].first.row == row) ++j;
    // cells[i, j) belong to one row, columns ascending.
    if (band == nullptr || band_key(row) != band_key_now) {
      band = &open_band(band_key(row));
      band_key_now = band_key(row);
    }
    Band& b = *band;
    const std::size_t ri = open_row(b, row);
    BandRow& r = b.rows[ri];
    if (r.cols.empty() || r.cols.back() < cells[i].first.col) {
      for (std::size_t k = i; k < j; ++k) {
        if (cells[k].second.is_empty()) continue;
        r.cols.push_back(cells[k].first.col);
        r.cells.push_back(std::move(cells[k].second));
        ++len_;
      }
    } else {
      // Merge the two sorted runs; an incoming cell replaces a stored one.
      std::vector<uint32_t> cols;
      std::vector<Cell> out;
      cols.reserve(r.cols.size() + (j - i));
      out.reserve(r.cols.size() + (j - i));
      std::size_t a = 0, k = i;
      while (a < r.cols.size() || k < j) {
        if (k < j && cells[k].second.is_empty()) {
          ++k;
          continue;
        }
        if (k >= j || (a < r.cols.size() && r.cols[a] < cells[k].first.col)) {
          cols.push_back(r.cols[a]);
          out.push_back(std::move(r.cells[a]));
          ++a;
        } else {
          if (a < r.cols.size() && r.cols[a] == cells[k].first.col)
            ++a;
          else
            ++len_;
          cols.push_back(cells[k].first.col);
          out.push_back(std::move(cells[k].second));
          ++k;
        }
      }
      r.cols = std::move(cols);
      r.cells = std::move(out);
    }
    if (r.cols.empty()) {
      b.rows.erase(b.rows.begin() + static_cast<std::ptrdiff_t>(ri));
      if (b.rows.empty()) {
        drop_band(band_key_now);
        band = nullptr;
      }
    }
    i = j;
  }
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
  put_sorted(move_all(take_rect(at, kMax32, 0, kMax32), true, by));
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

std::vector<std::pair<CellRef, Cell>> CellStore::take_range(const RangeRef& range) {
  return take_rect(range.start.row, range.end.row, range.start.col, range.end.col);
}

// ---- comparing -----------------------------------------------------------

std::vector<CellRef> CellStore::diff(const CellStore& other) const {
  auto lookup = [](const Band* b, uint32_t row, uint32_t col) -> const Cell* {
    if (!b) return nullptr;
    const BandRow* r = b->find(row);
    return r ? r->find(col) : nullptr;
  };
  std::vector<CellRef> out;
  auto compare = [&](const Band* ba, const Band* bb) {
    if (ba) {
      for (const auto& r : ba->rows) {
        const std::size_t n = std::min(r.cols.size(), r.cells.size());
        for (std::size_t i = 0; i < n; ++i) {
          const Cell* o = lookup(bb, r.row, r.cols[i]);
          if (!o || !(*o == r.cells[i])) out.push_back({r.row, r.cols[i]});
        }
      }
    }
    if (bb) {
      for (const auto& r : bb->rows) {
        const std::size_t n = std::min(r.cols.size(), r.cells.size());
        for (std::size_t i = 0; i < n; ++i)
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
  auto add_band = [&](const Band& band, const Band* prev) {
    total = sat_add(total, 24);
    for (const auto& r : band.rows) {
      total = sat_add(total, 28);
      const BandRow* prow = prev ? prev->find(r.row) : nullptr;
      const std::size_t n = std::min(r.cols.size(), r.cells.size());
      for (std::size_t i = 0; i < n; ++i) {
        const Cell& c = r.cells[i];
        total = sat_add(total, 76);
        const Cell* old = prow ? prow->find(r.cols[i]) : nullptr;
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
