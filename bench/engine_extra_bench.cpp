// The checkbox, theme and script commands on large inputs: 100,000 cells made into
// checkboxes and toggled, a theme change on a workbook of 10,000 distinct
// formats, and a saved script of 10,000 steps. Each should cost time linear
// in the cells or steps it handles.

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

std::unique_ptr<Session> open(Workbook wb) {
  auto s = std::make_unique<Session>();
  s->add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  return s;
}

void must(const quarn_engine::Result<Json>& r, benchmark::State& state) {
  if (!r) state.SkipWithError(r.error().to_string().c_str());
}

// A1:J10000, every second cell TRUE.
Workbook half_true() {
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 10'000; ++r)
    for (std::uint32_t c = 0; c < 10; c += 2) sh.set_value(r, c, Value::boolean(true));
  return wb;
}

void BM_InsertCheckbox100k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open(half_true());
    state.ResumeTiming();
    must(s->execute("insert.checkbox", Json{{"range", "A1:J10000"}}), state);
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_InsertCheckbox100k)->Unit(benchmark::kMillisecond);

void BM_ToggleCheckbox100k(benchmark::State& state) {
  auto s = open(half_true());
  must(s->execute("insert.checkbox", Json{{"range", "A1:J10000"}}), state);
  must(s->execute("selection.set", Json{{"range", "A1:J10000"}}), state);
  for (auto _ : state) must(s->execute("cell.toggleCheckbox", Json::object()), state);
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_ToggleCheckbox100k)->Unit(benchmark::kMillisecond);

// 10,000 cells, each with a format of its own (a distinct font size).
void BM_ThemeOver10kFormats(benchmark::State& state) {
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  for (std::uint32_t i = 0; i < 10'000; ++i) {
    quarn_model::style::Style style;
    style.font.size = 6.0f + static_cast<float>(i) / 100.0f;
    sh.set_cell(i, 0, quarn_model::Cell(Value::number(i), wb.styles.intern(std::move(style))));
  }
  auto s = open(std::move(wb));
  const char* names[] = {"Ocean", "Ember"};
  int k = 0;
  for (auto _ : state) must(s->execute("pageLayout.theme", Json{{"name", names[k++ % 2]}}), state);
}
BENCHMARK(BM_ThemeOver10kFormats)->Unit(benchmark::kMillisecond);

// A script of 10,000 cell entries, run once per iteration.
void BM_RunScript10kSteps(benchmark::State& state) {
  auto s = open(Workbook());
  Json steps = Json::array();
  for (int i = 0; i < 10'000; ++i)
    steps.push_back(Json{{"command", "cell.set"},
                         {"params", Json{{"cell", "A" + std::to_string(i % 500 + 1)}, {"input", std::to_string(i)}}}});
  must(s->execute("automate.newScript", Json{{"name", "fill"}, {"commands", std::move(steps)}}), state);
  for (auto _ : state) must(s->execute("automate.runScript", Json{{"name", "fill"}}), state);
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_RunScript10kSteps)->Unit(benchmark::kMillisecond);

}  // namespace
