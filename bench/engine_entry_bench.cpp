// The entry path of a script of range.setValues chunks, piece by piece:
//  - one 10,000-row chunk of a number and a formula per row, entered on a
//    sheet that already holds 0, 100,000 or 400,000 such rows (its cost
//    should not grow with the sheet);
//  - a formula column typed in one chunk, as moved copies of one formula
//    (shaped alike) and as formulas that all differ in shape;
//  - one formula filled over a block of 1.6 million cells (range.fill),
//    and that block saved as XLSX;
//  - checking a chunk's script line (its outline) against parsing it whole.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/json.h"
#include "engine/io/save.h"
#include "engine/session.h"
#include "model/workbook.h"

namespace {

using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Workbook;

constexpr uint32_t kChunk = 10'000;

std::unique_ptr<Session> open() {
  auto s = std::make_unique<Session>();
  s->add_document(DocState(Workbook(), std::nullopt, "Book1", Trust::Local));
  return s;
}

// Rows from `row0` (zero-based): A = the row's number, B = A*2+1.
Json map_chunk(uint32_t row0) {
  Json rows = Json::array();
  for (uint32_t i = row0; i < row0 + kChunk; ++i)
    rows.push_back(Json::array({i + 1, "=A" + std::to_string(i + 1) + "*2+1"}));
  return Json{{"cell", "A" + std::to_string(row0 + 1)}, {"values", std::move(rows)}};
}

void BM_SetValuesChunkOnGrownSheet(benchmark::State& state) {
  const auto filled = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open();
    for (uint32_t row = 0; row < filled; row += kChunk)
      if (!s->execute("range.setValues", map_chunk(row))) state.SkipWithError("range.setValues failed");
    Json chunk = map_chunk(filled);
    state.ResumeTiming();
    if (!s->execute("range.setValues", std::move(chunk))) state.SkipWithError("range.setValues failed");
    state.PauseTiming();
    s.reset();  // dropped outside the timing
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetValuesChunkOnGrownSheet)
    ->Arg(0)
    ->Arg(100'000)
    ->Arg(400'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Arg 0: "=SUM(A$1:A(k))*2" down the column, one shape; arg 1: the same
// with the constant changing every row, so that every formula is parsed.
void BM_SetValuesFormulaColumn(benchmark::State& state) {
  const bool distinct = state.range(0) != 0;
  Json rows = Json::array();
  for (uint32_t i = 1; i <= kChunk; ++i)
    rows.push_back(Json::array({"=SUM(B$1:B" + std::to_string(i) + ")*" + std::to_string(distinct ? i : 2)}));
  const Json params{{"cell", "A1"}, {"values", std::move(rows)}};
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open();
    Json p = params;
    state.ResumeTiming();
    if (!s->execute("range.setValues", std::move(p))) state.SkipWithError("range.setValues failed");
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetValuesFormulaColumn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One formula filled over a block of 100 rows by every column (1,638,400
// cells), as range.fill enters it: each cell the formula moved by its
// distance from the anchor. The peak heap grows with what every cell keeps.
void BM_FillFormulaBlock(benchmark::State& state) {
  const Json params{{"range", "A1:XFD100"}, {"input", "=A2"}};
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open();
    state.ResumeTiming();
    if (auto r = s->execute("range.fill", params); !r) state.SkipWithError(r.error().to_string().c_str());
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.counters["cells"] = 16384.0 * 100;
}
BENCHMARK(BM_FillFormulaBlock)->Unit(benchmark::kMillisecond)->Iterations(1);

// The filled block saved as XLSX: each column's run of the moved formula
// is one shared formula per band of rows.
void BM_SaveFilledBlock(benchmark::State& state) {
  auto s = open();
  if (auto r = s->execute("range.fill", Json{{"range", "A1:XFD100"}, {"input", "=A2"}}); !r) {
    state.SkipWithError(r.error().to_string().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = quarn_engine::io::save_bytes(*s->active_doc()->workbook, "fill.xlsx");
    if (!out) {
      state.SkipWithError("save failed");
      return;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveFilledBlock)->Unit(benchmark::kMillisecond);

// Arg 0: the outline a script's check reads; arg 1: the whole tree.
void BM_ScriptLineParse(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  const std::string line =
      quarn_core::json::compact(Json{{"command", "range.setValues"}, {"params", map_chunk(0)}});
  for (auto _ : state) {
    auto j = whole ? quarn_core::json::parse(line) : quarn_core::json::parse_outline(line, 1);
    if (!j) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ScriptLineParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
