#pragma once
// Cell keys of the recalculation engine, the one hash every map and set
// keyed by them uses, and the flat hash map and set that hold them.

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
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

namespace detail {

struct NoValue {};

// Open addressing with linear probing over one flat array of slots, so an
// entry costs no allocation of its own. The slot comes from the hash's top
// bits (the well-mixed ones of a multiplicative hash) scaled to the table,
// so a table made for n entries has about 4n/3 slots, not up to twice as
// many as a power of two would; erasing shifts the following entries of
// the run back instead of leaving tombstones. Any insertion may move
// entries: no reference or iterator survives it.
template <class V>
class FlatTable {
  static constexpr bool kIsSet = std::is_same_v<V, NoValue>;

 public:
  using Entry = std::conditional_t<kIsSet, CellKey, std::pair<CellKey, V>>;

  template <bool Const>
  class Iter {
    using Table = std::conditional_t<Const, const FlatTable, FlatTable>;

   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const || kIsSet, const Entry&, Entry&>;
    using pointer = std::remove_reference_t<reference>*;
    using iterator_category = std::forward_iterator_tag;

    Iter() = default;
    Iter(Table* t, std::size_t i) : t_(t), i_(i) { skip(); }
    operator Iter<true>() const  // NOLINT: implicit like the standard's
      requires(!Const)
    {
      return Iter<true>(t_, i_);
    }
    reference operator*() const { return t_->slots_[i_]; }
    pointer operator->() const { return &t_->slots_[i_]; }
    Iter& operator++() {
      ++i_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }
    std::size_t slot() const { return i_; }

   private:
    void skip() {
      while (t_ && i_ < t_->capacity_ && !t_->used_[i_]) ++i_;
    }
    Table* t_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = Iter<kIsSet>;
  using const_iterator = Iter<true>;

  FlatTable() = default;
  FlatTable(const FlatTable& o) { *this = o; }
  FlatTable(FlatTable&& o) noexcept { swap(o); }
  FlatTable& operator=(const FlatTable& o) {
    if (this == &o) return *this;
    FlatTable t;
    t.allocate(o.capacity_);
    for (std::size_t i = 0; i < o.capacity_; ++i) {
      if (!o.used_[i]) continue;
      t.slots_[i] = o.slots_[i];
      t.used_[i] = 1;
    }
    t.size_ = o.size_;
    swap(t);
    return *this;
  }
  FlatTable& operator=(FlatTable&& o) noexcept {
    FlatTable t(std::move(o));
    swap(t);
    return *this;
  }
  void swap(FlatTable& o) noexcept {
    std::swap(slots_, o.slots_);
    std::swap(used_, o.used_);
    std::swap(capacity_, o.capacity_);
    std::swap(size_, o.size_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, capacity_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, capacity_); }

  void clear() { *this = FlatTable(); }
  // Empties the table for about n entries to come. Storage already touched
  // is kept when it is not much larger than n needs: refilling it is
  // cheaper than fresh memory, and emptying costs what n would.
  void clear_for(std::size_t n) {
    const std::size_t want = n ? capacity_for(n) : 0;
    if (capacity_ < want || capacity_ > 4 * want) {
      FlatTable t;
      if (want) t.allocate(want);
      swap(t);
      return;
    }
    for (std::size_t i = 0; i < capacity_; ++i)
      if (used_[i]) {
        slots_[i] = Entry{};
        used_[i] = 0;
      }
    size_ = 0;
  }
  // Room for n entries without growing.
  void reserve(std::size_t n) {
    if (n > max_load()) rehash(capacity_for(n));
  }

  const_iterator find(const CellKey& k) const { return const_iterator(this, find_slot(k)); }
  iterator find(const CellKey& k) { return iterator(this, find_slot(k)); }
  bool contains(const CellKey& k) const { return find_slot(k) != capacity_; }
  std::size_t count(const CellKey& k) const { return contains(k) ? 1 : 0; }

  // Set insertion.
  std::pair<iterator, bool> insert(const CellKey& k)
    requires kIsSet
  {
    auto [i, fresh] = place(k);
    return {iterator(this, i), fresh};
  }
  template <class... A>
  std::pair<iterator, bool> try_emplace(const CellKey& k, A&&... args)
    requires(!kIsSet)
  {
    auto [i, fresh] = place(k);
    if (fresh) slots_[i].second = V(std::forward<A>(args)...);
    return {iterator(this, i), fresh};
  }
  template <class... A>
  std::pair<iterator, bool> emplace(const CellKey& k, A&&... args)
    requires(!kIsSet)
  {
    return try_emplace(k, std::forward<A>(args)...);
  }
  template <class T>
  std::pair<iterator, bool> insert_or_assign(const CellKey& k, T&& v)
    requires(!kIsSet)
  {
    auto [i, fresh] = place(k);
    slots_[i].second = std::forward<T>(v);
    return {iterator(this, i), fresh};
  }
  V& operator[](const CellKey& k)
    requires(!kIsSet)
  {
    return slots_[place(k).first].second;
  }

  std::size_t erase(const CellKey& k) {
    const std::size_t i = find_slot(k);
    if (i == capacity_) return 0;
    erase_slot(i);
    return 1;
  }
  // Nothing may be held across this call but the iterator it gives back,
  // which may pass over entries moved into the freed slot.
  void erase(const_iterator it) { erase_slot(it.slot()); }

 private:
  static const CellKey& key_of(const Entry& e) {
    if constexpr (kIsSet)
      return e;
    else
      return e.first;
  }
  static CellKey& key_of(Entry& e) {
    if constexpr (kIsSet)
      return e;
    else
      return e.first;
  }
  std::size_t home(const CellKey& k) const {
    __extension__ using Wide = unsigned __int128;
    return static_cast<std::size_t>((static_cast<Wide>(FxHash{}(k)) * capacity_) >> 64);
  }
  std::size_t next(std::size_t i) const { return i + 1 == capacity_ ? 0 : i + 1; }
  // Steps from slot a forward to slot b, around the end.
  std::size_t distance(std::size_t a, std::size_t b) const { return b >= a ? b - a : b + capacity_ - a; }
  std::size_t max_load() const { return capacity_ - capacity_ / 4; }
  static std::size_t capacity_for(std::size_t n) {
    std::size_t c = std::max<std::size_t>(16, (n / 3 + 1) * 4);
    while (c - c / 4 < n) c += 4;
    return c;
  }

  std::size_t find_slot(const CellKey& k) const {
    if (size_ == 0) return capacity_;
    for (std::size_t i = home(k);; i = next(i)) {
      if (!used_[i]) return capacity_;
      if (key_of(slots_[i]) == k) return i;
    }
  }
  // The slot of k, taken for it (with a default value) when k is new.
  std::pair<std::size_t, bool> place(const CellKey& k) {
    if (size_ + 1 > max_load()) rehash(capacity_ == 0 ? 16 : capacity_ * 2);
    for (std::size_t i = home(k);; i = next(i)) {
      if (!used_[i]) {
        used_[i] = 1;
        key_of(slots_[i]) = k;
        ++size_;
        return {i, true};
      }
      if (key_of(slots_[i]) == k) return {i, false};
    }
  }
  void erase_slot(std::size_t i) {
    for (std::size_t j = next(i); used_[j]; j = next(j)) {
      // The entry at j may fill the hole at i when its home does not lie
      // in the cyclic stretch (i, j].
      const std::size_t h = home(key_of(slots_[j]));
      if (distance(h, j) >= distance(i, j)) {
        slots_[i] = std::move(slots_[j]);
        i = j;
      }
    }
    slots_[i] = Entry{};
    used_[i] = 0;
    --size_;
  }
  void allocate(std::size_t capacity) {
    slots_ = capacity ? std::make_unique<Entry[]>(capacity) : nullptr;
    used_ = capacity ? std::make_unique<uint8_t[]>(capacity) : nullptr;
    capacity_ = capacity;
  }
  void rehash(std::size_t capacity) {
    std::unique_ptr<Entry[]> old_slots = std::move(slots_);
    std::unique_ptr<uint8_t[]> old_used = std::move(used_);
    const std::size_t old_capacity = capacity_;
    allocate(capacity);
    for (std::size_t o = 0; o < old_capacity; ++o) {
      if (!old_used[o]) continue;
      std::size_t i = home(key_of(old_slots[o]));
      while (used_[i]) i = next(i);
      slots_[i] = std::move(old_slots[o]);
      used_[i] = 1;
    }
  }

  std::unique_ptr<Entry[]> slots_;
  std::unique_ptr<uint8_t[]> used_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace detail

template <class V>
using KeyMap = detail::FlatTable<V>;
using KeySet = detail::FlatTable<detail::NoValue>;

}  // namespace quarn_calc::recalc
