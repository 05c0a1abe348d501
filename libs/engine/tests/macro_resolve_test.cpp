// Token resolution in macro step parameters, against a small workbook.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/macros/resolve.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace macro_resolve_test {
namespace {

using Json = nlohmann::json;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Workbook;
namespace resolve = quarn_engine::macros::resolve;

// Sheet1 holds a headed input at B2:D6; Sheet2 exists; the name Sales is
// Sheet2!B2:B9, Budget a constant; table T over F1:G10 has header and totals.
struct Book {
  // ctx keeps pointers to wb and inputs of the same Book, so a copied Book would still resolve
  // against the original's members. The tests build one in place and hand it on by reference.
  Workbook wb;
  std::vector<resolve::InputPlace> inputs;
  resolve::RunScope ctx;

  Book() {
    // Rows and columns count from 0 here, so (1, 1) is B2 and the three headings fill B2:D2. "
    // amount " has spaces and small letters so that col("Amount") must trim and ignore case to
    // find column C.
    auto* s = wb.sheet_mut(0);
    s->set_value(1, 1, Value::text("Name"));
    s->set_value(1, 2, Value::text(" amount "));
    s->set_value(1, 3, Value::text("Date"));
    wb.sheets.push_back(quarn_model::workbook::SheetRef::make(quarn_model::sheet::Sheet("Sheet2")));
    wb.names.push_back({"Sales", std::nullopt, "=Sheet2!$B$2:$B$9", "", false});
    wb.names.push_back({"Budget", std::nullopt, "=42", "", false});
    quarn_model::features::Table t;
    t.name = "T";
    t.range = *RangeRef::parse("F1:G10");
    // With both a header and a totals row set, Name:T must lose a row at each end: F1:G10 gives
    // F2:G9.
    t.totals_row = true;
    wb.sheet_mut(0)->tables.mut().push_back(t);
    inputs.push_back({"Input", {*RangeRef::parse("B2:D6"), 0}, true});
    // Top has no header row and lies in row 1, which gives the tests a range that col("A") must
    // refuse and that has nothing above it.
    inputs.push_back({"Top", {*RangeRef::parse("A1:B1"), 0}, false});
    ctx.workbook = &wb;
    ctx.inputs = &inputs;
    // The output lies on the sheet at index 1, so it prints with its sheet name, while places on
    // sheet 0 print bare.
    ctx.output = resolve::Place{*RangeRef::parse("H1"), 1};
  }
};

// Puts success and failure into one string, so a single table can hold ranges and messages alike.
std::string ref(const Book& b, const std::string& text) {
  auto r = resolve::resolve_ref(text, b.ctx);
  return r ? resolve::a1(*r, b.ctx) : "error: " + r.error().message;
}

TEST(MacroResolve, TokensAndReferences) {
  Book b;
  // Calls chain from left to right: Input.below(2).right takes B7:D8, then the column beside it,
  // E7:E8. cell and offset may leave the range, so Input.cell(0,1) is B1, while rows and cols must
  // stay within it. A second data drops nothing more, and rows(2..) gives up the header, after
  // which col("Amount") fails. An unknown first word, as in Report.cell(1,1), is looked up whole
  // as a name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Input", "B2:D6"},
      {" input.CELL( 1 , 1 ) ", "B2"},
      {"Input.data", "B3:D6"},
      {"Input.data.data", "B3:D6"},
      {"Input.data.col(\"Amount\")", "C3:C6"},
      {"Input.col(\"AMOUNT\")", "C2:C6"},
      {"Input.rows(2..).col(3)", "D3:D6"},
      {"Input.rows(..)", "B2:D6"},
      {"Input.cols(1..2).data", "B3:C6"},
      {"Input.cell(0,1)", "B1"},
      {"Input.below()", "B7:D7"},
      {"Input.below", "B7:D7"},
      {"Input.below(2).right", "E7:E8"},
      {"Input.offset(-1,-1).resize(2,3)", "A1:C2"},
      {"Output.offset(1,0)", "Sheet2!H2"},
      {"Name:Sales.below(2)", "Sheet2!B10:B11"},
      {"Name:T", "F2:G9"},
      {"Sheet2!b2", "Sheet2!B2"},
      {"'Sheet2'!A1:B2", "Sheet2!A1:B2"},
      {"Sales", "Sheet2!B2:B9"},
      {"Top.cell(0,1)", "error: 'Top.cell(0,1)' runs past the top of the sheet."},
      {"Input.rows(0..1)", "error: 'Input.rows(0..1)' is outside the range it starts from (5 rows by 3 columns)."},
      {"Input.rows(3..2)", "error: 'Input.rows(3..2)' is outside the range it starts from (5 rows by 3 columns)."},
      {"Input.cols(2)",
       "error: 'Input.cols(2)': 'cols' with these arguments isn't a token method (col, row, cols, rows, cell, offset, "
       "resize, data, below, right)."},
      {"Input.cell(1234567890,1)", "error: 'Input.cell(1234567890,1)': expected a whole number."},
      {"Input.cell(+1,1)", "error: 'Input.cell(+1,1)': expected a whole number."},
      {"Input.cell(1,2,3,4,5)", "error: 'Input.cell(1,2,3,4,5)': too many arguments."},
      {"Input.col(\"x)", "error: 'Input.col(\"x)': a quote isn't closed."},
      {"Input.cell(1;2)", "error: 'Input.cell(1;2)': expected ',' or ')'."},
      {"Input.rows(2..).col(\"Amount\")",
       "error: 'Input.rows(2..).col(\"Amount\")': col(\"Amount\") needs an input with a header row; use col(n)."},
      {"Top.col(\"A\")", "error: 'Top.col(\"A\")': col(\"A\") needs an input with a header row; use col(n)."},
      {"Input.col(\"Nope\")", "error: 'Input.col(\"Nope\")': no column is headed 'Nope'."},
      {"Input x", "error: 'Input x' isn't a token: unexpected 'x'."},
      {"Input.", "error: 'Input.': expected a method name after '.'."},
      {"Input.below(0)", "error: 'Input.below(0)': the count must be at least 1."},
      {"Input.resize(0,1)", "error: 'Input.resize(0,1)': resize needs at least 1 row and 1 column."},
      {"Row", "error: 'Row' only means something inside a Repeat step."},
      {"Name:", "error: 'Name:' needs a defined name after it."},
      {"Name: Sales", "error: 'Name:' needs a defined name after it."},
      {"Name:Budget", "error: The name 'Budget' doesn't refer to a range."},
      {"Name:Nope.data", "error: There is no name or table called 'Nope'."},
      {"Report.cell(1,1)", "error: There is no name or table called 'Report.cell(1,1)'."},
      {"Nowhere!B2", "error: There is no sheet named 'Nowhere'."},
      {"Sheet2!?", "error: 'Sheet2!?' isn't a reference."},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ref(b, text), want) << text;
  // Beyond the last row and column.
  b.inputs[1].place.range = *RangeRef::parse("A1048576:XFD1048576");
  // ctx points at b.inputs, so the changed place counts at once. The range is the sheet's last row
  // at full width, which leaves no room below or to the right.
  EXPECT_EQ(ref(b, "Top.below"), "error: 'Top.below' runs past the last row of the sheet.");
  EXPECT_EQ(ref(b, "Top.right"), "error: 'Top.right' runs past the edge of the sheet.");
  // edge() separates running off the sheet from merely leaving the starting range; both are
  // errors, but only the first sets it.
  EXPECT_TRUE(resolve::resolve_ref("Top.below", b.ctx).error().edge());
  EXPECT_FALSE(resolve::resolve_ref("Input.rows(0..1)", b.ctx).error().edge());
}

TEST(MacroResolve, NamesWithDotsPreferTheLongestKnownName) {
  Book b;
  b.wb.names.push_back({"Budget.data", std::nullopt, "Sheet1!A1:A3", "", false});
  // Budget is defined too, as a constant. Were the text split at the dot first, data would be
  // applied to Budget and the lookup would fail.
  EXPECT_EQ(ref(b, "Name:Budget.data"), "A1:A3");
  // The two pops remove Budget.data and then Budget. With neither known, the message names only
  // the part before the dot.
  b.wb.names.pop_back();
  b.wb.names.pop_back();
  EXPECT_EQ(ref(b, "Name:Budget.data"), "error: There is no name or table called 'Budget'.");
  auto& tables = b.wb.sheet_mut(0)->tables.mut();
  // One row less the header leaves none. The totals flag is cleared so that the header alone
  // accounts for the missing data.
  tables[0].range = *RangeRef::parse("F1:G1");
  tables[0].totals_row = false;
  EXPECT_EQ(ref(b, "Name:T"), "error: The table 'T' has no data rows.");
}

TEST(MacroResolve, WalkingParameters) {
  Book b;
  // The loop item is a row, yet the params below use Column as well as Row; both words give the
  // item's range, B4:D4.
  b.ctx.repeat = resolve::RepeatItem{quarn_model::macros::RepeatOf::Rows, {*RangeRef::parse("B4:D4"), 0}};
  // Reference keys such as range take bare tokens, a list under ranges is walked item by item, and
  // note keeps its text. Inside a string, {{...}} is replaced, {{{{ stands for a literal {{, and
  // an unclosed {{ stays. $text passes its string through unresolved. $ref works only as the sole
  // member with a string value, so {"$ref": 5} and the object with a second member come back
  // unchanged.
  const Json params = Json::parse(R"js({
    "range": "Row", "to": "row", "cell": "Column", "note": "Row", "topLeftCell": "Input.cell(1,1)",
    "at": "Input!A1", "ranges": ["Input.cell(1,2)", "A1"], "formula": "=SUM({{Input.data.col(2)}})+{{{{x}}",
    "open": "{{ no close", "quoted": {"$text": "Input.cell(1,1)"}, "r": {"$ref": "Output"},
    "notRef": {"$ref": 5}, "two": {"$ref": "B2", "x": 1}, "n": 3, "z": null})js");
  auto r = resolve::resolve_params(params, b.ctx);
  ASSERT_TRUE(r) << r.error().message;
  const Json want = Json::parse(R"js({
    "range": "B4:D4", "to": "row", "cell": "B4:D4", "note": "Row", "topLeftCell": "B2",
    "at": "Input!A1", "ranges": ["C2", "A1"], "formula": "=SUM(C3:C6)+{{x}}",
    "open": "{{ no close", "quoted": "Input.cell(1,1)", "r": "Sheet2!H1",
    "notRef": {"$ref": 5}, "two": {"$ref": "B2", "x": 1}, "n": 3, "z": null})js");
  EXPECT_EQ(*r, want);
  b.ctx.repeat.reset();
  auto outside = resolve::resolve_params(Json{{"range", "Row"}}, b.ctx);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "'Row' only means something inside a Repeat step.");
  // Empty braces aren't left as text: the empty token is looked up as a name and fails.
  auto empty = resolve::resolve_params(Json{{"text", "a{{}}b"}}, b.ctx);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "There is no name or table called ''.");
  // 64 levels below the parameters resolve, 65 do not.
  auto nest = [](int levels) {
    // The value under "k" is already level 1, so nest(63) is 64 levels deep and nest(64) is 65.
    // Json::array is spelled out because a braced Json{v} may copy v instead of wrapping it.
    Json v = "x";
    for (int i = 0; i < levels; ++i) v = Json::array({v});
    return Json{{"k", v}};
  };
  EXPECT_TRUE(resolve::resolve_params(nest(63), b.ctx));
  auto deep = resolve::resolve_params(nest(64), b.ctx);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "The step's parameters nest too deeply.");
}

TEST(MacroResolve, KeysAndTokenShape) {
  // Case is ignored, and longer keys such as outputRange and defaultRef count too.
  for (const char* k : {"range", "RANGE", "outputRange", "defaultRef", "topLeftCell", "copyTo", "variables"})
    EXPECT_TRUE(resolve::is_ref_key(k)) << k;
  // input has to stay out: it is the text cell.set types into a cell, where a plain word like Row
  // must remain a word.
  for (const char* k : {"note", "value", "input", "refs"}) EXPECT_FALSE(resolve::is_ref_key(k)) << k;
  const std::vector<std::string> names = {"Data"};
  // The names are those of the macro's inputs, matched without regard to case. Output and the
  // name: prefix need no entry in the list, so name:x passes though nothing here defines x.
  EXPECT_TRUE(resolve::reads_as_token("data.cell(1,1)", names));
  EXPECT_TRUE(resolve::reads_as_token("Output", names));
  EXPECT_TRUE(resolve::reads_as_token("name:x", names));
  // The ! makes this a sheet reference, even though the part before it equals an input's name.
  EXPECT_FALSE(resolve::reads_as_token("Data!A1", names));
  EXPECT_FALSE(resolve::reads_as_token("Report.cell(1,1)", names));
  EXPECT_FALSE(resolve::reads_as_token("'x'", names));
}

}  // namespace
}  // namespace macro_resolve_test
