#pragma once
// The per-thread cache of parsed number formats: at most 64 codes of up to
// 256 bytes each, emptied whole when it would grow past that.

#include <cstddef>
#include <string_view>

#include "numfmt/number_format.h"

namespace quarn_numfmt::parse_cache {

inline constexpr std::size_t kMaxEntries = 64;
inline constexpr std::size_t kMaxCodeBytes = 256;

// The parsed format of a code (exact bytes; case and spaces matter).
NumberFormat get(std::string_view code);
// Entries in the calling thread's cache.
std::size_t size();
// How many times the calling thread's cache has been emptied for room.
std::size_t clear_count();

}  // namespace quarn_numfmt::parse_cache
