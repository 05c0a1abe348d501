// The side-by-side workloads run through the engine alone: each enters its
// cells as range.setValues commands of 10,000 rows (as the harness's
// quarn-cli scripts do), with an incremental recalculation after each, and
// checks one cell at the end. Without the process, the JSON script and the
// peers, growth with the size shows directly.
//  W1 chain: A1 = 1, A(k) = A(k-1) + 1.
//  W2 map: A(k) = k, B(k) = A(k)*2+1, C1 = SUM(B1:B(n)).
//  W3 running sums: A = 1..5m, B(k) = SUM(A$1:A(k)) for m rows, C1 = SUM(B1:B(m)).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/value.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Workbook;

constexpr uint32_t kChunkRows = 10'000;

// One block of cells: `rows` rows from `row0` in column `col0`, row i's
// values from `fn(i)`.
struct Block {
  uint32_t row0;
  uint32_t col0;
  uint32_t rows;
  std::function<Json(uint32_t)> fn;
};

std::string a1(uint32_t row, uint32_t col) { return quarn_core::CellRef{row, col}.a1(); }

std::vector<Json> commands(const std::vector<Block>& blocks) {
  std::vector<Json> out;
  for (const Block& b : blocks) {
    for (uint32_t start = 0; start < b.rows; start += kChunkRows) {
      Json rows = Json::array();
      for (uint32_t i = start; i < std::min(b.rows, start + kChunkRows); ++i) rows.push_back(b.fn(i));
      out.push_back(Json{{"cell", a1(b.row0 + start, b.col0)}, {"values", std::move(rows)}});
    }
  }
  return out;
}

void run_workload(benchmark::State& state, const std::vector<Block>& blocks, quarn_core::CellRef check,
                  double expected) {
  const std::vector<Json> script = commands(blocks);
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Session>();
    s->add_document(DocState(Workbook(), std::nullopt, "Book1", Trust::Local));
    std::vector<Json> params = script;
    state.ResumeTiming();
    for (Json& p : params)
      if (!s->execute("range.setValues", std::move(p))) state.SkipWithError("range.setValues failed");
    state.PauseTiming();
    if (s->active_doc()->workbook->sheet(0)->value(check.row, check.col) != Value::number(expected))
      state.SkipWithError("wrong check value");
    s.reset();  // dropped outside the timing
    state.ResumeTiming();
  }
}

void BM_W1Chain(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<Block> blocks{{0, 0, n, [](uint32_t i) {
                               return i == 0 ? Json::array({1}) : Json::array({"=A" + std::to_string(i) + "+1"});
                             }}};
  run_workload(state, blocks, {n - 1, 0}, n);
}
BENCHMARK(BM_W1Chain)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_W2Map(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<Block> blocks{
      {0, 0, n,
       [](uint32_t i) { return Json::array({i + 1, "=A" + std::to_string(i + 1) + "*2+1"}); }},
      {0, 2, 1, [n](uint32_t) { return Json::array({"=SUM(B1:B" + std::to_string(n) + ")"}); }}};
  run_workload(state, blocks, {0, 2}, static_cast<double>(n) * (n + 2));
}
BENCHMARK(BM_W2Map)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_W3RunningSums(benchmark::State& state) {
  const auto m = static_cast<uint32_t>(state.range(0));
  std::vector<Block> blocks{
      {0, 0, 5 * m, [](uint32_t i) { return Json::array({i + 1}); }},
      {0, 1, m, [](uint32_t i) { return Json::array({"=SUM(A$1:A" + std::to_string(i + 1) + ")"}); }},
      {0, 2, 1, [m](uint32_t) { return Json::array({"=SUM(B1:B" + std::to_string(m) + ")"}); }}};
  const double md = m;
  run_workload(state, blocks, {0, 2}, md * (md + 1) * (md + 2) / 6);
}
BENCHMARK(BM_W3RunningSums)->Arg(4'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
