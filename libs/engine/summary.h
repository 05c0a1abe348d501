#pragma once
// The workbook summary: one JSON object describing the active document —
// title, path, unsaved state, trust, its sheets with their features, the
// selection, defined names, calculation mode, recent undo and redo labels,
// theme and the session's entry mode.

#include <cstddef>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/session_fwd.h"


namespace quarn_engine::summary {

// History labels the summary lists at most, per list.
inline constexpr std::size_t kMaxLabels = 20;

// The summary of the active document; NoWorkbook without one.
Result<nlohmann::json> summarize(const session::Session& session);

}  // namespace quarn_engine::summary
