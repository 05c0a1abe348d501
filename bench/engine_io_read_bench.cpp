// Opening a 100,000-row by 6-column CSV document through the engine's
// document input: sniffing, the CSV reader, naming the sheet after the file,
// macro loading, the Python steps and fitting the imported rows.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "engine/io/read.h"

namespace {

constexpr int kRows = 100'000;

// Whole and decimal numbers, plain texts, quoted texts and day-first dates.
const std::string& sample_csv() {
  static const std::string text = [] {
    std::string t = "id,amount,name,note,date,code\r\n";
    for (int i = 1; i < kRows; ++i)
      t += fmt::format("{},{}.{:02},item {},\"note, {}\",{}/{}/20{:02},C{:05}\r\n", i, i * 7 % 1000, i % 100, i,
                       i % 17, 1 + i % 28, 1 + i % 12, i % 30, i % 4096);
    return t;
  }();
  return text;
}

void BM_OpenCsvBytes(benchmark::State& state) {
  const std::string& text = sample_csv();
  for (auto _ : state) {
    auto opened = quarn_engine::io::open_bytes("sales.csv", text);
    if (!opened) {
      state.SkipWithError("open failed");
      return;
    }
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_OpenCsvBytes)->Unit(benchmark::kMillisecond);

}  // namespace
