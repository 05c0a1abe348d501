// Reading and writing a 100,000-row CSV file of mixed columns: whole and
// decimal numbers, plain and quoted texts, day-first dates and logicals.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "xlsx/csv/csv.h"

namespace {

namespace csv = quarn_xlsx::csv;

// Both benchmarks share one CSV text, built once on first use, before the timed loops start. One
// times parsing it; the other parses it once untimed, then times only turning the sheet back into
// text.
constexpr int kRows = 100'000;

const std::string& sample_csv() {
  static const std::string text = [] {
    std::string t = "id,amount,name,note,date,flag\r\n";
    // Starting at 1 leaves room for the header, so 99,999 data rows make 100,000 lines in all.
    // Days stop at 28, so each date exists in every month: i = 1 gives 7.01 and 2/2/2001.
    for (int i = 1; i < kRows; ++i)
      t += fmt::format("{},{}.{:02},item {},\"a, \"\"quoted\"\" note {}\",{}/{}/20{:02},{}\r\n", i, i * 7 % 1000,
                       i % 100, i, i % 17, 1 + i % 28, 1 + i % 12, i % 30, i % 2 == 0 ? "TRUE" : "FALSE");
    return t;
  }();
  return text;
}

void BM_ReadCsv(benchmark::State& state) {
  const std::string& text = sample_csv();
  for (auto _ : state) {
    auto wb = csv::read_csv(text, csv::CsvOptions{});
    benchmark::DoNotOptimize(wb);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond);

void BM_WriteCsvValues(benchmark::State& state) {
  auto wb = csv::read_csv(sample_csv(), csv::CsvOptions{});
  if (!wb) {
    state.SkipWithError("read failed");
    return;
  }
  const auto& sheet = *wb->sheets.at(0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = csv::write_csv_limited(
        sheet, 0, csv::kWriteLimit,
        [&](std::uint32_t r, std::uint32_t c) { return csv::value_text(*wb, sheet, r, c); });
    // The rate is per byte written, not read, so the last pass's output size is kept; a failed
    // write counts as 0.
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteCsvValues)->Unit(benchmark::kMillisecond);

}  // namespace
