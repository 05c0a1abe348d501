/*
 * Builds the catalogue of tools offered to an MCP client and checks the arguments of a call
 * against it. One table of rows is the source: it becomes a list of JSON definitions, and a second
 * copy of that list gains the window and doc arguments for tools that act on a target. Both lists
 * and the table are built on first use and kept in function-local statics, so pointers into them
 * stay valid. A call's arguments are checked by two parallel schema walks, one answering yes or no
 * and one wording the reason, so a schema keyword handled in one needs handling in the other.
 */
#include "mcp/tools.h"

#include <array>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "engine/cmd/formulas/catalogue.h"
#include "mcp/calls.h"

namespace quarn_mcp::tools {

// Sets no minLength or pattern, so an empty text passes the check. A row that needs more writes
// its schema out by hand, as fontName does to add minLength 1.
Json string(std::string_view description) {
  return Json{{"type", "string"}, {"description", description}};
}

// The word in also is accepted beside the hex form; an empty one leaves hex alone. It goes into
// the regular expression as it stands, so a character with a special meaning there keeps that
// meaning. The description doubles as error text, because takes() answers with it for a schema
// that has a pattern. It should therefore read well after the word "takes".
Json color(std::string_view description, std::string_view also) {
  std::string pattern = "^#[0-9A-Fa-f]{6}$";
  // In the fmt string {{6}} comes out as {6} and {} becomes the extra word, so "auto" gives
  // ^(#[0-9A-Fa-f]{6}|auto)$. The parentheses make ^ and $ hold for both alternatives. Without
  // them "#12345678" would pass, as a text that merely starts with a colour.
  if (!also.empty()) pattern = fmt::format("^(#[0-9A-Fa-f]{{6}}|{})$", also);
  return Json{{"type", "string"}, {"pattern", pattern}, {"description", description}};
}

// The minimum is inclusive: within_bounds() refuses a value below it and accepts the minimum
// itself. No upper bound is set.
Json integer(std::string_view description, std::int64_t minimum) {
  return Json{{"type", "integer"}, {"minimum", minimum}, {"description", description}};
}

Json boolean(std::string_view description) {
  return Json{{"type", "boolean"}, {"description", description}};
}

// Starting from Json::array() keeps an empty list as [], where a default Json would stay null. The
// order given is also the order in which error messages list the choices.
Json enumeration(std::string_view description, const std::vector<std::string_view>& values) {
  Json list = Json::array();
  for (auto v : values) list.push_back(v);
  return Json{{"type", "string"}, {"enum", std::move(list)}, {"description", description}};
}

// Pass Json::object() for a tool without arguments: properties has to be a JSON object even when
// empty, since with_targets() adds to it and check_arguments() looks names up in it.
// additionalProperties is there for the client. The checks below do not read it; they refuse an
// unknown member wherever a schema has properties.
Json obj(Json properties, const std::vector<std::string_view>& required) {
  Json schema{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  // With nothing required the keyword is left out altogether, so code reading a schema has to look
  // it up with find() and allow for its absence.
  if (!required.empty()) {
    Json names = Json::array();
    for (auto r : required) names.push_back(r);
    schema["required"] = std::move(names);
  }
  return schema;
}

// The title goes in twice, at the top level and among the annotations. The hints inform the client
// and play no part in checking arguments.
Json tool(std::string_view name, std::string_view title, std::string_view description, Json schema,
          bool read_only, bool destructive) {
  return Json{{"name", name},
              {"title", title},
              {"description", description},
              {"inputSchema", std::move(schema)},
              {"annotations",
               {{"title", title},
                {"readOnlyHint", read_only},
                {"destructiveHint", destructive},
                {"openWorldHint", false}}}};
}

namespace {

// Shared by the rows whose range argument has the same form, so that their wording stays alike.
constexpr std::string_view kA1Range = R"~(A1-style range, e.g. "A1:D10", "B:B", "Sheet2!A1:C3")~";
constexpr std::string_view kCell = R"~(Cell, e.g. "B7" or "Sheet2!C3")~";

// format_range uses this twice: for a border given as a bare name and for the preset member of the
// object form. A preset added here is accepted in both.
Json border_presets() {
  return enumeration("Border preset",
                     {"bottom", "top", "left", "right", "none", "all", "outside", "thickOutside", "thickBottom",
                      "doubleBottom", "topBottom", "topThickBottom", "topDoubleBottom", "insideHorizontal",
                      "insideVertical", "inside", "diagonalDown", "diagonalUp"});
}

// Built once: the rows keep a view of it.
std::string_view functions_description() {
  // The category names come from the formula catalogue, so the text follows that list without an
  // edit here. This is a fmt format string: a literal brace added to it would have to be doubled.
  static const std::string text = fmt::format(
      "List worksheet functions: name, category, signature and description. Filter with `search` (name or "
      "description) or `category`, by its name or id: {}.",
      quarn_engine::cmd::formulas::catalogue::category_names());
  return text;
}

// The tools in catalogue order, each row holding its definition, how a
// call runs and whether it takes a target.
std::vector<ToolRow> build_rows() {
  // Row order matters, because with_targets() pairs rows and definitions by index. Each row sets
  // either steps, a function from calls, or command, a command id, and not both. Where a command
  // row has arguments, picks repeats the property names of its schema, so a new argument belongs
  // in both lists. Members left out keep the defaults of ToolRow, and designated initializers have
  // to follow its declaration order.
  std::vector<ToolRow> rows;
  // The ~ in the raw string delimiters is needed: the text holds )" as in "=SUM(A1:A9)", which
  // would end a plain raw literal. The params schema is an object without properties, so the
  // argument check accepts whatever members it has.
  rows.push_back({
      .name = "execute_command",
      .title = "Execute command",
      .description =
          R"~(Run ANY Quarn command by id with JSON params — every ribbon/menu action is a command. Find ids and parameter docs with list_commands. Most commands act on the current selection when `range` is omitted. Programmatic calls never open dialogs: missing required params give an error. Some commands delete sheets, close workbooks without saving or overwrite files. Examples: {"command":"cell.set","params":{"cell":"B2","input":"=SUM(A1:A9)"}}; {"command":"home.bold","params":{"range":"A1:C1"}}; {"command":"home.insertSheet"}; {"command":"data.removeDuplicates","params":{"range":"A1:C20"}}.)~",
      .schema = obj(
          {{"command", string(R"~(Command id, e.g. "cell.set", "home.fillColor", "insert.chart")~")},
           {"params",
            {{"type", "object"},
             {"description", "Command parameters (see the `params` field of list_commands); omit or {} for defaults"}}}},
          {"command"}),
      .destructive = true,
      .steps = calls::execute_command,
  });
  // With no arguments of its own and no target, this tool ends up with empty properties. An
  // unknown argument is then answered with "it takes none".
  rows.push_back({
      .name = "list_windows",
      .title = "List windows",
      .description =
          R"~(List the open windows: window id, workbook (`doc`) id, title ("Book1", or "Book1:2" for a workbook's second window), unsaved changes, active and hidden. Pass a `window` or `doc` id to other tools to act there.)~",
      .schema = obj(Json::object(), {}),
      .read_only = true,
      .targeted = false,
      .command = "window.list",
  });
  rows.push_back({
      .name = "list_commands",
      .title = "List commands",
      .description =
          R"~(List Quarn commands: id, label, ribbon path, shortcut, a parameter description (`params`) and whether it can run right now. Use it to discover what execute_command can do (e.g. search "sort", "border", "chart", "sheet").)~",
      .schema = obj({{"search", string("Words, in any order and any letter case (\"insert rows\", \"find and "
                                       "replace\"): rows are ranked by how many of them their id, label and ribbon "
                                       "path hold, then their parameter text")}},
                    {}),
      .read_only = true,
      .targeted = false,
      .command = "engine.commands",
      .picks = {"search"},
      .method = true,
  });
  // The empty object does not mean that the finished tool takes nothing. The row is not marked as
  // untargeted, so window and doc are added later.
  rows.push_back({
      .name = "inspect_workbook",
      .title = "Inspect workbook",
      .description = "Summary of the active workbook: title, path, dirty flag, sheets (name, used range, cell count, "
                     "tables, charts, merges, filters, freeze panes), defined names, current selection and active "
                     "cell, calculation mode and undo/redo history.",
      .schema = obj(Json::object(), {}),
      .read_only = true,
      .command = "document.inspect",
      .method = true,
  });
  // Nothing is required, so {} passes. The schema also lets formulas and formatted be true
  // together; what that gives is decided in calls::read_range.
  rows.push_back({
      .name = "read_range",
      .title = "Read range",
      .description =
          R"~(Read cell values from a range as rows (2-D array). Numbers/booleans/strings are returned as JSON values, empty cells as null, errors as {"error":"#DIV/0!"}. Without `range`, reads the sheet's used range. formulas:true returns formula text ("=SUM(B2:B4)") for formula cells; formatted:true returns the displayed text ("$1,234.00", "12%").)~",
      .schema = obj({{"range", string(kA1Range)},
                     {"sheet", string("Sheet name (default: the active sheet)")},
                     {"formulas", boolean("Return formulas instead of computed values for formula cells")},
                     {"formatted", boolean("Return display text with number formats applied")}},
                    {}),
      .read_only = true,
      .steps = calls::read_range,
  });
  // Cells may be null because "null" is in their list of types; null elements of an array are
  // checked like others, not skipped. A flat list such as [1,2] is refused with "values[0] takes a
  // list, not 1", and an object as the second cell of the first row is reported at values[0][1].
  rows.push_back({
      .name = "write_range",
      .title = "Write range",
      .description =
          R"~(Write a 2-D array of values starting at the top-left cell of `range` (rows of cells). Numbers, booleans, null (clears) and strings are accepted; strings starting with = are formulas ("=SUM(B2:B4)"), other strings are parsed like typed input ("12%", "1/2/2024", "$5") unless `parse` is false, which stores them as the text they are. The result's `converted` lists the strings that were read as something else. One undo step. Example: {"range":"A1","values":[["Item","Cost"],["Rent",1200]]}.)~",
      .schema = obj(
          {{"range", string(R"~(Top-left cell or range, e.g. "A1" or "Sheet2!B3")~")},
           {"values",
            {{"type", "array"},
             {"description", "Rows of cell values"},
             {"items", {{"type", "array"}, {"items", {{"type", {"string", "number", "boolean", "null"}}}}}}}},
           {"parse",
            boolean(
                R"~(Read strings not starting with = like typed input, so "05.04.2026" becomes a date (default true); false stores them as the text they are, and "" clears the cell)~")}},
          {"range", "values"}),
      .command = "range.setValues",
      .picks = {"range", "values", "parse"},
  });
  // The types of input leave out null. As input is also required, a null is reported as a missing
  // argument, while an empty text passes.
  rows.push_back({
      .name = "set_cell",
      .title = "Set cell",
      .description =
          R"~(Enter one cell exactly as if typed: a number, text, or a formula starting with = ("=AVERAGE(B2:B9)"). Dependent cells recalculate. Returns the command result; use get_cell to read the computed value.)~",
      .schema = obj({{"cell", string(kCell)},
                     {"input",
                      {{"type", {"string", "number", "boolean"}},
                       {"description", "Typed input: number, text or =formula"}}}},
                    {"cell", "input"}),
      .command = "cell.set",
      .picks = {"cell", "input"},
  });
  rows.push_back({
      .name = "get_cell",
      .title = "Get cell",
      .description = "Details of one cell: computed value and type, formula, display text, raw input, spill range, "
                     "style, merge, comment and hyperlink.",
      .schema = obj({{"cell", string(kCell)}}, {"cell"}),
      .read_only = true,
      .command = "cell.get",
      .picks = {"cell"},
  });
  rows.push_back({
      .name = "evaluate_formula",
      .title = "Evaluate formula",
      .description =
          R"~(Evaluate a formula against the active sheet WITHOUT changing any cell, e.g. "=SUM(B2:B10)/COUNT(B2:B10)" or "=VLOOKUP(\"x\",A:B,2,FALSE)". `cell` sets the formula's position for relative references and ROW()/COLUMN(). Use English function names and `,` between arguments; a formula that couldn't be entered in a cell is an error saying why.)~",
      .schema = obj({{"formula", string("Formula text, with or without the leading =")},
                     {"cell", string("Evaluate as if in this cell (default: active cell)")}},
                    {"formula"}),
      .read_only = true,
      .steps = calls::evaluate_formula,
  });
  rows.push_back({
      .name = "select",
      .title = "Select",
      .description =
          R"~(Set the selection (what commands without a `range` param act on). Multiple areas with commas: "A1:B2,D4". A "Sheet2!A1" prefix switches sheets.)~",
      .schema = obj({{"range", string(kA1Range)},
                     {"active", string("Active cell inside the selection (default: top-left of the last area)")}},
                    {"range"}),
      .command = "selection.set",
      .picks = {"range", "active"},
  });
  // The schema requires range alone, so a call naming no format passes the check. borders has no
  // type of its own, just oneOf: a preset name, or an object in which preset is required. Both
  // "all" and {"preset":"all","color":"auto"} fit.
  rows.push_back({
      .name = "format_range",
      .title = "Format range",
      .description =
          R"~(Apply several formats to a range in one call: bold, italic, underline, font name/size, font color, fill color, number format, horizontal alignment, wrap, borders. Colors are "#RRGGBB" (fontColor also "auto", fillColor also "none"). numberFormat is a name (General, Number, Currency, Accounting, Comma, Percentage, Short Date, Long Date, Time, Fraction, Scientific, Text) or a format code ("#,##0.00", "0%", "yyyy-mm-dd"). Each property runs one command; the result lists them.)~",
      .schema = obj(
          {{"range", string(kA1Range)},
           {"bold", boolean("Bold on/off")},
           {"italic", boolean("Italic on/off")},
           {"underline", boolean("Single underline on/off")},
           {"fontName", {{"type", "string"}, {"minLength", 1}, {"description", R"~(Font family, e.g. "Calibri")~"}}},
           {"fontSize", {{"type", "number"}, {"minimum", 1}, {"maximum", 409}, {"description", "Font size in points"}}},
           {"fontColor", color(R"~(Text color "#RRGGBB" or "auto")~", "auto")},
           {"fillColor", color(R"~(Background color "#RRGGBB" or "none")~", "none")},
           {"numberFormat", string("Number format name or code")},
           {"horizontalAlign", enumeration("Horizontal alignment", {"left", "center", "right", "justify"})},
           {"wrapText", boolean("Wrap text on/off")},
           {"borders",
            {{"description", "A border preset name, or {preset, style?, color?}"},
             {"oneOf",
              {border_presets(),
               obj({{"preset", border_presets()},
                    {"style", enumeration("Line style", {"thin", "medium", "thick", "dashed", "dotted", "double",
                                                         "hair", "mediumDashed", "dashDot", "mediumDashDot",
                                                         "dashDotDot", "slantDashDot", "none"})},
                    {"color", color(R"~(Border color "#RRGGBB" or "auto")~", "auto")}},
                   {"preset"})}}}}},
          {"range"}),
      .steps = calls::format_range,
  });
  // Arguments are checked one at a time, so the schema cannot tie subtype to type: a subtype from
  // the list passes with whichever chart type is given.
  rows.push_back({
      .name = "insert_chart",
      .title = "Insert chart",
      .description = "Insert a chart from a data range (first row/column used as series names and categories). "
                     "Returns the chart id.",
      .schema = obj({{"range", string(R"~(Source data range including headers, e.g. "A1:C6")~")},
                     {"type", enumeration("Chart type", {"column", "bar", "line", "pie", "doughnut", "area", "scatter",
                                                         "bubble", "radar", "combo", "histogram", "waterfall",
                                                         "funnel", "treemap", "sunburst", "boxWhisker", "stock"})},
                     {"subtype", enumeration("Variant (optional)", {"clustered", "stacked", "stacked100", "markers"})},
                     {"title", string("Chart title")},
                     {"at", string("Top-left anchor cell (default: right of the data)")}},
                    {"range", "type"}),
      .command = "insert.chart",
      .picks = {"range", "type", "subtype", "title", "at"},
  });
  // The pattern spells out the number ranges digit by digit. For the light styles, [1-9], 1[0-9]
  // and 2[01] cover 1 to 21, so TableStyleLight21 passes and TableStyleLight22 does not. The
  // description repeats these limits and is what an error message quotes, so change the two
  // together.
  rows.push_back({
      .name = "create_table",
      .title = "Create table",
      .description = "Format a range as a table (structured references, banded rows, filter buttons). The first row "
                     "is the header by default.",
      .schema = obj({{"range", string(R"~(Range including the header row, e.g. "A1:D20")~")},
                     {"style",
                      {{"type", "string"},
                       {"pattern",
                        "^(TableStyleLight([1-9]|1[0-9]|2[01])|TableStyleMedium([1-9]|1[0-9]|2[0-8])|"
                        "TableStyleDark([1-9]|1[01])|None)$"},
                       {"description",
                        R"~(Table style: TableStyleLight1 to 21, TableStyleMedium1 to 28, TableStyleDark1 to 11 or None, e.g. "TableStyleMedium2" (default), "TableStyleLight9")~"}}},
                     {"header", boolean("First row holds headers (default true)")},
                     {"name", string("Table name (default Table1, Table2\u2026)")}},
                    {"range"}),
      .steps = calls::create_table,
  });
  // A sort level is either a bare column text or an object with column and an optional order, and
  // one list may mix the two: ["A",{"column":"B","order":"desc"}] passes.
  rows.push_back({
      .name = "sort_range",
      .title = "Sort range",
      .description =
          R"~(Sort a range by one or more columns, most significant first: each key is {"column":"B","order":"desc"} or just "B" (ascending). Without `range` the current region around the selection is sorted; the header row is detected automatically unless `header` is given. Examples: {"range":"A1:B3","keys":[{"column":"B","order":"desc"}]}; {"keys":["A"]}.)~",
      .schema = obj({{"range", string(kA1Range)},
                     {"keys",
                      {{"type", "array"},
                       {"minItems", 1},
                       {"description", "Sort levels, most significant first"},
                       {"items",
                        {{"oneOf",
                          {string(R"~(Column letter, e.g. "B" (ascending))~"),
                           obj({{"column", string(R"~(Column letter, e.g. "B")~")},
                                {"order", enumeration("Sort order", {"asc", "desc"})}},
                               {"column"})}}}}}},
                     {"header", boolean("The first row is a header (kept in place)")}},
                    {"keys"}),
      .steps = calls::sort_range,
  });
  // Just column is required; the schema does not ask for one of values, custom, top or clear. The
  // members of custom and top are told in their descriptions alone, so the argument check accepts
  // an object with other members there. A null inside values is refused, as its types do not
  // include it; blank cells have the blanks argument.
  rows.push_back({
      .name = "filter",
      .title = "Filter",
      .description =
          R"~(Filter rows by a column (turns on AutoFilter on the current region, or `range`, when needed). Give `values` (keep rows whose cell text is one of them), `custom` ({op:">", value:"10", op2?, value2?, and?}), `top` ({count, bottom?, percent?}), or clear:true to remove this column's filter.)~",
      .schema = obj(
          {{"column", string(R"~(Column letter, e.g. "C")~")},
           {"range", string("Data range to filter (default: the current region of the selection)")},
           {"values",
            {{"type", "array"}, {"items", {{"type", {"string", "number", "boolean"}}}}, {"description", "Values to keep"}}},
           {"custom",
            {{"type", "object"},
             {"description",
              "Custom criteria: {op: \"=\"|\"<>\"|\">\"|\">=\"|\"<\"|\"<=\"|\"contains\"|\"notContains\"|"
              "\"beginsWith\"|\"endsWith\" (default \"=\"), value, op2?, value2?, and?: bool}"}}},
           {"top", {{"type", "object"}, {"description", "Top/bottom N: {count, bottom?: bool, percent?: bool}"}}},
           {"blanks", boolean("Also keep blank cells")},
           {"clear", boolean("Clear this column's filter")}},
          {"column"}),
      .steps = calls::filter,
  });
  // Untargeted, because the file opens in a window of its own and there is no existing window to
  // choose.
  rows.push_back({
      .name = "open_workbook",
      .title = "Open workbook",
      .description =
          R"~(Open a workbook file (.xlsx, .xlsm, .xltx, .xltm, .xls, .xlsb, .ods, .csv, .tsv, .txt, .json) in a window of its own and make it active; check the returned warnings. Legacy 97-2003 .xls imports values, formulas, formats and sizes; XLSB and ODS import worksheet data and saved formula results only. It fails for a file that is missing or unreadable, not a workbook or delimited text, larger than 2 GB, not a regular file, under /proc, /sys or /dev, or password-protected: open that with execute_command {"command":"file.open","params":{"path":"…","password":"…"}}.)~",
      .schema = obj({{"path", string("File path")}}, {"path"}),
      .targeted = false,
      .steps = calls::open_workbook,
  });
  // Marked destructive since it replaces the file at path. Without a path the check still passes,
  // and the workbook's current file is used.
  rows.push_back({
      .name = "save_workbook",
      .title = "Save workbook",
      .description =
          "Save the active workbook, replacing the file at `path`. The format follows the extension: .xlsx (the "
          "default), .xlsm, .xltx, .xltm, .json; .csv, .tsv, .html and .pdf write the active sheet (a PDF is an "
          "export: the workbook stays unsaved). Without `path` saves to the workbook's current file. It fails for "
          "an unknown extension, .xls, .xlsb and .ods (which are read only), a folder that is missing or not "
          "writable, and a workbook never saved when no `path` is given.",
      .schema = obj({{"path", string("Destination path")}}, {}),
      .destructive = true,
      .steps = calls::save_workbook,
  });
  rows.push_back({
      .name = "new_workbook",
      .title = "New workbook",
      .description =
          R"~(Create a new workbook and make it active: blank, or a built-in sample ("budget", "sales", "grades").)~",
      .schema = obj({{"sample", enumeration("Sample workbook", {"budget", "sales", "grades"})}}, {}),
      .targeted = false,
      .command = "file.new",
      .picks = {"sample"},
  });
  // A count of 0 is refused before the command is reached by the minimum of 1, with "steps takes a
  // whole number from 1, not 0". redo follows the same rule.
  rows.push_back({
      .name = "undo",
      .title = "Undo",
      .description = "Undo the last change(s) to the active workbook.",
      .schema = obj({{"steps", integer("Number of steps (default 1)", 1)}}, {}),
      .command = "edit.undo",
      .picks = {"steps"},
  });
  rows.push_back({
      .name = "redo",
      .title = "Redo",
      .description = "Redo the last undone change(s).",
      .schema = obj({{"steps", integer("Number of steps (default 1)", 1)}}, {}),
      .command = "edit.redo",
      .picks = {"steps"},
  });
  // listed_tools() finds this row by its literal name, so renaming the tool means changing it
  // there too.
  rows.push_back({
      .name = "screenshot",
      .title = "Screenshot",
      .description = "Save a PNG screenshot of the Quarn window to `path`. Desktop app only (`quarn-cli mcp "
                     "--connect 7979`).",
      .schema = obj({{"path", string("Output PNG path")}}, {"path"}),
      .destructive = true,
      .targeted = false,
      .steps = calls::screenshot,
  });
  // category is free text and not an enumeration, since it may be a name or an id. An unknown
  // category therefore passes the argument check.
  rows.push_back({
      .name = "list_functions",
      .title = "List functions",
      .description = functions_description(),
      .schema = obj({{"search", string("Substring of the name or description")},
                     {"category",
                      string(R"~(Category, by its name or id, e.g. "Math & Trig", "Lookup & Reference")~")}},
                    {}),
      .read_only = true,
      .targeted = false,
      .command = "formulas.functions",
      .picks = {"search", "category"},
  });
  return rows;
}

// Copies just what a client may see. How a call runs (command, steps, picks, method) and the
// targeted flag stay in the rows.
Json build_catalogue() {
  Json list = Json::array();
  for (const ToolRow& row : tool_rows())
    list.push_back(tool(row.name, row.title, row.description, row.schema, row.read_only, row.destructive));
  return list;
}

// Takes the list by value and returns the changed copy, so the base definitions stay without
// window and doc. The list must have one entry per row in row order, because the targeted flag is
// read from the row at the same index. A shortened list, such as listed_tools() may return, would
// pair tools with the wrong rows.
Json with_targets(Json list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!tool_rows()[i].targeted) continue;
    auto& props = list[i]["inputSchema"]["properties"];
    // On a mutable Json, operator[] adds a null for a missing key instead of failing, so this test
    // is what passes over a schema without properties.
    if (!props.is_object()) continue;
    props["window"] = integer("Window id from list_windows (default: the active window)");
    props["doc"] = integer("Workbook id from list_windows: its most recent window (default: the active window)");
  }
  return list;
}

// Searches the definitions that include window and doc, so these count as known arguments. The
// pointer refers into the static list and stays valid; an unknown name gives nullptr.
const Json* find_tool(std::string_view name) {
  for (const auto& def : tool_definitions())
    if (def["name"].get_ref<const std::string&>() == name) return &def;
  return nullptr;
}

// `type` as a single name or a list of names, of which one must match.
bool type_keyword_matches(const Json& type, const Json& value) {
  if (type.is_string()) return type_matches(type.get_ref<const std::string&>(), value);
  // Entries that are not texts are passed over, and an empty list matches nothing.
  if (type.is_array()) {
    for (const auto& t : type)
      if (t.is_string() && type_matches(t.get_ref<const std::string&>(), value)) return true;
    return false;
  }
  // A type that is neither a text nor a list sets no limit.
  return true;
}

// Compares by JSON equality: letter case counts, and the text "1" is not the number 1. Also used
// to look a member name up in a required list.
bool in_enum(const Json& list, const Json& value) {
  for (const auto& v : list)
    if (v == value) return true;
  return false;
}

// A schema pattern, compiled once per thread: the patterns are the
// catalogue's own few, checked on every argument of every call.
const std::regex& compiled(const std::string& pattern) {
  thread_local std::unordered_map<std::string, std::regex> kept;
  auto it = kept.find(pattern);
  // The returned reference outlives later insertions, because an unordered_map keeps its elements
  // in place when it rehashes. A malformed pattern throws std::regex_error here, on its first use
  // and not when the catalogue is built.
  if (it == kept.end()) it = kept.emplace(pattern, std::regex(pattern)).first;
  return it->second;
}

// Whether a number lies within the schema's `minimum` and `maximum`, and a
// text is as long as its `minLength` and matches its `pattern`.
bool within_bounds(const Json& schema, const Json& value) {
  // Both limits are inclusive, so a fontSize of 1 or 409 passes and 409.5 does not. Comparing as
  // double lets whole and fractional numbers share one path. A value that is neither a number nor
  // a text passes this function untouched.
  if (value.is_number()) {
    const double v = value.get<double>();
    if (auto m = schema.find("minimum"); m != schema.end() && m->is_number() && v < m->get<double>()) return false;
    if (auto m = schema.find("maximum"); m != schema.end() && m->is_number() && v > m->get<double>()) return false;
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // size() counts bytes, not characters. For a minLength of 1 that makes no difference: the test
    // then means "not empty".
    if (auto m = schema.find("minLength"); m != schema.end() && m->is_number_integer() &&
                                           static_cast<std::int64_t>(text.size()) < m->get<std::int64_t>())
      return false;
    if (auto p = schema.find("pattern"); p != schema.end() && p->is_string()) {
      // regex_search accepts a match anywhere in the text, so a pattern that must cover the whole
      // value needs its own ^ and $, as the colour and table style patterns have.
      if (!std::regex_search(text, compiled(p->get_ref<const std::string&>()))) return false;
    }
  }
  return true;
}

// What a schema takes, in words: "asc, desc", "a text", "{column, order?}".
std::string takes(const Json& schema) {
  // The tests run from the most telling keyword to the least. An enumeration also has the type
  // "string", so checking type first would say "a text" and lose the choices.
  if (!schema.is_object()) return "any value";
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    std::string out;
    for (const auto& v : *e) {
      if (!out.empty()) out += ", ";
      out += v.is_string() ? v.get<std::string>() : quarn_core::json::compact(v);
    }
    return out;
  }
  // Alternatives are worded by recursion and joined with "or". A sort key becomes "a text or
  // {column, order?}".
  if (auto one = schema.find("oneOf"); one != schema.end() && one->is_array()) {
    std::string out;
    for (const auto& alt : *one) out += (out.empty() ? "" : " or ") + takes(alt);
    return out;
  }
  // A question mark follows a member that is not required. Members come in key order, so the
  // object form of borders reads "{color?, preset, style?}". An object schema without properties
  // falls through to "an object" below.
  auto props = schema.find("properties");
  if (props != schema.end() && props->is_object()) {
    const auto req = schema.find("required");
    std::string out;
    for (const auto& [key, member] : props->items()) {
      const bool needed = req != schema.end() && req->is_array() && in_enum(*req, Json(key));
      out += (out.empty() ? "" : ", ") + key + (needed ? "" : "?");
    }
    return "{" + out + "}";
  }
  const auto type = schema.find("type");
  if (type != schema.end() && type->is_array()) {
    std::string out;
    // Each name is wrapped in a small schema and worded by recursion. Two names are joined by " or
    // "; from three on, commas are used with ", or " before the last. The four cell types of
    // write_range read "a text, a number, true or false, or null".
    for (std::size_t i = 0; i < type->size(); ++i) {
      const Json one{{"type", (*type)[i]}};
      const bool last = i + 1 == type->size();
      out += (i == 0 ? "" : !last ? ", " : i > 1 ? ", or " : " or ") + takes(one);
    }
    return out;
  }
  if (type == schema.end() || !type->is_string()) return "any value";
  const auto& t = type->get_ref<const std::string&>();
  // A text of a pattern is said by the words describing it.
  if (const auto d = schema.find("description"); schema.contains("pattern") && d != schema.end() && d->is_string())
    return d->get<std::string>();
  if (t == "string") return schema.contains("minLength") ? "a text that is not empty" : "a text";
  // The limits are worded for numbers alone: fontSize gives "a number from 1 to 409", and steps,
  // with no maximum, "a whole number from 1". A maximum without a minimum is not mentioned.
  const auto minimum = schema.find("minimum");
  const auto maximum = schema.find("maximum");
  const bool from = minimum != schema.end() && minimum->is_number();
  const bool to = maximum != schema.end() && maximum->is_number();
  const std::string kind = t == "number" ? "a number" : "a whole number";
  if ((t == "number" || t == "integer") && from && to)
    return fmt::format("{} from {} to {}", kind, quarn_core::json::compact(*minimum), quarn_core::json::compact(*maximum));
  if ((t == "number" || t == "integer") && from) return fmt::format("{} from {}", kind, quarn_core::json::compact(*minimum));
  if (t == "number" || t == "integer") return kind;
  if (t == "boolean") return "true or false";
  if (t == "array") return "a list";
  if (t == "object") return "an object";
  return "null";
}

// Lists and objects are named by kind, which keeps their contents out of the message. Other values
// are shown as JSON.
std::string got(const Json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "a list";
  return quarn_core::json::compact(value);
}

// Why a value does not fit a schema, naming the member by its path
// ("keys[0].order"); nothing when it fits. Follows the nested matching.
std::optional<std::string> mismatch(const Json& schema, const Json& value, const std::string& path) {
  // Passing this line means that something in the value does not fit; the rest finds the first
  // reason. Each nested call makes the same test, so members that fit return at once and the
  // search goes down into the one that does not.
  if (schema_matches(schema, value) || !schema.is_object()) return std::nullopt;
  auto says = [&](const std::string& at, const Json& s, const Json& v) {
    return fmt::format("`{}` takes {}, not {}", at, takes(s), got(v));
  };
  if (auto t = schema.find("type"); t != schema.end() && !type_keyword_matches(*t, value))
    return says(path, schema, value);
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array() && !in_enum(*e, value))
    return says(path, schema, value);
  if (!within_bounds(schema, value)) return says(path, schema, value);
  if (auto one = schema.find("oneOf"); one != schema.end() && one->is_array()) {
    // The alternative of the value's own kind tells what is wrong inside it.
    for (const auto& alt : *one) {
      const auto t = alt.is_object() ? alt.find("type") : alt.end();
      if (t != alt.end() && t->is_string() && type_matches(t->get_ref<const std::string&>(), value))
        if (auto why = mismatch(alt, value, path)) return why;
    }
    // Reached when no alternative of the value's kind gave a reason, so all of them are listed.
    // For borders, "dotted" is a text and is explained by the preset list alone, while 5 has no
    // alternative of its kind and gets both forms.
    return says(path, schema, value);
  }
  // The index is added to the path on the way down. For keys [{"column":"B","order":"down"}] the
  // path grows from keys to keys[0], the object alternative is chosen, and its order member gives
  // "keys[0].order takes asc, desc, not "down"".
  if (value.is_array()) {
    if (auto items = schema.find("items"); items != schema.end())
      for (std::size_t i = 0; i < value.size(); ++i)
        if (auto why = mismatch(*items, value[i], fmt::format("{}[{}]", path, i))) return why;
    return std::nullopt;
  }
  if (value.is_object()) {
    // A null counts as absent. The message also shows the whole shape: [{"order":"asc"}] as keys
    // gives "keys[0].column is missing: keys[0] takes {column, order?}".
    if (auto req = schema.find("required"); req != schema.end() && req->is_array())
      for (const auto& r : *req) {
        if (!r.is_string()) continue;
        auto m = value.find(r.get_ref<const std::string&>());
        if (m == value.end() || m->is_null())
          return fmt::format("`{}.{}` is missing: `{}` takes {}", path, r.get<std::string>(), path, takes(schema));
      }
    // Without properties, members are not looked at. With them an unknown name is an error:
    // borders {"preset":"all","colour":"auto"} is told that borders has no member colour and takes
    // {color?, preset, style?}.
    auto props = schema.find("properties");
    if (props != schema.end() && props->is_object())
      for (const auto& [key, member] : value.items()) {
        auto p = props->find(key);
        if (p == props->end())
          return fmt::format("`{}` has no member `{}`: it takes {}", path, key, takes(schema));
        // A null for an optional member is treated as if it had been left out; a required one was
        // already caught above.
        if (!member.is_null())
          if (auto why = mismatch(*p, member, path + "." + key)) return why;
      }
  }
  return std::nullopt;
}

// The argument names a tool takes, for a message.
std::string argument_names(const Json& props) {
  // The names come in key order and include the targets where the tool has them, so undo gives
  // "doc, steps, window".
  std::string out;
  for (const auto& [key, member] : props.items()) out += (out.empty() ? "" : ", ") + key;
  return out;
}

}  // namespace

// Initialising a function-local static is thread-safe, so the first callers may race without
// building the table twice. The vector is not changed afterwards, which keeps the span and
// pointers to its rows valid.
std::span<const ToolRow> tool_rows() {
  static const std::vector<ToolRow> rows = build_rows();
  return rows;
}

// Gives the internal row, with how the call runs, where find_tool() gives the JSON definition. An
// unknown name returns nullptr, which callers have to test.
const ToolRow* find_tool_row(std::string_view name) {
  for (const ToolRow& row : tool_rows())
    if (row.name == name) return &row;
  return nullptr;
}

// The definitions as the rows state them, without window and doc.
const Json& base_tool_definitions() {
  static const Json list = build_catalogue();
  return list;
}

// Built from a copy of the base list, which gets the targets added. This is the list arguments are
// checked against.
const Json& tool_definitions() {
  static const Json list = with_targets(base_tool_definitions());
  return list;
}

// Returns a copy, so dropping a tool for one client leaves the shared list whole.
// check_arguments() still knows the screenshot tool when has_ui is false, because it reads the
// full list.
Json listed_tools(bool has_ui) {
  Json list = tool_definitions();
  // Erasing moves the next entry into slot i, so the index steps back to visit that slot again. At
  // index 0 the unsigned value wraps round, and the ++ of the loop brings it back to 0.
  if (!has_ui)
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i]["name"] == "screenshot") list.erase(i--);
  return list;
}

// An unknown name gives false, the same as a targeted tool, so false alone does not prove that the
// tool exists.
bool untargeted(std::string_view name) {
  const ToolRow* row = find_tool_row(name);
  return row != nullptr && !row->targeted;
}

// "number" accepts whole and fractional values, while "integer" goes by how the value is stored: 2
// passes, 2.0 does not. A type name not listed here accepts whatever it is given.
bool type_matches(std::string_view type_name, const Json& value) {
  if (type_name == "null") return value.is_null();
  if (type_name == "boolean") return value.is_boolean();
  if (type_name == "number") return value.is_number();
  if (type_name == "integer") return value.is_number_integer();
  if (type_name == "string") return value.is_string();
  if (type_name == "array") return value.is_array();
  if (type_name == "object") return value.is_object();
  return true;
}

// Handles the keywords the catalogue relies on: type, limits, enum, oneOf, items, required and
// properties. An absent keyword sets no limit, and a schema that is not an object accepts
// everything. mismatch() calls this first and then looks for the reason, so a rule added here
// alone would fail a value without a message to explain it.
bool schema_matches(const Json& schema, const Json& value) {
  if (!schema.is_object()) return true;
  if (auto t = schema.find("type"); t != schema.end() && !type_keyword_matches(*t, value)) return false;
  if (!within_bounds(schema, value)) return false;
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array() && !in_enum(*e, value)) return false;
  // One fitting alternative is enough; whether a second would fit as well is not looked at.
  if (auto one = schema.find("oneOf"); one != schema.end() && one->is_array()) {
    bool any = false;
    for (const auto& alt : *one)
      if (schema_matches(alt, value)) {
        any = true;
        break;
      }
    if (!any) return false;
  }
  // Elements get no exception for null: it fits just where the items schema allows it, as for the
  // cells of write_range.
  if (value.is_array()) {
    if (auto items = schema.find("items"); items != schema.end())
      for (const auto& el : value)
        if (!schema_matches(*items, el)) return false;
    return true;
  }
  if (value.is_object()) {
    if (auto req = schema.find("required"); req != schema.end() && req->is_array())
      for (const auto& r : *req) {
        if (!r.is_string()) continue;
        auto m = value.find(r.get_ref<const std::string&>());
        if (m == value.end() || m->is_null()) return false;
      }
    // Properties decide which members may exist. A schema without them, such as params of
    // execute_command, accepts any member.
    auto props = schema.find("properties");
    if (props != schema.end() && props->is_object())
      for (const auto& [key, member] : value.items()) {
        auto p = props->find(key);
        if (p == props->end()) return false;
        // Null stands for "not given", in line with the required test above, which counts a null
        // as missing.
        if (!member.is_null() && !schema_matches(*p, member)) return false;
      }
  }
  return true;
}

// Returns the first problem found as a message starting with the tool's name, or nothing when the
// arguments fit. An unknown tool and arguments that are not an object are answered first, since
// the steps after them need a definition and named members.
std::optional<std::string> check_arguments(std::string_view name, const Json& arguments) {
  const Json* def = find_tool(name);
  if (!def) return fmt::format("unknown tool `{}`", name);
  if (!arguments.is_object()) return std::string("tool arguments must be an object");
  const Json& schema = (*def)["inputSchema"];
  // The definition is const, and operator[] on a const Json must not be given a missing key. These
  // two are always there, because tool() writes inputSchema and obj() writes properties.
  const Json& props = schema["properties"];
  // A misspelt argument is named before the one it was meant to be is
  // missed; nlohmann objects iterate in ascending key order.
  for (const auto& [key, value] : arguments.items())
    if (!props.contains(key))
      return props.empty() ? fmt::format("{}: unknown argument `{}` (it takes none)", name, key)
                           : fmt::format("{}: unknown argument `{}` (it takes {})", name, key, argument_names(props));
  if (auto req = schema.find("required"); req != schema.end() && req->is_array())
    for (const auto& r : *req) {
      if (!r.is_string()) continue;
      const auto& key = r.get_ref<const std::string&>();
      // A required argument given as null is reported as missing, not as having the wrong type.
      auto m = arguments.find(key);
      if (m == arguments.end() || m->is_null()) return fmt::format("{}: missing required argument `{}`", name, key);
    }
  for (const auto& [key, value] : arguments.items()) {
    // The lookup relies on the first loop having refused names that are not in props; on a const
    // Json a missing key here would be undefined behaviour.
    const Json& prop = props[key];
    // Type and enumeration get their own wording at this level, quoting the schema's JSON. An
    // optional argument given as null is tested here too, unlike a null member inside an object:
    // for sheet it fails with "must be of type "string"".
    if (auto t = prop.find("type"); t != prop.end() && !type_keyword_matches(*t, value))
      return fmt::format("{}: argument `{}` must be of type {}", name, key, quarn_core::json::compact(*t));
    if (auto e = prop.find("enum"); e != prop.end() && e->is_array() && !in_enum(*e, value))
      return fmt::format("{}: `{}` must be one of {}", name, key, quarn_core::json::compact(*e));
    // Bounds, patterns and what lists and objects hold, named by the path.
    if (auto why = mismatch(prop, value, key)) return fmt::format("{}: {}", name, *why);
  }
  return std::nullopt;
}

}  // namespace quarn_mcp::tools
