// Saving a 100,000-row by 6-column workbook through the engine's document
// output, as a JSON workbook document, as CSV of the displayed texts and as
// a web page with 2,000 merged areas.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/value.h"
#include "engine/io/save.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

namespace {

using quarn_core::Value;
using quarn_model::Workbook;

constexpr std::uint32_t kRows = 100'000;

// Whole and decimal numbers, plain texts, texts that CSV quotes, dates
// under a date format and codes.
const Workbook& sample_workbook() {
  static const Workbook wb = [] {
    Workbook w;
    quarn_model::style::Style date;
    date.num_fmt = quarn_model::style::NumFmt("m/d/yyyy");
    const auto date_id = w.styles.intern(date);
    auto& sheet = *w.sheet_mut(0);
    for (std::uint32_t i = 0; i < kRows; ++i) {
      sheet.set_value(i, 0, Value::number(i));
      sheet.set_value(i, 1, Value::number(static_cast<double>(i * 7 % 1000) + (i % 100) / 100.0));
      sheet.set_value(i, 2, Value::text(fmt::format("item {}", i)));
      sheet.set_value(i, 3, Value::text(fmt::format("note, {}", i % 17)));
      sheet.set_cell(i, 4, quarn_model::cell::Cell(Value::number(45000 + i % 3000), date_id));
      sheet.set_value(i, 5, Value::text(fmt::format("C{:05}", i % 4096)));
    }
    return w;
  }();
  return wb;
}

// The sample with two-row, two-column merged areas every 50 rows.
const Workbook& merged_workbook() {
  static const Workbook wb = [] {
    Workbook w = sample_workbook().clone();
    auto& merges = w.sheet_mut(0)->merges;
    for (std::uint32_t r = 0; r + 1 < kRows; r += 50)
      merges.push_back(quarn_core::RangeRef::make({r, 2}, {r + 1, 3}));
    return w;
  }();
  return wb;
}

void save_as(benchmark::State& state, const char* path, const Workbook& wb = sample_workbook()) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = quarn_engine::io::save_bytes(wb, path);
    if (!out) {
      state.SkipWithError("save failed");
      return;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_SaveJson(benchmark::State& state) { save_as(state, "sales.json"); }
void BM_SaveCsv(benchmark::State& state) { save_as(state, "sales.csv"); }
void BM_SaveHtmlMerged(benchmark::State& state) { save_as(state, "sales.html", merged_workbook()); }
BENCHMARK(BM_SaveJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveHtmlMerged)->Unit(benchmark::kMillisecond);

}  // namespace
