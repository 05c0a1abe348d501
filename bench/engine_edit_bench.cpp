// Cell entry through the session: one range.setValues command writing
// 100,000 rows of 10 values, and 10,000 single cell.set commands each
// followed by the incremental recalculation of a SUM that depends on them.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/value.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Workbook;

constexpr int kRows = 100'000;
constexpr int kCols = 10;

std::unique_ptr<Session> open(Workbook wb) {
  auto s = std::make_unique<Session>();
  s->add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  return s;
}

// Arg 0: JSON numbers (stored directly); arg 1: number texts read by typed
// input, every fourth one a date, as a script importing text would send.
Json values(bool texts) {
  Json rows = Json::array();
  for (int r = 0; r < kRows; ++r) {
    Json row = Json::array();
    for (int c = 0; c < kCols; ++c) {
      const int n = r * kCols + c;
      if (!texts)
        row.push_back(n * 0.5);
      else if (c % 4 == 3)
        row.push_back(std::to_string(1 + r % 12) + "/" + std::to_string(1 + c) + "/2026");
      else
        row.push_back(std::to_string(n) + ".25");
    }
    rows.push_back(std::move(row));
  }
  return Json{{"range", "A1"}, {"values", std::move(rows)}};
}

void BM_SetValues100kRows(benchmark::State& state) {
  const Json params = values(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open(Workbook());
    Json p = params;
    state.ResumeTiming();
    auto r = s->execute("range.setValues", std::move(p));
    if (!r || (*r)["cells"] != kRows * kCols) state.SkipWithError("range.setValues failed");
    state.PauseTiming();
    s.reset();  // dropped outside the timing
    state.ResumeTiming();
  }
  state.counters["cells"] = kRows * kCols;
}
BENCHMARK(BM_SetValues100kRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CellSetWithDependentSum(benchmark::State& state) {
  constexpr std::uint32_t kCells = 10'000;
  Workbook wb;
  for (std::uint32_t r = 0; r < kCells; ++r) wb.sheet_mut(0)->set_value(r, 0, Value::number(1));
  wb.sheet_mut(0)->set_cell(0, 1, Cell::with_formula(Formula::make("=SUM(A1:A10000)")));
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open(wb);
    state.ResumeTiming();
    for (std::uint32_t r = 0; r < kCells; ++r) {
      auto res = s->execute("cell.set", Json{{"cell", "A" + std::to_string(r + 1)}, {"input", 2}});
      if (!res) state.SkipWithError("cell.set failed");
    }
    state.PauseTiming();
    if (s->active_doc()->workbook->sheet(0)->value(0, 1) != Value::number(2.0 * kCells))
      state.SkipWithError("the SUM did not follow");
    s.reset();
    state.ResumeTiming();
  }
  state.counters["commands"] = kCells;
}
BENCHMARK(BM_CellSetWithDependentSum)->Unit(benchmark::kMillisecond);

}  // namespace
