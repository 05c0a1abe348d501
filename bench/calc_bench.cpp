// Recalculation benchmarks over workbooks built in code: a long dependency
// chain, a million independent formulas, SUM over overlapping ranges, the
// cost of a LAMBDA call, recursive LAMBDAs held by their budget, and an
// incremental recalculation whose cost must not grow with the model.

#include <benchmark/benchmark.h>


#include <string>

#include "calc/recalc/calc.h"
#include "core/addr.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "calc_bench_support.h"

namespace {

using calc_bench::a1;
using calc_bench::formula;
using calc_bench::full_recalc;

using quarn_calc::Calc;
using quarn_calc::recalc::CellKey;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Workbook;


void BM_Chain100k(benchmark::State& state) {
  // A(r) = A(r-1) + 1; with the chain reversed, the first cell in sheet
  // order needs every other one and runs through the worklist.
  const bool reversed = state.range(0) != 0;
  constexpr uint32_t n = 100'000;
  Workbook wb;
  wb.sheet_mut(0)->set_value(reversed ? n - 1 : 0, 0, Value::number(1));
  for (uint32_t r = 1; r < n; ++r) {
    uint32_t row = reversed ? n - 1 - r : r;
    uint32_t prev = reversed ? row + 1 : row - 1;
    formula(wb, row, 0, a1(prev, 0) + "+1");
  }
  full_recalc(state, wb);
}
BENCHMARK(BM_Chain100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_IndependentFormulas1M(benchmark::State& state) {
  constexpr uint32_t n = 1'000'000;
  Workbook wb;
  for (uint32_t r = 0; r < n; ++r) {
    wb.sheet_mut(0)->set_value(r, 0, Value::number(r));
    formula(wb, r, 1, a1(r, 0) + "*2");
  }
  full_recalc(state, wb);
}
BENCHMARK(BM_IndependentFormulas1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SumOverlappingRanges(benchmark::State& state) {
  constexpr uint32_t ranges = 10'000;
  constexpr uint32_t width = 1'000;
  Workbook wb;
  for (uint32_t r = 0; r < ranges + width; ++r) wb.sheet_mut(0)->set_value(r, 0, Value::number(r % 17));
  for (uint32_t i = 0; i < ranges; ++i) formula(wb, i, 1, "SUM(" + a1(i, 0) + ":" + a1(i + width - 1, 0) + ")");
  full_recalc(state, wb);
}
BENCHMARK(BM_SumOverlappingRanges)->Unit(benchmark::kMillisecond)->Iterations(3);

// A recursive LAMBDA name far beyond the budget in a hundred cells: the
// recalculation makes one budget of calls (16 million) in all and stops.
void BM_RecursiveLambdaBudget(benchmark::State& state) {
  Workbook wb;
  wb.names.push_back({"fib", std::nullopt, "LAMBDA(n,IF(n<2,n,fib(n-1)+fib(n-2)))", "", false});
  for (uint32_t r = 0; r < 100; ++r) formula(wb, r, 0, "fib(60)");
  full_recalc(state, wb);
}
BENCHMARK(BM_RecursiveLambdaBudget)->Unit(benchmark::kMillisecond)->Iterations(1);

// The cost of one LAMBDA call: fib(25) through a recursive name makes
// 242,785 calls, well within the budget; "calls" counts them per second.
void BM_LambdaCallsFib25(benchmark::State& state) {
  Workbook wb;
  wb.names.push_back({"fib", std::nullopt, "LAMBDA(n,IF(n<2,n,fib(n-1)+fib(n-2)))", "", false});
  formula(wb, 0, 0, "fib(25)");
  full_recalc(state, wb);
  state.counters["calls"] = benchmark::Counter(242'785.0 * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LambdaCallsFib25)->Unit(benchmark::kMillisecond);

// One cell of fib(60): its calls run until the recalculation's budget is
// spent and the cell shows #CALC!.
void BM_RecursiveLambdaOneCell(benchmark::State& state) {
  Workbook wb;
  wb.names.push_back({"fib", std::nullopt, "LAMBDA(n,IF(n<2,n,fib(n-1)+fib(n-2)))", "", false});
  formula(wb, 0, 0, "fib(60)");
  full_recalc(state, wb);
}
BENCHMARK(BM_RecursiveLambdaOneCell)->Unit(benchmark::kMillisecond)->Iterations(1);

// One cell of the same recursion whose every step also makes an array of
// a thousand numbers: the work inside its calls spends the pool long
// before its calls would.
void BM_RecursiveLambdaHeavyBody(benchmark::State& state) {
  Workbook wb;
  wb.names.push_back({"fib", std::nullopt, "LAMBDA(n,IF(n<2,n,fib(n-1)+fib(n-2)+0*SUM(SEQUENCE(1000))))", "", false});
  formula(wb, 0, 0, "fib(60)");
  full_recalc(state, wb);
}
BENCHMARK(BM_RecursiveLambdaHeavyBody)->Unit(benchmark::kMillisecond)->Iterations(1);

// N numbers with a formula beside each (2N cells), and ten formulas reading
// one input; changing that input recalculates the ten and nothing else.
void BM_IncrementalTenDependents(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  Workbook wb;
  for (uint32_t r = 0; r < n; ++r) {
    wb.sheet_mut(0)->set_value(r, 0, Value::number(r));
    formula(wb, r, 1, a1(r, 0) + "*2");
  }
  for (uint32_t i = 0; i < 10; ++i) formula(wb, i, 2, "$D$1+" + std::to_string(i));
  wb.sheet_mut(0)->set_value(0, 3, Value::number(0));
  Calc calc;
  calc.recalc_all(wb);
  double x = 0;
  for (auto _ : state) {
    x += 1;
    wb.sheet_mut(0)->set_value(0, 3, Value::number(x));
    calc.cells_changed(wb, {CellKey{0, {0, 3}}});
    benchmark::DoNotOptimize(calc.evaluated);
  }
  state.counters["evaluated"] = static_cast<double>(calc.evaluated);
  state.counters["cells"] = 2.0 * n;
}
BENCHMARK(BM_IncrementalTenDependents)->Arg(10'000)->Arg(100'000)->Arg(500'000)->Unit(benchmark::kMicrosecond);

}  // namespace
