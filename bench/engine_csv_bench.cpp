// A 1,000,000-row CSV file of orders (an id, an ISO date, one of 50 regions,
// an amount with cents, one of 50,000 customers; about 45 MB) read into a
// workbook on one and on eight threads, and the sheet written back as the
// save writes it. Bytes are those of the CSV text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "engine/io/save.h"
#include "model/workbook.h"
#include "xlsx/csv/csv.h"

#include "csv_bench_data.h"

namespace {

namespace csv = quarn_xlsx::csv;

using quarn_bench::orders_csv;

// The argument is the count of threads.
void BM_CsvImport(benchmark::State& state) {
  const std::string& text = orders_csv();
  csv::CsvOptions options;
  options.threads = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto read = csv::read_csv_with_report(text, options);
    if (!read) {
      state.SkipWithError(read.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CsvImport)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CsvExport(benchmark::State& state) {
  auto read = csv::read_csv_with_report(orders_csv(), csv::CsvOptions{});
  if (!read) {
    state.SkipWithError(read.error().message().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = quarn_engine::io::csv(read->workbook, 0, ',');
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
