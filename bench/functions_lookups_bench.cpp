// The lookup functions alone: 50,000 calls into one 10,000-row table through
// the registry, as a recalculation makes them (one shared table value and
// one memo), without the evaluator around them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "functions/lookups/lookups.h"
#include "functions/registry.h"

namespace {

using quarn_core::Array;
using quarn_core::Value;
using quarn_functions::Arg;

// One VLOOKUP body runs in two modes, exact match on shuffled keys and approximate match on
// ascending ones. Table and probe keys are built outside the timed loop. Each iteration makes a
// new context and hands the same memo to all its calls, so what one call leaves there can serve
// later ones but does not carry into the next iteration.
class MemoCtx : public quarn_functions::CallContext {
 public:
  quarn_core::DateSystem date_system() override { return quarn_core::DateSystem::D1900; }
  double now_serial() override { return 0; }
  double random() override { return 0.5; }
  quarn_functions::lookups::Memo* lookup_memo() override { return &memo; }
  quarn_functions::lookups::Memo memo;
};

constexpr std::size_t kRows = 10'000;
constexpr std::size_t kCalls = 50'000;

Value table(bool sorted) {
  std::vector<double> keys(kRows);
  // Keys are the even numbers 0 to 19,998, which leaves every odd number without an exact match.
  for (std::size_t i = 0; i < kRows; ++i) keys[i] = static_cast<double>(i * 2);
  std::mt19937 rng(7);
  if (!sorted) std::shuffle(keys.begin(), keys.end(), rng);
  std::vector<Value> cells;
  for (double k : keys) {
    cells.push_back(Value::number(k));
    cells.push_back(Value::text("v" + std::to_string(static_cast<long>(k))));
  }
  return Value::array(*Array::make(kRows, 2, std::move(cells)));
}

void vlookups(benchmark::State& state, bool exact) {
  // Approximate matching relies on ascending keys, so only the exact mode gets the shuffled table.
  const Value t = table(!exact);
  const quarn_functions::FnSpec* spec = quarn_functions::lookup("VLOOKUP");
  std::mt19937 rng(3);
  // Probes run from 0 to 19,999, so about half miss in exact mode. In approximate mode a probe of
  // 7 falls back to key 6 and yields "v6".
  std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(kRows) - 1);
  std::vector<double> keys(kCalls);
  for (double& k : keys) k = pick(rng);
  for (auto _ : state) {
    MemoCtx ctx;
    std::size_t found = 0;
    for (double k : keys) {
      const Arg args[] = {Arg::val(Value::number(k)), Arg::ref(t), Arg::val(Value::number(2)),
                          Arg::val(Value::boolean(!exact))};
      found += quarn_functions::call(*spec, args, ctx).is_text() ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCalls));
}

void BM_ExactVlookupCalls(benchmark::State& state) { vlookups(state, true); }
BENCHMARK(BM_ExactVlookupCalls)->Unit(benchmark::kMillisecond);

void BM_ApproximateVlookupCalls(benchmark::State& state) { vlookups(state, false); }
BENCHMARK(BM_ApproximateVlookupCalls)->Unit(benchmark::kMillisecond);

}  // namespace
