// Pagination of a large sheet (the page count of a million rows) and a
// 100,000-cell sheet drawn to PDF, in Latin text only and in mixed scripts
// (drawn from embedded Unicode fonts: the goal is within 1.5x of Latin).

#include <benchmark/benchmark.h>

#include <string>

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

// Arg 0: every text in Latin; 1: the same cells in eleven scripts.
void BM_HundredThousandCellsToPdfScripts(benchmark::State& state) {
  static const char* const kLatin[] = {"Item one", "Lodz Gdansk", "Kalimera", "Privet mir", "Shalom olam", "Salam",
                                       "Namaste", "Sawasdee", "Ni hao", "Konnichiwa", "Annyeong"};
  static const char* const kMixed[] = {
      "Item one",
      "\xc5\x81\xc3\xb3\x64\xc5\xba Gda\xc5\x84sk",
      "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xe1\xbd\xb3\xcf\x81\xce\xb1",
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80",
      "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
      "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd8\xb9\xd9\x84\xd9\x8a\xd9\x83\xd9\x85",
      "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87",
      "\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5",
      "\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c",
      "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf",
      "\xec\x95\x88\xeb\x85\x95\xed\x95\x98\xec\x84\xb8\xec\x9a\x94",
  };
  const char* const* texts = state.range(0) ? kMixed : kLatin;
  quarn_model::Workbook wb;
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 10'000; ++r)
    for (std::uint32_t c = 0; c < 10; ++c)
      s.set_value(r, c,
                  c % 2 ? quarn_core::Value::number(r * 0.25 + c)
                        : quarn_core::Value::text(std::string(texts[(r * 5 + c) % 11]) + " " + std::to_string(r)));
  s.print.gridlines = true;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto layouts = layout::layouts(wb, PrintOptions{});
    const auto pdf = quarn_engine::cmd::print::render_pdf(wb, layouts, "Book1.xlsx", "");
    bytes = pdf.first.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HundredThousandCellsToPdfScripts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
