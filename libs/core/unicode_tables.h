#pragma once
// The generated character tables behind core/unicode.h; only unicode.cpp and
// its tests look at them directly.

#include <span>

namespace quarn_core::unicode::tables {

// Inclusive code point range.
struct Range {
  char32_t lo;
  char32_t hi;
};

// A full case mapping: up to three characters, unused slots are 0.
struct CaseMapping {
  char32_t from;
  char32_t to[3];
};

// Sorted, disjoint ranges.
std::span<const Range> white_space();
std::span<const Range> alphabetic();
std::span<const Range> lowercase();
std::span<const Range> uppercase();
std::span<const Range> grapheme_extend();
std::span<const Range> numeric();
std::span<const Range> printable();
std::span<const Range> wide();  // East_Asian_Width W or F
// Sorted by `from`; characters that map to themselves are absent.
std::span<const CaseMapping> to_lower();
std::span<const CaseMapping> to_upper();

}  // namespace quarn_core::unicode::tables
