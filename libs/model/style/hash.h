#pragma once
// The hasher behind the style table's index and the file writers' maps of
// distinct fonts, fills and border sets. Its values never leave the process.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn_model::style {

class Hasher {
 public:
  void add(std::uint64_t v) { state_ = (std::rotl(state_, 5) ^ v) * kMul; }
  void add_bool(bool v) { add(v ? 1u : 0u); }
  void add_text(std::string_view s) {
    add(s.size());
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w = 0;
      for (std::size_t k = 0; k < 8; ++k) {
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i + k])) << (8 * k);
      }
      add(w);
    }
    std::uint64_t tail = 0;
    for (std::size_t k = 0; i + k < s.size(); ++k) {
      tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i + k])) << (8 * k);
    }
    add(tail);
  }
  std::uint64_t finish() const {
    // Final avalanche so that the low bits the hash table uses depend on
    // every input bit.
    std::uint64_t h = state_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

 private:
  static constexpr std::uint64_t kMul = 0x517cc1b727220a95ULL;
  std::uint64_t state_ = 0;
};

// Functor for unordered containers keyed by a style record: any type with a
// `hash_append(Hasher&, const T&)` overload in this namespace.
struct RecordHash {
  template <class T>
  std::size_t operator()(const T& v) const {
    Hasher h;
    hash_append(h, v);
    return static_cast<std::size_t>(h.finish());
  }
};

}  // namespace quarn_model::style
