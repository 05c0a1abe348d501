// Checking 1,000,000 cells against data validation through Session::execute:
// data.circleInvalid over ten columns of 100,000 texts (one in 50 not in its
// list), against a literal list of five items, against a list whose items
// come from a range of 1,000 cells, and against a whole-number rule; and
// data.validate for one input.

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

constexpr std::uint32_t kRows = 100'000;
constexpr std::uint32_t kCols = 10;
const char* const kItems[] = {"Red", "Green", "Blue", "Yellow", "Black"};

// Columns A..J, rows 1..100,000: list items, every 50th one a stray; with
// `numbers`, whole numbers instead. Column L holds 1,000 items for a source.
Workbook cells(bool numbers) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  for (std::uint32_t c = 0; c < kCols; ++c)
    for (std::uint32_t r = 0; r < kRows; ++r) {
      const std::uint32_t k = r * kCols + c;
      if (numbers) s.set_value(r, c, Value::number(k % 50 == 0 ? 0.5 : static_cast<double>(k % 100)));
      else s.set_value(r, c, Value::text(k % 50 == 0 ? "Pink" : kItems[k % 5]));
    }
  for (std::uint32_t r = 0; r < 1000; ++r) s.set_value(r, 11, Value::text(r < 5 ? kItems[r] : "item " + std::to_string(r)));
  return wb;
}

std::unique_ptr<Session> session_with(Workbook wb, const Json& rule) {
  auto session = std::make_unique<Session>();
  session->add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  Json params = rule;
  std::string ranges;
  for (std::uint32_t c = 0; c < kCols; ++c) {
    const std::string col(1, static_cast<char>('A' + c));
    ranges += (c ? "," : "") + col + "1:" + col + std::to_string(kRows);
  }
  params["range"] = ranges;
  if (!session->execute("data.validation", params)) return nullptr;
  return session;
}

void circle(benchmark::State& state, bool numbers, const Json& rule) {
  auto session = session_with(cells(numbers), rule);
  if (!session) {
    state.SkipWithError("data.validation failed");
    return;
  }
  for (auto _ : state) {
    auto r = session->execute("data.circleInvalid", Json::object());
    if (!r || (*r)["invalid"].size() != kRows * kCols / 50) {
      state.SkipWithError("unexpected result");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

void BM_CircleInvalidMillionCellsList(benchmark::State& state) {
  circle(state, false, Json{{"type", "list"}, {"formula1", "Red,Green,Blue,Yellow,Black"}});
}
BENCHMARK(BM_CircleInvalidMillionCellsList)->Unit(benchmark::kMillisecond);

void BM_CircleInvalidMillionCellsRangeSource(benchmark::State& state) {
  circle(state, false, Json{{"type", "list"}, {"formula1", "=$L$1:$L$1000"}});
}
BENCHMARK(BM_CircleInvalidMillionCellsRangeSource)->Unit(benchmark::kMillisecond);

void BM_CircleInvalidMillionCellsWhole(benchmark::State& state) {
  circle(state, true, Json{{"type", "whole"}, {"formula1", "0"}, {"formula2", "99"}});
}
BENCHMARK(BM_CircleInvalidMillionCellsWhole)->Unit(benchmark::kMillisecond);

void BM_ValidateOneInput(benchmark::State& state) {
  auto session = session_with(cells(false), Json{{"type", "list"}, {"formula1", "=$L$1:$L$1000"}});
  if (!session) {
    state.SkipWithError("data.validation failed");
    return;
  }
  const Json params{{"cell", "C5000"}, {"input", "item 999"}};
  for (auto _ : state) {
    auto r = session->execute("data.validate", params);
    if (!r || !(*r)["ok"].get<bool>()) {
      state.SkipWithError("unexpected result");
      break;
    }
  }
}
BENCHMARK(BM_ValidateOneInput)->Unit(benchmark::kMicrosecond);

}  // namespace
