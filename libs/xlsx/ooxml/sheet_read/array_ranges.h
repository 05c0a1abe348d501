#pragma once
// The multi-cell array ranges a worksheet's rows have recorded so far.
//
// Every plain cell of a sheet asks whether a recorded range covers it, so a
// range is filed under the blocks of cells it overlaps, on a grid sized to
// the range (rows and columns each halved until the range spans at most two
// blocks of each): a cell looks only into its own block of each grid in
// use, and a range sits in at most four blocks. The answers are those of a
// walk over all ranges in the order they were recorded.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/addr.h"

namespace quarn_xlsx::sheet_read {

using quarn_core::CellRef;
using quarn_core::RangeRef;

// Bounds of the array-range bookkeeping of one sheet. A range costs the
// same few entries whatever its size, and each is a formula of the file,
// so the count only keeps a sheet's memory in step with its cells.
inline constexpr std::size_t kMaxArrayRanges = 4'000'000;
inline constexpr std::uint64_t kMaxArrayCells = 16'000'000;

class ArrayRanges {
 public:
  // Records a range of two or more cells unless an equal one is recorded,
  // kMaxArrayRanges are, or its cells would take the total past
  // kMaxArrayCells; refusals are silent.
  void record(const RangeRef& range);
  // The first range, in recorded order, that holds `cell` without starting
  // at it.
  const RangeRef* first_over(CellRef cell) const;
  // The last range recorded that starts at `cell`.
  const RangeRef* last_at(CellRef cell) const;
  // Forgets the last range recorded that starts at `cell`.
  void remove_last_at(CellRef cell);

  bool empty() const { return live_ == 0; }
  std::size_t size() const { return live_; }
  // Cells of the ranges recorded (removed ones included).
  std::uint64_t cells() const { return cells_; }

 private:
  struct Entry {
    RangeRef range;
    bool live = true;
  };
  struct RangeHash {
    std::size_t operator()(const RangeRef& r) const;
  };
  // The grid a range is filed on: log2 of a block's rows and columns.
  struct Grid {
    std::uint8_t rows = 0;
    std::uint8_t cols = 0;
    friend bool operator==(const Grid&, const Grid&) = default;
  };
  static Grid grid_of(const RangeRef& range);
  static std::uint64_t block_key(Grid grid, std::uint32_t row, std::uint32_t col);
  // The index of the last live range starting at `cell`, or none.
  std::optional<std::uint32_t> last_index_at(CellRef cell) const;

  std::vector<Entry> entries_;  // in recorded order
  std::unordered_set<RangeRef, RangeHash> recorded_;  // the live ones
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> blocks_;  // entry indexes, ascending
  std::vector<Grid> grids_;  // the grids in use
  std::size_t live_ = 0;
  std::uint64_t cells_ = 0;
};

}  // namespace quarn_xlsx::sheet_read
