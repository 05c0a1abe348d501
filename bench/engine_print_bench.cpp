// Pagination of a large sheet: the page count of a million rows.

#include <benchmark/benchmark.h>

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

}  // namespace
