#pragma once
// The MCP tool catalogue: one row per tool with its definition, how a call
// runs and whether it takes a target; the 22 definitions that "tools/list"
// returns, the builders their argument schemas are made of, and the
// argument check the server runs on every "tools/call" before the tool is
// dispatched.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/backend.h"

namespace quarn_mcp::tools {

using Json = nlohmann::json;

// A tool with steps of its own: the arguments in, the tool's value or the
// error (without the tool name in front) out.
using ToolSteps = CallResult (*)(Backend& backend, const Json& arguments);

struct ToolRow {
  std::string_view name{};
  std::string_view title{};
  std::string_view description{};
  Json schema{};  // of the arguments, without the target properties
  bool read_only = false;
  // Can destroy data or files no undo brings back (delete sheets, close
  // without saving, overwrite files): a host asks before such a call.
  bool destructive = false;
  // Takes `window` and `doc`: its calls run in that window or workbook.
  bool targeted = true;
  // A tool without steps of its own runs `command` (or, with `method`, calls
  // the backend method of that name) with the `picks` of its arguments.
  std::string_view command{};
  std::vector<std::string_view> picks{};
  bool method = false;
  ToolSteps steps = nullptr;
};

// The rows in catalogue order (built once).
std::span<const ToolRow> tool_rows();
const ToolRow* find_tool_row(std::string_view name);

// Schema fragments.
Json string(std::string_view description);
// Colours are plain strings: the formatting commands read them leniently.
// A "#RRGGBB" text, or `also` ("auto", "none") beside it.
Json color(std::string_view description, std::string_view also = {});
Json integer(std::string_view description, std::int64_t minimum = 0);  // an integer from `minimum`
Json boolean(std::string_view description);
Json enumeration(std::string_view description, const std::vector<std::string_view>& values);
// An object schema that refuses members it does not name.
Json obj(Json properties, const std::vector<std::string_view>& required);
Json tool(std::string_view name, std::string_view title, std::string_view description, Json schema,
          bool read_only, bool destructive = false);

// The 22 definitions in catalogue order (built once; the content never
// changes).
const Json& base_tool_definitions();
// The same with the target properties `window` and `doc` added to every
// tool that works in a window or workbook.
const Json& tool_definitions();

// The definitions a backend offers: `screenshot` only where there is a user
// interface to take it from.
Json listed_tools(bool has_ui);

// Whether the tool acts on the backend itself and takes no target.
bool untargeted(std::string_view name);

// Nothing when the arguments suit the named tool, else the reason.
std::optional<std::string> check_arguments(std::string_view name, const Json& arguments);
// Whether a value fits a nested schema (`type`, `enum`, `oneOf`, `items`,
// `required`, `properties`).
bool schema_matches(const Json& schema, const Json& value);
// Whether the value has the JSON type a schema `type` names; unknown names
// match everything.
bool type_matches(std::string_view type_name, const Json& value);

}  // namespace quarn_mcp::tools
