// The workloads of the side-by-side harness as the peers get them, an XLSX
// package whose formulas carry no cached values, opened and recalculated
// by the engine without the CLI: W1 a chain (A1=1, A(n)=A(n-1)+1) and W2 a
// map (A(n)=n, B(n)=A(n)*2+1, C1 the sum of B), each at two sizes, and at
// the harness's sizes W3 running sums (B(n)=SUM(A$1:A(n))), W4 lookups
// (D(n)=VLOOKUP(C(n),$A$1:$B$10000,2,FALSE) into scrambled keys) and W5
// text (B(n)=IF(MOD(A(n),3)=0,"fizz",A(n)&"")), each checked by an
// aggregate of its formula column.
//
// Each is recalculated as a document's open does it, leaving the dependency
// graph for the first edit; the ...Graph cases build it too, as that edit
// would.
//
// BM_OpenChain and BM_OpenMap time the open alone.
//
// Counters: formulas per second, and the peak of the bytes allocated
// through operator new during one open and recalculation beyond what was
// held before it (the package), in all and per formula, the peak of the
// open alone and what the opened workbook holds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <utility>

#include "calc/recalc/calc.h"
#include "core/value.h"
#include "engine/io/read.h"
#include "xlsx/xml/xml.h"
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

// One row's cells as the harness's writer spells them: numbers typed
// "n", formulas with an empty value.
void number_cell(std::string& out, std::uint32_t row, std::uint32_t col, std::uint64_t v) {
  out += "<c r=\"";
  push_ref(out, row, col);
  out += "\" t=\"n\"><v>";
  xml::push_u64(out, v);
  out += "</v></c>";
}
void formula_cell(std::string& out, std::uint32_t row, std::uint32_t col, const std::string& text) {
  out += "<c r=\"";
  push_ref(out, row, col);
  out += "\"><f>" + text + "</f><v></v></c>";
}
std::string a1(std::uint32_t row, std::uint32_t col) {
  std::string out;
  push_ref(out, row, col);
  return out;
}
std::string row_start(std::uint32_t r) { return "<row r=\"" + std::to_string(r + 1) + "\">"; }

std::string sums_sheet(std::uint32_t data, std::uint32_t sums) {
  std::string out = "<worksheet><sheetData>";
  for (std::uint32_t r = 0; r < data; ++r) {
    out += row_start(r);
    number_cell(out, r, 0, r + 1);
    if (r < sums) formula_cell(out, r, 1, "SUM(A$1:" + a1(r, 0) + ")");
    if (r == 0) formula_cell(out, r, 2, "SUM(B1:B" + std::to_string(sums) + ")");
    out += "</row>";
  }
  return out + "</sheetData></worksheet>";
}

// The keys of a table of `table` rows in a scrambled order, and the keys
// looked up, as the harness makes them.
std::uint64_t table_key(std::uint64_t i, std::uint64_t table, std::uint64_t step) { return (i * step) % table + 1; }
std::uint64_t probe_key(std::uint64_t i, std::uint64_t table) { return (i * 7919 + 13) % table + 1; }
std::uint64_t coprime_step(std::uint64_t n) {
  std::uint64_t s = std::max<std::uint64_t>(1, n * 618 / 1000);
  while (std::gcd(s, n) != 1) ++s;
  return s;
}

std::string lookups_sheet(std::uint32_t table, std::uint32_t lookups) {
  const std::uint64_t step = coprime_step(table);
  const std::string range = "$A$1:$B$" + std::to_string(table);
  std::string out = "<worksheet><sheetData>";
  for (std::uint32_t r = 0; r < std::max(table, lookups); ++r) {
    out += row_start(r);
    if (r < table) {
      number_cell(out, r, 0, table_key(r, table, step));
      number_cell(out, r, 1, table_key(r, table, step) * 10);
    }
    if (r < lookups) {
      number_cell(out, r, 2, probe_key(r, table));
      formula_cell(out, r, 3, "VLOOKUP(" + a1(r, 2) + "," + range + ",2,FALSE)");
    }
    if (r == 0) formula_cell(out, r, 4, "SUM(D1:D" + std::to_string(lookups) + ")");
    out += "</row>";
  }
  return out + "</sheetData></worksheet>";
}

std::string text_sheet(std::uint32_t rows) {
  std::string out = "<worksheet><sheetData>";
  for (std::uint32_t r = 0; r < rows; ++r) {
    out += row_start(r);
    number_cell(out, r, 0, r + 1);
    const std::string a = a1(r, 0);
    formula_cell(out, r, 1, "IF(MOD(" + a + ",3)=0,\"fizz\"," + a + "&amp;\"\")");
    if (r == 0) formula_cell(out, r, 2, "COUNTIF(B1:B" + std::to_string(rows) + ",\"fizz\")");
    out += "</row>";
  }
  return out + "</sheetData></worksheet>";
}

const std::string& cached_package(const std::string& name, std::string (*make)()) {
  static std::map<std::string, std::string> made;
  auto [it, fresh] = made.try_emplace(name);
  if (fresh) it->second = quarn_bench::one_sheet_package(make());
  return it->second;
}

// Opens and recalculates the package; the check cell must hold `expected`.
enum class Graph { Later, Built };

void open_check(benchmark::State& state, const std::string& bytes, std::uint32_t row, std::uint32_t col,
                double expected, std::uint64_t formulas, Graph graph = Graph::Later) {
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
    calc.recalc_all_graph_later(opened->workbook);
    if (graph == Graph::Built) calc.build_pending_graph(opened->workbook);
    const auto* check = opened->workbook.sheet(0)->cells.get(row, col);
    if (!check || check->value != quarn_core::Value::number(expected)) {
      state.SkipWithError("wrong result");
      return;
    }
    benchmark::DoNotOptimize(opened);
    worst = std::max(worst, g_peak.load() - before);
  }
  state.counters["formulas_per_s"] =
      benchmark::Counter(static_cast<double>(formulas), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_bytes"] = static_cast<double>(worst);
  state.counters["peak_open_bytes"] = static_cast<double>(worst_open);
  state.counters["held_open_bytes"] = static_cast<double>(held);
  state.counters["peak_bytes_per_formula"] = static_cast<double>(worst) / static_cast<double>(formulas);
}

const std::string& cached(bool chain, std::uint32_t rows) {
  static std::map<std::pair<bool, std::uint32_t>, std::string> made;
  auto [it, fresh] = made.try_emplace({chain, rows});
  if (fresh) it->second = quarn_bench::one_sheet_package(chain ? chain_sheet(rows) : map_sheet(rows));
  return it->second;
}

void open_and_recalc(benchmark::State& state, bool chain, Graph graph = Graph::Later) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  // The check cell of the harness: the chain's end, or the sum of the map.
  const double n = rows;
  if (chain)
    open_check(state, cached(true, rows), rows - 1, 0, n, rows, graph);
  else
    open_check(state, cached(false, rows), 0, 2, n * (n + 1) + n, rows, graph);
}

// The open alone (the package read into a workbook, nothing computed): the
// chain and the map at the harness's sizes; the sheet must hold every cell.
void open_only(benchmark::State& state, bool chain) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const std::string& bytes = cached(chain, rows);
  const std::uint64_t cells = chain ? rows : 2 * std::uint64_t{rows} + 1;
  for (auto _ : state) {
    auto opened = quarn_engine::io::open_bytes("w.xlsx", bytes);
    if (!opened || opened->workbook.sheet(0)->cells.len() != cells) {
      state.SkipWithError("open failed");
      return;
    }
    benchmark::DoNotOptimize(opened);
  }
  state.counters["cells_per_s"] =
      benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsIterationInvariantRate);
}
void BM_OpenChain(benchmark::State& state) { open_only(state, true); }
void BM_OpenMap(benchmark::State& state) { open_only(state, false); }
BENCHMARK(BM_OpenChain)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenMap)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_OpenRecalcChain(benchmark::State& state) { open_and_recalc(state, true); }
void BM_OpenRecalcMap(benchmark::State& state) { open_and_recalc(state, false); }
void BM_OpenRecalcGraphChain(benchmark::State& state) { open_and_recalc(state, true, Graph::Built); }
void BM_OpenRecalcGraphMap(benchmark::State& state) { open_and_recalc(state, false, Graph::Built); }
BENCHMARK(BM_OpenRecalcChain)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRecalcMap)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRecalcGraphChain)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRecalcGraphMap)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_OpenRecalcSums(benchmark::State& state) {
  const std::string& bytes = cached_package("sums", [] { return sums_sheet(100'000, 20'000); });
  // B(k) = k(k+1)/2, summed for k = 1..m: m(m+1)(m+2)/6.
  constexpr double m = 20'000;
  open_check(state, bytes, 0, 2, m * (m + 1) * (m + 2) / 6, 20'001);
}
void BM_OpenRecalcLookups(benchmark::State& state) {
  const std::string& bytes = cached_package("lookups", [] { return lookups_sheet(10'000, 50'000); });
  double expected = 0;
  for (std::uint64_t i = 0; i < 50'000; ++i) expected += static_cast<double>(probe_key(i, 10'000) * 10);
  open_check(state, bytes, 0, 4, expected, 50'001);
}
void BM_OpenRecalcText(benchmark::State& state) {
  const std::string& bytes = cached_package("text", [] { return text_sheet(200'000); });
  open_check(state, bytes, 0, 2, 200'000 / 3, 200'001);
}
BENCHMARK(BM_OpenRecalcSums)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRecalcLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRecalcText)->Unit(benchmark::kMillisecond);

}  // namespace
