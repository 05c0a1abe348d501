#pragma once
// A session over one workbook, and commands timed with their undo kept out
// of the timing, for the engine's command benchmarks.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <utility>

#include "engine/session.h"
#include "model/workbook.h"

namespace engine_bench {

inline std::unique_ptr<quarn_engine::Session> session_with(quarn_model::Workbook wb) {
  auto session = std::make_unique<quarn_engine::Session>();
  session->add_document(quarn_engine::DocState(std::move(wb), std::nullopt, "Book1", quarn_engine::Trust::Local));
  return session;
}

// Runs the command each iteration and undoes it outside the timing.
inline void run_undone(benchmark::State& state, quarn_engine::Session& session, const char* id,
                       const quarn_engine::Json& params) {
  for (auto _ : state) {
    auto r = session.execute(id, params);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    state.PauseTiming();
    if (!session.execute("edit.undo", quarn_engine::Json::object())) state.SkipWithError("undo failed");
    state.ResumeTiming();
  }
}

}  // namespace engine_bench
