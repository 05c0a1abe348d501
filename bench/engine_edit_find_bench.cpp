// Editing over large sheets through the session: replacing a word in
// 1,000,000 text cells, Ctrl+Down over a column of 1,000,000 cells broken
// by gaps, and undoing (then redoing) a 1,000,000-cell block entry.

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

constexpr std::uint32_t kCells = 1'000'000;

std::unique_ptr<Session> open(Workbook wb) {
  auto s = std::make_unique<Session>();
  s->add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  return s;
}

// 1,000 rows by 1,000 columns of texts, every one holding the word once.
Workbook texts() {
  Workbook wb;
  auto* sh = wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 1'000; ++r)
    for (std::uint32_t c = 0; c < 1'000; ++c)
      sh->set_value(r, c, Value::text("alpha beta " + std::to_string(r * 1'000 + c)));
  return wb;
}

void BM_ReplaceWordIn1MTextCells(benchmark::State& state) {
  const Workbook base = texts();
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open(base);
    state.ResumeTiming();
    auto r = s->execute("edit.replace", Json{{"what", "BETA"}, {"with", "gamma"}});
    if (!r || (*r)["replaced"] != kCells) state.SkipWithError("edit.replace failed");
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.counters["cells"] = kCells;
}
BENCHMARK(BM_ReplaceWordIn1MTextCells)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindAllIn1MTextCells(benchmark::State& state) {
  auto s = open(texts());
  for (auto _ : state) {
    auto r = s->execute("edit.find", Json{{"what", "*beta 99*"}, {"all", true}});
    if (!r) state.SkipWithError("edit.find failed");
  }
  state.counters["cells"] = kCells;
}
BENCHMARK(BM_FindAllIn1MTextCells)->Unit(benchmark::kMillisecond)->Iterations(3);

// Column A: 1,000,000 numbers in blocks of 1,000 with a one-row gap after
// each; the timing walks from A1 to the bottom of the grid by Ctrl+Down.
void BM_CtrlDownOver1MCellsWithGaps(benchmark::State& state) {
  Workbook wb;
  auto* sh = wb.sheet_mut(0);
  for (std::uint32_t i = 0, r = 0; i < kCells; ++i, ++r) {
    if (i > 0 && i % 1'000 == 0) ++r;
    sh->set_value(r, 0, Value::number(i));
  }
  auto s = open(std::move(wb));
  std::uint64_t jumps = 0;
  for (auto _ : state) {
    s->active_doc()->selection = quarn_engine::Selection::a1();
    for (;;) {
      auto r = s->execute("selection.move", Json{{"dr", 1}, {"jump", true}});
      ++jumps;
      if (!r) {
        state.SkipWithError("selection.move failed");
        break;
      }
      if ((*r)["active"] == "A1048576") break;
    }
  }
  state.counters["jumps"] = benchmark::Counter(static_cast<double>(jumps), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CtrlDownOver1MCellsWithGaps)->Unit(benchmark::kMillisecond);

// A 1,000 by 1,000 block entered as one step, then undone and redone.
void BM_UndoRedo1MCellBlock(benchmark::State& state) {
  Json rows = Json::array();
  for (int r = 0; r < 1'000; ++r) {
    Json row = Json::array();
    for (int c = 0; c < 1'000; ++c) row.push_back(r * 1'000 + c);
    rows.push_back(std::move(row));
  }
  auto s = open(Workbook());
  auto set = s->execute("range.setValues", Json{{"range", "A1"}, {"values", std::move(rows)}});
  if (!set) state.SkipWithError("range.setValues failed");
  for (auto _ : state) {
    auto u = s->execute("edit.undo", Json::object());
    auto r = s->execute("edit.redo", Json::object());
    if (!u || !r) state.SkipWithError("undo or redo failed");
  }
  state.counters["cells"] = kCells;
}
BENCHMARK(BM_UndoRedo1MCellBlock)->Unit(benchmark::kMillisecond);

}  // namespace
