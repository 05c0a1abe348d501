/*
 * Checks what tool calls send to a backend and what they make of its answers. Except for the test
 * of Targeted, which is called directly, the tests run call_tool on a FakeBackend: a function set
 * as its answer plays the engine, the calls it records are compared with the expected ones, and
 * the result's text is compared with the expected reply or refusal. The tests on reply size build
 * large values with rows_of, read the advised row count back with advised_rows and hold it against
 * the byte cap. Backends record calls across tool calls, so a test that counts calls depends on
 * what ran before on the same one.
 */
#include "mcp/calls.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/command.h"
#include "mcp/reply.h"
#include "mcp/tests/fake_backend.h"
#include "mcp/tools.h"

namespace quarn_mcp::calls {
namespace calls_test {
namespace {

using testing::FakeBackend;

// Uses EXPECT rather than ASSERT because ASSERT can only be used in functions that return void. A
// text that does not parse is reported and the test goes on with a null value.
Json parse(std::string_view text) {
  auto j = quarn_core::json::parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

// A result without content gives an empty text, so a comparison fails with a message instead of
// reading past the end of the vector.
std::string text_of(const ToolResult& r) { return r.content.empty() ? std::string() : r.content[0]; }

// Each tool call made on a backend that answers null: the backend calls
// it makes, as compact JSON "method params" lines.
TEST(ToolCalls, DispatchTable) {
  // The calls in `sent` are compared as a whole list, so an extra, missing or reordered call fails
  // the case.
  struct Case {
    const char* tool;
    const char* args;
    std::vector<std::string> sent;
  };
  // The expected lines have their object keys in alphabetical order, whatever order the arguments
  // came in. The rows pin down several rules: a null window counts as not given; read_range calls
  // sheet.read directly but goes through engine.execute once a document is named; unknown
  // arguments such as `junk` are dropped; a formula gets a leading "=" only if it has none; "C
  // DESCENDING" sorts downwards while "D down" falls back to ascending; and a window inside
  // execute_command's `params` stays there instead of choosing the target.
  const Case cases[] = {
      {"get_cell", R"({"cell":"B2"})", {R"(engine.execute {"command":"cell.get","params":{"cell":"B2"}})"}},
      {"get_cell", R"({"cell":"B2","window":2})",
       {R"(engine.execute {"command":"cell.get","params":{"cell":"B2"},"window":2})"}},
      {"get_cell", R"({"cell":"B2","window":null})", {R"(engine.execute {"command":"cell.get","params":{"cell":"B2"}})"}},
      {"read_range", R"({"doc":1,"range":"A1:B2"})",
       {R"(engine.execute {"command":"sheet.read","doc":1,"params":{"range":"A1:B2"}})"}},
      {"read_range", R"({"range":"A1:B2","formulas":true,"junk":1})", {R"(sheet.read {"formulas":true,"range":"A1:B2"})"}},
      {"list_commands", R"({"search":"bold","window":3})", {R"(engine.commands {"search":"bold"})"}},
      {"list_windows", "{}", {R"(engine.execute {"command":"window.list","params":{}})"}},
      {"inspect_workbook", R"({"window":1})", {R"(engine.execute {"command":"document.inspect","params":{},"window":1})"}},
      {"evaluate_formula", R"({"formula":"1+1"})",
       {R"(engine.execute {"command":"formulas.evaluate","params":{"formula":"=1+1"}})"}},
      {"evaluate_formula", R"({"formula":"=A1","cell":"C3"})",
       {R"(engine.execute {"command":"formulas.evaluate","params":{"cell":"C3","formula":"=A1"}})"}},
      {"sort_range", R"({"keys":["B","C  DESCENDING","D down",{"column":"E"},{"column":"E","order":"desc","by":"x"}]})",
       {R"(engine.execute {"command":"data.sort","params":{"keys":[{"column":"B","order":"asc"},{"column":"C","order":"desc"},{"column":"D","order":"asc"},{"column":"E","order":"asc"},{"by":"x","column":"E","order":"desc"}]}})"}},
      // The first row is the header unless the caller says it is not.
      {"create_table", R"({"range":"A1:B3"})",
       {R"(engine.execute {"command":"insert.table","params":{"header":true,"range":"A1:B3"}})"}},
      {"create_table", R"({"range":"A1:B3","header":null,"style":"TableStyleLight9"})",
       {R"(engine.execute {"command":"insert.table","params":{"header":true,"range":"A1:B3","style":"TableStyleLight9"}})"}},
      {"create_table", R"({"range":"A1:B3","header":false,"name":"T"})",
       {R"(engine.execute {"command":"insert.table","params":{"header":false,"name":"T","range":"A1:B3"}})"}},
      {"filter", R"({"range":"A1:D20","column":"B","values":["x"]})",
       {R"(engine.batch {"label":"Filter","steps":[{"command":"selection.set","params":{"range":"A1:D20"}},)"
        R"({"command":"data.filterBy","params":{"column":"B","values":["x"]}}]})"}},
      {"filter", R"({"range":"A1:D20","column":"B","window":2})",
       {R"(engine.batch {"label":"Filter","steps":[{"command":"selection.set","params":{"range":"A1:D20"}},)"
        R"({"command":"data.filterBy","params":{"column":"B"}}],"window":2})"}},
      {"filter", R"({"column":"B","clear":true})",
       {R"(engine.execute {"command":"data.filterBy","params":{"clear":true,"column":"B"}})"}},
      {"execute_command", R"({"command":"home.bold","params":null})",
       {R"(engine.execute {"command":"home.bold","params":{}})"}},
      {"execute_command", R"({"command":"x.y","params":{"a":1,"window":5}})",
       {R"(engine.execute {"command":"x.y","params":{"a":1,"window":5}})"}},
      {"save_workbook", R"({"path":"/tmp/b.xlsx"})",
       {R"(engine.execute {"command":"file.save","params":{"path":"/tmp/b.xlsx"}})"}},
      {"new_workbook", R"({"sample":"sales"})", {R"(engine.execute {"command":"file.new","params":{"sample":"sales"}})"}},
      {"undo", R"({"steps":2})", {R"(engine.execute {"command":"edit.undo","params":{"steps":2}})"}},
      {"list_functions", R"({"category":"Text"})",
       {R"(engine.execute {"command":"formulas.functions","params":{"category":"Text"}})"}},
  };
  for (const auto& c : cases) {
    // A new backend for each case, since the recorded calls would otherwise pile up from one case
    // to the next.
    FakeBackend backend;
    auto result = call_tool(backend, c.tool, parse(c.args));
    std::vector<std::string> sent;
    for (const auto& call : backend.calls) sent.push_back(call.method + " " + quarn_core::json::compact(call.params));
    EXPECT_EQ(sent, c.sent) << c.tool << " " << c.args;
    EXPECT_FALSE(result.is_error) << text_of(result);
  }
}

// Every command a tool runs, or a method it calls by a command's id, is a
// row of the command table.
TEST(ToolCalls, EveryToolRunsCommandsOfTheTable) {
  // Arguments for tools that need more than an empty object to reach the backend; a tool without
  // an entry is called with `{}`. A new tool that refuses `{}` needs an entry here, or the check
  // for an empty list of ids below fails. The format_range entry gives all its options so that the
  // command behind each one is looked up.
  const std::vector<std::pair<std::string_view, const char*>> examples = {
      {"execute_command", R"({"command":"cell.set"})"},
      {"evaluate_formula", R"({"formula":"1"})"},
      {"format_range", R"({"range":"A1","bold":true,"italic":true,"underline":true,"fontName":"Arial","fontSize":9,
                          "fontColor":"auto","fillColor":"none","numberFormat":"0","horizontalAlign":"left",
                          "wrapText":true,"borders":"all"})"},
      {"sort_range", R"({"keys":["B"]})"},
      {"filter", R"({"range":"A1","column":"A"})"},
      {"save_workbook", R"({"path":"/tmp/book.xlsx"})"},
  };
  for (const auto& row : tools::tool_rows()) {
    const auto example =
        std::find_if(examples.begin(), examples.end(), [&](const auto& e) { return e.first == row.name; });
    FakeBackend backend;
    backend.ui = true;
    // The result is ignored: the backend answers null, which some tools may turn into a refusal,
    // and only the commands sent matter here.
    call_tool(backend, row.name, parse(example != examples.end() ? example->second : "{}"));
    std::vector<std::string> ids;
    // A command id can travel in three ways: as `command` of engine.execute, as `command` of a
    // step in engine.batch, or as the method itself, as with sheet.read. Other engine and ui
    // methods are not commands and are left out.
    for (const auto& c : backend.calls) {
      if (c.method == "engine.execute") ids.push_back(c.params["command"]);
      else if (c.method == "engine.batch")
        for (const auto& step : c.params["steps"]) ids.push_back(step["command"]);
      else if (!c.method.starts_with("engine.") && !c.method.starts_with("ui.")) ids.push_back(c.method);
    }
    // Two tools may yield no id: list_commands asks engine.commands, which is not a command, and
    // screenshot is refused here because `{}` has no `path`.
    EXPECT_FALSE(ids.empty() && row.name != "list_commands" && row.name != "screenshot") << row.name;
    for (const auto& id : ids) EXPECT_NE(quarn_engine::cmd::find_command(id), nullptr) << row.name << ": " << id;
  }
}

TEST(ToolCalls, ResultsAndErrors) {
  FakeBackend backend;
  // One answer for each kind of outcome: a value for the formula, an error for the cell, and a
  // plain text for the rest.
  backend.answer = [](const std::string&, const Json& p) -> CallResult {
    if (p["command"] == "formulas.evaluate") return Json(2);
    if (p["command"] == "cell.get") return std::unexpected(std::string("no workbook open"));
    return Json("text");
  };
  auto r = call_tool(backend, "evaluate_formula", parse(R"({"formula":"1+1"})"));
  EXPECT_EQ(text_of(r), R"({"formula":"=1+1","result":2})");
  // The reply holds JSON inside a JSON string, which is why the quote marks of the inner object
  // are escaped. A result that is itself a text keeps its own quote marks, as the next check
  // shows.
  EXPECT_EQ(r.to_value(), parse(R"({"content":[{"type":"text","text":"{\"formula\":\"=1+1\",\"result\":2}"}],"isError":false})"));
  EXPECT_EQ(text_of(call_tool(backend, "list_windows", Json::object())), "\"text\"");
  auto failed = call_tool(backend, "get_cell", parse(R"({"cell":"A1"})"));
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(text_of(failed), "get_cell: no workbook open");

  struct Case {
    const char* tool;
    const char* args;
    const char* error;
  };
  // Calls that are refused before anything reaches the backend. Arguments that are not an object
  // are refused without the tool's name in front; the other refusals, even for an unknown tool,
  // start with it. The screenshot row has a bad `path` as well, so it also shows that the missing
  // UI is reported first.
  const Case cases[] = {
      {"get_cell", "[1]", "tool arguments must be a JSON object"},
      {"nope", "{}", "nope: unknown tool `nope`"},
      {"execute_command", R"({"params":{}})", "execute_command: missing string argument `command`"},
      {"execute_command", R"({"command":"x","params":[]})", "execute_command: `params` must be an object"},
      {"evaluate_formula", "{}", "evaluate_formula: missing string argument `formula`"},
      {"sort_range", R"({"keys":"B"})", "sort_range: `keys` must be an array"},
      {"sort_range", R"({"keys":[]})", "sort_range: `keys` needs at least one sort level"},
      {"sort_range", R"({"keys":[1]})", "sort_range: each sort key is a column letter or {column, order}"},
      {"screenshot", R"({"path":3})",
       "screenshot: no UI in headless mode: start the app with `quarn --control 7979` and run the MCP server with "
       "`quarn-cli mcp --connect 7979`"},
  };
  for (const auto& c : cases) {
    FakeBackend quiet;
    auto result = call_tool(quiet, c.tool, parse(c.args));
    EXPECT_TRUE(result.is_error) << c.tool;
    EXPECT_EQ(text_of(result), c.error);
    EXPECT_TRUE(quiet.calls.empty()) << c.tool;
  }
  FakeBackend ui;
  // With a UI the same bad `path` gets past the headless check and is refused for itself.
  ui.ui = true;
  EXPECT_EQ(text_of(call_tool(ui, "screenshot", parse(R"({"path":3})"))),
            "screenshot: missing string argument `path`");
  call_tool(ui, "screenshot", parse(R"({"path":"/tmp/s.png"})"));
  ASSERT_EQ(ui.calls.size(), 1u);
  EXPECT_EQ(ui.calls[0].method, "ui.screenshot");
}

TEST(ToolCalls, SaveWorkbookWithoutPathNeedsAFile) {
  for (bool has_file : {false, true}) {
    FakeBackend backend;
    // Without a `path` the tool first asks document.inspect where the workbook lives. A path in
    // the answer lets file.save follow with empty parameters; a null path ends in a refusal after
    // that single call.
    backend.answer = [has_file](const std::string& m, const Json&) -> CallResult {
      if (m == "document.inspect") return Json{{"path", has_file ? Json("/tmp/a.xlsx") : Json(nullptr)}};
      return Json(nullptr);
    };
    auto r = call_tool(backend, "save_workbook", Json::object());
    if (has_file) {
      EXPECT_FALSE(r.is_error);
      // ASSERT, because the next line indexes the second call.
      ASSERT_EQ(backend.calls.size(), 2u);
      EXPECT_EQ(backend.calls[1].params, parse(R"({"command":"file.save","params":{}})"));
    } else {
      EXPECT_EQ(text_of(r),
                R"(save_workbook: this workbook has never been saved: pass `path` (e.g. "/tmp/book.xlsx"))");
      EXPECT_EQ(backend.calls.size(), 1u);
    }
  }
}

TEST(ToolCalls, FilterStopsWhenTheSelectionFails) {
  FakeBackend backend;
  backend.answer = [](const std::string&, const Json&) -> CallResult { return std::unexpected(std::string("bad")); };
  auto r = call_tool(backend, "filter", parse(R"({"range":"A1","column":"A"})"));
  EXPECT_EQ(text_of(r), "filter: bad");
  // Selection and filter travel in one engine.batch, so a failure leaves exactly one recorded call
  // and the filter is not tried on its own afterwards.
  EXPECT_EQ(backend.calls.size(), 1u);
}

TEST(ToolCalls, TargetedWrapper) {
  FakeBackend inner;
  // The wrapper's window wins over the caller's: 9 becomes 2. Parameters that are not an object
  // pass through as they are, a command called by its id is wrapped in engine.execute so that it
  // can carry the window, and engine.commands goes on without one.
  Targeted t(inner, parse(R"({"window":2})"));
  t.call("engine.execute", parse(R"({"command":"a.b","params":{},"window":9})"));
  t.call("engine.execute", parse("[1]"));
  t.call("cell.get", parse(R"({"cell":"A1"})"));
  t.call("engine.commands", parse("{}"));
  ASSERT_EQ(inner.calls.size(), 4u);
  EXPECT_EQ(inner.calls[0].params, parse(R"({"command":"a.b","params":{},"window":2})"));
  EXPECT_EQ(inner.calls[1].params, parse("[1]"));
  EXPECT_EQ(inner.calls[2].method, "engine.execute");
  EXPECT_EQ(inner.calls[2].params, parse(R"({"command":"cell.get","params":{"cell":"A1"},"window":2})"));
  EXPECT_EQ(inner.calls[3].method, "engine.commands");
  EXPECT_EQ(inner.calls[3].params, Json::object());
}

// The commands of the one batch a tool sent.
std::vector<std::string> commands_sent(const FakeBackend& b) {
  std::vector<std::string> out;
  // EXPECT lets the loop run even when the count is wrong, so the steps that were sent still show
  // up in the caller's failed comparison.
  EXPECT_EQ(b.calls.size(), 1u);
  for (const auto& c : b.calls) {
    EXPECT_EQ(c.method, "engine.batch");
    EXPECT_EQ(c.params["label"], "Format range");
    for (const auto& step : c.params["steps"])
      out.push_back(step["command"].get<std::string>() + " " + quarn_core::json::compact(step["params"]));
  }
  return out;
}

TEST(FormatRange, StepsInFixedOrder) {
  FakeBackend backend;
  // `fillColor` is given before `bold`, yet bold is applied first. The larger case below shows
  // that the order is not alphabetical either: borders would then come second, but they are
  // applied last.
  auto r = call_tool(backend, "format_range", parse(R"({"range":"A1:B2","fillColor":"#FFFF00","bold":true})"));
  EXPECT_EQ(commands_sent(backend), (std::vector<std::string>{R"(home.bold {"on":true,"range":"A1:B2"})",
                                                              R"(home.fillColor {"color":"#FFFF00","range":"A1:B2"})"}));
  EXPECT_EQ(text_of(r), R"({"applied":["home.bold","home.fillColor"],"range":"A1:B2"})");

  FakeBackend all;
  call_tool(all, "format_range",
            parse(R"({"range":"C3","borders":{"preset":"all","style":"thick","range":"B2"},"wrapText":false,
                     "horizontalAlign":"justify","numberFormat":"0%","fillColor":"none","fontColor":"auto",
                     "fontSize":11,"fontName":"Arial","underline":true,"italic":false,"bold":false})"));
  // False values are sent as `"on":false` rather than skipped, the size 11 goes out as 11.0, and
  // the alignment becomes a command of its own, home.justify. The range B2 inside `borders` gives
  // way to the tool's own range C3.
  EXPECT_EQ(commands_sent(all), (std::vector<std::string>{
                                    R"(home.bold {"on":false,"range":"C3"})",
                                    R"(home.italic {"on":false,"range":"C3"})",
                                    R"(home.underline {"on":true,"range":"C3"})",
                                    R"(home.fontName {"name":"Arial","range":"C3"})",
                                    R"(home.fontSize {"range":"C3","size":11.0})",
                                    R"(home.fontColor {"color":"auto","range":"C3"})",
                                    R"(home.fillColor {"color":"none","range":"C3"})",
                                    R"(home.numberFormat {"format":"0%","range":"C3"})",
                                    R"(home.justify {"range":"C3"})",
                                    R"(home.wrapText {"on":false,"range":"C3"})",
                                    R"(home.borders {"preset":"all","range":"C3","style":"thick"})",
                                }));
}

TEST(FormatRange, Refusals) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The arguments are checked before anything is sent, so a valid `bold` next to a bad alignment
  // or border still leaves the backend without a call. Alignment names are case-sensitive. A
  // `bold` that is not a boolean and a null `borders` count as not given, which leaves nothing to
  // apply, whereas a number for `borders` is refused.
  const Case cases[] = {
      {R"({"bold":true})", "format_range: missing string argument `range`"},
      {R"({"range":"A1"})",
       "format_range: nothing to apply: give at least one of bold, italic, underline, fontName, fontSize, fontColor, "
       "fillColor, numberFormat, horizontalAlign, wrapText, borders"},
      {R"({"range":"A1","bold":true,"horizontalAlign":"Left"})",
       "format_range: horizontalAlign `Left` must be left, center, right or justify"},
      {R"({"range":"A1","bold":true,"borders":5})",
       "format_range: `borders` must be a preset name or {preset, style?, color?}"},
      {R"({"range":"A1","bold":"yes","borders":null})",
       "format_range: nothing to apply: give at least one of bold, italic, underline, fontName, fontSize, fontColor, "
       "fillColor, numberFormat, horizontalAlign, wrapText, borders"},
  };
  for (const auto& c : cases) {
    FakeBackend backend;
    auto r = call_tool(backend, "format_range", parse(c.args));
    EXPECT_EQ(text_of(r), c.error);
    EXPECT_TRUE(backend.calls.empty()) << c.args;
  }

  // The third step fails: the batch took all of them back.
  FakeBackend backend;
  // The call succeeds but its value reports a failed step. `failed` counts from 0: bold is 0,
  // italic 1 and fontSize 2, so the refusal names `fontSize`, the argument behind that step.
  backend.answer = [](const std::string&, const Json&) -> CallResult {
    return Json{{"failed", 2}, {"error", "The number must be between 1 and 409."}};
  };
  auto r = call_tool(backend, "format_range", parse(R"({"range":"A1","bold":true,"italic":true,"fontSize":500,"fillColor":"#000000"})"));
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(text_of(r),
            "format_range: `fontSize`: The number must be between 1 and 409. (nothing was applied)");
  // When the call itself fails there is no step to blame, so the backend's message is passed on
  // without naming an argument.
  FakeBackend refusing;
  refusing.answer = [](const std::string&, const Json&) -> CallResult {
    return std::unexpected(std::string("unknown method `engine.batch`"));
  };
  EXPECT_EQ(text_of(call_tool(refusing, "format_range", parse(R"({"range":"A1","bold":true})"))),
            "format_range: unknown method `engine.batch`");
}

// Refusals said in the caller's terms: the argument given, not the
// command or parameter a tool ran for it.
TEST(ToolCalls, RefusalsNameWhatTheCallerGave) {
  FakeBackend backend;
  // The chart error files its detail under `cell`, but the detail names `at`, the argument the
  // caller gave, so the part about `cell` is dropped. The null path comes with a title here, and
  // that leads to a different refusal from the one for a workbook that has never been saved.
  backend.answer = [](const std::string& method, const Json& p) -> CallResult {
    if (method == "document.inspect") return Json{{"path", nullptr}, {"title", "old (imported).xlsx"}};
    if (p["command"] == "insert.chart")
      return std::unexpected(std::string("invalid parameters for `cell`: invalid cell reference `XFE1` for `at`"));
    if (p["command"] == "cell.get") return std::unexpected(std::string("invalid parameters for `sheet`: no sheet named `X`"));
    return Json(nullptr);
  };
  EXPECT_EQ(text_of(call_tool(backend, "insert_chart", parse(R"({"range":"A1:B2","type":"line","at":"XFE1"})"))),
            "insert_chart: invalid cell reference `XFE1` for `at`");
  // A detail that names no argument keeps the parameter it is filed under.
  EXPECT_EQ(text_of(call_tool(backend, "get_cell", parse(R"({"cell":"A1"})"))),
            "get_cell: invalid parameters for `sheet`: no sheet named `X`");
  // The system's temporary directory serves as a folder that exists on the machine running the
  // test.
  const std::string folder = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(text_of(call_tool(backend, "save_workbook", Json{{"path", folder}})),
            fmt::format(R"(save_workbook: `path` "{}" is a folder: pass a file in it, such as "{}/book.xlsx")", folder,
                        folder));
  EXPECT_EQ(text_of(call_tool(backend, "save_workbook", Json::object())),
            R"~(save_workbook: this workbook was opened from a format that is read but not written (.xls, .xlsb, .ods): pass `path` to save it as .xlsx, .xlsm, .xltx, .xltm, .json, .csv, .tsv, .html or .pdf (e.g. "/tmp/book.xlsx"))~");
  // The three calls are insert.chart, cell.get and document.inspect; the folder was refused
  // without asking the backend.
  EXPECT_EQ(backend.calls.size(), 3u);  // nothing was saved
}

// Rows of texts of `length` characters, the last a quote mark, which the
// reply's line escapes twice.
Json rows_of(std::size_t rows, std::size_t cols, std::size_t length) {
  // `length` must be at least 1, as `length - 1` would wrap around at 0. A text of n characters
  // takes n + 7 bytes in the reply: n - 1 for the plain letters, 4 for the quote mark escaped
  // twice, and 2 for each of the escaped quote marks around it.
  Json row = Json::array();
  for (std::size_t c = 0; c < cols; ++c) row.push_back(std::string(length - 1, 'x') + '"');
  Json out = Json::array();
  for (std::size_t r = 0; r < rows; ++r) out.push_back(row);
  return out;
}

// The rows a refusal advises, read back from "at most N rows, such as …".
std::uint64_t advised_rows(const std::string& text) {
  // Grouping commas are skipped, so "at most 8,830 rows" gives 8830. A text without the phrase or
  // without digits gives 0, which fails the lower bounds the tests set.
  const auto at = text.find("at most ");
  if (at == std::string::npos) return 0;
  std::string digits;
  for (std::size_t i = at + 8; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ',');
       ++i)
    if (text[i] != ',') digits += text[i];
  return digits.empty() ? 0 : std::stoull(digits);
}

// A value larger than a client takes in one line is refused, with the
// largest part that fits computed from the bytes it takes; the part advised
// does fit.
TEST(ReplySize, ReadsTooLargeForAReplyAreAdvisedInPartsThatFit) {
  FakeBackend backend;
  backend.answer = [](const std::string&, const Json&) -> CallResult {
    // Each text takes 157 bytes, so a row of six takes 950 with its commas, brackets and the comma
    // after it. 10,000 rows make 9,500,001 bytes with the outer brackets and no last comma; the
    // other keys and the quote marks around the whole text add 58, which gives the 9,500,059
    // expected below.
    return Json{{"range", "A1:F10000"}, {"sheet", "Data"}, {"values", rows_of(10'000, 6, 150)}};
  };
  // The sheet prefix the caller wrote has to come back in the advised range, or following the
  // advice could read another sheet.
  for (const auto& [given, prefix] : {std::pair{"A1:F10000", ""}, std::pair{"Data!A1:F10000", "Data!"}}) {
    auto r = call_tool(backend, "read_range", Json{{"range", given}});
    EXPECT_TRUE(r.is_error);
    const std::uint64_t rows = advised_rows(text_of(r));
    ASSERT_GT(rows, 1000u) << text_of(r);
    EXPECT_EQ(text_of(r), fmt::format("read_range: A1:F10000 makes a reply of 9,500,059 bytes, more than the "
                                      "8,388,608 one reply takes: read it in parts of at most {} rows, such as {}A1:F{}",
                                      reply::grouped(rows), prefix, rows));
    // Builds the reply for the advised number of rows and measures it with reply::escaped_size, so
    // the advice is tested against the cap and not just against its own wording.
    const Json part{{"range", fmt::format("A1:F{}", rows)}, {"sheet", "Data"}, {"values", rows_of(rows, 6, 150)}};
    EXPECT_LE(reply::escaped_size(quarn_core::json::compact(part)), reply::kMaxBytes);
  }
}

TEST(ReplySize, ARefusalForCellsAdvisesPartsByBytes) {
  const std::string refusal =
      "A1:F1000000 is 6,000,000 cells, more than the 1,000,000 one read takes: read it in parts of at most "
      "166,666 rows, such as A1:F166666";
  for (const std::size_t cols : {std::size_t{6}, std::size_t{1}}) {
    FakeBackend backend;
    // The whole range is refused for its number of cells. The tool then reads the part the refusal
    // advises, to find out whether that part would fit in bytes. With six columns a row takes 650
    // bytes, so 16,666 rows come to over 10.8 million and the advice must shrink; with one column
    // a row takes 110, about 1.8 million in all, which fits.
    backend.answer = [&](const std::string&, const Json& p) -> CallResult {
      if (p["range"] == "S!A1:F1000000") return std::unexpected(refusal);
      return Json{{"range", "A1:F166666"}, {"sheet", "S"}, {"values", rows_of(16'666, cols, 100)}};
    };
    auto r = call_tool(backend, "read_range", parse(R"({"range":"S!A1:F1000000"})"));
    ASSERT_EQ(backend.calls.size(), 2u);
    EXPECT_EQ(backend.calls[1].params, parse(R"({"range":"S!A1:F166666"})"));
    if (cols == 1) {
      // The engine's own part fits a reply: its advice stands.
      EXPECT_EQ(text_of(r), "read_range: " + refusal);
      continue;
    }
    const std::uint64_t rows = advised_rows(text_of(r));
    // The reason given stays the number of cells; only the advised part is replaced, now with the
    // caller's sheet prefix.
    EXPECT_EQ(text_of(r), fmt::format("read_range: A1:F1000000 is 6,000,000 cells, more than the 1,000,000 one read "
                                      "takes: read it in parts of at most {} rows, such as S!A1:F{}",
                                      reply::grouped(rows), rows));
    EXPECT_LT(rows, 16'666u);
    EXPECT_GT(rows, 1000u);
  }
}

TEST(ReplySize, OtherToolsAreCappedToo) {
  FakeBackend backend;
  backend.answer = [](const std::string&, const Json& p) -> CallResult {
    if (p["command"] == "formulas.evaluate") return rows_of(100, 10, 10'000);
    // A text's quote marks are escaped in the reply.
    if (p["command"] == "window.list") return Json(std::string(reply::kMaxBytes - 6, 'x'));
    // A plain text of n letters takes n + 6 bytes: its own two quote marks are escaped to 4, and
    // the reply's string adds 2. The cap less 6 therefore lands exactly on the cap, and the cap
    // less 5 is one byte over.
    return Json(std::string(reply::kMaxBytes - 5, 'x'));
  };
  auto r = call_tool(backend, "evaluate_formula", parse(R"({"formula":"SEQUENCE(1000,1000)/7"})"));
  const std::uint64_t rows = advised_rows(text_of(r));
  // A row of ten texts of 10,000 characters takes 100,082 bytes with its separators, and the
  // formula and other keys bring 100 rows to 10,008,255. By that count 83 rows fit and 84 do not,
  // which lies within the bounds below. The advised formula wraps the caller's in TAKE.
  EXPECT_EQ(text_of(r), fmt::format("evaluate_formula: the result makes a reply of 10,008,255 bytes, more than the "
                                    "8,388,608 one reply takes: evaluate at most {} rows of it at a time, such as "
                                    "=TAKE(SEQUENCE(1000,1000)/7,{})",
                                    rows, rows));
  EXPECT_GT(rows, 50u);
  EXPECT_LT(rows, 100u);
  // A text of exactly the cap passes; one byte more does not.
  EXPECT_FALSE(call_tool(backend, "list_windows", Json::object()).is_error);
  // A single cell cannot be read in parts, so the refusal gives general advice instead of a row
  // count.
  EXPECT_EQ(text_of(call_tool(backend, "get_cell", parse(R"({"cell":"A1"})"))),
            "get_cell: the result makes a reply of 8,388,609 bytes, more than the 8,388,608 one reply takes: ask "
            "for less at a time");
}

}  // namespace
}  // namespace calls_test
}  // namespace quarn_mcp::calls
