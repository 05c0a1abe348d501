/*
 * Pins down how recorded spreadsheet commands become a replayable macro. The first tests take the
 * rewriting apart: cell references and formula ranges turn into tokens relative to a start block,
 * literal texts are guarded against being read as tokens, and the block's shape yields a typed
 * input. The later ones run whole recordings through the conversion, with a start state and a list
 * of steps built by small helpers whose defaults agree, so an extra sheet or selection step shows
 * up only where a test changes one of them. Results are compared as JSON lists of command id and
 * parameters.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/macros/recorder.h"
#include "engine/macros/resolve.h"
#include "engine/recorder.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"

namespace macro_recorder_test {
namespace {

using Json = nlohmann::json;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_engine::RecordedStep;
using quarn_engine::RecordingStart;
using quarn_engine::Selection;
using quarn_model::Workbook;
using quarn_model::macros::ColType;
using quarn_model::macros::InputKind;
using quarn_model::macros::NamedInput;
namespace recorder = quarn_engine::macros::recorder;

// Dereferences the parse result directly, so callers must pass text that parses as a range.
RangeRef range(const char* a1) { return *RangeRef::parse(a1); }

// The key matters as much as the value: under "range" or "cell" the text is treated as a
// reference, under "input" or "value" as a possible formula. The start sheet is fixed as "Sheet1",
// which is what sheet prefixes in the cases are matched against.
Json rel(const Json& v, const char* block, bool same_sheet, bool& changed, const char* key) {
  return recorder::relative(v, range(block), "Sheet1", same_sheet, changed, std::string_view(key));
}

// Token positions count from 1 at the block's top-left cell, so in B2:D9 the cell C3 is row
// 3-2+1=2 and column 2, and A1 lands on 0,0. A span reaching the block's last row drops its end,
// so B3:D9 gives rows(2..) while B3:D5 gives rows(2..4).
TEST(MacroRecorder, ReferencesBecomeTokensRelativeToTheBlock) {
  // Cells touching the bottom or right edge use below or right, so C10 is col(2).below and not
  // cell(9,2). Other outside cells keep a token only while near: B59 is 50 rows under row 9 and
  // AD5 is 26 columns right of D, and one step further, B60 and AE5 stay as they are. Another
  // sheet, whole columns or rows, several areas and names also come back untouched.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"B2:D9", "Input"},
      {"C2:C9", "Input.col(2)"},
      {"C2:D9", "Input.cols(2..3)"},
      {"B3:D3", "Input.row(2)"},
      {"B3:D5", "Input.rows(2..4)"},
      {"B3:D9", "Input.rows(2..)"},
      {"C3", "Input.cell(2,2)"},
      {"C3:D4", "Input.cell(2,2).resize(2,2)"},
      {"B10:D10", "Input.below"},
      {"B10:D12", "Input.below(3)"},
      {"C10", "Input.col(2).below"},
      {"C10:D11", "Input.cols(2..3).below(2)"},
      {"E2:E9", "Input.right"},
      {"E3", "Input.row(2).right"},
      {"E3:F5", "Input.rows(2..4).right(2)"},
      {"A1", "Input.cell(0,0)"},
      {"B59", "Input.cell(58,1)"},
      {"B60", "B60"},
      {"AD5", "Input.cell(4,29)"},
      {"AE5", "AE5"},
      {"Sheet1!C3", "Input.cell(2,2)"},
      {"'sheet1'!$C$3", "Input.cell(2,2)"},
      {" c3 ", "Input.cell(2,2)"},
      {"Sheet2!C3", "Sheet2!C3"},
      {"A:A", "A:A"},
      {"2:2", "2:2"},
      {"B2:C3,E5", "B2:C3,E5"},
      {"R1C1", "R1C1"},
      {"Totals", "Totals"},
  };
  for (const auto& [text, want] : cases) {
    bool changed = false;
    EXPECT_EQ(rel(text, "B2:D9", true, changed, "range"), want) << text;
    // The flag must be set exactly when the text was rewritten, since a stray true would report
    // use of a block that no token mentions.
    EXPECT_EQ(changed, std::string(text) != want) << text;
  }
  // Without the same-sheet flag only a reference naming the start sheet
  // is rewritten.
  bool changed = false;
  EXPECT_EQ(rel("C3", "B2:D9", false, changed, "cell"), "C3");
  EXPECT_FALSE(changed);
  EXPECT_EQ(rel("Sheet1!C3", "B2:D9", false, changed, "cell"), "Input.cell(2,2)");
  EXPECT_TRUE(changed);
}

TEST(MacroRecorder, RelativeWalksObjectsAndLeavesLiteralsAndSeveralAreas) {
  bool changed = false;
  // With no key given for the outer object, each member is judged by its own key.
  EXPECT_EQ(recorder::relative(Json{{"active", "C3"}, {"range", "B2:D9"}}, range("B2:D9"), "Sheet1", true, changed,
                               std::nullopt),
            (Json{{"active", "Input.cell(2,2)"}, {"range", "Input"}}));
  changed = false;
  // D4 alone would become Input.cell(3,3), but next to a range of several areas it stays too, so
  // that the active cell and the range remain in the same form.
  const Json areas = {{"active", "D4"}, {"range", "A1:B2,D4"}};
  EXPECT_EQ(recorder::relative(areas, range("B2:D9"), "Sheet1", true, changed, std::nullopt), areas);
  // Three ways to be left alone: a text already wrapped in $text, a value that is no string, and
  // strings under a key that doesn't name a reference, here "list".
  const Json kept = {{"cell", {{"$text", "C3"}}}, {"range", 5}, {"list", {"C3", nullptr, true}}};
  EXPECT_EQ(recorder::relative(kept, range("B2:D9"), "Sheet1", true, changed, std::nullopt),
            (Json{{"cell", {{"$text", "C3"}}}, {"range", 5}, {"list", {"C3", nullptr, true}}}));
  // Neither of the two calls since the reset may have set the flag.
  EXPECT_FALSE(changed);
  // An array under a reference key is walked element by element.
  EXPECT_EQ(recorder::relative(Json{{"ranges", {"C3", "Z99"}}}, range("B2:D9"), "Sheet1", true, changed,
                               std::nullopt),
            (Json{{"ranges", {"Input.cell(2,2)", "Z99"}}}));
  EXPECT_TRUE(changed);
}

// In formulas only plain ranges of two corners inside the block are replaced. Single cells, $
// references, ranges with a sheet prefix, quoted text and ranges glued to a name such as Tab_C2:C9
// stay. The accented letter in front of C2:C9 does not count as part of a name, so that range is
// replaced.
TEST(MacroRecorder, FormulasInterpolateColumnsAndRowsOfTheBlock) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"=SUM(C2:C9)", "=SUM({{Input.col(2)}})"},
      {"=SUM(C3:C9)", "=SUM({{Input.rows(2..).col(2)}})"},
      {"=SUM(B5:D5)", "=SUM({{Input.row(4)}})"},
      {"=B2:D9", "={{Input}}"},
      {"=C3*2", "=C3*2"},
      {"=SUM($C$2:$C$9)", "=SUM($C$2:$C$9)"},
      {"=Sheet1!C2:C9", "=Sheet1!C2:C9"},
      {"=SUM(A1:A9)", "=SUM(A1:A9)"},
      {"=\"C2:C9\"&COUNT(C2:C9)", "=\"C2:C9\"&COUNT({{Input.col(2)}})"},
      {"=Tab_C2:C9+x.C2:C9", "=Tab_C2:C9+x.C2:C9"},
      {"=\u00e9C2:C9", "=\u00e9{{Input.col(2)}}"},
      {"C2:C9", "C2:C9"},  // no formula
  };
  for (const auto& [text, want] : cases) {
    bool changed = false;
    EXPECT_EQ(rel(text, "B2:D9", true, changed, "input"), want) << text;
    EXPECT_EQ(changed, std::string(text) != want) << text;
  }
  bool changed = false;
  // A formula without a sheet prefix refers to the sheet it was entered on, so without the
  // same-sheet flag it can't be tied to the block.
  EXPECT_EQ(rel("=SUM(C2:C9)", "B2:D9", false, changed, "input"), "=SUM(C2:C9)");
  EXPECT_EQ(rel("=B2+1", "B2", true, changed, "value"), "=B2+1");
  // The open end follows the block's height: row 4 is the last row of B2:D4, so C3:C4 becomes
  // rows(2..). In the next check C3 also sits on the last row, but a single cell is still not
  // replaced.
  EXPECT_EQ(rel("=SUM(C3:C4)", "B2:D4", true, changed, "input"), "=SUM({{Input.rows(2..).col(2)}})");
  EXPECT_EQ(rel("=SUM(C3)", "B2:D3", true, changed, "input"), "=SUM(C3)");
  // Covering the whole block wins over naming its one column, so this is Input and not
  // Input.col(1).
  EXPECT_EQ(rel("=SUM(B2:B9)", "B2:B9", true, changed, "input"), "=SUM({{Input}})");
  EXPECT_EQ(recorder::token(range("B2:D9"), 2, 2), "col(2)");
  // Column numbers are written as given, without clamping to the block; 0 is the column just left
  // of it.
  EXPECT_EQ(recorder::token(range("B2:D9"), 0, 3), "cols(0..3)");
}

// Two guards are in play. Under a reference key a text that would read as a token or hold a
// template is wrapped in $text, with its blanks kept; under other keys each opening {{ is doubled.
// Three braces therefore become five, the pair doubled plus the one left over, and closing braces
// are not touched. "Inputs" and "Input!A1" only resemble tokens and stay plain.
TEST(MacroRecorder, LiteralTextsSurviveTokenResolution) {
  const Json in = {{"range", "Input"},       {"cell", "a{{b"},         {"value", "x {{y}} {{{z"},
                   {"to", "Inputs"},         {"area", " output "},     {"at", "Name:Sales"},
                   {"target", "Input!A1"},   {"values", {"{{", 3, nullptr}}, {"fromCell", "\u00e9tat_1"}};
  const Json want = {{"range", {{"$text", "Input"}}}, {"cell", {{"$text", "a{{b"}}}, {"value", "x {{{{y}} {{{{{z"},
                     {"to", "Inputs"}, {"area", {{"$text", " output "}}}, {"at", {{"$text", "Name:Sales"}}},
                     {"target", "Input!A1"}, {"values", {"{{{{", 3, nullptr}}, {"fromCell", "\u00e9tat_1"}};
  EXPECT_EQ(recorder::literal(in, std::nullopt), want);
  // Without a key the text is handled like an ordinary value, so it is escaped and not wrapped.
  EXPECT_EQ(recorder::literal("{{Input}}", std::nullopt), "{{{{Input}}");
  EXPECT_TRUE(quarn_engine::macros::resolve::is_ref_key("topLeftCell"));
  EXPECT_TRUE(quarn_engine::macros::resolve::is_ref_key("DefaultRef"));
  // Letter case does not matter for the key. The two negative checks below are what send "input"
  // and "values" down the escaping path.
  EXPECT_TRUE(quarn_engine::macros::resolve::is_ref_key("COPYTO"));
  EXPECT_FALSE(quarn_engine::macros::resolve::is_ref_key("input"));
  EXPECT_FALSE(quarn_engine::macros::resolve::is_ref_key("values"));
}

// Rows and columns count from 0 here, so the headings at row 1, columns 1 to 3 are B2:D2 and the
// loop fills rows 3 to 9, together the block B2:D9.
Workbook typed_block(bool with_numbers) {
  Workbook wb;
  const auto date = quarn_engine::testing::format(wb, "yyyy-mm-dd");
  auto& s = *wb.sheet_mut(0);
  s.set_value(1, 1, Value::text("Name"));
  s.set_value(1, 2, Value::text("Date"));
  s.set_value(1, 3, Value::text("Amount"));
  for (std::uint32_t r = 2; r <= 8; ++r) {
    s.set_value(r, 1, Value::text("n"));
    if (with_numbers) {
      s.set_value(r, 2, Value::number(45000 + r));
      // The date format is what makes this column a date; the stored value is a plain number like
      // the one in the next column.
      s.set_style(r, 2, date);
      s.set_value(r, 3, Value::number(r * 1.5));
    } else {
      s.set_value(r, 2, Value::text("d"));
      s.set_value(r, 3, Value::text("a"));
    }
  }
  return wb;
}

TEST(MacroRecorder, InputIsInferredFromTheBlock) {
  NamedInput want;
  want.kind = InputKind::Range;
  // Both column bounds are set to the block's width, while the row bounds keep their defaults, so
  // the input accepts other heights.
  want.cols[0] = want.cols[1] = 3;
  want.header = true;
  want.col_types = {ColType::Text, ColType::Date, ColType::Number};
  EXPECT_EQ(recorder::infer_input(typed_block(true), 0, range("B2:D9")), want);

  // With text in the first row and text below it, nothing sets the first row apart, so no header
  // is assumed.
  want.header = false;
  want.col_types = {ColType::Text, ColType::Text, ColType::Text};
  EXPECT_EQ(recorder::infer_input(typed_block(false), 0, range("B2:D9")), want);

  // A text below the header makes its column any; all any is no types.
  Workbook mixed = typed_block(true);
  mixed.sheet_mut(0)->set_value(5, 3, Value::text("n/a"));
  want.header = true;
  want.col_types = {ColType::Text, ColType::Date, ColType::Any};
  EXPECT_EQ(recorder::infer_input(mixed, 0, range("B2:D9")), want);
  Workbook errors;
  // A1 holds an error, A2 a number and A3 is blank. The mix makes the single column any, which
  // leaves the type list empty, and a first row that isn't text is no header.
  errors.sheet_mut(0)->set_value(0, 0, Value::error(quarn_core::CellError::Div0));
  errors.sheet_mut(0)->set_value(1, 0, Value::number(1));
  want.header = false;
  want.cols[0] = want.cols[1] = 1;
  want.col_types.clear();
  EXPECT_EQ(recorder::infer_input(errors, 0, range("A1:A3")), want);

  // An empty text in the first row is no header; blanks are passed over.
  Workbook gap = typed_block(true);
  gap.sheet_mut(0)->set_value(1, 2, Value::text(""));
  EXPECT_FALSE(recorder::infer_input(gap, 0, range("B2:D9")).header);

  NamedInput cell;
  cell.kind = InputKind::Cell;
  // For a single cell only the second bound of rows and columns is set to 1; the first keeps its
  // default.
  cell.rows[1] = 1;
  cell.cols[1] = 1;
  EXPECT_EQ(recorder::infer_input(typed_block(true), 0, range("C3")), cell);

  // Large blocks and missing sheets are not read.
  NamedInput wide;
  // KN is column 300, so the block spans 300 by 400 cells. The width is still taken from the range
  // itself, but header and types stay at their defaults.
  wide.cols[0] = wide.cols[1] = 300;
  EXPECT_EQ(recorder::infer_input(typed_block(true), 0, range("A1:KN400")), wide);
  want.cols[0] = want.cols[1] = 3;
  NamedInput nosheet;
  nosheet.cols[0] = nosheet.cols[1] = 3;
  EXPECT_EQ(recorder::infer_input(typed_block(true), 7, range("B2:D9")), nosheet);
}

// ---- conversion ----------------------------------------------------------------

RecordingStart start_on(const char* sel, bool relative = true) {
  RecordingStart s;
  s.doc = 1;
  s.sheet = 0;
  s.sheet_name = "Sheet1";
  s.selection = Selection::range(range(sel));
  s.relative = relative;
  // An absolute start carries no input, while a relative one gets a default input that the
  // conversion may declare.
  if (relative) s.input = NamedInput{};
  return s;
}

// The defaults repeat the document, sheet and A1 selection of the usual start, so a step built
// from id and params alone needs no extra step before it.
RecordedStep entry(const char* id, Json params, const char* sel = "A1", std::uint64_t sheet = 0,
                   const char* sheet_name = "Sheet1", std::uint64_t doc = 1) {
  RecordedStep e;
  e.doc = doc;
  e.sheet = sheet;
  e.sheet_name = sheet_name;
  e.selection = Selection::range(range(sel));
  e.id = id;
  e.params = std::move(params);
  return e;
}

// Each step as [id, params].
Json steps_of(const recorder::Converted& c) {
  Json out = Json::array();
  for (const auto& s : c.macro.steps) {
    // Throws if a converted step is not a plain command, which fails the test.
    const auto& cmd = std::get<quarn_model::macros::CommandStep>(s.kind);
    out.push_back(Json::array({cmd.id, cmd.params}));
  }
  return out;
}

TEST(MacroRecorder, ConversionInsertsSheetAndSelectionSteps) {
  const std::map<std::size_t, quarn_engine::record::RanList> none;
  {
    // Sheet and selection match the start, so the command stands alone. The recording is absolute,
    // so A1 stays A1 and no input is declared.
    auto c = recorder::convert("M", start_on("A1", false), std::vector{entry("cell.set", {{"cell", "A1"}, {"input", "5"}})},
                               none);
    EXPECT_EQ(steps_of(c), Json::parse(R"([["cell.set",{"cell":"A1","input":"5"}]])"));
    EXPECT_TRUE(c.macro.inputs.empty());
    EXPECT_EQ(c.macro.name, "M");
    EXPECT_EQ(c.macro.output.on_conflict, quarn_model::macros::OnConflict::Ask);
  }
  {
    // The step differs from the start in both sheet and selection. Activation has to come first,
    // because the selection belongs to the newly active sheet.
    Selection areas;
    areas.ranges = {range("A1:B2"), range("D4")};
    areas.active = areas.anchor = range("D4").start;
    auto e = entry("cell.set", {{"cell", "A1"}, {"input", "x"}}, "A1", 1, "Sheet2");
    e.selection = areas;
    auto c = recorder::convert("M", start_on("A1", false), std::vector{e}, none);
    EXPECT_EQ(steps_of(c), Json::parse(R"([["sheet.activate",{"sheet":"Sheet2"}],
      ["selection.set",{"active":"D4","range":"A1:B2,D4"}],["cell.set",{"cell":"A1","input":"x"}]])"));
  }
  {
    // Runs of selection steps keep their last; a recorded selection.set is
    // trusted to set the selection the next command found.
    auto c = recorder::convert("M", start_on("A1", false),
                               std::vector{entry("selection.set", {{"range", "B2"}}), entry("selection.set", {{"range", "C3"}}, "B2"),
                                           entry("cell.set", {{"cell", "C3"}}, "Z9"),
                                           entry("selection.set", {{"range", "D4"}}, "C3")},
                               none);
    // B2 gives way to C3 as the later of two adjacent selections. The Z9 found by cell.set adds no
    // step because a recorded selection.set came just before it, and the trailing D4 is kept
    // though no command follows.
    EXPECT_EQ(steps_of(c), Json::parse(R"([["selection.set",{"range":"C3"}],["cell.set",{"cell":"C3"}],
      ["selection.set",{"range":"D4"}]])"));
  }
  {
    // A command finding another selection than the one before gets one.
    auto c = recorder::convert("M", start_on("A1", false), std::vector{entry("cell.clear", Json::object(), "C3")}, none);
    EXPECT_EQ(steps_of(c), Json::parse(R"([["selection.set",{"active":"C3","range":"C3"}],["cell.clear",{}]])"));
  }
}

TEST(MacroRecorder, ConversionKeepsWhatAMacroMayRun) {
  // Keys are positions in the recorded list: 1 is the run of macro A, replaced by the two commands
  // it ran, and 3 is the run of macro B, which ran none.
  std::map<std::size_t, quarn_engine::record::RanList> ran;
  ran[1] = {{"cell.set", Json{{"cell", "Input"}}}, {"format.bold", Json{{"on", true}}}};
  ran[3] = {};
  auto c = recorder::convert("M", start_on("A1"),
                             std::vector{entry("file.open", {{"path", "x.xlsx"}}), entry("macro.run", {{"name", "A"}}),
                                         entry("cell.set", {{"cell", "B1"}}, "A1", 0, "Book2", 2),
                                         entry("macro.run", {{"name", "B"}}), entry("automate.runScript", {{"name", "S"}})},
                             ran);
  // The macro's own steps stand as stored, never marked or made relative.
  EXPECT_EQ(steps_of(c), Json::parse(R"([["cell.set",{"cell":"Input"}],["format.bold",{"on":true}]])"));
  // Macro A is absent here because its commands were taken over; the one macro.run listed is B.
  // The script is skipped since there is no list for position 4.
  EXPECT_EQ(c.skipped, (std::vector<std::string>{"file.open", "macro.run", "automate.runScript"}));
  // The step from document 2 is counted as dropped and not named among the skipped ones.
  EXPECT_EQ(c.dropped, 1u);
  // The stored step mentions Input, but a macro's own steps don't count as use of the block, so no
  // input is declared.
  EXPECT_TRUE(c.macro.inputs.empty());

  // A script's commands are marked but stay as recorded.
  ran.clear();
  // A1 is the start block itself and would become Input in a directly recorded step; here it must
  // stay, while the opening braces in the input are still doubled.
  ran[0] = {{"cell.set", Json{{"cell", "A1"}, {"input", "{{x"}}}};
  auto s = recorder::convert("M", start_on("A1"), std::vector{entry("automate.runScript", {{"name", "S"}})}, ran);
  EXPECT_EQ(steps_of(s), Json::parse(R"([["cell.set",{"cell":"A1","input":"{{{{x"}]])"));
  EXPECT_TRUE(s.macro.inputs.empty());
}

// Key columns named by letter follow the block once the command's range is
// made relative to it; keys outside the range, a range kept as recorded (on
// another sheet) and a left-to-right sort keep their letters.
TEST(MacroRecorder, KeyColumnsBecomeOffsetsInARelativeRange) {
  const std::map<std::size_t, quarn_engine::record::RanList> none;
  // Key offsets count from 0 at the range's first column, unlike the tokens, which count from 1.
  // With B first, D becomes 2 and $c becomes 1, ignoring the $ and the case; A lies left of the
  // range and keeps its letter.
  const char* const kSort = R"({"range":"B2:D9","header":true,"keys":[{"column":"D","order":"desc"},{"column":"$c"},{"column":"A"}]})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kSort, R"({"range":"Input","header":true,"keys":[{"column":2,"order":"desc"},{"column":1},{"column":"A"}]})"},
      {R"({"range":"B2:D9","column":"C"})", R"({"range":"Input","column":1})"},
      {R"({"range":"B2:D9","orientation":"columns","keys":[{"column":"C"}]})",
       R"({"range":"Input","orientation":"columns","keys":[{"column":"C"}]})"},
      {R"({"range":"Sheet2!K20:M30","keys":[{"column":"L"}]})", R"({"range":"Sheet2!K20:M30","keys":[{"column":"L"}]})"},
  };
  for (const auto& [in, want] : cases) {
    auto c = recorder::convert("M", start_on("B2:D9"), std::vector{entry("data.sort", Json::parse(in), "B2:D9")}, none);
    EXPECT_EQ(steps_of(c).back()[1], Json::parse(want)) << in;
  }
  // The same rule holds for lists of bare letters and for a single groupBy: B and D become 0 and
  // 2, C becomes 1, and F, outside B to D, stays a letter.
  auto d = recorder::convert(
      "M", start_on("B2:D9"),
      std::vector{entry("data.removeDuplicates", Json::parse(R"({"range":"B2:D9","columns":["B","D","F"]})"), "B2:D9"),
                  entry("data.subtotal", Json::parse(R"({"range":"B2:D9","groupBy":"C","columns":["D"]})"), "B2:D9")},
      none);
  const Json steps = steps_of(d);
  EXPECT_EQ(steps[steps.size() - 2][1], Json::parse(R"({"range":"Input","columns":[0,2,"F"]})"));
  EXPECT_EQ(steps.back()[1], Json::parse(R"({"range":"Input","groupBy":1,"columns":[2]})"));
}

TEST(MacroRecorder, RelativeRecordingDeclaresItsInputOnlyWhenUsed) {
  const std::map<std::size_t, quarn_engine::record::RanList> none;
  RecordingStart start = start_on("B2:D9");
  // Set apart from the default so the check below can tell that the declared input is the one from
  // the start state.
  start.input->header = true;
  auto c = recorder::convert("M", start,
                             std::vector{entry("format.bold", {{"range", "B2:D2"}}, "B2:D9"),
                                         entry("cell.set", {{"cell", "C3"}, {"input", "=SUM(C2:C9)"}}, "B2:D9"),
                                         entry("cell.set", {{"cell", "Sheet2!C3"}, {"sheet", "Sheet2"}}, "B2:D9")},
                             none);
  EXPECT_EQ(steps_of(c), Json::parse(R"J([["format.bold",{"range":"Input.row(1)"}],
    ["cell.set",{"cell":"Input.cell(2,2)","input":"=SUM({{Input.col(2)}})"}],
    ["cell.set",{"cell":"Sheet2!C3","sheet":"Sheet2"}]])J"));
  ASSERT_EQ(c.macro.inputs.size(), 1u);
  EXPECT_TRUE(c.macro.inputs[0].header);

  // Nothing near the block: no input; no start input: the default one.
  auto far = recorder::convert("M", start, std::vector{entry("cell.set", {{"cell", "Z99"}}, "B2:D9")}, none);
  EXPECT_TRUE(far.macro.inputs.empty());
  start.input.reset();
  auto plain = recorder::convert("M", start, std::vector{entry("cell.set", {{"cell", "B2"}}, "B2:D9")}, none);
  EXPECT_EQ(plain.macro.inputs, std::vector<NamedInput>{NamedInput{}});
  // A sheet given by index counts as the start sheet when it is.
  auto index = recorder::convert("M", start_on("B2:D9"), std::vector{entry("cell.set", {{"cell", "C3"}, {"sheet", 0}}, "B2:D9")},
                                 none);
  EXPECT_EQ(steps_of(index)[0][1]["cell"], "Input.cell(2,2)");
}

TEST(MacroRecorder, ConversionKeepsAtMostTenThousandCommands) {
  // One command over the limit, and below it one from another document, so the two reasons for
  // dropping add up to the 2 expected. The steps share the start's sheet and selection, so no
  // inserted step disturbs the count.
  std::vector<RecordedStep> many(recorder::kMaxCandidates + 1, entry("cell.clear", Json::object()));
  many.push_back(entry("cell.clear", Json::object(), "A1", 0, "Sheet1", 9));
  auto c = recorder::convert("M", start_on("A1", false), many, {});
  EXPECT_EQ(c.macro.steps.size(), recorder::kMaxCandidates);
  EXPECT_EQ(c.dropped, 2u);
}

TEST(MacroRecorder, InlineStepsTakeEnabledTopLevelCommands) {
  using quarn_model::macros::Step;
  std::vector<Step> steps = {Step::command("a.one", Json{{"x", 1}}), Step::command("a.two", nullptr),
                             Step::command("a.three", Json::array())};
  // Must come before the insert at the front, which shifts the positions; afterwards index 1 would
  // be a.one.
  steps[1].enabled = false;
  quarn_model::macros::RepeatStep repeat;
  repeat.over = "Input";
  repeat.body.push_back(Step::command("a.inner", nullptr));
  Step r;
  r.kind = repeat;
  // The repeat goes first to show that it is passed over without ending the walk. Its inner
  // command is not pulled out, and the enabled commands after it keep their order and their
  // parameters.
  steps.insert(steps.begin(), r);
  const auto got = recorder::inline_steps(steps);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<std::string, Json>{"a.one", Json{{"x", 1}}}));
  EXPECT_EQ(got[1], (std::pair<std::string, Json>{"a.three", Json::array()}));
}

}  // namespace
}  // namespace macro_recorder_test
