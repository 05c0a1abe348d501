#include "calc/recalc/results.h"

#include <utility>

namespace quarn_calc::recalc {

namespace {

// A column is laid out when its stretch of rows is at most about twice
// its cells: the dense arrays stay within a small factor of the cells.
bool dense_enough(uint64_t rows, uint64_t cells) { return rows <= 2 * cells + 8; }

}  // namespace

void Results::clear_for(std::size_t n) {
  columns_.clear();
  spans_.clear();
  std::vector<Value>().swap(values_);
  std::vector<uint8_t>().swap(present_);
  dense_count_ = 0;
  recent_.fill({});
  hashed_.clear_for(n);
}

void Results::lay_out(std::span<const CellKey> keys) {
  clear_for(0);
  // Each column's rows, first and last, and cells: keys come row by row,
  // so a column's first key has its first row and its last the last.
  struct Stat {
    CellKey column;
    uint32_t first_row = 0;
    uint32_t last_row = 0;
    uint64_t cells = 0;
  };
  std::vector<Stat> stats;
  KeyMap<uint32_t> stat_of;
  CellKey last{SIZE_MAX, {}};
  uint32_t last_stat = 0;
  for (const CellKey& k : keys) {
    const CellKey column = column_key(k);
    if (column != last) {
      auto [it, fresh] = stat_of.try_emplace(column, static_cast<uint32_t>(stats.size()));
      if (fresh) stats.push_back({column, k.cell.row, k.cell.row, 0});
      last = column;
      last_stat = it->second;
    }
    Stat& st = stats[last_stat];
    st.last_row = k.cell.row;
    ++st.cells;
  }
  std::size_t total = 0;
  std::size_t hashed = 0;
  for (const Stat& st : stats) {
    const uint64_t rows = uint64_t{st.last_row} - st.first_row + 1;
    if (!dense_enough(rows, st.cells)) {
      hashed += st.cells;
      continue;
    }
    columns_.insert_or_assign(st.column, static_cast<uint32_t>(spans_.size()));
    spans_.push_back({st.first_row, static_cast<uint32_t>(rows), total});
    total += rows;
  }
  values_.resize(total);
  present_.assign(total, 0);
  hashed_.clear_for(hashed);
}

void Results::look_up_column(Recent& r, const CellKey& k) const {
  auto it = columns_.find(column_key(k));
  r.sheet = k.sheet;
  r.col = k.cell.col;
  r.laid_out = it != columns_.end();
  if (r.laid_out) r.span = spans_[it->second];
}

const Value* Results::find_hashed(const CellKey& k) const {
  if (hashed_.empty()) return nullptr;
  auto it = hashed_.find(k);
  return it == hashed_.end() ? nullptr : &it->second;
}

Value* Results::find_hashed(const CellKey& k) {
  if (hashed_.empty()) return nullptr;
  auto it = hashed_.find(k);
  return it == hashed_.end() ? nullptr : &it->second;
}

void Results::insert_or_assign(const CellKey& k, Value v) {
  if (const std::size_t slot = slot_of(k); slot != kNoSlot) {
    values_[slot] = std::move(v);
    if (!present_[slot]) {
      present_[slot] = 1;
      ++dense_count_;
    }
    return;
  }
  hashed_.insert_or_assign(k, std::move(v));
}

void Results::erase(const CellKey& k) {
  if (const std::size_t slot = slot_of(k); slot != kNoSlot) {
    if (!present_[slot]) return;
    present_[slot] = 0;
    values_[slot] = Value();
    --dense_count_;
    return;
  }
  hashed_.erase(k);
}

}  // namespace quarn_calc::recalc
