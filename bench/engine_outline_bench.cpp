// Subtotals over a sorted list of 100,000 rows (a text key in runs of
// equal keys, two numbers), for 10, 100 and 1,000 groups, and text to
// columns over 1,000,000 rows of three comma-separated pieces, each
// through Session::execute; the workbook is put back outside the timing.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/value.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Workbook;

// A header row, then `rows` rows whose key in column A changes every
// rows / groups rows.
Workbook sorted_list(std::uint32_t rows, std::uint32_t groups) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.set_value(0, 0, Value::text("Region"));
  s.set_value(0, 1, Value::text("Units"));
  s.set_value(0, 2, Value::text("Amount"));
  const std::uint32_t run = rows / groups;
  for (std::uint32_t r = 1; r <= rows; ++r) {
    s.set_value(r, 0, Value::text("Region " + std::to_string(100000 + (r - 1) / run)));
    s.set_value(r, 1, Value::number(static_cast<double>(r % 97)));
    s.set_value(r, 2, Value::number(static_cast<double>(r) * 0.25));
  }
  return wb;
}

std::unique_ptr<Session> session_with(const Workbook& wb) {
  auto session = std::make_unique<Session>();
  session->add_document(DocState(wb.clone(), std::nullopt, "Book1", Trust::Local));
  return session;
}

void BM_Subtotal100kSortedRows(benchmark::State& state) {
  const auto groups = static_cast<std::uint32_t>(state.range(0));
  const Workbook wb = sorted_list(100'000, groups);
  const Json params{{"range", "A1:C100001"}, {"groupBy", "A"}, {"columns", {"B", "C"}}};
  for (auto _ : state) {
    state.PauseTiming();
    auto session = session_with(wb);
    state.ResumeTiming();
    auto r = session->execute("data.subtotal", params);
    if (!r || (*r)["groups"] != groups) {
      state.SkipWithError(r ? r->dump().c_str() : r.error().to_string().c_str());
      break;
    }
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Subtotal100kSortedRows)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextToColumnsMillionRows(benchmark::State& state) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 1'000'000; ++r)
    s.set_value(r, 0, Value::text("item " + std::to_string(r % 5000) + "," + std::to_string(r % 1000) + ",3.5"));
  auto session = session_with(wb);
  const Json params{{"range", "A1:A1000000"}, {"delimiters", {","}}};
  for (auto _ : state) {
    auto r = session->execute("data.textToColumns", params);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    state.PauseTiming();
    if (!session->execute("edit.undo", Json::object())) state.SkipWithError("undo failed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TextToColumnsMillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
