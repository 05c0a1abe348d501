/*
 * Tests the client's end of the control channel: how an address is completed, where the token
 * comes from, and how requests, replies and lost connections are handled. The connection tests
 * talk over a real loopback socket to FakeApp, which answers on its own thread through a handler
 * chosen by the test. A connection opens with an auth line of id 0, then carries requests numbered
 * from 1, and the fake's record of lines is compared to fix that order. The token tests use a
 * temporary home folder and the process environment instead.
 */
#include "mcp/remote.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/json.h"
#include "mcp/control_auth.h"
#include "mcp/tests/fake_app.h"

namespace quarn_mcp::remote {
namespace remote_test {
namespace {

// Returns null after recording a failure, so a mistyped literal in a test is reported with its
// text.
Json parse(std::string_view text) {
  auto j = quarn_core::json::parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

using testing::app;
using testing::FakeApp;

// A bare port gets the loopback host put before it, with its digits left as written: `+80` and
// `007979` are not normalised.
TEST(ControlAddr, BarePortsOnly) {
  EXPECT_EQ(control_addr("7979"), "127.0.0.1:7979");
  EXPECT_EQ(control_addr("+80"), "127.0.0.1:+80");
  EXPECT_EQ(control_addr("007979"), "127.0.0.1:007979");
  // Whatever is not a port from 0 to 65535 comes back unchanged, the empty text included; 65536 is
  // the first number too large.
  for (const char* kept : {"65536", "-1", "localhost:7979", "[::1]:7979", ""}) EXPECT_EQ(control_addr(kept), kept);
}

// Puts a temporary folder in place of the home folder and clears the token variable, so that a
// token belonging to the user running the tests can't affect the results.
class TokenTest : public ::testing::Test {
 protected:
  TokenTest() {
    // mkdtemp replaces the X's inside the buffer it is given, so the template has to be a writable
    // string and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-token-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(dir_ / ".quarn");
    ::setenv("USERPROFILE", dir_.c_str(), 1);
    ::unsetenv("QUARN_CONTROL_TOKEN");
  }
  ~TokenTest() override {
    ::unsetenv("USERPROFILE");
    std::filesystem::remove_all(dir_);
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on file
  // before the next call reads it. An earlier token is overwritten.
  void write_token(std::uint16_t port, std::string_view text) {
    std::ofstream(dir_ / ".quarn" / ("control-" + std::to_string(port) + ".token")) << text;
  }
  std::filesystem::path dir_;
};

// The steps depend on their order: each works with the file and the variable as the steps before
// left them.
TEST_F(TokenTest, EnvironmentThenFile) {
  EXPECT_EQ(control_auth::token_path(7979), (dir_ / ".quarn" / "control-7979.token").string());
  const std::string file = (dir_ / ".quarn" / "control-7979.token").string();
  const std::string missing =
      "no control token: set QUARN_CONTROL_TOKEN, or start the app on this machine and user (it writes " + file + ")";
  EXPECT_EQ(control_auth::client_token("127.0.0.1:7979").error(), missing);
  // A file holding nothing but blanks counts as no token, with the same message as a missing one.
  write_token(7979, "  \n");
  EXPECT_EQ(control_auth::client_token("127.0.0.1:7979").error(), missing);
  write_token(7979, "abc123\n");
  EXPECT_EQ(control_auth::client_token("127.0.0.1:7979").value(), "abc123");
  // The file is chosen by the port's number: `+7979` leads to control-7979.token, and another
  // loopback name makes no difference.
  EXPECT_EQ(control_auth::client_token("localhost:+7979").value(), "abc123");
  // A blank variable counts as unset; a set one wins over the file.
  ::setenv("QUARN_CONTROL_TOKEN", "   ", 1);
  EXPECT_EQ(control_auth::client_token("127.0.0.1:7979").value(), "abc123");
  // Even a blank variable is removed once it has been looked at.
  EXPECT_EQ(::getenv("QUARN_CONTROL_TOKEN"), nullptr);
  ::setenv("QUARN_CONTROL_TOKEN", " env-token ", 1);
  EXPECT_EQ(control_auth::client_token("127.0.0.1:7979").value(), "env-token");
  // Once read, the token is gone from the environment.
  EXPECT_EQ(::getenv("QUARN_CONTROL_TOKEN"), nullptr);
  // The variable was used up by the read before, so the same call now falls back to the file.
  EXPECT_EQ(control_auth::client_token("127.0.0.1:7979").value(), "abc123");
  ::setenv("QUARN_CONTROL_TOKEN", "t2", 1);
  EXPECT_EQ(control_auth::take_env_token(), "t2");
  EXPECT_EQ(control_auth::take_env_token(), std::nullopt);
  // No port to name a file by, or no home folder.
  EXPECT_EQ(control_auth::client_token("localhost").error(), "no control token: set QUARN_CONTROL_TOKEN");
  // 99999 is above 65535, so it names no file, and the message leaves out the advice about
  // starting the app.
  EXPECT_EQ(control_auth::client_token("host:99999").error(), "no control token: set QUARN_CONTROL_TOKEN");
  // The quote inside the token has to be escaped, or it would end the JSON string early.
  EXPECT_EQ(control_auth::auth_line(0, "t\"k"), R"({"id":0,"method":"auth","params":{"token":"t\"k"}})");
}

TEST(Remote, CallsRepliesAndIds) {
  FakeApp fake(app([](const Json& request, int) -> std::optional<std::string> {
    const auto& m = request["method"].get_ref<const std::string&>();
    if (m == "none") return R"({"ok":true})";
    if (m == "fails") return R"({"ok":false,"error":"no such sheet"})";
    if (m == "odd") return R"({"ok":false,"error":5})";
    if (m == "array") return "[1]";
    if (m == "garbage") return "not json";
    // The reply carries id 99, which matches no request sent here, and the client must still
    // accept its result.
    return R"({"id":99,"ok":true,"result":{"echo":)" + quarn_core::json::compact(request["params"]) + "}}";
  }));
  auto remote = Remote::connect_with_token(fake.addr(), "secret");
  ASSERT_TRUE(remote.has_value()) << remote.error();
  Remote& r = **remote;
  EXPECT_EQ(r.describe(), "connected to the Quarn app at " + fake.addr());
  EXPECT_TRUE(r.has_ui());
  EXPECT_EQ(r.call("cell.get", parse(R"({"cell":"A1"})")).value(), parse(R"({"echo":{"cell":"A1"}})"));
  // A success without a `result` gives null.
  EXPECT_EQ(r.call("none", Json::object()).value(), Json(nullptr));
  EXPECT_EQ(r.call("fails", Json::object()).error(), "no such sheet");
  // An `error` that is not a string can't be shown as a message, so a general one takes its place;
  // a reply that is JSON but not an object is treated alike.
  EXPECT_EQ(r.call("odd", Json::object()).error(), "unknown error");
  EXPECT_EQ(r.call("array", Json::object()).error(), "unknown error");
  EXPECT_TRUE(r.call("garbage", Json::object()).error().starts_with("bad reply from app: "));
  EXPECT_TRUE(r.connected());  // a bad reply keeps the connection
  // No waiting is needed: the fake records a line before it answers, so the lines are there once
  // the calls have returned. Seven are expected, one auth and six requests.
  const auto lines = fake.received();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], R"(1: {"id":0,"method":"auth","params":{"token":"secret"}})");
  EXPECT_EQ(lines[1], R"(1: {"id":1,"method":"cell.get","params":{"cell":"A1"}})");
  EXPECT_EQ(lines[6], R"(1: {"id":6,"method":"garbage","params":{}})");
}

TEST(Remote, RetriesOnceOnANewConnection) {
  // The first connection dies on its second request; the retry keeps the id.
  FakeApp fake(app([](const Json& request, int connection) -> std::optional<std::string> {
    // Giving no answer makes the fake close the connection. `b` has id 2 and is lost on connection
    // 1, then answered on connection 2.
    if (connection == 1 && request["id"] == 2) return std::nullopt;
    if (request["method"] == "down") return std::nullopt;
    return R"({"ok":true,"result":1})";
  }));
  auto remote = Remote::connect_with_token(fake.addr(), "secret");
  ASSERT_TRUE(remote.has_value()) << remote.error();
  Remote& r = **remote;
  EXPECT_EQ(r.call("a", Json::object()).value(), 1);
  EXPECT_EQ(r.call("b", Json::object()).value(), 1);
  // `down` is dropped on connection 2 and again on connection 3; after that second loss the client
  // gives up and reports it.
  EXPECT_EQ(r.call("down", Json::object()).error(),
            "Quarn app at " + fake.addr() + " is not reachable: control channel closed");
  EXPECT_FALSE(r.connected());
  EXPECT_EQ(r.call("c", Json::object()).value(), 1);  // reconnects first
  // A retry repeats the auth line and keeps the request's id, so ids count calls and not attempts:
  // `down` is 3 on both connections, and `c` is 4 on the fourth.
  const std::vector<std::string> want = {
      R"(1: {"id":0,"method":"auth","params":{"token":"secret"}})", R"(1: {"id":1,"method":"a","params":{}})",
      R"(1: {"id":2,"method":"b","params":{}})",
      R"(2: {"id":0,"method":"auth","params":{"token":"secret"}})", R"(2: {"id":2,"method":"b","params":{}})",
      R"(2: {"id":3,"method":"down","params":{}})",
      R"(3: {"id":0,"method":"auth","params":{"token":"secret"}})", R"(3: {"id":3,"method":"down","params":{}})",
      R"(4: {"id":0,"method":"auth","params":{"token":"secret"}})", R"(4: {"id":4,"method":"c","params":{}})",
  };
  EXPECT_EQ(fake.received(), want);
}

TEST(Remote, TokenRefusals) {
  const std::string refused =
      "the app refused the control token (is QUARN_CONTROL_TOKEN or the app's token file for this port out of "
      "date?)";
  // Acceptance takes a JSON true in `ok`: the string "true", a list, text that is no JSON and a
  // closed connection all count as a refusal. The empty entry stands for the closed connection.
  for (const char* answer : {R"({"ok":"true"})", R"({"ok":false})", "[true]", "garbage", ""}) {
    const std::string reply = answer;
    // This handler is not wrapped in app(), so the auth line itself receives the answer under
    // test.
    FakeApp fake([reply](const Json&, int) -> std::optional<std::string> {
      if (reply.empty()) return std::nullopt;
      return reply;
    });
    auto remote = Remote::connect_with_token(fake.addr(), "secret");
    ASSERT_FALSE(remote.has_value()) << answer;
    EXPECT_EQ(remote.error(), refused) << answer;
  }
  FakeApp fake(app([](const Json&, int) { return std::optional<std::string>("{}"); }));
  EXPECT_EQ(Remote::connect_with_token(fake.addr(), "wrong").error(), refused);
  // The fake serves one connection at a time, so this one is answered after the refused one has
  // been closed.
  EXPECT_TRUE(Remote::connect_with_token("localhost:" + std::to_string(fake.port()), "secret").has_value());
}

TEST(Remote, OnlyTheLoopbackInterface) {
  // Nothing listens there; the refusal comes before any connection attempt.
  for (const char* addr : {"192.0.2.1:7979", "[2001:db8::1]:7979", "10.0.0.1:80"}) {
    auto remote = Remote::connect_with_token(addr, "secret");
    ASSERT_FALSE(remote.has_value());
    EXPECT_EQ(remote.error(), std::string("refusing to connect to ") + addr +
                                  ": the control channel only reaches this machine's loopback interface (127.0.0.1 "
                                  "or ::1)");
  }
  // An address that can't be split into host and port, or has a port above 65535, is reported as
  // malformed before there is a host to judge.
  EXPECT_EQ(Remote::connect_with_token("localhost", "x").error(), "localhost: invalid address, expected host:port");
  EXPECT_EQ(Remote::connect_with_token("127.0.0.1:70000", "x").error(), "127.0.0.1:70000: invalid port");
  // A closed loopback port: the system's reason.
  std::string addr;
  {
    // The fake is created for its port alone: leaving the block closes the listener, which gives
    // an address where nothing accepts connections.
    FakeApp gone(app([](const Json&, int) { return std::optional<std::string>("{}"); }));
    addr = gone.addr();
  }
  auto remote = Remote::connect_with_token(addr, "secret");
  ASSERT_FALSE(remote.has_value());
  EXPECT_EQ(remote.error(), "Connection refused");
}

}  // namespace
}  // namespace remote_test
}  // namespace quarn_mcp::remote
