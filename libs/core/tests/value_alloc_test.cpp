// Values built while allocations fail: the process's operator new is
// replaced by one that, once armed, throws on its n-th call, so every
// allocation a constructor makes is seen failing in turn. A value left
// holding a pointer it does not own would crash or be reported by the
// sanitizers when the unwinding destroys it.
#include "core/value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

// Calls left before the failing one; 0 when disarmed. One thread arms it.
thread_local std::size_t g_fail_in = 0;

void* allocate(std::size_t n) {
  if (g_fail_in != 0 && --g_fail_in == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every plain form is replaced, so that no block from malloc reaches a
// library delete that expects its own allocator's.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using quarn_core::Array;
using quarn_core::Value;

// Runs `build` with the n-th allocation failing, for n = 1, 2, … until a run
// needs fewer allocations than that; how many runs failed.
int fail_each_allocation(const std::function<void()>& build) {
  for (std::size_t n = 1; n < 1000; ++n) {
    bool failed = false;
    g_fail_in = n;
    try {
      build();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    g_fail_in = 0;
    if (!failed) return static_cast<int>(n - 1);
  }
  ADD_FAILURE() << "the build never finished";
  return -1;
}

TEST(ValueAllocationTest, EveryConstructorSurvivesAFailedAllocation) {
  const std::string long_text(4096, 'x');
  const Value shared = Value::text("shared");
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"text", [&] { Value v = Value::text(long_text); }},
      {"empty text", [] { Value v = Value::text(""); }},
      {"array of texts",
       [&] {
         std::vector<Value> cells{Value::text(long_text), Value::number(1), Value::text("b"), shared};
         Value v = Value::array(*Array::make(2, 2, std::move(cells)));
       }},
      {"array of arrays",
       [&] {
         Value inner = Value::array(Array::column({Value::text(long_text), Value::boolean(true)}));
         Value v = Value::array(Array::row({inner, inner, Value::text("c")}));
       }},
      {"copies", [&] { auto copies = Value::from_elem(shared, 64); }},
      {"assignment",
       [&] {
         Value v = shared;
         v = Value::text(long_text);
         v = Value::array(Array::scalar(Value::text("d")));
       }},
  };
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    EXPECT_GE(fail_each_allocation(build), 1);
  }
  // The values that stayed are whole.
  EXPECT_EQ(shared.as_text(), "shared");
}

}  // namespace
