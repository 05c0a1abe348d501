// The value order over a million mixed values, and the cost of copying values.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/value.h"

namespace {

using quarn_core::CellError;
using quarn_core::Value;
namespace value = quarn_core::value;

constexpr std::size_t kCount = 1'000'000;

// Mostly numbers and texts as in a data column, some near-equal numbers that
// take the rounding path, and a few logicals, errors and blanks.
std::vector<Value> mixed(std::size_t n) {
  // The fixed seed repeats the same sequence of kinds and values on each run, so timings from two
  // builds compare the same work. Inserting or reordering a draw shifts every later value.
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  std::uniform_int_distribution<int> word(0, 9999);
  std::vector<Value> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int k = kind(rng);
    // One draw from 0 to 99 picks the kind, so the bounds are cumulative percentages: 50 random
    // numbers, 10 near-equal ones, 30 texts, 4 logicals, 3 errors and 3 blanks.
    if (k < 50) {
      v.push_back(Value::number(real(rng)));
    } else if (k < 60) {
      // At most 100 distinct results, from 0.2 to about 10.1, so ties are frequent. A draw of 1
      // gives 0.1 + 0.2, which in binary is not exactly 0.3.
      v.push_back(Value::number(0.1 * static_cast<double>(word(rng) % 100) + 0.2));
    } else if (k < 90) {
      const int w = word(rng);
      // Odd numbers get a capital and even ones do not, so neighbouring texts differ in case early
      // on; multiples of 7 also gain a non-ASCII letter: 7 gives "Item 7 Ärger", 8 gives "item 8".
      std::string s = (w % 2 ? "Item " : "item ") + std::to_string(w);
      if (w % 7 == 0) s += " \xC3\x84rger";
      v.push_back(Value::text(s));
    } else if (k < 94) {
      v.push_back(Value::boolean(k % 2 == 0));
    } else if (k < 97) {
      // k is 94, 95 or 96 here, so the remainder is 4, 5 or 6 and just three error codes occur.
      v.push_back(Value::error(static_cast<CellError>(k % 15)));
    } else {
      v.push_back(Value());
    }
  }
  return v;
}

const std::vector<Value>& data() {
  // Built on the first call and then shared, so callers must fetch it before their timed loop and
  // sort copies.
  static const std::vector<Value> d = mixed(kCount);
  return d;
}

void BM_CompareAdjacentPairs(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    int less = 0;
    for (std::size_t i = 1; i < d.size(); ++i) less += value::compare(d[i - 1], d[i]) < 0;
    benchmark::DoNotOptimize(less);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.size() - 1));
}
BENCHMARK(BM_CompareAdjacentPairs)->Unit(benchmark::kMillisecond);

void BM_SortCompareLess(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting works in place; without a fresh copy, later iterations would sort data already in
    // order.
    std::vector<Value> v = d;
    state.ResumeTiming();
    // std::sort needs a strict weak ordering, so compare_less must stay consistent across mixed
    // kinds and near-equal numbers; otherwise the behaviour is undefined.
    std::sort(v.begin(), v.end(), value::compare_less);
    benchmark::DoNotOptimize(v.data());
    state.PauseTiming();
    // Destroys the million values while the clock is stopped.
    v.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_SortCompareLess)->Unit(benchmark::kMillisecond);

void BM_SortNumbersOnly(benchmark::State& state) {
  std::vector<Value> base;
  for (const Value& x : data())
    if (x.is_number()) base.push_back(x);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> v = base;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), value::compare_less);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(base.size()));
}
BENCHMARK(BM_SortNumbersOnly)->Unit(benchmark::kMillisecond);

// Copying a text value: one atomic increment (and a decrement on release),
// whatever the length of the text.
void BM_CopyTextValue(benchmark::State& state) {
  const Value v = Value::text(std::string(static_cast<std::size_t>(state.range(0)), 'x'));
  for (auto _ : state) {
    // The copy dies at the end of each iteration, so its release is timed too.
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyTextValue)->Arg(8)->Arg(100000);

void BM_CopyArrayValue(benchmark::State& state) {
  std::vector<Value> cells(static_cast<std::size_t>(state.range(0)), Value::number(1));
  const Value v = Value::array(quarn_core::Array::row(std::move(cells)));
  for (auto _ : state) {
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyArrayValue)->Arg(1)->Arg(100000);

void BM_CopyNumberValue(benchmark::State& state) {
  const Value v = Value::number(2.5);
  for (auto _ : state) {
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyNumberValue);

// For scale: building a text value allocates and copies the characters.
void BM_MakeTextValue(benchmark::State& state) {
  // Made once outside the loop, leaving only the construction and release of the value in the
  // timing.
  const std::string s(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    Value c = Value::text(s);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_MakeTextValue)->Arg(8)->Arg(100000);

}  // namespace
