// The workloads of the side-by-side harness as the peers get them, an XLSX
// package whose formulas carry no cached values, opened and recalculated
// by the engine without the CLI: W1 a chain (A1=1, A(n)=A(n-1)+1) and W2 a
// map (A(n)=n, B(n)=A(n)*2+1, C1 the sum of B), each at two sizes.
//
// Counters: formulas per second, and the peak of the bytes allocated
// through operator new during one open and recalculation beyond what was
// held before it (the package), in all and per formula, the peak of the
// open alone and what the opened workbook holds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "calc/recalc/calc.h"
#include "core/value.h"
#include "engine/io/read.h"
#include "xlsx/xml.h"
#include "heap_peak.h"
#include "xlsx_bench_package.h"

using quarn_bench::g_live;
using quarn_bench::g_peak;

namespace {

namespace xml = quarn_xlsx::xml;

void push_ref(std::string& out, std::uint32_t row, std::uint32_t col) { xml::push_a1(out, {row, col}); }

// Cells as a common producer writes formulas without results: an empty `v`.
std::string chain_sheet(std::uint32_t rows) {
  std::string out = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"n\"><v>1</v></c></row>";
  for (std::uint32_t r = 1; r < rows; ++r) {
    out += "<row r=\"";
    xml::push_u64(out, r + 1);
    out += "\"><c r=\"";
    push_ref(out, r, 0);
    out += "\"><f>";
    push_ref(out, r - 1, 0);
    out += "+1</f><v></v></c></row>";
  }
  return out + "</sheetData></worksheet>";
}

std::string map_sheet(std::uint32_t rows) {
  std::string out = "<worksheet><sheetData>";
  for (std::uint32_t r = 0; r < rows; ++r) {
    out += "<row r=\"";
    xml::push_u64(out, r + 1);
    out += "\"><c r=\"";
    push_ref(out, r, 0);
    out += "\" t=\"n\"><v>";
    xml::push_u64(out, r + 1);
    out += "</v></c><c r=\"";
    push_ref(out, r, 1);
    out += "\"><f>";
    push_ref(out, r, 0);
    out += "*2+1</f><v></v></c>";
    if (r == 0) out += "<c r=\"C1\"><f>SUM(B1:B" + std::to_string(rows) + ")</f><v></v></c>";
    out += "</row>";
  }
  return out + "</sheetData></worksheet>";
}

const std::string& cached(bool chain, std::uint32_t rows) {
  static std::map<std::pair<bool, std::uint32_t>, std::string> made;
  auto [it, fresh] = made.try_emplace({chain, rows});
  if (fresh) it->second = quarn_bench::one_sheet_package(chain ? chain_sheet(rows) : map_sheet(rows));
  return it->second;
}

void open_and_recalc(benchmark::State& state, bool chain) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const std::string& bytes = cached(chain, rows);
  std::int64_t worst = 0;
  std::int64_t worst_open = 0;
  std::int64_t held = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    auto opened = quarn_engine::io::open_bytes("w.xlsx", bytes);
    if (!opened) {
      state.SkipWithError("open failed");
      return;
    }
    worst_open = std::max(worst_open, g_peak.load() - before);
    held = g_live.load() - before;
    quarn_calc::Calc calc;
    calc.recalc_all(opened->workbook);
    // The check cell of the harness: the chain's end, or the sum of the map.
    const double n = rows;
    const auto* check = chain ? opened->workbook.sheet(0)->cells.get(rows - 1, 0)
                              : opened->workbook.sheet(0)->cells.get(0, 2);
    if (!check || check->value != quarn_core::Value::number(chain ? n : n * (n + 1) + n)) {
      state.SkipWithError("wrong result");
      return;
    }
    benchmark::DoNotOptimize(opened);
    worst = std::max(worst, g_peak.load() - before);
  }
  state.counters["formulas_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_bytes"] = static_cast<double>(worst);
  state.counters["peak_open_bytes"] = static_cast<double>(worst_open);
  state.counters["held_open_bytes"] = static_cast<double>(held);
  state.counters["peak_bytes_per_formula"] = static_cast<double>(worst) / rows;
}

void BM_OpenRecalcChain(benchmark::State& state) { open_and_recalc(state, true); }
void BM_OpenRecalcMap(benchmark::State& state) { open_and_recalc(state, false); }
BENCHMARK(BM_OpenRecalcChain)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRecalcMap)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
