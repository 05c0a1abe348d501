#include "quarn-cli/remote.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <unistd.h>

#include "core/json.h"
#include "core/try.h"
#include "mcp/control_auth.h"
#include "mcp/headless.h"
#include "mcp/remote.h"
#include "mcp/server.h"
#include "mcp/stream.h"
#include "quarn-cli/run.h"

namespace quarn_cli {

namespace {

constexpr std::string_view kMcpValues[] = {"connect", "in", "sample"};

bool port_number(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Where the app listens: a port, or a host and port; anything else is
// refused before a connection is tried.
std::optional<std::string> not_an_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (port_number(colon == std::string_view::npos ? text : text.substr(colon + 1)) &&
      (colon == std::string_view::npos || colon > 0))
    return std::nullopt;
  return fmt::format("`{}` is not a port: give the app's port (7979) or a host and port (127.0.0.1:7979)", text);
}

}  // namespace

std::expected<McpChoice, std::string> parse_mcp(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kMcpValues, {});
  QUARN_TRY(parsed);
  if (auto ok = check_positional(*parsed, {}); !ok) return std::unexpected(std::move(ok.error()));
  if (const auto connect = parsed->opt("connect"))
    if (auto refused = not_an_address(*connect)) return std::unexpected(std::move(*refused));
  return McpChoice{parsed->opt("connect"), parsed->opt("in"), parsed->opt("sample")};
}

std::expected<AppCall, std::string> parse_send(std::span<const std::string> args) {
  // No option parsing: words that look like options are values here.
  if (args.empty()) return std::unexpected(missing_argument("<port>"));
  if (auto refused = not_an_address(args[0])) return std::unexpected(std::move(*refused));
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

namespace {

// The desktop application at the address, with the token found for it; the
// error is the lookup's or the connection's own text.
std::expected<std::unique_ptr<quarn_mcp::Remote>, std::string> reach_app(const std::string& addr) {
  auto token = quarn_mcp::control_auth::client_token(addr);
  QUARN_TRY(token);
  return quarn_mcp::Remote::connect_with_token(addr, std::move(*token));
}

std::expected<std::unique_ptr<quarn_mcp::Backend>, std::string> backend_for(const McpChoice& choice) {
  if (choice.connect) {
    const std::string addr = quarn_mcp::control_addr(*choice.connect);
    auto remote = reach_app(addr);
    if (!remote)
      return std::unexpected(fmt::format(
          "cannot connect to the Quarn app at {}: {} (start it with `quarn --control PORT`)", addr, remote.error()));
    return std::move(*remote);
  }
  // A server of its own never uses the app's token; what it serves should
  // not be able to find it.
  (void)quarn_mcp::control_auth::take_env_token();
  std::unique_ptr<Session> session;
  if (choice.in) {
    auto opened = open(*choice.in, {}, PasswordAdvice::Mcp);
    QUARN_TRY(opened);
    session = std::move(*opened);
  } else if (choice.sample) {
    session = std::make_unique<Session>();
    auto made = exec(*session, "file.new", Json{{"sample", *choice.sample}});
    QUARN_TRY(made);
  } else {
    session = new_session();
  }
  return std::make_unique<quarn_mcp::Headless>(std::move(session));
}

}  // namespace

Outcome serve_mcp(const McpChoice& choice) {
  auto backend = backend_for(choice);
  QUARN_TRY(backend);
  err_line(fmt::format("quarn-cli: MCP server on stdio ({})", (*backend)->describe()));
  quarn_mcp::Server server(std::move(*backend));
  // Replies go straight to the descriptor, one write per line, so nothing
  // but protocol lines ever reaches standard output.
  quarn_mcp::stream::FdInput in(STDIN_FILENO);
  quarn_mcp::stream::FdOutput out(STDOUT_FILENO);
  auto served = server.serve(in, out);
  if (!served) return std::unexpected(served.error().message());
  return {};
}

Outcome call_app(const AppCall& call) {
  const std::string addr = quarn_mcp::control_addr(call.port);
  auto remote = reach_app(addr);
  if (!remote)
    return std::unexpected(fmt::format("cannot connect to the Quarn app at {}: {} (start it with `quarn --control {}`)",
                                       addr, remote.error(), call.port));
  auto result = (*remote)->call(call.method, call.params);
  QUARN_TRY(result);
  out_line(quarn_core::json::pretty(*result));
  return {};
}

Outcome mcp(std::span<const std::string> args) {
  auto choice = parse_mcp(args);
  QUARN_TRY(choice);
  return serve_mcp(*choice);
}

Outcome send(std::span<const std::string> args) {
  auto call = parse_send(args);
  QUARN_TRY(call);
  return call_app(*call);
}

}  // namespace quarn_cli
