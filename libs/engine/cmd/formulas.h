#pragma once
// The formulas command module's rows of the command table: AutoSum, Insert
// Function, the function catalogue, defined names, formula auditing,
// evaluation and calculation.

#include <string_view>
#include <vector>

#include "engine/cmd/formulas/catalogue.h"
#include "engine/cmd/formulas/evaluation.h"
#include "engine/command.h"

namespace quarn_engine::cmd::formulas {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();
// The Function Library shortcut rows, Use in Formula and the Watch Window,
// in table order; the table lists them apart from the module's other rows.
std::vector<CommandSpec> library_specs();

using catalogue::function_list;
using catalogue::list_functions;
using evaluation::evaluate;

// The handler of `formulas.insertFunction`: with a string `name`, asks the
// user interface to start "=NAME(" in the active cell; otherwise to open the
// Insert Function dialog. Answers null and changes no workbook.
Result<Json> insert_function(Session& session, const Json& params);

// The handler of `formulas.removeArrows`: no tracer arrows are kept, so it
// changes nothing and answers null.
Result<Json> remove_arrows(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::formulas
