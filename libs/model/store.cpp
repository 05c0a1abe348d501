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


// First index whose value is greater than `v`.
template <class V, class Key>
std::size_t upper_index(const V& vec, uint32_t v, Key key) {
  auto it = std::upper_bound(vec.begin(), vec.end(), v, [&](uint32_t x, const auto& e) { return x < key(e); });
  return static_cast<std::size_t>(it - vec.begin());
}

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

// The index of the first band whose key is >= key.
std::size_t key_lower(const std::vector<BandEntry>& bands, uint32_t key) {
  auto it = std::lower_bound(bands.begin(), bands.end(), key, [](const BandEntry& e, uint32_t k) { return e.key < k; });
  return static_cast<std::size_t>(it - bands.begin());
}

const BandEntry* entry_in(const std::vector<BandEntry>& bands, uint32_t key) {
  const std::size_t i = key_lower(bands, key);
  return i < bands.size() && bands[i].key == key ? &bands[i] : nullptr;
}

// Where a cell of the row goes: its band made unique and the row's index
// in it, the band and the row inserted empty when missing.
struct RowSlot {
  std::size_t band_index;
  Band& band;
  std::size_t row_index;
};

RowSlot open_row(std::vector<BandEntry>& bands, uint32_t row) {
  const uint32_t key = band_key(row);
  const std::size_t bi = key_lower(bands, key);
  if (bi >= bands.size() || bands[bi].key != key)
    bands.insert(bands.begin() + static_cast<std::ptrdiff_t>(bi), BandEntry{key, BandRef::make()});
  Band& b = bands[bi].band.make_mut();
  const std::size_t ri = b.lower(row);
  if (ri >= b.rows.size() || b.rows[ri].row != row) {
    BandRow nr;
    nr.row = row;
    b.rows.insert(b.rows.begin() + static_cast<std::ptrdiff_t>(ri), std::move(nr));
  }
  return {bi, b, ri};
}

}  // namespace

const Cell* BandRow::find(uint32_t col) const {
  const std::size_t i = lower(col);
  if (i < cols.size() && cols[i] == col) return &cells[i];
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

// ---- reading and writing -------------------------------------------------

std::size_t CellStore::band_lower(uint32_t key) const { return key_lower(bands_, key); }

const Band* CellStore::band_at(uint32_t key) const {
  const BandEntry* e = entry_in(bands_, key);
  return e ? e->band.get() : nullptr;
}

std::optional<CellStore::Found> CellStore::locate(uint32_t row, uint32_t col) const {
  const std::size_t bi = band_lower(band_key(row));
  if (bi >= bands_.size() || bands_[bi].key != band_key(row)) return std::nullopt;
  const Band& b = *bands_[bi].band;
  const std::size_t ri = b.lower(row);
  if (ri >= b.rows.size() || b.rows[ri].row != row) return std::nullopt;
  const BandRow& r = b.rows[ri];
  const std::size_t ci = r.lower(col);
  if (ci >= r.cols.size() || r.cols[ci] != col || ci >= r.cells.size()) return std::nullopt;
  return Found{bi, ri, ci};
}

const Cell* CellStore::get(uint32_t row, uint32_t col) const {
  auto f = locate(row, col);
  if (!f) return nullptr;
  return &bands_[f->band].band->rows[f->row].cells[f->cell];
}

Cell* CellStore::get_mut(uint32_t row, uint32_t col) {
  auto f = locate(row, col);
  if (!f) return nullptr;
  Band& b = bands_[f->band].band.make_mut();
  return &b.rows[f->row].cells[f->cell];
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
  const RowSlot slot = open_row(bands_, row);
  BandRow& r = slot.band.rows[slot.row_index];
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
  auto f = locate(row, col);
  if (!f) return std::nullopt;
  Band& b = bands_[f->band].band.make_mut();
  BandRow& r = b.rows[f->row];
  Cell out = std::move(r.cells[f->cell]);
  r.cols.erase(r.cols.begin() + static_cast<std::ptrdiff_t>(f->cell));
  r.cells.erase(r.cells.begin() + static_cast<std::ptrdiff_t>(f->cell));
  if (r.cols.empty()) b.rows.erase(b.rows.begin() + static_cast<std::ptrdiff_t>(f->row));
  if (b.rows.empty()) bands_.erase(bands_.begin() + static_cast<std::ptrdiff_t>(f->band));
  if (len_ > 0) --len_;
  return out;
}

std::optional<RangeRef> CellStore::used_range() const {
  if (bands_.empty()) return std::nullopt;
  const Band& first = *bands_.front().band;
  const Band& last = *bands_.back().band;
  if (first.rows.empty() || last.rows.empty()) return std::nullopt;
  const uint32_t top = first.rows.front().row;
  const uint32_t bottom = last.rows.back().row;
  std::optional<uint32_t> left, right;
  for (const auto& e : bands_) {
    for (const auto& r : e.band->rows) {
      if (r.cols.empty()) continue;
      if (!left || r.cols.front() < *left) left = r.cols.front();
      if (!right || r.cols.back() > *right) right = r.cols.back();
    }
  }
  if (!left) return std::nullopt;
  return RangeRef{{top, *left}, {bottom, *right}};
}

uint64_t CellStore::rebuild() {
  std::vector<BandEntry> old = std::move(bands_);
  bands_.clear();
  len_ = 0;
  uint64_t off_grid = 0;
  for (auto& e : old) {
    // A band read from a document has one holder and is emptied in place;
    // a shared one is copied first, leaving the other holders' band intact.
    Band& b = e.band.make_mut();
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
  return off_grid;
}

CellStore CellStore::from_parts(std::vector<BandEntry> bands, uint64_t len) {
  CellStore s;
  s.bands_ = std::move(bands);
  s.len_ = len;
  return s;
}

// ---- iteration -----------------------------------------------------------

CellIter::CellIter(const CellStore* s, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1)
    : store_(s), r0_(r0), r1_(r1), c0_(c0), c1_(c1) {
  if (r0 > r1 || c0 > c1 || s->bands_.empty()) {
    store_ = nullptr;
    return;
  }
  bi_ = s->band_lower(band_key(r0));
  be_ = upper_index(s->bands_, band_key(r1), [](const CellStore::BandEntry& e) { return e.key; });
  if (bi_ < be_) enter_band();
  settle();
}

bool CellIter::enter_band() {
  const Band& b = *store_->bands_[bi_].band;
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

// ---- moving and taking ---------------------------------------------------

std::vector<std::pair<CellRef, Cell>> CellStore::take_rect(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
  std::vector<std::pair<CellRef, Cell>> out;
  if (r0 > r1 || c0 > c1) return out;
  std::size_t bi = band_lower(band_key(r0));
  while (bi < bands_.size() && bands_[bi].key <= band_key(r1)) {
    // Look before writing, so a band without cells in the rectangle stays
    // shared with every snapshot.
    const Band& cb = *bands_[bi].band;
    const std::size_t ri0 = cb.lower(r0), ri1 = row_upper(cb, r1);
    bool any = false;
    for (std::size_t ri = ri0; ri < ri1 && !any; ++ri) {
      const BandRow& r = cb.rows[ri];
      any = r.lower(c0) < col_upper(r, c1);
    }
    if (!any) {
      ++bi;
      continue;
    }
    Band& b = bands_[bi].band.make_mut();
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
    if (b.rows.empty())
      bands_.erase(bands_.begin() + static_cast<std::ptrdiff_t>(bi));
    else
      ++bi;
  }
  return out;
}

void CellStore::put_sorted(std::vector<std::pair<CellRef, Cell>> cells) {
  std::size_t i = 0;
  while (i < cells.size()) {
    const uint32_t row = cells[i].first.row;
    std::size_t j = i;
    while (j < cells.size() && cells[j].first.row == row) ++j;
    // cells[i, j) belong to one row, columns ascending.
    const auto [bi, b, ri] = open_row(bands_, row);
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
      if (b.rows.empty()) bands_.erase(bands_.begin() + static_cast<std::ptrdiff_t>(bi));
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
  std::vector<uint32_t> keys;
  keys.reserve(bands_.size() + other.bands_.size());
  for (const auto& e : bands_) keys.push_back(e.key);
  for (const auto& e : other.bands_) keys.push_back(e.key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  auto lookup = [](const Band* b, uint32_t row, uint32_t col) -> const Cell* {
    if (!b) return nullptr;
    const BandRow* r = b->find(row);
    return r ? r->find(col) : nullptr;
  };
  std::vector<CellRef> out;
  for (uint32_t key : keys) {
    const BandEntry* ea = entry_in(bands_, key);
    const BandEntry* eb = entry_in(other.bands_, key);
    if (ea && eb && ea->band.same(eb->band)) continue;
    const Band* ba = ea ? ea->band.get() : nullptr;
    const Band* bb = eb ? eb->band.get() : nullptr;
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
  }
  return out;
}

uint64_t CellStore::retained_bytes_against(const CellStore& earlier) const {
  uint64_t total = 0;
  for (const auto& e : bands_) {
    const BandEntry* prev = entry_in(earlier.bands_, e.key);
    if (prev && prev->band.same(e.band)) continue;
    total = sat_add(total, 24);
    for (const auto& r : e.band->rows) {
      total = sat_add(total, 28);
      const BandRow* prow = prev ? prev->band->find(r.row) : nullptr;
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
  }
  return total;
}

}  // namespace quarn_model::store
