#pragma once
// The data command module's rows of the command table.

#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::data {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();
// The data import rows, in table order; the table lists them apart from
// the module's other rows.
std::vector<CommandSpec> import_specs();

// data.flashFill: edit.flashFill run as a command of its own.
Result<Json> flash_fill(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::data
