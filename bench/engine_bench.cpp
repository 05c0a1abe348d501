// Command execution over large workbooks: the cost of one single-cell
// command (snapshot, handler writing through a workbook copy, undo entry and
// its size estimate, journal) must not grow with the workbook; and the
// memory a full 100-entry history keeps alive over such a workbook.

#include <benchmark/benchmark.h>

#include <memory>

#include "core/try.h"
#include "core/value.h"
#include "engine/command.h"
#include "engine/session.h"
#include "model/workbook.h"

namespace {

using quarn_core::Value;
using quarn_engine::CommandSpec;
using quarn_engine::Json;
using quarn_engine::Result;
using quarn_engine::Session;
using quarn_model::Workbook;

constexpr std::uint32_t kCols = 100;

// Writes one number through a copy of the workbook, as an edit does.
Result<Json> write_one(Session& s, const Json& p) {
  auto d = s.doc();
  QUARN_TRY(d);
  Workbook wb = (*d)->workbook->clone();
  const auto row = p["row"].get<std::uint32_t>();
  wb.sheet_mut(0)->set_value(row, 0, Value::number(p["value"].get<double>()));
  (*d)->workbook = std::make_shared<Workbook>(std::move(wb));
  return Json(nullptr);
}

const CommandSpec& write_spec() {
  static const CommandSpec spec = [] {
    CommandSpec c;
    c.id = "cell.benchWrite";
    c.label = "Write";
    c.available = quarn_engine::cmd::has_doc;
    c.handler = write_one;
    c.recorded = true;
    c.undoable = true;
    return c;
  }();
  return spec;
}

Workbook make_workbook(std::uint32_t rows) {
  Workbook wb;
  auto* sheet = wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < kCols; ++c) sheet->set_value(r, c, Value::number(r * 1.0 + c));
  return wb;
}

// One iteration: 1,000 single-cell commands, spread over the sheet's rows.
void BM_ThousandCommands(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  Session s;
  s.add_document(quarn_engine::DocState(make_workbook(rows), std::nullopt, "Bench", quarn_engine::Trust::Local));
  std::uint32_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      auto r = s.execute_spec(write_spec(), Json{{"row", (n * 7919u) % rows}, {"value", n}});
      benchmark::DoNotOptimize(r);
      ++n;
    }
  }
  state.counters["cells"] = static_cast<double>(rows) * kCols;
  state.counters["per_command"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThousandCommands)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The estimated bytes a full history keeps alive over a 1M-cell workbook.
void BM_HistoryRetainedBytes(benchmark::State& state) {
  Session s;
  s.add_document(quarn_engine::DocState(make_workbook(10'000), std::nullopt, "Bench", quarn_engine::Trust::Local));
  std::uint32_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      auto r = s.execute_spec(write_spec(), Json{{"row", (n * 7919u) % 10'000u}, {"value", n}});
      benchmark::DoNotOptimize(r);
      ++n;
    }
  }
  std::uint64_t bytes = 0;
  for (const auto& e : s.doc().value()->undo) bytes += e.bytes;
  state.counters["entries"] = static_cast<double>(s.doc().value()->undo.size());
  state.counters["retained_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryRetainedBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
