#pragma once
// The Watch Window: cells kept in the workbook's settings store
// ("_sc_watch") as view state, listed with their formulas and values.

#include "engine/command.h"

namespace quarn_engine::cmd::formulas::watch {

// formulas.watchWindow: {add?, remove?} → [{cell, formula, value}].
Result<Json> watch_window(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::formulas::watch
