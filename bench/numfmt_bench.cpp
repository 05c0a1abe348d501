// Rendering throughput of common number formats, with the parse cache warm.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/value.h"
#include "numfmt/format.h"
#include "numfmt/parse_cache.h"

namespace {

// Each rendering benchmark formats a million generated numbers per iteration, while a separate one
// times a bare parse. The value lists are built on first use, kept in function-local statics and
// shared between benchmarks, with fixed seeds so that runs repeat.
constexpr std::size_t kValues = 1'000'000;

const std::vector<double>& numbers() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(-1e7, 1e7);
    std::vector<double> out(kValues);
    for (auto& x : out) x = dist(rng);
    return out;
  }();
  return v;
}

const std::vector<double>& serials() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(7);
    // Serials stay positive, as dates need, and their fractions supply the time of day: .5 is
    // noon.
    std::uniform_real_distribution<double> dist(1, 80000);
    std::vector<double> out(kValues);
    for (auto& x : out) x = dist(rng);
    return out;
  }();
  return v;
}

void render(benchmark::State& state, const char* code, const std::vector<double>& values) {
  quarn_numfmt::parse_cache::get(code);  // warm
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (double x : values) {
      // Fetched again for each value, so the time per item includes a cache lookup as well as the
      // formatting.
      const auto f = quarn_numfmt::parse_cache::get(code);
      const auto out = quarn_numfmt::format_value(quarn_core::Value::number(x), f, quarn_core::DateSystem::D1900);
      bytes += out.text.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void BM_GroupedTwoDecimals(benchmark::State& s) { render(s, "#,##0.00", numbers()); }
void BM_Percent(benchmark::State& s) { render(s, "0.00%", numbers()); }
void BM_DateTime(benchmark::State& s) { render(s, "yyyy-mm-dd hh:mm", serials()); }
void BM_General(benchmark::State& s) { render(s, "General", numbers()); }

void BM_ParseUncached(benchmark::State& state) {
  for (auto _ : state) {
    // Calls the parser directly, so each iteration pays for the full parse of all four sections:
    // positive, negative, zero and text.
    benchmark::DoNotOptimize(quarn_numfmt::NumberFormat::parse("_(\"$\"* #,##0.00_);[Red]_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)"));
  }
}

}  // namespace

BENCHMARK(BM_GroupedTwoDecimals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Percent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUncached);
