#include "quarn-cli/remote.h"

#include <utility>

#include <fmt/format.h>

#include "core/json.h"

namespace quarn_cli {

namespace {

const std::string_view kMcpValues[] = {"connect", "in", "sample"};

}  // namespace

std::expected<McpChoice, std::string> parse_mcp(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kMcpValues, {});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (auto ok = check_positional(*parsed, {}); !ok) return std::unexpected(std::move(ok.error()));
  return McpChoice{parsed->opt("connect"), parsed->opt("in"), parsed->opt("sample")};
}

std::expected<AppCall, std::string> parse_send(std::span<const std::string> args) {
  // No option parsing: words that look like options are values here.
  if (args.empty()) return std::unexpected(missing_argument("<port>"));
  if (args.size() < 2) return std::unexpected(missing_argument("<method>"));
  AppCall call{args[0], args[1], nlohmann::json::object()};
  if (args.size() > 2) {
    auto params = quarn_core::json::parse(args[2]);
    if (!params) return std::unexpected(fmt::format("bad JSON params: {}", params.error().text()));
    call.params = std::move(*params);
  }
  if (args.size() > 3) return std::unexpected(unexpected_argument(args[3]));
  return call;
}

Outcome serve_mcp(const McpChoice&) {
  return std::unexpected(std::string("the MCP server is not available in this build yet"));
}

Outcome call_app(const AppCall&) {
  return std::unexpected(std::string("the connection to the Quarn app is not available in this build yet"));
}

Outcome mcp(std::span<const std::string> args) {
  auto choice = parse_mcp(args);
  if (!choice) return std::unexpected(std::move(choice.error()));
  return serve_mcp(*choice);
}

Outcome send(std::span<const std::string> args) {
  auto call = parse_send(args);
  if (!call) return std::unexpected(std::move(call.error()));
  return call_app(*call);
}

}  // namespace quarn_cli
