/*
 * Turns typed text into cells and checks the outcome case by case. `type` puts text into A1 of a
 * workbook and hands back what `input_to_cell` gives: an error, success with no cell, or a cell.
 * `code_of` then reads the cell's format through the style table of that same workbook, because
 * the cell carries just a style id. The later tests ask the neighbouring questions: which text is
 * a formula, which functions it names, how JSON becomes input text and how long text is shortened.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/recent.h"
#include "engine/typed_input.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_input_test {
namespace {

using quarn_core::CellError;
using quarn_core::Value;
using quarn_model::Style;
using quarn_model::StyleId;
using quarn_model::Workbook;
using quarn_model::cell::Cell;

// Types `text` into A1 formatted with `code`.
Result<std::optional<Cell>> type(Workbook& wb, std::string_view text, std::string_view code = "General") {
  // General cases leave A1 without a style of its own, so they show what input does to an
  // unformatted cell.
  if (code != "General") wb.sheet_mut(0)->set_style(0, 0, format(wb, code));
  return typed_input::input_to_cell(text, 0, 0, 0, wb);
}

// The id is looked up in `wb`, so pass the workbook the cell was made for; in another one the same
// id may mean another style.
std::string code_of(const Workbook& wb, const Cell& c) { return wb.styles.get(c.style).num_fmt.code(); }

TEST(EditTypedInput, ValuesAndImpliedFormats) {
  enum class K { None, Number, Text, Bool, Error };
  struct Case {
    std::string_view text;
    std::string_view format;
    K kind;
    // Doubles as the expected boolean: for K::Bool any value but 0 means true.
    double number;
    std::string_view text_value;
    std::string_view stored_format;
  } cases[] = {
      {"", "General", K::None, 0, "", ""},
      {"42", "General", K::Number, 42, "", "General"},
      {"-3.5", "General", K::Number, -3.5, "", "General"},
      {"1,234", "General", K::Number, 1234, "", "#,##0"},
      {"1,23", "General", K::Text, 0, "1,23", "General"},
      {"1.5E3", "General", K::Number, 1500, "", "0.00E+00"},
      {"15%", "General", K::Number, 0.15, "", "0%"},
      {"$12.50", "General", K::Number, 12.5, "", "\"$\"#,##0.00"},
      {"(120)", "General", K::Number, -120, "", "General"},
      {"9:30 PM", "General", K::Number, 21.5 / 24, "", "h:mm AM/PM"},
      {"4/5/2026", "General", K::Number, 46117, "", "m/d/yyyy"},
      {"05.04.2026", "General", K::Number, 46146, "", "m/d/yyyy"},
      {"2026-04-05", "General", K::Number, 46117, "", "yyyy-mm-dd"},
      {"true", "General", K::Bool, 1, "", "General"},
      {"#div/0!", "General", K::Error, 0, "", "General"},
      {"abc", "General", K::Text, 0, "abc", "General"},
      {"12 apples", "General", K::Text, 0, "12 apples", "General"},
      {"-1+2", "General", K::Text, 0, "-1+2", "General"},
      {"  padded  ", "General", K::Text, 0, "  padded  ", "General"},
      {"'0012", "General", K::Text, 0, "0012", "General"},
      {"'=A1", "General", K::Text, 0, "=A1", "General"},
      {"'", "General", K::Text, 0, "", "General"},
      // Percent entry: whole numbers typed into a percent cell are percents.
      {"5", "0%", K::Number, 0.05, "", "0%"},
      {"5%", "0%", K::Number, 0.05, "", "0%"},
      {"0.5", "0%", K::Number, 0.5, "", "0%"},
      {"-2", "0%", K::Number, -0.02, "", "0%"},
      // Another number format keeps itself; the implied one is dropped.
      {"12%", "0.00", K::Number, 0.12, "", "0.00"},
      {"4/5/2026", "0.00", K::Number, 46117, "", "0.00"},
      // Text format: everything as typed.
      {"=1+1", "@", K::Text, 0, "=1+1", "@"},
      {"'abc", "@", K::Text, 0, "'abc", "@"},
      {"42", "@", K::Text, 0, "42", "@"},
      // Not UTF-8: stored as the bytes given, never a failure.
      {"\xff\xfe", "General", K::Text, 0, "\xff\xfe", "General"},
  };
  for (const auto& c : cases) {
    // A new workbook per case keeps styles added by one case out of the next.
    Workbook wb;
    auto r = type(wb, c.text, c.format);
    // `r` tests success and `*r` tests whether there is a cell; the two are checked apart because
    // empty input succeeds without one.
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    if (c.kind == K::None) {
      // The rest of the loop dereferences the cell, so a case expecting none has to stop here.
      EXPECT_FALSE(*r) << c.text;
      continue;
    }
    ASSERT_TRUE(*r) << c.text;
    const Cell& got = **r;
    // Catches text such as -1+2, or =1+1 in a cell formatted as text, being taken for a formula.
    EXPECT_FALSE(got.formula) << c.text;
    EXPECT_EQ(code_of(wb, got), c.stored_format) << c.text;
    switch (c.kind) {
      case K::Number:
        ASSERT_TRUE(got.value.is_number()) << c.text;
        // Allows for the last bits of rounding, which 15 / 100 and 21.5 / 24 may differ in.
        EXPECT_DOUBLE_EQ(got.value.as_number(), c.number) << c.text;
        break;
      case K::Text:
        ASSERT_TRUE(got.value.is_text()) << c.text;
        EXPECT_EQ(got.value.as_text(), c.text_value) << c.text;
        break;
      case K::Bool: EXPECT_EQ(got.value, Value::boolean(c.number != 0)) << c.text; break;
      // The table has no column for the error code, so an error case other than #DIV/0! would need
      // one.
      case K::Error: EXPECT_EQ(got.value, Value::error(CellError::Div0)) << c.text; break;
      case K::None: break;
    }
  }
}

// Clearing a cell must not lose the look it gets from its column. The arguments after the text are
// sheet, row and column, counted from 0, so 0, 5, 2 is C6 on the first sheet.
TEST(EditTypedInput, EmptyInputKeepsTheLinesFormat) {
  Workbook wb;
  const StyleId pct = format(wb, "0%");
  // The format sits on column C alone; C6 itself is not stored, so the style in the result has to
  // come from the column.
  wb.sheet_mut(0)->cols.edit(2)->style = pct;
  auto r = typed_input::input_to_cell("", 0, 5, 2, wb);
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->value.is_empty());
  EXPECT_EQ((*r)->style, pct);
  // Without a format anywhere: no cell.
  auto none = typed_input::input_to_cell("", 0, 5, 3, wb);
  // Success without a cell, as D6 has neither content nor a format to keep.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A sheet the workbook does not hold counts as unformatted.
  auto far = typed_input::input_to_cell("7", 9, 0, 0, wb);
  ASSERT_TRUE(far && *far);
  // Style id 0 is the unformatted default.
  EXPECT_EQ((*far)->style, 0u);
}

// A line feed in the text turns on wrapping, and a cell that already wraps gets no second style
// for it.
TEST(EditTypedInput, LineFeedSetsWrapOnceOnly) {
  Workbook wb;
  auto first = typed_input::input_to_cell("a\nb", 0, 0, 0, wb);
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(wb.styles.get((*first)->style).align.wrap);
  EXPECT_EQ((*first)->value.as_text(), "a\nb");
  const std::size_t formats = wb.styles.size();
  // The result has to be stored first: the second input must start from an A1 that already wraps,
  // or the reuse of its style would not be tested.
  wb.sheet_mut(0)->set_cell(0, 0, **first);
  auto again = typed_input::input_to_cell("c\nd", 0, 0, 0, wb);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->style, (*first)->style);
  EXPECT_EQ(wb.styles.size(), formats);
}

// The stored text has no leading "=", gets function names in capitals and the closing parentheses
// left off: ROUND(A1,2 inside IF( lacks two, and both are added. The implied format follows the
// function the formula begins with, so TODAY()+1 becomes a date while 1+TODAY() stays General. A
// format already on the cell wins over the implied one.
TEST(EditTypedInput, Formulas) {
  struct Case {
    std::string_view text;
    std::string_view format;
    std::string_view formula;
    std::string_view stored_format;
  } cases[] = {
      {"=1+1", "General", "1+1", "General"},
      {"=sum(A1:A3", "General", "SUM(A1:A3)", "General"},
      {"=IF(A1>0,ROUND(A1,2", "General", "IF(A1>0,ROUND(A1,2))", "General"},
      {"+A1", "General", "+A1", "General"},
      {"-SUM(A1:A3)", "General", "-SUM(A1:A3)", "General"},
      {"+PY(1)", "General", "+PY(1)", "General"},
      {"=today()", "General", "TODAY()", "m/d/yyyy"},
      {"=TODAY()+1", "General", "TODAY()+1", "m/d/yyyy"},
      {"=1+TODAY()", "General", "1+TODAY()", "General"},
      {"=EOMONTH(A1,1)", "General", "EOMONTH(A1,1)", "m/d/yyyy"},
      {"=NOW()", "General", "NOW()", "m/d/yyyy h:mm"},
      {"=TIME(9,30,0)", "General", "TIME(9,30,0)", "h:mm AM/PM"},
      {"=DATEVALUE(\"1/1/2026\")", "General", "DATEVALUE(\"1/1/2026\")", "General"},
      {"=today()", "0.00", "TODAY()", "0.00"},
  };
  for (const auto& c : cases) {
    Workbook wb;
    auto r = type(wb, c.text, c.format);
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    ASSERT_TRUE(*r && (*r)->formula) << c.text;
    // Read for the default position, which gives the references as typed, since the formula went
    // into A1.
    EXPECT_EQ((*r)->formula->text_at({}), c.formula) << c.text;
    // Input does not calculate; the result is left for later.
    EXPECT_TRUE((*r)->value.is_empty()) << c.text;
    EXPECT_FALSE((*r)->py) << c.text;
    EXPECT_EQ(code_of(wb, **r), c.stored_format) << c.text;
  }
}

TEST(EditTypedInput, RefusalsChangeNothing) {
  // Eleven parentheses stay open here, one from SUM( and ten more, beyond what is completed for
  // the user.
  const std::string deep = "=SUM(" + std::string(10, '(') + "A1";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"=ROUND(1)", "ROUND has too few arguments. Use ROUND(number, num_digits)"},
      {"=ROUND(1,2,3)", "ROUND has too many arguments. Use ROUND(number, num_digits)"},
      {"=1+IF(1,ROUND(1),ABS())", "ROUND has too few arguments. Use ROUND(number, num_digits)"},
      {"=py(1)", std::string(typed_input::kPythonRefusal)},
      {"=_xlfn.PY(1)", std::string(typed_input::kPythonRefusal)},
      {"==py", std::string(typed_input::kPythonRefusal)},
      // One "=" starts the formula; a second is an operator without a left operand.
      {"==1", "There's a problem with this formula: unexpected \"=\" at character 2"},
      {"=PY", std::string(typed_input::kPythonRefusal)},
  };
  for (const auto& c : cases) {
    Workbook wb;
    // Counted before the input, so a style added ahead of the refusal would show up below.
    const std::size_t formats = wb.styles.size();
    auto r = type(wb, c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), ErrorKind::Message);
    // Where several calls are wrong the first one is reported: ROUND(1) comes before ABS() in the
    // IF case.
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
    EXPECT_EQ(wb.styles.size(), formats);
  }
  // Nine closing parentheses are never tried: the parser's message.
  Workbook wb;
  auto r = type(wb, deep);
  ASSERT_FALSE(r);
  // Just the opening words are compared, so the parser may word its detail freely.
  EXPECT_TRUE(r.error().to_string().starts_with("There's a problem with this formula: ")) << r.error().to_string();
  // Too long for the parser.
  auto long_one = type(wb, "=" + std::string(9000, '1'));
  ASSERT_FALSE(long_one);
  EXPECT_TRUE(long_one.error().to_string().starts_with("There's a problem with this formula: "));
}

// Argument counts are checked for built-in functions, not for names the workbook defines. AddOne
// takes one argument and is called with three, yet the input is accepted, and the name is stored
// as it was defined.
TEST(EditTypedInput, LambdaNamesAreNotCounted) {
  Workbook wb;
  wb.names.push_back({"AddOne", std::nullopt, "=LAMBDA(x,x+1)", "", false});
  auto r = type(wb, "=addone(1,2,3)");
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(*r && (*r)->formula);
  EXPECT_EQ((*r)->formula->text_at({}), "AddOne(1,2,3)");
}

TEST(EditTypedInput, WhatCountsAsAFormula) {
  for (std::string_view yes : {"=1", "=", "+A1", "-SUM(A1:A3)", "-(2*3)", "-a"})
    EXPECT_TRUE(recent::is_formula_input(yes)) << yes;
  // After a leading sign the next character decides: a letter or "(" makes a formula, while a
  // digit, "$", a space or nothing does not. The accented case begins with a byte outside ASCII
  // and so does not count as a letter.
  for (std::string_view no : {"", "1", "-5", "+3%", "-$4", "-1+2", "+", "-", "- A1", "-\xc3\xa9t\xc3\xa9", "'=A1"})
    EXPECT_FALSE(recent::is_formula_input(no)) << no;
  // The recent-functions tracker asks the same question.
  EXPECT_TRUE(recent::is_formula_input("+A1"));
  EXPECT_FALSE(recent::is_formula_input("-5"));
}

TEST(EditTypedInput, FunctionsTheRecentListTakesFromAFormula) {
  using List = std::vector<std::string>;
  // Names come in capitals, once each, in order of first appearance: IF, SUM, SUM gives IF, SUM.
  // Unknown functions are left out.
  const std::pair<std::string_view, List> cases[] = {
      {"=A1+1", {}},
      {"=sum(A1)+Max(B1)", {"SUM", "MAX"}},
      {"=IF(A1,SUM(B1),SUM(C1))", {"IF", "SUM"}},
      {"=SUM (A1)", {}},        // a name apart from its "(" is no call
      {"=\"SUM(\"&A1", {}},    // nor one inside a text
      {"=NOSUCHFN(1)", {}},
      {"SUM(A1)", {}},          // not a formula
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(recent::functions_in_formula(text), names) << text;
}

TEST(EditTypedInput, JsonToInput) {
  using nlohmann::json;
  // Strings pass unchanged, so "=A1" still acts as a formula when typed; null becomes empty input,
  // and arrays and objects become compact JSON text.
  struct Case {
    json value;
    std::string_view text;
  } cases[] = {
      {nullptr, ""},
      {true, "TRUE"},
      {false, "FALSE"},
      {42, "42"},
      {-7, "-7"},
      {2.5, "2.5"},
      {"=A1", "=A1"},
      {json::array({1, "a"}), "[1,\"a\"]"},
      {json{{"k", 1}}, "{\"k\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(typed_input::json_to_input(c.value), c.text) << c.value.dump();
  // JSON true and the text TRUE both store the boolean.
  Workbook wb;
  auto r = type(wb, typed_input::json_to_input(true));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->value, Value::boolean(true));
}

// Up to 32 characters stay whole; the ellipsis comes on top of the 32, so a shortened text has 33
// characters.
TEST(EditTypedInput, Clipped) {
  EXPECT_EQ(typed_input::clipped("short"), "short");
  EXPECT_EQ(typed_input::clipped(std::string(32, 'x')), std::string(32, 'x'));
  EXPECT_EQ(typed_input::clipped(std::string(33, 'x')), std::string(32, 'x') + "\u2026");
  // Characters, not bytes.
  std::string accents;
  // Forty two-byte letters make 80 bytes. Counting bytes would keep 16 letters instead of 32, or
  // could split one in half.
  for (int i = 0; i < 40; ++i) accents += "\xc3\xa9";
  std::string want;
  for (int i = 0; i < 32; ++i) want += "\xc3\xa9";
  EXPECT_EQ(typed_input::clipped(accents), want + "\u2026");
}

}  // namespace
}  // namespace edit_input_test
}  // namespace quarn_engine::testing
