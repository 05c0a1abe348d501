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
  listed_hashed_.clear();
}

void Results::lay_out(std::span<const CellKey> keys, bool note) {
  clear_for(0);
  // Each column's rows, first and last, and cells: keys come row by row,
  // so a column's first key has its first row and its last the last.
  struct Stat {
    std::size_t sheet = 0;
    uint32_t col = 0;
    uint32_t first_row = 0;
    uint32_t last_row = 0;
    uint64_t cells = 0;
  };
  std::vector<Stat> stats;
  // Per sheet, per column its stat; a sheet's columns are read from one
  // list while the keys stay on it.
  std::vector<std::vector<uint32_t>> stat_of;
  std::vector<uint32_t>* sheet_stats = nullptr;
  std::size_t sheet = SIZE_MAX;
  for (const CellKey& k : keys) {
    if (k.sheet != sheet) {
      sheet = k.sheet;
      if (stat_of.size() <= sheet) stat_of.resize(sheet + 1);
      sheet_stats = &stat_of[sheet];
    }
    std::vector<uint32_t>& of = *sheet_stats;
    if (of.size() <= k.cell.col) of.resize(std::size_t{k.cell.col} + 1, kNone);
    uint32_t& index = of[k.cell.col];
    if (index == kNone) {
      index = static_cast<uint32_t>(stats.size());
      stats.push_back({k.sheet, k.cell.col, k.cell.row, k.cell.row, 0});
    }
    Stat& st = stats[index];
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
    if (columns_.size() <= st.sheet) columns_.resize(st.sheet + 1);
    std::vector<uint32_t>& of = columns_[st.sheet];
    if (of.size() <= st.col) of.resize(std::size_t{st.col} + 1, kNone);
    of[st.col] = static_cast<uint32_t>(spans_.size());
    spans_.push_back({st.first_row, static_cast<uint32_t>(rows), total});
    total += rows;
  }
  values_.resize(total);
  present_.assign(total, 0);
  hashed_.clear_for(hashed);
  if (!note) return;
  if (hashed != 0) listed_hashed_.reserve(hashed);
  for (const CellKey& k : keys) {
    if (const std::size_t slot = slot_of(k); slot != kNoSlot)
      present_[slot] |= kListed;
    else
      listed_hashed_.insert(k);
  }
}

void Results::look_up_column(Recent& r, const CellKey& k) const {
  r.sheet = k.sheet;
  r.col = k.cell.col;
  const uint32_t index =
      k.sheet < columns_.size() && k.cell.col < columns_[k.sheet].size() ? columns_[k.sheet][k.cell.col] : kNone;
  r.laid_out = index != kNone;
  if (r.laid_out) r.span = spans_[index];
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
    if (!(present_[slot] & kPresent)) {
      present_[slot] |= kPresent;
      ++dense_count_;
    }
    return;
  }
  hashed_.insert_or_assign(k, std::move(v));
}

void Results::erase(const CellKey& k) {
  if (const std::size_t slot = slot_of(k); slot != kNoSlot) {
    if (!(present_[slot] & kPresent)) return;
    present_[slot] &= static_cast<uint8_t>(~kPresent);
    values_[slot] = Value();
    --dense_count_;
    return;
  }
  hashed_.erase(k);
}

}  // namespace quarn_calc::recalc
