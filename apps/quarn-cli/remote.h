#pragma once
// The sub-commands that talk MCP or to the Quarn desktop application: `mcp`
// (an MCP server on standard input and output) and `send` (one call over
// the app's control channel). Their arguments are parsed here; the server
// and the channel client plug in at serve_mcp and call_app.

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "quarn-cli/cli.h"

namespace quarn_cli {

// What `mcp` was asked to serve: the app at `connect` (then `in` and
// `sample` are ignored), else a file, else a sample, else a new workbook.
struct McpChoice {
  std::optional<std::string> connect;
  std::optional<std::string> in;
  std::optional<std::string> sample;
};

// One call for `send`: the port or address as given, the method and its
// parameters.
struct AppCall {
  std::string port;
  std::string method;
  nlohmann::json params;
};

Outcome mcp(std::span<const std::string> args);
Outcome send(std::span<const std::string> args);

// The argument checks of the two sub-commands.
std::expected<McpChoice, std::string> parse_mcp(std::span<const std::string> args);
std::expected<AppCall, std::string> parse_send(std::span<const std::string> args);

// Runs the MCP server until its input ends.
Outcome serve_mcp(const McpChoice& choice);
// Makes the call and prints the reply.
Outcome call_app(const AppCall& call);

}  // namespace quarn_cli
