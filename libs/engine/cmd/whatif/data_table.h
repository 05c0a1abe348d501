#pragma once
// Data Table: every body cell of a what-if table computed by substituting
// the edge values into input cells on scratch copies, written as static
// values in one edit.

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/session_fwd.h"


namespace quarn_engine::cmd::whatif {

// data.dataTable: {range, rowInput?, columnInput?} -> {range, cells, mode, static}.
Result<nlohmann::json> data_table(session::Session& session, const nlohmann::json& params);

}  // namespace quarn_engine::cmd::whatif
