#pragma once
// A stand-in for the desktop application's side of the control channel, for
// the tests of the client and of `quarn-cli send` and `mcp --connect`.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"

namespace quarn_mcp::testing {

using Json = nlohmann::json;

// A stand-in for the desktop application: it accepts one connection at a
// time on a loopback port and answers each line through the handler; a
// handler that gives none closes the connection instead of answering.
class FakeApp {
 public:
  using Handler = std::function<std::optional<std::string>(const Json& request, int connection)>;

  explicit FakeApp(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), len), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeApp() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  // Every line received, as "connection: line".
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void run() {
    for (int connection = 1;; ++connection) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      serve(fd, connection);
      ::close(fd);
    }
  }
  void serve(int fd, int connection) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      auto nl = buffer.find('\n');
      if (nl == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::to_string(connection) + ": " + line);
      }
      auto answer = handler_(quarn_core::json::parse(line).value_or(Json()), connection);
      if (!answer) return;
      const std::string out = *answer + "\n";
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Accepts the token "secret"; answers requests with the reply for their
// method.
inline FakeApp::Handler app(std::function<std::optional<std::string>(const Json&, int)> reply) {
  return [reply](const Json& request, int connection) -> std::optional<std::string> {
    if (request["method"] == "auth") return request["params"]["token"] == "secret" ? R"({"ok":true})" : R"({"ok":false})";
    return reply(request, connection);
  };
}

}  // namespace quarn_mcp::testing
