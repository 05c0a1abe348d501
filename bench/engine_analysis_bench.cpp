// The Analysis ToolPak through Session::execute: Descriptive Statistics
// over 1,000,000 values, Regression of 100,000 rows on 10 variables, and
// 1,000,000 uniform random numbers written to a new sheet (the sheet is
// removed again outside the timing).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "core/value.h"
#include "engine/cmd/analysis/tools.h"
#include "engine/session.h"
#include "engine_bench_support.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using engine_bench::session_with;
using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Workbook;

// Column-major numbers from a fixed seed: `cols` columns of `rows` rows.
Workbook numbers(std::uint32_t rows, std::uint32_t cols) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  std::uint64_t x = 88172645463325252ull;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      s.set_value(r, c, Value::number(static_cast<double>(x % 100000) / 100));
    }
  return wb;
}

void run(benchmark::State& state, Session& session, const Json& params) {
  for (auto _ : state) {
    auto r = session.execute("data.analysisToolPak", params);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_DescriptiveMillion(benchmark::State& state) {
  auto session = session_with(numbers(1'000'000, 1));
  run(state, *session,
      Json{{"tool", "descriptive"}, {"range", "A1:A1000000"}, {"output", "C1"}, {"overwrite", true},
           {"confidence", 95}});
}
BENCHMARK(BM_DescriptiveMillion)->Unit(benchmark::kMillisecond);

// The same report built in memory only: what the writing adds is the rest.
void BM_DescriptiveMillionReportOnly(benchmark::State& state) {
  auto session = session_with(numbers(1'000'000, 1));
  const Json params{{"range", "A1:A1000000"}, {"confidence", 95}};
  for (auto _ : state) benchmark::DoNotOptimize(quarn_engine::cmd::analysis::descriptive(*session, params));
}
BENCHMARK(BM_DescriptiveMillionReportOnly)->Unit(benchmark::kMillisecond);

void BM_Regression100kBy10(benchmark::State& state) {
  auto session = session_with(numbers(100'000, 11));
  run(state, *session,
      Json{{"tool", "regression"}, {"inputY", "A1:A100000"}, {"inputX", "B1:K100000"}, {"output", "M1"},
           {"overwrite", true}});
}
BENCHMARK(BM_Regression100kBy10)->Unit(benchmark::kMillisecond);

void BM_RandomMillion(benchmark::State& state) {
  auto session = session_with(Workbook());
  const Json params{{"tool", "randomNumberGeneration"}, {"count", 1'000'000}, {"seed", 1}};
  for (auto _ : state) {
    auto r = session->execute("data.analysisToolPak", params);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    state.PauseTiming();
    (void)session->execute("edit.undo", Json::object());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RandomMillion)->Unit(benchmark::kMillisecond);

}  // namespace
