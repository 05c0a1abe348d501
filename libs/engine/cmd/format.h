#pragma once
// The format command module's rows of the command table.

#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::format {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();
// Draw Border, New Cell Style and Add-ins, in table order; the table lists
// them apart from the module's other rows.
std::vector<CommandSpec> shortcut_specs();

}  // namespace quarn_engine::cmd::format
