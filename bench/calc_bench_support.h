#pragma once
// Building sheets of formulas in code and timing their full recalculation,
// for the recalculation benchmarks.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>  // model/workbook.h needs the complete JSON type

#include <cstdint>
#include <string>

#include "calc/recalc/calc.h"
#include "core/addr.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace calc_bench {

inline std::string a1(uint32_t row, uint32_t col) { return quarn_core::CellRef{row, col}.a1(); }

inline void formula(quarn_model::Workbook& wb, uint32_t row, uint32_t col, const std::string& text) {
  wb.sheet_mut(0)->set_cell(row, col, quarn_model::Cell::with_formula(quarn_model::Formula::make(text)));
}

// Every iteration recalculates a fresh copy of the same workbook, so each
// one writes all results (the copy shares the pristine sheets until then).
inline void full_recalc(benchmark::State& state, const quarn_model::Workbook& pristine) {
  for (auto _ : state) {
    state.PauseTiming();
    quarn_model::Workbook wb = pristine;
    quarn_calc::Calc calc;
    state.ResumeTiming();
    calc.recalc_all(wb);
    benchmark::DoNotOptimize(calc.evaluated);
    state.counters["formulas"] = static_cast<double>(calc.evaluated);
    state.PauseTiming();
    wb = quarn_model::Workbook();  // dropped outside the timing
    state.ResumeTiming();
  }
}

}  // namespace calc_bench
