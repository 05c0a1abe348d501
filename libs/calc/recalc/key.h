#pragma once
// Cell keys of the recalculation engine and the one hash every map and set
// keyed by them uses.

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/addr.h"

namespace quarn_calc::recalc {

using quarn_core::CellRef;
using quarn_core::RangeRef;

// The multiplicative word hash of the engine: fast, and not meant to resist
// crafted keys. Words are mixed in one at a time.
struct FxHasher {
  static constexpr uint64_t kSeed = 0x517cc1b727220a95ULL;
  uint64_t hash = 0;

  void add(uint64_t word) noexcept { hash = (std::rotl(hash, 5) ^ word) * kSeed; }
  uint64_t finish() const noexcept { return hash; }
};

// A formula or value cell of a workbook: the sheet's position in the sheet
// list and the zero-based cell. Keys order by sheet, then row, then column.
struct CellKey {
  std::size_t sheet = 0;
  CellRef cell;

  friend bool operator==(const CellKey&, const CellKey&) = default;
  friend auto operator<=>(const CellKey&, const CellKey&) = default;
};

struct FxHash {
  std::size_t operator()(const CellKey& k) const noexcept {
    FxHasher h;
    h.add(k.sheet);
    h.add(k.cell.row);
    h.add(k.cell.col);
    return static_cast<std::size_t>(h.finish());
  }
  std::size_t operator()(std::size_t sheet) const noexcept {
    FxHasher h;
    h.add(sheet);
    return static_cast<std::size_t>(h.finish());
  }
  std::size_t operator()(const std::pair<std::size_t, uint32_t>& sc) const noexcept {
    FxHasher h;
    h.add(sc.first);
    h.add(sc.second);
    return static_cast<std::size_t>(h.finish());
  }
};

template <class V>
using KeyMap = std::unordered_map<CellKey, V, FxHash>;
using KeySet = std::unordered_set<CellKey, FxHash>;

}  // namespace quarn_calc::recalc
