// The XLSX save of a workbook of 1,000,000 number cells, 100,000 cells of
// repeating texts and 100,000 formulas (one sheet, 100,000 rows): the whole
// save to package bytes, the worksheet text alone, and the heap it takes at
// its peak against the size of that worksheet text; and many sheets whose
// tables share one name.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "model/features/table.h"
#include "model/sheet.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/sheet_write.h"
#include "xlsx/ooxml/write.h"
#include "heap_peak.h"

// Live and peak heap bytes, counted by the global allocation functions.
using quarn_bench::g_live;
using quarn_bench::g_peak;

namespace {

using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::workbook::Workbook;

constexpr std::uint32_t kRows = 100'000;
constexpr std::int64_t kCells = 1'200'000;

const Workbook& book() {
  static const Workbook wb = [] {
    Workbook w;
    auto& s = *w.sheet_mut(0);
    for (std::uint32_t r = 0; r < kRows; ++r) {
      for (std::uint32_t c = 0; c < 10; ++c) s.cells.set(r, c, Cell(Value::number(r * 10.0 + c + 0.25)));
      s.cells.set(r, 10, Cell(Value::text("item " + std::to_string(r % 5000))));
      Cell f = Cell::with_formula(Formula::make("A" + std::to_string(r + 1) + "*2+B" + std::to_string(r + 1)));
      f.value = Value::number(r * 30.0 + 1.75);
      s.cells.set(r, 11, std::move(f));
    }
    return w;
  }();
  return wb;
}

void BM_SaveWorkbookBytes(benchmark::State& state) {
  const Workbook& wb = book();
  std::size_t sheet_bytes = 0;
  {
    quarn_xlsx::write::Out out;
    sheet_bytes = quarn_xlsx::pieces::size(quarn_xlsx::sheet_write::write_sheet(wb, 0, true, out).xml);
  }
  std::int64_t peak = 0;
  std::size_t package = 0;
  for (auto _ : state) {
    const auto base = g_live.load();
    g_peak.store(base);
    auto bytes = quarn_xlsx::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, "bench.xlsx");
    peak = std::max(peak, g_peak.load() - base);
    package = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kCells);
  state.counters["sheet_xml_MB"] = static_cast<double>(sheet_bytes) / 1e6;
  state.counters["package_MB"] = static_cast<double>(package) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_per_sheet_xml"] = static_cast<double>(peak) / static_cast<double>(sheet_bytes);
}
// Wall time: the entries are deflated on every core.
BENCHMARK(BM_SaveWorkbookBytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WorksheetText(benchmark::State& state) {
  const Workbook& wb = book();
  for (auto _ : state) {
    quarn_xlsx::write::Out out;
    auto sheet = quarn_xlsx::sheet_write::write_sheet(wb, 0, true, out);
    benchmark::DoNotOptimize(sheet);
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
// Wall time: a long sheet's rows are written on every core.
BENCHMARK(BM_WorksheetText)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The worksheet text deflated into a one-entry package: the share of the
// save that the compressor takes, on one thread and on one per core (0).
void BM_DeflateWorksheet(benchmark::State& state) {
  quarn_xlsx::Pieces xml;
  {
    quarn_xlsx::write::Out out;
    xml = quarn_xlsx::sheet_write::write_sheet(book(), 0, true, out).xml;
  }
  for (auto _ : state) {
    auto zip = quarn_xlsx::package::ZipOut::create(static_cast<std::size_t>(state.range(0)));
    if (!zip || !zip->add("xl/worksheets/sheet1.xml", xml)) state.SkipWithError("zip failed");
    auto bytes = zip->finish();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(quarn_xlsx::pieces::size(xml)));
}
BENCHMARK(BM_DeflateWorksheet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Arg(1)->Arg(0);

// Sheets that each hold a table of the same name (as a package listing one
// sheet many times reads): the tables are named T, T2, T3, ... in one pass,
// so the save grows linearly with the sheets (Arg: the sheet count).
void BM_SaveSheetsOfOneTableName(benchmark::State& state) {
  Workbook wb;
  const auto sheets = static_cast<std::size_t>(state.range(0));
  for (std::size_t i = 0; i < sheets; ++i) {
    if (i > 0) wb.sheets.push_back(quarn_model::SheetRef::make("S" + std::to_string(i + 1)));
    auto& s = *wb.sheet_mut(i);
    s.set_value(0, 0, Value::text("h"));
    s.set_value(1, 0, Value::number(1));
    quarn_model::features::Table t;
    t.name = "T";
    t.range = *quarn_core::RangeRef::parse("A1:A2");
    t.columns = {{.name = "h"}};
    s.tables.push_back(std::move(t));
  }
  for (auto _ : state) {
    auto bytes = quarn_xlsx::write_xlsx_named(wb, quarn_xlsx::XlsxKind::Xlsx, "bench.xlsx");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveSheetsOfOneTableName)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Arg(5'000)->Arg(20'000);

}  // namespace
