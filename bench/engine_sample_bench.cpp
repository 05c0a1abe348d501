// Building each sample workbook: every step of the sample run through the
// command set in a scratch session, then the finished copy handed back.

#include <benchmark/benchmark.h>

#include "engine/sample.h"

namespace {

void BM_BuildSample(benchmark::State& state, const char* name) {
  bool complete = true;
  for (auto _ : state) {
    // A sample with a step this build cannot run still runs every step; the
    // counter says whether it came out whole.
    auto wb = quarn_engine::sample::build(name);
    complete = complete && wb.has_value();
    benchmark::DoNotOptimize(wb);
  }
  state.counters["complete"] = complete ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_BuildSample, sales, "sales")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildSample, budget, "budget")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildSample, grades, "grades")->Unit(benchmark::kMillisecond);

}  // namespace
