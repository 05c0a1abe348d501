// Pagination of a large sheet (the page count of a million rows) and a
// 100,000-cell sheet drawn to PDF.

#include <benchmark/benchmark.h>

#include "engine/cmd/print.h"
#include "engine/cmd/print/layout.h"
#include "model/features/page_setup.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using quarn_engine::cmd::print::PrintOptions;
namespace layout = quarn_engine::cmd::print::layout;

void BM_PageCountMillionRows(benchmark::State& state) {
  quarn_model::Workbook wb;
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 1'000'000; r += 1000) s.set_value(r, 0, quarn_core::Value::number(r));
  s.set_value(999'999, 9, quarn_core::Value::number(1));
  // Some rows of their own height, so the line map is not empty.
  quarn_model::features::LineInfo taller;
  taller.size = 30.0f;
  for (std::uint32_t r = 0; r < 1'000'000; r += 5000) s.rows.set(r, taller);
  s.print.title_rows = std::pair{0u, 1u};
  std::size_t pages = 0;
  for (auto _ : state) {
    const auto l = layout::layouts(wb, PrintOptions{});
    pages = l.front().pages.size();
    benchmark::DoNotOptimize(pages);
  }
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_PageCountMillionRows)->Unit(benchmark::kMillisecond);

void BM_HundredThousandCellsToPdf(benchmark::State& state) {
  quarn_model::Workbook wb;
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 10'000; ++r)
    for (std::uint32_t c = 0; c < 10; ++c)
      s.set_value(r, c, c % 2 ? quarn_core::Value::number(r * 0.25 + c) : quarn_core::Value::text("Item"));
  s.print.gridlines = true;
  s.print.footer = "&CPage &P of &N";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto layouts = layout::layouts(wb, PrintOptions{});
    const auto pdf = quarn_engine::cmd::print::render_pdf(wb, layouts, "Book1.xlsx", "");
    bytes = pdf.first.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HundredThousandCellsToPdf)->Unit(benchmark::kMillisecond);

}  // namespace
