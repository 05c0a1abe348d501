#pragma once
// The one-shot sub-commands that read a workbook and print or write
// something: `info` (a summary), `eval` (one formula), `cat` (a range) and
// `convert` (another format).

#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "quarn-cli/cli.h"

namespace quarn_cli {

Outcome info(std::span<const std::string> args);
Outcome eval(std::span<const std::string> args);
Outcome cat(std::span<const std::string> args);
Outcome convert(std::span<const std::string> args);

// The text form of `info` from a `document.inspect` result; `path` stands
// in for a missing title.
std::vector<std::string> info_lines(const nlohmann::json& summary, std::string_view path);

}  // namespace quarn_cli
