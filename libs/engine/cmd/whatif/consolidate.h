#pragma once
// Consolidate: source ranges on any sheets combined cell by cell with one
// summary function, aligned by position or by their row and column labels,
// written as static values at a destination.

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/session_fwd.h"


namespace quarn_engine::cmd::whatif::consolidate {

// data.consolidate: {sources, destination?, function?, topRow?, leftColumn?} -> {range, rows, columns}.
Result<nlohmann::json> consolidate(session::Session& session, const nlohmann::json& params);

}  // namespace quarn_engine::cmd::whatif::consolidate
