/*
 * Pins down how lines of text become commands and how those commands run in a session.
 * parse_command answers in two layers: an error for a malformed line, otherwise an optional
 * command that is empty when the line is to be skipped. script_lines cuts a script into the lines
 * such a parser can take, exec runs an id with its JSON params against a session, and sheet_value
 * decides whether text names a sheet or gives its number. Most tests walk a table of inputs and
 * stream the input on failure, so the failing row can be told apart.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "quarn-cli/run.h"

namespace quarn_cli {
namespace run_test {
namespace {

using Json = nlohmann::json;

TEST(ParseCommand, SkippedLines) {
  // Leading blanks, including a no-break space, are passed over before the line is judged empty or
  // a comment.
  for (const char* line : {"", "   ", "\t \u00a0", "# note", "  // note", "#", "//x"}) {
    auto c = parse_command(line);
    ASSERT_TRUE(c) << line << ": " << c.error();
    EXPECT_FALSE(*c) << line;
  }
}

// The id ends at "=", a space or a tab, and what follows is read as JSON of whatever type. No
// params, or nothing after "=", gives an empty object; an id that no command has still parses,
// since exec is what rejects it.
TEST(ParseCommand, PlainForms) {
  struct Case {
    const char* line;
    const char* id;
    Json params;
  } cases[] = {
      {"cell.get", "cell.get", Json::object()},
      {"cell.get=", "cell.get", Json::object()},
      {"  cell.get=  ", "cell.get", Json::object()},
      {"cell.set={\"cell\":\"A1\",\"input\":\"1\"}", "cell.set", Json{{"cell", "A1"}, {"input", "1"}}},
      {"cell.set {\"cell\":\"B2\"}", "cell.set", Json{{"cell", "B2"}}},
      {"cell.set\t{\"cell\":\"B2\"}", "cell.set", Json{{"cell", "B2"}}},
      {"x=[1,2]", "x", Json::array({1, 2})},
      {"x=5", "x", 5},
      {"x= \"s\" ", "x", "s"},
      {"unknown.id", "unknown.id", Json::object()},
  };
  for (const auto& c : cases) {
    auto r = parse_command(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error();
    ASSERT_TRUE(*r) << c.line;
    EXPECT_EQ((*r)->id, c.id) << c.line;
    EXPECT_EQ((*r)->params, c.params) << c.line;
  }
}

TEST(ParseCommand, JsonForms) {
  auto a = parse_command(R"({"command": "cell.get", "params": {"cell": "A1"}})");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->id, "cell.get");
  EXPECT_EQ((*a)->params, (Json{{"cell", "A1"}}));
  // "id" is accepted in place of "command".
  auto b = parse_command(R"(  {"id": "x.y"}  )");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->id, "x.y");
  EXPECT_EQ((*b)->params, Json::object());
  auto c = parse_command(R"({"command": "x", "params": [1]})");
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->params, Json::array({1}));
  // An explicit null is kept as null, unlike absent params, which become an empty object.
  auto d = parse_command(R"({"command": "x", "params": null})");
  ASSERT_TRUE(d && *d);
  EXPECT_TRUE((*d)->params.is_null());
}

TEST(ParseCommand, Errors) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {R"({"command": "x", "comment": 1})", "unknown key `comment`: a line is {\"command\": \"id\", \"params\": {\u2026}}"},
      {R"({"z": 1, "command": "x", "b": 2})", "unknown keys `b`, `z`: a line is {\"command\": \"id\", \"params\": {\u2026}}"},
      {R"({"command": 5})", "JSON command needs a `command` field"},
      {R"({"command": 5, "id": "x"})", "JSON command needs a `command` field"},
      {R"({"params": {}})", "JSON command needs a `command` field"},
      {"cell.set = {}", "cell.set: bad JSON params: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_command(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error(), c.want) << c.line;
  }
  auto bad = parse_command("{nope");
  ASSERT_FALSE(bad);
  // Only the prefix is compared, because the rest is the JSON reader's own wording.
  EXPECT_TRUE(bad.error().starts_with("bad JSON: ")) << bad.error();
  auto bad_params = parse_command("x={");
  ASSERT_FALSE(bad_params);
  EXPECT_TRUE(bad_params.error().starts_with("x: bad JSON params: ")) << bad_params.error();
  // Text that is not UTF-8 is refused by the JSON reader, not passed on.
  EXPECT_FALSE(parse_command("x=\"\xff\""));
}

TEST(ScriptLines, EndingsAndNumbering) {
  using V = std::vector<std::string_view>;
  // A newline ends a line rather than starting another, so "a\n" is one line and "\n" is one empty
  // line. Blank lines inside are kept, which keeps an index in step with the line number. "\r" is
  // dropped only before "\n".
  EXPECT_EQ(script_lines(""), V{});
  EXPECT_EQ(script_lines("a"), V{"a"});
  EXPECT_EQ(script_lines("a\n"), V{"a"});
  EXPECT_EQ(script_lines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(script_lines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(script_lines("a\rb\n\n"), (V{"a\rb", ""}));
  EXPECT_EQ(script_lines("\n"), V{""});
}

TEST(Exec, ResultsAndErrors) {
  auto s = new_session();
  auto read = exec(*s, "sheet.read", Json{{"range", "A1"}});
  ASSERT_TRUE(read) << read.error();
  // The answer is a list of rows even for one cell, and an empty cell reads as null.
  EXPECT_EQ((*read)["values"], Json::array({Json::array({nullptr})}));
  EXPECT_EQ(exec(*s, "no.such", Json::object()).error(), "unknown command `no.such`");
}

TEST(ActivateSheet, NumberOrName) {
  auto s = new_session();
  EXPECT_TRUE(activate_sheet(*s, std::nullopt));
  // The workbook is cloned, changed and put back as a new shared object. The added sheet is named
  // "2", so a digit string exists that is also a sheet name.
  quarn_model::Workbook wb = s->active_doc()->workbook->clone();
  wb.sheets.push_back(quarn_model::workbook::SheetRef::make(std::string("2")));
  s->active_doc()->workbook = std::make_shared<quarn_model::Workbook>(std::move(wb));
  struct Case {
    const char* text;
    Json want;
  } cases[] = {
      {"0", 0},
      {"+3", 3},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", "18446744073709551616"},
      {"2", "2"},  // a sheet has that name
      {"-1", "-1"},
      {"+", "+"},
      {"1.0", "1.0"},
      {"", ""},
      {"Sheet1", "Sheet1"},
  };
  // Digits with an optional plus become a number unless a sheet has that name, so "007" gives 7
  // but "2" stays text. The largest 64-bit unsigned value still fits; one more overflows and stays
  // text, as do "-1" and "1.0".
  for (const auto& c : cases) EXPECT_EQ(sheet_value(*s, c.text), c.want) << c.text;
}

}  // namespace
}  // namespace run_test
}  // namespace quarn_cli
