#pragma once
// The scenario summary: a new sheet comparing the changing cells and the
// chosen result cells of every scenario of the active sheet, the results
// computed on scratch copies.

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/session_fwd.h"


namespace quarn_engine::cmd::whatif::scenarios {

// data.scenarioSummary: {resultCells?} -> {sheet, scenarios, changingCells, resultCells}.
Result<nlohmann::json> scenario_summary(session::Session& session, const nlohmann::json& params);

}  // namespace quarn_engine::cmd::whatif::scenarios
