#pragma once
// The heap through operator new, counted for the memory counters of a
// benchmark: the bytes live now and the highest count since it was last
// set. Replaces the global operator new and delete, so exactly one source
// of a benchmark executable includes it.

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quarn_bench {

inline std::atomic<std::int64_t> g_live{0};
inline std::atomic<std::int64_t> g_peak{0};

inline void* counted_new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const auto now = g_live.fetch_add(size) + size;
  auto peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

inline void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace quarn_bench

void* operator new(std::size_t n) { return quarn_bench::counted_new(n); }
void* operator new[](std::size_t n) { return quarn_bench::counted_new(n); }
void operator delete(void* p) noexcept { quarn_bench::counted_delete(p); }
void operator delete[](void* p) noexcept { quarn_bench::counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { quarn_bench::counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { quarn_bench::counted_delete(p); }
