// Charts through XLSX packages: saving and opening a workbook with 1,000
// charts of 4 series x 1,000 points each (every chart part carries its
// cached points), against the worksheet reader and writer on a sheet whose
// XML is about as large. Throughput is reported per byte of part XML, so the
// chart and the cell figures compare directly.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "model/workbook.h"
#include "xlsx/drawing/chart_write.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"

namespace {

namespace f = quarn_model::features;
using quarn_model::workbook::Workbook;

constexpr std::uint32_t kCharts = 1000;
constexpr std::uint32_t kPoints = 1000;
constexpr std::uint32_t kSeries = 4;

// Sheet1 holds the data; Charts holds the chart frames.
Workbook chart_book() {
  Workbook wb;
  auto& data = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < kPoints; ++r)
    for (std::uint32_t c = 0; c <= kSeries; ++c)
      data.set_value(r, c, quarn_core::Value::number(r * 0.5 + c));
  for (std::uint32_t i = 0; i < kCharts; ++i) {
    f::Chart chart;
    chart.kind = i % 2 ? f::ChartKind::LineMarkers : f::ChartKind::ColumnClustered;
    chart.title = fmt::format("Chart {}", i + 1);
    chart.anchor.cell = {i * 20, 6};
    chart.anchor.width = 480;
    chart.anchor.height = 288;
    for (std::uint32_t s = 0; s < kSeries; ++s) {
      f::Series series;
      const char col = static_cast<char>('B' + s);
      series.values = fmt::format("Sheet1!${0}$1:${0}${1}", col, kPoints);
      series.categories = fmt::format("Sheet1!$A$1:$A${}", kPoints);
      series.name = fmt::format("\"S{}\"", s + 1);
      chart.series.push_back(std::move(series));
    }
    data.charts.push_back(std::move(chart));
  }
  return wb;
}

// A workbook of plain numbers whose sheet XML is about `bytes` long.
Workbook cell_book(std::size_t bytes) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  // A number cell of this sheet is about 40 bytes of XML.
  const std::size_t cells = bytes / 40;
  for (std::size_t i = 0; i < cells; ++i)
    s.set_value(static_cast<std::uint32_t>(i / 10), static_cast<std::uint32_t>(i % 10),
                quarn_core::Value::number(static_cast<double>(i) * 0.25));
  return wb;
}

// The inflated size of the package's parts under a folder.
std::uint64_t xml_bytes(const std::string& package, std::string_view folder) {
  auto pkg = quarn_xlsx::Package::open(package);
  std::uint64_t total = 0;
  for (std::uint32_t i = 1;; ++i) {
    const std::string name = folder == "xl/charts/" ? fmt::format("xl/charts/chart{}.xml", i)
                                                    : fmt::format("xl/worksheets/sheet{}.xml", i);
    auto part = pkg->read(name);
    if (!part || !*part) break;
    total += (*part)->size();
  }
  return total;
}

struct Fixture {
  Workbook charts = chart_book();
  std::string chart_package = *quarn_xlsx::write_xlsx_named(charts, quarn_xlsx::XlsxKind::Xlsx, "bench.xlsx");
  std::uint64_t chart_xml = xml_bytes(chart_package, "xl/charts/");
  Workbook cells = cell_book(chart_xml);
  std::string cell_package = *quarn_xlsx::write_xlsx_named(cells, quarn_xlsx::XlsxKind::Xlsx, "bench.xlsx");
  std::uint64_t cell_xml = xml_bytes(cell_package, "xl/worksheets/");
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_SaveCharts(benchmark::State& state) {
  const Fixture& fx = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(quarn_xlsx::write_xlsx_named(fx.charts, quarn_xlsx::XlsxKind::Xlsx, "b.xlsx"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.chart_xml));
  state.counters["chart_parts"] = kCharts;
  state.counters["s_per_part"] =
      benchmark::Counter(static_cast<double>(kCharts), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_SaveCharts)->Unit(benchmark::kMillisecond);

void BM_SaveCells(benchmark::State& state) {
  const Fixture& fx = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(quarn_xlsx::write_xlsx_named(fx.cells, quarn_xlsx::XlsxKind::Xlsx, "b.xlsx"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.cell_xml));
}
BENCHMARK(BM_SaveCells)->Unit(benchmark::kMillisecond);

void BM_OpenCharts(benchmark::State& state) {
  const Fixture& fx = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(quarn_xlsx::read::read_xlsx(fx.chart_package, nullptr));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.chart_xml));
  state.counters["s_per_part"] =
      benchmark::Counter(static_cast<double>(kCharts), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenCharts)->Unit(benchmark::kMillisecond);

void BM_OpenCells(benchmark::State& state) {
  const Fixture& fx = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(quarn_xlsx::read::read_xlsx(fx.cell_package, nullptr));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.cell_xml));
}
BENCHMARK(BM_OpenCells)->Unit(benchmark::kMillisecond);

}  // namespace
