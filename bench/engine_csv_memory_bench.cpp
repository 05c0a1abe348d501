// The heap a CSV import holds at its peak and once done, per stored cell:
// the orders file (numbers, dates and repeated texts) and a file of numbers
// only, each read on one thread and on all. The heap is counted through
// operator new (heap_peak.h); the text read is made before counting starts.
// And the heap of an export of long rows.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/csv/csv.h"

#include "csv_bench_data.h"
#include "heap_peak.h"

namespace {

namespace csv = quarn_xlsx::csv;
using quarn_bench::g_live;
using quarn_bench::g_peak;

// The first argument picks the text (0 orders, 1 numbers), the second the
// count of threads (0: one per core).
void BM_CsvImportHeap(benchmark::State& state) {
  const std::string& text = state.range(0) == 0 ? quarn_bench::orders_csv() : quarn_bench::numbers_csv();
  csv::CsvOptions options;
  options.threads = static_cast<std::size_t>(state.range(1));
  std::int64_t peak = 0, held = 0;
  std::uint64_t cells = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    auto read = csv::read_csv_with_report(text, options);
    if (!read) {
      state.SkipWithError(read.error().message().c_str());
      return;
    }
    peak = g_peak.load() - before;
    held = g_live.load() - before;
    cells = read->workbook.sheets.at(0)->cells.len();
    benchmark::DoNotOptimize(read);
  }
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["peak_bytes_per_cell"] = static_cast<double>(peak) / static_cast<double>(cells);
  state.counters["held_bytes_per_cell"] = static_cast<double>(held) / static_cast<double>(cells);
}
BENCHMARK(BM_CsvImportHeap)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each position's text as its value's own, for the export below.
class OwnTexts final : public csv::ShownTexts {
 public:
  void start(std::size_t workers) override { scratch_.assign(workers, std::string()); }
  std::string_view text(const quarn_core::Value& v, quarn_model::style::StyleId, std::size_t worker) override {
    if (v.is_text()) return v.as_text();
    return scratch_[worker] = "?";
  }

 private:
  std::vector<std::string> scratch_;
};

// The heap of a CSV export whose rows are long: one 32,000-character text
// shared by 10,000 cells (a 320 MB text), handed to a sink on every core.
// The text waiting for the sink stays within a few megabytes.
void BM_CsvExportHeapOfLongRows(benchmark::State& state) {
  quarn_model::Workbook wb;
  const quarn_core::Value text = quarn_core::Value::text(std::string(32'000, 'x'));
  for (std::uint32_t r = 0; r < 10'000; ++r) wb.sheet_mut(0)->set_value(r, 0, text);
  OwnTexts texts;
  std::int64_t peak = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    auto written = csv::write_csv_shown_to(*wb.sheet(0), ',', csv::kWriteLimit, 0, texts,
                                           [](std::string_view piece) { benchmark::DoNotOptimize(piece.data()); });
    peak = g_peak.load() - before;
    bytes = written.value_or(0);
  }
  state.counters["csv_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_CsvExportHeapOfLongRows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
