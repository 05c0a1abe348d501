#include "mcp/tools.h"

#include <set>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/command.h"

namespace quarn_mcp::tools {
namespace tools_test {
namespace {

Json parse(std::string_view text) {
  auto j = quarn_core::json::parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

// The table is the one home of the tools and their order: "tools/list"
// gives its rows as they stand, each with a schema, hints and target
// properties that follow the row, and a way to run that reaches a command of
// the command table (or a method of the backend).
TEST(ToolCatalogue, TwentyTwoToolsOfTheTableWithTargetsWhereTheyAct) {
  const std::span<const ToolRow> rows = tool_rows();
  // Copies, read through the non-const operator[], so a missing member
  // reads as null and fails a check rather than an assertion of the library.
  Json defs = tool_definitions();
  Json base = base_tool_definitions();
  ASSERT_EQ(rows.size(), 22u);
  ASSERT_EQ(defs.size(), rows.size());
  ASSERT_EQ(base.size(), rows.size());
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ToolRow& row = rows[i];
    const std::string name(row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "two rows named " << name;
    EXPECT_TRUE(!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos) << name;
    EXPECT_EQ(find_tool_row(row.name), &row) << name;
    EXPECT_FALSE(row.title.empty() || row.description.empty()) << name;

    Json& d = defs[i];
    Json own = row.schema;
    EXPECT_EQ(d["name"], name);
    EXPECT_EQ(d["title"], row.title) << name;
    EXPECT_EQ(d["description"], row.description) << name;
    EXPECT_EQ(d["annotations"]["title"], d["title"]) << name;
    EXPECT_EQ(d["annotations"]["readOnlyHint"], row.read_only) << name;
    EXPECT_EQ(d["annotations"]["destructiveHint"], row.destructive) << name;
    // Read-only tools destroy nothing.
    EXPECT_FALSE(row.read_only && row.destructive) << name;

    // Every tool has an object schema that refuses what it does not name,
    // and requires only what it names.
    Json& schema = d["inputSchema"];
    EXPECT_EQ(schema["type"], "object") << name;
    EXPECT_EQ(schema["additionalProperties"], false) << name;
    ASSERT_TRUE(schema["properties"].is_object()) << name;
    for (const auto& r : schema.value("required", Json::array())) EXPECT_TRUE(schema["properties"].contains(r)) << name;
    EXPECT_EQ(base[i]["inputSchema"], own) << name;
    Json untouched = schema;
    untouched["properties"].erase("window");
    untouched["properties"].erase("doc");
    EXPECT_EQ(untouched, own) << name;

    // Targets where the tool acts, and only there; the base list has none.
    const bool targeted = schema["properties"].contains("window");
    EXPECT_EQ(targeted, row.targeted) << name;
    EXPECT_EQ(schema["properties"].contains("doc"), row.targeted) << name;
    EXPECT_EQ(untargeted(row.name), !row.targeted) << name;
    EXPECT_FALSE(base[i]["inputSchema"]["properties"].contains("window")) << name;
    EXPECT_FALSE(base[i]["inputSchema"]["properties"].contains("doc")) << name;

    // One way to run: steps of its own, or a command given the picks of
    // the arguments (each one the tool takes).
    EXPECT_NE(row.steps != nullptr, !row.command.empty()) << name;
    EXPECT_TRUE(row.steps == nullptr || (row.picks.empty() && !row.method)) << name;
    for (const std::string_view pick : row.picks)
      EXPECT_TRUE(own["properties"].contains(pick)) << name << ": " << pick;
    if (row.command.empty()) continue;
    const auto* spec = quarn_engine::cmd::find_command(row.command);
    if (row.method && spec == nullptr) {
      EXPECT_TRUE(row.command.starts_with("engine.")) << name << ": " << row.command;
    } else {
      ASSERT_NE(spec, nullptr) << name << ": " << row.command;
      EXPECT_FALSE(spec->arrives_later) << name << ": " << row.command;
    }
  }
}

// What the catalogue says of particular tools, found by name.
TEST(ToolCatalogue, HintsAndSchemasOfParticularTools) {
  const Json& defs = tool_definitions();
  auto def = [&](std::string_view name) -> const Json& {
    for (const Json& d : defs)
      if (d["name"] == name) return d;
    ADD_FAILURE() << "no tool " << name;
    static const Json kNone;
    return kNone;
  };
  // Only what can destroy data or files no undo brings back: commands that
  // delete sheets or close without saving, files written over.
  for (const Json& d : defs) {
    const std::string name = d["name"];
    EXPECT_EQ(d["annotations"]["destructiveHint"],
              name == "execute_command" || name == "save_workbook" || name == "screenshot")
        << name;
  }
  // The tools that act on the backend itself, not in a window or workbook,
  // take no target.
  for (const Json& d : defs) {
    const std::string name = d["name"];
    EXPECT_EQ(d["inputSchema"]["properties"].contains("window"),
              name != "list_windows" && name != "list_commands" && name != "open_workbook" &&
                  name != "new_workbook" && name != "screenshot" && name != "list_functions")
        << name;
  }
  EXPECT_EQ(def("read_range")["annotations"]["readOnlyHint"], true);
  EXPECT_EQ(def("write_range")["annotations"]["readOnlyHint"], false);
  // A screenshot writes a file.
  EXPECT_EQ(def("screenshot")["annotations"]["readOnlyHint"], false);
  // Headless, the screenshot tool is not offered; the others keep their order.
  EXPECT_EQ(listed_tools(true), defs);
  Json without = defs;
  for (std::size_t i = 0; i < without.size(); ++i)
    if (without[i]["name"] == "screenshot") without.erase(i--);
  ASSERT_EQ(without.size(), defs.size() - 1);
  EXPECT_EQ(listed_tools(false), without);
  EXPECT_FALSE(def("list_windows")["inputSchema"].contains("required"));
  EXPECT_EQ(def("write_range")["inputSchema"]["required"], parse(R"(["range","values"])"));
  const Json& borders = def("format_range")["inputSchema"]["properties"]["borders"];
  EXPECT_FALSE(borders.contains("type"));
  EXPECT_EQ(borders["oneOf"][0]["enum"].size(), 18u);
  EXPECT_EQ(def("set_cell")["inputSchema"]["properties"]["input"]["type"], parse(R"(["string","number","boolean"])"));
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
      // Bounds, patterns and the elements of lists are checked as well.
      {"undo", R"({"steps":-1})", "undo: `steps` takes a whole number from 1, not -1"},
      {"undo", R"({"steps":0})", "undo: `steps` takes a whole number from 1, not 0"},
      {"redo", R"({"steps":0})", "redo: `steps` takes a whole number from 1, not 0"},
      {"format_range", R"({"range":"A1","fontSize":500})",
       "format_range: `fontSize` takes a number from 1 to 409, not 500"},
      {"format_range", R"({"range":"A1","fillColor":"red"})",
       R"(format_range: `fillColor` takes Background color "#RRGGBB" or "none", not "red")"},
      {"format_range", R"({"range":"A1","fillColor":"#FFEE00","fontColor":"auto"})", nullptr},
      {"format_range", R"({"range":"A1","fontColor":"#FFEE0"})",
       R"(format_range: `fontColor` takes Text color "#RRGGBB" or "auto", not "#FFEE0")"},
      {"format_range", R"({"range":"A1","fontName":""})", R"(format_range: `fontName` takes a text that is not empty, not "")"},
      {"format_range", R"({"range":"A1","borders":{"preset":"all","style":"wavy"}})",
       "format_range: `borders.style` takes thin, medium, thick, dashed, dotted, double, hair, mediumDashed, dashDot, "
       "mediumDashDot, dashDotDot, slantDashDot, none, not \"wavy\""},
      {"format_range", R"({"range":"A1","borders":{"preset":"all","color":"blue"}})",
       R"(format_range: `borders.color` takes Border color "#RRGGBB" or "auto", not "blue")"},
      {"create_table", R"({"range":"A1:B3","style":"TableStyleMedium99"})",
       "create_table: `style` takes Table style: TableStyleLight1 to 21, TableStyleMedium1 to 28, TableStyleDark1 to "
       "11 or None, e.g. \"TableStyleMedium2\" (default), \"TableStyleLight9\", not \"TableStyleMedium99\""},
      {"create_table", R"({"range":"A1:B3","style":"TableStyleDark11"})", nullptr},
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
      {"write_range", R"({"range":"A1","values":[[{"deep":1}]]})",
       "write_range: `values[0][0]` takes a text, a number, true or false, or null, not an object"},
      {"write_range", R"({"range":"A1","values":[[1],[[1,2]]]})",
       "write_range: `values[1][0]` takes a text, a number, true or false, or null, not a list"},
      {"write_range", R"({"range":"A1","values":[["a",1,true,null]]})", nullptr},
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
