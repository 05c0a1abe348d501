// The data commands over a list of 1,000,000 rows × 5 columns (a number
// key, a text key, three numbers): sorting by the number then the text,
// an AutoFilter with a wildcard criterion, removing duplicates, subtotals
// of 1,000 groups (the list sorted by its number key first) and Text to
// Columns over a column of comma-separated texts, each through
// Session::execute (undone outside the timing), the filter also on the
// engine alone; and what the table-header step adds to a cell.set on a
// workbook with 1,000 tables.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/value.h"
#include "engine/base/autofilter.h"
#include "engine/session.h"
#include "engine_bench_support.h"
#include "model/features/filter.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using engine_bench::session_with;
using engine_bench::run_undone;
using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Workbook;

constexpr std::uint32_t kRows = 1'000'000;

// Row 1 holds the headers; rows 2.. the data, from a fixed seed.
Workbook list() {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  std::uint64_t x = 88172645463325252ull;
  const auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const char* heads[] = {"Qty", "Item", "A", "B", "C"};
  for (std::uint32_t c = 0; c < 5; ++c) s.set_value(0, c, Value::text(heads[c]));
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    s.set_value(r, 0, Value::number(static_cast<double>(next() % 1000)));
    s.set_value(r, 1, Value::text("item " + std::to_string(next() % 5000)));
    for (std::uint32_t c = 2; c < 5; ++c) s.set_value(r, c, Value::number(static_cast<double>(r + c)));
  }
  return wb;
}


void BM_SortMillionRowsTwoKeys(benchmark::State& state) {
  auto session = session_with(list());
  const Json params{{"range", "A1:E1000001"},
                    {"header", true},
                    {"keys", {{{"column", "A"}}, {{"column", "B"}, {"order", "desc"}}}}};
  run_undone(state, *session, "data.sort", params);
}
BENCHMARK(BM_SortMillionRowsTwoKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

quarn_model::features::FilterCriterion wildcard() {
  quarn_model::features::FilterCustom c;
  c.a = {"=", "item 1*"};
  return quarn_model::features::FilterCriterion(c);
}

void BM_FilterMillionRowsWildcard(benchmark::State& state) {
  Workbook wb = list();
  wb.sheet_mut(0)->autofilter = quarn_model::features::AutoFilter{*quarn_core::RangeRef::parse("A1:E1000001"), {}};
  auto session = session_with(std::move(wb));
  run_undone(state, *session, "data.filterBy", Json{{"column", "B"}, {"custom", {{"op", "="}, {"value", "item 1*"}}}});
}
BENCHMARK(BM_FilterMillionRowsWildcard)->Unit(benchmark::kMillisecond)->Iterations(3);

// The evaluator alone, on a copy whose rows start visible.
void BM_ApplyFilterMillionRowsWildcard(benchmark::State& state) {
  Workbook wb = list();
  wb.sheet_mut(0)->autofilter =
      quarn_model::features::AutoFilter{*quarn_core::RangeRef::parse("A1:E1000001"), {{1, wildcard()}}};
  for (auto _ : state) {
    state.PauseTiming();
    Workbook copy = wb.clone();
    state.ResumeTiming();
    quarn_engine::autofilter::apply_filter(copy, 0);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ApplyFilterMillionRowsWildcard)->Unit(benchmark::kMillisecond)->Iterations(3);


void BM_RemoveDuplicatesMillionRows(benchmark::State& state) {
  auto session = session_with(list());
  run_undone(state, *session, "data.removeDuplicates", Json{{"range", "A1:E1000001"}, {"columns", {"A", "B"}}});
}
BENCHMARK(BM_RemoveDuplicatesMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000 groups of 1,000 rows each, keyed by column A.
void BM_SubtotalMillionRowsThousandGroups(benchmark::State& state) {
  Workbook wb = list();
  auto& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 1; r <= kRows; ++r) s.set_value(r, 0, Value::number(static_cast<double>((r - 1) / 1000)));
  auto session = session_with(std::move(wb));
  run_undone(state, *session, "data.subtotal",
             Json{{"range", "A1:E1000001"}, {"groupBy", "A"}, {"function", "sum"}, {"columns", {"C", "D"}}});
}
BENCHMARK(BM_SubtotalMillionRowsThousandGroups)->Unit(benchmark::kMillisecond)->Iterations(3);

// Column F holds "n,item k,x" texts, split into F:H.
void BM_TextToColumnsMillionRows(benchmark::State& state) {
  Workbook wb = list();
  auto& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < kRows; ++r)
    s.set_value(r, 5, Value::text(std::to_string(r % 977) + ",item " + std::to_string(r % 5000) + ",x"));
  auto session = session_with(std::move(wb));
  run_undone(state, *session, "data.textToColumns", Json{{"range", "F1:F1000000"}, {"delimiters", {","}}});
}
BENCHMARK(BM_TextToColumnsMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// cell.set outside any table, on a workbook without tables (arg 0) and
// with 1,000 tables of three columns (arg 1000).
//
// The 1,000 tables also bring their 3,000 header cells, whose bands the
// edit copies on write whoever owns them; BM_CellSetBesideHeaderCells sets
// the same cell beside the same cells without the tables, so what the
// table step itself adds is the difference between the two at 1000.
void cell_set_beside(benchmark::State& state, bool tables) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    quarn_model::features::Table t;
    t.name = "T" + std::to_string(i);
    const auto row = static_cast<std::uint32_t>(i * 3);
    t.range = quarn_core::RangeRef{{row, 0}, {row + 1, 2}};
    for (const char* n : {"a", "b", "c"}) {
      quarn_model::features::TableColumn c;
      c.name = n;
      t.columns.push_back(c);
      s.set_value(row, static_cast<std::uint32_t>(t.columns.size() - 1), Value::text(n));
    }
    if (tables) s.tables.push_back(std::move(t));
  }
  auto session = session_with(std::move(wb));
  const Json params{{"cell", "Z1"}, {"input", "1"}};
  for (auto _ : state)
    if (!session->execute("cell.set", params)) state.SkipWithError("cell.set failed");
}

void BM_CellSetBesideTables(benchmark::State& state) { cell_set_beside(state, true); }
BENCHMARK(BM_CellSetBesideTables)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CellSetBesideHeaderCells(benchmark::State& state) { cell_set_beside(state, false); }
BENCHMARK(BM_CellSetBesideHeaderCells)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
