/*
 * Drives the headless backend in two ways: raw method calls go through the fixture's ok() and
 * error(), tool calls through calls::call_tool on that same backend. A test starts on its own
 * session with one new workbook, and its steps build on one another, as later checks read the
 * cells, undo steps, journal and selection that earlier calls left. Failures are compared by their
 * text, so a change of wording in a message shows up here. Where a call is refused, several tests
 * also look at the document to see that nothing of it stayed behind.
 */
#include "mcp/headless.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/unicode.h"
#include "engine/command.h"
#include "mcp/calls.h"
#include "mcp/tools.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_mcp::headless {
namespace headless_test {
namespace {

// Text that is not JSON fails the test but does not end it: the caller goes on with null. EXPECT
// is used because an ASSERT can't stand in a function that returns a value.
Json parse(std::string_view text) {
  auto j = quarn_core::json::parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

// googletest builds a new fixture for each test, so undo steps, journal entries and window ids
// don't carry over from one test to the next.
class HeadlessTest : public ::testing::Test {
 protected:
  // make() is static, so it can run here, before `backend` exists; the session it builds is handed
  // over to the backend, and tests reach it again through backend.session().
  HeadlessTest() : backend(make()) {}
  static std::unique_ptr<quarn_engine::Session> make() {
    auto s = std::make_unique<quarn_engine::Session>();
    s->new_workbook();
    return s;
  }
  // Runs a call that must fail and returns its message. If the call succeeds, the failure is
  // recorded here and the empty string returned also fails the comparison with the expected
  // message.
  std::string error(std::string_view method, std::string_view params) {
    auto r = backend.call(method, parse(params));
    EXPECT_FALSE(r.has_value()) << method;
    return r ? std::string() : r.error();
  }
  // Runs a call that must succeed and returns its result, or null if it failed. A null is empty()
  // too, so this check is what tells a failed call from an empty list in the tests that expect
  // one.
  Json ok(std::string_view method, std::string_view params) {
    auto r = backend.call(method, parse(params));
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  Headless backend;
};

// A search that is missing, not a string or empty filters nothing: those forms must give as many
// rows as the command table has.
TEST_F(HeadlessTest, CommandList) {
  const std::size_t all = quarn_engine::cmd::command_specs().size();
  EXPECT_EQ(ok("engine.commands", "{}").size(), all);
  EXPECT_EQ(ok("engine.commands", "null").size(), all);
  EXPECT_EQ(ok("engine.commands", R"({"search":5})").size(), all);
  EXPECT_EQ(ok("engine.commands", R"({"search":""})").size(), all);
  EXPECT_EQ(ok("engine.commands", R"({"search":"UNDO"})"), ok("engine.commands", R"({"search":"undo"})"));
  EXPECT_FALSE(ok("engine.commands", R"({"search":"undo"})").empty());
  // A row found only through a ribbon name.
  namespace uc = quarn_core::unicode;
  // Looks for the first command with a ribbon name that occurs in neither its id nor its label,
  // searches for that name and expects the command among the rows. One such command is enough, so
  // the test returns there.
  for (const auto& spec : quarn_engine::cmd::command_specs()) {
    for (auto name : spec.menu) {
      const std::string lower = uc::ascii_lower(name);
      // A name contained in the id or label would be found without the ribbon path, so it proves
      // nothing here and is passed over.
      if (uc::ascii_lower(spec.id).find(lower) != std::string::npos ||
          uc::ascii_lower(spec.label).find(lower) != std::string::npos)
        continue;
      bool found = false;
      for (const auto& row : ok("engine.commands", Json{{"search", name}}.dump()))
        if (row["id"] == spec.id) found = true;
      EXPECT_TRUE(found) << spec.id << " by " << name;
      return;
    }
  }
  // Reached when the loop met no suitable command. Without this failure the test would pass having
  // checked nothing.
  ADD_FAILURE() << "no command is found only through a ribbon name";
}

// A search ranks the rows by the words they hold, in any order, over id,
// label, ribbon path and parameter text; the rows named by them come first.
TEST_F(HeadlessTest, CommandSearchRanksByTheWordsHeld) {
  // Several of these words are missing from the id they must find: `dropdown` is not in
  // data.validation, `transpose` not in edit.pasteSpecial, `new` not in home.insertSheet. A search
  // over ids alone would fail on them.
  const std::pair<const char*, const char*> cases[] = {
      {"insert rows", "home.insertRows"}, {"rows INSERT", "home.insertRows"}, {"delete rows", "home.deleteRows"},
      {"new sheet", "home.insertSheet"},  {"dropdown", "data.validation"},    {"transpose", "edit.pasteSpecial"},
      {"remove duplicates", "data.removeDuplicates"}};
  for (const auto& [search, id] : cases) {
    // These cases ask that the command is listed, at whatever rank; the two lookups of row [0]
    // after the loop are the ones that fix the order.
    const Json found = ok("engine.commands", Json{{"search", search}}.dump());
    bool listed = false;
    for (const auto& row : found) listed = listed || row["id"] == id;
    EXPECT_TRUE(listed) << search << " finds no " << id;
  }
  EXPECT_EQ(ok("engine.commands", R"({"search":"insert rows"})")[0]["id"], "home.insertRows");
  EXPECT_EQ(ok("engine.commands", R"({"search":"delete rows"})")[0]["id"], "home.deleteRows");
  // When no word is held by a command, the answer is an empty list and not an error.
  EXPECT_TRUE(ok("engine.commands", R"({"search":"zzzz qqqq"})").empty());
  // A word no command holds leaves the rows holding the others.
  const Json insert = ok("engine.commands", R"({"search":"insert zzzz"})");
  ASSERT_FALSE(insert.empty());
  // The unknown third word must not upset the ranking either: the row holding the other two still
  // comes first.
  EXPECT_EQ(ok("engine.commands", R"({"search":"insert rows zzzz"})")[0]["id"], "home.insertRows");
}

// A command can be run wrapped in engine.execute or by using its own name as the method, as
// cell.get is here; both forms are tried, with the refusals of each.
TEST_F(HeadlessTest, ExecuteAndBareCommands) {
  ok("engine.execute", R"({"command":"cell.set","params":{"cell":"A1","input":"=2*3"}})");
  EXPECT_EQ(ok("cell.get", R"({"cell":"A1"})")["value"], 6);
  EXPECT_EQ(error("engine.execute", R"({"params":{}})"), "engine.execute: missing `command`");
  EXPECT_EQ(error("engine.execute", "null"), "engine.execute: missing `command`");
  EXPECT_EQ(error("engine.execute", R"({"command":"home.bold","params":[]})"),
            "engine.execute: `params` of `home.bold` must be an object");
  EXPECT_EQ(error("engine.execute", R"({"command":"no.such"})"), "unknown command `no.such`");
  EXPECT_EQ(error("no.such", "{}"), "unknown method `no.such`");
  // The target has to be a JSON number that can be an id: the string "1" is refused although it
  // holds a digit, and so is -1. With engine.execute the target stands beside `command`, not
  // inside `params`.
  EXPECT_EQ(error("cell.get", R"({"cell":"A1","window":"1"})"), "`window` must be a window or workbook id number");
  EXPECT_EQ(error("engine.execute", R"({"command":"cell.get","params":{"cell":"A1"},"doc":-1})"),
            "`doc` must be a window or workbook id number");
  // 777 has the right form but matches no window, which gives a different message from a malformed
  // target.
  EXPECT_EQ(error("cell.get", R"({"cell":"A1","window":777})"), "no open window has id 777");

  // Both targets: the window wins and neither key reaches the command.
  const auto window = backend.session().documents.windows().at(0).id;
  ok("cell.set", Json{{"cell", "B1"}, {"input", "x"}, {"window", window}, {"doc", 999}}.dump());
  const Json journal = ok("engine.journal", "{}");
  ASSERT_FALSE(journal.empty());
  // The whole entry is compared, so a `window` or `doc` left in the parameters would fail it. The
  // first entry is the write made through engine.execute, recorded under the command it ran.
  EXPECT_EQ(journal.back(), parse(R"({"command":"cell.set","params":{"cell":"B1","input":"x"}})"));
  EXPECT_EQ(journal.front()["command"], "cell.set");

  // A window command reads `window` itself: 777 is no target here.
  EXPECT_TRUE(ok("window.list", R"({"window":777})").is_array());
}

// A misspelled key is refused by name over MCP, not answered with null.
TEST_F(HeadlessTest, ExecuteCommandRefusesAMisspelledKey) {
  // The sort command takes `keys` in other tests' terms; here `key` must be reported by name, and
  // the empty undo stack shows that no sort was recorded.
  const auto r = calls::call_tool(backend, "execute_command",
                                  parse(R"({"command":"data.sort","params":{"key":[{"column":"A"}]}})"));
  ASSERT_TRUE(r.is_error);
  ASSERT_FALSE(r.content.empty());
  EXPECT_NE(r.content[0].find("unknown key `key`"), std::string::npos) << r.content[0];
  EXPECT_TRUE(backend.session().active_doc()->undo.empty());
}

// The categories the tool's text offers find their functions, and the text
// lists every category.
TEST_F(HeadlessTest, ListFunctionsFindsTheCategoriesItsTextOffers) {
  const auto* row = tools::find_tool_row("list_functions");
  ASSERT_NE(row, nullptr);
  EXPECT_NE(row->description.find("Math & Trig (MathTrig), Statistical"), std::string::npos) << row->description;
  // These are the display names, with spaces and `&`, as a caller would copy them from the tool's
  // text, which also gives the short form `MathTrig`.
  for (const char* category : {"Math & Trig", "Lookup & Reference"}) {
    const Json args = {{"category", category}};
    const auto r = calls::call_tool(backend, "list_functions", args);
    ASSERT_FALSE(r.is_error) << category;
    ASSERT_FALSE(r.content.empty());
    // An empty list would not be an error either, so the text is searched for a "name" key to
    // prove that at least one function was found.
    EXPECT_NE(r.content[0].find("\"name\""), std::string::npos) << category << ": " << r.content[0].substr(0, 200);
  }
  const auto none = calls::call_tool(backend, "list_functions", parse(R"({"category":"Maths"})"));
  ASSERT_TRUE(none.is_error);
  // Only the start is compared, because the list of categories goes on after Financial.
  EXPECT_TRUE(none.content[0].starts_with(
      "list_functions: invalid parameters for `category`: no category `Maths`: the categories are Financial,"))
      << none.content[0];
}

// The calls a tool's text gives as examples ("Example: {…}." or "Examples:
// {…}; {…}."), as JSON texts.
std::vector<std::string> examples(std::string_view text) {
  // Collects the examples by counting brackets, since they may nest and may hold brackets inside
  // strings. A text with neither marker gives an empty list.
  std::vector<std::string> out;
  std::size_t at = text.find("Example: ");
  if (at == std::string_view::npos) at = text.find("Examples: ");
  if (at == std::string_view::npos) return out;
  // Both markers end in their one space, so the first space found from `at` is followed directly
  // by the opening brace.
  at = text.find(' ', at) + 1;
  // Stops at whatever is not an opening brace, such as the full stop that ends the list.
  while (at < text.size() && text[at] == '{') {
    int depth = 0;
    bool quoted = false;
    std::size_t end = at;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (quoted) {
        // Skips the escaped character, so that `\"` does not end the string.
        if (c == '\\') ++end;
        else if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        // Leaves `end` on the closing brace. In `Examples: {"a":"}"}; {"b":[{}]}.` the first
        // example starts at 10; the brace at 16 is quoted and not counted, the one at 18 brings
        // the depth to 0. That gives substr(10, 9), and `at` moves to 19, then past "; " to 21,
        // where the second example begins.
        break;
      }
    }
    out.emplace_back(text.substr(at, end + 1 - at));
    at = end + 1;
    if (text.substr(at).starts_with("; ")) at += 2;
  }
  return out;
}

// Every example a tool's description gives passes the argument check and
// runs, in catalogue order on one workbook, as an agent would try them.
TEST_F(HeadlessTest, EveryExampleInAToolDescriptionRuns) {
  std::size_t ran = 0;
  for (const auto& row : tools::tool_rows()) {
    for (const std::string& example : examples(row.description)) {
      const Json args = parse(example);
      // An ASSERT, because the argument check and the call below are meant for an object.
      ASSERT_TRUE(args.is_object()) << row.name << ": " << example;
      EXPECT_EQ(tools::check_arguments(row.name, args), std::nullopt) << row.name << ": " << example;
      const auto r = calls::call_tool(backend, row.name, args);
      EXPECT_FALSE(r.is_error) << row.name << ": " << example << ": " << r.content[0];
      ++ran;
    }
  }
  // Guards against examples that the scan misses, which would otherwise go untested in silence.
  // Adding an example to a description, or removing one, means changing this number.
  EXPECT_EQ(ran, 7u);
  EXPECT_EQ(examples("Examples: {\"a\":\"}\"}; {\"b\":[{}]}."), (std::vector<std::string>{R"({"a":"}"})", R"({"b":[{}]})"}));
  // What they did.
  const auto& wb = *backend.session().active_doc()->workbook;
  // The loop proves no more than that the calls reported no error; this looks at the workbook they
  // worked on.
  EXPECT_EQ(wb.sheet_count(), 2u);
}

// Errors of the commands a tool runs are said in the tool's terms, with
// what to do, never naming a command the caller did not call.
TEST_F(HeadlessTest, ToolErrorsNameNoInternalCommand) {
  // The counterpart of error() for tools: a tool reports failure by a flag, with the message as
  // its first content text.
  auto text = [&](std::string_view tool, std::string_view args) {
    const auto r = calls::call_tool(backend, tool, parse(args));
    EXPECT_TRUE(r.is_error) << tool << " " << args;
    return r.content.empty() ? std::string() : r.content[0];
  };
  // A filled cell in row 300,000 makes the sheet's contents reach below the last row of both
  // ranges read next.
  ASSERT_FALSE(calls::call_tool(backend, "set_cell", parse(R"({"cell":"E300000","input":"1"})")).is_error);
  // Five columns by 200,001 rows make 1,000,005 cells. The advice comes from the limit: 1,000,000
  // / 5 = 200,000 rows, and the read below of exactly that size must pass.
  EXPECT_EQ(text("read_range", R"({"range":"A1:E200001"})"),
            "read_range: A1:E200001 is 1,000,005 cells, more than the 1,000,000 one read takes: read it in parts of "
            "at most 200,000 rows, such as A1:E200000");
  EXPECT_FALSE(calls::call_tool(backend, "read_range", parse(R"({"range":"A1:E200000"})")).is_error);
  // The caller who names a command hears it named.
  EXPECT_FALSE(calls::call_tool(backend, "execute_command", parse(R"({"command":"file.close","params":{"force":true}})"))
                   .is_error);
  EXPECT_EQ(backend.session().active_doc(), nullptr);
  const std::string none = ": no workbook open: open one with open_workbook or new_workbook";
  // get_cell and sort_range are given arguments, so that their refusal is about the workbook and
  // not about a missing parameter.
  for (const char* tool : {"read_range", "inspect_workbook", "undo", "get_cell", "sort_range"})
    EXPECT_EQ(text(tool, tool == std::string_view("get_cell")     ? R"({"cell":"A1"})"
                         : tool == std::string_view("sort_range") ? R"({"keys":["A"]})"
                                                                  : "{}"),
              tool + none);
  EXPECT_EQ(text("execute_command", R"({"command":"edit.undo"})"),
            "execute_command: command `edit.undo` is not available right now: no workbook open");
}

// A call that can't do what it was given is refused, saying why, and
// changes nothing; a mistake is blamed on the argument that holds it.
TEST_F(HeadlessTest, CallsDoWhatTheySayOrRefuse) {
  auto text = [&](std::string_view tool, std::string_view args) {
    const auto r = calls::call_tool(backend, tool, parse(args));
    EXPECT_TRUE(r.is_error) << tool << " " << args;
    return r.content.empty() ? std::string() : r.content[0];
  };
  ASSERT_FALSE(calls::call_tool(backend, "set_cell", parse(R"({"cell":"A1","input":"1"})")).is_error);
  // Taken after the setup write, so `steps` counts that write and the refused calls are measured
  // against it.
  const auto& doc = *backend.session().active_doc();
  const auto steps = doc.undo.size();
  EXPECT_EQ(text("write_range", R"({"range":"H1:H2","values":[[1],[2],[3],[4],[5],[6]]})"),
            "write_range: invalid parameters for `values`: 6 rows \u00d7 1 column, larger than H1:H2 (2 rows \u00d7 1 "
            "column): give a range of that size, or its top-left cell alone to write from it");
  EXPECT_EQ(text("write_range", R"({"range":"A1","values":[1,2,3]})"),
            "write_range: invalid parameters for `values`: rows of cells are lists: row 1 is 1, not a list (write "
            "[[1,2,3]] for a row of cells, [[1],[2],[3]] for a column)");
  // Zero steps could pass as a success that does nothing; it has to be refused instead.
  EXPECT_EQ(text("undo", R"({"steps":0})"), "undo: invalid parameters for `steps`: 0 steps undo nothing: give 1 or more");
  // Both checks are needed: writing [1,2,3] from A1 would leave 1 in A1 as well, and only the
  // number of undo steps would give it away.
  EXPECT_EQ(doc.undo.size(), steps);
  EXPECT_EQ(doc.workbook->sheet(0)->value(0, 0), quarn_core::Value::number(1));
  EXPECT_EQ(text("set_cell", R"({"cell":"Nope!A1","input":1})"),
            "set_cell: invalid parameters for `cell`: no sheet named `Nope`");
  EXPECT_EQ(text("get_cell", R"({"cell":"Nope!A1"})"), "get_cell: invalid parameters for `cell`: no sheet named `Nope`");
}

TEST_F(HeadlessTest, NoUiAndPing) {
  const std::string no_ui =
      ": no UI in headless mode: start the app with `quarn --control 7979` and run the MCP server with "
      "`quarn-cli mcp --connect 7979`";
  // Under `ui.` even a made-up name gets the no-UI message, while the `app.` names have to match
  // in full: `app.screensho`, one letter short, is an unknown method.
  for (const char* m : {"ui.screenshot", "ui.anything", "app.screenshot", "app.screenshotWindow"})
    EXPECT_EQ(error(m, "{}"), std::string(m) + no_ui);
  EXPECT_EQ(error("app.screensho", "{}"), "unknown method `app.screensho`");
  // ping answers whatever its parameters are, even a list.
  EXPECT_EQ(ok("ping", "[1]"), "pong");
  EXPECT_FALSE(backend.has_ui());
  EXPECT_EQ(backend.describe(), "headless (in-process engine, no window)");
}

// A tool call that changes the document is one undo step, all or nothing.
TEST_F(HeadlessTest, ToolCallsAreOneStepAllOrNothing) {
  auto& doc = *backend.session().active_doc();
  // Looks up the style id again at each use, because the calls in between give the cell another
  // style.
  auto bold_a1 = [&] {
    const auto& wb = *doc.workbook;
    return wb.styles.get(wb.sheet(0)->style_id(0, 0)).font.bold;
  };
  // The bold is valid and the font size is not. The valid half must not stay, neither in the cell
  // nor as an undo step or journal entry.
  auto r = calls::call_tool(backend, "format_range", parse(R"({"range":"A1","bold":true,"fontSize":500})"));
  EXPECT_TRUE(r.is_error);
  EXPECT_FALSE(bold_a1());
  EXPECT_TRUE(doc.undo.empty());
  EXPECT_TRUE(ok("engine.journal", "{}").empty());

  r = calls::call_tool(backend, "format_range", parse(R"({"range":"A1:B2","bold":true,"italic":true})"));
  ASSERT_FALSE(r.is_error) << r.content[0];
  EXPECT_TRUE(bold_a1());
  // Two properties over four cells still make one step, under the tool's own label, and no group
  // is left open. The single undo below then takes the bold back.
  ASSERT_EQ(doc.undo.size(), 1u);
  EXPECT_EQ(doc.undo.back().label, "Format range");
  EXPECT_TRUE(backend.session().groups.empty());
  calls::call_tool(backend, "undo", Json::object());
  EXPECT_FALSE(bold_a1());

  // A number format that is neither a name nor a code is refused, naming
  // the names; nothing is formatted.
  const std::size_t steps = doc.undo.size();
  r = calls::call_tool(backend, "format_range", parse(R"({"range":"A1","bold":true,"numberFormat":"Percent"})"));
  ASSERT_TRUE(r.is_error);
  EXPECT_NE(r.content[0].find("`Percent` is neither a number format code nor one of the named formats: General, "),
            std::string::npos)
      << r.content[0];
  EXPECT_FALSE(bold_a1());
  EXPECT_EQ(doc.undo.size(), steps);

  // The filter command fails (a column outside the filter): the selection
  // its range made is taken back.
  doc.selection = quarn_engine::Selection::at(4, 4);
  // The selection was put at (4, 4), outside columns A and B, so one left on A1:B9 by the failed
  // call would show.
  r = calls::call_tool(backend, "filter", parse(R"({"range":"A1:B9","column":"Z","values":["x"]})"));
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(doc.selection, quarn_engine::Selection::at(4, 4));

  // Batch refusals before anything runs.
  EXPECT_EQ(error("engine.batch", "{}"), "engine.batch: missing `steps`");
  EXPECT_EQ(error("engine.batch", R"({"steps":[{"params":{}}]})"), "engine.batch: every step needs a `command`");
  // The batch call itself succeeds and reports the failure in its result. `failed` counts steps
  // from 0, so 1 is the second step; the first one's write to A1 must not remain, which the null
  // cell below confirms.
  EXPECT_EQ(ok("engine.batch", R"({"steps":[{"command":"cell.set","params":{"cell":"A1","input":"1"}},)"
                               R"({"command":"no.such"}]})"),
            parse(R"({"error":"unknown command `no.such`","failed":1})"));
  EXPECT_EQ(doc.workbook->sheet(0)->cell(0, 0), nullptr);
}

}  // namespace
}  // namespace headless_test
}  // namespace quarn_mcp::headless
