#pragma once
// The view command module's rows of the command table.

#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::view {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();
// The workbook view, window, ruler and View › Macros rows, and the theme
// shortcut and background rows, in table order; the table lists each apart
// from the module's other rows.
std::vector<CommandSpec> window_specs();
std::vector<CommandSpec> theme_specs();

}  // namespace quarn_engine::cmd::view
