#pragma once
// The results of one recalculation pass by cell. A pass over every formula
// lays its formula columns out first: each column's rows get one stretch of
// a dense array, found through the column, so that reading or writing a
// result costs an index instead of a hash probe, and a million results
// take their values' bytes and a byte each. Columns too sparse for that,
// and every cell of a pass that laid nothing out, go to a hash map.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "calc/recalc/key.h"
#include "core/value.h"

namespace quarn_calc::recalc {

using quarn_core::Value;

class Results {
 public:
  // Empties the results and lays out the columns of `keys` (sorted, as a
  // pass lists its cells); the hash map keeps its storage. With `note`,
  // the keys are remembered as the pass's own cells (listed()).
  void lay_out(std::span<const CellKey> keys, bool note = false);
  // Empties the results for about n cells to come, none laid out; the
  // hash map keeps its storage as KeyMap::clear_for does.
  void clear_for(std::size_t n);
  void reserve(std::size_t n) { hashed_.reserve(n); }
  // Empties the results: the dense arrays go, the hash map keeps its
  // storage for the next pass.
  void clear() { clear_for(hashed_.size()); }

  std::size_t size() const { return dense_count_ + hashed_.size(); }
  bool empty() const { return size() == 0; }

  // Inline, as a pass asks several times per formula, nearly always of
  // the column it asked of just before.
  const Value* find(const CellKey& k) const { return find_in(k, recent_); }
  Value* find(const CellKey& k) {
    if (const std::size_t slot = slot_of(k); slot != kNoSlot) return (present_[slot] & kPresent) ? &values_[slot] : nullptr;
    return find_hashed(k);
  }
  bool contains(const CellKey& k) const { return find(k) != nullptr; }
  // Whether k has a result, whether it was listed (listed()), and where
  // its result goes.
  struct Marks {
    bool computed = false;
    bool listed = false;
    std::size_t slot = SIZE_MAX;  // none: hashed
  };
  Marks marks(const CellKey& k) const {
    if (const std::size_t slot = slot_of(k); slot != kNoSlot)
      return {(present_[slot] & kPresent) != 0, (present_[slot] & kListed) != 0, slot};
    return {find_hashed(k) != nullptr, !listed_hashed_.empty() && listed_hashed_.contains(k), kNoSlot};
  }
  // insert_or_assign of k's first result, `m` its marks as asked since the
  // last lay_out: a laid-out key's slot is not looked up again.
  void put_first(const CellKey& k, const Marks& m, Value v) {
    if (m.slot == kNoSlot) {
      hashed_.insert_or_assign(k, std::move(v));
      return;
    }
    values_[m.slot] = std::move(v);
    present_[m.slot] |= kPresent;
    ++dense_count_;
  }
  // Whether k was among the keys a lay_out with `note` was given.
  bool listed(const CellKey& k) const {
    if (const std::size_t slot = slot_of(k); slot != kNoSlot) return (present_[slot] & kListed) != 0;
    return !listed_hashed_.empty() && listed_hashed_.contains(k);
  }
  void insert_or_assign(const CellKey& k, Value v);
  void erase(const CellKey& k);

  // find() for one thread of several reading at once: find() keeps the
  // columns it looked up last in the results, a reader in itself.
  class Reader;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The bits of a dense slot's byte: a result is present, the key listed.
  static constexpr uint8_t kPresent = 1;
  static constexpr uint8_t kListed = 2;
  // The laid-out rows first_row .. first_row + rows - 1 of one column,
  // from `base` in the dense arrays.
  struct Span {
    uint32_t first_row = 0;
    uint32_t rows = 0;
    std::size_t base = 0;
  };
  static constexpr std::size_t kNoSlot = SIZE_MAX;

  // Per sheet, per column the index of its span (kNone: not laid out);
  // a sheet's list ends at its last laid-out column.
  std::vector<std::vector<uint32_t>> columns_;
  std::vector<Span> spans_;
  std::vector<Value> values_;
  std::vector<uint8_t> present_;
  std::size_t dense_count_ = 0;
  KeyMap<Value> hashed_;
  KeySet listed_hashed_;  // the listed keys of the columns not laid out
  // The columns looked up last, found or not, by column slot: a pass reads
  // runs of cells down a formula column and the columns beside it (a block
  // of up to eight columns, walked row by row, keeps all of them).
  struct Recent {
    std::size_t sheet = SIZE_MAX;
    uint32_t col = 0;
    bool laid_out = false;
    Span span;
  };
  static constexpr std::size_t kRecent = 8;
  using RecentColumns = std::array<Recent, kRecent>;
  mutable RecentColumns recent_{};
  // The dense slot of k, or kNoSlot, found through `recent`.
  std::size_t slot_in(const CellKey& k, RecentColumns& recent) const {
    if (spans_.empty()) return kNoSlot;
    Recent& r = recent[(k.cell.col ^ k.sheet) % kRecent];
    if (r.sheet != k.sheet || r.col != k.cell.col) look_up_column(r, k);
    // Rows above the span wrap to large offsets.
    const uint32_t offset = k.cell.row - r.span.first_row;
    if (!r.laid_out || offset >= r.span.rows) return kNoSlot;
    return r.span.base + offset;
  }
  std::size_t slot_of(const CellKey& k) const { return slot_in(k, recent_); }
  // find() through `recent`.
  const Value* find_in(const CellKey& k, RecentColumns& recent) const {
    if (const std::size_t slot = slot_in(k, recent); slot != kNoSlot)
      return (present_[slot] & kPresent) ? &values_[slot] : nullptr;
    return find_hashed(k);
  }
  // Makes `r` the entry of k's column.
  void look_up_column(Recent& r, const CellKey& k) const;
  const Value* find_hashed(const CellKey& k) const;
  Value* find_hashed(const CellKey& k);
};

class Results::Reader {
 public:
  // The results must not change while the reader reads them.
  explicit Reader(const Results& results) : results_(&results) {}
  const Value* find(const CellKey& k) { return results_->find_in(k, recent_); }

 private:
  const Results* results_;
  RecentColumns recent_{};
};

}  // namespace quarn_calc::recalc
