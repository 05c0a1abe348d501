// Charts drawn as SVG for the web page: a line chart over 1,000,000 cells
// (resolution reads the first 100,000 values; the line is thinned to its
// point budget), and a sheet of 100 line charts of 1,000 points each
// exported as a whole page.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/value.h"
#include "engine/page/chart_svg.h"
#include "engine/page/html.h"
#include "model/features/chart.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using quarn_core::Value;
using quarn_model::workbook::Workbook;
namespace f = quarn_model::features;

// Builds a chart with a single series whose values are given as a reference text such as
// "Sheet1!$A$1:$A$1000", so the cells have to be in the workbook when the chart is drawn. Only the
// horizontal offset differs between charts; the anchor cell keeps its default.
f::Chart line_chart(std::string values, float left) {
  f::Chart c;
  c.kind = f::ChartKind::Line;
  c.anchor.width = 480;
  c.anchor.height = 300;
  c.anchor.dx = left;
  f::Series s;
  s.values = std::move(values);
  c.series.push_back(std::move(s));
  return c;
}

void BM_ChartSvgMillionPoints(benchmark::State& state) {
  Workbook wb;
  auto& sheet = *wb.sheet_mut(0);
  // A slow sine wave with a sawtooth on top: r % 17 climbs to 16 and drops back to 0, so
  // neighbouring points differ throughout.
  for (std::uint32_t r = 0; r < 1'000'000; ++r)
    sheet.set_value(r, 0, Value::number(std::sin(r * 0.001) * 100 + r % 17));
  const f::Chart chart = line_chart("Sheet1!$A$1:$A$1000000", 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto svg = quarn_engine::chart_svg::chart_svg(wb, 0, chart, "position:absolute");
    // A failed drawing counts as 0 bytes, and the counter reports the last iteration's size.
    bytes = svg ? svg->size() : 0;
    benchmark::DoNotOptimize(svg);
  }
  state.counters["svg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChartSvgMillionPoints)->Unit(benchmark::kMillisecond);

void BM_HtmlPageHundredCharts(benchmark::State& state) {
  Workbook wb;
  auto& sheet = *wb.sheet_mut(0);
  for (std::uint32_t c = 0; c < 100; ++c) {
    for (std::uint32_t r = 0; r < 1000; ++r)
      sheet.set_value(r, c, Value::number(std::cos((r + c) * 0.01) * 50 + r % 11));
    // Column letters for a zero-based index: 25 gives Z, 26 gives AA, and the last one, 99, gives
    // CV (99 / 26 = 3, 99 % 26 = 21). Two letters suffice up to index 701.
    const std::string col =
        c < 26 ? std::string(1, static_cast<char>('A' + c))
               : fmt::format("{}{}", static_cast<char>('A' + c / 26 - 1), static_cast<char>('A' + c % 26));
    // A step of 490 against a width of 480 leaves a gap of 10, so the charts stand in one row
    // without overlapping.
    sheet.charts.push_back(line_chart(fmt::format("Sheet1!${}$1:${}$1000", col, col), static_cast<float>(c) * 490));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto page = quarn_engine::io::to_html(wb, 0);
    bytes = page ? page->size() : 0;
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HtmlPageHundredCharts)->Unit(benchmark::kMillisecond);

}  // namespace
