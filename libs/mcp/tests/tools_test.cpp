#include "mcp/tools.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace quarn_mcp::tools {
namespace tools_test {
namespace {

Json parse(std::string_view text) {
  auto j = quarn_core::json::parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

TEST(ToolCatalogue, TwentyTwoToolsInOrderWithTargetsWhereTheyAct) {
  const Json& defs = tool_definitions();
  ASSERT_EQ(defs.size(), 22u);
  const char* names[] = {"execute_command", "list_windows", "list_commands", "inspect_workbook", "read_range",
                         "write_range",     "set_cell",     "get_cell",      "evaluate_formula", "select",
                         "format_range",    "insert_chart", "create_table",  "sort_range",       "filter",
                         "open_workbook",   "save_workbook", "new_workbook", "undo",             "redo",
                         "screenshot",      "list_functions"};
  for (std::size_t i = 0; i < 22; ++i) {
    const Json& d = defs[i];
    EXPECT_EQ(d["name"], names[i]);
    EXPECT_EQ(d["annotations"]["title"], d["title"]);
    // Only what can destroy data or files no undo brings back: commands that
    // delete sheets or close without saving, files written over.
    const std::string_view name = names[i];
    EXPECT_EQ(d["annotations"]["destructiveHint"],
              name == "execute_command" || name == "save_workbook" || name == "screenshot")
        << name;
    EXPECT_EQ(d["inputSchema"]["type"], "object");
    EXPECT_EQ(d["inputSchema"]["additionalProperties"], false);
    const bool targeted = d["inputSchema"]["properties"].contains("window");
    EXPECT_EQ(targeted, !untargeted(names[i])) << names[i];
    EXPECT_EQ(targeted, d["inputSchema"]["properties"].contains("doc"));
    // The base list has no target properties anywhere.
    EXPECT_FALSE(base_tool_definitions()[i]["inputSchema"]["properties"].contains("window"));
  }
  EXPECT_EQ(defs[4]["annotations"]["readOnlyHint"], true);
  EXPECT_EQ(defs[5]["annotations"]["readOnlyHint"], false);
  // A screenshot writes a file.
  EXPECT_EQ(defs[20]["annotations"]["readOnlyHint"], false);
  // Headless, the screenshot tool is not offered.
  EXPECT_EQ(listed_tools(true), defs);
  ASSERT_EQ(listed_tools(false).size(), 21u);
  for (const auto& d : listed_tools(false)) EXPECT_NE(d["name"], "screenshot");
  EXPECT_FALSE(defs[1]["inputSchema"].contains("required"));
  EXPECT_EQ(defs[5]["inputSchema"]["required"], parse(R"(["range","values"])"));
  const Json& borders = defs[10]["inputSchema"]["properties"]["borders"];
  EXPECT_FALSE(borders.contains("type"));
  EXPECT_EQ(borders["oneOf"][0]["enum"].size(), 18u);
  EXPECT_EQ(defs[6]["inputSchema"]["properties"]["input"]["type"], parse(R"(["string","number","boolean"])"));
}

TEST(ToolCatalogue, ArgumentCheck) {
  struct Case {
    const char* tool;
    const char* args;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"nope", "{}", "unknown tool `nope`"},
      {"get_cell", "[]", "tool arguments must be an object"},
      {"set_cell", R"({"cell":5,"input":"x"})", R"(set_cell: argument `cell` must be of type "string")"},
      {"set_cell", R"({"cell":"A1","input":null})", "set_cell: missing required argument `input`"},
      {"set_cell", R"({"cell":"A1","input":[1]})",
       R"(set_cell: argument `input` must be of type ["string","number","boolean"])"},
      {"set_cell", R"({"input":1})", "set_cell: missing required argument `cell`"},
      // A misspelt argument is named, with the ones the tool takes.
      {"set_cell", R"({"cel":"A1","input":1})",
       "set_cell: unknown argument `cel` (it takes cell, doc, input, window)"},
      {"get_cell", R"({"cell":null})", "get_cell: missing required argument `cell`"},
      {"undo", R"({"steps":2})", nullptr},
      {"undo", R"({"steps":2.0})", R"(undo: argument `steps` must be of type "integer")"},
      {"undo", R"({"steps":-1})", nullptr},
      {"format_range", R"({"range":"A1","fontSize":500})", nullptr},
      {"format_range", R"({"range":"A1","horizontalAlign":"middle"})",
       R"(format_range: `horizontalAlign` must be one of ["left","center","right","justify"])"},
      {"format_range", R"({"range":"A1","borders":{"preset":"all","weight":2}})",
       "format_range: `borders` has no member `weight`: it takes {color?, preset, style?}"},
      {"format_range", R"({"range":"A1","borders":{"preset":"all","style":"thick"}})", nullptr},
      {"format_range", R"({"range":"A1","borders":{"style":"thick"}})",
       "format_range: `borders.preset` is missing: `borders` takes {color?, preset, style?}"},
      {"format_range", R"({"range":"A1","borders":{"preset":"diagonal"}})",
       "format_range: `borders.preset` takes bottom, top, left, right, none, all, outside, thickOutside, thickBottom, "
       "doubleBottom, topBottom, topThickBottom, topDoubleBottom, insideHorizontal, insideVertical, inside, "
       "diagonalDown, diagonalUp, not \"diagonal\""},
      {"format_range", R"({"range":"A1","borders":5})",
       "format_range: `borders` takes bottom, top, left, right, none, all, outside, thickOutside, thickBottom, "
       "doubleBottom, topBottom, topThickBottom, topDoubleBottom, insideHorizontal, insideVertical, inside, "
       "diagonalDown, diagonalUp or {color?, preset, style?}, not 5"},
      {"format_range", R"({"range":"A1","borders":"outside"})", nullptr},
      {"format_range", R"({"range":"A1","borders":"sideways"})",
       "format_range: `borders` takes bottom, top, left, right, none, all, outside, thickOutside, thickBottom, "
       "doubleBottom, topBottom, topThickBottom, topDoubleBottom, insideHorizontal, insideVertical, inside, "
       "diagonalDown, diagonalUp, not \"sideways\""},
      {"sort_range", R"({"keys":["B desc",{"column":"C"}]})", nullptr},
      {"sort_range", R"({"keys":[5]})", R"(sort_range: `keys[0]` takes a text or {column, order?}, not 5)"},
      // The wrong member is named by its path, with what it takes.
      {"sort_range", R"({"keys":["A",{"column":"C","order":"descending"}]})",
       R"(sort_range: `keys[1].order` takes asc, desc, not "descending")"},
      {"sort_range", R"({"keys":[{"column":"C","by":"color"}]})",
       "sort_range: `keys[0]` has no member `by`: it takes {column, order?}"},
      {"sort_range", R"({"keys":[{"column":7}]})", "sort_range: `keys[0].column` takes a text, not 7"},
      {"sort_range", R"({"keys":[]})", nullptr},
      {"list_windows", R"({"window":1})", "list_windows: unknown argument `window` (it takes none)"},
      {"read_range", R"({"window":1})", nullptr},
      {"read_range", R"({"range":null})", R"(read_range: argument `range` must be of type "string")"},
      {"read_range", R"({"sheet":1,"formulas":"yes"})", R"(read_range: argument `formulas` must be of type "boolean")"},
      {"read_range", R"({"extra":1})",
       "read_range: unknown argument `extra` (it takes doc, formatted, formulas, range, sheet, window)"},
      {"write_range", R"({"range":"A1","values":[[{"deep":1}]]})", nullptr},  // elements are not examined
      {"execute_command", R"({"command":"x","params":{"any":[1]}})", nullptr},
      {"new_workbook", R"({"sample":"taxes"})", R"(new_workbook: `sample` must be one of ["budget","sales","grades"])"},
  };
  for (const auto& c : cases) {
    auto got = check_arguments(c.tool, parse(c.args));
    if (c.error) {
      ASSERT_TRUE(got.has_value()) << c.tool << " " << c.args;
      EXPECT_EQ(*got, c.error) << c.args;
    } else {
      EXPECT_FALSE(got.has_value()) << c.tool << " " << c.args << ": " << got.value_or("");
    }
  }
}

TEST(ToolCatalogue, TypeNamesAndNestedMatching) {
  EXPECT_TRUE(type_matches("integer", Json(3)));
  EXPECT_FALSE(type_matches("integer", Json(3.0)));
  EXPECT_TRUE(type_matches("number", Json(3.5)));
  EXPECT_TRUE(type_matches("whatever", Json::array()));
  EXPECT_FALSE(type_matches("null", Json(0)));
  EXPECT_FALSE(schema_matches(parse(R"({"oneOf":[]})"), Json(1)));
  EXPECT_FALSE(schema_matches(parse(R"({"enum":[]})"), Json(1)));
  EXPECT_TRUE(schema_matches(parse(R"({"type":"object","required":["a"]})"), parse(R"({"a":1,"b":2})")));
  EXPECT_FALSE(schema_matches(parse(R"({"required":["a"]})"), parse(R"({"a":null})")));
  // Null members pass the property schema but must still be named.
  EXPECT_TRUE(schema_matches(parse(R"({"properties":{"a":{"type":"string"}}})"), parse(R"({"a":null})")));
  EXPECT_FALSE(schema_matches(parse(R"({"properties":{"a":{"type":"string"}}})"), parse(R"({"b":null})")));
}

}  // namespace
}  // namespace tools_test
}  // namespace quarn_mcp::tools
