#pragma once
// What the MCP server and its tools talk to: a named method with JSON
// parameters in, a JSON result or an error text out. The in-process session
// (Headless), the desktop application's control channel (Remote) and the
// tool layer's targeting wrapper implement it.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarn_mcp::backend {

using Json = nlohmann::json;
// A method's result, or the text the caller shows.
using CallResult = std::expected<Json, std::string>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual CallResult call(std::string_view method, const Json& params) = 0;
  // Whether a visible user interface stands behind it ("ui." methods work).
  virtual bool has_ui() const = 0;
  // One line naming the backend (the `mcp` banner, "initialize").
  virtual std::string describe() const = 0;
};

// The refusal of "ui." methods and screenshots where no window exists.
inline constexpr std::string_view kNoUi =
    "no UI in headless mode: start the app with `quarn --control 7979` and run the MCP server with "
    "`quarn-cli mcp --connect 7979`";

}  // namespace quarn_mcp::backend

namespace quarn_mcp {
using backend::Backend;
using backend::CallResult;
using backend::Json;
}  // namespace quarn_mcp
