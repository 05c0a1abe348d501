// Rows moved inside the bands that hold them, and bands one store lets go
// of for a copy of it to move so: a sort or a removal of duplicate rows
// then never holds the rows as they were beside the rows as they become.

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "core/workers.h"
#include "model/store.h"
#include "model/store_windows.h"

namespace quarn_model::store {

namespace {

using windows::col_window;
using windows::rows_within;

}  // namespace

bool CellStore::shares_only_with(const CellStore& copy, uint32_t r0, uint32_t r1) const {
  for (std::size_t pi = page_after(r0); r0 <= r1 && pi < pages_.size() && pages_[pi].lo <= r1; ++pi) {
    const PageEntry& e = pages_[pi];
    const std::size_t ci = copy.page_holding(e.lo);
    if (ci == npos) return false;
    const PageEntry& c = copy.pages_[ci];
    if (!c.page.same(e.page) || c.base != e.base || c.lo != e.lo || c.hi != e.hi || e.page.use_count() != 2)
      return false;
    for (uint32_t slot = e.first_slot(r0), last = e.last_slot(r1); slot <= last; ++slot)
      if (const BandRef& b = e.page->bands[slot]; b && !b.unique()) return false;
  }
  return true;
}

void CellStore::release_rows(uint32_t r0, uint32_t r1) {
  if (r0 > r1) return;
  forget_used();
  std::vector<PageEntry> pages;
  pages.reserve(pages_.size());
  for (PageEntry& e : pages_) {
    if (e.hi <= r0 || e.lo > r1) {
      pages.push_back(std::move(e));
      continue;
    }
    BandPage rest = *e.page;
    for (uint32_t slot = e.first_slot(r0), last = e.last_slot(r1); slot <= last; ++slot)
      if (BandRef& b = rest.bands[slot]) {
        len_ -= std::min<uint64_t>(len_, b->cell_count());
        b.reset();
        --rest.count;
      }
    if (rest.count > 0) pages.push_back({e.base, e.lo, e.hi, PageRef::make(std::move(rest))});
  }
  pages_ = std::move(pages);
}

bool CellStore::move_rows_in_place(uint32_t first, std::span<const uint32_t> from, uint32_t c0, uint32_t c1,
                                   const MovedFn& moved, DroppedRows& dropped) {
  const std::size_t n = from.size();
  if (n == 0 || c0 > c1) return false;
  const auto last = static_cast<uint32_t>(first + (n - 1));
  // Written in place only where no other store sees the bands.
  for (std::size_t pi = page_after(first); pi < pages_.size() && pages_[pi].lo <= last; ++pi) {
    const PageEntry& e = pages_[pi];
    if (!e.page.unique()) return false;
    for (uint32_t slot = e.first_slot(first), end = e.last_slot(last); slot <= end; ++slot)
      if (const BandRef& b = e.page->bands[slot]; b && !b.unique()) return false;
  }
  std::vector<bool> taken(n, false);
  bool closing = true, every = true;
  std::optional<uint32_t> previous;
  for (std::size_t i = 0; i < n; ++i) {
    const uint32_t s = from[i];
    if (s == kNoRow) {
      every = false;
      continue;
    }
    if (s < first || s > last || taken[s - first]) return false;
    taken[s - first] = true;
    // Rows taking one come first, each from its own row or below, in order.
    closing = closing && every && s >= first + i && (!previous || s > *previous);
    previous = s;
  }
  if (every) return swap_windows(first, from, c0, c1, moved);
  return closing && close_up(first, from, c0, c1, moved, taken, dropped);
}

bool CellStore::swap_windows(uint32_t first, std::span<const uint32_t> from, uint32_t c0, uint32_t c1,
                             const MovedFn& moved) {
  const std::size_t n = from.size();
  const auto last = static_cast<uint32_t>(first + (n - 1));
  // Each block row's window (its cells within the columns): where its
  // first cell sits and how many it holds. The slots never move while
  // windows of equal size trade places.
  std::vector<Cell*> cell_at(n, nullptr);
  std::vector<uint16_t> size(n, 0);
  std::vector<std::pair<int64_t, Band*>> bands;
  each_band(first, last, [&](int64_t origin, const Band& b) {
    bands.emplace_back(origin, const_cast<Band*>(&b));  // held here alone (checked)
  });
  bool code = false;
  for (const auto& [origin, b] : bands) code = code || b->code_;
  // Looked over in runs of bands on several threads, each finding whether
  // its windows all hold the same columns (so that only cells move).
  constexpr std::size_t kRunBands = 256;
  const std::size_t runs = (bands.size() + kRunBands - 1) / kRunBands;
  std::vector<std::span<const uint32_t>> reference(runs);
  std::vector<char> alike_cols(runs, 1);
  quarn_core::workers::run(runs, runs < 4 ? 1 : quarn_core::workers::count(0), [&](std::size_t run, std::size_t) {
    for (std::size_t k = run * kRunBands; k < std::min(bands.size(), (run + 1) * kRunBands); ++k) {
      const auto [origin, b] = bands[k];
      const auto [ri0, ri1] = rows_within(*b, origin, first, last);
      for (std::size_t ri = ri0; ri < ri1; ++ri) {
        const BandRow r = b->row_at(ri);
        const auto [lo, hi] = col_window(r, c0, c1);
        if (hi == lo) continue;
        const std::size_t i = static_cast<std::size_t>(origin + r.row) - first;
        cell_at[i] = b->cells_.data() + b->span(ri).begin + lo;
        size[i] = static_cast<uint16_t>(hi - lo);
        const std::span<const uint32_t> cols = r.cols.subspan(lo, hi - lo);
        if (reference[run].empty()) reference[run] = cols;
        else alike_cols[run] = alike_cols[run] && std::ranges::equal(cols, reference[run]);
      }
    }
  });
  bool same_cols = std::ranges::all_of(alike_cols, [](char c) { return c != 0; });
  std::span<const uint32_t> one;
  for (const auto& cols : reference) {
    if (one.empty()) one = cols;
    same_cols = same_cols && (cols.empty() || std::ranges::equal(cols, one));
  }
  for (std::size_t i = 0; i < n; ++i)
    if (size[i] != size[from[i] - first]) return false;
  forget_used();
  std::vector<uint32_t*> col_at;
  if (!same_cols) {
    // Columns move with the cells: every slot holds its own.
    for (const auto& [origin, b] : bands) b->own_cols();
    col_at.assign(n, nullptr);
    for (std::size_t i = 0; i < n; ++i)
      if (size[i] > 0) {
        // The column beside each cell: the same slot of the band's columns.
        Band* b = const_cast<Band*>(band_of(first + static_cast<uint32_t>(i)));
        col_at[i] = b->cols_.data() + (cell_at[i] - b->cells_.data());
      }
  }
  // `who` names the row whose window stands at each place, `pos` where
  // each row's window stands.
  std::vector<uint32_t> pos(n), who(n);
  for (std::size_t i = 0; i < n; ++i) who[i] = static_cast<uint32_t>(i);
  const auto trade = [&](std::size_t a, std::size_t b) {
    std::swap_ranges(cell_at[a], cell_at[a] + size[a], cell_at[b]);
    if (!same_cols) std::swap_ranges(col_at[a], col_at[a] + size[a], col_at[b]);
    std::swap(who[a], who[b]);
  };
  // A long block of windows all alike first sends each window to the
  // stretch of rows it lands in, as a bucket sort moves items: every
  // stretch filled from its front, so the swaps walk a few runs of rows.
  // Each stretch then holds its own windows and is put in order on its
  // own, on several threads: the windows land the same on any number.
  const bool alike = std::all_of(size.begin(), size.end(), [&](uint16_t x) { return x == size[0]; });
  constexpr std::size_t kLongBlock = std::size_t{1} << 14, kStretches = 8;
  const std::size_t stretches = alike && n >= kLongBlock ? kStretches : 1;
  const std::size_t stretch_rows = (n + stretches - 1) / stretches;
  if (stretches > 1) {
    std::vector<uint8_t> bucket(n);  // the stretch the window at each place lands in
    for (std::size_t i = 0; i < n; ++i) bucket[from[i] - first] = static_cast<uint8_t>(i / stretch_rows);
    std::array<std::size_t, kStretches> head{};
    for (std::size_t b = 0; b < stretches; ++b) head[b] = b * stretch_rows;
    for (std::size_t b = 0; b < stretches; ++b)
      for (const std::size_t end = std::min(n, (b + 1) * stretch_rows); head[b] < end;) {
        const std::size_t to = bucket[head[b]];
        if (to == b) {
          ++head[b];
          continue;
        }
        trade(head[b], head[to]);
        std::swap(bucket[head[b]], bucket[head[to]++]);
      }
  }
  quarn_core::workers::run(stretches, stretches == 1 ? 1 : quarn_core::workers::count(0), [&](std::size_t b, std::size_t) {
    const std::size_t i0 = b * stretch_rows, i1 = std::min(n, i0 + stretch_rows);
    for (std::size_t i = i0; i < i1; ++i) pos[who[i]] = static_cast<uint32_t>(i);
    // Row i takes its source from wherever the swaps before left it. Each
    // level of look-up is a miss of its own, so each is asked for well
    // before the next level reads it, and every line of the window.
    constexpr std::size_t kAhead = 24;
    for (std::size_t i = i0; i < i1; ++i) {
      if (i + 3 * kAhead < i1) __builtin_prefetch(&pos[from[i + 3 * kAhead] - first]);
      if (i + 2 * kAhead < i1) __builtin_prefetch(&cell_at[pos[from[i + 2 * kAhead] - first]]);
      if (i + kAhead < i1) {
        const auto* ahead = reinterpret_cast<const char*>(cell_at[pos[from[i + kAhead] - first]]);
        const std::size_t bytes = size[i + kAhead] * sizeof(Cell);
        for (std::size_t line = 0; line < bytes && line < 4 * 64; line += 64) __builtin_prefetch(ahead + line, 1);
      }
      const uint32_t k = from[i] - first, p = pos[k];
      if (p == i) continue;
      const uint32_t r = who[i];
      trade(i, p);
      pos[r] = p;
      pos[k] = static_cast<uint32_t>(i);
    }
  });
  if (code && moved)
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < size[i]; ++j)
        moved(cell_at[i][j], same_cols ? one[j] : col_at[i][j], from[i], first + static_cast<uint32_t>(i));
  // A cell moved from a band with code may sit in any band of the block now.
  if (code)
    for (auto& [origin, b] : bands) b->code_ = true;
  return true;
}

bool CellStore::close_up(uint32_t first, std::span<const uint32_t> from, uint32_t c0, uint32_t c1,
                         const MovedFn& moved, const std::vector<bool>& taken, DroppedRows& dropped) {
  const std::size_t n = from.size();
  const auto last = static_cast<uint32_t>(first + (n - 1));
  // Every row of the block holds as many cells within the columns.
  std::vector<std::pair<int64_t, Band*>> bands;
  std::size_t width = 0, rows = 0;
  bool even = true, same_cols = true, code = false;
  std::span<const uint32_t> reference;
  each_band(first, last, [&](int64_t origin, const Band& cb) {
    Band& b = const_cast<Band&>(cb);  // held here alone (checked)
    bands.emplace_back(origin, &b);
    code = code || b.code_;
    const auto [ri0, ri1] = rows_within(b, origin, first, last);
    for (std::size_t ri = ri0; ri < ri1 && even; ++ri, ++rows) {
      const BandRow r = b.row_at(ri);
      const auto [lo, hi] = col_window(r, c0, c1);
      even = static_cast<uint64_t>(origin + r.row) == first + rows && hi > lo && (rows == 0 || hi - lo == width);
      if (!even) break;
      width = hi - lo;
      const std::span<const uint32_t> cols = r.cols.subspan(lo, width);
      if (reference.empty()) reference = cols;
      else same_cols = same_cols && std::ranges::equal(cols, reference);
    }
  });
  if (!even || rows != n) return false;
  forget_used();
  // Columns move with the cells: every slot holds its own.
  if (!same_cols)
    for (const auto& [origin, b] : bands) b->own_cols();
  // The windows of the rows in order, as two walks meet them.
  struct Walk {
    const std::vector<std::pair<int64_t, Band*>>* bands;
    uint32_t c0, c1;
    std::size_t bi = 0, ri = 0;
    uint32_t first;
    // The window's first cell and column, the walk moved on to the next row.
    std::pair<Cell*, uint32_t*> next() {
      for (;;) {
        auto [origin, b] = (*bands)[bi];
        if (ri == 0) ri = rows_within(*b, origin, first, kNoRow).first;
        if (ri < b->row_count()) {
          const auto lo = col_window(b->row_at(ri), c0, c1).first;
          const Band::Span s = b->span(ri++);
          // Written only where every slot holds its own column.
          return {b->cells_.data() + s.begin + lo, const_cast<uint32_t*>(b->cols_of(s)) + lo};
        }
        ++bi;
        ri = 0;
      }
    }
  };
  Walk dest{&bands, c0, c1, 0, 0, first}, src = dest;
  // Rows kept move up in order; the rows no row took wait in the gap that
  // opens behind them, handed on from its front to its back as each kept
  // row swaps with the gap's first row. The gap ends as the block's last
  // rows, `parked` naming the row each came from.
  std::deque<uint32_t> parked;
  std::size_t d = 0;
  std::pair<Cell*, uint32_t*> at_d{};
  for (std::size_t s = 0; s < n; ++s) {
    const auto at_s = src.next();
    if (!taken[s]) {
      parked.push_back(first + static_cast<uint32_t>(s));
      continue;
    }
    at_d = d == s ? at_s : dest.next();
    if (d == s) dest = src;
    if (d != s) {
      std::swap_ranges(at_d.first, at_d.first + width, at_s.first);
      if (!same_cols) std::swap_ranges(at_d.second, at_d.second + width, at_s.second);
      parked.push_back(parked.front());
      parked.pop_front();
    }
    if (code && moved)
      for (std::size_t j = 0; j < width; ++j) moved(at_d.first[j], at_d.second[j], from[d], first + static_cast<uint32_t>(d));
    ++d;
  }
  if (code)
    for (auto& [origin, b] : bands) b->code_ = true;
  dropped.rows.assign(parked.begin(), parked.end());
  if (d < n) hand_over_rows(first + static_cast<uint32_t>(d), last, c0, c1, dropped.cells);
  return true;
}

void CellStore::hand_over_rows(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, CellStore& into) {
  forget_used();
  std::vector<std::pair<int64_t, BandRef>> whole;
  std::vector<std::pair<CellRef, Cell>> loose;
  std::vector<uint32_t> emptied;  // a row of each band left without cells
  for (std::size_t pi = page_after(r0); pi < pages_.size() && pages_[pi].lo <= r1; ++pi) {
    PageEntry& e = pages_[pi];
    for (uint32_t slot = e.first_slot(r0), end = e.last_slot(r1); slot <= end; ++slot) {
      if (!e.page->bands[slot]) continue;
      const int64_t origin = e.origin(slot);
      Band& b = e.page.make_mut().bands[slot].make_mut();
      const auto [ri0, ri1] = rows_within(b, origin, r0, r1);
      bool all = origin % kBandRows == 0 && ri0 == 0 && ri1 == b.row_count();
      for (std::size_t ri = ri0; ri < ri1 && all; ++ri) {
        const auto [lo, hi] = col_window(b.row_at(ri), c0, c1);
        all = lo == 0 && hi == b.row_at(ri).size();
      }
      if (all) {
        len_ -= std::min<uint64_t>(len_, b.cell_count());
        BandPage& page = e.page.make_mut();
        whole.emplace_back(origin, std::move(page.bands[slot]));
        --page.count;
        continue;
      }
      const uint32_t some_row = static_cast<uint32_t>(origin + b.span(0).row);
      for (std::size_t ri = ri1; ri-- > ri0;) {
        const auto [lo, hi] = col_window(b.row_at(ri), c0, c1);
        len_ -= std::min<uint64_t>(len_, hi - lo);
        b.erase_in_row(ri, lo, hi, &loose, origin);
      }
      b.settle();
      if (b.row_count() == 0) emptied.push_back(some_row);
    }
  }
  for (const uint32_t row : emptied) drop_band(place_of(row));
  std::erase_if(pages_, [](const PageEntry& e) { return e.page->count == 0; });
  for (auto& [origin, band] : whole) {
    into.len_ += band->cell_count();
    Place at;
    BandPage& p = into.page_for(static_cast<uint32_t>(origin), &at);
    if (!p.bands[at.slot]) ++p.count;
    p.bands[at.slot] = std::move(band);
  }
  std::sort(loose.begin(), loose.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [pos, cell] : loose) into.set(pos.row, pos.col, std::move(cell));
}

}  // namespace quarn_model::store
