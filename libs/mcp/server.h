#pragma once
// The MCP server: JSON-RPC 2.0 messages, one per line, read from an input
// stream and answered on an output stream until the input ends. It answers
// the protocol's housekeeping methods and three read-only resources itself
// and hands tool calls to the tool catalogue and the tool calls module.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "mcp/backend.h"
#include "mcp/stream.h"

namespace quarn_mcp::server {

// The most bytes one message may have once white space is stripped.
inline constexpr std::size_t kMaxLine = 16 * 1024 * 1024;
// Arrays and objects in a message may nest this deep; one level more is a
// parse error.
inline constexpr std::size_t kMaxNesting = 127;

inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;
inline constexpr std::int32_t kResourceNotFound = -32002;

struct RpcError {
  std::int32_t code = 0;
  std::string message;
};

// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}
Json error(const Json& id, std::int32_t code, std::string_view message);
// {"id", "jsonrpc": "2.0", "result"}
Json response(const Json& id, Json result);

class Server {
 public:
  explicit Server(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

  // Serves until the input ends (success) or a read or write fails.
  std::expected<void, std::error_code> serve(stream::Input& in, stream::Output& out);
  // One input line to the reply line, if any.
  std::optional<std::string> handle_line(std::string_view line);
  // One message (or one element of a batch) to its reply, if any.
  std::optional<Json> handle(const Json& message);
  // The method dispatch of requests.
  std::expected<Json, RpcError> request(std::string_view method, const Json& params);

  Backend& backend() { return *backend_; }

 private:
  std::unique_ptr<Backend> backend_;
};

}  // namespace quarn_mcp::server

namespace quarn_mcp {
using server::Server;
}  // namespace quarn_mcp
