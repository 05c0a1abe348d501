// Macro runs: 10,000 cheap steps run by a macro against the same commands
// run directly (the difference is the runner's own cost); saving a workbook
// that holds 1,000 macros against the same workbook without them; the dry
// run of a macro writing 100,000 cells against the run itself.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/value.h"
#include "engine/io/save.h"
#include "engine/macros/run.h"
#include "engine/session.h"
#include "model/macro_record.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Workbook;
namespace ms = quarn_model::macros;
namespace run = quarn_engine::macros::run;

std::unique_ptr<Session> open(Workbook wb) {
  auto s = std::make_unique<Session>();
  s->add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  return s;
}

void must(const quarn_engine::Result<Json>& r, benchmark::State& state) {
  if (!r) state.SkipWithError(r.error().to_string().c_str());
}

void add_macro(Workbook& wb, std::string name, ms::Steps steps) {
  ms::Macro m;
  m.name = std::move(name);
  m.steps = std::move(steps);
  wb.macros.make_mut().push_back(ms::Entry::from_tree(ms::to_json(m)));
}

constexpr int kCheap = 10'000;
const Json kCheapParams = {{"cell", "B2"}};

Workbook cheap_book() {
  Workbook wb;
  wb.sheet_mut(0)->set_value(1, 1, Value::number(1));
  ms::Steps steps;
  for (int i = 0; i < kCheap; ++i) steps.push_back(ms::Step::command("cell.get", kCheapParams));
  add_macro(wb, "Cheap", std::move(steps));
  return wb;
}

// The steps' own cost: the same commands run one after another.
void BM_CheapStepsDirect(benchmark::State& state) {
  auto s = open(cheap_book());
  for (auto _ : state)
    for (int i = 0; i < kCheap; ++i) must(s->execute("cell.get", kCheapParams), state);
}
BENCHMARK(BM_CheapStepsDirect)->Unit(benchmark::kMillisecond);

// The same steps as a macro, without the check before it.
void BM_CheapStepsMacro(benchmark::State& state) {
  auto s = open(cheap_book());
  for (auto _ : state) must(run::run(*s, "Cheap", Json{{"onConflict", "overwrite"}}), state);
}
BENCHMARK(BM_CheapStepsMacro)->Unit(benchmark::kMillisecond);

// And with the check (a dry run of every step) first.
void BM_CheapStepsMacroChecked(benchmark::State& state) {
  auto s = open(cheap_book());
  for (auto _ : state) must(run::run(*s, "Cheap", Json()), state);
}
BENCHMARK(BM_CheapStepsMacroChecked)->Unit(benchmark::kMillisecond);

Workbook data_book(int macros) {
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 2'000; ++r)
    for (std::uint32_t c = 0; c < 5; ++c) sh.set_value(r, c, Value::number(r * 5 + c));
  for (int i = 0; i < macros; ++i) {
    ms::Steps steps;
    for (int k = 0; k < 5; ++k)
      steps.push_back(ms::Step::command("cell.set", Json{{"cell", "A" + std::to_string(k + 1)}, {"input", "x"}}));
    add_macro(wb, "Macro" + std::to_string(i + 1), std::move(steps));
  }
  return wb;
}

void BM_SaveXlsx(benchmark::State& state) {
  const Workbook wb = data_book(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto bytes = quarn_engine::io::save_bytes(wb, "book.xlsx");
    if (!bytes) state.SkipWithError(bytes.error().to_string().c_str());
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_SaveXlsx)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

// One step entering 100,000 cells: its run alone, and its check.
Workbook wide_book() {
  Workbook wb;
  add_macro(wb, "Wide", {ms::Step::command("range.fill", Json{{"range", "A1:J10000"}, {"input", "1"}})});
  return wb;
}

void BM_WideRun(benchmark::State& state) {
  auto s = open(wide_book());
  for (auto _ : state) {
    must(run::run(*s, "Wide", Json{{"onConflict", "overwrite"}}), state);
    state.PauseTiming();
    must(s->execute("edit.undo", Json::object()), state);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WideRun)->Unit(benchmark::kMillisecond);

void BM_WideCheck(benchmark::State& state) {
  auto s = open(wide_book());
  for (auto _ : state) must(run::check(*s, "Wide", Json{{"onConflict", "overwrite"}}), state);
}
BENCHMARK(BM_WideCheck)->Unit(benchmark::kMillisecond);

}  // namespace
