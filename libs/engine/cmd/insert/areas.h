#pragma once
// What the table and chart commands work on when a call names no range:
// the selected area, or the block of data around a single selected cell.

#include <string_view>

#include "core/addr.h"
#include "engine/command.h"

namespace quarn_engine::cmd::insert::areas {

// `range` when given; else the last selected area, or the current region
// around the active cell when that area is one cell. NoWorkbook without a
// document.
Result<quarn_core::RangeRef> block(const Session& session, const Json& params);

// A copy of the parameters with `key` set (a non-object becomes an object
// holding only that key).
Json with(const Json& params, std::string_view key, Json value);

}  // namespace quarn_engine::cmd::insert::areas
