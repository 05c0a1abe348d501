// Formatting through the session and the conditional look: bold over a
// block of 1,000,000 stored cells, column autofit of 100 columns over
// 100,000 rows, and a colour scale and a duplicates rule looked at over
// 100,000 cells each.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/value.h"
#include "engine/base/cf.h"
#include "engine/session.h"
#include "model/features/cond_format.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Workbook;
namespace features = quarn_model::features;

// The workbook comes in by const reference and is not moved from, so one prebuilt workbook can
// seed a new session in each iteration.
std::unique_ptr<Session> open(const Workbook& wb) {
  auto s = std::make_unique<Session>();
  s->add_document(DocState(wb, std::nullopt, "Book1", Trust::Local));
  return s;
}

// Cell values are row * 31 + column * 0.25, so row 2, column 3 (zero-based) holds 62.75. Up to 100
// columns the column part stays below 31, so no two cells share a value.
Workbook numbers(std::uint32_t rows, std::uint32_t cols) {
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c) sh.set_value(r, c, Value::number(r * 31.0 + c * 0.25));
  return wb;
}

// Each iteration opens its own session on the unformatted workbook, so the timed command never
// meets cells that an earlier iteration made bold.
void BM_Bold1MCells(benchmark::State& state) {
  const Workbook wb = numbers(100'000, 10);
  std::size_t grown = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open(wb);
    // The baseline is taken before the command, so that the counter shows only the formats that
    // bolding adds.
    const std::size_t before = s->active_doc()->workbook->styles.size();
    state.ResumeTiming();
    auto r = s->execute("home.bold", Json{{"range", "A1:J100000"}});
    if (!r) state.SkipWithError("home.bold failed");
    state.PauseTiming();
    // This has to be read before the reset below, which destroys the session that owns the
    // document. The counter reports the last iteration's figure.
    grown = s->active_doc()->workbook->styles.size() - before;
    s.reset();
    state.ResumeTiming();
  }
  state.counters["cells"] = 1'000'000;
  state.counters["new_formats"] = static_cast<double>(grown);
}
BENCHMARK(BM_Bold1MCells)->Unit(benchmark::kMillisecond)->Iterations(3);

// A:CV is exactly the 100 columns filled here, since CV is column 3 * 26 + 22 = 100.
void BM_AutofitColumns100x100k(benchmark::State& state) {
  const Workbook wb = numbers(100'000, 100);
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open(wb);
    state.ResumeTiming();
    auto r = s->execute("home.autofitColumnWidth", Json{{"cols", "A:CV"}});
    if (!r) state.SkipWithError("autofit failed");
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.counters["cells"] = 10'000'000;
}
BENCHMARK(BM_AutofitColumns100x100k)->Unit(benchmark::kMillisecond)->Iterations(2);

// Arg 0: a two-stop colour scale over numbers; arg 1: a duplicates rule
// over texts, every value twice.
void BM_CfLook100k(benchmark::State& state) {
  constexpr std::uint32_t kRows = 100'000;
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  const bool duplicates = state.range(0) != 0;
  // Integer division pairs the texts: rows 0 and 1 both hold "item 0", rows 99,998 and 99,999 both
  // "item 49999". An odd row count would leave the last text without a partner and fail the count
  // check below.
  for (std::uint32_t r = 0; r < kRows; ++r)
    sh.set_value(r, 0, duplicates ? Value::text("item " + std::to_string(r / 2)) : Value::number(r));
  features::CondFormat c;
  c.ranges = {quarn_core::RangeRef{{0, 0}, {kRows - 1, 0}}};
  if (duplicates)
    c.rule = {features::CfDuplicate{}};
  else
    c.rule = {features::CfColorScale{{{quarn_model::CfValueKind::min(), quarn_model::Color::rgb(0xF8696B)},
                                      {quarn_model::CfValueKind::max(), quarn_model::Color::rgb(0x63BE7B)}}}};
  sh.cond_formats.push_back(c);
  for (auto _ : state) {
    // A new cache per iteration keeps the cost of filling it inside the timing.
    quarn_engine::cf::CfCache cache;
    std::uint64_t looks = 0;
    for (std::uint32_t r = 0; r < kRows; ++r) looks += cache.look(wb, 0, r, 0).has_value();
    // Each look adds 0 or 1, so the total equals the row count only if the rule gave every cell a
    // look.
    if (looks != kRows) state.SkipWithError("a cell had no look");
  }
  state.counters["cells"] = kRows;
}
BENCHMARK(BM_CfLook100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Rules over A1:J1000 that each sum the whole block in every cell
// (AND(A1>k,SUM($A$1:$J$1000)>0)), as many rules as the argument, every
// cell of the block looked at.
void BM_CfRangeSumRules(benchmark::State& state) {
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  // Values run from 0 to 49 and the thresholds are k % 50. A cell holding 25 passes thresholds 0
  // to 24, and a threshold of 49 matches no cell.
  for (std::uint32_t r = 0; r < 1000; ++r)
    for (std::uint32_t c = 0; c < 10; ++c) sh.set_value(r, c, Value::number((r * 7 + c) % 50));
  quarn_model::style::Style bold;
  bold.font.bold = true;
  for (std::int64_t k = 0; k < state.range(0); ++k) {
    features::CondFormat c;
    c.ranges = {quarn_core::RangeRef{{0, 0}, {999, 9}}};
    c.priority = static_cast<std::uint32_t>(k + 1);
    c.rule = {features::CfExpression{"AND(A1>" + std::to_string(k % 50) + ",SUM($A$1:$J$1000)>0)", bold}};
    sh.cond_formats.push_back(c);
  }
  for (auto _ : state) {
    quarn_engine::cf::CfCache cache;
    std::uint64_t looks = 0;
    for (std::uint32_t r = 0; r < 1000; ++r)
      for (std::uint32_t c = 0; c < 10; ++c) looks += cache.look(wb, 0, r, c).has_value();
    // The number of looks is not checked here, so the total is handed to the library to keep the
    // loops from being optimised away.
    benchmark::DoNotOptimize(looks);
  }
  // This is computed, not measured: rules times the block's 10,000 cells, so 200 rules give
  // 2,000,000.
  state.counters["evaluations"] = static_cast<double>(state.range(0)) * 10'000;
}
BENCHMARK(BM_CfRangeSumRules)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
