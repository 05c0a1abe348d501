#pragma once
// The print command module's rows of the command table.

#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::print {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();

}  // namespace quarn_engine::cmd::print
