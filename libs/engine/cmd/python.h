#pragma once
// The Python command module's rows of the command table: making a cell a
// Python cell with given code, and setting or switching what its code
// returns. The system keeps the code and never runs it.

#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::python {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();

}  // namespace quarn_engine::cmd::python
