// The sub-commands end to end through the built binary: output on the two
// streams, error lines and exit codes.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "quarn-cli/cli.h"
#include "xlsx/tests/zip_support.h"

namespace quarn_cli::testing {
namespace e2e_test {
namespace {

// Held as a std::string so that the tables below can join it to literals with +.
const std::string kUsageText(kUsage);

// A run without steps, input or output is a success and stays silent on both streams.
TEST(RunE2e, NothingToDo) {
  Outcome r = run_cli({"run"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Each case must exit with 1, leave stdout empty and match stderr in full, so a change to a
// message's wording has to be made here too. A missing operand or an unknown subcommand adds the
// usage text; a surplus argument or a bad option gets the one line alone.
TEST(RunE2e, ArgumentErrors) {
  // Some rows pin which of several complaints wins. For `cat a b c` the first surplus argument, b,
  // is named and not c. For `send` with both broken JSON and an extra argument, the JSON is
  // reported. `--quiet=1` is reported without its value.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"run", "extra"}, "quarn-cli: unexpected argument `extra`\n"},
      {{"run", "--in", "a.json", "--sample", "sales"}, "quarn-cli: give --in or --sample, not both\n"},
      {{"run", "--cmd"}, "quarn-cli: --cmd needs a value\n"},
      {{"run", "--bogus"}, "quarn-cli: unknown option --bogus\n"},
      {{"run", "--quiet=1"}, "quarn-cli: unknown option --quiet\n"},
      {{"run", "--cmd", "{\"command\": \"x\", \"comment\": 1}"},
       "quarn-cli: unknown key `comment`: a line is {\"command\": \"id\", \"params\": {\u2026}}\n"},
      {{"run", "--cmd", "no.such"}, "quarn-cli: step 1 (--cmd, no.such): unknown command `no.such`\n"},
      {{"cat"}, "quarn-cli: missing <file>\n" + kUsageText + "\n"},
      {{"info", "a", "b"}, "quarn-cli: unexpected argument `b`\n"},
      {{"cat", "a", "b", "c"}, "quarn-cli: unexpected argument `b`\n"},
      {{"eval"}, "quarn-cli: missing <formula>\n" + kUsageText + "\n"},
      {{"Info"}, "quarn-cli: unknown subcommand `Info`\n" + kUsageText + "\n"},
      {{"mcp", "x"}, "quarn-cli: unexpected argument `x`\n"},
      {{"mcp", "--json"}, "quarn-cli: unknown option --json\n"},
      {{"send"}, "quarn-cli: missing <port>\n" + kUsageText + "\n"},
      {{"send", "7979"}, "quarn-cli: missing <method>\n" + kUsageText + "\n"},
      {{"send", "7979", "cell.get", "{", "extra"},
       "quarn-cli: bad JSON params: EOF while parsing an object at line 1 column 1\n"},
      {{"send", "7979", "cell.get", "{}", "extra"}, "quarn-cli: unexpected argument `extra`\n"},
      {{"commands", "--search"}, "quarn-cli: --search needs a value\n"},
      {{"run", "--cmd", "x\xff"}, "quarn-cli: argument 3 is not valid UTF-8 text\n"},
  };
  // The last argument labels a failing case, as it is usually what sets one row apart from its
  // neighbours.
  for (const auto& c : cases) {
    Outcome r = run_cli(c.args);
    EXPECT_EQ(r.code, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
  }
}

// Steps are numbered across --cmd and --script together, in the order the options stand on the
// command line. A run that fails still keeps the results printed by the steps before the failure.
TEST(RunE2e, StepLinesInCommandLineOrder) {
  TempDir dir;
  // The script mixes what the reader has to cope with: CRLF line ends, both comment marks, an
  // empty line, the short and the JSON form of a step, and a last line without a newline. Only two
  // of its lines are steps.
  const std::string script = dir.write("s.jsonl",
                                       "# comment\r\n"
                                       "\r\n"
                                       "sheet.read {\"range\": \"A1\"}\r\n"
                                       "// another\r\n"
                                       "{\"command\": \"sheet.read\", \"params\": {\"range\": \"B2\"}}");
  // C3 is step 1, the script adds A1 and B2 as steps 2 and 3, and the blank value is passed over,
  // which makes no.such step 4.
  Outcome r = run_cli({"run", "--cmd", "sheet.read={\"range\":\"C3\"}", "--script", script, "--cmd", "  ", "--cmd",
                       "no.such"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "{\"command\":\"sheet.read\",\"result\":{\"range\":\"C3\",\"sheet\":\"Sheet1\",\"values\":[[null]]}}\n"
            "{\"command\":\"sheet.read\",\"result\":{\"range\":\"A1\",\"sheet\":\"Sheet1\",\"values\":[[null]]}}\n"
            "{\"command\":\"sheet.read\",\"result\":{\"range\":\"B2\",\"sheet\":\"Sheet1\",\"values\":[[null]]}}\n");
  // Blank --cmd values add no step.
  EXPECT_EQ(r.err, "quarn-cli: step 4 (--cmd, no.such): unknown command `no.such`\n");

  // With the script first, its two steps take numbers 1 and 2, so the --cmd is step 3. Only the
  // start of the line is compared; the reason after it is left open.
  Outcome failing = run_cli({"run", "--script", script, "--cmd", "sheet.read={\"range\":\"ZZZZ1\"}"});
  EXPECT_EQ(failing.code, 1);
  EXPECT_TRUE(failing.err.starts_with("quarn-cli: step 3 (--cmd, sheet.read): ")) << failing.err;

  // The same script prints two results without --quiet, so the empty output comes from the option.
  Outcome quiet = run_cli({"run", "--quiet", "--script", script});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out, "");
}

// --quiet drops the step results only: the save's line and the printed
// range still appear, as the README tells.
TEST(RunE2e, QuietKeepsTheSaveLineAndThePrint) {
  TempDir dir;
  const std::string out = dir.path("q.json");
  // Three outputs compete here: the result of sheet.read, the save line on stderr and the printed
  // range on stdout. Only the first should go.
  Outcome r = run_cli({"run", "--quiet", "--cmd", "cell.set={\"cell\":\"A1\",\"input\":\"7\"}", "--cmd",
                       "sheet.read={\"range\":\"A1\"}", "--out", out, "--print", "A1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("wrote " + out + " (")) << r.err;
  // A step result is recognised by its "command" key. With that absent, the 7 on stdout can only
  // come from --print.
  EXPECT_EQ(r.out.find("\"command\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find('7'), std::string::npos) << r.out;
}

// With stdout closed there is no one to take the results, so a run ends early but counts as a
// success.
TEST(RunE2e, ClosedStdoutStopsBeforeLaterSteps) {
  TempDir dir;
  const std::string out = dir.path("never.json");
  // The result of sheet.read can't be delivered, so the run stops there with code 0. The save
  // named by --out would come later and must not happen.
  EXPECT_EQ(run_closed_stdout({"run", "--cmd", "sheet.read", "--out", out}), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(run_closed_stdout({"commands"}), 0);
}

// A script is checked as a whole before its first step runs, so one bad line holds back the good
// ones above it. Steps given earlier on the command line are not held back.
TEST(RunE2e, BadScriptRunsNoneOfItsLines) {
  TempDir dir;
  const std::string script = dir.write("bad.txt", "sheet.read\n\n# c\nsheet.read\n{\"command\": \n");
  Outcome r = run_cli({"run", "--cmd", "sheet.read={\"range\":\"A1\"}", "--script", script});
  EXPECT_EQ(r.code, 1);
  // Only the --cmd step has printed. The two sheet.read lines in the script would each have added
  // a line if they had run.
  EXPECT_EQ(r.out, "{\"command\":\"sheet.read\",\"result\":{\"range\":\"A1\",\"sheet\":\"Sheet1\",\"values\":[[null]]}}\n");
  EXPECT_TRUE(r.err.starts_with("quarn-cli: " + script + ":5: bad JSON: ")) << r.err;

  Outcome missing = run_cli({"run", "--script", dir.path("none.txt")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "quarn-cli: " + dir.path("none.txt") + ": No such file or directory\n");

  // A folder gets its own message, different from that for a missing file.
  Outcome folder = run_cli({"run", "--script", dir.path("")});
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.err, "quarn-cli: " + dir.path("") + ": only regular files can be read\n");

  // The length is passed because the data starts with a zero byte; without it the string would end
  // there and the file would be empty.
  const std::string binary = dir.write("bin.dat", std::string("\x00\xff\xfe\x01", 4));
  Outcome bin = run_cli({"run", "--script", binary});
  EXPECT_EQ(bin.code, 1);
  EXPECT_EQ(bin.err, "quarn-cli: " + binary + ": the file is not valid UTF-8 text\n");
}

// An empty sheet has no used range to print, which is a success with no output and not an error.
TEST(RunE2e, PrintUsedRangeOfAnEmptySheet) {
  for (const char* value : {"used", ""}) {
    Outcome r = run_cli({"run", "--print", value});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A wrong --sheet is an error even though the range itself is valid. The message names the
  // parameter and has no step number, as no step is involved.
  Outcome r = run_cli({"run", "--print", "A1:B2", "--sheet", "Nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "quarn-cli: invalid parameters for `sheet`: no sheet named `Nope`\n");
}

// An error value such as #DIV/0! is a result, printed with code 0; only a formula that can't be
// parsed makes eval fail.
TEST(EvalE2e, ValuesAndJson) {
  // The leading = is optional, and --json may stand before or after the formula. An empty cell
  // prints just a newline. 0.1+0.2 is shown with the digits needed to tell it from 0.3, not
  // rounded for display.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"eval", "1+1"}, "2\n"},
      {{"eval", "=1+1"}, "2\n"},
      {{"eval", "1/0"}, "#DIV/0!\n"},
      {{"eval", "--json", "1/0"}, "{\"error\":\"#DIV/0!\"}\n"},
      {{"eval", "A1"}, "\n"},
      {{"eval", "0.1+0.2"}, "0.30000000000000004\n"},
      {{"eval", "\"a\"&\"b\"", "--json"}, "\"ab\"\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run_cli(c.args);
    EXPECT_EQ(r.code, 0) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  // The formula breaks off after the operator, so nothing is computed and stdout stays empty.
  Outcome bad = run_cli({"eval", "1+"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(bad.err.starts_with("quarn-cli: ")) << bad.err;
  EXPECT_EQ(bad.out, "");
  // A mistake is named as typed and where it stands.
  for (const auto& [formula, message] : std::vector<std::pair<std::string, std::string>>{
           {"=1+*2", "unexpected \"*\" at character 4"},
           {"1+*2", "unexpected \"*\" at character 3"},
           {"=SUM(1;2)", "expected `,` or `)`, found \";\" at character 7"}}) {
    // Characters are counted from 1 in the text as typed, with the = included. The * is the fourth
    // character of "=1+*2" but the third of "1+*2", and the semicolon in "=SUM(1;2)" is the
    // seventh.
    Outcome wrong = run_cli({"eval", formula});
    EXPECT_EQ(wrong.code, 1) << formula;
    EXPECT_EQ(wrong.err, "quarn-cli: There's a problem with this formula: " + message + "\n") << formula;
  }
}

// Pins the JSON shape of each kind of result: numbers carry a decimal part (7.0), text is quoted,
// arrays are lists of rows even when there is one row, and errors are objects with an "error" key.
TEST(EvalE2e, LogicalInformationLookupAndTextFunctions) {
  // Some rows sit on an edge. REPT would give 2 * 16384 = 32768 characters, one more than the
  // 32767 a cell can hold. XMATCH finds no 4, so it takes the next larger item, 5, at position 3.
  // TEXTSPLIT pads the short second row with #N/A, and INDEX with column 0 returns the whole row.
  struct Case {
    std::string formula;
    std::string out;
  } cases[] = {
      {"AND(TRUE,1)", "true"},
      {"IFS(FALSE,1,TRUE,\"b\")", "\"b\""},
      {"SWITCH(2,1,\"a\",2,\"b\")", "\"b\""},
      {"CHOOSE({1,2},\"a\",\"b\")", "[[\"a\",\"b\"]]"},
      {"ISNUMBER(\"1\")", "false"},
      {"ERROR.TYPE(NA())", "7.0"},
      {"VLOOKUP(2,{1,\"a\";2,\"b\"},2,FALSE)", "\"b\""},
      {"XLOOKUP(2,{1;2},{10;20})", "20.0"},
      {"XMATCH(4,{1,3,5},1,2)", "3.0"},
      {"INDEX({1,2;3,4},2,0)", "[[3.0,4.0]]"},
      {"ADDRESS(2,3,4,FALSE)", "\"R[2]C[3]\""},
      {"PROPER(\"hELLO wORLD\")", "\"Hello World\""},
      {"TEXTSPLIT(\"a,b;c\",\",\",\";\")", "[[\"a\",\"b\"],[\"c\",{\"error\":\"#N/A\"}]]"},
      {"REGEXREPLACE(\"John Smith\",\"(\\w+) (\\w+)\",\"$2, $1\")", "\"Smith, John\""},
      {"REGEXTEST(\"abc\",\"(\")", "{\"error\":\"#VALUE!\"}"},
      {"LEN(REPT(\"ab\",16384))", "{\"error\":\"#VALUE!\"}"},
      {"BAHTTEXT(21)", "\"ยี่สิบเอ็ดบาทถ้วน\""},
  };
  for (const auto& c : cases) {
    // The expected text leaves out the newline that eval adds, so it is joined on when comparing.
    Outcome r = run_cli({"eval", "--json", c.formula});
    EXPECT_EQ(r.code, 0) << c.formula << r.err;
    EXPECT_EQ(r.out, c.out + "\n") << c.formula;
  }
}

// The text listing puts the rows on stdout and the count on stderr, so the rows can be piped on
// their own. The JSON form writes no count.
TEST(ListingsE2e, CommandsTextAndJson) {
  Outcome all = run_cli({"commands"});
  EXPECT_EQ(all.code, 0);
  ASSERT_TRUE(all.err.ends_with(" commands\n")) << all.err;
  // std::stoul reads the digits at the start of "N commands" and stops at the space, so the number
  // needs no cutting out.
  const std::size_t count = std::stoul(all.err);
  EXPECT_GT(count, 0u);
  // Each command takes two lines, one for its id and label and one for its parameters, so the
  // newlines number twice the count.
  EXPECT_EQ(static_cast<std::size_t>(std::count(all.out.begin(), all.out.end(), '\n')), 2 * count);

  // The search ignores case: the upper-case text finds the lower-case id. The full text is
  // compared, layout and arrow included.
  Outcome one = run_cli({"commands", "--search", "SHEET.READ"});
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out, "sheet.read  Read Range\n"
                     "              {range?: \"A1:D10\" (default: used range), sheet?, formulas?: bool, formatted?: bool} "
                     "\u2192 rows of values\n");
  EXPECT_EQ(one.err, "1 commands\n");
  // A positional search text, when --search is not given.
  EXPECT_EQ(run_cli({"commands", "sheet.read", "ignored"}).out, one.out);
  // Words in any order; the command they name comes before those whose
  // parameter text holds them.
  Outcome words = run_cli({"commands", "--search", "range READ"});
  // Both words occur for sheet.read, whose label is Read Range, so it leads. range.setValues is
  // still listed, but further down.
  EXPECT_TRUE(words.out.starts_with("sheet.read ")) << words.out;
  EXPECT_NE(words.out.find("\nrange.setValues "), std::string::npos) << words.out;
  // Ranked by the words found: a word the command lacks ("and", "first")
  // leaves it first still, and a longer form of a word finds it.
  for (const auto& [query, first] : {std::pair{"find and replace", "edit.replace "},
                                     std::pair{"freeze first row", "view.freezeTopRow "},
                                     std::pair{"recalculate", "formulas.calculateNow "}}) {
    // The trailing space in each expected start makes sure the whole id matches and not just the
    // beginning of a longer one.
    Outcome found = run_cli({"commands", "--search", query});
    EXPECT_TRUE(found.out.starts_with(first)) << query << ":\n" << found.out;
  }

  Outcome json = run_cli({"commands", "--json", "--search", "sheet.read"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out,
            "[\n  {\n    \"id\": \"sheet.read\",\n    \"label\": \"Read Range\",\n    \"menu\": [],\n"
            "    \"params\": \"{range?: \\\"A1:D10\\\" (default: used range), sheet?, formulas?: bool, formatted?: "
            "bool} \u2192 rows of values\",\n    \"shortcut\": null\n  }\n]\n");

  // Every row is built: none carries the later mark, in either form.
  std::vector<std::string> later_ids;
  // Collects the ids instead of a yes or no, so a failure shows which rows carry the mark.
  for (const nlohmann::json& row : nlohmann::json::parse(run_cli({"commands", "--json"}).out))
    if (row.contains("later")) later_ids.push_back(row["id"]);
  EXPECT_EQ(later_ids, std::vector<std::string>{});
  EXPECT_EQ(run_cli({"commands"}).out.find("arrives in a later version"), std::string::npos);
  const auto macros = nlohmann::json::parse(run_cli({"commands", "--json", "--search", "macro."}).out);
  // Stops before the loop if the search finds a different number of rows, since the loop would
  // pass without checking anything on an empty list. Adding a command that matches "macro." means
  // changing this count.
  ASSERT_EQ(macros.size(), 9u) << macros.dump();
  for (const nlohmann::json& row : macros) EXPECT_FALSE(row.contains("later")) << row.dump();
  Outcome built = run_cli({"commands", "pageLayout.theme"});
  // The ids are padded so that the labels line up: themeEffects has 12 letters and 2 spaces,
  // themeFonts 10 letters and 4 spaces. A longer id among the matches would shift both lines.
  EXPECT_NE(built.out.find("pageLayout.themeEffects  Effects (Page Layout > Themes)\n"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("pageLayout.themeFonts    Fonts (Page Layout > Themes)\n"), std::string::npos) << built.out;
  const auto unmarked = nlohmann::json::parse(run_cli({"commands", "--json", "--search", "pageLayout.theme"}).out);
  ASSERT_EQ(unmarked.size(), 4u) << unmarked.dump();
  for (const nlohmann::json& row : unmarked) EXPECT_FALSE(row.contains("later")) << row.dump();

  // A search without a match still reports its count of 0 on stderr.
  Outcome none = run_cli({"commands", "--search", "zzzz-nothing"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "0 commands\n");
}

// A macro-enabled package with a chart sheet between its two worksheets.
std::string macro_book_with_chart_sheet() {
  namespace zt = quarn_xlsx::testing;
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // The ids rId1 to rId3 are the ones the workbook part uses for its sheets, in tab order. The
  // macro project has no sheet entry and hangs on rId4 alone, so dropping that relationship would
  // leave it unreachable.
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" + rel + R"(worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type=")" + rel + R"(chartsheet" Target="chartsheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId3" Type=")" + rel + R"(worksheet" Target="worksheets/sheet2.xml"/>)"
      R"(<Relationship Id="rId4" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" )"
      R"(Target="vbaProject.bin"/></Relationships>)";
  // Both worksheets share this content, a single cell A1, which is why the info test expects "used
  // A1, 1 cells" for each.
  const std::string sheet = R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)";
  // Kept parts need their content types.
  const std::string types =
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>)"
      R"(<Override PartName="/xl/chartsheets/sheet1.xml" )"
      R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml"/></Types>)";
  // The project part holds plain words, not VBA, which is enough because the tests only look at
  // whether it is kept or dropped. The chart sheet and the first worksheet have the same file name
  // in different folders.
  return zt::stored_zip(
      {zt::entry("[Content_Types].xml", types),
       zt::entry("xl/workbook.xml",
                 R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
                 R"(<sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="Plot" sheetId="2" r:id="rId2"/>)"
                 R"(<sheet name="More" sheetId="3" r:id="rId3"/></sheets></workbook>)"),
       zt::entry("xl/_rels/workbook.xml.rels", rels), zt::entry("xl/worksheets/sheet1.xml", sheet),
       zt::entry("xl/worksheets/sheet2.xml", sheet),
       zt::entry("xl/chartsheets/sheet1.xml",
                 R"(<chartsheet><sheetViews><sheetView workbookViewId="0"/></sheetViews></chartsheet>)"),
       zt::entry("xl/vbaProject.bin", "not really a project")});
}

// Checks one package twice: how info lists its sheets, and what convert says about its macros for
// targets that can and can't hold them.
TEST(InfoE2e, ChartSheetsAndMacrosAsTheOutputHoldsThem) {
  TempDir dir;
  const std::string book = dir.write("macros.xlsm", macro_book_with_chart_sheet());
  Outcome info = run_cli({"info", book});
  ASSERT_EQ(info.code, 0) << info.err;
  // The chart sheet is listed in its tab position between the worksheets, without a used range
  // because it has no cells.
  EXPECT_NE(info.out.find("* Data: used A1, 1 cells\n  Plot: chart sheet\n  More: used A1, 1 cells\n"),
            std::string::npos)
      << info.out;
  const auto json = nlohmann::json::parse(run_cli({"info", book, "--json"}).out);
  // Positions count from 0 over worksheets and chart sheets together: Data is 0, Plot 1 and More
  // 2.
  EXPECT_EQ(json["chartSheets"],
            nlohmann::json::parse(R"([{"name":"Plot","position":1,"visibility":"Visible"}])"));

  // Converting to a kind that holds no macros says they were dropped.
  const std::string kept = "Warning: macros (VBA project) were kept but not executed\n";
  Outcome plain = run_cli({"convert", book, dir.path("plain.xlsx")});
  ASSERT_EQ(plain.code, 0) << plain.err;
  // A message that the macros were kept would contradict the one that they were dropped, so it
  // must be gone from this conversion.
  EXPECT_EQ(plain.err.find("were kept"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("Warning: macros (VBA project) were dropped: " + dir.path("plain.xlsx") +
                           " can't hold them (write .xlsm to keep them)\n"),
            std::string::npos)
      << plain.err;
  // The .xlsm target can hold the project, so the message is the opposite one: kept, but not run.
  Outcome same = run_cli({"convert", book, dir.path("again.xlsm")});
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_NE(same.err.find(kept), std::string::npos) << same.err;
  EXPECT_NE(run_cli({"convert", book, dir.path("out.csv")}).err.find("were dropped"), std::string::npos);
}

// The workbook's own macros are dropped alike by the kinds that hold none.
TEST(InfoE2e, ConvertSaysWhenOwnMacrosAreDropped) {
  TempDir dir;
  const std::string book = dir.path("own.xlsx");
  // The macro is a recorded list of steps inside the workbook, not a VBA project. Saving it works
  // with .xlsx, where a VBA project needs .xlsm, so the two kinds are dropped by different targets
  // and give different advice.
  const std::string save = R"(macro.save={"name":"M","steps":[{"type":"command","id":"cell.set",)"
                           R"("params":{"cell":"A1","input":"1"}}]})";
  Outcome made = run_cli({"run", "--cmd", save, "--out", book});
  ASSERT_EQ(made.code, 0) << made.err;
  // All four targets hold no macros, and each warning must name its own target path and the kinds
  // that would keep them.
  for (const char* out : {"out.csv", "out.tsv", "out.html", "out.pdf"}) {
    const std::string target = dir.path(out);
    Outcome r = run_cli({"convert", book, target});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: macros were dropped: " + target +
                         " can't hold them (write .xlsx or .json to keep them)\n"),
              std::string::npos)
        << out << ": " << r.err;
  }
  // The counterpart: the two kinds named in that advice must give no such warning.
  for (const char* out : {"again.xlsx", "again.json"})
    EXPECT_EQ(run_cli({"convert", book, dir.path(out)}).err.find("were dropped"), std::string::npos) << out;
}

// A save (run --out, file.save) to a kind that holds no macros says so, for
// the workbook's own macros as for a VBA project; the result lists it.
TEST(InfoE2e, SaveSaysWhenMacrosAreDropped) {
  // Needs two inputs: a book with its own macros, saved through --out, and a package with a VBA
  // project, saved through the file.save command. The first warns on stderr, the second in the
  // step's result on stdout.
  TempDir dir;
  const std::string own = dir.path("own.xlsx");
  const std::string save = R"(macro.save={"name":"M","steps":[{"type":"command","id":"cell.set",)"
                           R"("params":{"cell":"A1","input":"1"}}]})";
  ASSERT_EQ(run_cli({"run", "--cmd", save, "--out", own}).code, 0);
  const std::string vba = dir.write("macros.xlsm", macro_book_with_chart_sheet());
  for (const char* out : {"out.csv", "out.tsv", "out.html"}) {
    const std::string target = dir.path(out);
    Outcome r = run_cli({"run", "--in", own, "--out", target});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string warning =
        "Warning: macros were dropped: " + target + " can't hold them (write .xlsx or .json to keep them)\n";
    EXPECT_NE(r.err.find(warning), std::string::npos) << out << ": " << r.err;
    // Said once, as the save ran.
    EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << out << ": " << r.err;
    // The target path is put into the JSON as it is, so it must contain no quote or backslash. The
    // check on the result stops just before the path.
    Outcome v = run_cli({"run", "--in", vba, "--cmd", R"(file.save={"path":")" + target + R"("})"});
    ASSERT_EQ(v.code, 0) << v.err;
    EXPECT_NE(v.out.find(R"("warnings":["macros (VBA project) were dropped: )"), std::string::npos) << out << ": " << v.out;
  }
  for (const char* out : {"again.xlsx", "again.json"})
    EXPECT_EQ(run_cli({"run", "--in", own, "--out", dir.path(out)}).err.find("were dropped"), std::string::npos) << out;
  // The .xlsm target keeps the VBA project, so nothing is reported as dropped.
  EXPECT_EQ(run_cli({"run", "--in", vba, "--out", dir.path("again.xlsm")}).err.find("were dropped"), std::string::npos);

  // A package opened from a name without an extension is saved back as a
  // workbook package of the plain kind, which holds no VBA project.
  const std::string bare = dir.write("macros", macro_book_with_chart_sheet());
  // Input and output are the same file here, so this step overwrites the package it was opened
  // from. That is why the next check needs a new copy: a second run on this file would find no
  // project left to warn about.
  Outcome v = run_cli({"run", "--in", bare, "--cmd", R"(file.save={"path":")" + bare + R"("})"});
  ASSERT_EQ(v.code, 0) << v.err;
  EXPECT_NE(v.out.find(R"("warnings":["macros (VBA project) were dropped: )" + bare + " can't hold them"),
            std::string::npos)
      << v.out;
  // That save dropped the project; run --out on a fresh copy says the same.
  const std::string other = dir.write("copy", macro_book_with_chart_sheet());
  EXPECT_NE(run_cli({"run", "--in", other, "--out", other}).err.find("Warning: macros (VBA project) were dropped: "),
            std::string::npos);
}

// Categories go by their shown names too, and --help lists them.
TEST(ListingsE2e, FunctionCategoriesByShownName) {
  // The shown name "Math & Trig" and the short name "mathtrig" must give identical listings,
  // compared in full further down.
  Outcome shown = run_cli({"functions", "--category", "Math & Trig"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("SUM("), std::string::npos);
  EXPECT_EQ(shown.out, run_cli({"functions", "--category", "mathtrig"}).out);
  // A category that is none says which there are.
  Outcome none = run_cli({"functions", "--category", "Maths"});
  // An unknown category is an error with code 1, unlike a search that finds nothing, which
  // succeeds. Only the start of the list of categories is compared.
  EXPECT_EQ(none.code, 1);
  EXPECT_TRUE(none.err.starts_with("quarn-cli: invalid parameters for `category`: no category `Maths`: the categories "
                                   "are Financial, Logical, Text, Date & Time (DateTime),"))
      << none.err;
  // Help that was asked for goes to stdout with code 0. Each category appears with its short name
  // in brackets where that differs from the shown one, so Statistical stands alone.
  Outcome help = run_cli({"functions", "--help"});
  ASSERT_EQ(help.code, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("usage: quarn-cli functions [--json] [--search X] [--category C]\n")) << help.out;
  for (const char* name : {"Lookup & Reference (Lookup)", "Math & Trig (MathTrig)", "Statistical", "Add-in (AddIn)"})
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
}

TEST(ListingsE2e, Functions) {
  // A bare argument works as the search text, and the lower-case word finds SUM. The count goes to
  // stderr as it does for commands.
  Outcome sum = run_cli({"functions", "sum"});
  EXPECT_EQ(sum.code, 0) << sum.err;
  EXPECT_TRUE(sum.err.ends_with(" functions\n")) << sum.err;
  EXPECT_NE(sum.out.find("SUM("), std::string::npos);
  // Category names ignore case, so both spellings must print the same text.
  Outcome a = run_cli({"functions", "--category", "text"});
  Outcome b = run_cli({"functions", "--category", "TEXT"});
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.out, b.out);
  // With --json an empty result is still a valid document, an empty list, and no count is written.
  Outcome json = run_cli({"functions", "--json", "--search", "zzzz-nothing"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out, "[]\n");
  EXPECT_EQ(json.err, "");
}

}  // namespace
}  // namespace e2e_test
}  // namespace quarn_cli::testing
