/*
 * Checks an MCP server's JSON-RPC replies at two levels: one line at a time through `handle_line`,
 * and whole input streams through `serve`. The fixture's tests run the server on a fake backend
 * whose answers, user interface flag and recorded calls the test can reach while the server owns
 * it. The last test swaps in a headless backend over a real engine session, so tool calls change
 * and read actual cells. Many expectations are exact reply strings, so member order (alphabetical
 * in all of them), number spelling and message wording are part of what is pinned.
 */
#include "mcp/server.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "mcp/headless.h"
#include "mcp/tests/fake_backend.h"
#include "mcp/tools.h"

namespace quarn_mcp::server {
namespace server_test {
namespace {

using testing::FakeBackend;

// A failed parse is recorded without stopping the test, and a default value is returned so that
// the caller can go on. The fatal `ASSERT_` macros can't be used here, because they need a
// function that returns void.
Json parse(std::string_view text) {
  auto j = quarn_core::json::parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

// GoogleTest builds a new fixture for each test, so an answer or flag set on the fake in one test
// never reaches another.
class ServerTest : public ::testing::Test {
 protected:
  // The raw pointer has to be taken before the move, since `b` is null afterwards.
  ServerTest() {
    auto b = std::make_unique<FakeBackend>();
    fake = b.get();
    server = std::make_unique<Server>(std::move(b));
  }
  // The reply line, or "" for none.
  std::string reply(std::string_view line) { return server->handle_line(line).value_or(""); }
  // Borrowed, not owned: the backend went into `server`, so this must not be deleted or used once
  // the server has let go of it.
  FakeBackend* fake;
  std::unique_ptr<Server> server;
};

TEST_F(ServerTest, LinesAndMessages) {
  struct Case {
    std::string line;
    std::string reply;
  };
  // Several rules meet in this table. A message with a `method` but no `id` is a notification and
  // gets no reply, even if the method is unknown or `params` is bad; with neither, the error
  // carries a null id. A message holding `result` or `error` is taken as a response and ignored. A
  // batch replies only for the elements that need it, so one made of notifications alone gives
  // nothing, while an empty batch is an error. When `id` occurs twice, the last one counts.
  const Case cases[] = {
      {"", ""},
      {" \t \r", ""},
      {R"({"id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {" {\"id\":\"a\",\"method\":\"ping\"}\r", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
      {R"({"id":1.5,"method":"logging/setLevel","params":{"level":"debug"}})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {"xx", R"({"error":{"code":-32700,"message":"parse error: expected value at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
      {"[]", R"({"error":{"code":-32600,"message":"empty batch"},"id":null,"jsonrpc":"2.0"})"},
      {R"([{"method":"notifications/initialized"},{"method":"x/y"}])", ""},
      {R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"}])", R"([{"id":1,"jsonrpc":"2.0","result":{}}])"},
      {R"([1,{"id":2,"method":"ping"}])",
       R"([{"error":{"code":-32600,"message":"message must be an object"},"id":null,"jsonrpc":"2.0"},{"id":2,"jsonrpc":"2.0","result":{}}])"},
      {"[[]]", R"([{"error":{"code":-32600,"message":"message must be an object"},"id":null,"jsonrpc":"2.0"}])"},
      {"5", R"({"error":{"code":-32600,"message":"message must be an object"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":true,"method":"ping"})", R"({"error":{"code":-32600,"message":"`id` must be a string or number"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":null,"method":"ping"})", R"({"error":{"code":-32600,"message":"`id` must be a string or number"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":[1],"method":"ping"})", R"({"error":{"code":-32600,"message":"`id` must be a string or number"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"ping","params":[]})", R"({"error":{"code":-32602,"message":"`params` must be an object"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"ping","params":null})", R"({"id":3,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":4,"result":{}})", ""},
      {R"({"id":4,"error":{}})", ""},
      {R"({"id":4})", R"({"error":{"code":-32600,"message":"missing `method`"},"id":4,"jsonrpc":"2.0"})"},
      {"{}", R"({"error":{"code":-32600,"message":"missing `method`"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"method":5})", R"({"error":{"code":-32600,"message":"missing `method`"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"method":"tools/list","params":[]})", ""},
      {R"({"id":5,"method":"notifications/initialized"})", R"({"error":{"code":-32601,"message":"method not found: notifications/initialized"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":5,"method":"Ping"})", R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"prompts/get"})", R"({"error":{"code":-32602,"message":"no prompts are defined"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"prompts/list"})", R"({"id":6,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"id":6,"method":"resources/templates/list"})", R"({"id":6,"jsonrpc":"2.0","result":{"resourceTemplates":[]}})"},
      {R"({"id":6,"method":"completion/complete"})", R"({"id":6,"jsonrpc":"2.0","result":{"completion":{"hasMore":false,"values":[]}}})"},
      {R"({"id":7,"method":"tools/call"})", R"({"error":{"code":-32602,"message":"missing tool `name`"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"tools/call","params":{"name":"get_cell","arguments":[1]}})", R"({"error":{"code":-32602,"message":"tool `arguments` must be an object"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"tools/call","params":{"name":"nope"}})", R"({"error":{"code":-32602,"message":"unknown tool `nope`"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"tools/call","params":{"name":"get_cell","arguments":{"cell":5}}})", R"({"error":{"code":-32602,"message":"get_cell: argument `cell` must be of type \"string\""},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"tools/call","params":{"name":"list_windows","arguments":null}})", R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"null","type":"text"}],"isError":false}})"},
      {R"({"id":8,"method":"resources/read"})", R"({"error":{"code":-32602,"message":"missing `uri`"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"resources/read","params":{"uri":"quarn://Workbook"}})", R"({"error":{"code":-32002,"message":"resource not found: quarn://Workbook"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"resources/read","params":{"uri":"quarn://commands"}})", R"({"id":8,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"application/json","text":"null","uri":"quarn://commands"}]}})"},
      // An id comes back spelt as it was sent, whatever number it is.
      {R"({"id":123456789012345678901234567890,"method":"ping"})", R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1e2,"method":"ping"})", R"({"id":1e2,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-0,"method":"ping"})", R"({"id":-0,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-1.50E+3,"method":"Ping"})", R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":-1.50E+3,"jsonrpc":"2.0"})"},
      {R"({"id":"\u0041","method":"ping"})", R"({"id":"\u0041","jsonrpc":"2.0","result":{}})"},
      {R"({"id": 1 ,"id":  2.0 ,"method":"ping"})", R"({"id":2.0,"jsonrpc":"2.0","result":{}})"},
      {R"([{"id":1.0E+2,"method":"ping"},3,{"method":"ping"},{"id":99999999999999999999,"method":"ping"}])",
       R"([{"id":1.0E+2,"jsonrpc":"2.0","result":{}},{"error":{"code":-32600,"message":"message must be an object"},"id":null,"jsonrpc":"2.0"},{"id":99999999999999999999,"jsonrpc":"2.0","result":{}}])"},
  };
  // The rows have no names, so the input line is printed to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(reply(c.line), c.reply) << c.line;
  // Deep nesting is a parse error, not a crash.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_EQ(parse(reply(deep))["error"]["code"], kParseError);
  // The message object and `params` are two levels: 127 in all are read,
  // 128 are refused.
  const std::string ok127 = R"({"id":1,"method":"ping","params":{"a":)" + std::string(125, '[') + std::string(125, ']') + "}}";
  // The object and `params` plus 125 arrays make 127 levels, the deepest accepted. `ping` ignores
  // what its `params` hold, so the result is still an empty object.
  EXPECT_EQ(parse(reply(ok127))["result"], Json::object());
  const std::string bad128 = R"({"id":1,"method":"ping","params":{"a":)" + std::string(126, '[') + std::string(126, ']') + "}}";
  // One array more, 2 + 126 = 128, and the parser refuses the text before the method is looked at.
  EXPECT_EQ(parse(reply(bad128))["error"]["code"], kParseError);
  // Bare brackets at the allowed depth parse as a batch whose single element is an array, not an
  // object. The reply is therefore itself an array, hence the `[0]`.
  EXPECT_EQ(parse(reply(std::string(127, '[') + std::string(127, ']')))[0]["error"]["code"], kInvalidRequest);
  // At 128 the parse fails before a batch is recognised, so the error comes back as a plain object
  // without `[0]`.
  EXPECT_EQ(parse(reply(std::string(128, '[') + std::string(128, ']')))["error"]["code"], kParseError);
}

TEST_F(ServerTest, InitializeAndResources) {
  struct Case {
    const char* params;
    const char* version;
  };
  // The two versions known here are echoed back. An unknown version, one that is not a string, and
  // null `params` all fall back to 2025-06-18 instead of failing.
  for (auto c : {Case{R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
                 Case{R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
                 Case{R"({"protocolVersion":"2024-10-07"})", "2025-06-18"},
                 Case{R"({"protocolVersion":5})", "2025-06-18"}, Case{"null", "2025-06-18"}}) {
    // `c.params` is spliced in as raw JSON, so the text `null` becomes a JSON null rather than a
    // string.
    auto r = parse(reply(std::string(R"({"id":1,"method":"initialize","params":)") + c.params + "}"));
    EXPECT_EQ(r["result"]["protocolVersion"], c.version) << c.params;
    EXPECT_EQ(r["result"]["serverInfo"], parse(R"({"name":"quarn","title":"Quarn","version":"0.16.0"})"));
    // Only the ending is compared, which leaves the rest of the instructions free to change.
    EXPECT_TRUE(r["result"]["instructions"].get<std::string>().ends_with(" Backend: fake."));
    EXPECT_EQ(r["result"]["capabilities"]["resources"], parse(R"({"listChanged":false,"subscribe":false})"));
  }
  auto list = parse(reply(R"({"id":2,"method":"resources/list"})"))["result"]["resources"];
  // Fatal on purpose: the lines below index up to `list[2]`.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["uri"], "quarn://workbook");
  EXPECT_EQ(list[2]["mimeType"], "application/json");
  // `screenshot` is offered only by a backend with a user interface.
  auto names = [&] {
    std::vector<std::string> out;
    // The reply is kept in a named variable because the loop walks a reference into it; looping
    // over the temporary directly could leave that reference dangling.
    const Json listed = parse(reply(R"({"id":2,"method":"tools/list"})"));
    for (const auto& t : listed["result"]["tools"]) out.push_back(t["name"].get<std::string>());
    return out;
  };
  // The tools in the catalogue's order, from its table.
  std::vector<std::string> all;
  // Taking the expected names from the table means a reordered tool needs no edit here, while the
  // counts 21 and 22 below still catch one added or dropped.
  for (const auto& row : tools::tool_rows()) all.emplace_back(row.name);
  std::vector<std::string> headless = all;
  std::erase(headless, "screenshot");
  EXPECT_EQ(names().size(), 21u);
  EXPECT_EQ(std::ranges::count(names(), "screenshot"), 0);
  EXPECT_EQ(names(), headless);
  // The flag changes on a server that is already running, so the list has to follow the backend at
  // each request and not be fixed at construction.
  fake->ui = true;
  EXPECT_EQ(names().size(), 22u);
  EXPECT_EQ(names(), all);
  fake->ui = false;

  // One method fails and every other one succeeds. The object is written with `b` before `a` so
  // that the text checked below shows the members come out sorted.
  fake->answer = [](const std::string& m, const Json&) -> CallResult {
    if (m == "document.inspect") return std::unexpected(std::string("no workbook open"));
    return Json{{"b", 1}, {"a", Json::array({1})}};
  };
  // A backend failure while reading a resource becomes a JSON-RPC error that carries the backend's
  // message. A failing tool call differs: see the end of the headless test.
  EXPECT_EQ(reply(R"({"id":3,"method":"resources/read","params":{"uri":"quarn://workbook"}})"),
            R"({"error":{"code":-32603,"message":"no workbook open"},"id":3,"jsonrpc":"2.0"})");
  auto read = parse(reply(R"({"id":3,"method":"resources/read","params":{"uri":"quarn://functions"}})"));
  // `text` is a string that holds JSON, so it is compared as a string, spacing and order included.
  EXPECT_EQ(read["result"]["contents"][0]["text"], R"({"a":[1],"b":1})");
  // The fake records its calls, and the last one shows how the URI was translated: a general
  // execute method with the command name inside its parameters.
  EXPECT_EQ(fake->calls.back().method, "engine.execute");
  EXPECT_EQ(fake->calls.back().params, parse(R"({"command":"formulas.functions","params":{}})"));
}

// Runs the whole loop over `input`, handed over in pieces set by `chunk`, and returns all that was
// written. Reaching the end of the input must count as success, not as an error.
std::string serve(Server& server, std::string input, std::size_t chunk = 65536) {
  stream::TextInput in(std::move(input), chunk);
  stream::TextOutput out;
  auto r = server.serve(in, out);
  EXPECT_TRUE(r.has_value());
  return out.text();
}

TEST_F(ServerTest, ServeLoop) {
  const std::string ping = R"({"id":1,"method":"ping"})";
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  // The bad inputs below cover a byte that UTF-8 never uses, a character cut short, a surrogate,
  // an overlong form and a value above U+10FFFF. The id is null even where the line shows
  // `"id":1`, and the ping after each one must still be answered, so a bad line does not end the
  // loop.
  const std::string not_utf8 = R"({"error":{"code":-32700,"message":"message is not valid UTF-8"},"id":null,"jsonrpc":"2.0"})";
  // CRLF, blank lines, a last line without a line feed, in chunks of every size.
  for (std::size_t chunk : {1u, 3u, 7u, 65536u})
    EXPECT_EQ(serve(*server, ping + "\r\n\n   \n" + ping + "\n" + ping, chunk), pong + "\n" + pong + "\n" + pong + "\n");
  EXPECT_EQ(serve(*server, ""), "");
  EXPECT_EQ(serve(*server, "\n\n"), "");
  // Bytes that are not UTF-8, even around a valid request, and input that
  // ends inside a character.
  for (std::string bad : {std::string(R"({"id":1,"method":"ping","x":")") + "\xff\"}", std::string("\xc3"),
                          std::string("\xed\xa0\x80"), std::string("\xe0\x80\x80"), std::string("\xf4\x90\x80\x80"),
                          ping + "\xc3\xa9\xc3"})
    EXPECT_EQ(serve(*server, bad + "\n" + ping + "\n"), not_utf8 + "\n" + pong + "\n") << bad;
  // Unicode White_Space around a message is stripped (NBSP, ideographic space).
  EXPECT_EQ(serve(*server, "\xc2\xa0" + ping + "\xe3\x80\x80\n"), pong + "\n");
  // This is valid UTF-8, so it passes the encoding check and fails in the JSON parser, with a
  // different message.
  EXPECT_EQ(serve(*server, "\xc3\xa9\n"),
            R"({"error":{"code":-32700,"message":"parse error: expected value at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"
            "\n");
}

TEST_F(ServerTest, SizeLimit) {
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  // The `~` delimiter is needed because the text contains `)"` after `max`, which would end a
  // plain raw string.
  const std::string too_large =
      R"~({"error":{"code":-32600,"message":"message too large (16 MB max)"},"id":null,"jsonrpc":"2.0"})~";
  // A request padded with spaces inside to exactly the limit is served;
  // one byte more is refused; white space outside does not count.
  const std::string head = R"({"id":1,"method":"ping",)";
  const std::string tail = R"("p":1})";
  // `head` is 24 bytes and `tail` 6, so `kMaxLine - 30` spaces go between two members, where
  // trimming the line can't remove them.
  const std::string exact = head + std::string(kMaxLine - head.size() - tail.size(), ' ') + tail;
  ASSERT_EQ(exact.size(), kMaxLine);
  const std::string over = head + std::string(kMaxLine + 1 - head.size() - tail.size(), ' ') + tail;
  // Longer than the limit by 103 bytes as sent, but exactly at it once the outer spaces are
  // stripped.
  const std::string padded = "   " + exact + std::string(100, ' ');
  EXPECT_EQ(serve(*server, exact + "\n" + over + "\n" + padded + "\n"),
            pong + "\n" + too_large + "\n" + pong + "\n");
  // The limit also holds when a line is passed in directly, without the stream loop.
  EXPECT_EQ(server->handle_line(over), too_large);
}

// Takes requests the whole way from stream to engine and back, with no fake in between.
TEST(ServerHeadless, ToolCallThroughTheSession) {
  auto session = std::make_unique<quarn_engine::Session>();
  // The workbook is made before the session is handed over, so the tool calls have one to act on.
  session->new_workbook();
  Server server(std::make_unique<Headless>(std::move(session)));
  const std::string out = serve(server,
                                R"({"id":1,"method":"tools/call","params":{"name":"write_range","arguments":{"range":"A1","values":[[1,2,"=A1+B1"]]}}})"
                                "\n"
                                R"({"id":2,"method":"tools/call","params":{"name":"read_range","arguments":{"range":"A1:C1"}}})"
                                "\n"
                                R"({"id":3,"method":"tools/call","params":{"name":"execute_command","arguments":{"command":"no.such"}}})"
                                "\n");
  std::vector<Json> replies;
  std::size_t at = 0;
  while (at < out.size()) {
    auto nl = out.find('\n', at);
    // Each reply ends in a line feed, so the slice from `at` to `nl` is one complete JSON text.
    replies.push_back(parse(std::string_view(out).substr(at, nl - at)));
    at = nl + 1;
  }
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["result"]["isError"], false);
  // The tool's result is JSON inside a text member, so it is parsed a second time. C1 was written
  // as `=A1+B1` and reads back as 1 + 2 = 3, which shows that the formula was computed and that
  // the workbook lives on between requests.
  EXPECT_EQ(parse(replies[1]["result"]["content"][0]["text"].get<std::string>())["values"], parse("[[1,2,3]]"));
  // A command that fails is a normal result with `isError` true, not a JSON-RPC error.
  EXPECT_EQ(replies[2]["result"], parse(R"({"content":[{"text":"execute_command: unknown command `no.such`","type":"text"}],"isError":true})"));
}

}  // namespace
}  // namespace server_test
}  // namespace quarn_mcp::server
