#pragma once
// Commands on sheet tabs that change which sheet is active.

#include "engine/command.h"

namespace quarn_engine::cmd::sheet::tabs {

// `sheet.activate`: {sheet: index | name} (the active sheet when absent).
// Makes the sheet active in place, hidden or not, keeping the selection of
// the sheet left and restoring the one kept for the sheet entered; answers
// {"sheet": index, "name": name}.
Result<Json> activate(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::sheet::tabs
