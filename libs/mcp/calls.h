#pragma once
// Tool calls: each MCP tool turns its arguments into command executions
// (`engine.execute` of a command id) or a backend method of its own, and its
// outcome into a tool result. A call that names a window or workbook runs
// through the targeting wrapper, which adds that target to every command.

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/backend.h"

namespace quarn_mcp::calls {

// The outcome of one tool call: text items and the error flag.
struct ToolResult {
  std::vector<std::string> content;
  bool is_error = false;

  // A success holding the value as compact JSON.
  static ToolResult json(const Json& value);
  static ToolResult error(std::string text);
  // {"content": [{"type": "text", "text": …}…], "isError": …}
  Json to_value() const;
};

// Runs a tool; never fails, every failure is a result with the error flag.
ToolResult call_tool(Backend& backend, std::string_view name, const Json& arguments);
// The tool's value, or the error without the tool name in front.
CallResult dispatch(Backend& backend, std::string_view name, const Json& arguments);
// `engine.execute` of the command id with the params object.
CallResult exec(Backend& backend, std::string_view id, Json params);

// One command of several that change the document together.
struct Step {
  std::string_view command;
  Json params;
};
// Why such commands changed nothing: the position of the one that failed
// (none when the backend refused the call itself) and the error text.
struct StepFailed {
  std::optional<std::size_t> index;
  std::string error;
};
// The commands as one undo step (`engine.batch`): all of them, or, when one
// fails, none. The list of their results.
std::expected<Json, StepFailed> exec_all(Backend& backend, std::string_view label, std::vector<Step> steps);
// The listed keys the arguments carry with a value other than null.
Json pick(const Json& arguments, std::initializer_list<std::string_view> keys);
Json pick(const Json& arguments, std::span<const std::string_view> keys);

// The tools with steps of their own (tools::ToolSteps).
CallResult execute_command(Backend& backend, const Json& arguments);
CallResult evaluate_formula(Backend& backend, const Json& arguments);
// `sheet.read`; a read refused for its cells is advised in parts that fit a
// reply.
CallResult read_range(Backend& backend, const Json& arguments);
// Several home.* formatting commands for one range, in a fixed order.
CallResult format_range(Backend& backend, const Json& arguments);
CallResult create_table(Backend& backend, const Json& arguments);
CallResult sort_range(Backend& backend, const Json& arguments);
CallResult filter(Backend& backend, const Json& arguments);
CallResult open_workbook(Backend& backend, const Json& arguments);
CallResult save_workbook(Backend& backend, const Json& arguments);
CallResult screenshot(Backend& backend, const Json& arguments);

// Puts the target (`window`, `doc`) on every command it forwards.
class Targeted final : public Backend {
 public:
  Targeted(Backend& inner, Json target) : inner_(inner), target_(std::move(target)) {}
  CallResult call(std::string_view method, const Json& params) override;
  bool has_ui() const override { return inner_.has_ui(); }
  std::string describe() const override { return inner_.describe(); }

 private:
  Backend& inner_;
  Json target_;
};

}  // namespace quarn_mcp::calls

namespace quarn_mcp {
using calls::call_tool;
using calls::ToolResult;
}  // namespace quarn_mcp
