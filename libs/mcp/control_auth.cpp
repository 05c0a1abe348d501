/*
 * Finds the access token for the control channel and turns a bare port into a loopback address.
 * client_token takes the environment variable first, through take_env_token, which also wipes it;
 * when that gives nothing, it reads the file whose path token_path builds from the port in the
 * address. auth_line wraps the token into the request that proves it.
 */
#include "mcp/control_auth.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/unicode.h"
#include "engine/io/read.h"

namespace quarn_mcp::control_auth {

namespace {

constexpr std::string_view kTokenVariable = "QUARN_CONTROL_TOKEN";

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<std::string> take_env_token() {
  char* value = std::getenv(kTokenVariable.data());
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> token;
  // Text that is not valid UTF-8 gives no token, yet it is overwritten and unset below like any
  // other value.
  if (const std::string_view given(value); quarn_core::unicode::valid_utf8(given)) {
    const auto trimmed = quarn_core::unicode::trim(given);
    if (!trimmed.empty()) token = std::string(trimmed);
  }
  // The environment's text itself is overwritten: /proc/self/environ shows
  // the block the process started with, which unsetenv leaves as it was.
  std::memset(value, 0, std::strlen(value));
  ::unsetenv(kTokenVariable.data());
  return token;
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!quarn_core::unicode::is_ascii_digit(c)) return std::nullopt;
  // Leading zeros are allowed; the value decides.
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // With leading zeros gone, more than five digits is over the limit, so the conversion below
  // cannot overflow. "+00080" comes down to "80" and passes; "70000" has five digits and fails the
  // range test instead.
  if (text.size() > 5) return std::nullopt;
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> token_path(std::uint16_t port) {
  // A variable set to an empty text counts as unset in env, so an empty USERPROFILE still falls
  // back to HOME.
  auto home = env("USERPROFILE");
  if (!home) home = env("HOME");
  if (!home) return std::nullopt;
  std::string path(*home);
  if (!path.ends_with('/')) path.push_back('/');
  return fmt::format("{}.quarn/control-{}.token", path, port);
}

std::expected<std::string, std::string> client_token(std::string_view addr) {
  if (auto given = take_env_token()) return std::move(*given);
  // The last colon is the one before the port, so "[::1]:7000" gives "7000"; without a colon the
  // whole text is tried as the port.
  const auto colon = addr.rfind(':');
  const auto port = port_number(colon == std::string_view::npos ? addr : addr.substr(colon + 1));
  const auto path = port ? token_path(*port) : std::nullopt;
  if (!path) return std::unexpected(fmt::format("no control token: set {}", kTokenVariable));
  auto text = quarn_engine::io::read_file(*path);
  const bool readable = text && quarn_core::unicode::valid_utf8(*text);
  const auto trimmed = readable ? quarn_core::unicode::trim(*text) : std::string_view();
  if (trimmed.empty())
    return std::unexpected(fmt::format(
        "no control token: set {}, or start the app on this machine and user (it writes {})", kTokenVariable, *path));
  return std::string(trimmed);
}

std::string auth_line(std::uint64_t id, std::string_view token) {
  return quarn_core::json::compact(
      nlohmann::json{{"id", id}, {"method", "auth"}, {"params", {{"token", token}}}});
}

}  // namespace quarn_mcp::control_auth

namespace quarn_mcp {

std::string control_addr(std::string_view value) {
  if (control_auth::port_number(value)) return fmt::format("127.0.0.1:{}", value);
  return std::string(value);
}

}  // namespace quarn_mcp
