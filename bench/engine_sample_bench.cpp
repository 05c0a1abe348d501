// Building each sample workbook: every step of the sample run through the
// command set in a scratch session.

#include <benchmark/benchmark.h>

#include "engine/sample.h"

namespace {

void BM_BuildSample(benchmark::State& state, const char* name) {
  for (auto _ : state) {
    auto wb = quarn_engine::sample::build(name);
    if (!wb) {
      state.SkipWithError("the sample is not available in this build");
      break;
    }
    benchmark::DoNotOptimize(wb);
  }
}
BENCHMARK_CAPTURE(BM_BuildSample, sales, "sales")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildSample, budget, "budget")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildSample, grades, "grades")->Unit(benchmark::kMillisecond);

}  // namespace
