#pragma once
// Where the desktop application's control channel is and how to prove the
// right to use it: the address from a command-line value, and the access
// token from QUARN_CONTROL_TOKEN or the token file the application writes.
// The token is a secret: it is never part of a message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarn_mcp::control_auth {

// An optional "+" and decimal digits with a value up to 65,535.
std::optional<std::uint16_t> port_number(std::string_view text);
// "~/.quarn/control-{port}.token" under USERPROFILE (else HOME); none when
// neither is set.
std::optional<std::string> token_path(std::uint16_t port);
// QUARN_CONTROL_TOKEN trimmed, when it holds more than white space; the
// variable is taken out of the process's environment either way, so nothing
// the process later reads or starts can see it.
std::optional<std::string> take_env_token();
// The token for the address, or why there is none: the variable's (taken
// out of the environment) or the token file's.
std::expected<std::string, std::string> client_token(std::string_view addr);
// The token request line (without its line feed).
std::string auth_line(std::uint64_t id, std::string_view token);

}  // namespace quarn_mcp::control_auth

namespace quarn_mcp {
// A bare port becomes "127.0.0.1:{port}"; any other value is the address.
std::string control_addr(std::string_view value);
}  // namespace quarn_mcp
