// The heap a PDF export holds at its peak, for a sheet of 20 pages and one
// of 2,000 (the goal: the long one within 2x of the short one, since each
// page is written out as the next begins). The pages go to a sink that
// drops them, as a file would take them; the workbook is made before
// counting starts. The heap is counted through operator new (heap_peak.h).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/page/pagination.h"
#include "engine/page/pdf.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/document.h"

#include "heap_peak.h"

namespace {

using quarn_bench::g_live;
using quarn_bench::g_peak;
namespace print = quarn_engine::page;

// Rows of a name, a number and a date-like text, with gridlines and a
// page-numbered footer; 45 rows make a page.
void BM_PdfExportHeap(benchmark::State& state) {
  const auto pages = static_cast<std::uint32_t>(state.range(0));
  quarn_model::Workbook wb;
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < pages * 45; ++r) {
    s.set_value(r, 0, quarn_core::Value::text("Item " + std::to_string(r + 1)));
    s.set_value(r, 1, quarn_core::Value::number(r * 1.25));
    s.set_value(r, 2, quarn_core::Value::text("2026-12-" + std::to_string(r % 28 + 1)));
  }
  s.print.gridlines = true;
  s.print.footer = "&CPage &P of &N";
  std::int64_t peak = 0;
  std::uint64_t bytes = 0;
  std::size_t drawn = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    {
      const auto layouts = quarn_engine::pagination::layouts(wb, quarn_engine::pagination::PrintOptions{});
      quarn_pdf::PdfDoc doc(quarn_pdf::Info{.title = "Book1", .author = {}, .creator = {}},
                            [](std::string_view piece) { benchmark::DoNotOptimize(piece.data()); });
      drawn = print::draw_pages(doc, wb, layouts, "Book1.xlsx", "").value_or(0);
      bytes = doc.close();
    }
    peak = g_peak.load() - before;
  }
  state.counters["pages"] = static_cast<double>(drawn);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_PdfExportHeap)->Arg(20)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
