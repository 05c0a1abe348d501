#pragma once
// Two small Insert-tab commands: a sparkline recorded for a cell (drawn
// later from its range text), and a symbol appended to the active cell's
// entry as if typed.

#include "engine/command.h"

namespace quarn_engine::cmd::insert::sparklines {

// insert.sparkline: {range, location, type?, markers?} → null. The cell
// keeps exactly one sparkline, the new one at the end of the sheet's list.
Result<Json> insert_sparkline(Session& session, const Json& params);
// insert.symbol: {char?} → what cell.set answers for the active cell with
// its entry text followed by `char`.
Result<Json> insert_symbol(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert::sparklines
