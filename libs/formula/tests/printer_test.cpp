/*
 * Checks that trees print as canonical formula text and that this text parses back to an equal
 * tree. Some tests parse a typed formula and compare what is printed; others build trees directly,
 * to reach values, shapes and depths that parsing does not give. R1C1 output goes through
 * write_expr with a base cell instead of print. The round trip compares trees rather than texts,
 * because the first print may change the typed spelling.
 */
#include "formula/printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formula/parser.h"
#include "sx.h"

namespace printer_test {
namespace {

using namespace quarn_formula;
using quarn_core::CellError;
using formula_test::sx;

std::string reprint(std::string_view text) {
  auto r = parser::parse(text);
  if (!r) return "ERR " + r.error().message;
  return print(*r);
}

// Row and column count from zero and the row comes first: cell(0, 0) is A1 and cell(0, 1) is B1.
Expr cell(uint32_t row, uint32_t col, bool row_abs = false, bool col_abs = false) {
  return Expr::ref(Reference{SheetSel::local(), RefKind::cell({row, col, row_abs, col_abs})});
}

TEST(Printer, CanonicalText) {
  struct Case {
    const char* typed;
    const char* printed;
  };
  // A trim over a single cell has no colon to carry the dots, so it becomes TRIMRANGE(A1,3,3); a
  // leading trim passes 1 instead of 3. In A1:'Other'!B2 the quotes matter: bare, A1:Other! would
  // read as a span of sheets, like Jan:Mar!.
  const Case cases[] = {
      {"=sum( a1 , B$2 )", "SUM(A1,B$2)"},
      {"=1+2*3", "1+2*3"},
      {"=(1+2)*3", "(1+2)*3"},
      {"=-A1%", "-A1%"},
      {"=IF(A1,,2)", "IF(A1,,2)"},
      {"={1,2;3,4}", "{1,2;3,4}"},
      {"='Q1 Sales'!A1:B2", "'Q1 Sales'!A1:B2"},
      {"=Sheet1:Sheet3!A1", "Sheet1:Sheet3!A1"},
      {"=SUM(A:A,3:3)", "SUM(A:A,3:3)"},
      {"=A1:B5 C3:D4", "A1:B5 C3:D4"},
      {"=SUM((A1,B2))", "SUM((A1,B2))"},
      {"=A1#", "A1#"},
      {"=A1.:B10", "A1.:B10"},
      {"=0.1+0.2", "0.1+0.2"},
      // More digits than fifteen keep what reads back to the same number.
      {"=1.23456789012345678", "1.2345678901234567"},
      {"=123456789012345678-123456789012345600", "1.2345678901234568E+17-1.234567890123456E+17"},
      {"=(0.1234567890123456-0.123456789012345)*1E16", "(0.1234567890123456-0.123456789012345)*1E+16"},
      {"=1e300", "1E+300"},
      {"='Sheet1'!a1", "Sheet1!A1"},
      {"='It''s'!A1", "'It''s'!A1"},
      {"=_xlfn.SINGLE(A1:A3)", "@A1:A3"},
      {"=_xlfn._TRO_ALL(A1)", "TRIMRANGE(A1,3,3)"},
      {"=_xlfn._TRO_LEADING(F(1))", "TRIMRANGE(F(1),1,1)"},
      {"=F(1).:A1", "F(1).:A1"},
      {"=1:.3", "1:.3"},
      {"=$A.:.C", "$A.:.C"},
      {"=Sales[[#This Row],[Unit Price]]", "Sales[@[Unit Price]]"},
      {"=\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"=Jan!#REF!+1", "#REF!+1"},
      {"=a1 : b2", "A1:B2"},
      // Spellings chosen so that the text reads back as the same tree.
      {"=_xlfn.SINGLE(A1+B1)", "_xlfn.SINGLE(A1+B1)"},
      {"=_xlfn.SINGLE(A1):B2", "_xlfn.SINGLE(A1):B2"},
      {"=A1:B2 _xlfn.SINGLE(C1)", "A1:B2 _xlfn.SINGLE(C1)"},
      {"=_xlfn.ANCHORARRAY(A1) B1", "_xlfn.ANCHORARRAY(A1) B1"},
      {"=A1: Other!B2", "A1:'Other'!B2"},
      {"=Jan!A1:Jan!B2", "Jan!A1:Jan!B2"},
      {"=_xleta.a1+_xleta.true+_xleta.+_xleta._xleta.x", "_xleta.A1+_xleta.TRUE+_xleta.+_xleta._XLETA.X"},
      {"=_xlfn.9x(1)+_xlfn.()+_xlfn._xlfn.f(1)+_xlfn._xlws.g(1)+_xlws._xlws.h(1)",
       "_xlfn.9X(1)+_xlfn.()+_xlfn._XLFN.F(1)+_xlfn._xlws.G(1)+_xlws._XLWS.H(1)"},
      {"='Sheet[ 2'!Total", "'Sheet[ 2'!Total"},
      {"=[@[Col\n]]", "[@[Col\n]]"},
      {"=Rate .:A1", "TRIMRANGE(Rate:A1,1,1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(reprint(c.typed), c.printed) << c.typed;
}

TEST(Printer, Numbers) {
  EXPECT_EQ(print(Expr::number(1e300)), "1E+300");
  EXPECT_EQ(print(Expr::number(std::numeric_limits<double>::max())), "1.7976931348623157E+308");
  EXPECT_EQ(print(Expr::number(-std::numeric_limits<double>::max())), "-1.7976931348623157E+308");
  // NaN and infinity have no spelling as a formula number, so they print as 0, and negative zero
  // loses its sign. The round trip below therefore holds finite, nonzero values only.
  EXPECT_EQ(print(Expr::number(std::nan(""))), "0");
  EXPECT_EQ(print(Expr::number(std::numeric_limits<double>::infinity())), "0");
  EXPECT_EQ(print(Expr::number(-0.0)), "0");
  EXPECT_EQ(print(Expr::number(-2.5)), "-2.5");
  // Every finite constant prints as text that reads back to it exactly.
  for (double x : {0.1 + 0.2, 1.0 / 3, -2.0 / 3, 123456789012345678.0, 1e15 + 1, 4.9e-324, 1e-9 / 3, 1e22 / 3}) {
    const auto back = quarn_formula::parser::parse(print(Expr::number(x)));
    ASSERT_TRUE(back) << x;
    // A negative constant does not come back as one number: the text of -2.0/3 parses as a minus
    // over a positive number. The operand is taken out here and negated again in the comparison,
    // which is exact, with no tolerance.
    const Expr& n = back->is(Expr::Kind::Unary) ? back->operand() : *back;
    EXPECT_EQ(back->is(Expr::Kind::Unary) ? -n.number_value() : n.number_value(), x) << print(Expr::number(x));
  }
}

TEST(Printer, TreesBuiltInCode) {
  // An error operand swallows the operator: a spill or trim over #REF! prints as the bare error.
  EXPECT_EQ(print(Expr::unary(ast::kSpill, Expr::error(CellError::Ref))), "#REF!");
  EXPECT_EQ(print(Expr::unary(UnOp::trim(TrimMode::All), cell(0, 0))), "TRIMRANGE(A1,3,3)");
  EXPECT_EQ(print(Expr::unary(UnOp::trim(TrimMode::Leading), Expr::name("Data"))), "TRIMRANGE(Data,1,1)");
  EXPECT_EQ(print(Expr::unary(UnOp::trim(TrimMode::Leading), Expr::error(CellError::Ref))), "#REF!");
  // No parentheses are added for precedence: this negated sum prints as -1+2, which parses as
  // (-1)+2. Code that builds such trees has to wrap the operand in Expr::paren if the text is to
  // read back the same.
  EXPECT_EQ(print(Expr::unary(ast::kNeg, Expr::binary(BinOp::Add, Expr::number(1), Expr::number(2)))), "-1+2");
  EXPECT_EQ(print(Expr::name("Sheet 2!Rate")), "'Sheet 2'!Rate");
  EXPECT_EQ(print(Expr::name("O'Brien!Rate")), "'O''Brien'!Rate");
  EXPECT_EQ(print(Expr::name("Data!Rate")), "Data!Rate");
  // The "!" sits inside the brackets, so it belongs to the column and no sheet prefix is split off
  // or quoted.
  EXPECT_EQ(print(Expr::name("Table1[a!b]")), "Table1[a!b]");
  // One sheet name that needs quotes puts the whole span inside a single pair.
  EXPECT_EQ(print(Expr::ref(Reference{SheetSel::span("Jan", "Mar 2"), RefKind::cell({0, 0, false, false})})), "'Jan:Mar 2'!A1");
  EXPECT_EQ(print(Expr::ref(Reference{SheetSel::span("O'Brien", "Z"), RefKind::cell({0, 0, false, false})})), "'O''Brien:Z'!A1");
  EXPECT_EQ(print(Expr::text("\"")), "\"\"\"\"");
  EXPECT_EQ(print(Expr::text("")), "\"\"");
  // An empty Expr prints as nothing, so one omitted argument looks the same as none: F() parses as
  // a call without arguments.
  EXPECT_EQ(print(Expr::call("F", {Expr()})), "F()");
  // The parser refuses 1(2); print does not check that its text can be read back.
  EXPECT_EQ(print(Expr::apply(Expr::number(1), {Expr::number(2)})), "1(2)");
  EXPECT_EQ(print(Expr()), "");
  EXPECT_EQ(print(Expr::ref(Reference{{}, RefKind::rows(2, 2)})), "3:3");
}

TEST(Printer, R1C1) {
  struct Case {
    const char* a1;
    const char* r1c1;
  };
  const Case cases[] = {
      {"B3", "R[-2]C[-1]"}, {"$B$3", "R3C2"},       {"C5", "RC"},          {"5:5", "R"},
      {"3:7", "R[-2]:R[2]"}, {"$C:$C", "C3"},       {"B3:D5", "R[-2]C[-1]:RC[1]"},
      {"B3.:D5", "R[-2]C[-1].:RC[1]"}, {"5.:5", "R.:R"}, {"Jan!C$1", "Jan!R1C"},
      {"SUM(A1,1)", "SUM(R[-4]C[-2],1)"},
  };
  for (const Case& c : cases) {
    auto e = parser::parse(c.a1);
    ASSERT_TRUE(e) << c.a1;
    std::string out;
    // The base {4, 2} is a zero-based row and column, the cell C5. B3 lies two rows up and one
    // column left, giving R[-2]C[-1]; a zero distance drops the brackets, so C5 itself is RC.
    // Parts fixed with "$" print their one-based number, so $B$3 is R3C2.
    printer::write_expr(out, *e, printer::Notation::r1c1({4, 2}));
    EXPECT_EQ(out, c.r1c1) << c.a1;
  }
}

// Printing a parsed formula and parsing the text again gives an equal tree.
TEST(Printer, RoundTrip) {
  const char* formulas[] = {
      "SUM(A1:B2,Sheet2!C3,'My Sheet'!$D$4)",
      "Jan:Mar!A1:B2+'Jan 2024:Mar 2024'!C1",
      "Sales[Amount]+Sales[[#Headers],[Region]:[Amount]]",
      "[@Amount]*[@[Unit Price]]",
      "Sales[#Totals]+Sales[]+Sales[@]+Sales['#Data]+T[Q1']x]+T[[ Amount]]+T[it''s]",
      "Sales[[#Headers],[#Data],[Amount]]",
      "{1,2;3,4}+{-1,\"a\"\"b\";TRUE,#N/A}",
      "1+2-3*4/5^6&\"x\"=1<>2<3>4<=5>=6",
      "-+-1%%",
      "@A1:A3+A1#+Data!Rate+'Sheet 2'!Rate",
      "\"He said \"\"no\"\"\"",
      "#DIV/0!+#NULL!+#VALUE!+#REF!+#NAME?+#NUM!+#N/A+#GETTING_DATA+#SPILL!+#CALC!+#PYTHON!+#BUSY!+#TIMEOUT!+#BLOCKED!",
      "SUM(A:C,$1:$3,XFD1048576,$A$1:XFD$5)",
      "A1:B5 C3:D4",
      "SUM((A1,B2,C3))",
      "(A1:B2 B2:C3,D4)",
      "A1.:B9+A1:.B9+A1.:.B9+A:.C+1.:3",
      "LAMBDA(x,y,x*y)(2,3)",
      "LET(a,1,b,a+1,IF(a>b,,b))",
      "F(,)+G()+H(1,)",
      "_xludf.MYFN(1)+XLOOKUP(1,A:A,B:B)",
      "2^3^2+(2^3)^2+-2^2",
      "1E+300+0.5+123456789012345+1E-20",
      "IF(A1>0,\"pos\",IF(A1<0,\"neg\",\"zero\"))",
      "Jan!A1:Jan!B2",
      "A1:B",
      "'TRUE'!A1+'A1'!B2+'R1C1'!C3+'2024'!D4",
      "F(1)(2)(3)",
      "\xC3\xA9t\xC3\xA9+'\xC3\xA9t\xC3\xA9 2'!A1",
      "(((1)))",
  };
  for (const char* f : formulas) {
    auto first = parser::parse(f);
    ASSERT_TRUE(first) << f << ": " << first.error().message;
    std::string text = print(*first);
    auto second = parser::parse(text);
    ASSERT_TRUE(second) << text << ": " << second.error().message;
    EXPECT_TRUE(first->eq(*second)) << f << "\n  printed " << text << "\n  " << sx(*first) << "\n  " << sx(*second);
    // The canonical text must be a fixed point, even where the first print changed the typed
    // spelling.
    EXPECT_EQ(print(*second), text);
  }
  // Union at the top level of a defined name.
  auto n = parser::parse_name("A1,B2:C3");
  // parse refuses a comma at the top level, so both directions need parse_name.
  ASSERT_TRUE(n);
  auto back = parser::parse_name(print(*n));
  ASSERT_TRUE(back);
  EXPECT_TRUE(n->eq(*back));
}

TEST(Printer, DeepTreesNeverRecurse) {
  Expr e = cell(0, 0);
  // Each round adds two levels, far beyond the 255 the parser allows, so this tree can only be
  // built in code. Recursing once per level could exhaust the call stack, in print or when the
  // tree is destroyed.
  for (int i = 0; i < 100000; ++i) e = Expr::unary(ast::kNeg, Expr::paren(std::move(e)));
  std::string s = print(e);
  // Each round prints "-(" and ")", three characters, around the two of A1: 300002 in all.
  EXPECT_EQ(s.size(), 100000u * 3 + 2);
  Expr chain = cell(0, 0);
  for (int i = 0; i < 4000; ++i) chain = Expr::binary(BinOp::Add, std::move(chain), cell(0, 0));
  // 4001 references of two characters and 4000 plus signs make 12002.
  EXPECT_EQ(print(chain).size(), 4001u * 2 + 4000);
}

}  // namespace
}  // namespace printer_test
