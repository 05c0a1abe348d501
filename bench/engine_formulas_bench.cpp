// The formula and proofing commands at sheet scale, through the session:
// an every-level precedent trace down a 100,000-cell chain, renaming a
// name that 100,000 formulas read (with the full recalculation the rename
// asks for), and spelling over 100,000 text cells once the word list is
// loaded.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/value.h"
#include "engine/cmd/spelling/proofing.h"
#include "engine/cmd/spelling/words.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;
using quarn_model::Cell;
using quarn_model::DefinedName;
using quarn_model::Formula;
using quarn_model::Workbook;

constexpr std::uint32_t kCells = 100'000;

std::unique_ptr<Session> open(Workbook wb) {
  auto s = std::make_unique<Session>();
  s->add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  return s;
}

// A1 1, A2 =A1+1, ... down to A100000.
void BM_TracePrecedentsAllLevelsChain(benchmark::State& state) {
  Workbook wb;
  auto& sheet = *wb.sheet_mut(0);
  sheet.set_value(0, 0, Value::number(1));
  for (std::uint32_t r = 1; r < kCells; ++r)
    sheet.set_cell(r, 0, Cell::with_formula(Formula::make("A" + std::to_string(r) + "+1")));
  auto s = open(std::move(wb));
  const Json params{{"cell", "A" + std::to_string(kCells)}, {"all", true}};
  for (auto _ : state) {
    auto r = s->execute_headless("formulas.selectPrecedents", params);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TracePrecedentsAllLevelsChain)->Unit(benchmark::kMillisecond);

// 100,000 formulas =Rate*n read the name; each iteration renames it back
// and forth.
void BM_RenameNameUsedEverywhere(benchmark::State& state) {
  Workbook wb;
  wb.names.push_back(DefinedName{"Rate", std::nullopt, "2", "", false});
  auto& sheet = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < kCells; ++r)
    sheet.set_cell(r, 0, Cell::with_formula(Formula::make("Rate*" + std::to_string(r))));
  auto s = open(std::move(wb));
  bool flip = false;
  for (auto _ : state) {
    const char* from = flip ? "Price" : "Rate";
    const char* to = flip ? "Rate" : "Price";
    auto r = s->execute_headless("formulas.defineName", Json{{"name", to}, {"refersTo", "=2"}, {"oldName", from}});
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    flip = !flip;
  }
}
BENCHMARK(BM_RenameNameUsedEverywhere)->Unit(benchmark::kMillisecond);

// 100,000 cells of ordinary words against the system word list.
void BM_Spelling100kTextCells(benchmark::State& state) {
  const auto& words = quarn_engine::cmd::spelling::words::dictionary();
  if (words.empty()) {
    state.SkipWithError("no system word list");
    return;
  }
  Workbook wb;
  auto& sheet = *wb.sheet_mut(0);
  const char* texts[] = {"the quick brown fox", "jumps over the lazy dog", "walked carefully home", "tables and chairs"};
  for (std::uint32_t r = 0; r < kCells; ++r) sheet.set_value(r, 0, Value::text(texts[r % 4]));
  auto s = open(std::move(wb));
  for (auto _ : state) {
    auto r = quarn_engine::cmd::spelling::proofing::check(*s, Json::object(), words);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Spelling100kTextCells)->Unit(benchmark::kMillisecond);

}  // namespace
