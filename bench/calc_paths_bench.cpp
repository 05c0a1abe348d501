// Recalculation paths whose cost must follow the work, not the model: each
// runs at two or three sizes so that growth shows without any peer. Cells
// are written straight into the workbook and handed to Calc::cells_changed,
// as the edit transaction does.
//  - one cell read by many formulas: entering, clearing and re-entering them;
//  - two running-total columns and one edit of their top input;
//  - running sums over growing ranges (a full recalculation);
//  - many dynamic-array results in one pass, many spill anchors beside
//    edited cells, and edits that empty cells among many formulas;
//  - the graph built from fresh cells;
//  - the harness's shapes entered in chunks of 10,000 rows, each chunk
//    recalculated incrementally: the engine's share of a script run.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>  // model/workbook.h needs the complete JSON type

#include <cstdint>
#include <string>
#include <vector>

#include "calc/recalc/calc.h"
#include "calc/recalc/graph.h"
#include "calc_bench_support.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using calc_bench::a1;
using calc_bench::formula;
using calc_bench::full_recalc;

using quarn_calc::Calc;
using quarn_calc::recalc::Area;
using quarn_calc::recalc::CellKey;
using quarn_calc::recalc::Graph;
using quarn_calc::recalc::Node;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Workbook;

std::vector<CellKey> column_keys(uint32_t col, uint32_t first, uint32_t rows) {
  std::vector<CellKey> keys;
  keys.reserve(rows);
  for (uint32_t r = first; r < first + rows; ++r) keys.push_back(CellKey{0, {r, col}});
  return keys;
}

void enter_readers(Workbook& wb, uint32_t n) {
  for (uint32_t r = 0; r < n; ++r) formula(wb, r, 1, "$A$1+1");
}

// B1:B(n) all read $A$1. Arg 1 picks what is timed: 0 entering them into an
// empty column, 1 clearing them all, 2 entering them again after a clear.
void BM_ReadersOfOneCell(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const auto phase = state.range(1);
  const std::vector<CellKey> keys = column_keys(1, 0, n);
  for (auto _ : state) {
    state.PauseTiming();
    Workbook wb;
    wb.sheet_mut(0)->set_value(0, 0, Value::number(1));
    Calc calc;
    calc.recalc_all(wb);
    if (phase >= 1) {
      enter_readers(wb, n);
      calc.cells_changed(wb, keys);
    }
    if (phase == 2) {
      for (uint32_t r = 0; r < n; ++r) (void)wb.sheet_mut(0)->remove_cell(r, 1);
      calc.cells_changed(wb, keys);
    }
    state.ResumeTiming();
    if (phase == 1) {
      for (uint32_t r = 0; r < n; ++r) (void)wb.sheet_mut(0)->remove_cell(r, 1);
    } else {
      enter_readers(wb, n);
    }
    calc.cells_changed(wb, keys);
    benchmark::DoNotOptimize(calc.evaluated);
    state.PauseTiming();
    wb = Workbook();
    calc = Calc();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReadersOfOneCell)
    ->ArgsProduct({{80'000, 160'000, 320'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A(r) = 1, B(r) = SUM(A$1:A(r)), C(r) = SUM(B$1:B(r)); one edit of A1
// makes every B and C cell dirty.
void BM_RunningTotalsTopEdit(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  Workbook wb;
  for (uint32_t r = 0; r < n; ++r) {
    wb.sheet_mut(0)->set_value(r, 0, Value::number(1));
    formula(wb, r, 1, "SUM(A$1:" + a1(r, 0) + ")");
    formula(wb, r, 2, "SUM(B$1:" + a1(r, 1) + ")");
  }
  Calc calc;
  calc.recalc_all(wb);
  double x = 1;
  for (auto _ : state) {
    x += 1;
    wb.sheet_mut(0)->set_value(0, 0, Value::number(x));
    calc.cells_changed(wb, {CellKey{0, {0, 0}}});
    benchmark::DoNotOptimize(calc.evaluated);
  }
  state.counters["evaluated"] = static_cast<double>(calc.evaluated);
}
BENCHMARK(BM_RunningTotalsTopEdit)->Arg(5'000)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

// A holds n numbers, B(r) = SUM(A$1:A(r)) for m rows: the W3 shape.
void BM_RunningSums(benchmark::State& state) {
  const auto m = static_cast<uint32_t>(state.range(0));
  Workbook wb;
  for (uint32_t r = 0; r < 5 * m; ++r) wb.sheet_mut(0)->set_value(r, 0, Value::number(r + 1));
  for (uint32_t r = 0; r < m; ++r) formula(wb, r, 1, "SUM(A$1:" + a1(r, 0) + ")");
  full_recalc(state, wb);
}
BENCHMARK(BM_RunningSums)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

// n anchors of =SEQUENCE(2) down column A (every other row), and beside
// every row of them a formula reading column A: every read of a spilled
// cell in the pass meets n dynamic-array results.
void BM_ReadsAmongManySpills(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  Workbook wb;
  for (uint32_t i = 0; i < n; ++i) {
    formula(wb, 2 * i, 0, "SEQUENCE(2)");
    formula(wb, 2 * i, 1, a1(2 * i, 0) + "+" + a1(2 * i + 1, 0));
  }
  full_recalc(state, wb);
}
BENCHMARK(BM_ReadsAmongManySpills)->Arg(2'000)->Arg(8'000)->Arg(32'000)->Unit(benchmark::kMillisecond);

// n spill anchors in column A; one edit writes 1,000 values in column D.
void BM_EditBesideManySpillAnchors(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  Workbook wb;
  for (uint32_t i = 0; i < n; ++i) formula(wb, 2 * i, 0, "SEQUENCE(2)");
  Calc calc;
  calc.recalc_all(wb);
  const std::vector<CellKey> keys = column_keys(3, 0, 1'000);
  double x = 0;
  for (auto _ : state) {
    x += 1;
    for (const CellKey& k : keys) wb.sheet_mut(0)->set_value(k.cell.row, 3, Value::number(x));
    calc.cells_changed(wb, keys);
    benchmark::DoNotOptimize(calc.evaluated);
  }
}
BENCHMARK(BM_EditBesideManySpillAnchors)->Arg(2'000)->Arg(8'000)->Arg(32'000)->Unit(benchmark::kMillisecond);

// n formulas in column B; one edit empties and refills a cell far to the
// right and below them (an emptied corner), and one clears a spill.
void BM_EmptyCellAmongManyFormulas(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  Workbook wb;
  for (uint32_t r = 0; r < n; ++r) {
    wb.sheet_mut(0)->set_value(r, 0, Value::number(r));
    formula(wb, r, 1, a1(r, 0) + "*2");
  }
  formula(wb, n + 10, 5, "SEQUENCE(3)");
  Calc calc;
  calc.recalc_all(wb);
  const CellKey far{0, {n + 5, 10}};
  const CellKey anchor{0, {n + 10, 5}};
  for (auto _ : state) {
    wb.sheet_mut(0)->set_value(far.cell.row, far.cell.col, Value::number(1));
    calc.cells_changed(wb, {far});
    (void)wb.sheet_mut(0)->remove_cell(far.cell.row, far.cell.col);
    calc.cells_changed(wb, {far});
    (void)wb.sheet_mut(0)->remove_cell(anchor.cell.row, anchor.cell.col);
    calc.cells_changed(wb, {anchor});
    formula(wb, anchor.cell.row, anchor.cell.col, "SEQUENCE(3)");
    calc.cells_changed(wb, {anchor});
    benchmark::DoNotOptimize(calc.evaluated);
  }
}
BENCHMARK(BM_EmptyCellAmongManyFormulas)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The graph alone: n fresh formula cells, each reading one cell and one
// ten-row rectangle, inserted and settled after room for them is made, as a
// full rebuild does.
void BM_GraphInsertFresh(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<Node> nodes;
  nodes.reserve(n);
  for (uint32_t r = 0; r < n; ++r)
    nodes.push_back(Node{{Area{RangeRef::cell({r, 0}), 0}, Area{RangeRef{{r, 2}, {r + 9, 2}}, 0}}, false});
  for (auto _ : state) {
    Graph g;
    g.reserve(n);
    for (uint32_t r = 0; r < n; ++r) g.insert(CellKey{0, {r, 1}}, nodes[r]);
    g.settle();
    benchmark::DoNotOptimize(g.node_count());
    state.PauseTiming();
    g = Graph();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GraphInsertFresh)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The harness's shapes, entered as a script does (chunks of 10,000 rows,
// each written and then recalculated incrementally), timing only the
// recalculation. Arg 0 is the shape: 0 the W1 chain A(k) = A(k-1)+1, 1 the
// W2 map A(k) = k, B(k) = A(k)*2+1; arg 1 the rows.
void BM_ChunkedEntryRecalc(benchmark::State& state) {
  const bool map = state.range(0) == 1;
  const auto n = static_cast<uint32_t>(state.range(1));
  constexpr uint32_t kChunk = 10'000;
  // The cells made (and parsed) once; each iteration enters shared copies.
  std::vector<quarn_model::Cell> cells;
  cells.reserve(n);
  for (uint32_t r = 0; r < n; ++r) {
    const std::string text = map ? "A" + std::to_string(r + 1) + "*2+1" : "A" + std::to_string(r) + "+1";
    if (!map && r == 0)
      cells.emplace_back(Value::number(1));
    else
      cells.push_back(quarn_model::Cell::with_formula(quarn_model::Formula::make(text)));
  }
  for (auto _ : state) {
    Workbook wb;
    Calc calc;
    calc.recalc_all(wb);
    std::vector<CellKey> changed;
    for (uint32_t start = 0; start < n; start += kChunk) {
      state.PauseTiming();
      changed.clear();
      const uint32_t end = std::min(n, start + kChunk);
      for (uint32_t r = start; r < end; ++r) {
        if (map) {
          wb.sheet_mut(0)->set_cell(r, 0, quarn_model::Cell(Value::number(r + 1)));
          changed.push_back(CellKey{0, {r, 0}});
        }
        wb.sheet_mut(0)->set_cell(r, map ? 1 : 0, cells[r]);
        changed.push_back(CellKey{0, {r, map ? 1u : 0u}});
      }
      state.ResumeTiming();
      calc.cells_changed(wb, changed);
    }
    state.PauseTiming();
    if (wb.sheet(0)->value(n - 1, map ? 1 : 0) != Value::number(map ? 2.0 * n + 1 : n))
      state.SkipWithError("wrong value");
    wb = Workbook();  // dropped outside the timing
    calc = Calc();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChunkedEntryRecalc)
    ->Args({0, 100'000})
    ->Args({0, 300'000})
    ->Args({1, 100'000})
    ->Args({1, 1'000'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
