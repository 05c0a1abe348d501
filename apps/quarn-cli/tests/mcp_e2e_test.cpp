// `quarn-cli mcp` and `quarn-cli send` as a user runs them: the banner, the
// protocol lines on standard output, the backends they choose and their
// connection errors.

#include <stdlib.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "binary.h"
#include "core/json.h"
#include "mcp/tests/fake_app.h"

namespace quarn_cli::testing {
namespace mcp_e2e_test {
namespace {

using Json = nlohmann::json;
using quarn_mcp::testing::app;
using quarn_mcp::testing::FakeApp;

// The banner goes to standard error, which leaves standard output to the protocol lines. The tests
// compare the whole of standard error with it, so one more message there fails them.
constexpr std::string_view kHeadlessBanner = "quarn-cli: MCP server on stdio (headless (in-process engine, no window))\n";

// The reply lines of standard output, parsed.
std::vector<Json> replies(const std::string& out) {
  std::vector<Json> list;
  std::size_t at = 0;
  while (at < out.size()) {
    const auto nl = out.find('\n', at);
    EXPECT_NE(nl, std::string::npos) << "a reply without its line feed";
    // A line that does not parse fails the test but still adds a null entry, so the later replies
    // keep their index.
    auto j = quarn_core::json::parse(std::string_view(out).substr(at, nl - at));
    EXPECT_TRUE(j.has_value()) << out.substr(at, nl - at);
    list.push_back(j ? *j : Json());
    at = nl + 1;
  }
  return list;
}

// `arguments` is pasted in as it stands and must already be valid JSON; `name` is not escaped
// either. The doubled braces are how fmt writes a single one. No line feed is added: the callers
// put one between requests.
std::string tool_call(int id, std::string_view name, std::string_view arguments) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})", id,
                     name, arguments);
}

// The environment of one test: no token, a home folder without token files.
class McpE2e : public ::testing::Test {
 protected:
  // The token file is looked up below this folder, as the path expected in `ConnectionErrors`
  // shows. Clearing the token variable keeps one set in the developer's own shell from changing
  // the results. `dir` is a member, so it exists before this body runs.
  McpE2e() {
    ::setenv("USERPROFILE", dir.root().c_str(), 1);
    ::unsetenv("QUARN_CONTROL_TOKEN");
  }
  // Tests of one process share the environment, so a token set by a test body must not reach the
  // next one. `dir` is destroyed after this body, when the variable no longer names its folder.
  ~McpE2e() override {
    ::unsetenv("USERPROFILE");
    ::unsetenv("QUARN_CONTROL_TOKEN");
  }
  TempDir dir;
};

TEST_F(McpE2e, HeadlessServesUntilInputEnds) {
  // Without any input the server still starts, prints its banner and ends with success.
  Outcome empty = run_cli({"mcp"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, kHeadlessBanner);

  // The last line has no line feed: it is still answered.
  const std::string input = dir.write(
      "in.jsonl", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"
                  "\n\n" +
                      tool_call(2, "set_cell", R"({"cell":"B2","input":"=6*7"})") + "\n" +
                      tool_call(3, "get_cell", R"({"cell":"B2"})") + "\n" + R"({"id":4,"method":"ping"})");
  Outcome r = run_cli({"mcp"}, input);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, kHeadlessBanner);
  auto list = replies(r.out);
  // Five lines go in, one of them blank, and four replies come out: the blank line is passed over
  // without an answer.
  ASSERT_EQ(list.size(), 4u) << r.out;
  EXPECT_EQ(list[0]["result"]["protocolVersion"], "2025-03-26");
  // A tool's result is JSON carried as text inside the JSON reply, so it has to be parsed a second
  // time. The cell reads 42 because the calls are answered in order on one workbook: the formula
  // 6*7 set by the second request is there for the third.
  auto cell = quarn_core::json::parse(list[2]["result"]["content"][0]["text"].get<std::string>());
  ASSERT_TRUE(cell.has_value());
  EXPECT_EQ((*cell)["value"], 42);
  EXPECT_EQ(list[3]["id"], 4);
}

TEST_F(McpE2e, TheServersEnvironmentStaysOutOfReach) {
  ::setenv("QUARN_CONTROL_TOKEN", "tok-env-5150", 1);
  // On Linux this path shows a process its own environment, which here holds the token just set.
  // It is tried both as a workbook and as a CSV import, and the closing read would show anything
  // that had landed in the cells.
  const std::string input =
      dir.write("in.jsonl", tool_call(1, "open_workbook", R"({"path":"/proc/self/environ"})") + "\n" +
                                tool_call(2, "execute_command",
                                          R"({"command":"data.fromTextCsv","params":{"path":"/proc/self/environ"}})") +
                                "\n" + tool_call(3, "read_range", R"({"range":"A1:C3"})") + "\n");
  Outcome r = run_cli({"mcp"}, input);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("tok-env-5150"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("QUARN_CONTROL_TOKEN"), std::string::npos) << r.out;
  auto list = replies(r.out);
  ASSERT_EQ(list.size(), 3u) << r.out;
  // The first two calls are refused inside their replies, not by ending the server, which is why
  // the third is still answered.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(list[i]["result"]["isError"], true) << list[i].dump();
    EXPECT_NE(list[i].dump().find("/proc/self/environ: files under /proc, /sys and /dev can't be opened"),
              std::string::npos)
        << list[i].dump();
  }
}

TEST_F(McpE2e, FileAndSampleBackends) {
  const std::string csv = dir.write("a.csv", "x,y\n1,2\n");
  const std::string input = dir.write("in.jsonl", tool_call(1, "read_range", R"({"range":"A1:B2"})") + "\n");
  // With a file and a sample both given, the range read holds the file's cells.
  Outcome both = run_cli({"mcp", "--in", csv, "--sample", "sales"}, input);
  EXPECT_EQ(both.code, 0) << both.err;
  auto list = replies(both.out);
  ASSERT_EQ(list.size(), 1u);
  auto read = quarn_core::json::parse(list[0]["result"]["content"][0]["text"].get<std::string>());
  ASSERT_TRUE(read.has_value());
  // The digits of the CSV arrive as numbers and the letters as text.
  EXPECT_EQ((*read)["values"], quarn_core::json::parse(R"([["x","y"],[1,2]])").value());

  // A sample that cannot be made ends the sub-command, naming the samples
  // there are, before anything is served; `run` says the same.
  for (const char* sub : {"mcp", "run"}) {
    Outcome sample = run_cli({sub, "--sample", "nosuch"}, input);
    EXPECT_EQ(sample.code, 1);
    EXPECT_EQ(sample.out, "");
    EXPECT_EQ(sample.err,
              "quarn-cli: invalid parameters for `sample`: unknown sample `nosuch`: the samples are budget, sales, "
              "grades\n")
        << sub;
  }

  Outcome missing = run_cli({"mcp", "--in", dir.path("none.xlsx")}, input);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  // Only the program's prefix is held fixed here. The missing banner shows that the file is opened
  // before serving starts.
  EXPECT_TRUE(missing.err.starts_with("quarn-cli: ")) << missing.err;
  EXPECT_EQ(missing.err.find("MCP server on stdio"), std::string::npos);
}

TEST_F(McpE2e, ConnectionErrors) {
  // The file is named after the port alone: the second command below gives a host as well and is
  // pointed to the same file.
  const std::string file = dir.path(".quarn/control-7979.token");
  // A bare port is shown with the loopback address in front. The test creates no `book.xlsx`, yet
  // the message is about the connection, not about the file.
  Outcome m = run_cli({"mcp", "--connect", "7979", "--in", "book.xlsx"});
  EXPECT_EQ(m.code, 1);
  EXPECT_EQ(m.err,
            "quarn-cli: cannot connect to the Quarn app at 127.0.0.1:7979: no control token: set "
            "QUARN_CONTROL_TOKEN, or start the app on this machine and user (it writes " +
                file + ") (start it with `quarn --control PORT`)\n");
  Outcome s = run_cli({"send", "localhost:7979", "window.list"});
  EXPECT_EQ(s.err,
            "quarn-cli: cannot connect to the Quarn app at localhost:7979: no control token: set QUARN_CONTROL_TOKEN, "
            "or start the app on this machine and user (it writes " +
                file + ") (start it with `quarn --control localhost:7979`)\n");
  // What is no port is refused before any connection is tried.
  for (const char* given : {"abc", "localhost", "0", "65536", ":7979", "host:x", "7979x"}) {
    // 0 and 65536 lie just outside the range of ports, 1 to 65535; the others lack a port or a
    // host, or have letters where the port belongs. No token is set at this point, so getting this
    // message and not the one about the token shows that the port is checked first.
    const std::string refused = std::string("quarn-cli: `") + given +
                                "` is not a port: give the app's port (7979) or a host and port (127.0.0.1:7979)\n";
    EXPECT_EQ(run_cli({"send", given, "window.list"}).err, refused) << given;
    EXPECT_EQ(run_cli({"mcp", "--connect", given}).err, refused) << given;
  }

  ::setenv("QUARN_CONTROL_TOKEN", "secret", 1);
  std::string closed;
  {
    // The fake app is there only to obtain a port number. It is gone at the end of the block, so
    // nothing listens on the port when the command tries it. The token set above is needed to get
    // as far as connecting.
    FakeApp gone(app([](const Json&, int) { return std::optional<std::string>("{}"); }));
    closed = std::to_string(gone.port());
  }
  Outcome refused = run_cli({"send", closed, "window.list"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "quarn-cli: cannot connect to the Quarn app at 127.0.0.1:" + closed +
                             ": Connection refused (start it with `quarn --control " + closed + "`)\n");
  // The token never shows, whatever fails.
  Outcome far = run_cli({"send", "192.0.2.1:7979", "window.list"});
  EXPECT_EQ(far.code, 1);
  EXPECT_NE(far.err.find("only reaches this machine's loopback interface"), std::string::npos) << far.err;
  EXPECT_EQ(far.err.find("secret"), std::string::npos);
}

TEST_F(McpE2e, SendAndConnectReachTheApp) {
  // Unless told to fail, the fake app sends back the method and parameters it received, so the
  // tests read from the reply what the client sent.
  FakeApp fake(app([](const Json& request, int) -> std::optional<std::string> {
    if (request["method"] == "fails") return R"({"ok":false,"error":"no such sheet"})";
    // An app's reply may hold terminal controls: the error line shows them.
    if (request["method"] == "steers") return R"({"ok":false,"error":"\u001b]0;owned\u0007\u001b[2J\u009b31m!"})";
    return R"({"ok":true,"result":{"method":)" + quarn_core::json::compact(request["method"]) + R"(,"params":)" +
           quarn_core::json::compact(request["params"]) + "}}";
  }));
  ::setenv("QUARN_CONTROL_TOKEN", "secret", 1);
  const std::string port = std::to_string(fake.port());
  Outcome s = run_cli({"send", port, "window.list"});
  EXPECT_EQ(s.code, 0) << s.err;
  // Only the `result` is printed, indented by two spaces, without the `ok` around it. Parameters
  // left out on the command line are sent as an empty object.
  EXPECT_EQ(s.out, "{\n  \"method\": \"window.list\",\n  \"params\": {}\n}\n");
  Outcome f = run_cli({"send", port, "fails", "[1]"});
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.err, "quarn-cli: no such sheet\n");
  Outcome steer = run_cli({"send", port, "steers"});
  EXPECT_EQ(steer.code, 1);
  EXPECT_EQ(steer.err, "quarn-cli: \\u001B]0;owned\\u0007\\u001B[2J\\u009B31m!\n");

  const std::string input = dir.write("in.jsonl", tool_call(1, "get_cell", R"({"cell":"B2","window":2})") + "\n" +
                                                      tool_call(2, "screenshot", R"({"path":"/tmp/s.png"})") + "\n");
  Outcome m = run_cli({"mcp", "--connect", port}, input);
  EXPECT_EQ(m.code, 0) << m.err;
  EXPECT_EQ(m.err, "quarn-cli: MCP server on stdio (connected to the Quarn app at 127.0.0.1:" + port + ")\n");
  auto list = replies(m.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["result"]["isError"], false);
  auto sent = quarn_core::json::parse(list[0]["result"]["content"][0]["text"].get<std::string>()).value();
  EXPECT_EQ(sent["method"], "engine.execute");
  // `window` is taken out of the tool's arguments and placed beside the command, since it says
  // where to run it and is no parameter of `cell.get`. The screenshot below has a method of its
  // own and does not go through `engine.execute`.
  EXPECT_EQ(sent["params"],
            quarn_core::json::parse(R"({"command":"cell.get","params":{"cell":"B2"},"window":2})").value());
  sent = quarn_core::json::parse(list[1]["result"]["content"][0]["text"].get<std::string>()).value();
  EXPECT_EQ(sent["method"], "ui.screenshot");
  const auto received = fake.received();
  for (const auto& line : received) {
    // The token belongs in the authentication line alone, so that line is skipped and the others
    // are searched for it.
    if (line.find("\"auth\"") == std::string::npos) {
      EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace mcp_e2e_test
}  // namespace quarn_cli::testing
