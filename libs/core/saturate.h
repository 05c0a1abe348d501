#pragma once
// Saturating arithmetic on unsigned 64-bit counts: size estimates and byte
// totals that must stop at the largest value instead of wrapping.

#include <cstdint>
#include <limits>

namespace quarn_core::saturate {

constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a != 0 && b > kMax / a ? kMax : a * b;
}

}  // namespace quarn_core::saturate
