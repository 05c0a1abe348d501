// Dynamic-array and working-day functions over large inputs, called through
// the registry as a formula would call them: SORT and UNIQUE of a million
// rows, GROUPBY of a million rows into a thousand groups and into a million,
// and NETWORKDAYS.INTL over 100,000 date pairs with 1,000 holidays.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/value.h"
#include "functions/registry.h"

namespace {

using quarn_core::Array;
using quarn_core::Value;
using quarn_functions::Arg;

// The clock and the random source return constants, so a function that asked for either would get
// the same answer on every run and timings stay comparable.
class BenchCtx : public quarn_functions::CallContext {
 public:
  quarn_core::DateSystem date_system() override { return quarn_core::DateSystem::D1900; }
  double now_serial() override { return 45000; }
  double random() override { return 0.5; }
};

// Wraps the values as an array of n rows and one column. The length is read first because v is
// moved from in the next statement.
Value column(std::vector<Value> v) {
  const std::size_t n = v.size();
  return Value::array(*Array::make(n, 1, std::move(v)));
}

// n numbers drawn from [0, distinct), fixed seed.
Value numbers(std::size_t n, uint32_t distinct) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<uint32_t> d(0, distinct - 1);
  std::vector<Value> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) v.push_back(Value::number(d(rng)));
  return column(std::move(v));
}

// n texts "key-<k>" drawn from `distinct` keys.
Value texts(std::size_t n, uint32_t distinct) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> d(0, distinct - 1);
  std::vector<Value> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) v.push_back(Value::text("key-" + std::to_string(d(rng))));
  return column(std::move(v));
}

// The caller builds the arguments and the registry lookup happens once before the loop, so only
// the function's own work is timed. The name must be a registered one, as the spec is dereferenced
// directly.
void call(benchmark::State& state, std::string_view name, const std::vector<Arg>& args) {
  const quarn_functions::FnSpec* spec = quarn_functions::lookup(name);
  BenchCtx ctx;
  for (auto _ : state) {
    Value r = quarn_functions::call(*spec, args, ctx);
    if (!r.is_array()) state.SkipWithError("no array result");
    benchmark::DoNotOptimize(r);
  }
}

constexpr std::size_t kMillion = 1'000'000;

void BM_SortNumbers1M(benchmark::State& state) {
  // A million draws from 2^30 values leave duplicates rare, with about 466 equal pairs expected,
  // so the sort has few ties.
  call(state, "SORT", {Arg::ref(numbers(kMillion, 1u << 30))});
}
BENCHMARK(BM_SortNumbers1M)->Unit(benchmark::kMillisecond);

void BM_SortTexts1M(benchmark::State& state) { call(state, "SORT", {Arg::ref(texts(kMillion, 1u << 30))}); }
BENCHMARK(BM_SortTexts1M)->Unit(benchmark::kMillisecond);

void BM_UniqueNumbers1M(benchmark::State& state) {
  // Two draws per possible value miss about e^-2 of them, so roughly 432,000 distinct rows should
  // remain.
  call(state, "UNIQUE", {Arg::ref(numbers(kMillion, 500'000))});
}
BENCHMARK(BM_UniqueNumbers1M)->Unit(benchmark::kMillisecond);

void BM_UniqueTexts1M(benchmark::State& state) { call(state, "UNIQUE", {Arg::ref(texts(kMillion, 500'000))}); }
BENCHMARK(BM_UniqueTexts1M)->Unit(benchmark::kMillisecond);

void BM_Groupby1MInto1000(benchmark::State& state) {
  // Both columns draw from 1000 values, but texts and numbers use different seeds. With one seed
  // each key would always meet the same number.
  call(state, "GROUPBY",
       {Arg::ref(texts(kMillion, 1000)), Arg::ref(numbers(kMillion, 1000)), Arg::val(Value::text("SUM"))});
}
BENCHMARK(BM_Groupby1MInto1000)->Unit(benchmark::kMillisecond);

void BM_Groupby1MDistinct(benchmark::State& state) {
  std::vector<Value> keys;
  keys.reserve(kMillion);
  // Keys run from 1,000,000 down to 1, each once, so every group holds a single row and the input
  // is in reverse of ascending order.
  for (std::size_t i = 0; i < kMillion; ++i) keys.push_back(Value::number(static_cast<double>(kMillion - i)));
  call(state, "GROUPBY",
       {Arg::ref(column(std::move(keys))), Arg::ref(numbers(kMillion, 1000)), Arg::val(Value::text("AVERAGE"))});
}
BENCHMARK(BM_Groupby1MDistinct)->Unit(benchmark::kMillisecond);

void BM_NetworkdaysIntl100kWith1000Holidays(benchmark::State& state) {
  std::mt19937 rng(3);
  // The span is never negative, so no end date precedes its start.
  std::uniform_int_distribution<int> start(40000, 46000), span(0, 3650);
  std::vector<Value> a, b, h;
  for (int i = 0; i < 100'000; ++i) {
    const int s = start(rng);
    a.push_back(Value::number(s));
    b.push_back(Value::number(s + span(rng)));
  }
  // Steps of seven days from serial 40000, a Monday, to 46993 keep every holiday on a Monday,
  // which weekend code 11 (Sunday only) counts as a working day.
  for (int i = 0; i < 1000; ++i) h.push_back(Value::number(40000 + 7 * i));
  call(state, "NETWORKDAYS.INTL",
       {Arg::val(column(std::move(a))), Arg::val(column(std::move(b))), Arg::val(Value::number(11)),
        Arg::ref(column(std::move(h)))});
}
BENCHMARK(BM_NetworkdaysIntl100kWith1000Holidays)->Unit(benchmark::kMillisecond);

}  // namespace
