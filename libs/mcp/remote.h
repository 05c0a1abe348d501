#pragma once
// The client of the desktop application's control channel, as a backend:
// every call goes, method and parameters unchanged, to the application,
// which runs it on its own workbooks and windows. One JSON object per line;
// each new connection proves the token first. It only ever connects to this
// machine's loopback interface, so the token never leaves the machine.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/backend.h"

namespace quarn_mcp::remote {

// The most bytes of the application's answer to the token request and to
// any other request.
inline constexpr std::size_t kAuthReplyLimit = 65536;
inline constexpr std::size_t kReplyLimit = 268'435'456;

class Remote final : public Backend {
 public:
  // A connected client; the error is the I/O failure's text.
  static std::expected<std::unique_ptr<Remote>, std::string> connect_with_token(std::string addr, std::string token);
  // The same with the token found by control_auth::client_token.
  static std::expected<std::unique_ptr<Remote>, std::string> connect(std::string addr);
  ~Remote() override;
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  // Drops the connection and makes a new, token-checked one.
  std::expected<void, std::string> reconnect();
  // One request line out, one reply line (with its line feed) in.
  std::expected<std::string, std::string> roundtrip(std::string_view line);

  CallResult call(std::string_view method, const Json& params) override;
  bool has_ui() const override { return true; }
  std::string describe() const override;

  bool connected() const { return fd_ >= 0; }
  const std::string& addr() const { return addr_; }

 private:
  Remote(std::string addr, std::string token) : addr_(std::move(addr)), token_(std::move(token)) {}
  void drop();

  std::string addr_;
  std::string token_;
  int fd_ = -1;
  std::string buffer_;  // bytes read past the last line
  std::uint64_t next_id_ = 1;
};

}  // namespace quarn_mcp::remote

namespace quarn_mcp {
using remote::Remote;
}  // namespace quarn_mcp
