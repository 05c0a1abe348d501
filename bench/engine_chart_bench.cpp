// Chart and drawing-object commands through the session: a chart inserted
// over 1,000,000 cells (250,000 rows of four text-headed series under a
// label column) and over 100,000 rows of four series, with the chart type
// chosen by the recommendations; and 10,000 shapes on one sheet moved,
// restacked and aligned. Each iteration is undone outside the timing.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "core/value.h"
#include "engine/session.h"
#include "engine_bench_support.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace {

using engine_bench::run_undone;
using engine_bench::session_with;
using quarn_core::Value;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_model::Sheet;
using quarn_model::Workbook;

// A label column and four series of `rows` numbers under text headers.
std::unique_ptr<Session> series_block(std::uint32_t rows) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t c = 1; c <= 4; ++c) s.set_value(0, c, Value::text("Series " + std::to_string(c)));
  for (std::uint32_t r = 1; r <= rows; ++r) {
    s.set_value(r, 0, Value::text("Item " + std::to_string(r)));
    for (std::uint32_t c = 1; c <= 4; ++c) s.set_value(r, c, Value::number(r * c));
  }
  return session_with(std::move(wb));
}

// Arg: data rows; the range is rows + 1 by 5 cells.
void BM_InsertChart(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  auto s = series_block(rows);
  run_undone(state, *s, "insert.chart", Json{{"range", "A1:E" + std::to_string(rows + 1)}, {"type", "line"}});
  state.counters["cells"] = static_cast<double>(rows + 1) * 5;
}
BENCHMARK(BM_InsertChart)->Arg(100'000)->Arg(199'999)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_InsertRecommendedChart(benchmark::State& state) {
  auto s = series_block(100'000);
  run_undone(state, *s, "insert.chart", Json{{"range", "A1:E100001"}, {"type", "auto"}});
}
BENCHMARK(BM_InsertRecommendedChart)->Unit(benchmark::kMillisecond)->Iterations(10);

std::unique_ptr<Session> shapes(std::uint32_t n) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t i = 0; i < n; ++i) {
    quarn_model::Shape sh;
    sh.id = i + 1;
    sh.anchor.cell = {i % 1000, i / 1000};
    sh.anchor.width = 50;
    sh.anchor.height = 20;
    s.shapes.push_back(sh);
  }
  return session_with(std::move(wb));
}

constexpr std::uint32_t kShapes = 10'000;

void BM_ShapeMoved(benchmark::State& state) {
  auto s = shapes(kShapes);
  run_undone(state, *s, "object.move", Json{{"kind", "shape"}, {"id", kShapes / 2}, {"at", "C3"}, {"dx", 4}});
}
BENCHMARK(BM_ShapeMoved)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ShapeToFront(benchmark::State& state) {
  auto s = shapes(kShapes);
  run_undone(state, *s, "arrange.bringForward", Json{{"id", 1}, {"toFront", true}});
}
BENCHMARK(BM_ShapeToFront)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AlignAllShapes(benchmark::State& state) {
  auto s = shapes(kShapes);
  Json ids = Json::array();
  for (std::uint32_t i = 1; i <= kShapes; ++i) ids.push_back(i);
  run_undone(state, *s, "arrange.align", Json{{"ids", ids}, {"align", "center"}});
  state.counters["shapes"] = kShapes;
}
BENCHMARK(BM_AlignAllShapes)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
