// CONVERT: 1,000,000 calls through the registry over a mix of units (plain
// names, decimal and binary prefixes, "^2" powers, temperatures and one
// unknown name), as a recalculation makes them; and the unit lookup alone.

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>
#include <vector>

#include "functions/engineering/units.h"
#include "functions/registry.h"

namespace {

using quarn_core::Value;
using quarn_functions::Arg;

class PlainCtx : public quarn_functions::CallContext {
 public:
  quarn_core::DateSystem date_system() override { return quarn_core::DateSystem::D1900; }
  double now_serial() override { return 0; }
  double random() override { return 0.5; }
};

constexpr std::size_t kCalls = 1'000'000;

struct Pair {
  std::string_view from;
  std::string_view to;
};

constexpr std::array<Pair, 10> kPairs = {{
    {"lbm", "kg"},
    {"mi", "km"},
    {"km^2", "m2"},
    {"kibyte", "bit"},
    {"C", "F"},
    {"hPa", "mmHg"},
    {"cm3", "gal"},
    {"day", "ms"},
    {"dam", "ft"},
    {"furlong", "m"},
}};

void convert_calls(benchmark::State& state) {
  const quarn_functions::FnSpec* spec = quarn_functions::lookup("CONVERT");
  // The unit texts are cell values made once, as a sheet holds them.
  std::vector<std::array<Arg, 3>> calls;
  calls.reserve(kPairs.size());
  for (const Pair& p : kPairs)
    calls.push_back({Arg::val(Value::number(2.5)), Arg::ref(Value::text(p.from)), Arg::ref(Value::text(p.to))});
  PlainCtx ctx;
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < kCalls; ++i) {
      const Value r = quarn_functions::call(*spec, calls[i % calls.size()], ctx);
      if (r.is_number()) sum += r.as_number();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCalls));
}
BENCHMARK(convert_calls)->Unit(benchmark::kMillisecond);

void resolve_units(benchmark::State& state) {
  namespace units = quarn_functions::engineering::units;
  for (auto _ : state) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < kCalls; ++i) found += units::resolve(kPairs[i % kPairs.size()].from) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCalls));
}
BENCHMARK(resolve_units)->Unit(benchmark::kMillisecond);

}  // namespace
