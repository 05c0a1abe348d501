// The what-if tools: one Trial run substituting one input on a workbook of
// 100,000 formulas of which 100 depend on it, Goal Seek along a chain of
// 10,000 formulas, a 100 x 100 two-variable data table over a model of
// 1,000 formulas, an Advanced Filter over 1,000,000 rows (in place,
// undone outside the timing) and a Forecast Sheet of 50 periods over
// 10,000 points of history.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/value.h"
#include "engine/trial.h"
#include "engine/session.h"
#include "engine_bench_support.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using engine_bench::session_with;
using engine_bench::run_undone;
using quarn_core::CellRef;
using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Workbook;
namespace trial = quarn_engine::trial;


void put(quarn_model::Sheet& s, std::uint32_t row, std::uint32_t col, const std::string& formula) {
  s.set_cell(row, col, quarn_model::Cell::with_formula(quarn_model::Formula::make(formula)));
}

// A1 the input; B1:B100 read it; column C holds 99,900 formulas over
// constants of column D that do not.
void BM_TrialOneInput100kFormulas(benchmark::State& state) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.set_value(0, 0, Value::number(1));
  for (std::uint32_t r = 0; r < 100; ++r) put(s, r, 1, "A1*" + std::to_string(r + 1));
  for (std::uint32_t r = 0; r < 99'900; ++r) {
    s.set_value(r, 3, Value::number(r));
    put(s, r, 2, "D" + std::to_string(r + 1) + "*2");
  }
  auto session = session_with(std::move(wb));
  trial::Trial trial(*session->active_doc());
  std::array<trial::TrialInput, 1> in{trial::TrialInput{0, CellRef{0, 0}, Value()}};
  const std::array<trial::TrialOutput, 1> out{trial::TrialOutput{0, CellRef{99, 1}}};
  double x = 0;
  for (auto _ : state) {
    in[0].value = Value::number(++x);
    benchmark::DoNotOptimize(trial.run(in, out));
  }
}
BENCHMARK(BM_TrialOneInput100kFormulas)->Unit(benchmark::kMillisecond);

// A1 the changing cell; each of A2:A10001 adds to the one above; the goal
// is the last, the whole command timed (the trial made, the search, the
// edit writing the value), undone outside the timing.
void BM_GoalSeekChain10k(benchmark::State& state) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.set_value(0, 0, Value::number(1));
  for (std::uint32_t r = 1; r <= 10'000; ++r) put(s, r, 0, "A" + std::to_string(r) + "*1.0001+1");
  auto session = session_with(std::move(wb));
  const Json params{{"set", "A10001"}, {"to", 50000}, {"changing", "A1"}};
  run_undone(state, *session, "data.goalSeek", params);
}
BENCHMARK(BM_GoalSeekChain10k)->Unit(benchmark::kMillisecond);

// Inputs A1 and B1; C1:C1000 a model of 1,000 formulas reading them, its
// total in E1 the corner of the table E1:DA101. Chain: each formula reads
// the inputs and the one above (a chain 1,000 deep); Sum: each reads the
// inputs only and E1 sums them; Sines: the same with a SIN of the inputs
// in each, every formula stored as the XLSX reader stores one; Branches:
// the same with IF over a comparison, MIN, MAX, AVERAGE, and VLOOKUP and
// INDEX over MATCH in a table of numbers, DC1:DD50.
enum class Model { Chain, Sum, Sines, Branches };
Workbook data_table_model(Model model) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.set_value(0, 0, Value::number(1));
  s.set_value(0, 1, Value::number(2));
  const auto legacy = [&](std::uint32_t row, std::uint32_t col, const std::string& formula) {
    auto f = quarn_model::Formula::make(formula);
    f.legacy = true;
    s.set_cell(row, col, quarn_model::Cell::with_formula(std::move(f)));
  };
  if (model == Model::Sines) {
    for (std::uint32_t r = 0; r < 1000; ++r)
      legacy(r, 2, "SIN($A$1*" + std::to_string(r + 1) + "+$B$1*" + std::to_string((r + 1) * 0.001) + ")");
    legacy(0, 4, "SUM(C1:C1000)");
  } else if (model == Model::Branches) {
    for (std::uint32_t r = 0; r < 50; ++r) {
      s.set_value(r, 106, Value::number(r));
      s.set_value(r, 107, Value::number(r * 1.5 + 1));
    }
    for (std::uint32_t r = 1; r <= 1000; ++r) {
      const std::string n = std::to_string(r);
      const std::string formulas[] = {
          "IF($A$1>$B$1*" + std::to_string(r * 0.01) + ",$A$1*" + n + ",$B$1-" + n + ")",
          "MIN($A$1*" + n + ",$B$1*1000)+MAX($A$1,$B$1)",
          "AVERAGE($A$1,$B$1*" + n + ",3)",
          "VLOOKUP($A$1*0.37+" + std::to_string(r % 7) + ",$DC$1:$DD$50,2)*$B$1+INDEX($DD$1:$DD$50,MATCH(" +
              std::to_string(r % 40) + ",$DC$1:$DC$50,0))"};
      put(s, r - 1, 2, formulas[r % 4]);
    }
    put(s, 0, 4, "SUM(C1:C1000)");
  } else {
    const bool chain = model == Model::Chain;
    put(s, 0, 2, "$A$1+$B$1");
    for (std::uint32_t r = 1; r < 1000; ++r)
      put(s, r, 2,
          chain ? "C" + std::to_string(r) + "+$A$1*0.5-$B$1*0.25" : "$A$1*" + std::to_string(r) + "-$B$1*0.25");
    put(s, 0, 4, chain ? "C1000" : "SUM(C1:C1000)");
  }
  for (std::uint32_t i = 1; i <= 100; ++i) {
    s.set_value(0, 4 + i, Value::number(i));
    s.set_value(i, 4, Value::number(i * 0.5));
  }
  return wb;
}

// The whole command; arg 0 the chain, 1 the sum, 2 the sines, 3 the
// branches and lookups.
void BM_DataTable100x100Over1000Formulas(benchmark::State& state) {
  auto session = session_with(data_table_model(static_cast<Model>(state.range(0))));
  const Json params{{"range", "E1:DA101"}, {"rowInput", "A1"}, {"columnInput", "B1"}};
  run_undone(state, *session, "data.dataTable", params);
}
BENCHMARK(BM_DataTable100x100Over1000Formulas)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);

// The table's 10,000 runs alone on the given threads (the model as above,
// then threads).
void BM_DataTableRuns(benchmark::State& state) {
  auto session = session_with(data_table_model(static_cast<Model>(state.range(0))));
  const auto threads = static_cast<std::size_t>(state.range(1));
  const std::array<trial::TrialOutput, 1> out{trial::TrialOutput{0, CellRef{0, 4}}};
  for (auto _ : state) {
    trial::Trial trial(*session->active_doc());
    trial.run_many(
        10'000, threads, out,
        [](std::size_t k, std::vector<trial::TrialInput>& in) {
          in.push_back({0, CellRef{0, 0}, Value::number(static_cast<double>(k % 100 + 1))});
          in.push_back({0, CellRef{0, 1}, Value::number(static_cast<double>(k / 100 + 1) * 0.5)});
        },
        [](std::size_t, std::vector<Value>&& v) { benchmark::DoNotOptimize(v); });
  }
}
BENCHMARK(BM_DataTableRuns)->ArgsProduct({{0, 1, 2, 3}, {1, 8}})->Unit(benchmark::kMillisecond)->Iterations(3);

// A list of 1,000,000 rows (Qty, Item, Price) and criteria Qty > 500 and
// Item beginning with "item 1", or Price <= 10.
void BM_AdvancedFilterMillionRows(benchmark::State& state) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  std::uint64_t x = 88172645463325252ull;
  const auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const char* heads[] = {"Qty", "Item", "Price"};
  for (std::uint32_t c = 0; c < 3; ++c) s.set_value(0, c, Value::text(heads[c]));
  for (std::uint32_t r = 1; r <= 1'000'000; ++r) {
    s.set_value(r, 0, Value::number(static_cast<double>(next() % 1000)));
    s.set_value(r, 1, Value::text("item " + std::to_string(next() % 5000)));
    s.set_value(r, 2, Value::number(static_cast<double>(next() % 10000) / 100));
  }
  s.set_value(0, 5, Value::text("Qty"));
  s.set_value(0, 6, Value::text("Item"));
  s.set_value(0, 7, Value::text("Price"));
  s.set_value(1, 5, Value::text(">500"));
  s.set_value(1, 6, Value::text("item 1"));
  s.set_value(2, 7, Value::text("<=10"));
  auto session = session_with(std::move(wb));
  const Json params{{"range", "A1:C1000001"}, {"criteria", "F1:H3"}};
  run_undone(state, *session, "data.advancedFilter", params);
}
BENCHMARK(BM_AdvancedFilterMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// A1:B10001 a timeline (1 to 10,000) and values with a trend, a season of
// 12 and noise; the new sheet's formulas recalculated, undone outside the
// timing.
void BM_ForecastSheet10kHistory50Periods(benchmark::State& state) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  s.set_value(0, 0, Value::text("Day"));
  s.set_value(0, 1, Value::text("Sales"));
  std::uint64_t x = 88172645463325252ull;
  for (std::uint32_t r = 1; r <= 10'000; ++r) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const double noise = static_cast<double>(x % 1000) / 100;
    s.set_value(r, 0, Value::number(r));
    s.set_value(r, 1, Value::number(100 + 0.05 * r + 10 * std::sin(r * 0.5235987755982988) + noise));
  }
  auto session = session_with(std::move(wb));
  const Json params{{"timeline", "A2:A10001"}, {"values", "B2:B10001"}, {"periods", 50}};
  run_undone(state, *session, "data.forecastSheet", params);
}
BENCHMARK(BM_ForecastSheet10kHistory50Periods)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
