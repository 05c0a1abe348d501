#pragma once
// The `commands` and `functions` listings: the command table and the
// worksheet functions, as pretty JSON or as two lines per row for people.

#include <span>
#include <string>
#include <vector>

#include "engine/command.h"
#include "quarn-cli/cli.h"

namespace quarn_cli {

Outcome commands(std::span<const std::string> args);
Outcome functions(std::span<const std::string> args);

// The rows `commands` keeps for a search text (none or empty keeps all):
// the text, lower-cased in ASCII, found in the id, the label or a menu
// element, each lower-cased in ASCII.
std::vector<quarn_engine::CommandInfo> filter_commands(std::vector<quarn_engine::CommandInfo> rows,
                                                       const std::optional<std::string>& search);
// The text listing of command rows, two lines each.
std::vector<std::string> command_lines(const std::vector<quarn_engine::CommandInfo>& rows);
// The text listing of a `formulas.functions` result, two lines per element.
std::vector<std::string> function_lines(const nlohmann::json& result);

}  // namespace quarn_cli
