#pragma once
// The arrays of rectangles a calculation has read, kept so that the many
// formulas reading one table share one array (and with it the lookups'
// indexes of it): the latest last, the oldest dropped first once a count
// of rectangles or of cells in all is reached.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/value.h"

namespace quarn_calc::recalc {

class KeptRanges {
 public:
  KeptRanges(std::size_t max_ranges, std::uint64_t max_cells) : max_ranges_(max_ranges), max_cells_(max_cells) {}

  bool empty() const { return kept_.empty(); }

  // The array kept for the rectangle; null when none is.
  const quarn_core::Value* find(std::size_t sheet, const quarn_core::RangeRef& range) const {
    for (const Kept& k : kept_)
      if (k.sheet == sheet && k.range == range) return &k.array;
    return nullptr;
  }

  // Keeps the rectangle's array, dropping the oldest to make room.
  void keep(std::size_t sheet, const quarn_core::RangeRef& range, quarn_core::Value array) {
    const std::uint64_t cells = range.cell_count();
    while (!kept_.empty() && (kept_.size() >= max_ranges_ || cells_ + cells > max_cells_)) {
      cells_ -= kept_.front().range.cell_count();
      kept_.erase(kept_.begin());
    }
    kept_.push_back({sheet, range, std::move(array)});
    cells_ += cells;
  }

  // Drops the rectangles for which `drop(sheet, range)` is true.
  template <class F>
  void drop_if(F&& drop) {
    std::erase_if(kept_, [&](const Kept& k) {
      if (!drop(k.sheet, k.range)) return false;
      cells_ -= k.range.cell_count();
      return true;
    });
  }

 private:
  struct Kept {
    std::size_t sheet;
    quarn_core::RangeRef range;
    quarn_core::Value array;
  };
  std::vector<Kept> kept_;
  std::uint64_t cells_ = 0;
  std::size_t max_ranges_;
  std::uint64_t max_cells_;
};

}  // namespace quarn_calc::recalc
