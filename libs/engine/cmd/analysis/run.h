#pragma once
// The Analysis ToolPak command: its tools by id and label, and the handler
// that resolves a tool, lets it build its report and writes the report.

#include <span>
#include <string_view>

#include "engine/cmd/analysis/input.h"

namespace quarn_engine::cmd::analysis {

struct Tool {
  std::string_view id;
  std::string_view label;
};
// The nineteen tools in list order.
std::span<const Tool> tools();

Result<Json> run(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::analysis
