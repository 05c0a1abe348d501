#pragma once
// The draw command module's rows of the command table.

#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::draw {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();
// The chart design, chart format and arrange rows, in table order; the
// table lists them apart from the ink rows.
std::vector<CommandSpec> chart_specs();

}  // namespace quarn_engine::cmd::draw
