#pragma once
// A front for the tables of texts the data commands number while reading a
// key column (Remove Duplicates' shown texts, a sort's distinct texts).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quarn_engine::cmd::data {

// Numbers given to texts met before, looked up by the text's block: texts
// repeated in a column mostly share one, so a look-up reads neither the
// text nor what it was numbered by. It stops taking blocks once they far
// outnumber the numbers given (texts that share no blocks).
class SeenBlocks {
 public:
  explicit SeenBlocks(std::size_t expected) : slots_(std::bit_ceil(std::max<std::size_t>(64, 2 * expected))) {}

  std::optional<std::uint32_t> find(std::uint32_t style, const void* block) const {
    for (std::size_t i = start(style, block);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.block == nullptr) return std::nullopt;
      if (s.block == block && s.style == style) return s.id;
    }
  }
  // Brings in ahead the slot a find() for the pair starts at: in a table
  // of many blocks that is a miss of the cache each time.
  void fetch(std::uint32_t style, const void* block) const { __builtin_prefetch(&slots_[start(style, block)]); }
  // `numbers`: how many numbers were given so far.
  void add(std::uint32_t style, const void* block, std::uint32_t id, std::size_t numbers) {
    if (size_ > 4 * numbers + 1024) return;
    if (2 * (size_ + 1) > slots_.size()) grow();
    std::size_t i = start(style, block);
    while (slots_[i].block != nullptr) i = (i + 1) & mask();
    slots_[i] = {block, style, id};
    ++size_;
  }

 private:
  struct Slot {
    const void* block = nullptr;
    std::uint32_t style = 0;
    std::uint32_t id = 0;
  };
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t start(std::uint32_t style, const void* block) const {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(block) ^ (std::uint64_t{style} << 48);
    h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;
    return (h ^ (h >> 29)) & mask();
  }
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(2 * slots_.size()));
    for (const Slot& s : old)
      if (s.block != nullptr) {
        std::size_t i = start(s.style, s.block);
        while (slots_[i].block != nullptr) i = (i + 1) & mask();
        slots_[i] = s;
      }
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace quarn_engine::cmd::data
