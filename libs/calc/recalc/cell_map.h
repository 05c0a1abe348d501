#pragma once
// A map from cell keys to small values, for keys that come in runs down a
// column, as formulas and the cells they read mostly do. The values live in
// pages of 32 rows of one column, found through a flat table keyed by the
// page; the page used last in each column is remembered, so runs of keys
// down a column (a formula column and the column it reads, taken in turns,
// or a block of formulas walked row by row across many columns) cost one
// table lookup per page and no allocation per key; values stay where they
// are until erased. A key alone in its page costs the whole page: meant for
// values of a few words.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "calc/recalc/key.h"
#include "core/addr.h"

namespace quarn_calc::recalc {

template <class V>
class CellMap {
 public:
  static constexpr uint32_t kShift = 5;
  static constexpr uint32_t kRows = 1u << kShift;

  V* find(const CellKey& k) {
    const uint32_t p = page_of(k);
    if (p == kNone) return nullptr;
    Page& page = page_at(p);
    const uint32_t bit = 1u << (k.cell.row & (kRows - 1));
    return (page.used & bit) ? &page.values[k.cell.row & (kRows - 1)] : nullptr;
  }
  const V* find(const CellKey& k) const { return const_cast<CellMap*>(this)->find(k); }
  bool contains(const CellKey& k) const { return find(k) != nullptr; }

  // The value of k, made by default when k is new (then *fresh is true).
  V& get(const CellKey& k, bool* fresh = nullptr) {
    uint32_t p = page_of(k);
    if (p == kNone) p = add_page(k);
    Page& page = page_at(p);
    const uint32_t slot = k.cell.row & (kRows - 1);
    const uint32_t bit = 1u << slot;
    const bool added = !(page.used & bit);
    if (added) {
      page.used |= bit;
      ++size_;
    }
    if (fresh) *fresh = added;
    return page.values[slot];
  }

  void erase(const CellKey& k) {
    const uint32_t p = page_of(k);
    if (p == kNone) return;
    Page& page = page_at(p);
    const uint32_t slot = k.cell.row & (kRows - 1);
    const uint32_t bit = 1u << slot;
    if (!(page.used & bit)) return;
    page.used &= ~bit;
    page.values[slot] = V{};
    --size_;
    if (page.used != 0) return;
    index_.erase(page.first);
    free_.push_back(p);
    if (Recent& r = recent_for(page.first); r.page == p) r.page = kNone;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls f(key, value) for every entry, in no particular order.
  template <class F>
  void for_each(F&& f) {
    for (uint32_t p = 0; p < page_count_; ++p) {
      Page& page = page_at(p);
      for (uint32_t used = page.used; used != 0; used &= used - 1) {
        const auto slot = static_cast<uint32_t>(std::countr_zero(used));
        f(CellKey{page.first.sheet, {(page.first.cell.row << kShift) | slot, page.first.cell.col}}, page.values[slot]);
      }
    }
  }
  template <class F>
  void for_each(F&& f) const {
    const_cast<CellMap*>(this)->for_each([&](const CellKey& k, V& v) { f(k, static_cast<const V&>(v)); });
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Page {
    CellKey first;  // sheet, page row (row >> kShift), column
    uint32_t used = 0;
    std::array<V, kRows> values{};
  };
  static constexpr uint32_t kChunkPages = 64;
  Page& page_at(uint32_t p) { return chunks_[p / kChunkPages][p % kChunkPages]; }
  static CellKey page_key(const CellKey& k) { return {k.sheet, {k.cell.row >> kShift, k.cell.col}}; }

  struct Recent {
    CellKey key;
    uint32_t page = kNone;
  };
  // Keys beyond these share a few remembered pages.
  static constexpr std::size_t kRecentSheets = 1024;
  static constexpr uint32_t kRecentCols = quarn_core::addr::kMaxCols;
  static constexpr uint32_t kRecent = 8;
  Recent& recent_for(const CellKey& pk) const {
    if (pk.sheet >= kRecentSheets || pk.cell.col >= kRecentCols) return overflow_[(pk.cell.col ^ pk.sheet) % kRecent];
    if (recent_.size() <= pk.sheet) recent_.resize(pk.sheet + 1);
    std::vector<Recent>& cols = recent_[pk.sheet];
    if (cols.size() <= pk.cell.col) cols.resize(std::size_t{pk.cell.col} + 1);
    return cols[pk.cell.col];
  }

  uint32_t page_of(const CellKey& k) const {
    const CellKey pk = page_key(k);
    Recent& r = recent_for(pk);
    if (r.page != kNone && r.key == pk) return r.page;
    auto it = index_.find(pk);
    if (it == index_.end()) return kNone;
    r = {pk, it->second};
    return r.page;
  }
  uint32_t add_page(const CellKey& k) {
    uint32_t p = 0;
    if (!free_.empty()) {
      p = free_.back();
      free_.pop_back();
      page_at(p) = Page{};
    } else {
      p = page_count_++;
      // Pages come in chunks that never move.
      if ((p & (kChunkPages - 1)) == 0) chunks_.push_back(std::make_unique<Page[]>(kChunkPages));
    }
    Page& page = page_at(p);
    page.first = page_key(k);
    index_.insert_or_assign(page.first, p);
    recent_for(page.first) = {page.first, p};
    return p;
  }

  KeyMap<uint32_t> index_;
  std::vector<std::unique_ptr<Page[]>> chunks_;
  uint32_t page_count_ = 0;  // freed pages (used == 0) are listed in free_
  std::vector<uint32_t> free_;
  std::size_t size_ = 0;
  // The page found last per sheet and column: runs of keys in one page
  // skip the table.
  mutable std::vector<std::vector<Recent>> recent_;
  mutable std::array<Recent, kRecent> overflow_{};
};

}  // namespace quarn_calc::recalc
