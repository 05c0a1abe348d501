#pragma once
// The stretches of a band that the store's walks and row moves look at: its
// rows within a range of rows, and a row's cells within a range of columns.
// Internal to the store's sources.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "model/store.h"

namespace quarn_model::store::windows {

// The indexes [first, past) of the band's rows within r0..r1.
inline std::pair<std::size_t, std::size_t> rows_within(const Band& b, int64_t origin, uint32_t r0, uint32_t r1) {
  const int64_t lo = int64_t{r0} - origin, hi = int64_t{r1} - origin;
  if (hi < 0 || lo >= kBandRows) return {0, 0};
  const std::size_t first = lo <= 0 ? 0 : b.lower(static_cast<uint32_t>(lo));
  const std::size_t past = hi >= kBandRows - 1 ? b.row_count() : b.lower(static_cast<uint32_t>(hi + 1));
  return {first, past};
}

// The offsets [lo, hi) of a row's cells with c0 <= column <= c1.
inline std::pair<std::size_t, std::size_t> col_window(const BandRow& r, uint32_t c0, uint32_t c1) {
  // Most rows a block meets lie wholly inside its columns.
  if (r.cols.empty() || (r.cols.front() >= c0 && r.cols.back() <= c1)) return {0, r.size()};
  const auto lo = std::lower_bound(r.cols.begin(), r.cols.end(), c0);
  const auto hi = c1 == std::numeric_limits<uint32_t>::max() ? r.cols.end() : std::lower_bound(lo, r.cols.end(), c1 + 1);
  return {static_cast<std::size_t>(lo - r.cols.begin()), static_cast<std::size_t>(hi - r.cols.begin())};
}

}  // namespace quarn_model::store::windows
