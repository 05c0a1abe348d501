#pragma once
// FNV-1a, the one small non-cryptographic hash the code uses for digests
// and fingerprints that stay inside a process (and for the older sheet
// password hash, which is FNV-1a from a basis of its own).

#include <cstdint>
#include <string_view>

namespace quarn_core::hash {

constexpr std::uint64_t kFnv64Basis = 0xcbf2'9ce4'8422'2325ULL;
constexpr std::uint64_t kFnv64Prime = 0x0000'0100'0000'01b3ULL;
constexpr std::uint32_t kFnv32Basis = 2166136261u;
constexpr std::uint32_t kFnv32Prime = 16777619u;

// The 64-bit hash of `bytes`, continued from `h` (the basis by default).
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t h = kFnv64Basis) {
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnv64Prime;
  }
  return h;
}

// One 64-bit word folded in as a whole: cheaper than its bytes where the
// digest need not match a byte-wise one.
constexpr std::uint64_t fnv1a64_word(std::uint64_t h, std::uint64_t word) { return (h ^ word) * kFnv64Prime; }

constexpr std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = kFnv32Basis;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnv32Prime;
  }
  return h;
}

}  // namespace quarn_core::hash
