// Structure commands through the session, each with its reference rewrite
// and the recalculation it asks for: one row inserted near the top of a
// sheet of 1,000,000 numbers read by 100,000 formulas (and 10,000 formulas
// on another sheet); one or 1,000 rows deleted there in one command; every
// other row of 20,000 deleted in one command; a sheet renamed that 100,000
// formulas name. Each iteration is undone
// outside the timing, so every one starts from the same workbook.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/value.h"
#include "engine/session.h"
#include "engine_bench_support.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using engine_bench::run_undone;
using engine_bench::session_with;
using quarn_core::Value;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::FormulaRef;
using quarn_model::Sheet;
using quarn_model::SheetRef;
using quarn_model::Workbook;

constexpr std::uint32_t kRows = 100'000;
constexpr std::uint32_t kCols = 10;  // kRows * kCols numbers

// Sheet1: A1:J100000 numbers and in K a formula per row over its row;
// Sheet2: 10,000 formulas into Sheet1.
std::unique_ptr<Session> numbers_and_formulas() {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < kRows; ++r) {
    for (std::uint32_t c = 0; c < kCols; ++c) s.set_value(r, c, Value::number(r + c));
    const std::string row = std::to_string(r + 1);
    s.set_cell(r, kCols, Cell::with_formula(Formula::make("A" + row + "+J" + row)));
  }
  wb.sheets.push_back(SheetRef::make(Sheet("Sheet2")));
  Sheet& other = *wb.sheet_mut(1);
  for (std::uint32_t r = 0; r < 10'000; ++r)
    other.set_cell(r, 0, Cell::with_formula(Formula::make("Sheet1!B" + std::to_string(r * 10 + 1) + "*2")));
  return session_with(std::move(wb));
}

void BM_InsertRowNearTop(benchmark::State& state) {
  auto s = numbers_and_formulas();
  run_undone(state, *s, "home.insertRows", Json{{"rows", "5"}});
  state.counters["formulas"] = kRows + 10'000;
}
BENCHMARK(BM_InsertRowNearTop)->Unit(benchmark::kMillisecond)->Iterations(5);

// Arg: the number of rows deleted, one span.
void BM_DeleteRows(benchmark::State& state) {
  auto s = numbers_and_formulas();
  const auto n = static_cast<std::uint32_t>(state.range(0));
  run_undone(state, *s, "home.deleteRows", Json{{"rows", "5:" + std::to_string(4 + n)}});
}
BENCHMARK(BM_DeleteRows)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every other row of rows 1..20,000 deleted in one command over 50,000
// formulas: 10,000 spans, one reference rewrite.
void BM_DeleteEveryOtherRow(benchmark::State& state) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 50'000; ++r) {
    s.set_value(r, 0, Value::number(r));
    const std::string row = std::to_string(r + 1);
    s.set_cell(r, 1, Cell::with_formula(Formula::make("A" + row + "*2+SUM($A$1:A" + row + ")")));
  }
  auto session = session_with(std::move(wb));
  std::string rows;
  for (std::uint32_t r = 2; r <= 20'000; r += 2) rows += (rows.empty() ? "" : ",") + std::to_string(r);
  run_undone(state, *session, "home.deleteRows", Json{{"rows", rows}});
  state.counters["spans"] = 10'000;
}
BENCHMARK(BM_DeleteEveryOtherRow)->Unit(benchmark::kMillisecond)->Iterations(3);

// A1:E1 numbers, and below them 100,000 rows of five formulas each adding
// one to the cell above, filled as a run (one placed record down a column,
// as a file's shared formulas and a fill store them). The workbook is
// calculated before the timing.
std::unique_ptr<Session> chain_of_rows() {
  constexpr std::uint32_t kChainCols = 5;
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  std::vector<FormulaRef> runs;
  for (std::uint32_t c = 0; c < kChainCols; ++c) {
    s.set_value(0, c, Value::number(c));
    const std::string col(1, static_cast<char>('A' + c));
    runs.push_back(FormulaRef::make(Formula::placed_from(Formula::make(col + "1+1"), {1, c})));
  }
  for (std::uint32_t r = 1; r <= kRows; ++r)
    for (std::uint32_t c = 0; c < kChainCols; ++c) s.set_cell(r, c, Cell::with_formula(runs[c]));
  auto session = session_with(std::move(wb));
  if (!session->execute("formulas.calculateNow", Json::object())) return nullptr;
  return session;
}

// Arg 0: insert one row at row 5; arg 1: delete row 5.
void BM_ChainRowEdit(benchmark::State& state) {
  auto s = chain_of_rows();
  if (!s) {
    state.SkipWithError("calculation failed");
    return;
  }
  run_undone(state, *s, state.range(0) == 0 ? "home.insertRows" : "home.deleteRows", Json{{"rows", "5"}});
  state.counters["formulas"] = kRows * 5;
}
BENCHMARK(BM_ChainRowEdit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RenameNamedSheet(benchmark::State& state) {
  Workbook wb;
  wb.sheet_mut(0)->set_value(0, 0, Value::number(1));
  wb.sheets.push_back(SheetRef::make(Sheet("Sheet2")));
  Sheet& other = *wb.sheet_mut(1);
  for (std::uint32_t r = 0; r < kRows; ++r) other.set_cell(r, 0, Cell::with_formula(Formula::make("Sheet1!A1+1")));
  auto s = session_with(std::move(wb));
  run_undone(state, *s, "sheet.rename", Json{{"sheet", 0}, {"name", "Data"}});
  state.counters["formulas"] = kRows;
}
BENCHMARK(BM_RenameNamedSheet)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
