/*
 * Checks the formula parser by comparing strings: a helper parses a text and returns a compact
 * rendering of the tree or the error with its offset, so tables of input and expected text cover
 * both outcomes. The tables fix precedence, reference shapes and error positions for cell
 * formulas. Further tests switch on defined-name reading and localized spelling, and probe the
 * limits just inside and just outside. Supplying missing parentheses and normalizing function
 * names are tested by direct calls.
 */
#include "formula/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "sx.h"

namespace parser_test {

namespace {

using namespace quarn_formula;
using formula_test::sx;

// The two flags stand in the opposite order to parse_top, which takes locale first. Both are bool,
// so a swapped call would still compile and quietly test the wrong mode.
std::string p(std::string_view text, bool name_mode = false, bool locale = false) {
  auto r = parser::parse_top(text, locale, name_mode);
  if (!r) return "ERR " + r.error().message + " @" + std::to_string(r.error().offset);
  return sx(*r);
}

TEST(Parser, Shapes) {
  struct Case {
    const char* text;
    const char* tree;
  };
  // A leading minus binds tighter than ^, and ^ groups to the left: -2^2 is Pow(Neg(2),2) and
  // 2^3^2 is Pow(Pow(2,3),2). Typed parentheses stay in the tree as P. A colon between two plain
  // cells gives one Ref, but a name or a sheet prefix on the right end gives a Range node, as in
  // A1:B. F( ) has no arguments, while F(,) has two omitted ones, shown as _. XFE1 lies one column
  // past XFD, so it is a name.
  const Case cases[] = {
      {"=-1", "Neg(1)"},
      {"{-1}", "{-1}"},
      {"=+1", "Plus(1)"},
      {"=1+2*3", "Add(1,Mul(2,3))"},
      {"=(1+2)*3", "Mul(P(Add(1,2)),3)"},
      {"=2^3^2", "Pow(Pow(2,3),2)"},
      {"=-2^2", "Pow(Neg(2),2)"},
      {"=1<2<3", "Lt(Lt(1,2),3)"},
      {"1-2-3", "Sub(Sub(1,2),3)"},
      {"-1%", "Neg(Percent(1))"},
      {"2*-3", "Mul(2,Neg(3))"},
      {"-A1:B2", "Neg(Ref(A1:B2))"},
      {"A1:B2 C1", "Isect(Ref(A1:B2),Ref(C1))"},
      {"1&2=3&4", "Eq(Concat(1,2),Concat(3,4))"},
      {"SUM(A1,B1)", "Call:SUM(Ref(A1),Ref(B1))"},
      {"SUM((A1,B1))", "Call:SUM(P(Union(Ref(A1),Ref(B1))))"},
      {"SUM(1,,2)", "Call:SUM(1,_,2)"},
      {"F(,)", "Call:F(_,_)"},
      {"F(1,)", "Call:F(1,_)"},
      {"F( )", "Call:F()"},
      {"A1 B1", "Isect(Ref(A1),Ref(B1))"},
      {"SUM(A1:B2) C1", "Isect(Call:SUM(Ref(A1:B2)),Ref(C1))"},
      {"T[A] T[B]", "Isect(Struct(T[A]),Struct(T[B]))"},
      {"A1 (B1)", "Isect(Ref(A1),P(Ref(B1)))"},
      {" 1 + 2 ", "Add(1,2)"},
      {"A1:B2", "Ref(A1:B2)"},
      {"$A$1:B$2", "Ref($A$1:B$2)"},
      {"B2:A1", "Ref(B2:A1)"},
      {"A:A", "Ref(A:A)"},
      {"$C:E", "Ref($C:E)"},
      {"1:1", "Ref(1:1)"},
      {"$3:5", "Ref($3:5)"},
      {"$1:$1048576", "Ref($1:$1048576)"},
      {"a:xfd", "Ref(A:XFD)"},
      {"A1:B", "Range(Ref(A1),Name(B))"},
      {"1:B", "Range(1,Name(B))"},
      {"XFE1", "Name(XFE1)"},
      {"Jan!A1", "Ref(Jan!A1)"},
      {"Jan:Mar!A1:B2", "Ref(Jan:Mar!A1:B2)"},
      {"Jan!Total", "Name(Jan!Total)"},
      {"'My Sheet'!Total", "Name(My Sheet!Total)"},
      {"Jan!#REF!", "#REF!"},
      {"Jan!A1:Jan!B2", "Range(Ref(Jan!A1),Ref(Jan!B2))"},
      {"A1#", "Spill(Ref(A1))"},
      {"_xlfn.ANCHORARRAY(A1)", "Spill(Ref(A1))"},
      {"ANCHORARRAY(A1:B2)", "Call:ANCHORARRAY(Ref(A1:B2))"},
      {"_xlfn.SINGLE(A1:A3)", "At(Ref(A1:A3))"},
      {"@A1:A3", "At(Ref(A1:A3))"},
      {"_xlfn._TRO_ALL(A1:B9)", "TrimAll(Ref(A1:B9))"},
      {"SINGLE(1,2)", "Call:SINGLE(1,2)"},
      {"A1.:B9", "TrimLeading(Ref(A1:B9))"},
      {"A1:.B9", "TrimTrailing(Ref(A1:B9))"},
      {"A1.:.B9", "TrimAll(Ref(A1:B9))"},
      {"A:.C", "TrimTrailing(Ref(A:C))"},
      {"1.:3", "TrimLeading(Ref(1:3))"},
      {"F(1).:A1", "TrimLeading(Range(Call:F(1),Ref(A1)))"},
      {"sum(1)", "Call:SUM(1)"},
      {"_xlfn.xlookup(1)", "Call:XLOOKUP(1)"},
      {"_xlfn._xlws.filter(1)", "Call:FILTER(1)"},
      {"_xludf.myFn(1)", "Call:_xludf.MYFN(1)"},
      {"_XLETA.sum", "Name(SUM)"},
      {"A1(2)", "Call:A1(2)"},  // a word directly before "(" is a function name
      {"LAMBDA(x,x*2)(3)", "Apply[Call:LAMBDA(Name(x),Mul(Name(x),2))](3)"},
      {"(F)(1)", "Apply[P(Name(F))](1)"},
      {"F(1)(2)", "Apply[Call:F(1)](2)"},
      {"{1,2;3,4}", "{1,2;3,4}"},
      {"{-1,+2}", "{-1,2}"},
      {"{\"a\",TRUE;#N/A,1.5}", "{\"a\",TRUE;#N/A,1.5}"},
      {"Sales[Amount]", "Struct(Sales[Amount])"},
      {"[@Amount]", "Struct([[#This Row],[Amount]])"},
      {"\"a\"\"b\"", "\"a\"b\""},
      {"==1", "ERR unexpected \"=\" at character 2 @1"},
  };
  for (const Case& c : cases) EXPECT_EQ(p(c.text), c.tree) << c.text;
}

TEST(Parser, Failures) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The character number and the offset after @ count differently. In the row with two accented
  // letters the star is the 7th character but the offset is 8, since offsets count bytes. An
  // offset may also lie behind the token: {A1} names character 2 with offset 3, while A1,B1 names
  // character 3 with offset 2. Neither number can be worked out from the other alone.
  const Case cases[] = {
      {"=1+", "ERR unexpected end of formula @0"},
      {"=)", "ERR unexpected \")\" at character 2 @1"},
      {"=1 2", "ERR unexpected \"2\" at character 4 @2"},
      {"=(1", "ERR expected `)`, found end of formula @2"},
      {"=", "ERR unexpected end of formula @0"},
      {" =1", "ERR unexpected \"=\" at character 2 @2"},
      {"A1,B1", "ERR unexpected \",\" at character 3 @2"},
      {"1:0", "ERR unexpected `1` @1"},
      {"1:1048577", "ERR unexpected `1` @1"},
      {"Jan:Mar!Total", "ERR invalid 3-D reference @13"},
      {"Jan!1", "ERR expected a reference after the sheet name, found \"1\" at character 5 @5"},
      {"Jan!A1:Feb!B2", "ERR expected a reference after the sheet name, found \"A1:Feb!\" at character 5 @11"},
      {"A1:B2#", "ERR unexpected \"#\" at character 6 @5"},
      {"1(2)", "ERR unexpected \"(\" at character 2 @1"},
      {"A1#(2)", "ERR unexpected \"(\" at character 4 @3"},
      {"A1[x]", "ERR unexpected \"[x]\" at character 3 @2"},
      {"{1,2;3}", "ERR array rows must have the same length @7"},
      {"{A1}", "ERR array constants may only contain constants, found \"A1\" at character 2 @3"},
      {"{1 2}", "ERR expected `,`, `;` or `}`, found \"2\" at character 4 @4"},
      {"{}", "ERR array constants may only contain constants, found \"}\" at character 2 @2"},
      {"{-x}", "ERR expected a number in array, found \"x\" at character 3 @2"},
      {"SUM(1 2)", "ERR expected `,` or `)`, found \"2\" at character 7 @7"},
      // Tokens are named as typed, and counted in characters of the formula
      // as typed, its "=" included.
      {"=1+*2", "ERR unexpected \"*\" at character 4 @3"},
      {"=SUM(1;2)", "ERR expected `,` or `)`, found \";\" at character 7 @6"},
      {"=\"\xC3\xA9\xC3\xA9\"+*2", "ERR unexpected \"*\" at character 7 @8"},
      {"=SUM(\"a\" \"b\")", "ERR expected `,` or `)`, found \"\"b\"\" at character 10 @11"},
      {"Sales[[A],[B],[C]]", "ERR a structured reference names at most two columns @5"},
      {"[[A] x [B]]", "ERR unexpected `x` in structured reference @11"},
      {"\"abc", "ERR unterminated text @0"},
  };
  for (const Case& c : cases) EXPECT_EQ(p(c.text), c.error) << c.text;
}

TEST(Parser, DefinedNameModeAndLocale) {
  // In name mode a comma at the top level joins references into a union; the same text is an error
  // as a cell formula. Inside a call it still separates arguments.
  EXPECT_EQ(p("A1,B1", true), "Union(Ref(A1),Ref(B1))");
  EXPECT_EQ(p("SUM(A1,B1)", true), "Call:SUM(Ref(A1),Ref(B1))");
  EXPECT_EQ(p("{verdadero;falso}", false, true), "{TRUE;FALSE}");
  EXPECT_EQ(p("{verdadero}", false, false),
            "ERR array constants may only contain constants, found \"verdadero\" at character 2 @10");
  // With the locale flag the comma is the decimal mark and the semicolon separates arguments, so
  // 1,5;2 is two arguments, 1.5 and 2.
  EXPECT_EQ(p("SUM(1,5;2)", false, true), "Call:SUM(1.5,2)");
}

TEST(Parser, NamesReachingAnotherWorkbook) {
  // A name's target in a linked workbook reads bare as it does quoted.
  EXPECT_EQ(p("[1]Sheet4!$A$1", true), p("'[1]Sheet4'!$A$1", true));
  EXPECT_EQ(p("[1]Sheet4!$A$1", true), "Ref('[1]Sheet4'!$A$1)");
  EXPECT_EQ(p("=SUM([12]Data!A1:B2,1)", true), "Call:SUM(Ref('[12]Data'!A1:B2),1)");
  EXPECT_EQ(p("[1]Sheet4!A1+[2]Q.1!B2", true), "Add(Ref('[1]Sheet4'!A1),Ref('[2]Q.1'!B2))");
  // Only a link number right before a sheet prefix; cell formulas are read
  // as they were.
  EXPECT_NE(p("[1] Sheet4!A1", true), "Ref('[1]Sheet4'!A1)");
  // The inequality only rules out the link reading; an error or another tree would both pass.
  EXPECT_NE(p("[x]Sheet4!A1", true), "Ref('[x]Sheet4'!A1)");
  EXPECT_EQ(p("[1]Sheet4!A1").rfind("ERR", 0), 0u);
}

TEST(Parser, Limits) {
  auto nested = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
  EXPECT_TRUE(parser::parse(nested(255)));
  // "ERR formula is nested too deeply" is exactly 32 characters long, so the cut drops the offset.
  EXPECT_EQ(p(nested(256)).substr(0, 32), "ERR formula is nested too deeply");
  // Each percent sign counts as a level, just as a parenthesis does.
  EXPECT_TRUE(parser::parse("1" + std::string(255, '%')));
  EXPECT_EQ(p("1" + std::string(256, '%')).substr(0, 32), "ERR formula is nested too deeply");
  EXPECT_EQ(p(std::string(300, '-') + "1").substr(0, 32), "ERR formula is nested too deeply");
  // None of the 300 calls is closed, yet the depth error must be the one reported, not the missing
  // parenthesis.
  EXPECT_EQ(p("F" + std::string(300, '(')).substr(0, 32), "ERR formula is nested too deeply");

  auto call = [](int n) {
    std::string s = "F(";
    for (int i = 0; i < n; ++i) s += i ? ",1" : "1";
    return s + ")";
  };
  auto ok = parser::parse(call(255));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->args().size(), 255u);
  // call(256) has 514 characters: "F(", one argument, 255 more of two characters each, and ")".
  // The offset equals that length, so it lies behind the closing parenthesis.
  EXPECT_EQ(p(call(256)), "ERR too many arguments @" + std::to_string(call(256).size()));

  // 8192 characters are allowed, counted as characters, not bytes.
  std::string e_acute = "\xC3\xA9";
  std::string text = "\"";
  for (int i = 0; i < 8190; ++i) text += e_acute;
  text += "\"";
  // The text is 8190 letters and two quotes, exactly 8192 characters in 16382 bytes. The "=" in
  // front makes 8193 and still passes, so it is not counted; the extra 1 in the next check is.
  EXPECT_TRUE(parser::parse("=" + text));
  EXPECT_EQ(p("=" + text + "1"), "ERR formula is longer than 8192 characters @0");

  // A long left-nested chain is not a nesting level.
  std::string chain = "A1";
  while (chain.size() < 8180) chain += "+A1";
  auto c = parser::parse(chain);
  ASSERT_TRUE(c);
  // A chain of n references takes 3n-1 characters. The loop stops at 8180, which gives 2727
  // references, far more than the 255 nesting levels allowed.
  EXPECT_EQ(c->references().size(), (chain.size() + 1) / 3);
}

TEST(Parser, ClosingParens) {
  EXPECT_EQ(sx(*parser::parse_closing_parens("SUM(1,2")), "Call:SUM(1,2)");
  EXPECT_EQ(sx(*parser::parse_closing_parens("SUM(IF(1,2")), "Call:SUM(Call:IF(1,2))");
  auto r = parser::parse_closing_parens("1+");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unexpected end of formula");
  // Nine levels are well within what parse accepts, so the refusal comes from a limit on how many
  // parentheses may be supplied.
  EXPECT_FALSE(parser::parse_closing_parens(std::string(9, '(') + "1"));
}

TEST(Parser, NormalizeFunctionName) {
  EXPECT_EQ(parser::normalize_function_name("_xlfn._xlws.sort"), "SORT");
  EXPECT_EQ(parser::normalize_function_name("_xlws.put"), "PUT");
  // The file prefix goes where files spell the function with it, or the
  // function needs none; a name no function has keeps it, in lower case.
  struct Case {
    std::string_view written, stored;
  } cases[] = {
      {"_xlfn.xlookup", "XLOOKUP"},       {"_XLFN.filter", "FILTER"},           {"_xlfn.anchorarray", "ANCHORARRAY"},
      {"_xlfn._tro_all", "_TRO_ALL"},     {"_xlfn.iferror", "IFERROR"},         {"_xlfn.NewFunc", "_xlfn.NEWFUNC"},
      {"_xlfn._xlws.newf", "_xlfn._xlws.NEWF"}, {"_xlfn._xlws.", ""}, {"_xlfn._xlfn.x", "_xlfn._XLFN.X"},
      {"_xlfn.", ""},  {"_xlfn.9x", "9X"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parser::normalize_function_name(c.written), c.stored) << c.written;
    // The stored spelling must be a fixed point: normalizing it again may not strip the prefix
    // that an unknown name kept, as in _xlfn.NEWFUNC.
    EXPECT_EQ(parser::normalize_function_name(c.stored), c.stored) << c.written;
  }
  EXPECT_EQ(parser::normalize_function_name("_xludf.f"), "_xludf.F");
  // Only the ASCII letter goes to upper case; the two bytes of é stay as they are.
  EXPECT_EQ(parser::normalize_function_name("\xC3\xA9t"), "\xC3\xA9T");
}

}  // namespace
}  // namespace parser_test
