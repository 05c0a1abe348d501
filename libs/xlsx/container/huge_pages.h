#pragma once
// Large buffers filled once from start to end (an inflated part, a stream
// out of a compound file): on this kind of machine each first touch of a
// 4 KiB page costs more than filling it, so the aligned middle of such a
// buffer asks for 2 MiB pages. Only a hint; small buffers are left alone.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace quarn_xlsx::huge_pages {

inline void prefer(char* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (n < 2 * kHuge) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace quarn_xlsx::huge_pages
