#pragma once
// The insert command module's rows of the command table.

#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::insert {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();
// The table tool rows and the checkbox rows, in table order; the table
// lists each apart from the module's other rows.
std::vector<CommandSpec> table_tool_specs();
std::vector<CommandSpec> checkbox_specs();

}  // namespace quarn_engine::cmd::insert
