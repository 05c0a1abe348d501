#pragma once
// The MCP tool catalogue: the 22 tool definitions that "tools/list" returns,
// the builders their argument schemas are made of, and the argument check
// the server runs on every "tools/call" before the tool is dispatched.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarn_mcp::tools {

using Json = nlohmann::json;

// Schema fragments.
Json string(std::string_view description);
// Colours are plain strings: the formatting commands read them leniently.
Json color(std::string_view description);
Json integer(std::string_view description);  // a non-negative integer
Json boolean(std::string_view description);
Json enumeration(std::string_view description, const std::vector<std::string_view>& values);
// An object schema that refuses members it does not name.
Json obj(Json properties, const std::vector<std::string_view>& required);
Json tool(std::string_view name, std::string_view title, std::string_view description, Json schema,
          bool read_only);

// The 22 definitions in catalogue order (built once; the content never
// changes).
const Json& base_tool_definitions();
// The same with the target properties `window` and `doc` added to every
// tool that works in a window or workbook.
const Json& tool_definitions();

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
