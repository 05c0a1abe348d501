// Pagination of a large sheet (the page count of a million rows), a
// 100,000-cell sheet drawn to PDF, in Latin text only and in mixed scripts
// (drawn from embedded Unicode fonts: the goal is within 1.5x of Latin), a
// COUNTIF rule in 50,000 cells and a merge the sheet lists 3,000 times.

#include <benchmark/benchmark.h>

#include <iterator>
#include <string>

#include "engine/page/pagination.h"
#include "engine/page/pdf.h"
#include "model/features/cond_format.h"
#include "model/features/page_setup.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/tests/script_samples.h"

namespace {

using quarn_engine::pagination::PrintOptions;
namespace layout = quarn_engine::pagination;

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

// Draws the whole of `wb` to PDF on every iteration.
void render_all(benchmark::State& state, const quarn_model::Workbook& wb) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto layouts = layout::layouts(wb, PrintOptions{});
    const auto pdf = quarn_engine::page::render_pdf(wb, layouts, "Book1.xlsx", "");
    if (!pdf) {
      state.SkipWithError("the PDF was refused");
      return;
    }
    bytes = pdf->first.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_HundredThousandCellsToPdf(benchmark::State& state) {
  quarn_model::Workbook wb;
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 10'000; ++r)
    for (std::uint32_t c = 0; c < 10; ++c)
      s.set_value(r, c, c % 2 ? quarn_core::Value::number(r * 0.25 + c) : quarn_core::Value::text("Item"));
  s.print.gridlines = true;
  s.print.footer = "&CPage &P of &N";
  render_all(state, wb);
}
BENCHMARK(BM_HundredThousandCellsToPdf)->Unit(benchmark::kMillisecond);

// One conditional format over 50,000 cells marking duplicates with
// COUNTIF of its own range in every cell: the rule's evaluations share one
// host and the range's counts (goal: the pages in well under 2 s).
void BM_CountifRuleOverFiftyThousandCells(benchmark::State& state) {
  quarn_model::Workbook wb;
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  std::uint64_t x = 7;
  for (std::uint32_t r = 0; r < 5'000; ++r)
    for (std::uint32_t c = 0; c < 10; ++c) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      s.set_value(r, c, quarn_core::Value::number(static_cast<double>((x >> 33) % 60'001)));
    }
  quarn_model::features::CondFormat cf;
  cf.ranges = {*quarn_core::RangeRef::parse("A1:J5000")};
  quarn_model::style::Style bold;
  bold.font.bold = true;
  cf.rule = {quarn_model::features::CfExpression{"COUNTIF($A$1:$J$5000,A1)>1", bold}};
  s.cond_formats.push_back(std::move(cf));
  render_all(state, wb);
}
BENCHMARK(BM_CountifRuleOverFiftyThousandCells)->Unit(benchmark::kMillisecond);

// One whole-sheet merge listed 3,000 times: each page draws it once.
void BM_RepeatedWholeSheetMerge(benchmark::State& state) {
  quarn_model::Workbook wb;
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  for (int i = 0; i < 3'000; ++i) s.merges.push_back(*quarn_core::RangeRef::parse("A1:XFD1048576"));
  render_all(state, wb);
}
BENCHMARK(BM_RepeatedWholeSheetMerge)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arg 0: every text in Latin; 1: the same cells in eleven scripts.
void BM_HundredThousandCellsToPdfScripts(benchmark::State& state) {
  static const char* const kLatin[] = {"Hello, world", "Lodz Gdansk Osz U", "Kalimera athina", "Privet mir",
                                       "Shalom olam",  "Marhaban bil alam salam", "Namaste duniya", "Sawasdee krab",
                                       "Ni hao shijie", "Konnichiwa sekai", "Annyeonghaseyo"};
  constexpr std::size_t kTexts = std::size(quarn_pdf::testing::kScriptSamples);
  static_assert(std::size(kLatin) == kTexts);
  quarn_model::Workbook wb;
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 10'000; ++r)
    for (std::uint32_t c = 0; c < 10; ++c) {
      const std::size_t k = (r * 5 + c) % kTexts;
      const char* text = state.range(0) ? quarn_pdf::testing::kScriptSamples[k].text : kLatin[k];
      s.set_value(r, c,
                  c % 2 ? quarn_core::Value::number(r * 0.25 + c)
                        : quarn_core::Value::text(std::string(text) + " " + std::to_string(r)));
    }
  s.print.gridlines = true;
  render_all(state, wb);
}
BENCHMARK(BM_HundredThousandCellsToPdfScripts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
