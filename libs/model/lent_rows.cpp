/*
 * Moves rows within a block while setting aside what is needed to undo it. move() copies the cells
 * that cannot be read back later, releases the lender's bands and then moves the borrower's rows,
 * in place or by copy. give_back() inverts the row order and merges three sources into the lender:
 * the kept cells, the cells of rows that were not taken, and the borrower's moved cells.
 */
#include "model/lent_rows.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "core/saturate.h"
#include "core/workers.h"
#include "model/store_windows.h"

namespace quarn_model::store {

namespace {

constexpr uint32_t kNoRow = CellStore::kNoRow;
// Wider than a row number, so in give_back() an exhausted source compares above each real row.
constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

bool code_cell(const Cell& c) { return c.formula || c.py; }

}  // namespace

LentRows LentRows::move(CellStore& lender, CellStore& borrower, uint32_t first, std::vector<uint32_t> from,
                        uint32_t c0, uint32_t c1, const CellStore::MovedFn& moved) {
  LentRows out;
  out.first_ = first;
  out.c0_ = c0;
  out.c1_ = c1;
  out.from_ = std::move(from);
  const std::size_t n = out.from_.size();
  if (n == 0) return out;
  const auto last = static_cast<uint32_t>(first + (n - 1));
  // Marks the source rows that some row takes. An entry of from other than kNoRow must lie within
  // first .. last, as s - first is the index.
  std::vector<bool> taken(n, false);
  for (const uint32_t s : out.from_)
    if (s != kNoRow) taken[s - first] = true;
  // What the moved rows cannot give back, copied while the rows stand:
  // the block's rows that hold any such cell are found in stretches on
  // several threads (most rows lie wholly inside the block), then copied
  // in order with the lent bands' rows outside the block.
  const bool code = borrower.may_hold_code(first, last);
  // Keeps cells outside the block and code on taken rows. Cells inside the block on untaken rows
  // go to dropped_, and the remaining ones can be read back from the borrower.
  const auto keeps = [&](const BandRow& r, std::size_t k) {
    const bool inside = r.row >= first && r.row <= last && r.cols[k] >= c0 && r.cols[k] <= c1;
    return !inside || (taken[r.row - first] && code_cell(r.cells[k]));
  };
  // Each stretch of 4096 rows fills only its own list, so the threads need no lock and the lists
  // joined in order stay in row order. 10000 rows make 3 stretches, which run on one thread.
  constexpr uint32_t kStretchRows = 1u << 12;
  const std::size_t stretches = (n + kStretchRows - 1) / kStretchRows;
  std::vector<std::vector<uint32_t>> rows(stretches);
  quarn_core::workers::run(stretches, stretches < 4 ? 1 : quarn_core::workers::count(0), [&](std::size_t st, std::size_t) {
    const auto r0 = static_cast<uint32_t>(first + st * kStretchRows);
    const auto r1 = static_cast<uint32_t>(std::min<uint64_t>(last, uint64_t{r0} + kStretchRows - 1));
    borrower.each_row(r0, r1, [&](const BandRow& r) {
      // Columns ascend within a row, so the first and last show whether it lies wholly inside the
      // block; without code such a row keeps nothing.
      if (!code && r.cols.front() >= c0 && r.cols.back() <= c1) return;
      for (std::size_t k = 0; k < r.size(); ++k)
        if (keeps(r, k)) {
          rows[st].push_back(r.row);
          return;
        }
    });
  });
  StoreBuilder keep(out.kept_);
  const auto copy_row = [&](const BandRow& r) {
    for (std::size_t k = 0; k < r.size(); ++k)
      if (keeps(r, k)) keep.set(r.row, r.cols[k], r.cells[k]);
  };
  borrower.each_row_banded_with(first, first, [&](const BandRow& r) {
    if (r.row < first) copy_row(r);
  });
  for (const std::vector<uint32_t>& list : rows)
    for (const uint32_t row : list)
      borrower.each_row(row, row, copy_row);
  borrower.each_row_banded_with(last, last, [&](const BandRow& r) {
    if (r.row > last) copy_row(r);
  });
  keep.flush();
  // Must follow the copying above: once the lender lets go, the borrower can hold these bands
  // alone and change them in place.
  lender.release_rows(first, last);
  if (borrower.move_rows_in_place(first, out.from_, c0, c1, moved, out.dropped_)) return out;
  // Moved by copy: the rows no row takes are kept at their own rows.
  StoreBuilder drop(out.dropped_.cells);
  borrower.each_row(first, last, [&](const BandRow& r) {
    if (taken[r.row - first]) return;
    const auto [lo, hi] = windows::col_window(r, c0, c1);
    // A row without cells in c0..c1 gets no entry, which keeps rows[k] paired with the k-th stored
    // row.
    if (lo < hi) out.dropped_.rows.push_back(r.row);
    for (std::size_t k = lo; k < hi; ++k) drop.set(r.row, r.cols[k], r.cells[k]);
  });
  drop.flush();
  borrower.move_rows(first, out.from_, c0, c1, moved);
  return out;
}

void LentRows::give_back(CellStore& lender, const CellStore& borrower, std::size_t threads) const {
  const std::size_t n = from_.size();
  // The inverse of from_: with first_ 10 and from_ {12, 10, kNoRow}, row 12 landed on 10, row 10
  // on 11, and row 11 was not taken.
  std::vector<uint32_t> landing(n, kNoRow);
  for (std::size_t i = 0; i < n; ++i)
    if (from_[i] != kNoRow) landing[from_[i] - first_] = first_ + static_cast<uint32_t>(i);
  std::vector<BandRow> kept, dropped;
  kept_.each_row(0, kNoRow, [&](const BandRow& r) { kept.push_back(r); });
  dropped_.cells.each_row(0, kNoRow, [&](const BandRow& r) { dropped.push_back(r); });
  // The rows no row took in their own order: the k-th row of their cells
  // holds row dropped_.rows[k].
  std::vector<uint32_t> order(dropped.size());
  std::iota(order.begin(), order.end(), 0u);
  // Sorts indices, not the list itself, so its pairing with the stored rows stays intact.
  std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return dropped_.rows[x] < dropped_.rows[y]; });
  StoreBuilder out(lender, StoreBuilder::Existing::ByBand, threads);
  // The rows in order: each is its kept cells merged with either the cells
  // no row took or the cells of the borrower's row it landed on.
  std::vector<std::pair<uint32_t, const Cell*>> other;
  std::size_t a = 0, b = 0, i = 0;
  for (;;) {
    while (i < n && landing[i] == kNoRow) ++i;
    const uint64_t rk = a < kept.size() ? kept[a].row : kNone;
    const uint64_t rd = b < dropped.size() ? dropped_.rows[order[b]] : kNone;
    const uint64_t rb = i < n ? first_ + i : kNone;
    const uint64_t row64 = std::min({rk, rd, rb});
    if (row64 == kNone) break;
    const auto row = static_cast<uint32_t>(row64);
    other.clear();
    // A row no row took has no landing row, so rd and rb do not coincide.
    if (rd == row64) {
      const BandRow& r = dropped[order[b++]];
      for (std::size_t k = 0; k < r.size(); ++k) other.emplace_back(r.cols[k], &r.cells[k]);
    } else if (rb == row64) {
      // Code cells are passed over because the move re-anchored them; the lender's originals come
      // from kept_.
      for (const auto [col, cell] : borrower.row(landing[i], c0_, c1_))
        if (!code_cell(cell)) other.emplace_back(col, &cell);
    }
    if (rb == row64) ++i;
    std::size_t k = 0, o = 0;
    const BandRow* mine = rk == row64 ? &kept[a++] : nullptr;
    const std::size_t kn = mine ? mine->size() : 0;
    // Merges by column: kept cells at 0 and 5 with others at 2 and 3 are set in the order 0, 2, 3,
    // 5.
    while (k < kn || o < other.size()) {
      if (o >= other.size() || (k < kn && mine->cols[k] < other[o].first)) {
        out.set(row, mine->cols[k], mine->cells[k]);
        ++k;
      } else {
        out.set(row, other[o].first, *other[o].second);
        ++o;
      }
    }
  }
  out.flush();
}

void LentRows::put_code(CellStore& into) const {
  kept_.each_code_cell(0, kNoRow, 0, kNoRow, [&](CellRef pos, const Cell& c) { into.set(pos.row, pos.col, c); });
  std::size_t k = 0;
  dropped_.cells.each_row(0, kNoRow, [&](const BandRow& r) {
    // k advances for each stored row, with or without code, to find the row its cells came from.
    const uint32_t row = dropped_.rows[k++];
    for (std::size_t q = 0; q < r.size(); ++q)
      if (code_cell(r.cells[q])) into.set(row, r.cols[q], r.cells[q]);
  });
}

bool LentRows::holds_code() const {
  bool code = false;
  // Both stores count: code on untaken rows inside the block is only in dropped_, the rest in
  // kept_.
  for (const CellStore* s : {&kept_, &dropped_.cells})
    s->each_code_cell(0, kNoRow, 0, kNoRow, [&](CellRef, const Cell&) { code = true; });
  return code;
}

uint64_t LentRows::retained_bytes(const CellStore& borrower) const {
  using quarn_core::saturate::sat_add;
  using quarn_core::saturate::sat_mul;
  static const CellStore kEmpty;
  // Vectors count by capacity, the memory they hold; the dropped cells are measured against an
  // empty store, so none is discounted as shared.
  uint64_t total = sat_add(sizeof(LentRows), sat_mul(from_.capacity(), sizeof(uint32_t)));
  total = sat_add(total, kept_.retained_bytes_against(borrower));
  total = sat_add(total, sat_mul(dropped_.rows.capacity(), sizeof(uint32_t)));
  return sat_add(total, dropped_.cells.retained_bytes_against(kEmpty));
}

}  // namespace quarn_model::store
