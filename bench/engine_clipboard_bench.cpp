// Copy and paste of 1,000,000 formula cells through the session, a paste of
// a large block that holds little, and Fill Down of one formula over
// 1,000,000 rows, through the session (with the recalculation of the new
// formulas) and in the fill engine alone. Each should cost time linear in
// the cells written.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/addr.h"
#include "core/value.h"
#include "engine/fill/fill.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Workbook;

std::unique_ptr<Session> open(Workbook wb) {
  auto s = std::make_unique<Session>();
  s->add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  return s;
}

void must(const quarn_engine::Result<Json>& r, benchmark::State& state) {
  if (!r) state.SkipWithError(r.error().to_string().c_str());
}

// Arg: rows of a block ten columns wide; column A holds numbers, B to J
// formulas on their left neighbour.
Workbook formula_block(int rows) {
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  for (int r = 0; r < rows; ++r) {
    const auto row = static_cast<std::uint32_t>(r);
    sh.set_value(row, 0, Value::number(r));
    for (std::uint32_t c = 1; c < 10; ++c)
      sh.set_cell(row, c, Cell::with_formula(Formula::make(quarn_core::addr::col_to_letters(c - 1) + std::to_string(r + 1) + "+1")));
  }
  return wb;
}

void BM_CopyPasteFormulas(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string block = "A1:J" + std::to_string(rows);
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open(formula_block(rows));
    state.ResumeTiming();
    must(s->execute("edit.copy", Json{{"range", block}}), state);
    must(s->execute("edit.pasteSpecial", Json{{"at", "L1"}}), state);
  }
  state.SetItemsProcessed(state.iterations() * rows * 10);
}
BENCHMARK(BM_CopyPasteFormulas)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Pasting a small block over a big sheet copies only the bands it writes.
void BM_PasteSmallOverBigSheet(benchmark::State& state) {
  auto s = open(formula_block(100'000));
  must(s->execute("edit.copy", Json{{"range", "A1:J10"}}), state);
  for (auto _ : state) must(s->execute("edit.pasteSpecial", Json{{"what", "values"}, {"at", "A50001"}}), state);
}
BENCHMARK(BM_PasteSmallOverBigSheet)->Unit(benchmark::kMillisecond);

// A block of 4,000 by 4,000 positions with content in two corners: the
// paste visits what the block holds, not its 16,000,000 positions.
void BM_PasteSparseBlock(benchmark::State& state) {
  Workbook wb;
  wb.sheet_mut(0)->set_value(0, 0, Value::number(1));
  wb.sheet_mut(0)->set_cell(3999, 3999, Cell::with_formula(Formula::make("A1*2")));
  auto s = open(std::move(wb));
  must(s->execute("edit.copy", Json{{"range", "A1:EWV4000"}}), state);
  for (auto _ : state) must(s->execute("edit.pasteSpecial", Json{{"at", "A4001"}}), state);
}
BENCHMARK(BM_PasteSparseBlock)->Unit(benchmark::kMillisecond);

void BM_FillDownFormula(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Workbook wb;
    wb.sheet_mut(0)->set_value(0, 0, Value::number(1));
    wb.sheet_mut(0)->set_cell(0, 1, Cell::with_formula(Formula::make("A1*2")));
    auto s = open(std::move(wb));
    state.ResumeTiming();
    must(s->execute("edit.fillDown", Json{{"range", "B1:B" + std::to_string(rows)}}), state);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FillDownFormula)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The fill engine alone, without the transaction's recalculation.
void BM_FillEngineFormula(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  Workbook wb;
  wb.sheet_mut(0)->set_cell(0, 1, Cell::with_formula(Formula::make("A1*2")));
  for (auto _ : state) {
    quarn_engine::tx::Ctx ctx(wb, quarn_engine::Selection{});
    const auto r = quarn_engine::fill::fill(ctx, 0, RangeRef{{0, 1}, {0, 1}}, RangeRef{{0, 1}, {rows - 1, 1}},
                                            quarn_engine::fill::FillMode::Copy);
    if (!r) state.SkipWithError("fill failed");
    benchmark::DoNotOptimize(ctx.touched.size());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FillEngineFormula)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
