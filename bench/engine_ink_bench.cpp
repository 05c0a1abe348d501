// Equation and ink commands through the session: an equation of 2,000
// source characters inserted (laid out, sized and cached), and a stroke of
// 10,000 points added and turned into a shape. Each iteration is undone
// outside the timing.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <string>

#include "engine/session.h"
#include "model/workbook.h"

namespace {

using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;

std::unique_ptr<Session> open() {
  auto s = std::make_unique<Session>();
  s->add_document(DocState(quarn_model::Workbook(), std::nullopt, "Book1", Trust::Local));
  return s;
}

// Stops at the first failed undo and returns false. SkipWithError does not leave the caller's
// loop, so the caller must break on false.
bool undo(benchmark::State& state, Session& s, int steps) {
  for (int i = 0; i < steps; ++i)
    if (!s.execute("edit.undo", Json::object())) {
      state.SkipWithError("undo failed");
      return false;
    }
  return true;
}

// Fractions, roots, sums with limits and scripts, to 2,000 characters.
std::string long_source() {
  const std::string piece = R"(\frac{a_{1}+b^{2}}{\sqrt{c+d}} + \sum_{i=1}^{n} x_{i}^{2} - )";
  // The piece is 60 characters long, so the loop stops after 33 copies, at 1,980.
  std::string out;
  while (out.size() + piece.size() < 1999) out += piece;
  // Pads with 20 "y" characters to exactly 2,000. The loop bound keeps the length below 1,999, so
  // the subtraction cannot wrap and the final minus sign always gets an operand.
  return out + std::string(2000 - out.size(), 'y');
}

void BM_InsertEquation(benchmark::State& state) {
  auto s = open();
  const Json params{{"latex", long_source()}, {"size", 12}};
  for (auto _ : state) {
    auto r = s->execute("insert.equation", params);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    // Undoing the insertion keeps equations from piling up on the sheet across iterations. Timing
    // resumes before the break, so the timer is running again whichever way the loop goes on.
    state.PauseTiming();
    const bool undone = undo(state, *s, 1);
    state.ResumeTiming();
    if (!undone) break;
  }
  state.counters["chars"] = 2000;
}
BENCHMARK(BM_InsertEquation)->Unit(benchmark::kMillisecond);

void BM_StrokeToShape(benchmark::State& state) {
  auto s = open();
  Json points = Json::array();
  const double pi = std::acos(-1.0);
  // The points trace a circle of radius 200 around (300, 300), starting at (300, 100). Dividing by
  // 9,999 brings the last point back to the first, up to rounding, which closes the stroke.
  for (int i = 0; i < 10'000; ++i)
    points.push_back({300 + 200 * std::sin(2 * pi * i / 9'999), 300 - 200 * std::cos(2 * pi * i / 9'999)});
  const Json params{{"points", std::move(points)}, {"color", "#C00000"}, {"width", 3}};
  for (auto _ : state) {
    auto r = s->execute("draw.stroke", params);
    // If the stroke fails, its result is carried into k, so the single check below reports the
    // error of whichever command failed first.
    auto k = r ? s->execute("draw.inkToShape", Json::object()) : r;
    if (!k) {
      state.SkipWithError(k.error().to_string().c_str());
      break;
    }
    state.PauseTiming();
    // Two steps, one for the stroke and one for its conversion.
    const bool undone = undo(state, *s, 2);
    state.ResumeTiming();
    if (!undone) break;
  }
  state.counters["points"] = 10'000;
}
BENCHMARK(BM_StrokeToShape)->Unit(benchmark::kMillisecond);

}  // namespace
