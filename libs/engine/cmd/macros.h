#pragma once
// The macros command module's rows of the command table.

#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::macros {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();
// The saved script rows, in table order; the table lists them apart from
// the macro rows.
std::vector<CommandSpec> script_specs();

}  // namespace quarn_engine::cmd::macros
