// The step debugger: one `macro.debug` step of a macro whose steps each set
// a cell, against the same command run directly (the difference is the
// debugger's own cost: moving the machine out and back, the documents it
// touched, the view, the changed list and the reply), on a workbook holding
// 100,000 other cells.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/value.h"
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

constexpr int kSteps = 1'000;

void must(const quarn_engine::Result<Json>& r, benchmark::State& state) {
  if (!r) state.SkipWithError(r.error().to_string().c_str());
}

Json set_params(int i) { return Json{{"cell", "A" + std::to_string(i % kSteps + 1)}, {"input", std::to_string(i)}}; }

std::unique_ptr<Session> open() {
  Workbook wb;
  auto& sheet = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 10'000; ++r)
    for (std::uint32_t c = 2; c < 12; ++c) sheet.set_value(r, c, Value::number(r * 10.0 + c));
  ms::Macro m;
  m.name = "Fill";
  for (int i = 0; i < kSteps; ++i) m.steps.push_back(ms::Step::command("cell.set", set_params(i)));
  wb.macros.make_mut().push_back(ms::Entry::from_tree(ms::to_json(m)));
  auto s = std::make_unique<Session>();
  s->add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  return s;
}

// The command's own cost.
void BM_DebugStepCommandDirect(benchmark::State& state) {
  auto s = open();
  int i = 0;
  for (auto _ : state) must(s->execute("cell.set", set_params(i++)), state);
}
BENCHMARK(BM_DebugStepCommandDirect)->Unit(benchmark::kMicrosecond);

// One debugger step running that command; a run that finishes is started
// again outside the timing.
void BM_DebugStep(benchmark::State& state) {
  auto s = open();
  const Json start = {{"action", "start"}, {"name", "Fill"}, {"onConflict", "overwrite"}};
  const Json step = {{"action", "step"}};
  must(s->execute("macro.debug", start), state);
  for (auto _ : state) {
    auto r = s->execute("macro.debug", step);
    must(r, state);
    if (r && (*r)["state"] != "paused") {
      state.PauseTiming();
      must(s->execute("edit.undo", Json::object()), state);
      must(s->execute("macro.debug", start), state);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_DebugStep)->Unit(benchmark::kMicrosecond);

}  // namespace
